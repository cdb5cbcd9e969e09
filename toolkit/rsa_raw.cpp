// Raw RSA public block method and the RSA arithmetic slot table.
#include <cstdint>

#include "bignum/modexp.h"
#include "bignum/mp_internal.h"
#include "bignum/mpint.h"
#include "bignum/tkmem.h"
#include "toolkit/rsa.h"
#include "toolkit/rsa_internal.h"
#include "toolkit/tk.h"

namespace {

using tkmp::LocalMp;

RsaRawContext *raw(void *ctx) { return static_cast<RsaRawContext *>(ctx); }

}  // namespace

extern "C" {

// These serve as identities by address: the method records point to them.
const TkIdentity rsa_raw_public_alg_type = {"raw RSA public"};
const TkIdentity rsa_raw_private_alg_type = {"raw RSA private"};

void rsa_arith_methods_init(RsaArithMethods *table, RsaPowerFn power,
                            RsaCrtTwoPrimeFn crtTwoPrime, RsaCrtMultiPrimeFn crtMultiPrime,
                            RsaInverseFn inverse, RsaReduceFn reduce, RsaGcdFn gcd,
                            RsaModMulFn modMul) {
  // Each slot is settled on its own, so a caller can replace one routine and keep the defaults for
  // the rest by passing null. No slot is ever left null, which lets the block functions call
  // through the table without a test.
  table->power = power != nullptr ? power : modexp_power;
  table->crtTwoPrime = crtTwoPrime != nullptr ? crtTwoPrime : modexp_crt2;
  table->crtMultiPrime = crtMultiPrime != nullptr ? crtMultiPrime : modexp_crt;
  table->inverse = inverse != nullptr ? inverse : mp_mod_inverse;
  table->reduce = reduce != nullptr ? reduce : mp_mod;
  table->gcd = gcd != nullptr ? gcd : mp_gcd;
  table->modMul = modMul != nullptr ? modMul : mp_mod_mul;
}

uint32_t rsa_bit_length_of_bytes(const uint8_t *bytes, uint32_t len) {
  uint32_t i = 0;
  while (i < len && bytes[i] == 0) ++i;
  // An empty or all-zero string has length 0. Returning here also keeps the next step from reading
  // bytes[len].
  if (i == len) return 0;
  uint32_t top = 0;
  for (uint32_t b = bytes[i]; b != 0; b >>= 1) ++top;
  // Bytes after the first nonzero one count 8 bits each, and top adds the used bits of that byte.
  // For 00 01 80, i is 1 and top is 1, so the result is 8 * 1 + 1 = 9.
  return 8 * (len - i - 1) + top;
}

int rsa_raw_context_size(uint32_t *size, const void *keyInfo, void *param,
                         const TkMethodRecord *record, TkOwnerRecord *owner) {
  (void)param;
  (void)record;
  (void)owner;
  const auto *info = static_cast<const RsaPublicKeyInfo *>(keyInfo);
  if (info == nullptr) return ALG_E_BAD_DATA;
  // Refused before a context is even sized, so an oversized modulus does not reach rsa_raw_init by
  // this route.
  if (tkrsa::modulus_too_large(info->modulus)) return ALG_E_BAD_MODULUS;
  *size = sizeof(RsaRawContext);
  return 0;
}

int rsa_raw_init(void *ctx, const void *keyInfo, void *param, uint32_t mode,
                 const TkMethodRecord *record, TkOwnerRecord *owner, const TkCancel *cancel) {
  (void)param;
  (void)mode;
  (void)record;
  (void)owner;
  (void)cancel;
  RsaRawContext *c = raw(ctx);
  // The table is filled before the key is loaded; rsa_raw_load_key does not touch it.
  rsa_arith_methods_init(&c->arith, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return rsa_raw_load_key(c, static_cast<const RsaPublicKeyInfo *>(keyInfo));
}

int rsa_raw_load_key(RsaRawContext *ctx, const RsaPublicKeyInfo *keyInfo) {
  // Both numbers and the block fields are put in an empty state before any return, so
  // rsa_raw_cleanup can follow a failed load.
  mp_init(&ctx->modulus);
  mp_init(&ctx->exponent);
  ctx->block = nullptr;
  ctx->blockLength = 0;
  ctx->buffered = 0;
  if (keyInfo == nullptr) return ALG_E_BAD_DATA;
  LocalMp one;
  int rc = 0;
  // Lengths are signed; a zero or negative one must be caught before the casts to uint32_t below.
  if (keyInfo->modulus.length <= 0 || keyInfo->publicExponent.length <= 0) {
    rc = MP_E_EMPTY;
  } else {
    rc = mp_from_bytes(keyInfo->modulus.data, static_cast<uint32_t>(keyInfo->modulus.length),
                       &ctx->modulus);
    if (rc == 0)
      rc = mp_from_bytes(keyInfo->publicExponent.data,
                         static_cast<uint32_t>(keyInfo->publicExponent.length), &ctx->exponent);
  }
  if (rc == 0) rc = mp_set_word(1, &one);
  // With exponent 1 the operation would return its input unchanged for any x below the modulus, so
  // such a key is refused. This comes before the block is allocated.
  if (rc == 0 && mp_cmp(&ctx->exponent, &one) == 0) return ALG_E_EXPONENT_ONE;
  // alloc_block reports in ALG codes and is returned as it is; the MP codes gathered in rc need
  // the conversion on the next line.
  if (rc == 0) return tkrsa::alloc_block(&ctx->modulus, &ctx->blockLength, &ctx->block);
  return mp_error_to_alg(rc);
}

int rsa_raw_block(RsaRawContext *ctx, uint8_t *out, uint32_t *written, uint32_t maxOut,
                  const uint8_t *in, const TkCancel *cancel) {
  const uint32_t k = static_cast<uint32_t>(ctx->blockLength);
  *written = k;
  // written already holds k at this point, so a caller with too little room learns the size it
  // needs.
  if (k > maxOut) return ALG_E_OUTPUT_SHORT;
  LocalMp x, r;
  int rc = mp_from_bytes(in, k, &x);
  if (rc == 0) rc = ctx->arith.power(&x, &ctx->exponent, &ctx->modulus, &r, cancel);
  if (rc == 0) {
    // Asks for the full modulus width whatever the size of r, so each block of output has the same
    // length. A modulus of 2041 bits gives (2041 + 7) / 8 = 256 bytes.
    uint32_t outLen = static_cast<uint32_t>((mp_bit_length(&ctx->modulus) + 7) / 8);
    rc = mp_to_bytes_fixed(&r, outLen, maxOut, written, out);
  }
  return rc == 0 ? 0 : mp_error_to_alg(rc);
}

int rsa_raw_process(RsaRawContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                    const uint8_t *in, uint32_t inLen, const TkCancel *cancel) {
  return tkrsa::process_blocks(
      static_cast<uint32_t>(ctx->blockLength), ctx->block, &ctx->buffered, out, outLen, maxOut,
      in, inLen, [&](uint8_t *o, uint32_t *written, uint32_t room, const uint8_t *b) {
        // Called for one whole block at a time; the captured context supplies the key and the
        // arithmetic table.
        return rsa_raw_block(ctx, o, written, room, b, cancel);
      });
}

int rsa_raw_update(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                   const uint8_t *in, uint32_t inLen, const TkCancel *cancel) {
  return rsa_raw_process(raw(ctx), out, outLen, maxOut, in, inLen, cancel);
}

int rsa_raw_check_empty(const RsaRawContext *ctx) {
  // Only looks at the count of pending bytes and changes nothing, whereas rsa_raw_final hands the
  // partial block over to final_drop.
  return ctx->buffered != 0 ? ALG_E_NOT_WHOLE_BLOCK : 0;
}

int rsa_raw_final(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                  const TkCancel *cancel) {
  (void)out;
  (void)maxOut;
  (void)cancel;
  *outLen = 0;
  RsaRawContext *c = raw(ctx);
  return tkrsa::final_drop(c->block, &c->buffered);
}

int rsa_raw_output_size(void *ctx, uint32_t *size, uint32_t inLen) {
  // The answer rests on the block length alone; bytes already buffered are not passed along.
  return tkrsa::output_size(static_cast<uint32_t>(raw(ctx)->blockLength), inLen, size);
}

int rsa_raw_block_size(void *ctx, uint32_t *size) {
  *size = static_cast<uint32_t>(raw(ctx)->blockLength);
  return 0;
}

void rsa_raw_cleanup(void *ctx) {
  RsaRawContext *c = raw(ctx);
  mp_free(&c->modulus);
  mp_free(&c->exponent);
  // The block pointer and the fill count go by address so that release_block can reset them; the
  // length goes by value.
  tkrsa::release_block(&c->block, c->blockLength, &c->buffered);
}

int rsa_raw_attach_cleanup(TkSecureBuffer *implContext) {
  implContext->cleanup = rsa_raw_cleanup;
  return 0;
}

// Slot order is fixed by TkMethod: size, init, update, final, output size, block size, cleanup
// hook. The private method fills the same places.
const TkMethod rsa_raw_public_method = {
    {.keyed = rsa_raw_context_size}, {.keyed = rsa_raw_init},
    {.keyed = rsa_raw_update},       {.keyed = rsa_raw_final},
    {.keyed = rsa_raw_output_size},  {.blockSize = rsa_raw_block_size},
    {.attach = rsa_raw_attach_cleanup},
};

// Names the public record type as the key form, which is what the size and init slots cast keyInfo
// to.
const TkMethodRecord rsa_raw_public_record = {&rsa_raw_public_alg_type, 0,
                                              &rsa_public_key_info_type, &rsa_raw_public_method,
                                              nullptr};

}  // extern "C"
