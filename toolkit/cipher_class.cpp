// The block-cipher algorithm class (plain and padded), the IV write-back,
// the DES algorithm-info types, the DES method records and the built-in
// cipher method list.
#include <cstdint>

#include "bignum/tkmem.h"
#include "toolkit/des.h"
#include "toolkit/pkcs1.h"
#include "toolkit/rc4.h"

namespace {

// The descriptor of an algorithm-info type that adds a routine of its own:
// the padded types name their IV type and the method algorithm type.
struct PaddedType {
  // Must stay the first member, since padded_make_context casts the TkAlgInfoType pointer it is
  // handed back to a PaddedType.
  TkAlgInfoType head;
  // Entry type under which the object's info list holds the IV that the padded type works with.
  const TkAlgInfoType *ivType;
  // Algorithm type given to the new context in place of the padded type, so the padded types share
  // the method records of the plain ones.
  const TkAlgInfoType *methodType;
};

CipherContext *cipher_of(void *context) { return static_cast<CipherContext *>(context); }
CipherPaddedContext *padded_of(void *context) {
  return static_cast<CipherPaddedContext *>(context);
}

// Implementations driven with IV form 1 begin their context with the IV
// and the chaining value (DesCbcContext).
DesCbcContext *engine_of(CipherContext *ctx) {
  // The cast holds only for implementations whose context starts with the DesCbcContext layout, so
  // callers test writes_back first. The pointer can be null, which they test as well.
  return static_cast<DesCbcContext *>(ctx->base.selection.implContext.data);
}

// True while a new IV in ivBytes still has to reach the object. cipher_iv_write_back ends this
// state by clearing attachedObject.
bool writes_back(const CipherContext *ctx) {
  return ctx->attachedObject != nullptr && ctx->ivForm == 1;
}

// A new IV set while no message is in progress applies to the next one.
void start_message(CipherContext *ctx) {
  // Mid-message the chaining value belongs to the data already processed, and overwriting it would
  // garble the rest of that message.
  if (ctx->inMessage != 0) return;
  if (writes_back(ctx) && engine_of(ctx) != nullptr) {
    DesCbcContext *e = engine_of(ctx);
    // Both copies are needed: chain feeds the next block, and iv is what the engine returns to
    // when a final resets it.
    tkmem_copy(e->iv, ctx->ivBytes, 8);
    tkmem_copy(e->chain, ctx->ivBytes, 8);
  }
}

// Clears held-back plaintext together with its length. A length of zero is what tells
// cipher_unpad_final that no retry is waiting.
void pending_wipe(CipherPaddedContext *ctx) {
  tkmem_fill(ctx->pending, 0, sizeof ctx->pending);
  ctx->pendingLength = 0;
}

// An encryption message kept by a pad final whose room was short is given
// up: the engine restarts from the IV and the next bytes begin a message.
void kept_message_give_up(CipherPaddedContext *ctx) {
  if (ctx->finalKept == 0) return;
  ctx->finalKept = 0;
  ctx->padCount = 0;
  ctx->cipher.inMessage = 0;
  uint32_t scratch = 0;
  (void)pkcs1_method_final(&ctx->cipher.base, nullptr, &scratch, 0, nullptr, nullptr);
}

// The release comes first because it still needs the fields that the fill clears. The context's
// own memory is not freed here.
void cipher_destroy(void *context) {
  tk_method_context_release(context);
  tkmem_fill(context, 0, sizeof(CipherContext));
}

// Separate from cipher_destroy because the larger size also covers the pending plaintext.
void cipher_padded_destroy(void *context) {
  tk_method_context_release(context);
  tkmem_fill(context, 0, sizeof(CipherPaddedContext));
}

// Both classes: the direction the cipher family asked for picks the
// selection; other roads (tk_verify_init, tk_private_init) get 517.
template <class Ctx>
int class_init(Ctx *ctx, CipherContext *cipher, TkKey *key, TkMethodList methods,
               const TkCancel *cancel,
               int (*selectPublic)(Ctx *, TkKey *, TkMethodList, const TkCancel *),
               int (*selectPrivate)(Ctx *, TkKey *, TkMethodList, const TkCancel *)) {
  // Taken before the field is cleared below, so a rejected or failed init leaves the direction at
  // 0 and no message in progress.
  const uint32_t direction = tk_cipher_direction(cipher);
  cipher->direction = 0;
  cipher->inMessage = 0;
  if (direction != TK_CIPHER_ENCRYPT && direction != TK_CIPHER_DECRYPT) return TK_E_WRONG_KIND;
  // Encryption goes with the public selection and decryption with the private one, also for these
  // symmetric ciphers.
  const int rc = direction == TK_CIPHER_ENCRYPT ? selectPublic(ctx, key, methods, cancel)
                                                : selectPrivate(ctx, key, methods, cancel);
  if (rc == 0) cipher->direction = direction;
  return rc;
}

int cipher_class_init(void *context, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  CipherContext *ctx = cipher_of(context);
  return class_init(ctx, ctx, key, methods, cancel, cipher_select_public, cipher_select_private);
}

int cipher_padded_class_init(void *context, TkKey *key, TkMethodList methods,
                             const TkCancel *cancel) {
  CipherPaddedContext *ctx = padded_of(context);
  return class_init(ctx, &ctx->cipher, key, methods, cancel, cipher_padded_select_public,
                    cipher_padded_select_private);
}

int class_update(void *context, uint8_t *out, uint32_t *outLen, uint32_t maxOut, const uint8_t *in,
                 uint32_t inLen, const TkCancel *cancel) {
  return cipher_update(cipher_of(context), out, outLen, maxOut, in, inLen, cancel);
}

int class_final(void *context, uint8_t *out, uint32_t *outLen, uint32_t maxOut, TkAlgorithm *random,
                const TkCancel *cancel) {
  (void)random;
  return cipher_final(cipher_of(context), out, outLen, maxOut, nullptr, cancel);
}

int padded_class_update(void *context, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                        const uint8_t *in, uint32_t inLen, const TkCancel *cancel) {
  return cipher_padded_update(padded_of(context), out, outLen, maxOut, in, inLen, cancel);
}

int padded_class_final(void *context, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                       TkAlgorithm *random, const TkCancel *cancel) {
  (void)random;
  CipherPaddedContext *ctx = padded_of(context);
  // The direction stored by a successful init decides between stripping and adding the padding.
  if (ctx->cipher.direction == TK_CIPHER_DECRYPT)
    return cipher_unpad_final(ctx, out, outLen, maxOut, nullptr, cancel);
  return cipher_pad_final(ctx, out, outLen, maxOut, nullptr, cancel);
}

// ---- constant-flow helpers for the unpadding (masks of all ones or zero) ----
inline uint32_t ct_lt(uint32_t a, uint32_t b) { return 0u - ((a - b) >> 31); }  // a, b < 2^31
// All ones when a equals b, otherwise zero. For a nonzero x, either x or its negation has the top
// bit set. With 5 and 4, x is 1, its negation is 0xFFFFFFFF, the shifted bit is 1, the xor makes
// it 0 and the mask is 0. With equal values the bit is 0, the xor gives 1 and the mask is all
// ones.
inline uint32_t ct_eq(uint32_t a, uint32_t b) {
  const uint32_t x = a ^ b;
  return 0u - (((x | (0u - x)) >> 31) ^ 1u);
}

// The padded type completes its IV type: without the IV entry it stores
// nothing and answers 515, so the object stays open to the IV.
int padded_info_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  const auto *padded = reinterpret_cast<const PaddedType *>(type);
  void *iv = nullptr;
  if (tk_info_find(alg, &iv, padded->ivType) != 0) return TK_E_NO_INFO;
  return tk_info_push_empty(type, alg, info);
}

