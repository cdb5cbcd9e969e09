// PKCS #1 v1.5 block contexts: collection, padding of types 1 and 2, and
// the one raw RSA operation of each final.
#include <cstddef>
#include <cstdint>

#include "bignum/tkmem.h"
#include "toolkit/pkcs1.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

namespace {

// ---- constant-flow helpers (all-ones or zero masks) -------------------------

// Masks for values below 2^31 (bytes and block indices).
inline uint32_t ct_is_zero(uint32_t x) { return 0u - (((x | (0u - x)) >> 31) ^ 1u); }
inline uint32_t ct_eq(uint32_t a, uint32_t b) { return ct_is_zero(a ^ b); }
inline uint32_t ct_ge(uint32_t a, uint32_t b) { return 0u - (((a - b) >> 31) ^ 1u); }
inline uint32_t ct_select(uint32_t mask, uint32_t a, uint32_t b) { return (a & mask) | (b & ~mask); }

TkMethodContext *base_of(Pkcs1Context *ctx) { return &ctx->base; }

bool is_private_side(const Pkcs1Context *ctx) {
  return ctx->base.selection.algType == &rsa_raw_private_alg_type;
}

// Every wipe of the block also drops unpadded data kept for a retry.
void wipe_block(Pkcs1Context *ctx) {
  if (ctx->block != nullptr && ctx->blockSize > 0) tkmem_fill(ctx->block, 0, ctx->blockSize);
  ctx->pendingStart = 0;
  ctx->pendingLength = 0;
}

// Ends an unpad final: nothing collected stays behind.
int unpad_failed(Pkcs1Context *ctx, int rc) {
  ctx->filled = 0;
  wipe_block(ctx);
  return rc;
}

// After a pad final failed once the block was padded: the data moves back to
// the start of the block, the padding is wiped, `filled` is unchanged.
int pad_failed(Pkcs1Context *ctx, uint32_t d, int rc) {
  const uint32_t k = ctx->blockSize;
  tkmem_move(ctx->block, ctx->block + (k - d), d);
  tkmem_fill(ctx->block + d, 0, k - d);
  return rc;
}

// 0 when the context has a block to work on.
int check_ready(const Pkcs1Context *ctx) {
  return ctx->block != nullptr && ctx->blockSize >= PKCS1_MIN_BLOCK ? 0 : TK_E_NOT_INITIALISED;
}

// Frames the `filled` data bytes as type bt: data moved to the end of the
// block, 00 bt before the padding string, 00 after it.  *end is the index of
// that separator (the padding string is bytes 2 .. end - 1).  At least eight
// padding bytes, as every reader of these blocks (this one too) requires.
int pad_frame(Pkcs1Context *ctx, uint8_t bt, uint32_t *end) {
  const uint32_t k = ctx->blockSize;
  const uint32_t d = ctx->filled;
  if (k < PKCS1_OVERHEAD || d > k - PKCS1_OVERHEAD) return TK_E_BAD_LENGTH;
  uint8_t *b = ctx->block;
  tkmem_move(b + (k - d), b, d);
  b[0] = 0x00;
  b[1] = bt;
  *end = k - d - 1;
  b[*end] = 0x00;
  return 0;
}

int select_kind(TkMethodContext *ctx, uint32_t keyKind, TkKey *key, TkMethodList methods,
                const TkCancel *cancel) {
  int rc = tk_methods_select(ctx, &ctx->selection, keyKind, key, ctx->mode, methods, cancel);
  if (rc == 0) ctx->selected = &ctx->selection;
  return rc;
}

// The one raw operation of a final: the implementation's update over inLen
// bytes of the block, then its final, which runs even when the update
// failed (so the implementation is left with nothing buffered).
int raw_operation(Pkcs1Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                  uint32_t inLen, const TkCancel *cancel) {
  int rc = pkcs1_method_update(base_of(ctx), out, outLen, maxOut, ctx->block, inLen, nullptr,
                               cancel);
  uint32_t scratch = 0;
  int frc = pkcs1_method_final(base_of(ctx), nullptr, &scratch, 0, nullptr, cancel);
  return rc != 0 ? rc : frc;
}

// Opens the collected block (the raw output lands in `scratch`, at least k
// bytes, which may be the block itself, and is copied back into the block),
// then unpads it: *item is the data inside the block, *outLen its length
// (set before the room test).
int open_and_unpad(Pkcs1Context *ctx, uint8_t *scratch, uint32_t *outLen, uint32_t maxOut,
                   TkItem *item, const TkCancel *cancel) {
  const uint32_t k = ctx->blockSize;
  // A partial block would stay buffered in the implementation, whose final
  // then answers its partial-block code; it is refused here with that code.
  if (ctx->filled != 0 && ctx->filled < k) return tk_alg_error_to_api(ALG_E_NOT_WHOLE_BLOCK);
  uint32_t got = 0;
  int rc = raw_operation(ctx, scratch, &got, k, ctx->filled, cancel);
  ctx->filled = 0;
  if (rc != 0) return rc;
  if (scratch != ctx->block && got > 0) tkmem_copy(ctx->block, scratch, got);
  rc = ctx->padMethods->unpad(ctx, item, got);
  if (rc != 0) return rc;
  const uint32_t n = static_cast<uint32_t>(item->length);
  if (n > k - PKCS1_OVERHEAD) return TK_E_BAD_DATA;
  *outLen = n;
  return n > maxOut ? TK_E_OUTPUT_SHORT : 0;
}

// A type 2 block is never opened for room below k - 11, the most it can
// hold: the answer for short room (536 naming k - 11) is the same for every
// block, so it tells nothing about the padding.  The collected block stays
// for a retry.
bool short_decryption_room(const Pkcs1Context *ctx, uint32_t *outLen, uint32_t maxOut) {
  if (!is_private_side(ctx)) return false;
  const uint32_t most = ctx->blockSize - PKCS1_OVERHEAD;
  if (maxOut >= most) return false;
  *outLen = most;
  return true;
}

int init_side(Pkcs1Context *ctx, TkKey *key, TkMethodList methods, const TkCancel *cancel,
              bool privateSide, bool padded) {
  // Nothing collected before survives a new init, and until the block is
  // set up again the context collects nothing (blockSize 0, limit 0).
  wipe_block(ctx);
  ctx->blockSize = 0;
  ctx->filled = 0;
  ctx->limit = 0;
  TkOwnerRecord *owner = ctx->base.owner;
  if (owner != nullptr) owner->padOverride = nullptr;
  int rc = privateSide ? pkcs1_select_private(base_of(ctx), key, methods, cancel)
                       : pkcs1_select_public(base_of(ctx), key, methods, cancel);
  if (rc != 0) return rc;
  const Pkcs1PadMethods *side = privateSide ? &pkcs1_private_pad_methods : &pkcs1_public_pad_methods;
  ctx->padMethods = side;
  if (owner != nullptr && owner->padOverride != nullptr) {
    ctx->localPadMethods = *side;
    if (privateSide)
      ctx->localPadMethods.pad = reinterpret_cast<Pkcs1PadFn>(owner->padOverride);
    else
      ctx->localPadMethods.unpad = reinterpret_cast<Pkcs1UnpadFn>(owner->padOverride);
    ctx->padMethods = &ctx->localPadMethods;
  }
  return pkcs1_block_setup(ctx, padded ? 1 : 0);
}

// ---- padding-table adapters -------------------------------------------------

int pad_type1_slot(Pkcs1Context *ctx, TkAlgorithm *random, const TkCancel *cancel) {
  (void)random;
  (void)cancel;
  return pkcs1_pad_type1(ctx);
}

int no_pad_slot(Pkcs1Context *, TkAlgorithm *, const TkCancel *) { return pkcs1_no_pad(); }
int no_unpad_slot(Pkcs1Context *, TkItem *, uint32_t) { return pkcs1_no_pad(); }

// ---- class-table adapters ---------------------------------------------------

void class_destroy(void *context) { pkcs1_context_destroy(static_cast<Pkcs1Context *>(context)); }

int standalone_init(void *context, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  auto *ctx = static_cast<Pkcs1Context *>(context);
  const uint32_t direction = tk_cipher_direction(ctx);
  if (direction != 0 && direction != (is_private_side(ctx) ? TK_CIPHER_DECRYPT : TK_CIPHER_ENCRYPT))
    return TK_E_WRONG_KIND;
  return is_private_side(ctx) ? pkcs1_init_decrypt(ctx, key, methods, cancel)
                              : pkcs1_init_encrypt(ctx, key, methods, cancel);
}

int public_class_init(void *context, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  return pkcs1_init_public(static_cast<Pkcs1Context *>(context), key, methods, cancel);
}

int class_update(void *context, const uint8_t *in, uint32_t len, const TkCancel *cancel) {
  uint32_t ignored = 0;
  return pkcs1_update(static_cast<Pkcs1Context *>(context), nullptr, &ignored, 0, in, len,
                      nullptr, cancel);
}

int class_cipher_update(void *context, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                        const uint8_t *in, uint32_t inLen, const TkCancel *cancel) {
  return pkcs1_update(static_cast<Pkcs1Context *>(context), out, outLen, maxOut, in, inLen,
                      nullptr, cancel);
}

int standalone_final(void *context, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                     TkAlgorithm *random, const TkCancel *cancel) {
  auto *ctx = static_cast<Pkcs1Context *>(context);
  return is_private_side(ctx) ? pkcs1_final_unpad(ctx, out, outLen, maxOut, random, cancel)
                              : pkcs1_final_pad(ctx, out, outLen, maxOut, random, cancel);
}

int public_class_final(void *context, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                       TkAlgorithm *random, const TkCancel *cancel) {
  return pkcs1_final_unpad(static_cast<Pkcs1Context *>(context), out, outLen, maxOut, random,
                           cancel);
}


}  // namespace

