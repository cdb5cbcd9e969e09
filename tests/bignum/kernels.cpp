// The fixed-size kernels against the general row loops on the same inputs.
#include <functional>

#include "bignum/kernels.h"
#include "mp_testutil.h"

using tktest::Num;

namespace {

using Words = std::vector<uint32_t>;

// Schoolbook product by rows of mp_mul_add_word: the general loop.
Words RowProduct(const Words &a, const Words &b) {
  Num A(a), B(b), P;
  mp_reserve(static_cast<int32_t>(a.size() + b.size() + 1), &P);
  for (int32_t i = 0; i < P.v.capacity; ++i) P.v.words[i] = 0;
  P.v.length = P.v.capacity;
  // Rows over the raw words (the records above are trimmed views).
  MpInt src{static_cast<int32_t>(b.size()), static_cast<int32_t>(b.size()),
            const_cast<uint32_t *>(b.data())};
  for (size_t i = 0; i < a.size(); ++i)
    mp_mul_add_word(a[i], &src, 0, static_cast<int32_t>(b.size()), &P.v, static_cast<int32_t>(i));
  return Words(P.v.words, P.v.words + a.size() + b.size());
}

// Word-serial Montgomery reduction with the kernels' final rule; *carried,
// when given, tells whether a carry left the top column.
Words RowReduce(const Words &t, const Words &m, uint32_t m_prime, bool *carried = nullptr) {
  const int32_t n = static_cast<int32_t>(m.size());
  Num T;
  mp_reserve(2 * n + 1, &T);
  for (int32_t i = 0; i < 2 * n; ++i) T.v.words[i] = t[static_cast<size_t>(i)];
  T.v.words[2 * n] = 0;
  T.v.length = 2 * n + 1;
  MpInt M{n, n, const_cast<uint32_t *>(m.data())};
  for (int32_t i = 0; i < n; ++i) mp_mul_add_word(T.v.words[i] * m_prime, &M, 0, n, &T.v, i);
  Words r(T.v.words + n, T.v.words + 2 * n);
  bool carry = T.v.words[2 * n] != 0;
  if (carried != nullptr) *carried = carry;
  int cmp = 0;
  for (int32_t i = n - 1; i >= 0 && cmp == 0; --i)
    if (r[static_cast<size_t>(i)] != m[static_cast<size_t>(i)]) cmp = r[static_cast<size_t>(i)] > m[static_cast<size_t>(i)] ? 1 : -1;
  if (carry || cmp > 0) {
    uint64_t borrow = 0;
    for (int32_t i = 0; i < n; ++i) {
      uint64_t s = static_cast<uint64_t>(r[static_cast<size_t>(i)]) - m[static_cast<size_t>(i)] - borrow;
      r[static_cast<size_t>(i)] = static_cast<uint32_t>(s);
      borrow = s >> 63;
    }
  }
  return r;
}

// Whether a carry leaves the top column of that reduction.
bool ReductionCarries(const Words &t, const Words &m, uint32_t m_prime) {
  bool carried = false;
  RowReduce(t, m, m_prime, &carried);
  return carried;
}

uint32_t MPrime(uint32_t m0) {  // -m^-1 mod 2^32 by Newton steps
  uint32_t inv = m0;
  for (int i = 0; i < 5; ++i) inv *= 2 - m0 * inv;
  return 0u - inv;
}

using MulFn = void (*)(uint32_t *, const uint32_t *, const uint32_t *);
using SqrFn = void (*)(uint32_t *, const uint32_t *);
using RedFn = void (*)(uint32_t *, const uint32_t *, const uint32_t *, int32_t, uint32_t);

struct Kernel {
  int n;
  MulFn mul;
  SqrFn sqr;
  RedFn red;
} const kKernels[] = {
    {4, mp_mul_4, mp_sqr_4, mont_reduce_4},     {6, mp_mul_6, mp_sqr_6, mont_reduce_6},
    {8, mp_mul_8, mp_sqr_8, mont_reduce_8},     {11, mp_mul_11, mp_sqr_11, mont_reduce_11},
    {16, mp_mul_16, mp_sqr_16, mont_reduce_16}, {32, nullptr, nullptr, mont_reduce_32},
};

// Operands of exactly n words (the top word may be zero: kernels see raw
// arrays, including the widened operands of the Montgomery layer).
Words Raw(tktest::Operands &gen, int n) {
  Words w = gen.value(n);
  if (gen.below(6) == 0) w.back() = 0;
  return w;
}

// A modulus of n words below which the operands are drawn: odd, top word
// nonzero, often all ones or next to a power of two.
Words Modulus(tktest::Operands &gen, int n) {
  Words m = gen.value(n);
  m[0] |= 1;
  return m;
}

bool Less(const Words &x, const Words &y) {
  for (size_t i = x.size(); i-- > 0;)
    if (x[i] != y[i]) return x[i] < y[i];
  return false;
}

// Value below m (n words, the top may be zero); often m minus a little.
Words Below(tktest::Operands &gen, const Words &m) {
  Words x = Raw(gen, static_cast<int>(m.size()));
  if (gen.below(4) == 0 || !Less(x, m)) {
    x = m;
    x[0] -= 1 + gen.below(m[0]);  // m[0] is odd: no borrow
  }
  return x;
}

TEST(Kernels, ProductsMatchRowLoop) {
  tktest::Operands gen(77);
  for (const auto &k : kKernels) {
    if (k.mul == nullptr) continue;
    SCOPED_TRACE(k.n);
    for (int iter = 0; iter < 400; ++iter) {
      Words a = Raw(gen, k.n), b = Raw(gen, k.n);
      Words want = RowProduct(a, b);
      Words got(2 * static_cast<size_t>(k.n) + 1, 0xA5A5A5A5u);
      k.mul(got.data(), a.data(), b.data());
      ASSERT_EQ(got.back(), 0xA5A5A5A5u) << "wrote past 2N words";
      got.pop_back();
      ASSERT_EQ(got, want);
      Words sq(2 * static_cast<size_t>(k.n) + 1, 0x5A5A5A5Au);
      k.sqr(sq.data(), a.data());
      ASSERT_EQ(sq.back(), 0x5A5A5A5Au);
      sq.pop_back();
      ASSERT_EQ(sq, RowProduct(a, a));
    }
  }
}

TEST(Kernels, ReductionsMatchRowLoop) {
  tktest::Operands gen(78);
  for (const auto &k : kKernels) {
    SCOPED_TRACE(k.n);
    int carries = 0;
    for (int iter = 0; iter < 400; ++iter) {
      Words m = Modulus(gen, k.n);
      uint32_t mp = MPrime(m[0]);
      Words a = Below(gen, m), b = Below(gen, m);
      Words t = RowProduct(a, b);
      Words got(static_cast<size_t>(k.n) + 1, 0xC3C3C3C3u);
      k.red(got.data(), t.data(), m.data(), k.n, mp);
      ASSERT_EQ(got.back(), 0xC3C3C3C3u) << "wrote past N words";
      got.pop_back();
      ASSERT_EQ(got, RowReduce(t, m, mp));
      carries += ReductionCarries(t, m, mp) ? 1 : 0;
    }
    EXPECT_GT(carries, 0) << "no operand exercised the top carry";
  }
}

// The 32-word reduction takes its size from the argument: any multiple of 8
// from 16 up gives the column algorithm's result.
TEST(Kernels, LoopReductionAtOtherSizes) {
  tktest::Operands gen(79);
  for (int n : {16, 24, 40, 64}) {
    for (int iter = 0; iter < 50; ++iter) {
      Words m = Modulus(gen, n);
      uint32_t mp = MPrime(m[0]);
      Words t = RowProduct(Below(gen, m), Below(gen, m));
      Words got(static_cast<size_t>(n));
      mont_reduce_32(got.data(), t.data(), m.data(), n, mp);
      ASSERT_EQ(got, RowReduce(t, m, mp)) << n;
    }
  }
}

// t = m: the result equals m and is left unsubtracted.
TEST(Kernels, ReductionOfModulusLeavesModulus) {
  tktest::Operands gen(80);
  for (const auto &k : kKernels) {
    Words m = Modulus(gen, k.n);
    Words t(2 * static_cast<size_t>(k.n), 0);
    std::copy(m.begin(), m.end(), t.begin());
    Words got(static_cast<size_t>(k.n));
    k.red(got.data(), t.data(), m.data(), k.n, MPrime(m[0]));
    EXPECT_EQ(got, m) << k.n;
  }
}

// mont_reduce_32 with a carry out of the top column: m = 2^1024 - 1 and
// t = (m - 1)^2 give t + U*m >= R^2; m is subtracted once, the carry dropped.
TEST(Kernels, Reduce32TopCarry) {
  Words m(32, 0xFFFFFFFFu);
  Words a = m;
  a[0] -= 1;
  Words t = RowProduct(a, a);
  uint32_t mp = MPrime(m[0]);
  ASSERT_EQ(mp, 1u);
  ASSERT_TRUE(ReductionCarries(t, m, mp));
  Words got(32);
  mont_reduce_32(got.data(), t.data(), m.data(), 32, mp);
  EXPECT_EQ(got, RowReduce(t, m, mp));
  // (m-1)^2 * R^-1 mod m with R == 1 (mod m) is 1.
  Words one(32, 0);
  one[0] = 1;
  EXPECT_EQ(got, one);
}

}  // namespace