void *padded_make_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  const auto *padded = reinterpret_cast<const PaddedType *>(type);
  void *iv = nullptr;
  // The IV entry has to be in the object's list already; without it no context is made.
  if (tk_info_find(alg, &iv, padded->ivType) != 0) return nullptr;
  // The method algorithm type selects the implementation, while the IV type is kept so that a
  // write-back stores a new IV under the entry type it was read from.
  return cipher_padded_context_init(nullptr, &alg->owner, padded->methodType, iv, 1,
                                    padded->ivType);
}

// Entries that the write-back carries over to the rebuilt info list: those
// whose value is not a block of the object's own memory (markers and
// published helpers), but not the IV type's.
bool carried_over(TkAlgorithm *alg, const TkInfoEntry &entry, const TkAlgInfoType *ivType) {
  // The rebuilt list already starts with the new IV under this type, so keeping the old entry
  // would leave two.
  if (entry.type == ivType) return false;
  // Values inside the object's own allocations are freed with the old list, so a carried entry
  // would dangle. Null values and pointers to memory held elsewhere survive that.
  return entry.value == nullptr || tk_alloc_find(&alg->allocList, entry.value) == nullptr;
}

const TkAlgInfoMethods kIvCarrierMethods = {cipher_iv_info_set, cipher_make_context, nullptr, 0};
const TkAlgInfoMethods kIvMethods = {cipher_iv_info_set, nullptr, nullptr, 0};
const TkAlgInfoMethods kPaddedMethods = {padded_info_set, padded_make_context, nullptr,
                                         TK_ALG_ALLOW_BLOCK8};

