/*
 * Folds every nonzero poll answer into 1, polling once per call.
 */
#include "bignum/tkcancel.h"

extern "C" int tk_cancel_poll(const TkCancel *hook) {
  return (hook != nullptr && hook->poll != nullptr && hook->poll(hook->handle) != 0) ? 1 : 0;
}
