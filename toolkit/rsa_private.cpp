// RSA private-key operation: multi-prime CRT with blinding, the blinded
// key-info type and the blinding pair.
#include <cstddef>
#include <cstdint>

#include "bignum/modexp.h"
#include "bignum/mp_internal.h"
#include "bignum/mpint.h"
#include "bignum/tkmem.h"
#include "toolkit/md5.h"
#include "toolkit/random.h"
#include "toolkit/rsa.h"
#include "toolkit/rsa_internal.h"
#include "toolkit/tk.h"

namespace {

using tkmp::LocalMp;

// Draws of r before the pair is given up (a valid key needs one almost
// always: r fails only when it shares a prime with n, or is 0).
constexpr int kMaxDraws = 64;

RsaPrivateContext *priv(void *ctx) { return static_cast<RsaPrivateContext *>(ctx); }

// Rounds up to a multiple of 8 that is strictly greater than offset: 17 becomes 24, and 16 also
// becomes 24 rather than staying at 16.
uint64_t align8_after(uint64_t offset) { return (offset + 8) & ~uint64_t{7}; }

// Offsets of the three arrays inside a context for count primes, and the
// whole size; 64-bit arithmetic, so no count can wrap them.
struct Layout {
  // Byte offsets from the start of the context, except size, which is the length of the whole
  // block.
  uint64_t primes, exponents, coefficients, size;
};
// rsa_priv_context_size and rsa_priv_load_key both take their figures from here, so the block that
// is asked for and the pointers set into it agree. count must be at least 1, or count - 1 wraps;
// both callers run count_ok first.
Layout layout_for(uint64_t count) {
  Layout l;
  const uint64_t rec = sizeof(MpInt);
  l.primes = align8_after(sizeof(RsaPrivateContext));
  l.exponents = align8_after(l.primes + count * rec);
  l.coefficients = align8_after(l.exponents + count * rec);
  // There is one coefficient fewer than there are primes, so the last array is shorter by one
  // MpInt.
  l.size = l.coefficients + (count - 1) * rec;
  return l;
}

bool count_ok(int32_t count) { return count >= 2 && count <= RSA_MAX_PRIMES; }

int from_item(const TkItem &item, MpInt *x) {
  // Refusing zero and negative lengths here is what makes the cast to uint32_t below exact.
  if (item.length <= 0 || item.data == nullptr) return MP_E_EMPTY;
  return mp_from_bytes(item.data, static_cast<uint32_t>(item.length), x);
}

// A tkmem block wiped over its whole size and released on every path.
struct Scratch {
  // Null when the allocation failed; the users test it before touching the block.
  uint8_t *data;
  uint32_t size;
  explicit Scratch(uint32_t n) : data(static_cast<uint8_t *>(tkmem_alloc(n))), size(n) {}
  ~Scratch() {
    if (data != nullptr) {
      tkmem_fill(data, 0, size);
      tkmem_free(data);
    }
  }
  // Two owners of one block would wipe and free it twice.
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
};

// MD5 of the first len bytes of buf after x's minimal bytes are written at
// its start over zeros.
int digest_number(const MpInt *x, uint8_t *buf, uint32_t len, uint32_t total, uint8_t out[16]) {
  // Only the first len bytes are cleared. What the caller placed from len up to total survives and
  // is digested too, which is how rsa_blinding_pair appends H1 behind p.
  tkmem_fill(buf, 0, len);
  uint32_t written = 0;
  int rc = mp_to_bytes(x, len, &written, buf);
  if (rc != 0) return rc;
  Md5Context md5;
  md5_init(&md5);
  md5_update(&md5, buf, total);
  md5_final(&md5, out);
  // The MD5 state was computed from a prime, so it is not left on the stack.
  tkmem_fill(&md5, 0, sizeof md5);
  return 0;
}

const TkKeyInfoType *blinded_type() { return &rsa_blinded_key_info_type; }

}  // namespace

