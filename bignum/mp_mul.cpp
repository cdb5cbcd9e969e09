// Products: the dispatch to the fixed-size kernels, the multiply-and-add row
// and the schoolbook product for every other shape.
#include "bignum/kernels.h"
#include "bignum/mp_internal.h"
#include "bignum/mpint.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using tkmp::ld64;
using tkmp::st64;
using tkmp::u128;
using tkmp::u32;
using tkmp::u64;

// d[0..n-1] += w * s[0..n-1] for a 32-bit w; returns the carry word.  Two
// source words per step (a 96-bit partial product); the carry stays below
// 2^32 because w < 2^32.
inline u32 addmul_words(u32 *d, const u32 *s, int n, u32 w) {
  u64 c = 0;
  int j = 0;
  for (; j + 2 <= n; j += 2) {
    u128 p = static_cast<u128>(w) * ld64(s + j) + ld64(d + j) + c;
    st64(d + j, static_cast<u64>(p));
    c = static_cast<u64>(p >> 64);
  }
  if (j < n) {
    u64 p = static_cast<u64>(w) * s[j] + d[j] + c;
    d[j] = static_cast<u32>(p);
    c = p >> 32;
  }
  return static_cast<u32>(c);
}

// d[0..n-1] += w * s[0..n-1] for a 64-bit w; the two carry words are stored
// (not added) at d[n], d[n+1], which the schoolbook order leaves zero.
inline void addmul_pair_store(u32 *d, const u32 *s, int n, u64 w) {
  u64 c = 0;
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    u128 p0 = static_cast<u128>(w) * ld64(s + j) + ld64(d + j) + c;
    st64(d + j, static_cast<u64>(p0));
    u128 p1 = static_cast<u128>(w) * ld64(s + j + 2) + ld64(d + j + 2) + static_cast<u64>(p0 >> 64);
    st64(d + j + 2, static_cast<u64>(p1));
    c = static_cast<u64>(p1 >> 64);
  }
  if (j + 2 <= n) {
    u128 p = static_cast<u128>(w) * ld64(s + j) + ld64(d + j) + c;
    st64(d + j, static_cast<u64>(p));
    c = static_cast<u64>(p >> 64);
    j += 2;
  }
  if (j < n) {  // odd last word: a 96-bit partial product
    u128 p = static_cast<u128>(w) * s[j] + d[j] + c;
    d[j] = static_cast<u32>(p);
    u128 rest = p >> 32;  // below 2^64
    st64(d + j + 1, static_cast<u64>(rest));
    return;
  }
  st64(d + n, c);
}

// o[0..la+lb-1] = a * b, o not overlapping the operands.  Rows of two words
// of a at a time; a lone top word of a takes a 32-bit row.
void schoolbook(u32 *o, const u32 *a, int la, const u32 *b, int lb) {
  for (int i = 0; i < la + lb; ++i) o[i] = 0;
  int i = 0;
  for (; i + 2 <= la; i += 2) addmul_pair_store(o + i, b, lb, ld64(a + i));
  if (i < la) o[i + lb] = addmul_words(o + i, b, lb, a[i]);
}


// Vector helpers for the Karatsuba split; every count and offset there is
// even, so they run on digit pairs.  Each has a portable form and, on
// x86-64, one on the ADC/SBB carry chain (the _addcarry/_subborrow
// intrinsics); the engine's digit-routine setting (1 = portable) picks one.
#if defined(__x86_64__)
inline bool carry_chains() { return tkmp::digit_variant() != 1; }
#endif

