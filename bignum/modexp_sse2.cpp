// Montgomery exponentiation on 29-bit limbs in 64-bit slots, two limb
// products per SSE2 multiply.
//
// Column sums are kept in range for every operand: with L limbs a slot
// collects at most L/2 products and L/2 reduction terms, each below 2^58, so
// up to 64 limbs no slot can pass 2^64.  Above 64 limbs (moduli of more than
// about 1,850 bits) the product's column sums are carried down to 29 bits
// over all slots before the reduction starts.  Column totals, which add two
// slots and a carry, are formed in 128-bit arithmetic.  The method is exact
// for every base below m and never declines an exponentiation it was offered.
#include <cstring>

#include "bignum/cpu.h"
#include "bignum/modexp.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

// Montgomery steps rely on limbs being stored masked to this width; a wider limb would break the
// 2^58 bound on a single product.
constexpr u64 kMask29 = (u64{1} << 29) - 1;
constexpr size_t kSlot = sizeof(u64);

// Bits outside the stored words, below position 0 or past the record's length, read as 0, so
// callers need no range check of their own.
inline int exp_bit(const MpInt *e, int32_t pos) {
  const int32_t wi = pos >> 5;
  if (pos < 0 || wi >= e->length) return 0;
  return static_cast<int>((e->words[wi] >> (pos & 31)) & 1u);
}

// row[k] += q * src[k] for k < L (L even, row and src 16-byte aligned).
inline void row_add(u64 *row, const u64 *src, u64 q, int32_t L) {
#if defined(__SSE2__)
  const __m128i qv = _mm_set1_epi64x(static_cast<long long>(q));
  for (int32_t k = 0; k < L; k += 2) {
    const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i *>(src + k));
    __m128i *r = reinterpret_cast<__m128i *>(row + k);
    // The multiply reads just the low 32 bits of each slot, so q and every src limb must be below
    // 2^32; 29-bit limbs meet this. The sum keeps all 64 bits and is not carried between slots.
    _mm_store_si128(r, _mm_add_epi64(_mm_load_si128(r), _mm_mul_epu32(s, qv)));
  }
#else
  for (int32_t k = 0; k < L; ++k) row[k] += q * src[k];
#endif
}

// Two product rows at once: E[i + k] += b0 * a[k], O[i + k] += b1 * a[k].
inline void row_add2(u64 *e, u64 *o, const u64 *a, u64 b0, u64 b1, int32_t L) {
#if defined(__SSE2__)
  const __m128i v0 = _mm_set1_epi64x(static_cast<long long>(b0));
  const __m128i v1 = _mm_set1_epi64x(static_cast<long long>(b1));
  for (int32_t k = 0; k < L; k += 2) {
    // Each pair of a is loaded once and feeds both accumulators; b0 and b1 must also stay below
    // 2^32, as in row_add.
    const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i *>(a + k));
    __m128i *re = reinterpret_cast<__m128i *>(e + k);
    __m128i *ro = reinterpret_cast<__m128i *>(o + k);
    _mm_store_si128(re, _mm_add_epi64(_mm_load_si128(re), _mm_mul_epu32(s, v0)));
    _mm_store_si128(ro, _mm_add_epi64(_mm_load_si128(ro), _mm_mul_epu32(s, v1)));
  }
#else
  for (int32_t k = 0; k < L; ++k) {
    e[k] += b0 * a[k];
    o[k] += b1 * a[k];
  }
#endif
}

// x (any length) into L limbs of 29 bits; limbs at or above L are zero for
// every value this file converts and are dropped.
void to_limbs(const MpInt *x, u64 *dst, int32_t L) {
  u64 coll = 0;
  int nb = 0;
  int32_t k = 0;
  auto put = [&](u64 v) {
    if (k < L) dst[k] = v;
    ++k;
  };
  for (int32_t i = 0; i < x->length; ++i) {
    // Fewer than 29 bits are pending here, so after adding a word the collector holds at most 60
    // bits and cannot overflow. The first word leaves 32 bits: one limb goes out and 3 bits wait
    // for the second word.
    coll |= static_cast<u64>(x->words[i]) << nb;
    nb += 32;
    while (nb >= 29) {
      put(coll & kMask29);
      coll >>= 29;
      nb -= 29;
    }
  }
  // The leftover bits form the top limb. It is put even when zero, and put drops it if all L limbs
  // are already filled.
  put(coll);
  for (; k < L; ++k) dst[k] = 0;
}

