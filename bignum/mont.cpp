// Montgomery arithmetic: the constant, conversions, and the dispatched and
// generic square and product.
//
// The generic pair computes on 64-bit digits with 128-bit intermediate sums,
// by one of three sets of digit routines:
//  - on processors with BMI2 and ADX, the product (or square) is formed row
//    by row with MULX and the two carry chains of ADCX/ADOX, then reduced
//    digit-serially by the same rows;
//  - on other x86-64 processors, for an even word count, the product and the
//    reduction are interleaved column by column in a three-digit accumulator
//    with MUL, ADD and ADC;
//  - the portable forms of both (every other processor, and the tests).
// For an odd word count the first quotient digit is a 32-bit one, so that the
// reduction divides by exactly R = 2^(32L).  The quotient of a Montgomery
// reduction is the unique Q in [0, R) that makes t + Q*m divisible by R, so
// every digit size gives the same value before the final comparison with m,
// and the same output words.
#include "bignum/mont_internal.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "bignum/kernels.h"
#include "bignum/mp_internal.h"

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

// Longest modulus (in 32-bit words) the 64-bit-digit routines handle with
// their stack buffers; longer moduli run word by word on the record.
constexpr int32_t kMaxDigitWords = 512;
constexpr int32_t kMaxDigits = kMaxDigitWords / 2;

// Digit buffers of one square or product, on the stack: the operands, the
// quotient digits, the result and (odd word counts) the double-length
// product lie in one block, whose part in use is wiped on every way out.
struct Scratch {
  u64 m[kMaxDigits];
  u64 block[6 * kMaxDigits + 3];
  u64 *a, *b, *u, *r, *t;
  size_t used;
  Scratch(int32_t n, bool withProduct)
      : a(block), b(block + n), u(block + 2 * n), r(block + 3 * n), t(block + 4 * n + 1),
        used(static_cast<size_t>(withProduct ? 6 * n + 3 : 4 * n + 1) * sizeof(u64)) {}
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  ~Scratch() { tkmem_fill(block, 0, used); }
};

// (c0, c1, c2) += x * y, and the additions of one digit and of a
// three-digit value.
struct PortableMac {
  static inline void mac(u64 &c0, u64 &c1, u64 &c2, u64 x, u64 y) {
    const u128 p = static_cast<u128>(x) * y;
    const u128 s = static_cast<u128>(c0) + static_cast<u64>(p);
    c0 = static_cast<u64>(s);
    const u128 s2 = static_cast<u128>(c1) + static_cast<u64>(p >> 64) + static_cast<u64>(s >> 64);
    c1 = static_cast<u64>(s2);
    c2 += static_cast<u64>(s2 >> 64);
  }
  static inline void add3(u64 &c0, u64 &c1, u64 &c2, u64 e0, u64 e1, u64 e2) {
    const u128 s = static_cast<u128>(c0) + e0;
    c0 = static_cast<u64>(s);
    const u128 s2 = static_cast<u128>(c1) + e1 + static_cast<u64>(s >> 64);
    c1 = static_cast<u64>(s2);
    c2 += e2 + static_cast<u64>(s2 >> 64);
  }
};

#if defined(__x86_64__)
struct AsmMac {
  static inline void mac(u64 &c0, u64 &c1, u64 &c2, u64 x, u64 y) {
    u64 lo, hi;
    __asm__("mulq %[y]" : "=a"(lo), "=d"(hi) : "a"(x), [y] "rm"(y) : "cc");
    __asm__("addq %[lo], %[c0]\n\tadcq %[hi], %[c1]\n\tadcq $0, %[c2]"
            : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2)
            : [lo] "r"(lo), [hi] "r"(hi)
            : "cc");
  }
  static inline void add3(u64 &c0, u64 &c1, u64 &c2, u64 e0, u64 e1, u64 e2) {
    __asm__("addq %[e0], %[c0]\n\tadcq %[e1], %[c1]\n\tadcq %[e2], %[c2]"
            : [c0] "+r"(c0), [c1] "+r"(c1), [c2] "+r"(c2)
            : [e0] "r"(e0), [e1] "r"(e1), [e2] "r"(e2)
            : "cc");
  }
};
#else
using AsmMac = PortableMac;
#endif

// Digit routines: 0 chooses the fastest this processor runs, 1 the
// portable forms, 2 the x86-64 MUL forms, 3 the MULX/ADX rows.
std::atomic<int> g_digit_variant{0};

enum class Digits { kPortable, kMul, kAdx };

bool adx_available();

Digits digit_routines() {
  static const bool adx = adx_available();
  const int v = g_digit_variant.load(std::memory_order_relaxed);
#if defined(__x86_64__)
  if (v == 1) return Digits::kPortable;
  if (v == 2 || !adx) return Digits::kMul;
  return Digits::kAdx;
#else
  (void)v;
  (void)adx;
  return Digits::kPortable;
#endif
}