// sa = a0 + a1 and sb = b0 + b1 over n words in one pass (two carry
// chains); the carries come back in *ca and *cb.
void add_halves(u32 *sa, u32 *sb, const u32 *a, const u32 *b, int n, u32 *ca, u32 *cb) {
#if defined(__x86_64__)
  if (carry_chains()) {
    unsigned char k1 = 0, k2 = 0;
    for (int i = 0; i < n; i += 2) {
      unsigned long long x, y;
      k1 = _addcarry_u64(k1, ld64(a + i), ld64(a + n + i), &x);
      k2 = _addcarry_u64(k2, ld64(b + i), ld64(b + n + i), &y);
      st64(sa + i, x);
      st64(sb + i, y);
    }
    *ca = k1;
    *cb = k2;
    return;
  }
#endif
  u64 c1 = 0, c2 = 0;
  for (int i = 0; i < n; i += 2) {
    u128 t1 = static_cast<u128>(ld64(a + i)) + ld64(a + n + i) + c1;
    u128 t2 = static_cast<u128>(ld64(b + i)) + ld64(b + n + i) + c2;
    st64(sa + i, static_cast<u64>(t1));
    st64(sb + i, static_cast<u64>(t2));
    c1 = static_cast<u64>(t1 >> 64);
    c2 = static_cast<u64>(t2 >> 64);
  }
  *ca = static_cast<u32>(c1);
  *cb = static_cast<u32>(c2);
}

// d[0..len-1] -= x[0..n-1] + y[0..n-1] in one pass (the borrow is 0..2);
// n <= len and the result is non-negative.
void sub2_into_words(u32 *d, int len, const u32 *x, const u32 *y, int n) {
  int i = 0;
#if defined(__x86_64__)
  if (carry_chains()) {
    unsigned char b1 = 0, b2 = 0;
    for (; i < n; i += 2) {
      unsigned long long t;
      b1 = _subborrow_u64(b1, ld64(d + i), ld64(x + i), &t);
      b2 = _subborrow_u64(b2, t, ld64(y + i), &t);
      st64(d + i, t);
    }
    u64 borrow = static_cast<u64>(b1) + b2;
    for (; borrow != 0 && i < len; i += 2) {
      u64 v = ld64(d + i);
      st64(d + i, v - borrow);
      borrow = v < borrow;
    }
    return;
  }
#endif
  u64 borrow = 0;
  for (; i < n; i += 2) {
    u128 t = static_cast<u128>(ld64(d + i)) - ld64(x + i) - ld64(y + i) - borrow;
    st64(d + i, static_cast<u64>(t));
    borrow = 0 - static_cast<u64>(t >> 64);
  }
  for (; borrow != 0 && i < len; i += 2) {
    u64 v = ld64(d + i);
    st64(d + i, v - borrow);
    borrow = v < borrow;
  }
}

// d[0..len-1] += s[0..n-1] with the carry run up to d[len-1]; n <= len.
void add_into_words(u32 *d, int len, const u32 *s, int n) {
  u64 c = 0;
  int i = 0;
#if defined(__x86_64__)
  if (carry_chains()) {
    unsigned char k = 0;
    for (; i < n; i += 2) {
      unsigned long long t;
      k = _addcarry_u64(k, ld64(d + i), ld64(s + i), &t);
      st64(d + i, t);
    }
    c = k;
  } else
#endif
  {
    for (; i < n; i += 2) {
      u128 t = static_cast<u128>(ld64(d + i)) + ld64(s + i) + c;
      st64(d + i, static_cast<u64>(t));
      c = static_cast<u64>(t >> 64);
    }
  }
  for (; c != 0 && i < len; i += 2) {
    u64 x = ld64(d + i) + c;
    st64(d + i, x);
    c = x < c;
  }
}

// Words of scratch that karatsuba() needs for n words.
constexpr int karatsuba_scratch(int n) {
  return n < 32 || n % 4 != 0 ? 0 : 2 * n + 2 + karatsuba_scratch(n / 2);
}

