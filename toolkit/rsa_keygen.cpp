// RSA key-generation method: candidates read from seed bytes and shaped so
// that the product of the primes has exactly the requested length, the
// prime search, the derived numbers, a self-test and the key block.
#include <cstddef>
#include <cstdint>

#include "bignum/modexp.h"
#include "bignum/mp_internal.h"
#include "bignum/mpint.h"
#include "bignum/tkcancel.h"
#include "bignum/tkmem.h"
#include "toolkit/rsa_internal.h"
#include "toolkit/rsa_keygen.h"

namespace {

// Produces RSA key pairs for the generation framework through the slots of rsa_keygen_method. The
// query checks the parameters and gives the context size, including the MpInt records that trail
// the struct; init lays those records out and loads e. Each generate call then turns seed bytes
// into primes, sorts them, derives and tests the other numbers in the context, and serialises
// everything into one block. The order matters: exponents and coefficients are matched to primes
// by index, so nothing may be derived before the sort. The context owns every number and the block
// until rsa_keygen_destroy.
constexpr int32_t kMinBits = 256;
constexpr int32_t kMaxBits = RSA_MAX_MODULUS_BITS;
// Must stay below n, or decryption would return it reduced and the comparison would fail. The
// smallest n has 256 bits, so 127 fits.
constexpr uint32_t kSelfTestValue = 127;

using Local = tkmp::LocalMp;

// One record per prime, one per exponent, and one coefficient for every prime but the first: 2
// primes give 5, 3 give 8, 4 give 11. Init, output and destroy all size their work by this.
uint32_t records_of(int32_t count) { return 3u * static_cast<uint32_t>(count) - 1u; }

uint32_t be32(const uint8_t *p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Index of (rem, count) in rsa_prime_shape_constants, or -1.
int shape_index(int32_t rem, int32_t count) {
  // The order must match the rows of rsa_prime_shape_constants. For example, 2048 bits and 3
  // primes leave remainder 2, so pair (2, 3) selects row 4.
  static const int32_t pairs[7][2] = {{0, 3}, {0, 4}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  for (int i = 0; i < 7; ++i)
    if (pairs[i][0] == rem && pairs[i][1] == count) return i;
  return -1;
}

// Clears the key record along with the block, because its items point into that memory and would
// dangle. Calling it again without a block is harmless.
void release_block(RsaKeyGenContext *ctx) {
  if (ctx->block != nullptr) {
    tkmem_fill(ctx->block, 0, static_cast<size_t>(ctx->blockSize));
    tkmem_free(ctx->block);
  }
  ctx->block = nullptr;
  ctx->blockSize = 0;
  tkmem_fill(&ctx->key, 0, sizeof ctx->key);
}

// out = a * b with out distinct from both; the product replaces a.
int mul_into(MpInt *a, const MpInt *b, MpInt *scratch) {
  int rc = mp_mul(a, b, scratch);
  if (rc == 0) rc = mp_swap(a, scratch);
  return rc;
}

// Fills n, d, exponents and coefficients from the sorted primes, then runs the self-test. Codes
// come back unmapped; rsa_keygen_derive translates them. phi, t and m are the caller's scratch
// numbers.
int derive(RsaKeyGenContext *ctx, const TkCancel *cancel, MpInt *phi, MpInt *t, MpInt *m) {
  const int32_t count = ctx->count;
  MpInt *primes = ctx->primes;
  // n and phi = prod(p_i - 1); each prime is lowered by one in place (they
  // are odd) and restored once its exponent is known.
  int rc = mp_copy(&primes[0], &ctx->n);
  if (rc == 0) rc = mp_clear_bit(0, &primes[0]);
  if (rc == 0) rc = mp_copy(&primes[0], phi);
  for (int32_t i = 1; rc == 0 && i < count; ++i) {
    // n must take the prime before its low bit is cleared, while phi takes it afterwards.
    rc = mul_into(&ctx->n, &primes[i], t);
    if (rc == 0) rc = mp_clear_bit(0, &primes[i]);
    if (rc == 0) rc = mul_into(phi, &primes[i], t);
  }
  // The shaping aims at the exact length, but the search moves primes upwards, so the product is
  // measured before more work is spent on it.
  if (rc == 0 && mp_bit_length(&ctx->n) != ctx->bits) rc = ALG_E_KEYGEN_FAILED;
  // d = e^-1 mod phi (e reduced first when it is not below phi).
  if (rc == 0) {
    if (mp_cmp(&ctx->e, phi) >= 0) {
      rc = mp_mod(&ctx->e, phi, m);
      if (rc == 0) rc = mp_mod_inverse(m, phi, &ctx->d);
    } else {
      rc = mp_mod_inverse(&ctx->e, phi, &ctx->d);
    }
  }
  // Runs through all primes even after an error. Setting bit 0 is right whether or not a prime was
  // lowered: 13 became 12 and returns to 13, and an untouched 13 stays 13.
  for (int32_t i = 0; i < count; ++i) {
    if (rc == 0) rc = mp_mod(&ctx->d, &primes[i], &ctx->exponents[i]);
    // Restored on every path: the primes stay whole.
    int rs = mp_set_bit(0, &primes[i]);
    if (rc == 0) rc = rs;
  }
  if (rc != 0) return rc;
  // Coefficients in the order the CRT expects: q^-1 mod p, then
  // (p*q*...*r(i-1))^-1 mod r(i).
  rc = mp_swap(&primes[0], &primes[1]);
  if (rc != 0) return rc;
  rc = mp_set_word(1, m);
  for (int32_t i = 1; rc == 0 && i < count; ++i) {
    rc = mul_into(m, &primes[i - 1], t);
    // d is already known, so phi is free to hold the reduced product.
    if (rc == 0) rc = mp_mod(m, &primes[i], phi);
    if (rc == 0) rc = mp_mod_inverse(phi, &primes[i], &ctx->coefficients[i - 1]);
  }
  // Swapped back even when a coefficient failed, so the primes are in descending order again for
  // the self-test and the output.
  int rs = mp_swap(&primes[0], &primes[1]);
  if (rc == 0) rc = rs;
  if (rc != 0) return rc;
  return rsa_keygen_self_test(ctx, cancel);
}

}  // namespace

extern "C" {

const uint8_t rsa_prime_shape_constants[7][8] = {
#include "toolkit/rsa_shape_constants.inc"
};

int rsa_keygen_check_count(int32_t count, int32_t bits) {
  // As unsigned, a negative count becomes a huge one and fails the comparisons with 3 and 4 below.
  // The bit length itself is not range-checked here, so two primes pass with any value.
  const auto c = static_cast<uint32_t>(count);
  const auto b = static_cast<uint32_t>(bits);
  if (c == 2) return 0;
  if (c < 2) return ALG_E_PRIME_COUNT;
  if (b < 1024) return ALG_E_PRIME_COUNT;
  if (b < 2048) return c == 3 ? 0 : ALG_E_PRIME_COUNT;
  return (c == 3 || c == 4) ? 0 : ALG_E_PRIME_COUNT;
}

int rsa_keygen_query(uint32_t *ctxSize, uint32_t *auxSize, uint32_t *seedLength,
                     const void **outputType, const TkKeyInfoType **publicType, void *param,
                     const TkMethodRecord *record, TkOwnerRecord *owner) {
  (void)record;
  (void)owner;
  // The bit range is tested before the count, so a bad length is reported as such. The exponent is
  // left to init.
  const auto *params = static_cast<const RsaKeyGenParams *>(param);
  if (params == nullptr) return ALG_E_BAD_ARGUMENT;
  if (params->bits > kMaxBits || params->bits < kMinBits) return ALG_E_BAD_MODULUS;
  if (rsa_keygen_check_count(params->count, params->bits) != 0) return ALG_E_PRIME_COUNT;
  const auto bits = static_cast<uint32_t>(params->bits);
  const auto count = static_cast<uint32_t>(params->count);
  *ctxSize = static_cast<uint32_t>(sizeof(RsaKeyGenContext) + records_of(params->count) * sizeof(MpInt));
  *auxSize = 0;
  // b is the number of seed bytes generate steps over for two primes: 132 for 1024 bits, 66 per
  // prime. a is 2048 there, and it is the larger value throughout the permitted range.
  const uint32_t a = count * bits;
  const uint32_t b = 4u * ((bits + 1u) / 32u) + 4u;
  *seedLength = a > b ? a : b;
  *outputType = &rsa_multiprime_key_info_type;
  *publicType = &rsa_public_key_info_type;
  return 0;
}

int rsa_keygen_init(RsaKeyGenContext *ctx, const RsaKeyGenParams *params) {
  if (params == nullptr) return ALG_E_BAD_ARGUMENT;
  // Checked again because the record layout depends on it. Returning here leaves ctx->primes
  // untouched, so the context must arrive zeroed for rsa_keygen_destroy to recognise it as
  // uninitialised.
  if (params->count < 2 || params->count > 4) return ALG_E_PRIME_COUNT;
  ctx->bits = params->bits;
  ctx->count = params->count;
  ctx->block = nullptr;
  ctx->blockSize = 0;
  tkmem_fill(&ctx->key, 0, sizeof ctx->key);
  // The records start right after the struct, in memory that rsa_keygen_query included in the
  // context size: primes, then exponents, then coefficients.
  auto *records = reinterpret_cast<MpInt *>(ctx + 1);
  ctx->primes = records;
  ctx->exponents = records + ctx->count;
  ctx->coefficients = records + 2 * ctx->count;
  mp_init(&ctx->n);
  mp_init(&ctx->e);
  mp_init(&ctx->d);
  // All records are initialised before the exponent is examined, so destroy can free them whatever
  // check fails below.
  for (uint32_t i = 0; i < records_of(ctx->count); ++i) mp_init(&records[i]);
  if (params->exponent.length < 0) return ALG_E_BAD_ARGUMENT;
  int rc = mp_from_bytes(params->exponent.data, static_cast<uint32_t>(params->exponent.length),
                         &ctx->e);
  if (rc != 0) return mp_error_to_alg(rc);
  const int eb = mp_bit_length(&ctx->e);
  // Fewer than two bits means 0 or 1, so 3 is the smallest exponent that passes this and the
  // parity test.
  if (eb >= ctx->bits || eb < 2) return ALG_E_EXPONENT_SIZE;
  if (mp_is_even(&ctx->e)) return ALG_E_EVEN_EXPONENT;
  return 0;
}

// Reads 2 * w seed bytes, with b rounded up to whole 16-bit units. The result can therefore exceed
// 2^b; rsa_keygen_shape_candidate cuts it down.
int rsa_keygen_seed_to_number(const uint8_t *seed, int32_t b, MpInt *x) {
  const uint32_t w = (static_cast<uint32_t>(b) + 15u) / 16u;
  tkrsa::WipedBlock block(2u * w + 1u);
  uint8_t *scratch = block.data;
  if (scratch == nullptr) return ALG_E_ALLOC;
  // Unit k (seed bytes 2k, 2k+1, high byte first) is the k-th 16-bit digit
  // from the bottom.
  for (uint32_t k = 0; k < w; ++k) {
    // With two units, seed bytes 01 02 03 04 land as 00 03 04 01 02, the number 0x03040102. The
    // leading byte keeps the zero it was given by WipedBlock.
    scratch[1 + 2 * (w - 1 - k)] = seed[2 * k];
    scratch[2 + 2 * (w - 1 - k)] = seed[2 * k + 1];
  }
  return mp_error_to_alg(mp_from_bytes(scratch, block.size, x));
}

int rsa_keygen_shape_candidate(MpInt *p, int32_t b, int32_t count, int32_t rem) {
  // Keep p below 2^b.
  const int32_t room = 8 * ((b + 7) / 8) + 8;
  // The seed number is rounded up to 16 bits, at most 8 more than b rounded up to bytes, so room
  // covers every excess bit. For b = 130 both limits are 144.
  const int32_t len = mp_bit_length(p);
  const int32_t top = len < room ? len : room;
  for (int32_t bit = b; bit < top; ++bit) {
    int rc = mp_clear_bit(bit, p);
    if (rc != 0) return mp_error_to_alg(rc);
  }
  if (count == 2) {
    int rc = mp_set_bit(0, p);
    // With its two top bits set, each prime is at least 3/4 of its power of two, so the product is
    // at least 9/16 of the full range and loses no bit. In 4 bits, 12 * 12 = 144 still needs 8
    // bits.
    if (rc == 0) rc = mp_set_bit(b - 2, p);
    if (rc == 0) rc = mp_set_bit(b - 1, p);
    return mp_error_to_alg(rc);
  }
  const int index = shape_index(rem, count);
  if (index < 0) return ALG_E_PRIME_COUNT;
  Local y, x, product;
  // p = (p * Y + X * 2^b) div 2^30, odd.
  int rc = mp_set_word(be32(rsa_prime_shape_constants[index]), &y.v);
  if (rc == 0) rc = mp_set_word(be32(rsa_prime_shape_constants[index] + 4), &x.v);
  if (rc == 0) rc = mp_shl_bits(b, &x.v);
  if (rc == 0) rc = mp_mul(p, &y.v, &product.v);
  if (rc == 0) rc = mp_add(&product.v, &x.v, p);
  if (rc == 0) rc = mp_shr_bits(30, p);
  if (rc == 0) rc = mp_set_bit(0, p);
  return mp_error_to_alg(rc);
}

// Selection sort, largest first. Equal primes always meet in the pass where they are the largest
// left: 9, 5, 5 passes the first round and fails in the second. They must be refused because q
// would have no inverse mod p.
int rsa_keygen_sort_primes(int32_t count, MpInt *primes) {
  for (int32_t i = 0; i + 1 < count; ++i) {
    int32_t largest = i;
    for (int32_t j = i + 1; j < count; ++j) {
      const int c = mp_cmp(&primes[largest], &primes[j]);
      if (c == 0) return ALG_E_KEYGEN_FAILED;
      if (c < 0) largest = j;
    }
    if (largest != i) {
      int rc = mp_swap(&primes[i], &primes[largest]);
      if (rc != 0) return mp_error_to_alg(rc);
    }
  }
  return 0;
}

// Encrypts once and decrypts the same result twice, first with d and then with the primes,
// exponents and coefficients. The second pass is what catches a wrong CRT value, which d alone
// would not show. The primes must be whole and sorted.
int rsa_keygen_self_test(RsaKeyGenContext *ctx, const TkCancel *cancel) {
  Local m, s, p;
  int rc = mp_set_word(kSelfTestValue, &m.v);
  if (rc == 0) rc = modexp_power(&m.v, &ctx->e, &ctx->n, &s.v, cancel);
  if (rc == 0) rc = modexp_power(&s.v, &ctx->d, &ctx->n, &p.v, cancel);
  if (rc != 0) return rc;
  if (mp_cmp(&p.v, &m.v) != 0) return TK_E_SELF_TEST;
  rc = modexp_crt(&s.v, ctx->count, ctx->primes, ctx->exponents, ctx->coefficients, &p.v, cancel);
  if (rc != 0) return rc;
  if (mp_cmp(&p.v, &m.v) != 0) return TK_E_SELF_TEST;
  return 0;
}

int rsa_keygen_derive(RsaKeyGenContext *ctx, const TkCancel *cancel) {
  Local phi, t, m;
  const int rc = derive(ctx, cancel, &phi.v, &t.v, &m.v);
  if (rc == 0) return 0;
  // A missing inverse or a failed test is a matter of the primes drawn, so both become the code
  // that asks for another attempt.
  if (rc == MP_E_NOT_INVERTIBLE || rc == TK_E_SELF_TEST) return ALG_E_KEYGEN_FAILED;
  return mp_error_to_alg(rc);
}

int rsa_keygen_output(RsaKeyGenContext *ctx, RsaMultiPrimeKeyInfo *key) {
  // A block of an earlier key pair goes first, wiped.
  release_block(ctx);
  const uint32_t count = static_cast<uint32_t>(ctx->count);
  const uint32_t items = records_of(ctx->count);
  const uint32_t bits = static_cast<uint32_t>(ctx->bits);
  const uint32_t nb = (bits + 7) / 8;
  const uint32_t eb = (static_cast<uint32_t>(mp_bit_length(&ctx->e)) + 7) / 8;
  // The prime length is rounded up, then turned into bytes: 2048 bits and 3 primes give 683 bits,
  // so 86 bytes for each prime, exponent and coefficient.
  const uint32_t pbits = (bits + count - 1) / count;
  const uint32_t pb = (pbits + 7) / 8;
  const uint32_t size =
      items * static_cast<uint32_t>(sizeof(TkItem)) + 2 * nb + 2 + eb + items * pb;
  auto *block = static_cast<uint8_t *>(tkmem_alloc(size));
  if (block == nullptr) return ALG_E_ALLOC;
  tkmem_fill(block, 0, size);
  // Recorded before anything is written, so the failure path below and rsa_keygen_destroy can both
  // wipe and free it.
  ctx->block = block;
  ctx->blockSize = static_cast<int32_t>(size);

  // The item arrays come first, where the block's alignment suits them; the number bytes behind
  // them need none.
  auto *itemArray = reinterpret_cast<TkItem *>(block);
  key->count = ctx->count;
  key->primes = itemArray;
  key->exponents = itemArray + count;
  key->coefficients = itemArray + 2 * count;
  uint8_t *area = block + items * sizeof(TkItem);
  struct Out {
    TkItem *item;
    const MpInt *value;
    uint32_t room;
  };
  auto write = [&](const Out &o) -> int {
    o.item->data = area;
    uint32_t written = 0;
    int rc = mp_to_bytes(o.value, o.room, &written, area);
    o.item->length = static_cast<int32_t>(written);
    // Advances by the reserved room, not by the bytes written, so a short value cannot shift the
    // next one. The rooms add up to exactly the size allocated.
    area += o.room;
    return rc;
  };
  int rc = write({&key->modulus, &ctx->n, nb + 1});
  if (rc == 0) rc = write({&key->publicExponent, &ctx->e, eb});
  if (rc == 0) rc = write({&key->privateExponent, &ctx->d, nb + 1});
  for (uint32_t i = 0; rc == 0 && i < count; ++i) {
    rc = write({&key->primes[i], &ctx->primes[i], pb});
    if (rc == 0) rc = write({&key->exponents[i], &ctx->exponents[i], pb});
    if (rc == 0 && i + 1 < count) rc = write({&key->coefficients[i], &ctx->coefficients[i], pb});
  }
  if (rc != 0) {
    release_block(ctx);
    return mp_error_to_alg(rc);
  }
  return 0;
}

int rsa_keygen_generate(RsaKeyGenContext *ctx, void **keyOut, const uint8_t *seed,
                        const TkCancel *cancel) {
  const int32_t count = ctx->count;
  const auto per = static_cast<int32_t>(static_cast<uint32_t>(ctx->bits) / static_cast<uint32_t>(count));
  auto rem = static_cast<int32_t>(static_cast<uint32_t>(ctx->bits) % static_cast<uint32_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    int32_t b = per;
    // An odd length gives its extra bit to the first prime: 1025 bits become 513 and 512. With
    // three or four primes rem stays unchanged, and the shape constants chosen by it make up the
    // leftover bits.
    if (count == 2 && rem != 0) {
      b = per + 1;
      rem -= 1;
    }
    MpInt *p = &ctx->primes[i];
    int rc = rsa_keygen_seed_to_number(seed, b, p);
    if (rc == 0) rc = rsa_keygen_shape_candidate(p, b, count, rem);
    if (rc == 0) rc = rsa_prime_search(p, &ctx->e, cancel);
    if (rc != 0) return mp_error_to_alg(rc);
    // Two-prime candidates have no room above them: a prime the search
    // moved past 2^b would make n one bit too long (or not fit its bytes).
    if (count == 2 && mp_bit_length(p) > b) return ALG_E_KEYGEN_FAILED;
    // For two primes the step follows per, not b, and still covers the longer prime: 1025 bits
    // step by 66 bytes, just what 33 units for 513 bits read.
    seed += count == 2 ? 2 + 2 * (per / 16) : (b + 7) / 8;
  }
  int rc = rsa_keygen_sort_primes(count, ctx->primes);
  if (rc != 0) return rc;
  if (tk_cancel_poll(cancel) != 0) return ALG_E_CANCELLED;
  rc = rsa_keygen_derive(ctx, cancel);
  if (rc != 0) return rc;
  *keyOut = &ctx->key;
  // keyOut is already set if this fails, but the record behind it has been cleared, so callers
  // must go by the return code.
  return rsa_keygen_output(ctx, &ctx->key);
}

void rsa_keygen_destroy(void *context) {
  auto *ctx = static_cast<RsaKeyGenContext *>(context);
  if (ctx->primes == nullptr) return;  // never initialised
  mp_free(&ctx->n);
  mp_free(&ctx->e);
  mp_free(&ctx->d);
  // The exponents and coefficients follow the primes in memory, so this one loop frees all of
  // them.
  for (uint32_t i = 0; i < records_of(ctx->count); ++i) mp_free(&ctx->primes[i]);
  release_block(ctx);
  // Marks the context as destroyed, which turns a second call into a no-op.
  ctx->primes = nullptr;
}

int rsa_keygen_method_init(void *ctx, void *aux, void *param, const TkMethodRecord *record,
                           TkOwnerRecord *owner, uintptr_t reserved, const TkCancel *cancel) {
  (void)aux;
  (void)record;
  (void)owner;
  (void)reserved;
  (void)cancel;
  return rsa_keygen_init(static_cast<RsaKeyGenContext *>(ctx),
                         static_cast<const RsaKeyGenParams *>(param));
}

int rsa_keygen_method_generate(void *ctx, void *target, void *other, void **value,
                               const uint8_t *seed, const TkCancel *cancel) {
  (void)target;
  (void)other;
  return rsa_keygen_generate(static_cast<RsaKeyGenContext *>(ctx), value, seed, cancel);
}

// Sits in the final slot but finishes nothing: it hands the buffer the routine that will later
// free the context's numbers and block.
int rsa_keygen_attach_cleanup(TkSecureBuffer *buffer) {
  buffer->cleanup = rsa_keygen_destroy;
  return 0;
}

// The slots hold pointers cast to a generic function type, so a caller must cast each back to its
// real signature before calling it.
const TkMethod rsa_keygen_method = {
    .context_size = {.other = reinterpret_cast<TkGenericFn>(rsa_keygen_query)},
    .init = {.other = reinterpret_cast<TkGenericFn>(rsa_keygen_method_init)},
    .update = {.other = reinterpret_cast<TkGenericFn>(rsa_keygen_method_generate)},
    .final = {.other = reinterpret_cast<TkGenericFn>(rsa_keygen_attach_cleanup)},
    .output_size = {.other = nullptr},
    .block_size = {.other = nullptr},
    .attach_cleanup = {.other = nullptr},
};

const TkMethodRecord rsa_keygen_record = {&rsa_keygen_info_type, 0, nullptr, &rsa_keygen_method,
                                          nullptr};

}  // extern "C"
