// The signing entry points and the toolkit's default method list.
#include "toolkit/pkcs1_sig.h"
#include "toolkit/rsa.h"
#include "toolkit/rsa_keygen.h"
#include "toolkit/sha1.h"
#include "toolkit/tk.h"

namespace {

// 515 without a context, 517 unless it is a signature context.
int sign_context_check(const TkAlgorithm *alg) {
  int rc = tk_ctx_check(alg, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  const auto *head = static_cast<const TkContextHead *>(alg->context);
  // The kind is decided by the address of the method table, not its contents, so a copy of
  // pkcs1_sig_class would be refused.
  return head->classMethods == &pkcs1_sig_class ? 0 : TK_E_WRONG_KIND;
}

// 514 unless the object was last initialised for signing.
int sign_ready(const TkAlgorithm *alg) {
  int rc = tk_ctx_check_ready(alg, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  // This downcast relies on sign_context_check having passed, so callers must run that first.
  const auto *ctx = static_cast<const Pkcs1SigContext *>(alg->context);
  // The selected pointer identifies the active side: only the address of the private side's own
  // selection counts as signing.
  return ctx->selected == &ctx->privateSide.base.selection ? 0 : TK_E_NOT_INITIALISED;
}

}  // namespace

extern "C" {

// The closing nullptr marks the end of the list, so new records go before it.
const TkMethodRecord *const tk_default_methods[] = {
    &sha1_method_record,
    &rsa_raw_public_record,
    &rsa_priv_record,
    &sha1_random_record,
    &rsa_keygen_record,
    nullptr,
};

int tk_sign_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  int rc = tk_alg_check(alg);
  if (rc != 0) return rc;
  // A null key gets its own code here and never reaches tk_key_check.
  if (key == nullptr) return TK_E_BAD_KEY;
  rc = tk_key_check(key);
  if (rc != 0) return rc;
  rc = sign_context_check(alg);
  if (rc != 0) return rc;
  // No sign_ready test comes first, because a fresh context has no selection yet. The key is still
  // passed on, and cancel precedes methods here, the reverse of this function's own parameters.
  return tk_alg_init_no_key(alg, key, cancel, methods);
}

int tk_sign_update(TkAlgorithm *alg, const uint8_t *in, uint32_t len, const TkCancel *cancel) {
  int rc = tk_alg_check(alg);
  if (rc != 0) return rc;
  if (in == nullptr && len != 0) return TK_E_BAD_INFO;
  rc = sign_context_check(alg);
  if (rc != 0) return rc;
  rc = sign_ready(alg);
  if (rc != 0) return rc;
  return tk_ctx_update(alg, in, len, cancel);
}

int tk_sign_final(TkAlgorithm *alg, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                  TkAlgorithm *random, const TkCancel *cancel) {
  int rc = tk_alg_check(alg);
  if (rc != 0) return rc;
  rc = tk_random_check(random);
  if (rc != 0) return rc;
  if (outLen == nullptr || (out == nullptr && maxOut != 0)) return TK_E_BAD_INFO;
  rc = sign_context_check(alg);
  if (rc != 0) return rc;
  rc = sign_ready(alg);
  if (rc != 0) return rc;
  auto *ctx = static_cast<Pkcs1SigContext *>(alg->context);
  return ctx->classMethods->slot5.signFinal(ctx, out, outLen, maxOut, random, cancel);
}

}  // extern "C"