// o[0..2n-1] = a * b for n-word operands (top words may be zero): one
// Karatsuba level per halving while n is a multiple of 4 and above 32 (at 64
// words the MULX/ADX digit rows where they are chosen), the 32-, 16- and
// 8-word column kernels or the schoolbook rows below that.
void karatsuba(u32 *o, const u32 *a, const u32 *b, int n, u32 *scratch) {
  if (n == 64 && tkmp::mul_words_rows(o, a, b, n)) return;
  if (n == 32) return mp_mul_32_columns(o, a, b);
  if (n == 16) return mp_mul_16(o, a, b);
  if (n == 8) return mp_mul_8(o, a, b);
  if (n < 32 || n % 4 != 0) return schoolbook(o, a, n, b, n);
  const int k = n / 2;
  u32 *sa = scratch, *sb = scratch + k, *m = scratch + 2 * k, *rest = m + 2 * k + 2;
  karatsuba(o, a, b, k, rest);                   // z0 = a0*b0
  karatsuba(o + 2 * k, a + k, b + k, k, rest);   // z2 = a1*b1
  u32 ca = 0, cb = 0;
  add_halves(sa, sb, a, b, k, &ca, &cb);         // a0 + a1, b0 + b1
  karatsuba(m, sa, sb, k, rest);
  m[2 * k] = 0;
  m[2 * k + 1] = 0;
  if (ca != 0) add_into_words(m + k, k + 2, sb, k);
  if (cb != 0) add_into_words(m + k, k + 2, sa, k);
  if ((ca & cb) != 0) {
    const u32 one[2] = {1, 0};
    add_into_words(m + 2 * k, 2, one, 2);
  }
  sub2_into_words(m, 2 * k + 2, o, o + 2 * k, 2 * k);  // - z0 - z2
  add_into_words(o + k, 3 * k, m, 2 * k + 2);
}

// Equal lengths from 32 to 256 words, multiples of 4, take the Karatsuba split.
constexpr int kKaratsubaMax = 256;

// The split with its wiped scratch, out of line so that the fixed-size
// dispatch of mp_mul keeps a light frame.
__attribute__((noinline)) void karatsuba_top(u32 *o, const u32 *a, const u32 *b, int n) {
  u32 scratch[karatsuba_scratch(kKaratsubaMax)];
  karatsuba(o, a, b, n, scratch);
  tkmem_fill(scratch, 0, static_cast<size_t>(karatsuba_scratch(n)) * 4u);
}
}  // namespace

extern "C" {

int mp_mul(const MpInt *a, const MpInt *b, MpInt *out) {
  const int32_t la = a->length, lb = b->length, n = la + lb;
  if (out->capacity < n) {
    int rc = mp_reserve(n, out);
    if (rc != 0) return rc;
  }
  u32 *o = out->words;
  bool done = false;
  if (la == lb) {
    done = true;
    switch (la) {
      case 4:
        mp_mul_4(o, a->words, b->words);
        break;
      case 6:
        mp_mul_6(o, a->words, b->words);
        break;
      case 8:
        mp_mul_8(o, a->words, b->words);
        break;
      case 11:
        mp_mul_11(o, a->words, b->words);
        break;
      case 16:
        mp_mul_16(o, a->words, b->words);
        break;
      default:
        done = false;
    }
  }
  if (!done && la == lb && la >= 32 && la % 4 == 0 && la <= kKaratsubaMax) {
    karatsuba_top(o, a->words, b->words, la);
    done = true;
  }
  if (!done) schoolbook(o, a->words, la, b->words, lb);
  mp_trim(n - 1, out);
  return 0;
}

void mp_mul_add_word(uint32_t w, const MpInt *src, int32_t srcIndex, int32_t count, MpInt *dst,
                     int32_t dstIndex) {
  if (count <= 0) return;
  u32 *d = dst->words + dstIndex;
  u32 c = addmul_words(d, src->words + srcIndex, count, w);
  // The word after the row is always read and written, then the carry runs up.
  u32 *p = d + count;
  u32 v = *p + c;
  *p = v;
  if (v < c) {
    while (++*++p == 0) {
    }
  }
}

uint32_t mp_words_add(uint32_t *dst, const uint32_t *a, const uint32_t *b, int32_t n) {
  u64 c = 0;
  int32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (int j = 0; j < 8; j += 2) {
      u128 s = static_cast<u128>(ld64(a + i + j)) + ld64(b + i + j) + c;
      st64(dst + i + j, static_cast<u64>(s));
      c = static_cast<u64>(s >> 64);
    }
  }
  for (; i < n; ++i) {
    c += static_cast<u64>(a[i]) + b[i];
    dst[i] = static_cast<u32>(c);
    c >>= 32;
  }
  return static_cast<u32>(c);
}

}  // extern "C"
