// Long division and remainders by a word.
//
// mp_divmod works on 64-bit digits made of word pairs: the divisor is
// normalised so that its top digit has its top bit set, each quotient digit
// is estimated from the top three digits of the window by a 3-by-2 division
// with a precomputed reciprocal (it is exact or one too large); that step
// also yields the window's top two digits, the product of the lower digits
// is subtracted in one pass, and a negative window is repaired by one
// add-back.  Quotient and remainder are the unique ones, so every word equals
// that of the schoolbook division on 32-bit words.  The normalised divisor
// sits in a wiped stack buffer up to 128 words, in a local record beyond.
// The product pass has x86-64 forms (MUL; MULX/ADX where CPUID reports
// them) beside the portable one; the digit-routine setting of the Montgomery
// code (mont_test_digit_variant: 1 portable, 2 MUL, 3 or 0 MULX/ADX where
// present) chooses between them.
#include "bignum/mp_internal.h"
#include "bignum/mpint.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

using tkmp::ld64;
using tkmp::LocalMp;
using tkmp::st64;
using tkmp::u128;
using tkmp::u32;
using tkmp::u64;

// Word buffer on the stack that is wiped when it goes out of scope.
template <int N>
struct StackWords {
  uint32_t words[N];
  int32_t used = 0;
  ~StackWords() {
    if (used > 0) tkmem_fill(words, 0, static_cast<size_t>(used) * 4u);
  }
};


// Digit i of a number of len words (zero above).
inline u64 digit(const u32 *w, int32_t len, int32_t i) {
  int32_t k = 2 * i;
  if (k + 1 < len) return ld64(w + k);
  return k < len ? w[k] : 0;
}

// v = floor((2^192 - 1) / (d1:d0)) - 2^64 for a normalised d1.
u64 reciprocal_3by2(u64 d1, u64 d0) {
  // Start from the reciprocal of d1 alone, which is never smaller.
  u128 num = (static_cast<u128>(~d1) << 64) | ~static_cast<u64>(0);
  u64 v = static_cast<u64>(num / d1);
  for (;;) {
    // (2^64 + v) * (d1:d0) < 2^192 ?
    u128 p0 = static_cast<u128>(v) * d0;
    u128 p1 = static_cast<u128>(v) * d1;
    u128 mid = (p0 >> 64) + static_cast<u64>(p1) + d0;
    u128 top = (p1 >> 64) + (mid >> 64) + d1;
    if ((top >> 64) == 0) return v;
    --v;
  }
}

// (q, r) = (u2:u1:u0) divmod (d1:d0), given (u2:u1) < (d1:d0), d1 normalised.
inline u64 div_3by2(u64 u2, u64 u1, u64 u0, u64 d1, u64 d0, u64 v, u128 *rem) {
  const u128 dd = (static_cast<u128>(d1) << 64) | d0;
  u128 q = static_cast<u128>(v) * u2 + ((static_cast<u128>(u2) << 64) | u1);
  u64 q1 = static_cast<u64>(q >> 64), q0 = static_cast<u64>(q);
  u64 r1 = u1 - q1 * d1;
  u128 r = ((static_cast<u128>(r1) << 64) | u0) - static_cast<u128>(d0) * q1 - dd;
  ++q1;
  if (static_cast<u64>(r >> 64) >= q0) {
    --q1;
    r += dd;
  }
  if (r >= dd) {
    ++q1;
    r -= dd;
  }
  *rem = r;
  return q1;
}

int set_zero(MpInt *x) { return mp_set_word(0, x); }

// dst (len words rounded up to digits, plus one digit) = src << s, 0 <= s < 64.
void shift_digits(u32 *dst, const u32 *src, int32_t len, int s) {
  const int32_t n = (len + 1) / 2;
  u64 prev = 0;
  for (int32_t i = 0; i < n; ++i) {
    u64 x = 2 * i + 1 < len ? ld64(src + 2 * i) : src[2 * i];
    st64(dst + 2 * i, s == 0 ? x : (x << s) | (prev >> (64 - s)));
    prev = x;
  }
  if (s != 0 && (prev >> (64 - s)) != 0) st64(dst + 2 * n, prev >> (64 - s));
}

