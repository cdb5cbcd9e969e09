// Fixed-size column-wise (product-scanning) kernels.
//
// The word arrays are 32-bit, but the even sizes are computed on 64-bit
// digits made of word pairs, with 128-bit products summed into a three-digit
// column accumulator.  The 11-word products run on six 64-bit digits with the
// top word taken as zero; the 11-word reduction works on 32-bit digits, since
// its radix 2^352 is not a power of 2^64.  Every output word equals that of
// the 32-bit column algorithm: the product is the same number, and the
// Montgomery multiplier U < R with t + U*m == 0 (mod R) is unique, whatever
// digit size finds it.
//
// The templates are expanded at compile time (fold expressions over index
// sequences), so each fixed size is straight-line code.
#include "bignum/kernels.h"

#include <stddef.h>

#include <utility>

#include "bignum/mp_internal.h"
#include "bignum/tkmem.h"

namespace {

using tkmp::ld64;
using tkmp::st64;
using tkmp::u128;
using tkmp::u32;
using tkmp::u64;

#define TK_INLINE inline __attribute__((always_inline))
#define TK_INLINE_LAMBDA __attribute__((always_inline))

// Three-digit column accumulator over 64-bit digits (c0, c1, c2), written
// so that each compiler keeps it in three registers and chains add / adc /
// adc: g++ does that from 128-bit additions, clang from its carry builtins.
// Both forms compute the same sums.
#if defined(__clang__)
struct Acc64 {
  u64 c0 = 0, c1 = 0, c2 = 0;
  TK_INLINE void mac(u64 x, u64 y) {
    u128 p = static_cast<u128>(x) * y;
    unsigned long long k;
    c0 = __builtin_addcll(c0, static_cast<u64>(p), 0, &k);
    c1 = __builtin_addcll(c1, static_cast<u64>(p >> 64), k, &k);
    c2 += k;
  }
  TK_INLINE void add(u64 x) {
    unsigned long long k;
    c0 = __builtin_addcll(c0, x, 0, &k);
    c1 = __builtin_addcll(c1, 0, k, &k);
    c2 += k;
  }
  // *this += 2 * cross
  TK_INLINE void add_twice(const Acc64 &cross) {
    u64 d0 = cross.c0 << 1, d1 = (cross.c1 << 1) | (cross.c0 >> 63),
        d2 = (cross.c2 << 1) | (cross.c1 >> 63);
    unsigned long long k;
    c0 = __builtin_addcll(c0, d0, 0, &k);
    c1 = __builtin_addcll(c1, d1, k, &k);
    c2 += d2 + k;
  }
  TK_INLINE u64 low() const { return c0; }
  TK_INLINE u64 shift() {
    u64 l = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
    return l;
  }
};
#else
struct Acc64 {
  u128 lo = 0;  // c0, c1
  u64 c2 = 0;
  TK_INLINE void mac(u64 x, u64 y) {
    u128 p = static_cast<u128>(x) * y;
    lo += p;
    c2 += lo < p;
  }
  TK_INLINE void add(u64 x) {
    lo += x;
    c2 += lo < x;
  }
  TK_INLINE void add_twice(const Acc64 &cross) {
    u64 top = (cross.c2 << 1) | static_cast<u64>(cross.lo >> 127);
    u128 twice = cross.lo << 1;
    lo += twice;
    c2 += top + (lo < twice);
  }
  TK_INLINE u64 low() const { return static_cast<u64>(lo); }
  TK_INLINE u64 shift() {
    u64 l = static_cast<u64>(lo);
    lo = (lo >> 64) | (static_cast<u128>(c2) << 64);
    c2 = 0;
    return l;
  }
};
#endif

// Three-digit column accumulator over 32-bit digits (a 64-bit pair plus an
// overflow word).
struct Acc32 {
  u64 c01 = 0;
  u32 c2 = 0;
  TK_INLINE void mac(u32 x, u32 y) {
    u64 p = static_cast<u64>(x) * y;
    c01 += p;
    c2 += c01 < p;
  }
  TK_INLINE void add(u32 x) {
    c01 += x;
    c2 += c01 < x;
  }
  TK_INLINE u32 shift() {
    u32 low = static_cast<u32>(c01);
    c01 = (c01 >> 32) | (static_cast<u64>(c2) << 32);
    c2 = 0;
    return low;
  }
};

template <int N, typename F>
TK_INLINE void unroll(F &&f) {
  [&]<int... I>(std::integer_sequence<int, I...>) { (f(std::integral_constant<int, I>{}), ...); }(
      std::make_integer_sequence<int, N>{});
}

// The same with the expansion itself forced inline: the long straight-line
// kernels below need every step in one body to keep their digits in
// registers; the small kernels do better with the compiler's own choice.
template <int N, typename F>
TK_INLINE void unroll_flat(F &&f) {
  [&]<int... I>(std::integer_sequence<int, I...>) TK_INLINE_LAMBDA {
    (f(std::integral_constant<int, I>{}), ...);
  }(std::make_integer_sequence<int, N>{});
}

// Loads WORDS 32-bit words as ceil(WORDS/2) digits, the missing top word 0.
template <int WORDS>
TK_INLINE void load_digits(u64 *d, const u32 *w) {
  unroll<WORDS / 2>([&](auto i) { d[i] = ld64(w + 2 * i); });
  if constexpr (WORDS % 2 != 0) d[WORDS / 2] = w[WORDS - 1];
}

// Stores the low 2*WORDS words of a product of ceil(WORDS/2)-digit operands.
template <int WORDS>
TK_INLINE void store_product_digit(u32 *out, int k, u64 v) {
  if (2 * k + 1 < 2 * WORDS)
    st64(out + 2 * k, v);
  else if (2 * k < 2 * WORDS)
    out[2 * k] = static_cast<u32>(v);
}

template <int WORDS>
TK_INLINE void comba_mul(u32 *out, const u32 *a32, const u32 *b32) {
  constexpr int D = (WORDS + 1) / 2;
  u64 a[D], b[D];
  load_digits<WORDS>(a, a32);
  load_digits<WORDS>(b, b32);
  Acc64 acc;
  unroll<2 * D - 1>([&](auto kc) {
    constexpr int k = kc;
    constexpr int lo = k < D ? 0 : k - D + 1, hi = k < D ? k : D - 1;
    unroll<hi - lo + 1>([&](auto ic) {
      constexpr int i = lo + ic;
      acc.mac(a[i], b[k - i]);
    });
    store_product_digit<WORDS>(out, k, acc.shift());
  });
  store_product_digit<WORDS>(out, 2 * D - 1, acc.low());
}

template <int WORDS>
TK_INLINE void comba_sqr(u32 *out, const u32 *a32) {
  constexpr int D = (WORDS + 1) / 2;
  u64 a[D];
  load_digits<WORDS>(a, a32);
  Acc64 acc;
  unroll<2 * D - 1>([&](auto kc) {
    constexpr int k = kc;
    constexpr int lo = k < D ? 0 : k - D + 1;
    constexpr int hi = k >= 1 ? (k - 1) / 2 : -1;  // cross products a_i * a_(k-i), i < k - i
    if constexpr (hi >= lo) {
      Acc64 cross;
      unroll<hi - lo + 1>([&](auto ic) {
        constexpr int i = lo + ic;
        cross.mac(a[i], a[k - i]);
      });
      acc.add_twice(cross);
    }
    if constexpr (k % 2 == 0) acc.mac(a[k / 2], a[k / 2]);
    store_product_digit<WORDS>(out, k, acc.shift());
  });
  store_product_digit<WORDS>(out, 2 * D - 1, acc.low());
}

// -m^-1 mod 2^64 from -m^-1 mod 2^32 (one Newton step on the inverse).
TK_INLINE u64 lift_m_prime(u64 m0, u32 m_prime) {
  u64 inv = static_cast<u64>(static_cast<u32>(0u - m_prime));  // m^-1 mod 2^32
  inv *= 2 - m0 * inv;                                          // m^-1 mod 2^64
  return 0 - inv;
}

// Final step shared by the reductions: subtract m once when a carry left the
// top column or the result is strictly greater than m.
template <int D>
TK_INLINE void final_subtract64(u32 *out, u64 *r, const u64 *m, u64 carry) {
  u64 d[D];
  u64 borrow = 0, any = 0;
  unroll_flat<D>([&](auto i) TK_INLINE_LAMBDA {
    u64 x = r[i], y = m[i];
    u64 s = x - y;
    u64 b1 = x < y;
    d[i] = s - borrow;
    u64 b2 = s < borrow;
    borrow = b1 | b2;
    any |= d[i];
  });
  u64 take = carry | ((borrow ^ 1) & (any != 0));
  u64 mask = 0 - take;
  unroll_flat<D>([&](auto i) TK_INLINE_LAMBDA { st64(out + 2 * i, (d[i] & mask) | (r[i] & ~mask)); });
}

template <int N>
TK_INLINE void comba_reduce64(u32 *out, const u32 *t, const u32 *m32, u32 m_prime) {
  constexpr int D = N / 2;
  u64 m[D], u[D], r[D];
  load_digits<N>(m, m32);
  const u64 mp = lift_m_prime(m[0], m_prime);
  Acc64 acc;
  unroll<D>([&](auto kc) {
    constexpr int k = kc;
    acc.add(ld64(t + 2 * k));
    unroll<k>([&](auto i) { acc.mac(u[i], m[k - i]); });
    u[k] = acc.low() * mp;
    acc.mac(u[k], m[0]);
    acc.shift();
  });
  unroll<D>([&](auto jc) {
    constexpr int k = D + jc;
    acc.add(ld64(t + 2 * k));
    unroll<D - 1 - jc>([&](auto ic) {
      constexpr int i = k - D + 1 + ic;
      acc.mac(u[i], m[k - i]);
    });
    r[jc] = acc.shift();
  });
  final_subtract64<D>(out, r, m, acc.low());
}

// The same reduction by rows (operand scanning) on a local copy of t, for
// the 32-word size: each row's multiplier is known after two products of the
// row before, so the processor overlaps the rows.  Same multipliers, same
// sum, same final rule as the column form.
template <int N>
TK_INLINE void row_reduce64(u32 *out, const u32 *t, const u32 *m32, u32 m_prime) {
  constexpr int D = N / 2;
  u64 T[2 * D], m[D];
  unroll<2 * D>([&](auto i) { T[i] = ld64(t + 2 * i); });
  load_digits<N>(m, m32);
  const u64 mp = lift_m_prime(m[0], m_prime);
  u64 top = 0;  // carry out of the digit above the row
  unroll<D>([&](auto ic) {
    constexpr int i = ic;
    const u64 u = T[i] * mp;
    u64 c = 0;
    unroll<D>([&](auto j) {
      u128 p = static_cast<u128>(u) * m[j] + T[i + j] + c;
      T[i + j] = static_cast<u64>(p);
      c = static_cast<u64>(p >> 64);
    });
    u128 s = static_cast<u128>(T[i + D]) + c + top;
    T[i + D] = static_cast<u64>(s);
    top = static_cast<u64>(s >> 64);
  });
  final_subtract64<D>(out, T + D, m, top);
  tkmem_fill(T, 0, sizeof T);  // the working copy held the product
}

template <int N>
TK_INLINE void comba_reduce32(u32 *out, const u32 *t, const u32 *m, u32 m_prime) {
  u32 u[N], r[N];
  Acc32 acc;
  unroll<N>([&](auto kc) {
    constexpr int k = kc;
    acc.add(t[k]);
    unroll<k>([&](auto i) { acc.mac(u[i], m[k - i]); });
    u[k] = static_cast<u32>(acc.c01) * m_prime;
    acc.mac(u[k], m[0]);
    acc.shift();
  });
  unroll<N>([&](auto jc) {
    constexpr int k = N + jc;
    acc.add(t[k]);
    unroll<N - 1 - jc>([&](auto ic) {
      constexpr int i = k - N + 1 + ic;
      acc.mac(u[i], m[k - i]);
    });
    r[jc] = acc.shift();
  });
  u32 carry = static_cast<u32>(acc.c01);
  u32 d[N];
  u32 borrow = 0, any = 0;
  unroll<N>([&](auto i) {
    u64 s = static_cast<u64>(r[i]) - m[i] - borrow;
    d[i] = static_cast<u32>(s);
    borrow = static_cast<u32>(s >> 63);
    any |= d[i];
  });
  u32 take = carry | ((borrow ^ 1u) & (any != 0 ? 1u : 0u));
  u32 mask = 0u - take;
  unroll<N>([&](auto i) { out[i] = (d[i] & mask) | (r[i] & ~mask); });
}

// Montgomery product of D-digit operands with the reduction interleaved
// column by column (product scanning): column k sums a_i*b_(k-i) and
// u_i*m_(k-i), the multiplier u_k follows from the column's low digit.  Same
// multipliers, same sum and same final rule as a full product followed by
// comba_reduce64 or row_reduce64, so the same words; straight-line code with
// one accumulator chain and no double-length product.  u holds the D
// multipliers (wiped by the caller).
template <int D>
TK_INLINE void fused_mont_mul(u32 *out, const u32 *a32, const u32 *b32, const u32 *m32,
                              u32 m_prime, u64 *u) {
  u64 a[D], b[D], m[D];
  load_digits<2 * D>(a, a32);
  load_digits<2 * D>(b, b32);
  load_digits<2 * D>(m, m32);
  const u64 mp = lift_m_prime(m[0], m_prime);
  u64 r[D];
  Acc64 acc;
  unroll_flat<D>([&](auto kc) TK_INLINE_LAMBDA {
    constexpr int k = kc;
    unroll_flat<k + 1>([&](auto i) TK_INLINE_LAMBDA { acc.mac(a[i], b[k - i]); });
    unroll_flat<k>([&](auto i) TK_INLINE_LAMBDA { acc.mac(u[i], m[k - i]); });
    u[k] = acc.low() * mp;
    acc.mac(u[k], m[0]);
    acc.shift();
  });
  unroll_flat<D - 1>([&](auto jc) TK_INLINE_LAMBDA {
    constexpr int k = D + jc;
    unroll_flat<D - 1 - jc>([&](auto ic) TK_INLINE_LAMBDA {
      constexpr int i = k - D + 1 + ic;
      acc.mac(a[i], b[k - i]);
    });
    unroll_flat<D - 1 - jc>([&](auto ic) TK_INLINE_LAMBDA {
      constexpr int i = k - D + 1 + ic;
      acc.mac(u[i], m[k - i]);
    });
    r[jc] = acc.shift();
  });
  r[D - 1] = acc.shift();
  final_subtract64<D>(out, r, m, acc.low());
  tkmem_fill(r, 0, sizeof r);
  tkmem_fill(a, 0, sizeof a);
}

// The same for a*a: each column's cross products are summed once and
// doubled, and the square of the middle digit added.
template <int D>
TK_INLINE void fused_mont_sqr(u32 *out, const u32 *a32, const u32 *m32, u32 m_prime, u64 *u) {
  u64 a[D], m[D];
  load_digits<2 * D>(a, a32);
  load_digits<2 * D>(m, m32);
  const u64 mp = lift_m_prime(m[0], m_prime);
  u64 r[D];
  Acc64 acc;
  unroll_flat<2 * D - 1>([&](auto kc) TK_INLINE_LAMBDA {
    constexpr int k = kc;
    constexpr int lo = k < D ? 0 : k - D + 1;
    constexpr int hi = k >= 1 ? (k - 1) / 2 : -1;  // cross products a_i * a_(k-i), i < k - i
    if constexpr (hi >= lo) {
      Acc64 cross;
      unroll_flat<hi - lo + 1>([&](auto ic) TK_INLINE_LAMBDA {
        constexpr int i = lo + ic;
        cross.mac(a[i], a[k - i]);
      });
      acc.add_twice(cross);
    }
    if constexpr (k % 2 == 0) acc.mac(a[k / 2], a[k / 2]);
    if constexpr (k < D) {
      unroll_flat<k>([&](auto i) TK_INLINE_LAMBDA { acc.mac(u[i], m[k - i]); });
      u[k] = acc.low() * mp;
      acc.mac(u[k], m[0]);
      acc.shift();
    } else {
      unroll_flat<2 * D - 1 - k>([&](auto ic) TK_INLINE_LAMBDA {
        constexpr int i = k - D + 1 + ic;
        acc.mac(u[i], m[k - i]);
      });
      r[k - D] = acc.shift();
    }
  });
  r[D - 1] = acc.shift();
  final_subtract64<D>(out, r, m, acc.low());
  tkmem_fill(r, 0, sizeof r);
  tkmem_fill(a, 0, sizeof a);
}

}  // namespace