// Types are told apart by address, so these need to be distinct objects even though their contents
// are the same.
const TkAlgInfoType kDesCbcType = {&kIvCarrierMethods};
const TkAlgInfoType kDes3CbcType = {&kIvCarrierMethods};
const TkAlgInfoType kIv1Type = {&kIvMethods};
const TkAlgInfoType kIv2Type = {&kIvMethods};
// Each padded type is tied to one IV type, so an IV stored under the other one is not found.
const PaddedType kDesCbcPadType = {{&kPaddedMethods}, &kIv1Type, &kDesCbcType};
const PaddedType kDes3CbcPadType = {{&kPaddedMethods}, &kIv2Type, &kDes3CbcType};

}  // namespace

extern "C" {

const TkContextMethods cipher_class = {.destroy = cipher_destroy,
                                       .init_no_key = nullptr,
                                       .init = cipher_class_init,
                                       .generate = nullptr,
                                       .update = nullptr,
                                       .slot5 = {.other = nullptr},
                                       .final = nullptr,
                                       .cipherUpdate = class_update,
                                       .cipherFinal = class_final};

const TkContextMethods cipher_padded_class = {.destroy = cipher_padded_destroy,
                                              .init_no_key = nullptr,
                                              .init = cipher_padded_class_init,
                                              .generate = nullptr,
                                              .update = nullptr,
                                              .slot5 = {.other = nullptr},
                                              .final = nullptr,
                                              .cipherUpdate = padded_class_update,
                                              .cipherFinal = padded_class_final};

// Uses the caller's storage when ctx is given and allocates it when ctx is null; null comes back
// only if that allocation fails. The context starts with no attached object, so nothing is written
// back until one is attached.
CipherContext *cipher_context_init(CipherContext *ctx, TkOwnerRecord *owner, const void *algType,
                                   void *param, uint32_t ivForm, const TkAlgInfoType *ivType) {
  if (ctx == nullptr) {
    ctx = static_cast<CipherContext *>(tkmem_alloc(sizeof(CipherContext)));
    if (ctx == nullptr) return nullptr;
  }
  tk_method_context_init(&ctx->base, owner, algType, param);
  ctx->base.classMethods = &cipher_class;
  ctx->attachedObject = nullptr;
  tkmem_fill(ctx->ivBytes, 0, sizeof ctx->ivBytes);
  ctx->ivType = ivType;
  ctx->ivForm = ivForm;
  ctx->direction = 0;
  ctx->inMessage = 0;
  return ctx;
}

CipherPaddedContext *cipher_padded_context_init(CipherPaddedContext *ctx, TkOwnerRecord *owner,
                                                const void *algType, void *param, uint32_t ivForm,
                                                const TkAlgInfoType *ivType) {
  if (ctx == nullptr) {
    ctx = static_cast<CipherPaddedContext *>(tkmem_alloc(sizeof(CipherPaddedContext)));
    if (ctx == nullptr) return nullptr;
  }
  cipher_context_init(&ctx->cipher, owner, algType, param, ivForm, ivType);
  ctx->cipher.base.mode = 1;
  ctx->cipher.base.classMethods = &cipher_padded_class;
  ctx->padCount = 0;
  ctx->pendingLength = 0;
  tkmem_fill(ctx->pending, 0, sizeof ctx->pending);
  ctx->finalKept = 0;
  return ctx;
}

// For the plain types one descriptor serves as both algorithm type and IV type, so the IV is
// looked up under the type itself.
void *cipher_make_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  void *iv = nullptr;
  if (tk_info_find(alg, &iv, type) != 0) return nullptr;
  return cipher_context_init(nullptr, &alg->owner, type, iv, 1, type);
}