// win[0..n-1] -= q * D[0..n-1] (digits); returns the borrow digit.
u64 submul_portable(u32 *win, const u32 *D, int32_t n, u64 q) {
  u64 borrow = 0;
  for (int32_t i = 0; i < n; ++i) {
    // 64-bit halves only: g++ keeps them in registers (a 128-bit sum here
    // goes through the stack)
    u128 p = static_cast<u128>(q) * ld64(D + 2 * i);
    u64 lo = static_cast<u64>(p), hi = static_cast<u64>(p >> 64);
    lo += borrow;
    hi += lo < borrow;
    u64 x = ld64(win + 2 * i);
    st64(win + 2 * i, x - lo);
    borrow = hi + (x < lo);
  }
  return borrow;
}

#if defined(__x86_64__)
// The same pass with MUL, two digits a turn: per digit the product, the
// incoming borrow added to its low half, the subtraction from the window,
// and both carries folded into the next borrow.
inline __attribute__((always_inline)) u64 submul_x86(u32 *win, const u32 *D, int32_t n, u64 q) {
  u64 borrow = 0;
  u64 pairs = static_cast<u64>(n) / 2;
  if (pairs != 0) {
    u64 lo, hi, t;
    __asm__ __volatile__(
        "1:\n\t"
        "movq 0(%[d]), %%rax\n\t"
        "mulq %[q]\n\t"
        "addq %[b], %%rax\n\t"
        "adcq $0, %%rdx\n\t"
        "movq %%rdx, %[t]\n\t"
        "subq %%rax, 0(%[w])\n\t"
        "adcq $0, %[t]\n\t"
        "movq 8(%[d]), %%rax\n\t"
        "mulq %[q]\n\t"
        "addq %[t], %%rax\n\t"
        "adcq $0, %%rdx\n\t"
        "movq %%rdx, %[b]\n\t"
        "subq %%rax, 8(%[w])\n\t"
        "adcq $0, %[b]\n\t"
        "leaq 16(%[d]), %[d]\n\t"
        "leaq 16(%[w]), %[w]\n\t"
        "decq %[k]\n\t"
        "jnz 1b\n\t"
        : [b] "+&r"(borrow), [t] "=&r"(t), "=&a"(lo), "=&d"(hi), [d] "+r"(D), [w] "+r"(win),
          [k] "+r"(pairs)
        : [q] "r"(q)
        : "cc", "memory");
  }
  if (n & 1) {
    u128 p = static_cast<u128>(q) * ld64(D);
    u64 lo = static_cast<u64>(p), hi = static_cast<u64>(p >> 64);
    lo += borrow;
    hi += lo < borrow;
    u64 x = ld64(win);
    st64(win, x - lo);
    borrow = hi + (x < lo);
  }
  return borrow;
}
#endif

#if defined(__x86_64__)
// The pass with MULX and the two carry chains of ADCX (the product row:
// low halves plus the previous high half) and ADOX (its subtraction from the
// window, as ~(~w + p), whose carry is the borrow), so that neither chain
// waits on the other.  Only run where CPUID reports BMI2 and ADX.
// Short passes (fewer than eight digits) one digit a turn.
inline __attribute__((always_inline)) u64 submul_adx_short(u32 *win, const u32 *D, int32_t n,
                                                          u64 q) {
  u64 lo, h1, hi, t;
  u64 count = static_cast<u64>(n);
  __asm__ __volatile__(
      "xorl %k[hi], %k[hi]\n\t"
      "jrcxz 2f\n\t"
      "1:\n\t"
      "mulxq (%[d]), %[lo], %[h1]\n\t"
      "adcxq %[hi], %[lo]\n\t"
      "movq (%[w]), %[t]\n\t"
      "notq %[t]\n\t"
      "adoxq %[lo], %[t]\n\t"
      "notq %[t]\n\t"
      "movq %[t], (%[w])\n\t"
      "movq %[h1], %[hi]\n\t"
      "leaq 8(%[d]), %[d]\n\t"
      "leaq 8(%[w]), %[w]\n\t"
      "leaq -1(%%rcx), %%rcx\n\t"
      "jrcxz 2f\n\t"
      "jmp 1b\n\t"
      "2:\n\t"
      "movl $0, %k[lo]\n\t"
      "adcxq %[lo], %[hi]\n\t"
      "adoxq %[lo], %[hi]\n\t"
      : [lo] "=&r"(lo), [h1] "=&r"(h1), [hi] "=&r"(hi), [t] "=&r"(t), [d] "+r"(D), [w] "+r"(win),
        "+c"(count)
      : "d"(q)
      : "cc", "memory");
  return hi;
}