extern "C" {

const Pkcs1PadMethods pkcs1_public_pad_methods = {pkcs1_pad_type2, pkcs1_unpad_type1};
const Pkcs1PadMethods pkcs1_private_pad_methods = {pad_type1_slot, pkcs1_unpad_type2};
const Pkcs1PadMethods pkcs1_no_pad_methods = {no_pad_slot, no_unpad_slot};

const TkContextMethods pkcs1_class = {.destroy = class_destroy,
                                      .init_no_key = nullptr,
                                      .init = standalone_init,
                                      .generate = nullptr,
                                      .update = class_update,
                                      .slot5 = {.signFinal = standalone_final},
                                      .final = nullptr,
                                      .cipherUpdate = class_cipher_update,
                                      .cipherFinal = standalone_final};
const TkContextMethods pkcs1_public_class = {.destroy = class_destroy,
                                             .init_no_key = nullptr,
                                             .init = public_class_init,
                                             .generate = nullptr,
                                             .update = class_update,
                                             .slot5 = {.signFinal = public_class_final},
                                             .final = nullptr,
                                             .cipherUpdate = nullptr,
                                             .cipherFinal = nullptr};

// ---- construction -------------------------------------------------------------

void pkcs1_context_init(Pkcs1Context *ctx, TkOwnerRecord *owner, const void *algorithmType) {
  tk_method_context_init(&ctx->base, owner, algorithmType, nullptr);
  ctx->base.classMethods = &pkcs1_class;
  ctx->block = nullptr;
  ctx->blockSize = 0;
  ctx->filled = 0;
  ctx->limit = 0;
  ctx->padMethods = nullptr;
  ctx->localPadMethods = pkcs1_no_pad_methods;
  ctx->pendingStart = 0;
  ctx->pendingLength = 0;
}

static Pkcs1Context *side_context_init(Pkcs1Context *ctx, TkOwnerRecord *owner,
                                       const void *algorithmType, const Pkcs1PadMethods *pads) {
  if (ctx == nullptr) {
    ctx = static_cast<Pkcs1Context *>(tkmem_alloc(sizeof(Pkcs1Context)));
    if (ctx == nullptr) return nullptr;
  }
  pkcs1_context_init(ctx, owner, algorithmType);
  ctx->padMethods = pads;
  return ctx;
}

Pkcs1Context *pkcs1_public_context_init(Pkcs1Context *ctx, TkOwnerRecord *owner) {
  return side_context_init(ctx, owner, &rsa_raw_public_alg_type, &pkcs1_public_pad_methods);
}

Pkcs1Context *pkcs1_private_context_init(Pkcs1Context *ctx, TkOwnerRecord *owner) {
  return side_context_init(ctx, owner, &rsa_raw_private_alg_type, &pkcs1_private_pad_methods);
}

Pkcs1Context *pkcs1_set_public_class(Pkcs1Context *ctx) {
  ctx->base.classMethods = &pkcs1_public_class;
  return ctx;
}

void pkcs1_context_destroy(Pkcs1Context *ctx) {
  if (ctx->block != nullptr) {
    tkmem_fill(ctx->block, 0, ctx->blockSize);
    tkmem_free(ctx->block);
  }
  ctx->block = nullptr;
  ctx->blockSize = 0;
  tk_method_context_release(&ctx->base);
  tkmem_fill(ctx, 0, sizeof(Pkcs1Context));
}

// ---- initialisation -------------------------------------------------------------

int pkcs1_init_public(Pkcs1Context *ctx, TkKey *key, TkMethodList methods,
                      const TkCancel *cancel) {
  return init_side(ctx, key, methods, cancel, false, false);
}

int pkcs1_init_private(Pkcs1Context *ctx, TkKey *key, TkMethodList methods,
                       const TkCancel *cancel) {
  return init_side(ctx, key, methods, cancel, true, true);
}

int pkcs1_init_encrypt(Pkcs1Context *ctx, TkKey *key, TkMethodList methods,
                       const TkCancel *cancel) {
  return init_side(ctx, key, methods, cancel, false, true);
}

int pkcs1_init_decrypt(Pkcs1Context *ctx, TkKey *key, TkMethodList methods,
                       const TkCancel *cancel) {
  return init_side(ctx, key, methods, cancel, true, false);
}

int pkcs1_block_setup(Pkcs1Context *ctx, int padded) {
  uint32_t k = 0;
  int rc = pkcs1_method_block_size(base_of(ctx), &k);
  // A context whose setup failed collects nothing: blockSize 0, limit 0.
  wipe_block(ctx);
  ctx->blockSize = 0;
  ctx->filled = 0;
  ctx->limit = 0;
  if (rc != 0) return rc;
  if (k < PKCS1_MIN_BLOCK) return TK_E_NOT_SUPPORTED;
  // The block holds zeros only, so the resize keeps nothing worth wiping.
  ctx->block = static_cast<uint8_t *>(tkmem_realloc(ctx->block, k));
  if (ctx->block == nullptr) return TK_E_ALLOC;
  ctx->blockSize = k;
  ctx->limit = padded ? k - PKCS1_OVERHEAD : k;
  return 0;
}

// ---- operations ---------------------------------------------------------------

int pkcs1_update(Pkcs1Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                 const uint8_t *in, uint32_t inLen, void *spare, const TkCancel *cancel) {
  (void)out;
  (void)maxOut;
  (void)spare;
  (void)cancel;
  *outLen = 0;
  // Unpadded data still waiting for a final with room is given up.
  if (ctx->pendingLength != 0) wipe_block(ctx);
  if (inLen > ctx->limit - ctx->filled) return TK_E_BAD_LENGTH;
  if (inLen == 0) return 0;
  tkmem_copy(ctx->block + ctx->filled, in, inLen);
  ctx->filled += inLen;
  return 0;
}

int pkcs1_final_pad(Pkcs1Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                    TkAlgorithm *random, const TkCancel *cancel) {
  *outLen = 0;
  int rc = check_ready(ctx);
  if (rc != 0) return rc;
  // The output is always one whole block: too little room names it before
  // anything is padded or drawn, and the collected data stays for a retry.
  if (maxOut < ctx->blockSize) {
    *outLen = ctx->blockSize;
    return TK_E_OUTPUT_SHORT;
  }
  const uint32_t d = ctx->filled;
  rc = ctx->padMethods->pad(ctx, random, cancel);
  if (rc != 0) return rc;  // the pad left the data as collected
  rc = raw_operation(ctx, out, outLen, maxOut, ctx->blockSize, cancel);
  if (rc != 0) {
    *outLen = 0;
    return pad_failed(ctx, d, rc);
  }
  ctx->filled = 0;
  wipe_block(ctx);
  return 0;
}

int pkcs1_final_unpad(Pkcs1Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                      TkAlgorithm *random, const TkCancel *cancel) {
  (void)random;
  int rc = check_ready(ctx);
  if (rc != 0) return rc;
  if (short_decryption_room(ctx, outLen, maxOut)) return TK_E_OUTPUT_SHORT;
  TkItem item{};
  if (ctx->pendingLength != 0 && ctx->filled == 0) {
    // A retry of a final whose room was short: the data is still here.
    item.data = ctx->block + ctx->pendingStart;
    item.length = static_cast<int32_t>(ctx->pendingLength);
    *outLen = ctx->pendingLength;
    if (ctx->pendingLength > maxOut) return TK_E_OUTPUT_SHORT;
  } else {
    rc = open_and_unpad(ctx, ctx->block, outLen, maxOut, &item, cancel);
    if (rc == TK_E_OUTPUT_SHORT && item.data != nullptr && item.length > 0) {
      // Kept for a final with the room *outLen names.
      ctx->pendingStart = static_cast<uint32_t>(item.data - ctx->block);
      ctx->pendingLength = static_cast<uint32_t>(item.length);
      return rc;
    }
    if (rc != 0) return unpad_failed(ctx, rc);
  }
  if (item.length > 0) tkmem_copy(out, item.data, static_cast<uint32_t>(item.length));
  wipe_block(ctx);
  return 0;
}

int pkcs1_final_unpad_in(Pkcs1Context *ctx, uint8_t *buf, uint32_t *len, uint32_t maxOut,
                         TkAlgorithm *random, const TkCancel *cancel) {
  (void)random;
  int rc = check_ready(ctx);
  if (rc != 0) return rc;
  if (short_decryption_room(ctx, len, maxOut)) return TK_E_OUTPUT_SHORT;
  const uint32_t k = ctx->blockSize;
  TkItem item{};
  rc = open_and_unpad(ctx, buf, len, maxOut, &item, cancel);
  if (rc != 0) {
    tkmem_fill(buf, 0, k);  // the opened block does not stay with the caller
    return unpad_failed(ctx, rc);
  }
  const uint32_t n = static_cast<uint32_t>(item.length);
  if (n > 0) tkmem_copy(buf, item.data, n);
  tkmem_fill(buf + n, 0, k - n);
  wipe_block(ctx);
  return 0;
}

// ---- padding routines -------------------------------------------------------------

int pkcs1_pad_type1(Pkcs1Context *ctx) {
  uint32_t end = 0;
  int rc = pad_frame(ctx, 0x01, &end);
  if (rc != 0) return rc;
  tkmem_fill(ctx->block + 2, 0xFF, end - 2);
  return 0;
}

int pkcs1_pad_type2(Pkcs1Context *ctx, TkAlgorithm *random, const TkCancel *cancel) {
  uint32_t end = 0;
  int rc = pad_frame(ctx, 0x02, &end);
  if (rc != 0) return rc;
  for (uint32_t i = 2; i < end; ++i) {
    uint8_t r = 0;
    do {
      rc = tk_random_generate(random, &r, 1, cancel);
      if (rc != 0) return pad_failed(ctx, ctx->filled, rc);
    } while (r == 0);
    ctx->block[i] = r;
  }
  return 0;
}

int pkcs1_unpad_type1(Pkcs1Context *ctx, TkItem *dataItem, uint32_t len) {
  const uint32_t k = ctx->blockSize;
  const uint8_t *b = ctx->block;
  if (k < 2 || len > k || len < 2) return TK_E_BAD_DATA;
  if (b[0] != 0x00 || b[1] != 0x01) return TK_E_BAD_DATA;
  uint32_t i = 2;
  while (i < len && b[i] == 0xFF) ++i;
  if (i == len || b[i] != 0x00) return TK_E_BAD_DATA;
  dataItem->data = ctx->block + i + 1;
  dataItem->length = static_cast<int32_t>(len - i - 1);
  return 0;
}

// Every byte is read and folded into masks; the one decision is made from
// the final mask.  At least eight nonzero padding bytes are required here,
// so that a short padding string takes the same path as any other fault.
int pkcs1_unpad_type2(Pkcs1Context *ctx, TkItem *dataItem, uint32_t len) {
  const uint32_t k = ctx->blockSize;
  const uint8_t *b = ctx->block;
  dataItem->data = ctx->block;
  dataItem->length = 0;
  if (k < PKCS1_MIN_BLOCK || len > k || len < PKCS1_MIN_BLOCK) return TK_E_BAD_DATA;
  uint32_t good = ct_eq(b[0], 0x00) & ct_eq(b[1], 0x02);
  uint32_t looking = ~0u;
  uint32_t zeroIndex = 0;
  for (uint32_t i = 2; i < len; ++i) {
    const uint32_t isZero = ct_is_zero(b[i]);
    zeroIndex = ct_select(looking & isZero, i, zeroIndex);
    looking &= ~isZero;
  }
  good &= ~looking;                                  // a separator exists
  good &= ct_ge(zeroIndex, 2 + 8);                   // after eight padding bytes
  const uint32_t start = ct_select(good, zeroIndex + 1, 0);
  dataItem->data = ctx->block + start;
  dataItem->length = static_cast<int32_t>(ct_select(good, len - zeroIndex - 1, 0));
  return static_cast<int>(ct_select(good, 0, TK_E_BAD_DATA));
}

int pkcs1_no_pad(void) { return TK_E_NOT_SUPPORTED; }

// ---- the selected implementation -----------------------------------------------

int pkcs1_select_private(TkMethodContext *ctx, TkKey *key, TkMethodList methods,
                         const TkCancel *cancel) {
  return select_kind(ctx, 1, key, methods, cancel);
}

int pkcs1_select_public(TkMethodContext *ctx, TkKey *key, TkMethodList methods,
                        const TkCancel *cancel) {
  return select_kind(ctx, 0, key, methods, cancel);
}

int pkcs1_method_block_size(TkMethodContext *ctx, uint32_t *k) {
  const TkMethod *m = ctx->selection.method;
  if (m == nullptr || m->block_size.blockSize == nullptr) return TK_E_NOT_INITIALISED;
  int rc = m->block_size.blockSize(ctx->selection.implContext.data, k);
  return rc == 0 ? 0 : tk_alg_error_to_api(rc);
}

int pkcs1_method_update(TkMethodContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                        const uint8_t *in, uint32_t inLen, void *spare, const TkCancel *cancel) {
  (void)spare;
  const TkMethod *m = ctx->selection.method;
  if (m == nullptr || m->update.keyed == nullptr) return TK_E_NOT_INITIALISED;
  int rc = m->update.keyed(ctx->selection.implContext.data, out, outLen, maxOut, in, inLen, cancel);
  return rc == 0 ? 0 : tk_alg_error_to_api(rc);
}

int pkcs1_method_final(TkMethodContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                       void *spare, const TkCancel *cancel) {
  (void)spare;
  const TkMethod *m = ctx->selection.method;
  if (m == nullptr || m->final.keyed == nullptr) return TK_E_NOT_INITIALISED;
  int rc = m->final.keyed(ctx->selection.implContext.data, out, outLen, maxOut, cancel);
  return rc == 0 ? 0 : tk_alg_error_to_api(rc);
}

}  // extern "C"