int cipher_iv_info_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  if (info == nullptr) return TK_E_BAD_INFO;
  void *copy = nullptr;
  int rc = tk_alloc_copy(alg, &copy, info, 8);
  if (rc == 0) rc = tk_info_push(alg, type, copy);
  if (rc != 0) return rc;  // nothing stored: no block type either
  alg->flags |= TK_ALG_ALLOW_BLOCK8;
  return 0;
}

// Moves a new IV from the context into the attached object by rebuilding its info list. With no
// object attached, or another IV form, it succeeds without doing anything, so callers can run it
// unconditionally.
int cipher_iv_write_back(CipherContext *ctx) {
  TkAlgorithm *alg = ctx->attachedObject;
  if (alg == nullptr || ctx->ivForm != 1) return 0;
  // From here the context restarts from its own copy, whatever happens to
  // the object's memory.
  ctx->base.selection.param = ctx->ivBytes;
  // The new info list is built on the side; the object keeps its entries
  // until it is complete.
  TkAlgorithm fresh;
  tk_alg_init_object(&fresh);
  // Going through the type's own set routine puts a copy of the IV in fresh's memory and makes it
  // the first entry of the new list.
  int rc = ctx->ivType->methods->set(ctx->ivType, &fresh, ctx->ivBytes);
  for (uint32_t i = 0; rc == 0 && i < alg->infoList.count; ++i) {
    const TkInfoEntry &entry = alg->infoList.entries[i];
    if (carried_over(alg, entry, ctx->ivType)) rc = tk_info_push(&fresh, entry.type, entry.value);
  }
  if (rc != 0) {
    tk_alloc_list_free(&fresh.allocList);
    return rc;  // still attached: tried again at the next final or init
  }
  // The old memory is released only now that nothing more can fail. Then fresh's lists are handed
  // over by plain assignment, so the object owns them and fresh must not be freed.
  tk_alloc_list_reset(alg);
  tk_alloc_list_free(&alg->allocList);
  alg->allocList = fresh.allocList;
  alg->infoList = fresh.infoList;
  alg->flags |= fresh.flags & TK_ALG_ALLOW_BLOCK8;
  void *stored = nullptr;
  // Points the parameter at the object's stored copy instead of the context's ivBytes.
  if (tk_info_find(alg, &stored, ctx->ivType) == 0) ctx->base.selection.param = stored;
  // Detaching marks the IV as delivered, so later finals and inits skip the write-back.
  ctx->attachedObject = nullptr;
  return 0;
}

int cipher_select_private(CipherContext *ctx, TkKey *key, TkMethodList methods,
                          const TkCancel *cancel) {
  // Done before the selection so that it works with the new IV as parameter. If it fails, nothing
  // is selected.
  int rc = cipher_iv_write_back(ctx);
  if (rc != 0) return rc;
  return pkcs1_select_private(&ctx->base, key, methods, cancel);
}

int cipher_select_public(CipherContext *ctx, TkKey *key, TkMethodList methods,
                         const TkCancel *cancel) {
  int rc = cipher_iv_write_back(ctx);
  if (rc != 0) return rc;
  return pkcs1_select_public(&ctx->base, key, methods, cancel);
}

int cipher_update(CipherContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                  const uint8_t *in, uint32_t inLen, const TkCancel *cancel) {
  *outLen = 0;
  // An empty update does not open a message, so an IV set after it still takes effect.
  if (inLen != 0) start_message(ctx);
  int rc = pkcs1_method_update(&ctx->base, out, outLen, maxOut, in, inLen, nullptr, cancel);
  if (rc == 0 && inLen != 0) ctx->inMessage = 1;
  return rc;
}

