// Inline forms of the framework's hot checks, shared by its own sources so
// that the update path runs without calls through exported (interposable)
// symbols, and a few hidden routines shared between those sources.  Not part
// of the interface.
#ifndef TKCRYPT_TOOLKIT_TK_INTERNAL_H
#define TKCRYPT_TOOLKIT_TK_INTERNAL_H

#include "toolkit/tk.h"

namespace tkinternal {

// The class tag is read first and the self pointer only once the tag
// matched: a key handed in for an algorithm (a smaller record) is refused on
// its tag, which lies inside every object record (see tk_object.cpp).
inline int alg_check(const TkAlgorithm *alg) {
  if (alg == nullptr || (alg->tag & 0xFF000000u) != TK_TAG_ALGORITHM || alg->self != alg)
    return TK_E_BAD_ALGORITHM;
  return 0;
}

// The selection of a method context: the one its last init chose, or, for
// the toolkit's plain method and digest contexts (known by their class
// table), their own.  Null for contexts of other shapes and foreign records.
inline TkSelection *context_selection(const TkAlgorithm *alg) {
  if (alg->context == nullptr) return nullptr;
  auto *head = static_cast<TkContextHead *>(alg->context);
  if (head->classTag != tk_ctx_class_destroy) return nullptr;
  if (head->selected != nullptr) return head->selected;
  if (head->classMethods == &tk_generic_class || head->classMethods == &tk_generic_private_class ||
      head->classMethods == &tk_digest_class)
    return &static_cast<TkMethodContext *>(alg->context)->selection;
  return nullptr;
}

inline int ctx_check(const TkAlgorithm *alg, TkClassTag classTag) {
  if (alg->context == nullptr) return TK_E_NO_INFO;
  if (*static_cast<const TkClassTag *>(alg->context) != classTag) return TK_E_WRONG_KIND;
  return 0;
}

inline int ctx_check_ready(const TkAlgorithm *alg, TkClassTag classTag) {
  int rc = ctx_check(alg, classTag);
  if (rc != 0) return rc;
  return (alg->flags & TK_ALG_INITIALISED) != 0 ? 0 : TK_E_NOT_INITIALISED;
}

// tk_method_update: the selected implementation's stream update, mapped.
inline int method_update(void *context, const uint8_t *in, uint32_t len, const TkCancel *cancel) {
  TkSelection &sel = static_cast<TkDigestContext *>(context)->selection;
  const TkMethod *method = sel.method;
  if (method == nullptr) return TK_E_NOT_INITIALISED;
  if (method->update.stream == nullptr) return TK_E_WRONG_KIND;
  int rc = method->update.stream(sel.implContext.data, in, len, cancel);
  return rc == 0 ? 0 : tk_alg_error_to_api(rc);
}

// ---- random objects (tk_random.cpp) ----------------------------------------

// Records the calling process as the one the random object was last seeded
// in (an entry of its info list); 518 when the entry cannot be made.
int random_note_process(TkAlgorithm *random);
// For a random-generator object used in a process other than the one it was
// last seeded in: absorbs fresh bytes from the system source first and
// records the process; TK_E_SYSTEM_RANDOM when the source gives none.
int random_process_guard(TkAlgorithm *random, const TkCancel *cancel);
// True for a SHA-1 random object whose parameters carry a modulus q.
bool random_has_modulus(TkAlgorithm *random);

}  // namespace tkinternal

#endif