__attribute__((noinline)) u64 submul_adx(u32 *win, const u32 *D, int32_t n, u64 q) {
  // Eight digits a turn; a length that is not a multiple of eight enters
  // the first turn at digit (-n) mod 8 with the pointers moved back as far,
  // found by a ladder of LEA and JRCXZ (which, like the loop control, leave
  // both carry flags as the XORs cleared them; both carry registers are
  // zero, so every entry sees a zero carry).
  u64 lo, h1, hi, t;
  const u64 blocks = (static_cast<u64>(n) + 7) / 8;
  u64 count = static_cast<u64>(-n) & 7u;
  __asm__ __volatile__(
      TK_ADX_PASS_ENTRY("d", "w")
      "20:\n\t"
      "mulxq 0(%[d]), %[lo], %[h1]\n\t"
      "adcxq %[hi], %[lo]\n\t"
      "movq 0(%[w]), %[t]\n\t"
      "notq %[t]\n\t"
      "adoxq %[lo], %[t]\n\t"
      "notq %[t]\n\t"
      "movq %[t], 0(%[w])\n\t"
      "21:\n\t"
      "mulxq 8(%[d]), %[lo], %[hi]\n\t"
      "adcxq %[h1], %[lo]\n\t"
      "movq 8(%[w]), %[t]\n\t"
      "notq %[t]\n\t"
      "adoxq %[lo], %[t]\n\t"
      "notq %[t]\n\t"
      "movq %[t], 8(%[w])\n\t"
      "22:\n\t"
      "mulxq 16(%[d]), %[lo], %[h1]\n\t"
      "adcxq %[hi], %[lo]\n\t"
      "movq 16(%[w]), %[t]\n\t"
      "notq %[t]\n\t"
      "adoxq %[lo], %[t]\n\t"
      "notq %[t]\n\t"
      "movq %[t], 16(%[w])\n\t"
      "23:\n\t"
      "mulxq 24(%[d]), %[lo], %[hi]\n\t"
      "adcxq %[h1], %[lo]\n\t"
      "movq 24(%[w]), %[t]\n\t"
      "notq %[t]\n\t"
      "adoxq %[lo], %[t]\n\t"
      "notq %[t]\n\t"
      "movq %[t], 24(%[w])\n\t"
      "24:\n\t"
      "mulxq 32(%[d]), %[lo], %[h1]\n\t"
      "adcxq %[hi], %[lo]\n\t"
      "movq 32(%[w]), %[t]\n\t"
      "notq %[t]\n\t"
      "adoxq %[lo], %[t]\n\t"
      "notq %[t]\n\t"
      "movq %[t], 32(%[w])\n\t"
      "25:\n\t"
      "mulxq 40(%[d]), %[lo], %[hi]\n\t"
      "adcxq %[h1], %[lo]\n\t"
      "movq 40(%[w]), %[t]\n\t"
      "notq %[t]\n\t"
      "adoxq %[lo], %[t]\n\t"
      "notq %[t]\n\t"
      "movq %[t], 40(%[w])\n\t"
      "26:\n\t"
      "mulxq 48(%[d]), %[lo], %[h1]\n\t"
      "adcxq %[hi], %[lo]\n\t"
      "movq 48(%[w]), %[t]\n\t"
      "notq %[t]\n\t"
      "adoxq %[lo], %[t]\n\t"
      "notq %[t]\n\t"
      "movq %[t], 48(%[w])\n\t"
      "27:\n\t"
      "mulxq 56(%[d]), %[lo], %[hi]\n\t"
      "adcxq %[h1], %[lo]\n\t"
      "movq 56(%[w]), %[t]\n\t"
      "notq %[t]\n\t"
      "adoxq %[lo], %[t]\n\t"
      "notq %[t]\n\t"
      "movq %[t], 56(%[w])\n\t"
      "leaq 64(%[d]), %[d]\n\t"
      "leaq 64(%[w]), %[w]\n\t"
      "leaq -1(%%rcx), %%rcx\n\t"
      "jrcxz 30f\n\t"
      "jmp 20b\n\t"
      "30:\n\t"
      "movl $0, %k[lo]\n\t"
      "adcxq %[lo], %[hi]\n\t"
      "adoxq %[lo], %[hi]\n\t"
      : [lo] "=&r"(lo), [h1] "=&r"(h1), [hi] "=&r"(hi), [t] "=&r"(t), [d] "+r"(D), [w] "+r"(win),
        "+c"(count)
      : [blocks] "r"(blocks), "d"(q)
      : "cc", "memory");
  return hi;
}

bool adx_present() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;  // BMI2, ADX
}
#endif

// The product pass a division uses, chosen once per division.
enum class Pass { kPortable, kMul, kAdx };

