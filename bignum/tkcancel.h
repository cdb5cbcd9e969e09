/* Cancellation hook polled by every long operation of the engine and the
 * toolkit.  A null hook, or one whose poll is null, never cancels. */
#ifndef TKCRYPT_BIGNUM_TKCANCEL_H
#define TKCRYPT_BIGNUM_TKCANCEL_H

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef struct TkCancel {
  int (*poll)(void *handle); /* nonzero asks the running operation to stop */
  void *handle;              /* handed to poll */
} TkCancel;

/* 1 when hook and its poll are present and poll(handle) answers nonzero;
 * else 0.  An operation that sees 1 returns 1 (ALG_E_CANCELLED) at once. */
int tk_cancel_poll(const TkCancel *hook);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