extern "C" {

void mp_sqr_4(uint32_t *out, const uint32_t *a) { comba_sqr<4>(out, a); }
void mp_sqr_6(uint32_t *out, const uint32_t *a) { comba_sqr<6>(out, a); }
void mp_sqr_8(uint32_t *out, const uint32_t *a) { comba_sqr<8>(out, a); }
void mp_sqr_11(uint32_t *out, const uint32_t *a) { comba_sqr<11>(out, a); }
void mp_sqr_16(uint32_t *out, const uint32_t *a) { comba_sqr<16>(out, a); }

void mp_mul_4(uint32_t *out, const uint32_t *a, const uint32_t *b) { comba_mul<4>(out, a, b); }
void mp_mul_6(uint32_t *out, const uint32_t *a, const uint32_t *b) { comba_mul<6>(out, a, b); }
void mp_mul_8(uint32_t *out, const uint32_t *a, const uint32_t *b) { comba_mul<8>(out, a, b); }
void mp_mul_11(uint32_t *out, const uint32_t *a, const uint32_t *b) { comba_mul<11>(out, a, b); }
void mp_mul_16(uint32_t *out, const uint32_t *a, const uint32_t *b) { comba_mul<16>(out, a, b); }

void mont_reduce_4(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t,
                   uint32_t m_prime) {
  comba_reduce64<4>(out, t, m, m_prime);
}
void mont_reduce_6(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t,
                   uint32_t m_prime) {
  comba_reduce64<6>(out, t, m, m_prime);
}
void mont_reduce_8(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t,
                   uint32_t m_prime) {
  comba_reduce64<8>(out, t, m, m_prime);
}
void mont_reduce_11(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t,
                    uint32_t m_prime) {
  comba_reduce32<11>(out, t, m, m_prime);
}
void mont_reduce_16(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t,
                    uint32_t m_prime) {
  comba_reduce64<16>(out, t, m, m_prime);
}

// At its own size, 32 words, the reduction runs the unrolled rows above.
// Every other multiple of 8 from 16 up takes the column algorithm with the
// word count taken at run time: digit pairs d = n/2, the multipliers u_k kept
// in out until the result digit k - d overwrites them, eight words (four
// digits) per block in the inner loops, compare and subtract from the top,
// eight words at a time.  Both give the same words.
void mont_reduce_32(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t n,
                    uint32_t m_prime) {
  if (n == 32) return row_reduce64<32>(out, t, m, m_prime);
  const int d = n / 2;
  const u64 mp = lift_m_prime(ld64(m), m_prime);
  Acc64 acc;
  for (int k = 0; k < d; ++k) {
    acc.add(ld64(t + 2 * k));
    const u32 *mk = m + 2 * k;
    int i = 0;
    for (; i + 4 <= k; i += 4) {
      acc.mac(ld64(out + 2 * i), ld64(mk - 2 * i));
      acc.mac(ld64(out + 2 * i + 2), ld64(mk - 2 * i - 2));
      acc.mac(ld64(out + 2 * i + 4), ld64(mk - 2 * i - 4));
      acc.mac(ld64(out + 2 * i + 6), ld64(mk - 2 * i - 6));
    }
    for (; i < k; ++i) acc.mac(ld64(out + 2 * i), ld64(mk - 2 * i));
    u64 uk = acc.low() * mp;
    acc.mac(uk, ld64(m));
    acc.shift();
    st64(out + 2 * k, uk);
  }
  for (int k = d; k < 2 * d; ++k) {
    acc.add(ld64(t + 2 * k));
    const u32 *mk = m + 2 * k;
    int i = k - d + 1;
    for (; i + 4 <= d; i += 4) {
      acc.mac(ld64(out + 2 * i), ld64(mk - 2 * i));
      acc.mac(ld64(out + 2 * i + 2), ld64(mk - 2 * i - 2));
      acc.mac(ld64(out + 2 * i + 4), ld64(mk - 2 * i - 4));
      acc.mac(ld64(out + 2 * i + 6), ld64(mk - 2 * i - 6));
    }
    for (; i < d; ++i) acc.mac(ld64(out + 2 * i), ld64(mk - 2 * i));
    // Columns from k on read u_i only for i > k - d: digit k - d is free.
    st64(out + 2 * (k - d), acc.shift());
  }
  const u64 carry = acc.low();
  // out > m ?  Compare from the top, eight words at a time, then word by word.
  int cmp = 0;
  if (carry == 0) {
    int w = n;
    while (w >= 8 && cmp == 0) {
      bool same = true;
      for (int j = w - 8; j < w; ++j) same = same && out[j] == m[j];
      if (!same) break;
      w -= 8;
    }
    for (int j = w - 1; j >= 0 && cmp == 0; --j)
      if (out[j] != m[j]) cmp = out[j] > m[j] ? 1 : -1;
  }
  if (carry != 0 || cmp > 0) {
    u32 borrow = 0;
    for (int b = 0; b < n; b += 8) {
      for (int j = b; j < b + 8; ++j) {
        u64 s = static_cast<u64>(out[j]) - m[j] - borrow;
        out[j] = static_cast<u32>(s);
        borrow = static_cast<u32>(s >> 63);
      }
    }
  }
}

void mp_mul_32_columns(uint32_t *out, const uint32_t *a, const uint32_t *b) {
  comba_mul<32>(out, a, b);
}

void mont_mul_fused_32(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *m,
                       uint32_t m_prime, uint64_t *u) {
  fused_mont_mul<16>(out, a, b, m, m_prime, u);
}

void mont_sqr_fused_32(uint32_t *out, const uint32_t *a, const uint32_t *m, uint32_t m_prime,
                       uint64_t *u) {
  fused_mont_sqr<16>(out, a, m, m_prime, u);
}


}  // extern "C"