inline Pass choose_pass() {
#if defined(__x86_64__)
  static const bool adx = adx_present();
  const int variant = tkmp::digit_variant();
  if (adx && (variant == 0 || variant == 3)) return Pass::kAdx;
  if (variant != 1) return Pass::kMul;
#endif
  return Pass::kPortable;
}

// Inlined into the division loop (short passes run there); the long
// MULX/ADX pass stays a call.
inline __attribute__((always_inline)) u64 submul(Pass pass, u32 *win, const u32 *D, int32_t n,
                                                 u64 q) {
#if defined(__x86_64__)
  if (pass == Pass::kAdx) return n < 8 ? submul_adx_short(win, D, n, q) : submul_adx(win, D, n, q);
  if (pass == Pass::kMul) return submul_x86(win, D, n, q);
#endif
  return submul_portable(win, D, n, q);
}

// win[0..n-1] += D[0..n-1]; returns the carry.
u64 add_back(u32 *win, const u32 *D, int32_t n) {
  u64 carry = 0;
  for (int32_t i = 0; i < n; ++i) {
    u128 sum = static_cast<u128>(ld64(win + 2 * i)) + ld64(D + 2 * i) + carry;
    st64(win + 2 * i, static_cast<u64>(sum));
    carry = static_cast<u64>(sum >> 64);
  }
  return carry;
}

// a > d, d of one 64-bit digit (d >= 2).
int divide_by_digit(const MpInt *a, u64 dv, MpInt *q, MpInt *r) {
  const int32_t ad = (a->length + 1) / 2;
  int rc = mp_reserve(2 * ad, q);
  if (rc != 0) return rc;
  rc = mp_reserve(2, r);
  if (rc != 0) return rc;
  u64 rem = 0;
  for (int32_t i = ad - 1; i >= 0; --i) {
    u128 num = (static_cast<u128>(rem) << 64) | digit(a->words, a->length, i);
    u64 qd = static_cast<u64>(num / dv);
    rem = static_cast<u64>(num - static_cast<u128>(qd) * dv);
    st64(q->words + 2 * i, qd);
  }
  q->length = 2 * ad;
  mp_trim(2 * ad - 1, q);
  st64(r->words, rem);
  r->length = 2;
  mp_trim(1, r);
  return 0;
}

}  // namespace

