// The cipher family's entry points: encryption and decryption inits, the
// update with output and the final, routed through class slots 2, 7 and 8.
#include <cstdint>

#include "toolkit/tk.h"

namespace {

TkContextHead *head_of(void *context) { return static_cast<TkContextHead *>(context); }

// 0 when the object holds a context whose class serves the family.
int check_cipher_class(const TkAlgorithm *alg) {
  int rc = tk_ctx_check(alg, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  const TkContextMethods *cls = head_of(alg->context)->classMethods;
  if (cls == nullptr || cls->init == nullptr || cls->cipherUpdate == nullptr ||
      cls->cipherFinal == nullptr)
    return TK_E_WRONG_KIND;
  return 0;
}

// The checks of an update or a final on a checked object; *outLen := 0.
// Room without a buffer is refused before anything could be written there.
int check_ready_for_output(TkAlgorithm *alg, const uint8_t *out, uint32_t *outLen,
                           uint32_t maxOut) {
  int rc = check_cipher_class(alg);
  if (rc == 0) rc = tk_ctx_check_ready(alg, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  if (outLen == nullptr || (out == nullptr && maxOut != 0)) return TK_E_BAD_INFO;
  *outLen = 0;
  return 0;
}

int cipher_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel,
                uint32_t direction) {
  int rc = tk_alg_check(alg);
  if (rc != 0) return rc;
  rc = tk_key_check(key);
  if (rc != 0) return rc;
  rc = check_cipher_class(alg);
  if (rc != 0) return rc;
  TkOwnerRecord *owner = head_of(alg->context)->owner;
  if (owner == nullptr) return TK_E_WRONG_KIND;
  owner->reserved = direction;
  rc = direction == TK_CIPHER_DECRYPT ? tk_ctx_private_init(alg, key, methods, cancel)
                                      : tk_ctx_verify_init(alg, key, methods, cancel);
  owner->reserved = 0;
  return rc;
}

}  // namespace

extern "C" {

int tk_encrypt_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  return cipher_init(alg, key, methods, cancel, TK_CIPHER_ENCRYPT);
}

int tk_decrypt_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  return cipher_init(alg, key, methods, cancel, TK_CIPHER_DECRYPT);
}

int tk_cipher_update(TkAlgorithm *alg, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                     const uint8_t *in, uint32_t inLen, const TkCancel *cancel) {
  int rc = tk_alg_check(alg);
  if (rc == 0) rc = check_ready_for_output(alg, out, outLen, maxOut);
  if (rc != 0) return rc;
  if (inLen != 0 && in == nullptr) return TK_E_BAD_INFO;
  TkContextHead *ctx = head_of(alg->context);
  return ctx->classMethods->cipherUpdate(ctx, out, outLen, maxOut, in, inLen, cancel);
}

int tk_cipher_final(TkAlgorithm *alg, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                    TkAlgorithm *random, const TkCancel *cancel) {
  int rc = tk_alg_check(alg);
  if (rc == 0) rc = tk_random_check(random);
  if (rc == 0) rc = check_ready_for_output(alg, out, outLen, maxOut);
  if (rc != 0) return rc;
  TkContextHead *ctx = head_of(alg->context);
  return ctx->classMethods->cipherFinal(ctx, out, outLen, maxOut, random, cancel);
}

uint32_t tk_cipher_direction(const void *context) {
  const TkOwnerRecord *owner = static_cast<const TkContextHead *>(context)->owner;
  return owner == nullptr ? 0u : owner->reserved;
}

}  // extern "C"