int cipher_final(CipherContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut, void *spare,
                 const TkCancel *cancel) {
  // Matters for a message without data, where no update has loaded the new IV yet.
  start_message(ctx);
  // Cleared before the engine runs, so the message counts as over even if the final fails.
  ctx->inMessage = 0;
  // The chain restarts from the new IV after the final's reset.
  if (writes_back(ctx) && engine_of(ctx) != nullptr)
    tkmem_copy(engine_of(ctx)->iv, ctx->ivBytes, 8);
  // On failure the write-back is skipped and the object stays attached.
  int rc = pkcs1_method_final(&ctx->base, out, outLen, maxOut, spare, cancel);
  if (rc != 0) return rc;
  // The message is complete and the chain already restarts from the new IV;
  // a write-back that cannot be stored now stays attached and is tried
  // again by the next final or init (which then reports it).
  (void)cipher_iv_write_back(ctx);
  return 0;
}

int cipher_padded_select_private(CipherPaddedContext *ctx, TkKey *key, TkMethodList methods,
                                 const TkCancel *cancel) {
  ctx->padCount = 0;
  ctx->finalKept = 0;  // the init restarts the engine
  pending_wipe(ctx);
  return cipher_select_private(&ctx->cipher, key, methods, cancel);
}

int cipher_padded_select_public(CipherPaddedContext *ctx, TkKey *key, TkMethodList methods,
                                const TkCancel *cancel) {
  ctx->padCount = 0;
  ctx->finalKept = 0;  // the init restarts the engine
  pending_wipe(ctx);
  return cipher_select_public(&ctx->cipher, key, methods, cancel);
}

int cipher_padded_update(CipherPaddedContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                         const uint8_t *in, uint32_t inLen, const TkCancel *cancel) {
  // Data of an earlier message still waiting for room is given up.
  if (ctx->pendingLength != 0) pending_wipe(ctx);
  kept_message_give_up(ctx);
  int rc = cipher_update(&ctx->cipher, out, outLen, maxOut, in, inLen, cancel);
  // Counted only once taken: an update that fails takes nothing.
  if (rc == 0) ctx->padCount = (ctx->padCount + (inLen & 7u)) & 7u;
  return rc;
}

int cipher_pad_final(CipherPaddedContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                     void *spare, const TkCancel *cancel) {
  *outLen = 0;
  const uint32_t p = 8 - ctx->padCount;
  uint8_t pad[8];
  tkmem_fill(pad, static_cast<int>(p), p);
  start_message(&ctx->cipher);
  int rc = pkcs1_method_update(&ctx->cipher.base, out, outLen, maxOut, pad, p, nullptr, cancel);
  if (rc == TK_E_OUTPUT_SHORT) {
    // The engine took nothing (*outLen names the room needed): the message
    // stays as it is for a retry, until an update or an init gives it up.
    ctx->finalKept = 1;
    return rc;
  }
  ctx->finalKept = 0;
  ctx->padCount = 0;
  if (rc != 0) {
    // The message ends here: the engine is reset for the next one.
    uint32_t scratch = 0;
    ctx->cipher.inMessage = 0;
    (void)pkcs1_method_final(&ctx->cipher.base, nullptr, &scratch, 0, spare, cancel);
    return rc;
  }
  ctx->cipher.inMessage = 1;  // the padding is the message's last bytes
  uint32_t scratch = 0;
  rc = cipher_final(&ctx->cipher, nullptr, &scratch, 0, spare, cancel);
  if (rc != 0) *outLen = 0;
  return rc;
}