extern "C" {

uint32_t mp_div_estimate(uint32_t hi, uint32_t lo, uint32_t d) {
  if (hi == d || d == 0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(((static_cast<uint64_t>(hi) << 32) | lo) / d);
}

int mp_divmod(const MpInt *a, const MpInt *d, MpInt *q, MpInt *r) {
  if (d->length < 1 || d->words == nullptr) return MP_E_DIVIDE_BY_ZERO;
  if (d->length == 1) {
    if (d->words[0] == 0) return MP_E_DIVIDE_BY_ZERO;
    if (d->words[0] == 1) {
      int rc = mp_copy(a, q);
      return rc != 0 ? rc : set_zero(r);
    }
  }
  int c = mp_cmp(a, d);
  if (c < 0) {
    int rc = set_zero(q);
    return rc != 0 ? rc : mp_copy(a, r);
  }
  if (c == 0) {
    int rc = mp_set_word(1, q);
    return rc != 0 ? rc : set_zero(r);
  }

  const int32_t dn = (d->length + 1) / 2;  // divisor digits
  if (dn == 1) return divide_by_digit(a, digit(d->words, d->length, 0), q, r);
  const int32_t ad = (a->length + 1) / 2;  // dividend digits (ad >= dn)
  const int32_t qn = ad - dn + 1;

  // Normalised divisor D and window U = a shifted (ad + 1 digits, in r).
  // The normalised divisor lives on the stack up to 64 digits (wiped on
  // return), in a local record beyond.
  LocalMp dnorm;
  StackWords<128> dstack;
  u32 *D = dstack.words;
  if (dn > 64) {
    int rc = mp_reserve(2 * dn, &dnorm.v);
    if (rc != 0) return rc;
    D = dnorm.v.words;
  } else {
    dstack.used = 2 * dn;
  }
  int rc = mp_reserve(2 * (ad + 1), r);
  if (rc != 0) return rc;
  rc = mp_reserve(2 * qn, q);
  if (rc != 0) return rc;

  const int s = __builtin_clzll(digit(d->words, d->length, dn - 1));
  u32 *U = r->words, *Q = q->words;
  shift_digits(D, d->words, d->length, s);
  U[2 * ad] = U[2 * ad + 1] = 0;
  shift_digits(U, a->words, a->length, s);

  const u64 d1 = ld64(D + 2 * (dn - 1)), d0 = ld64(D + 2 * (dn - 2));
  const u64 v = reciprocal_3by2(d1, d0);
  const Pass pass = choose_pass();
  for (int32_t j = qn - 1; j >= 0; --j) {
    u32 *win = U + 2 * j;  // dn + 1 digits
    u64 u2 = ld64(win + 2 * dn), u1 = ld64(win + 2 * (dn - 1)), u0 = ld64(win + 2 * (dn - 2));
    u64 qhat;
    if (u2 == d1 && u1 == d0) {
      // The estimate saturates; it is at most one too large.
      qhat = ~static_cast<u64>(0);
      u64 borrow = submul(pass, win, D, dn, qhat);
      u64 top = u2 - borrow;
      if (u2 < borrow) {
        --qhat;
        top += add_back(win, D, dn);
      }
      st64(win + 2 * dn, top);
    } else {
      // The 3-by-2 step leaves the top two digits of the new window in rem;
      // only the lower dn - 2 digits take the product pass.
      u128 rem;
      qhat = div_3by2(u2, u1, u0, d1, d0, v, &rem);
      u64 cy = submul(pass, win, D, dn - 2, qhat);
      u64 r0 = static_cast<u64>(rem), r1 = static_cast<u64>(rem >> 64);
      u64 b0 = r0 < cy;
      r0 -= cy;
      u64 b1 = r1 < b0;
      r1 -= b0;
      st64(win + 2 * (dn - 2), r0);
      if (b1 != 0) {  // one too large: add the divisor back
        --qhat;
        r1 += d1 + add_back(win, D, dn - 1);
      }
      st64(win + 2 * (dn - 1), r1);
      st64(win + 2 * dn, 0);
    }
    st64(Q + 2 * j, qhat);
  }

  // Remainder: the low dn digits of U shifted back.
  if (s != 0) {
    for (int32_t i = 0; i < dn; ++i) {
      u64 lo = ld64(U + 2 * i) >> s;
      u64 hi = i + 1 < dn ? ld64(U + 2 * (i + 1)) << (64 - s) : 0;
      st64(U + 2 * i, lo | hi);
    }
  }
  r->length = 2 * dn;
  mp_trim(2 * dn - 1, r);
  q->length = 2 * qn;
  mp_trim(2 * qn - 1, q);
  return 0;
}

int mp_mod(const MpInt *a, const MpInt *m, MpInt *out) {
  LocalMp quotient;
  return mp_divmod(a, m, &quotient.v, out);
}

int mp_mod_word(const MpInt *x, uint32_t w, uint32_t *out) {
  if (w == 0) return MP_E_BAD_MODULUS;
  if (w > 0xFFFFu) return mp_mod_word_large(x, w, out);
  // Horner's rule in base 2^16: every intermediate value fits 32 bits.
  const uint32_t b = 0x10000u % w;
  uint32_t t = x->words[x->length - 1];
  uint32_t c = ((t & 0xFFFFu) + b * ((t >> 16) % w)) % w;
  for (int32_t i = x->length - 2; i >= 0; --i) {
    t = x->words[i];
    c = ((t & 0xFFFFu) + b * ((b * c + (t >> 16)) % w)) % w;
  }
  *out = c;
  return 0;
}

int mp_mod_word_large(const MpInt *x, uint32_t w, uint32_t *out) {
  if (w == 0) return MP_E_BAD_MODULUS;
  uint32_t t = 0u - w;  // 2^32 - w, then mod w
  if (t >= w) t %= w;
  LocalMp W, T, R, A;
  int rc = mp_set_word(w, &W.v);
  if (rc == 0) rc = mp_set_word(t, &T.v);
  if (rc == 0) rc = mp_reserve(2, &A.v);
  if (rc == 0) rc = mp_set_word(x->words[x->length - 1], &A.v);
  if (rc == 0) rc = mp_mod(&A.v, &W.v, &R.v);
  for (int32_t i = x->length - 2; rc == 0 && i >= 0; --i) {
    rc = mp_mul(&T.v, &R.v, &A.v);
    if (rc == 0) rc = mp_add_word(x->words[i], &A.v);
    if (rc == 0) rc = mp_mod(&A.v, &W.v, &R.v);
  }
  if (rc == 0) *out = R.v.words[0];
  return rc;
}

}  // extern "C"