extern "C" {

// The set handler refuses all input, so a blinded record comes from the derive handler, which
// builds it from the stored multi-prime record.
const TkKeyInfoType rsa_blinded_key_info_type = {rsa_blinded_key_info_set,
                                                 rsa_blinded_key_info_derive};

int tk_info_rsa_blinded_key(const void **descriptor) {
  *descriptor = blinded_type();
  return 1;
}

int rsa_blinded_key_info_set(TkKey *key, const void *info) {
  (void)key;
  (void)info;
  return TK_E_INFO_UNSUPPORTED;
}

// ---- blinding ------------------------------------------------------------------

int rsa_blinding_pair(const MpInt *p, const MpInt *q, const MpInt *e, const MpInt *n,
                      MpInt *blinding, MpInt *unblinding) {
  // Whole bytes needed for n: 1024 bits give 128, 1025 bits give 129.
  const uint32_t L = (static_cast<uint32_t>(mp_bit_length(n)) + 7) / 8;
  // With one byte the draw's cleared top byte leaves r = 0 every time.
  if (L < 2) return MP_E_BAD_MODULUS;
  // The extra digest length is room for H1 behind p's L bytes.
  Scratch buf(L + MD5_DIGEST_LENGTH);
  if (buf.data == nullptr) return MP_E_ALLOC;
  uint8_t h1[MD5_DIGEST_LENGTH], h2[MD5_DIGEST_LENGTH];
  Md5RandomContext gen;
  // H1 over q's L bytes; H2 over p's L bytes followed by H1.
  int rc = digest_number(q, buf.data, L, L, h1);
  if (rc == 0) {
    // Placed before p is written, which works because digest_number leaves everything from offset
    // L on alone.
    tkmem_copy(buf.data + L, h1, MD5_DIGEST_LENGTH);
    rc = digest_number(p, buf.data, L, L + MD5_DIGEST_LENGTH, h2);
  }
  if (rc == 0) {
    md5_random_init(&gen);
    digest_random_absorb(&gen.generator, h2, MD5_DIGEST_LENGTH);
    // Primed with the retry code so that the loop is entered. Success or a different error ends
    // it, and after kMaxDraws failures this code is what the caller gets.
    rc = MP_E_NOT_INVERTIBLE;
    LocalMp r;
    for (int draw = 0; draw < kMaxDraws && rc == MP_E_NOT_INVERTIBLE; ++draw) {
      digest_random_output(&gen.generator, buf.data, L);
      buf.data[0] = 0;  // r < 2^(8(L-1)) <= n
      rc = mp_from_bytes(buf.data, L, &r);
      // blinding becomes r^e mod n and unblinding the inverse of r. The power is computed before r
      // is known to be invertible, so both outputs count only when rc ends as 0.
      if (rc == 0) rc = modexp_power(&r, e, n, blinding, nullptr);
      if (rc == 0) rc = mp_mod_inverse(&r, n, unblinding);
    }
  }
  // The wipes stand outside the branches so that they also run after a failed digest, when the
  // generator was never set up.
  tkmem_fill(&gen, 0, sizeof gen);
  tkmem_fill(h1, 0, sizeof h1);
  tkmem_fill(h2, 0, sizeof h2);
  return rc;
}

int rsa_blinding_from_key(const RsaMultiPrimeKeyInfo *record, TkItem *blindingItem,
                          TkItem *unblindingItem) {
  // primes[1] is read below, so one prime is not enough.
  if (record->count < 2 || record->primes == nullptr) return MP_E_EMPTY;
  LocalMp p, q, e, n, a, b;
  int rc = from_item(record->primes[0], &p);
  if (rc == 0) rc = from_item(record->primes[1], &q);
  if (rc == 0) rc = from_item(record->publicExponent, &e);
  if (rc == 0) rc = from_item(record->modulus, &n);
  if (rc == 0) rc = rsa_blinding_pair(&p, &q, &e, &n, &a, &b);
  uint32_t written = 0;
  if (rc == 0) {
    // The item's length is the capacity on entry and the number of bytes written on return.
    const auto len = static_cast<uint32_t>(blindingItem->length);
    rc = mp_to_bytes_fixed(&a, len, len, &written, blindingItem->data);
    blindingItem->length = static_cast<int32_t>(written);
  }
  if (rc == 0) {
    const auto len = static_cast<uint32_t>(unblindingItem->length);
    rc = mp_to_bytes_fixed(&b, len, len, &written, unblindingItem->data);
    unblindingItem->length = static_cast<int32_t>(written);
  }
  return rc;
}

int rsa_blinded_key_info_derive(void **value, TkKey *key) {
  RsaMultiPrimeKeyInfo *record = nullptr;
  int rc = tk_key_get_info(key, &record, &rsa_multiprime_key_info_type);
  if (rc != 0) return rc;
  // Decided before anything reads the second prime.
  if (record->count < 2) return TK_E_KEY_INFO_FORM;
  const int32_t k = record->modulus.length;
  if (k <= 0) return TK_E_KEY_INFO_FORM;
  // Computed in 64 bits because k can reach 2^31 - 1: doubled, that is 4294967294, and adding the
  // struct size would wrap a 32-bit sum.
  const uint64_t wide = sizeof(RsaBlindedKeyInfo) + 2 * static_cast<uint64_t>(k);
  if (wide > UINT32_MAX) return TK_E_ALLOC;
  const auto size = static_cast<uint32_t>(wide);
  // The pair is made in scratch memory first, so that a key whose pair
  // cannot be had keeps no block of it.
  Scratch pair(2 * static_cast<uint32_t>(k));
  if (pair.data == nullptr) return TK_E_ALLOC;
  TkItem a = {pair.data, k}, b = {pair.data + k, k};
  // Whatever went wrong with the numbers, the caller sees the single code TK_E_KEY_INFO_FORM.
  if (rsa_blinding_from_key(record, &a, &b) != 0) return TK_E_KEY_INFO_FORM;
  RsaBlindedKeyInfo *info = nullptr;
  rc = tk_alloc(key, &info, size);
  if (rc != 0) return rc;
  // One allocation holds the struct followed by both factors: blinding at storage, unblinding k
  // bytes later. This must match the sum in wide.
  uint8_t *storage = reinterpret_cast<uint8_t *>(info + 1);
  tkmem_copy(storage, pair.data, 2 * static_cast<size_t>(k));
  // The stored multi-prime record is referred to, not copied, so it has to outlive this one.
  info->key = record;
  info->blindingFactor = {storage, k};
  info->unblindingFactor = {storage + k, k};
  *value = info;
  return 0;
}

// ---- method slots -----------------------------------------------------------------

int rsa_priv_context_size(uint32_t *size, const void *keyInfo, void *param,
                          const TkMethodRecord *record, TkOwnerRecord *owner) {
  (void)param;
  (void)record;
  (void)owner;
  const auto *info = static_cast<const RsaBlindedKeyInfo *>(keyInfo);
  if (info == nullptr || info->key == nullptr) return ALG_E_BAD_DATA;
  const RsaMultiPrimeKeyInfo *key = info->key;
  if (tkrsa::modulus_too_large(key->modulus)) return ALG_E_BAD_MODULUS;
  // Checked before the layout is computed, which rules out a wrapped count - 1 and keeps the size
  // small enough for the 32-bit result.
  if (!count_ok(key->count)) return ALG_E_BAD_MODULUS;
  *size = static_cast<uint32_t>(layout_for(static_cast<uint64_t>(key->count)).size);
  return 0;
}

int rsa_priv_init(void *ctx, const void *keyInfo, void *param, uint32_t mode,
                  const TkMethodRecord *record, TkOwnerRecord *owner, const TkCancel *cancel) {
  (void)param;
  (void)mode;
  (void)record;
  (void)owner;
  (void)cancel;
  RsaPrivateContext *c = priv(ctx);
  // Seven nulls select the default routine for every slot.
  rsa_arith_methods_init(&c->arith, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return rsa_priv_load_key(c, static_cast<const RsaBlindedKeyInfo *>(keyInfo));
}

int rsa_priv_load_key(RsaPrivateContext *ctx, const RsaBlindedKeyInfo *keyInfo) {
  // All fields get a defined empty state before the first return, so rsa_priv_cleanup can run
  // after a load that failed at any point.
  mp_init(&ctx->blindingFactor);
  mp_init(&ctx->unblindingFactor);
  mp_init(&ctx->modulus);
  mp_init(&ctx->publicExponent);
  ctx->primes = ctx->exponents = ctx->coefficients = nullptr;
  ctx->count = 0;
  ctx->block = nullptr;
  ctx->blockLength = 0;
  ctx->buffered = 0;
  if (keyInfo == nullptr || keyInfo->key == nullptr) return ALG_E_BAD_DATA;
  const RsaMultiPrimeKeyInfo *key = keyInfo->key;
  const int32_t c = key->count;
  if (!count_ok(c)) return ALG_E_BAD_MODULUS;
  const Layout l = layout_for(static_cast<uint64_t>(c));
  auto *base = reinterpret_cast<uint8_t *>(ctx);
  // The arrays lie inside the context's own block, behind the struct, so they are never freed
  // separately and the context must have the size rsa_priv_context_size gave.
  ctx->primes = reinterpret_cast<MpInt *>(base + l.primes);
  ctx->exponents = reinterpret_cast<MpInt *>(base + l.exponents);
  ctx->coefficients = reinterpret_cast<MpInt *>(base + l.coefficients);
  for (int32_t i = 0; i < c; ++i) {
    mp_init(&ctx->primes[i]);
    mp_init(&ctx->exponents[i]);
    if (i + 1 < c) mp_init(&ctx->coefficients[i]);
  }
  // Set only after every array element is initialised, because cleanup walks as many elements as
  // count says.
  ctx->count = c;

  int rc = from_item(keyInfo->blindingFactor, &ctx->blindingFactor);
  if (rc == 0) rc = from_item(keyInfo->unblindingFactor, &ctx->unblindingFactor);
  if (rc == 0) rc = from_item(key->modulus, &ctx->modulus);
  if (rc == 0) rc = from_item(key->publicExponent, &ctx->publicExponent);
  if (rc == 0) {
    rc = tkrsa::alloc_block(&ctx->modulus, &ctx->blockLength, &ctx->block);
    // alloc_block already answers with an ALG code, so its failure leaves here and skips the
    // mp_error_to_alg conversion at the end.
    if (rc != 0) return rc;
  }
  // An earlier error takes precedence over the missing-array one.
  if (key->primes == nullptr || key->exponents == nullptr || key->coefficients == nullptr)
    rc = rc != 0 ? rc : MP_E_EMPTY;
  for (int32_t i = 0; i < c && rc == 0; ++i) {
    rc = from_item(key->primes[i], &ctx->primes[i]);
    if (rc == 0) rc = from_item(key->exponents[i], &ctx->exponents[i]);
    if (rc == 0 && i + 1 < c) rc = from_item(key->coefficients[i], &ctx->coefficients[i]);
  }
  return rc == 0 ? 0 : mp_error_to_alg(rc);
}

int rsa_priv_block(RsaPrivateContext *ctx, uint8_t *out, uint32_t *written, uint32_t maxOut,
                   const uint8_t *in, const TkCancel *cancel) {
  const uint32_t k = static_cast<uint32_t>(ctx->blockLength);
  *written = 0;
  // Tested before the input is read or anything is computed.
  if (k > maxOut) return ALG_E_OUTPUT_SHORT;
  LocalMp x, blinded, y1, y, check;
  int rc = mp_from_bytes(in, k, &x);
  // The result is only defined modulo n, so an x equal to or above the modulus could never match
  // the check below and is refused at once.
  if (rc == 0 && mp_cmp(&x, &ctx->modulus) >= 0) return ALG_E_BAD_DATA;
  const RsaArithMethods &a = ctx->arith;
  // Multiplying by r^e makes the private power yield x^d * r, and the inverse of r then removes r.
  // With n = 33, e = 3, d = 7, r = 2 the factors are 8 and 17: x = 5 is blinded to 7, its power is
  // 28, and 28 * 17 mod 33 = 14, which is 5^7 mod 33. The check gives 14^3 mod 33 = 5 again.
  if (rc == 0) rc = a.modMul(&ctx->blindingFactor, &x, &ctx->modulus, &blinded);
  if (rc == 0)
    rc = a.crtMultiPrime(&blinded, ctx->count, ctx->primes, ctx->exponents, ctx->coefficients,
                         &y1, cancel);
  if (rc == 0) rc = mp_mod_mul(&y1, &ctx->unblindingFactor, &ctx->modulus, &y);
  // A fault in either CRT half would give a y whose gcd with n reveals a
  // prime: nothing leaves that does not open back to x.
  if (rc == 0) rc = a.power(&y, &ctx->publicExponent, &ctx->modulus, &check, nullptr);
  if (rc == 0 && mp_cmp(&check, &x) != 0) return ALG_E_BAD_DATA;
  // Output is written only after the comparison has passed.
  if (rc == 0) rc = mp_to_bytes_fixed(&y, k, maxOut, written, out);
  if (rc != 0) *written = 0;
  return rc == 0 ? 0 : mp_error_to_alg(rc);
}

int rsa_priv_update(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                    const uint8_t *in, uint32_t inLen, const TkCancel *cancel) {
  RsaPrivateContext *c = priv(ctx);
  return tkrsa::process_blocks(
      static_cast<uint32_t>(c->blockLength), c->block, &c->buffered, out, outLen, maxOut, in,
      inLen, [&](uint8_t *o, uint32_t *written, uint32_t room, const uint8_t *b) {
        // The lambda ties the generic block loop to this context and its cancel handle; the loop
        // itself sees just the block length, the partial block and its fill count.
        return rsa_priv_block(c, o, written, room, b, cancel);
      });
}

int rsa_priv_final(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                   const TkCancel *cancel) {
  (void)out;
  (void)maxOut;
  (void)cancel;
  *outLen = 0;
  RsaPrivateContext *c = priv(ctx);
  // No output is produced at the end; the partial block and its count go to final_drop, whose
  // answer is the result.
  return tkrsa::final_drop(c->block, &c->buffered);
}

int rsa_priv_output_size(void *ctx, uint32_t *size, uint32_t inLen) {
  return tkrsa::output_size(static_cast<uint32_t>(priv(ctx)->blockLength), inLen, size);
}

int rsa_priv_block_size(void *ctx, uint32_t *size) {
  *size = static_cast<uint32_t>(priv(ctx)->blockLength);
  return 0;
}

void rsa_priv_cleanup(void *ctx) {
  RsaPrivateContext *c = priv(ctx);
  mp_free(&c->blindingFactor);
  mp_free(&c->unblindingFactor);
  mp_free(&c->modulus);
  mp_free(&c->publicExponent);
  // Frees what the numbers hold, not the arrays, which are part of the context.
  for (int32_t i = 0; i < c->count; ++i) {
    mp_free(&c->primes[i]);
    mp_free(&c->exponents[i]);
    if (i + 1 < c->count) mp_free(&c->coefficients[i]);
  }
  // With count at 0 a repeated cleanup does not walk the arrays again.
  c->count = 0;
  tkrsa::release_block(&c->block, c->blockLength, &c->buffered);
}

int rsa_priv_attach_cleanup(TkSecureBuffer *implContext) {
  implContext->cleanup = rsa_priv_cleanup;
  return 0;
}

const TkMethod rsa_priv_method = {
    {.keyed = rsa_priv_context_size}, {.keyed = rsa_priv_init},
    {.keyed = rsa_priv_update},       {.keyed = rsa_priv_final},
    {.keyed = rsa_priv_output_size},  {.blockSize = rsa_priv_block_size},
    {.attach = rsa_priv_attach_cleanup},
};

// The record names the blinded type as its key form, and the casts of keyInfo in the size and init
// slots rely on that.
const TkMethodRecord rsa_priv_record = {&rsa_raw_private_alg_type, 1, &rsa_blinded_key_info_type,
                                        &rsa_priv_method, nullptr};

}  // extern "C"