int cipher_unpad_final(CipherPaddedContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                       void *spare, const TkCancel *cancel) {
  *outLen = 0;
  if (ctx->pendingLength != 0) {
    // The retry of a final whose room was short.
    *outLen = ctx->pendingLength;
    // The held bytes stay in place, so the caller can read the needed size from outLen and call
    // again.
    if (ctx->pendingLength > maxOut) return TK_E_OUTPUT_SHORT;
    tkmem_copy(out, ctx->pending, ctx->pendingLength);
    pending_wipe(ctx);
    return 0;
  }
  // The last bytes are decrypted here first, so nothing reaches the caller's buffer before the
  // padding has been checked.
  uint8_t buffer[16];
  uint32_t n = 0;
  int rc = cipher_final(&ctx->cipher, buffer, &n, sizeof buffer, spare, cancel);
  // A padded message ends in at least one full block, so an empty message, with n at 0, is refused
  // here.
  if (rc == 0 && n != 8 && n != 16) rc = TK_E_BAD_LENGTH;
  if (rc == 0) {
    // The whole last block is examined whatever its content.
    const uint8_t *last = buffer + n - 8;
    const uint32_t p = last[7];
    // Valid counts are 1 to 8. The mask becomes all ones for 0 and for 9 or more.
    uint32_t bad = ct_eq(p, 0) | ~ct_lt(p, 9);
    for (uint32_t i = 0; i < 8; ++i) {
      // Selects the last p bytes by mask. With p = 3, 7 - i is below 3 for i = 5, 6 and 7. An
      // oversized p such as 200 selects all eight, still inside the block.
      const uint32_t inPad = ct_lt(7 - i, p);
      // Differences are gathered without leaving the loop, so the position of a wrong byte does
      // not change the number of rounds.
      bad |= inPad & ~ct_eq(last[i], p);
    }
    if (bad != 0) {
      rc = TK_E_BAD_DATA;
    } else {
      *outLen = n - p;
      // The engine has already finished the message and cannot repeat it, so the plaintext is kept
      // for a retry. With n = 16 and p = 3, 13 bytes are left; a maxOut of 10 stores them and
      // reports 13. An update or init in between discards them.
      if (n - p > maxOut) {
        tkmem_copy(ctx->pending, buffer, n - p);
        ctx->pendingLength = n - p;
        rc = TK_E_OUTPUT_SHORT;
      } else if (n - p != 0) {
        tkmem_copy(out, buffer, n - p);
      }
    }
  }
  // Reached on success and failure alike, so no decrypted bytes stay on the stack buffer.
  tkmem_fill(buffer, 0, sizeof buffer);
  return rc;
}

int tk_info_des_cbc(const void **descriptor) {
  *descriptor = &kDesCbcType;
  return 0;
}
int tk_info_des3_cbc(const void **descriptor) {
  *descriptor = &kDes3CbcType;
  return 0;
}
// Hands out the address of the head member, which padded_make_context turns back into the whole
// PaddedType.
int tk_info_des_cbc_pad(const void **descriptor) {
  *descriptor = &kDesCbcPadType.head;
  return 0;
}
int tk_info_des3_cbc_pad(const void **descriptor) {
  *descriptor = &kDes3CbcPadType.head;
  return 0;
}
// Needed along with the padded DES type: the IV is set under this type and found there when the
// context is made.
int tk_info_cipher_iv1(const void **descriptor) {
  *descriptor = &kIv1Type;
  return 0;
}
// Plays the same part for the padded triple-DES type.
int tk_info_cipher_iv2(const void **descriptor) {
  *descriptor = &kIv2Type;
  return 0;
}

// The records name the plain CBC types only. Padded contexts reach them because they carry
// methodType as their algorithm type.
const TkMethodRecord des_encrypt_record = {&kDesCbcType, 0, &des_key_info_type, &des_encrypt_method,
                                           nullptr};
const TkMethodRecord des_decrypt_record = {&kDesCbcType, 1, &des_key_info_type, &des_decrypt_method,
                                           nullptr};
const TkMethodRecord des3_encrypt_record = {&kDes3CbcType, 0, &des3_key_info_type,
                                            &des3_encrypt_method, nullptr};
const TkMethodRecord des3_decrypt_record = {&kDes3CbcType, 1, &des3_key_info_type,
                                            &des3_decrypt_method, nullptr};

// The closing null ends the list, so further records have to go before it.
const TkMethodRecord *const des_cbc_methods[] = {&des_encrypt_record,
                                                 &des_decrypt_record,
                                                 &des3_encrypt_record,
                                                 &des3_decrypt_record,
                                                 &rc4_record_public,
                                                 &rc4_record_private,
                                                 nullptr};

}  // extern "C"