// Packs L limbs into out (capacity at least the words the value needs).
void pack(const u64 *X, int32_t L, MpInt *out) {
  u64 coll = 0;
  int nb = 0;
  int32_t k = 0;
  auto put = [&](uint32_t w) {
    if (k < out->capacity) out->words[k] = w;
    ++k;
  };
  for (int32_t i = 0; i < L; ++i) {
    // Merging with OR needs every limb to be below 2^29, as mont_mul_sse2 leaves them. With at
    // most 31 bits pending, the collector stays within 60 bits.
    coll |= X[i] << nb;
    nb += 29;
    // A limb is narrower than a word, so one step completes at most one word: limb 0 leaves 29
    // bits, limb 1 makes 58, which gives a word and keeps 26.
    if (nb >= 32) {
      put(static_cast<uint32_t>(coll));
      coll >>= 32;
      nb -= 32;
    }
  }
  if (nb != 0 && coll != 0) put(static_cast<uint32_t>(coll));
  int32_t len = k < out->capacity ? k : out->capacity;
  while (len > 1 && out->words[len - 1] == 0) --len;
  if (len == 0) {
    out->words[0] = 0;
    len = 1;
  }
  out->length = len;
}

}  // namespace

extern "C" {

void *modexp_sse2_aligned_alloc(size_t bytes) {
  // A full pointer-sized word below the aligned start keeps the raw block.
  void *raw = tkmem_alloc(bytes + 24);
  if (raw == nullptr) return nullptr;
  // Adding 24 and rounding down to 16 puts the start 9 to 24 bytes above raw, leaving room for the
  // 8-byte pointer below it and for the full block after it. A raw address that is a multiple of
  // 16 gives raw + 16, with the pointer at raw + 8.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + 24) & ~static_cast<uintptr_t>(15);
  auto *p = reinterpret_cast<unsigned char *>(start);
  std::memcpy(p - sizeof(void *), &raw, sizeof raw);
  return p;
}

// bytes must equal the size passed to the allocation, because both wipes are computed from it.
void modexp_sse2_aligned_free(void *p, size_t bytes) {
  if (p == nullptr) return;
  void *raw = nullptr;
  // The raw pointer has to be fetched before the wipes, since the second one erases the place
  // where it is kept.
  std::memcpy(&raw, static_cast<unsigned char *>(p) - sizeof(void *), sizeof raw);
  tkmem_fill(p, 0, bytes);
  tkmem_fill(raw, 0, bytes + 24);
  tkmem_free(raw);
}

int32_t modexp_sse2_limbs(int32_t bits) {
  // This makes 29L at least bits + 2, so R > 4m. A product of two inputs below 2m then reduces to
  // less than (4m*m + R*m) / R < 2m, and no subtraction is needed between steps. For 2048 bits:
  // 2049 / 29 = 70, plus 1 is 71, rounded up to 72.
  const int32_t L = (bits + 1) / 29 + 1;
  return (L + 3) & ~3;
}

size_t modexp_sse2_triple_room(int32_t n) { return static_cast<size_t>(9) * (n + 1) * sizeof(int32_t); }

// Entry 0 stands for base^2 and entry (v + 1) / 2 for base^v. A set flag means that the power can
// be used as a factor; v must be odd and at least 3.
void modexp_sse2_chain(int32_t v, int32_t *flags, int32_t *triples, int32_t *tripleCount) {
  auto idx = [](int32_t u) { return (u + 1) / 2; };
  auto append = [&](int32_t a, int32_t b, int32_t c) {
    int32_t *t = triples + 3 * (*tripleCount);
    t[0] = a;
    t[1] = b;
    t[2] = c;
    ++*tripleCount;
  };
  // With v - 2 at hand, one product by base^2 is enough.
  if (flags[v - 2]) {
    append(0, idx(v - 2), idx(v));
    return;
  }
  const int32_t h = (v - 1) / 2;
  // Here v = 2u + 3 with u odd: square base^u, then multiply by base^3 in entry 2. For v = 13, h =
  // 6 and u = 5, and 2*5 + 3 = 13.
  if (h % 2 == 0) {
    const int32_t u = h - 1;
    if (!flags[u]) modexp_sse2_chain(u, flags, triples, tripleCount);
    flags[u] = 1;
    append(idx(u), idx(u), idx(v));
    append(idx(v), 2, idx(v));
  } else {
    // Here v = 2h + 1 with h odd: square base^h, then multiply by base in entry 1. For v = 11, h =
    // 5.
    if (!flags[h]) modexp_sse2_chain(h, flags, triples, tripleCount);
    flags[h] = 1;
    append(idx(h), idx(h), idx(v));
    append(idx(v), 1, idx(v));
  }
}

int modexp_sse2_plan(const MpInt *exp, int32_t expBits, uint8_t **plan, int32_t *planBytes,
                     int32_t *planRoom, int32_t *w, int32_t **triples, int32_t *tripleCount,
                     int32_t *tableCount) {
  *plan = nullptr;
  *triples = nullptr;
  *planBytes = *planRoom = *tripleCount = *tableCount = 0;
  const int32_t k = expBits;
  // An exponent with only its top and bottom bits set needs no window table: 65537 has k = 17 and
  // becomes the pair (16, 1), sixteen squarings and one product by base.
  if (k >= 2 && k <= 32 && exp->length == 1 && exp->words[0] == (1u << (k - 1)) + 1u) {
    auto *p = static_cast<uint8_t *>(tkmem_alloc(8));
    if (p == nullptr) return MP_E_ALLOC;
    tkmem_fill(p, 0, 8);
    p[0] = static_cast<uint8_t>(k - 1);
    p[1] = 1;
    *plan = p;
    *planRoom = 8;
    *planBytes = 2;
    *w = 1;
    *tableCount = 2;
    return 0;
  }
  const int32_t width = modexp_window_width(k);
  *w = width;
  // emit drops a pair that does not fit, which would corrupt the result, so this must stay an
  // upper bound. A window closed inside the loop uses up at least width bits, so the pairs stay
  // well below it.
  const int32_t room = 8 * ((k + 2 * width) / (width - 1));
  auto *p = static_cast<uint8_t *>(tkmem_alloc(static_cast<size_t>(room)));
  if (p == nullptr) return MP_E_ALLOC;
  tkmem_fill(p, 0, static_cast<size_t>(room));
  *plan = p;
  *planRoom = room;
  const size_t flagBytes = (static_cast<size_t>(1) << width) * sizeof(int32_t);
  auto *flags = static_cast<int32_t *>(tkmem_alloc(flagBytes));
  // The plan block already belongs to the caller through *plan, who must release it after this
  // failure too.
  if (flags == nullptr) return MP_E_ALLOC;
  tkmem_fill(flags, 0, flagBytes);

  int32_t used = 0, n = 0;
  auto emit = [&](int32_t s, int32_t t) {
    if (used + 2 <= room) {
      p[used] = static_cast<uint8_t>(s);
      p[used + 1] = static_cast<uint8_t>(t);
      used += 2;
    }
  };
  // P counts squarings not yet emitted, S is P at the last set bit of the open window, v the
  // window value up to that bit, str the raw window bits and left the bits still to take.
  int32_t P = 0, S = 0, v = 0, str = 0, left = 0;
  bool open = false;
  auto close = [&]() {
    // Zeros after the last set bit are left out of the window and stay in P for the next pair. At
    // width 3, exponent 44 (101100) gives (3, 2) and (2, 0): 1 becomes 8, plus 3 is 11, then 22
    // and 44.
    emit(S, (v + 1) / 2);
    flags[v] = 1;
    if (v > n) n = v;
    P -= S;
    open = false;
  };
  // The scan starts below the top bit, which the accumulator's starting value, base itself,
  // already covers.
  for (int32_t bit = k - 2; bit >= 0; --bit) {
    const int b = exp_bit(exp, bit);
    ++P;
    if (!open) {
      // A long run of zeros is flushed early so that a count, even after a whole window is added,
      // still fits in a byte. The flushed squarings include the current bit, so a window opening
      // on it starts with S = 0.
      if (P >= 254 - width) {
        emit(P, 0);
        P = 0;
      }
      if (b) {
        open = true;
        v = str = 1;
        S = P;
        left = width - 1;
      }
    } else {
      str = (str << 1) | b;
      if (b) {
        v = str;
        S = P;
      }
      if (--left == 0) close();
    }
  }
  if (open) close();
  if (P > 0) emit(P, 0);
  *planBytes = used;
  *tableCount = n;

  int rc = 0;
  auto *t = static_cast<int32_t *>(tkmem_alloc(modexp_sse2_triple_room(n)));
  if (t == nullptr) {
    rc = MP_E_ALLOC;
  } else {
    tkmem_fill(t, 0, modexp_sse2_triple_room(n));
    *triples = t;
    flags[0] = flags[1] = flags[3] = 1;
    int32_t count = 0;
    // Odd powers are built in ascending order, so each factor exists before it is used.
    for (int32_t odd = 3; odd <= n; odd += 2) modexp_sse2_chain(odd, flags, t, &count);
    *tripleCount = count;
  }
  // The flags show which window values occur in the exponent, so they are wiped before release.
  tkmem_fill(flags, 0, flagBytes);
  tkmem_free(flags);
  return rc;
}

int modexp_sse2_table_new(Sse2TableEntry **table, int32_t n, int32_t L) {
  const size_t bytes = static_cast<size_t>(n) * sizeof(Sse2TableEntry);
  auto *t = static_cast<Sse2TableEntry *>(tkmem_alloc(bytes));
  *table = t;
  if (t == nullptr) return MP_E_ALLOC;
  // Zeroing first leaves null limbs in entries not reached after a failure, which the release
  // accepts.
  tkmem_fill(t, 0, bytes);
  const size_t limbBytes = static_cast<size_t>(2 * L + 4) * kSlot;
  for (int32_t k = 0; k < n; ++k) {
    auto *limbs = static_cast<u64 *>(modexp_sse2_aligned_alloc(limbBytes));
    if (limbs == nullptr) return MP_E_ALLOC;
    tkmem_fill(limbs, 0, limbBytes);
    t[k].capacity = L + 2;
    t[k].length = 0;
    t[k].limbs = limbs;
  }
  return 0;
}

void modexp_sse2_table_free(Sse2TableEntry *table, int32_t n, int32_t L) {
  if (table == nullptr) return;
  const size_t limbBytes = static_cast<size_t>(2 * L + 4) * kSlot;
  for (int32_t k = 0; k < n; ++k) modexp_sse2_aligned_free(table[k].limbs, limbBytes);
  tkmem_fill(table, 0, static_cast<size_t>(n) * sizeof(Sse2TableEntry));
  tkmem_free(table);
}

int mont_to_form_limbs29(const MpInt *base, const MpInt *m, uint64_t *dst, int32_t L) {
  MpInt t1, t2;
  mp_init(&t1);
  mp_init(&t2);
  int rc = mp_copy(base, &t1);
  // The shift is by 29L bits to match this file's R, which differs from the word-based 2^(32L).
  if (rc == 0) rc = mp_shl_bits(29 * L, &t1);
  if (rc == 0) rc = mp_mod(&t1, m, &t2);
  if (rc == 0) to_limbs(&t2, dst, L);
  mp_free(&t1);
  mp_free(&t2);
  return rc;
}

void mont_reduce_sse2(uint64_t *E, uint64_t *O, const uint64_t *D, int32_t L, uint32_t m_prime,
                      uint64_t *carry) {
  u64 c = 0;
  for (int32_t col = 0; col < L; ++col) {
    const u64 other = col > 0 ? O[col - 1] : 0;
    const uint32_t low = static_cast<uint32_t>(E[col] + other + c);
    // The 32-bit constant also serves modulo 2^29. If m is 1 mod 2^32, m_prime is 2^32 - 1; a
    // column sum of 5 gives q = 2^29 - 5, the column becomes 2^29 and the carry is 1.
    const u64 q = static_cast<uint32_t>(low * m_prime) & kMask29;
    // Odd columns go to O one slot lower, which keeps the row on a 16-byte boundary.
    row_add((col & 1) ? O + col - 1 : E + col, D, q, L);
    const u128 sum = static_cast<u128>(E[col]) + (col > 0 ? O[col - 1] : 0) + c;
    c = static_cast<u64>(sum >> 29);
  }
  *carry = c;
}

void mont_mul_sse2(const uint64_t *a, const uint64_t *b, int32_t L, uint64_t *E, uint64_t *O,
                   const uint64_t *D, uint64_t *dst, uint32_t m_prime) {
  std::memset(E, 0, static_cast<size_t>(2 * L + 2) * kSlot);
  std::memset(O, 0, static_cast<size_t>(2 * L) * kSlot);
  // Row i of b goes to E at offset i (i even) or to O at offset i - 1 (i
  // odd): the sum of column c is E[c] + O[c - 1].
  for (int32_t i = 0; i < L; i += 2) row_add2(E + i, O + i, a, b[i], b[i + 1], L);
  // With L = 72 a slot could collect 36 products and 36 reduction terms, 72 * 2^58, which exceeds
  // 2^64; carrying in between splits the load.
  if (L > 64) {
    for (int32_t s = 0; s < 2 * L; ++s) {
      O[s] += E[s] >> 29;
      E[s] &= kMask29;
    }
    for (int32_t s = 0; s < 2 * L; ++s) {
      // O[s] belongs to column s + 1, so its carry goes to E[s + 2]; the last step reaches E[2L +
      // 1], hence the two extra slots in E.
      E[s + 2] += O[s] >> 29;
      O[s] &= kMask29;
    }
  }
  u64 carry = 0;
  mont_reduce_sse2(E, O, D, L, m_prime, &carry);
  // Columns below L are now multiples of R and only their carry survives. dst is written after a
  // and b have been fully read, which is what allows it to be either of them.
  u128 acc = carry;
  for (int32_t k = 0; k < L + 2; ++k) {
    const int32_t s = L + k;
    acc += E[s];
    if (s - 1 < 2 * L) acc += O[s - 1];
    dst[k] = static_cast<u64>(acc) & kMask29;
    acc >>= 29;
  }
}

void mont_sqr_sse2(const uint64_t *a, int32_t L, uint64_t *E, uint64_t *O, const uint64_t *D,
                   uint64_t *dst, uint32_t m_prime) {
  mont_mul_sse2(a, a, L, E, O, D, dst, m_prime);
}

int modexp_sse2_offer(ModexpMethod *method, const MpInt * /*exp*/, const MpInt *m) {
  const int bits = mp_bit_length(m);
  if (cpu_has(0x407) && bits <= 2048) {
    *method = modexp_sse2;
    return 1;
  }
  return 0;
}

int modexp_sse2(const MpInt *base, const MpInt *exp, const MpInt *m, MpInt *out,
                const TkCancel * /*hook*/) {
  uint32_t m_prime = 0;
  // An even modulus is rejected before anything is allocated, so this early return has nothing to
  // release.
  int rc = mont_n0_inverse(m, &m_prime);
  if (rc != 0) return rc;
  const int32_t L = modexp_sse2_limbs(mp_bit_length(m));
  const size_t two = static_cast<size_t>(2 * L) * kSlot;

  uint8_t *plan = nullptr;
  int32_t planBytes = 0, planRoom = 0, w = 0, tripleCount = 0, n = 0;
  int32_t *triples = nullptr;
  u64 *E = nullptr, *O = nullptr, *X = nullptr, *D = nullptr;
  Sse2TableEntry *table = nullptr;
  rc = modexp_sse2_plan(exp, mp_bit_length(exp), &plan, &planBytes, &planRoom, &w, &triples,
                        &tripleCount, &n);
  if (rc == 0) {
    E = static_cast<u64 *>(modexp_sse2_aligned_alloc(two + 2 * kSlot));
    O = static_cast<u64 *>(modexp_sse2_aligned_alloc(two));
    X = static_cast<u64 *>(modexp_sse2_aligned_alloc(two));
    if (E == nullptr || O == nullptr || X == nullptr) rc = MP_E_ALLOC;
  }
  // Even when the plan uses no window (n = 0, a power of two), entries 0 and 1 are needed for the
  // conversion and for base.
  if (rc == 0) rc = modexp_sse2_table_new(&table, n + 2, L);
  if (rc == 0) {
    D = static_cast<u64 *>(modexp_sse2_aligned_alloc(two));
    if (D == nullptr) rc = MP_E_ALLOC;
  }
  if (rc == 0) {
    std::memset(D, 0, two);
    to_limbs(m, D, L);
    rc = mont_to_form_limbs29(base, m, table[0].limbs, L);
  }
  if (rc == 0) {
    std::memcpy(table[1].limbs, table[0].limbs, two);
    if (tripleCount > 0) {
      // Entry 0 changes from base to base^2 here, the factor the triples expect; base itself stays
      // in entry 1.
      mont_sqr_sse2(table[1].limbs, L, E, O, D, table[0].limbs, m_prime);
      for (int32_t i = 0; i < tripleCount; ++i) {
        const int32_t *t = triples + 3 * i;
        mont_mul_sse2(table[t[0]].limbs, table[t[1]].limbs, L, E, O, D, table[t[2]].limbs, m_prime);
      }
    }
    std::memcpy(X, table[1].limbs, two);
    for (int32_t i = 0; i + 1 < planBytes; i += 2) {
      for (int s = 0; s < plan[i]; ++s) mont_sqr_sse2(X, L, E, O, D, X, m_prime);
      if (plan[i + 1] != 0) mont_mul_sse2(X, table[plan[i + 1]].limbs, L, E, O, D, X, m_prime);
    }
    std::memset(table[0].limbs, 0, static_cast<size_t>(2 * L + 4) * kSlot);
    // A product with plain 1 divides by R and so takes X out of Montgomery form; entry 0 is free
    // for this once the plan has run.
    table[0].limbs[0] = 1;
    mont_mul_sse2(X, table[0].limbs, L, E, O, D, X, m_prime);
    // out is first touched here, after base and exp have been fully read.
    if (out->capacity < m->length + 3) rc = mp_reserve(m->length + 3, out);
  }
  if (rc == 0) {
    pack(X, L, out);
    // Removing R leaves X at most m; a result equal to m is 0.
    if (mp_cmp(out, m) == 0) {
      out->words[0] = 0;
      out->length = 1;
    }
  }

  // Success and failure after the setup both end here; the release functions accept null, and the
  // sizes must match those of the allocations.
  modexp_sse2_table_free(table, n + 2, L);
  modexp_sse2_aligned_free(D, two);
  modexp_sse2_aligned_free(X, two);
  modexp_sse2_aligned_free(O, two);
  modexp_sse2_aligned_free(E, two + 2 * kSlot);
  if (plan != nullptr) {
    // The pairs spell out the exponent, so the whole block is wiped, not just the bytes in use.
    tkmem_fill(plan, 0, static_cast<size_t>(planRoom));
    tkmem_free(plan);
  }
  if (triples != nullptr) {
    tkmem_fill(triples, 0, modexp_sse2_triple_room(n));
    tkmem_free(triples);
  }
  return rc;
}

}  // extern "C"