// (c0, c1, c2) += sum of x[j] * y[-j] for j < count (y runs downward).
template <class Mac>
inline void dot(u64 &c0, u64 &c1, u64 &c2, const u64 *x, const u64 *y, int32_t count) {
  const u64 *const end = x + count;
  while (end - x >= 4) {
    Mac::mac(c0, c1, c2, x[0], y[0]);
    Mac::mac(c0, c1, c2, x[1], y[-1]);
    Mac::mac(c0, c1, c2, x[2], y[-2]);
    Mac::mac(c0, c1, c2, x[3], y[-3]);
    x += 4;
    y -= 4;
  }
  while (x != end) Mac::mac(c0, c1, c2, *x++, *y--);
}

// Interleaved Montgomery product for an even word count: r (n + 1 digits) =
// (a*b + Q*m) / 2^(64n), below 2m.  u receives the quotient digits.
template <class Mac>
void fused_mul(const u64 *a, const u64 *b, const u64 *m, int32_t n, u64 mp, u64 *u, u64 *r) {
  u64 c0 = 0, c1 = 0, c2 = 0;
  for (int32_t k = 0; k < n; ++k) {
    dot<Mac>(c0, c1, c2, a, b + k, k + 1);
    dot<Mac>(c0, c1, c2, u, m + k, k);
    u[k] = c0 * mp;
    Mac::mac(c0, c1, c2, u[k], m[0]);
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  for (int32_t k = n; k < 2 * n - 1; ++k) {
    dot<Mac>(c0, c1, c2, a + (k - n + 1), b + (n - 1), 2 * n - 1 - k);
    dot<Mac>(c0, c1, c2, u + (k - n + 1), m + (n - 1), 2 * n - 1 - k);
    r[k - n] = c0;
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  r[n - 1] = c0;
  r[n] = c1;
}

// The same for a*a: each column's cross products are summed once, doubled,
// and the square of the middle digit added.
template <class Mac>
void fused_sqr(const u64 *a, const u64 *m, int32_t n, u64 mp, u64 *u, u64 *r) {
  u64 c0 = 0, c1 = 0, c2 = 0;
  for (int32_t k = 0; k < 2 * n - 1; ++k) {
    u64 e0 = 0, e1 = 0, e2 = 0;
    const int32_t lo = k < n ? 0 : k - n + 1;
    const int32_t hi = (k + 1) / 2;  // cross products a[i] * a[k - i] for lo <= i < hi
    dot<Mac>(e0, e1, e2, a + lo, a + (k - lo), hi - lo);
    e2 = (e2 << 1) | (e1 >> 63);
    e1 = (e1 << 1) | (e0 >> 63);
    e0 <<= 1;
    if ((k & 1) == 0) Mac::mac(e0, e1, e2, a[k / 2], a[k / 2]);
    Mac::add3(c0, c1, c2, e0, e1, e2);
    if (k < n) {
      dot<Mac>(c0, c1, c2, u, m + k, k);
      u[k] = c0 * mp;
      Mac::mac(c0, c1, c2, u[k], m[0]);
    } else {
      dot<Mac>(c0, c1, c2, u + (k - n + 1), m + (n - 1), 2 * n - 1 - k);
      r[k - n] = c0;
    }
    c0 = c1;
    c1 = c2;
    c2 = 0;
  }
  r[n - 1] = c0;
  r[n] = c1;
}

inline void load_digits(u64 *d, const uint32_t *w, int32_t len, int32_t n) {
  int32_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Two words, least significant first, are one digit in memory order.
  std::memcpy(d, w, static_cast<size_t>(len) * sizeof(uint32_t));
  i = len / 2;
  if (len & 1) d[i++] &= 0xFFFFFFFFu;
#else
  for (; 2 * i + 1 < len; ++i) d[i] = w[2 * i] | (static_cast<u64>(w[2 * i + 1]) << 32);
  if (2 * i < len) {
    d[i] = w[2 * i];
    ++i;
  }
#endif
  for (; i < n; ++i) d[i] = 0;
}

// r[0..n-1] += a[0..n-1] * w; returns the carry digit.
inline u64 addmul_1(u64 *r, const u64 *a, int32_t n, u64 w) {
  u64 c = 0;
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) {
    u128 t0 = static_cast<u128>(a[j]) * w + r[j] + c;
    r[j] = static_cast<u64>(t0);
    u128 t1 = static_cast<u128>(a[j + 1]) * w + r[j + 1] + static_cast<u64>(t0 >> 64);
    r[j + 1] = static_cast<u64>(t1);
    u128 t2 = static_cast<u128>(a[j + 2]) * w + r[j + 2] + static_cast<u64>(t1 >> 64);
    r[j + 2] = static_cast<u64>(t2);
    u128 t3 = static_cast<u128>(a[j + 3]) * w + r[j + 3] + static_cast<u64>(t2 >> 64);
    r[j + 3] = static_cast<u64>(t3);
    c = static_cast<u64>(t3 >> 64);
  }
  for (; j < n; ++j) {
    u128 t = static_cast<u128>(a[j]) * w + r[j] + c;
    r[j] = static_cast<u64>(t);
    c = static_cast<u64>(t >> 64);
  }
  return c;
}

// Row-wise multiply-accumulate: r[0..n-1] += a[0..n-1] * w, carry returned.
// double_add_squares: t[0..2na-1] = 2 * t + the squares a[i]^2 at digit 2i
// (the cross products of a square doubled and the diagonal added).
struct PortableRow {
  static inline u64 addmul(u64 *r, const u64 *a, int32_t n, u64 w) { return addmul_1(r, a, n, w); }
  // r[0..n-1] = x + y, carry returned.
  static inline u64 add_n(u64 *r, const u64 *x, const u64 *y, int32_t n) {
    u64 c = 0;
    for (int32_t k = 0; k < n; ++k) {
      const u128 s = static_cast<u128>(x[k]) + y[k] + c;
      r[k] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    return c;
  }
  static inline void double_add_squares(u64 *t, const u64 *a, int32_t na) {
    u64 bit = 0;
    for (int32_t k = 0; k < 2 * na; ++k) {
      const u64 nt = (t[k] << 1) | bit;
      bit = t[k] >> 63;
      t[k] = nt;
    }
    u64 c = 0;
    for (int32_t i = 0; i < na; ++i) {
      const u128 s = static_cast<u128>(a[i]) * a[i];
      u128 x = static_cast<u128>(t[2 * i]) + static_cast<u64>(s) + c;
      t[2 * i] = static_cast<u64>(x);
      x = static_cast<u128>(t[2 * i + 1]) + static_cast<u64>(s >> 64) + static_cast<u64>(x >> 64);
      t[2 * i + 1] = static_cast<u64>(x);
      c = static_cast<u64>(x >> 64);
    }
  }
};

#if defined(__x86_64__)
// The same with MULX and the two carry chains of ADCX (CF: the high halves
// of the products) and ADOX (OF: the digits of r), eight digits per pass.
// Only run where CPUID reports BMI2 and ADX.
// One digit pair of a straight-line row: offsets o and p = o + 8.
#define TK_ADX_PAIR(o, p)                     \
  "mulxq " #o "(%[a]), %[lo], %[h1]\n\t"     \
  "adcxq %[hi], %[lo]\n\t"                  \
  "adoxq " #o "(%[r]), %[lo]\n\t"           \
  "movq %[lo], " #o "(%[r])\n\t"            \
  "mulxq " #p "(%[a]), %[lo], %[hi]\n\t"     \
  "adcxq %[h1], %[lo]\n\t"                  \
  "adoxq " #p "(%[r]), %[lo]\n\t"           \
  "movq %[lo], " #p "(%[r])\n\t"

// A 32-digit row (the 2048-bit modulus) without loop control.
inline u64 adx_addmul_32(u64 *r, const u64 *a, u64 w) {
  u64 lo, h1, hi;
  __asm__ __volatile__(
      "xorl %k[hi], %k[hi]\n\t"
        TK_ADX_PAIR(0, 8)
        TK_ADX_PAIR(16, 24)
        TK_ADX_PAIR(32, 40)
        TK_ADX_PAIR(48, 56)
        TK_ADX_PAIR(64, 72)
        TK_ADX_PAIR(80, 88)
        TK_ADX_PAIR(96, 104)
        TK_ADX_PAIR(112, 120)
        TK_ADX_PAIR(128, 136)
        TK_ADX_PAIR(144, 152)
        TK_ADX_PAIR(160, 168)
        TK_ADX_PAIR(176, 184)
        TK_ADX_PAIR(192, 200)
        TK_ADX_PAIR(208, 216)
        TK_ADX_PAIR(224, 232)
        TK_ADX_PAIR(240, 248)
      "movl $0, %k[lo]\n\t"
      "adcxq %[lo], %[hi]\n\t"
      "adoxq %[lo], %[hi]\n\t"
      : [lo] "=&r"(lo), [h1] "=&r"(h1), [hi] "=&r"(hi)
      : [a] "r"(a), [r] "r"(r), "d"(w)
      : "cc", "memory");
  return hi;
}
#undef TK_ADX_PAIR

struct AdxRow {
  static inline u64 addmul(u64 *r, const u64 *a, int32_t n, u64 w) {
    if (n == 32) return adx_addmul_32(r, a, w);
    if (n <= 0) return 0;
    // The row runs in blocks of eight digits; a length that is not a
    // multiple of eight enters the first block at digit j = (-n) mod 8, with
    // the pointers moved back j digits.  The entry is found by a ladder of
    // LEA and JRCXZ, which leave both carry flags alone, after the XORs have
    // cleared them (both carry registers are zero, so any entry sees a zero
    // carry).  The loop control uses LEA and JRCXZ too.
    u64 lo, h1, hi;
    const u64 skip = static_cast<u64>(-n) & 7u;
    const u64 blocks = (static_cast<u64>(n) + 7) / 8;
    u64 count = skip;
    __asm__ __volatile__(
        TK_ADX_PASS_ENTRY("a", "r")
        "20:\n\t"
        "mulxq 0(%[a]), %[lo], %[h1]\n\t"
        "adcxq %[hi], %[lo]\n\t"
        "adoxq 0(%[r]), %[lo]\n\t"
        "movq %[lo], 0(%[r])\n\t"
        "21:\n\t"
        "mulxq 8(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[h1], %[lo]\n\t"
        "adoxq 8(%[r]), %[lo]\n\t"
        "movq %[lo], 8(%[r])\n\t"
        "22:\n\t"
        "mulxq 16(%[a]), %[lo], %[h1]\n\t"
        "adcxq %[hi], %[lo]\n\t"
        "adoxq 16(%[r]), %[lo]\n\t"
        "movq %[lo], 16(%[r])\n\t"
        "23:\n\t"
        "mulxq 24(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[h1], %[lo]\n\t"
        "adoxq 24(%[r]), %[lo]\n\t"
        "movq %[lo], 24(%[r])\n\t"
        "24:\n\t"
        "mulxq 32(%[a]), %[lo], %[h1]\n\t"
        "adcxq %[hi], %[lo]\n\t"
        "adoxq 32(%[r]), %[lo]\n\t"
        "movq %[lo], 32(%[r])\n\t"
        "25:\n\t"
        "mulxq 40(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[h1], %[lo]\n\t"
        "adoxq 40(%[r]), %[lo]\n\t"
        "movq %[lo], 40(%[r])\n\t"
        "26:\n\t"
        "mulxq 48(%[a]), %[lo], %[h1]\n\t"
        "adcxq %[hi], %[lo]\n\t"
        "adoxq 48(%[r]), %[lo]\n\t"
        "movq %[lo], 48(%[r])\n\t"
        "27:\n\t"
        "mulxq 56(%[a]), %[lo], %[hi]\n\t"
        "adcxq %[h1], %[lo]\n\t"
        "adoxq 56(%[r]), %[lo]\n\t"
        "movq %[lo], 56(%[r])\n\t"
        "leaq 64(%[a]), %[a]\n\t"
        "leaq 64(%[r]), %[r]\n\t"
        "leaq -1(%%rcx), %%rcx\n\t"
        "jrcxz 30f\n\t"
        "jmp 20b\n\t"
        "30:\n\t"
        "movl $0, %k[lo]\n\t"
        "adcxq %[lo], %[hi]\n\t"
        "adoxq %[lo], %[hi]\n\t"
        : [lo] "=&r"(lo), [h1] "=&r"(h1), [hi] "=&r"(hi), [a] "+r"(a), [r] "+r"(r), "+c"(count)
        : [blocks] "r"(blocks), "d"(w)
        : "cc", "memory");
    return hi;
  }
  // The sum on the ADC chain, four digits per pass after the n mod 4 first.
  static inline u64 add_n(u64 *r, const u64 *x, const u64 *y, int32_t n) {
    u64 c = 0;
    int32_t k = 0;
    for (; k < (n & 3); ++k) {
      const u128 s = static_cast<u128>(x[k]) + y[k] + c;
      r[k] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    u64 blocks = static_cast<u64>(n) / 4, v;
    r += k;
    x += k;
    y += k;
    __asm__ __volatile__(
        "addq $-1, %[c]\n\t" /* CF = carry in */
        "jrcxz 2f\n\t"
        "1:\n\t"
        "movq 0(%[x]), %[v]\n\t"
        "adcq 0(%[y]), %[v]\n\t"
        "movq %[v], 0(%[r])\n\t"
        "movq 8(%[x]), %[v]\n\t"
        "adcq 8(%[y]), %[v]\n\t"
        "movq %[v], 8(%[r])\n\t"
        "movq 16(%[x]), %[v]\n\t"
        "adcq 16(%[y]), %[v]\n\t"
        "movq %[v], 16(%[r])\n\t"
        "movq 24(%[x]), %[v]\n\t"
        "adcq 24(%[y]), %[v]\n\t"
        "movq %[v], 24(%[r])\n\t"
        "leaq 32(%[x]), %[x]\n\t"
        "leaq 32(%[y]), %[y]\n\t"
        "leaq 32(%[r]), %[r]\n\t"
        "leaq -1(%%rcx), %%rcx\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "movl $0, %k[c]\n\t"
        "adcq $0, %[c]\n\t"
        : [c] "+r"(c), [v] "=&r"(v), [x] "+r"(x), [y] "+r"(y), [r] "+r"(r), "+c"(blocks)
        :
        : "cc", "memory");
    return c;
  }
  // One pass: ADOX doubles t (x + x + OF carries the bit shifted out), ADCX
  // adds the squares.  Both chains end clear, since the result is a^2.
  static inline void double_add_squares(u64 *t, const u64 *a, int32_t na) {
    u64 lo, hi, x0, x1, sq;
    u64 count = static_cast<u64>(na);
    __asm__ __volatile__(
        "xorl %k[lo], %k[lo]\n\t"
        "jrcxz 2f\n\t"
        "1:\n\t"
        "movq 0(%[a]), %[sq]\n\t"
        "mulxq %[sq], %[lo], %[hi]\n\t"
        "movq 0(%[t]), %[x0]\n\t"
        "adoxq %[x0], %[x0]\n\t"
        "adcxq %[lo], %[x0]\n\t"
        "movq %[x0], 0(%[t])\n\t"
        "movq 8(%[t]), %[x1]\n\t"
        "adoxq %[x1], %[x1]\n\t"
        "adcxq %[hi], %[x1]\n\t"
        "movq %[x1], 8(%[t])\n\t"
        "leaq 8(%[a]), %[a]\n\t"
        "leaq 16(%[t]), %[t]\n\t"
        "leaq -1(%%rcx), %%rcx\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        : [lo] "=&r"(lo), [hi] "=&r"(hi), [x0] "=&r"(x0), [x1] "=&r"(x1), [sq] "=&d"(sq),
          [a] "+r"(a), [t] "+r"(t), "+c"(count)
        :
        : "cc", "memory");
  }
};

bool adx_available() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;  // BMI2, ADX
}
#else
using AdxRow = PortableRow;
bool adx_available() { return false; }
#endif

// t[0..na+nb-1] = a * b; t has room for na + nb digits.
template <class Row>
void digits_mul(u64 *t, const u64 *a, int32_t na, const u64 *b, int32_t nb) {
  // Row i adds into t[i..i+nb-1] and stores t[i+nb]: only the first row's
  // digits are read before they are written.
  for (int32_t k = 0; k < nb; ++k) t[k] = 0;
  for (int32_t i = 0; i < na; ++i) t[i + nb] = Row::addmul(t + i, b, nb, a[i]);
}

// t[0..2na-1] = a^2.
template <class Row>
void digits_sqr(u64 *t, const u64 *a, int32_t na) {
  // Row i adds into t[2i+1..i+na-1] and stores t[i+na]; t[0..na-1] and the
  // top digit are the ones no row stores first.
  for (int32_t k = 0; k < na; ++k) t[k] = 0;
  t[2 * na - 1] = 0;
  for (int32_t i = 0; i + 1 < na; ++i)
    t[i + na] = Row::addmul(t + 2 * i + 1, a + i + 1, na - 1 - i, a[i]);
  Row::double_add_squares(t, a, na);
}

// Montgomery reduction of t (2n + 1 digits, t < m * 2^(32L)) by R = 2^(32L)
// for m of n digits and L words.  r (n + 1 digits) receives (t + Q*m) / R,
// which is below 2m.  t is used as scratch.
template <class Row>
void digits_redc(u64 *t, const u64 *m, int32_t n, int32_t L, u64 mp64, uint32_t mp32, u64 *r) {
  if (L & 1) {
    // One 32-bit quotient digit first, then a 32-bit shift.
    const u64 u = static_cast<uint32_t>(static_cast<uint32_t>(t[0]) * mp32);
    u64 c = Row::addmul(t, m, n, u);
    for (int32_t k = n; c != 0 && k <= 2 * n; ++k) {
      const u128 s = static_cast<u128>(t[k]) + c;
      t[k] = static_cast<u64>(s);
      c = static_cast<u64>(s >> 64);
    }
    for (int32_t k = 0; k < 2 * n; ++k) t[k] = (t[k] >> 32) | (t[k + 1] << 32);
    t[2 * n] >>= 32;
  }
  const int32_t full = L >> 1;
  // Carry digit i belongs at position i + n; it is kept in t[i] (zero after
  // its row) and added once all rows are done.
  for (int32_t i = 0; i < full; ++i) t[i] = Row::addmul(t + i, m, n, t[i] * mp64);
  const int32_t d = n - full;
  for (int32_t k = 0; k < d; ++k) r[k] = t[full + k];
  const u64 c = Row::add_n(r + d, t + full + d, t, full);
  r[n] = t[full + n] + c;
}

// Stores the n-digit value r (r < 2m) into out as the final result: m is
// subtracted when r is not below m (equal gives zero).  out holds at least
// 2L + 3 words; words L..2L+2 are cleared.
void store_result(u64 *r, const u64 *m, int32_t n, int32_t L, MpInt *out) {
  int cmp = 0;
  if (r[n] != 0) {
    cmp = 1;
  } else {
    for (int32_t k = n - 1; k >= 0 && cmp == 0; --k)
      if (r[k] != m[k]) cmp = r[k] > m[k] ? 1 : -1;
  }
  if (cmp >= 0) {
    u64 borrow = 0;
    for (int32_t k = 0; k < n; ++k) {
      const u128 s = static_cast<u128>(r[k]) - m[k] - borrow;
      r[k] = static_cast<u64>(s);
      borrow = static_cast<u64>(s >> 64) & 1;
    }
  }
  uint32_t *w = out->words;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(w, r, static_cast<size_t>(L) * sizeof(uint32_t));
#else
  for (int32_t k = 0; k < L; ++k) w[k] = static_cast<uint32_t>(r[k / 2] >> (32 * (k & 1)));
#endif
  std::memset(w + L, 0, static_cast<size_t>(L + 3) * sizeof(uint32_t));
  mp_trim(L - 1, out);
}

u64 n0_inverse64(uint32_t m_prime, u64 m0) {
  // m_prime = -m^-1 mod 2^32; one Newton step lifts the inverse to 64 bits.
  const u64 inv32 = static_cast<uint32_t>(0u - m_prime);
  const u64 inv64 = inv32 * (2 - m0 * inv32);
  return 0 - inv64;
}

int reserve_generic(const MpInt *m, MpInt *out) {
  const int32_t L = m->length;
  if (out->capacity < 2 * L + 3) {
    const int rc = mp_reserve(2 * L + 3, out);
    if (rc != 0) return rc;
  }
  return 0;
}

// Final comparison of the record forms: equal to m gives zero, above m
// subtracts m once.
int settle_words(const MpInt *m, MpInt *out) {
  const int c = mp_cmp(out, m);
  if (c == 0) {
    out->words[0] = 0;
    out->length = 1;
    return 0;
  }
  if (c > 0) return mp_sub_from(m, out);
  return 0;
}

// Word-by-word Montgomery reduction of out (words 0..2L+2) and the final
// steps shared by the word forms of the square and the product.
int finish_words(int32_t from, const MpInt *m, uint32_t m_prime, MpInt *out) {
  const int32_t L = m->length;
  for (int32_t i = from; i < L; ++i) {
    const uint32_t u = out->words[i] * m_prime;
    mp_mul_add_word(u, m, 0, L, out, i);
  }
  out->length = 2 * L + 1;
  mp_shr_words(L, out);
  mp_trim(L, out);
  return settle_words(m, out);
}

int widen(int32_t L, MpInt *x) {
  if (x->length >= L) return 0;
  if (x->capacity < L) {
    const int rc = mp_grow(L, x);
    if (rc != 0) return rc;
  }
  for (int32_t k = x->length; k < L; ++k) x->words[k] = 0;
  return 0;
}

// 32-word square and product: the interleaved kernels, with the 16 quotient
// digits in the 32-word temporary.
int sqr_32(const MpInt *a, const MpInt *m, uint32_t m_prime, MpInt *out) {
  auto *U = static_cast<u64 *>(tkmem_alloc(16 * sizeof(u64)));
  if (U == nullptr) return MP_E_ALLOC;
  mont_sqr_fused_32(out->words, a->words, m->words, m_prime, U);
  tkmem_fill(U, 0, 16 * sizeof(u64));
  tkmem_free(U);
  return 0;
}

int mul_32(const MpInt *a, const MpInt *b, const MpInt *m, uint32_t m_prime, MpInt *out) {
  auto *U = static_cast<u64 *>(tkmem_alloc(16 * sizeof(u64)));
  if (U == nullptr) return MP_E_ALLOC;
  mont_mul_fused_32(out->words, a->words, b->words, m->words, m_prime, U);
  tkmem_fill(U, 0, 16 * sizeof(u64));
  tkmem_free(U);
  return 0;
}

int dispatch_start(const MpInt *m, MpInt *out) {
  const int32_t L = m->length;
  if (out->capacity < 3 * L) {
    const int rc = mp_reserve(3 * L, out);
    if (rc != 0) return rc;
  }
  out->length = 1;
  return 0;
}

}  // namespace

extern "C" {

int mont_n0_inverse(const MpInt *m, uint32_t *m_prime) {
  const uint32_t w = m->words[0];
  if ((w & 1u) == 0) return MP_E_BAD_MODULUS;
  uint32_t c = (w % 4u) > 2u ? 3u : 1u;
  for (int k = 3; k <= 32; ++k) {
    const uint32_t half = 1u << (k - 1);
    const uint32_t mask = k == 32 ? 0xFFFFFFFFu : (1u << k) - 1u;
    if (((w * c) & mask) > half) c += half;
  }
  *m_prime = 0u - c;
  return 0;
}

int mont_to_form(const MpInt *x, const MpInt *m, MpInt *out) {
  if (mp_cmp(x, m) >= 0) return MP_E_NOT_REDUCED;
  const int32_t L = m->length;
  MpInt t;
  mp_init(&t);
  int rc = mp_reserve(2 * L + 1, &t);
  if (rc == 0) rc = mp_copy(x, &t);
  if (rc == 0) rc = mp_shl_words(L, &t);
  if (rc == 0) rc = mp_mod(&t, m, out);
  mp_free(&t);
  return rc;
}

int mont_from_form(MpInt *x, const MpInt *m, uint32_t m_prime, MpInt *out) {
  uint32_t word = 1;
  MpInt one{1, 1, &word};
  return mont_mul_generic(x, &one, m, m_prime, out);
}

int mont_mul_generic_words(MpInt *a, MpInt *b, const MpInt *m, uint32_t m_prime, MpInt *out) {
  const int32_t L = m->length;
  int rc = reserve_generic(m, out);
  if (rc != 0) return rc;
  for (int32_t k = 0; k < 2 * L + 3; ++k) out->words[k] = 0;
  out->length = 1;
  int32_t i = 0;
  do {
    mp_mul_add_word(a->words[i], b, 0, b->length, out, i);
    const uint32_t u = out->words[i] * m_prime;
    mp_mul_add_word(u, m, 0, L, out, i);
    ++i;
  } while (i < a->length);
  return finish_words(i, m, m_prime, out);
}

int mont_sqr_generic_words(MpInt *a, const MpInt *m, uint32_t m_prime, MpInt *out) {
  const int32_t L = m->length;
  int rc = reserve_generic(m, out);
  if (rc != 0) return rc;
  for (int32_t k = 0; k < 2 * L + 3; ++k) out->words[k] = 0;
  out->length = 1;
  const int32_t n = a->length;
  if (n > 1) {
    for (int32_t i = 0; i + 1 < n; ++i) mp_mul_add_word(a->words[i], a, i + 1, n - 1 - i, out, 2 * i + 1);
    mp_trim(2 * L, out);
    rc = mp_shl_bits(1, out);
    if (rc != 0) return rc;
  }
  for (int32_t i = 0; i < n; ++i) {
    const u64 s = static_cast<u64>(a->words[i]) * a->words[i];
    u64 acc = static_cast<u64>(out->words[2 * i]) + static_cast<uint32_t>(s);
    out->words[2 * i] = static_cast<uint32_t>(acc);
    acc = (acc >> 32) + out->words[2 * i + 1] + (s >> 32);
    out->words[2 * i + 1] = static_cast<uint32_t>(acc);
    for (int32_t k = 2 * i + 2; (acc >> 32) != 0 && k < 2 * L + 3; ++k) {
      acc = (acc >> 32) + out->words[k];
      out->words[k] = static_cast<uint32_t>(acc);
    }
  }
  return finish_words(0, m, m_prime, out);
}

int mont_mul_generic(MpInt *a, MpInt *b, const MpInt *m, uint32_t m_prime, MpInt *out) {
  const int32_t L = m->length;
  if (L > kMaxDigitWords) return mont_mul_generic_words(a, b, m, m_prime, out);
  const int rc = reserve_generic(m, out);
  if (rc != 0) return rc;
  const int32_t n = (L + 1) / 2;
  const Digits routines = digit_routines();
  const bool rows = (L & 1) != 0 || routines == Digits::kAdx;
  Scratch s(n, rows);
  load_digits(s.m, m->words, L, n);
  const u64 mp64 = n0_inverse64(m_prime, s.m[0]);
  if (!rows) {
    load_digits(s.a, a->words, a->length, n);
    load_digits(s.b, b->words, b->length, n);
    if (routines == Digits::kPortable)
      fused_mul<PortableMac>(s.a, s.b, s.m, n, mp64, s.u, s.r);
    else
      fused_mul<AsmMac>(s.a, s.b, s.m, n, mp64, s.u, s.r);
  } else {
    const int32_t na = (a->length + 1) / 2, nb = (b->length + 1) / 2;
    load_digits(s.a, a->words, a->length, na);
    load_digits(s.b, b->words, b->length, nb);
    if (routines == Digits::kAdx) {
      digits_mul<AdxRow>(s.t, s.a, na, s.b, nb);
      for (int32_t k = na + nb; k <= 2 * n; ++k) s.t[k] = 0;
      digits_redc<AdxRow>(s.t, s.m, n, L, mp64, m_prime, s.r);
    } else {
      digits_mul<PortableRow>(s.t, s.a, na, s.b, nb);
      for (int32_t k = na + nb; k <= 2 * n; ++k) s.t[k] = 0;
      digits_redc<PortableRow>(s.t, s.m, n, L, mp64, m_prime, s.r);
    }
  }
  store_result(s.r, s.m, n, L, out);
  return 0;
}

int mont_sqr_generic(MpInt *a, const MpInt *m, uint32_t m_prime, MpInt *out) {
  const int32_t L = m->length;
  if (L > kMaxDigitWords) return mont_sqr_generic_words(a, m, m_prime, out);
  const int rc = reserve_generic(m, out);
  if (rc != 0) return rc;
  const int32_t n = (L + 1) / 2;
  const Digits routines = digit_routines();
  const bool rows = (L & 1) != 0 || routines == Digits::kAdx;
  Scratch s(n, rows);
  load_digits(s.m, m->words, L, n);
  const u64 mp64 = n0_inverse64(m_prime, s.m[0]);
  if (!rows) {
    load_digits(s.a, a->words, a->length, n);
    if (routines == Digits::kPortable)
      fused_sqr<PortableMac>(s.a, s.m, n, mp64, s.u, s.r);
    else
      fused_sqr<AsmMac>(s.a, s.m, n, mp64, s.u, s.r);
  } else {
    const int32_t na = (a->length + 1) / 2;
    load_digits(s.a, a->words, a->length, na);
    if (routines == Digits::kAdx) {
      digits_sqr<AdxRow>(s.t, s.a, na);
      for (int32_t k = 2 * na; k <= 2 * n; ++k) s.t[k] = 0;
      digits_redc<AdxRow>(s.t, s.m, n, L, mp64, m_prime, s.r);
    } else {
      digits_sqr<PortableRow>(s.t, s.a, na);
      for (int32_t k = 2 * na; k <= 2 * n; ++k) s.t[k] = 0;
      digits_redc<PortableRow>(s.t, s.m, n, L, mp64, m_prime, s.r);
    }
  }
  store_result(s.r, s.m, n, L, out);
  return 0;
}

int mont_test_digit_variant(int variant) {
  return g_digit_variant.exchange(variant, std::memory_order_relaxed);
}

int mont_sqr(MpInt *a, const MpInt *m, uint32_t m_prime, MpInt *out) {
  const int32_t L = m->length;
  int rc = dispatch_start(m, out);
  if (rc == 0) rc = widen(L, a);
  if (rc != 0) return rc;
  uint32_t *w = out->words;
  const uint32_t *x = a->words;
  switch (L) {
    case 4: mp_sqr_4(w + 4, x); mont_reduce_4(w, w + 4, m->words, 4, m_prime); break;
    case 6: mp_sqr_6(w + 6, x); mont_reduce_6(w, w + 6, m->words, 6, m_prime); break;
    case 8: mp_sqr_8(w + 8, x); mont_reduce_8(w, w + 8, m->words, 8, m_prime); break;
    case 11: mp_sqr_11(w + 11, x); mont_reduce_11(w, w + 11, m->words, 11, m_prime); break;
    case 16: mp_sqr_16(w + 16, x); mont_reduce_16(w, w + 16, m->words, 16, m_prime); break;
    case 32:
      rc = sqr_32(a, m, m_prime, out);
      if (rc != 0) return rc;
      break;
    default: return mont_sqr_generic(a, m, m_prime, out);
  }
  mp_trim(L - 1, out);
  return settle_words(m, out);
}

int mont_mul(MpInt *a, MpInt *b, const MpInt *m, uint32_t m_prime, MpInt *out) {
  const int32_t L = m->length;
  int rc = dispatch_start(m, out);
  if (rc == 0) rc = widen(L, a);
  if (rc == 0) rc = widen(L, b);
  if (rc != 0) return rc;
  uint32_t *w = out->words;
  const uint32_t *x = a->words;
  const uint32_t *y = b->words;
  switch (L) {
    case 4: mp_mul_4(w + 4, x, y); mont_reduce_4(w, w + 4, m->words, 4, m_prime); break;
    case 6: mp_mul_6(w + 6, x, y); mont_reduce_6(w, w + 6, m->words, 6, m_prime); break;
    case 8: mp_mul_8(w + 8, x, y); mont_reduce_8(w, w + 8, m->words, 8, m_prime); break;
    case 11: mp_mul_11(w + 11, x, y); mont_reduce_11(w, w + 11, m->words, 11, m_prime); break;
    case 16: mp_mul_16(w + 16, x, y); mont_reduce_16(w, w + 16, m->words, 16, m_prime); break;
    case 32:
      rc = mul_32(a, b, m, m_prime, out);
      if (rc != 0) return rc;
      break;
    default: return mont_mul_generic(a, b, m, m_prime, out);
  }
  mp_trim(L - 1, out);
  return settle_words(m, out);
}

}  // extern "C"

int tkmp::digit_variant() { return g_digit_variant.load(std::memory_order_relaxed); }

bool tkmp::mul_words_rows(uint32_t *o, const uint32_t *a, const uint32_t *b, int32_t n) {
  if (digit_routines() != Digits::kAdx || n <= 0 || n % 2 != 0 || n > kMaxDigitWords) return false;
  const int32_t d = n / 2;
  // a, b, then the 2d-digit product.
  u64 buf[4 * kMaxDigits];
  u64 *ad = buf, *bd = buf + d, *t = buf + 2 * d;
  load_digits(ad, a, n, d);
  load_digits(bd, b, n, d);
  digits_mul<AdxRow>(t, ad, d, bd, d);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(o, t, static_cast<size_t>(2 * n) * sizeof(uint32_t));
#else
  for (int32_t k = 0; k < 2 * n; ++k) o[k] = static_cast<uint32_t>(t[k / 2] >> (32 * (k & 1)));
#endif
  tkmem_fill(buf, 0, static_cast<size_t>(4 * d) * sizeof(u64));
  return true;
}
