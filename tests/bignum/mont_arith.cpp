// Montgomery arithmetic: the constant, the conversions, and the dispatched,
// 64-bit-digit generic and word-by-word squares and products against GMP.
#include <gtest/gtest.h>

#include "bignum/mont_internal.h"
#include "common/alloc_seam.h"
#include "modexp_oracle.h"

namespace {

using mx::Rec;
using mx::Z;

// a*b*R^-1 mod m with R = 2^(32L).
Z MontRef(const Z &a, const Z &b, const Z &m, int32_t L) {
  Z r, rinv;
  mpz_setbit(r, 32ul * static_cast<unsigned long>(L));
  EXPECT_NE(mpz_invert(rinv, r, m), 0);
  Z t;
  mpz_mul(t, a, b);
  mpz_mul(t, t, rinv);
  mpz_mod(t, t, m);
  return t;
}

TEST(MontConstant, KnownValuesAndEvenModulus) {
  const struct {
    uint32_t low;
    uint32_t expect;
  } rows[] = {{1, 0xFFFFFFFFu}, {3, 0x55555555u}, {0xFFFFFFFFu, 1}, {5, 0x33333333u}};
  for (const auto &r : rows) {
    Rec m{Z(r.low)};
    uint32_t mp = 0;
    EXPECT_EQ(mont_n0_inverse(&m, &mp), 0);
    EXPECT_EQ(mp, r.expect) << r.low;
  }
  mx::Gen g(1);
  for (int i = 0; i < 200; ++i) {
    Rec m{g.OddModulus(64)};
    uint32_t mp = 0;
    ASSERT_EQ(mont_n0_inverse(&m, &mp), 0);
    EXPECT_EQ(m.v.words[0] * mp, 0xFFFFFFFFu);
  }
  Rec even{Z(0x10u)};
  uint32_t untouched = 77;
  EXPECT_EQ(mont_n0_inverse(&even, &untouched), MP_E_BAD_MODULUS);
  EXPECT_EQ(untouched, 77u);
}

TEST(MontForm, ConversionsAndNotReduced) {
  mx::Gen g(2);
  for (int bits : {31, 64, 100, 1024, 2048}) {
    Z mz = g.OddModulus(static_cast<unsigned long>(bits));
    Rec m{mz}, out, back;
    uint32_t mp = 0;
    ASSERT_EQ(mont_n0_inverse(&m, &mp), 0);
    for (int i = 0; i < 5; ++i) {
      Z x = i == 0 ? Z(0ul) : g.Below(mz);
      Rec xr{x};
      ASSERT_EQ(mont_to_form(&xr, &m, &out), 0);
      Z expect;
      mpz_mul_2exp(expect, x, 32ul * static_cast<unsigned long>(m.v.length));
      mpz_mod(expect, expect, mz);
      EXPECT_TRUE(mx::Equal(&out, expect));
      ASSERT_EQ(mont_from_form(&out, &m, mp, &back), 0);
      EXPECT_TRUE(mx::Equal(&back, x)) << bits;
    }
    Z longer;
    mpz_mul_2exp(longer, mz, 32);
    Rec eq{mz}, lg{longer};
    EXPECT_EQ(mont_to_form(&eq, &m, &out), MP_E_NOT_REDUCED);
    EXPECT_EQ(mont_to_form(&lg, &m, &out), MP_E_NOT_REDUCED);
  }
}

using SqrFn = int (*)(MpInt *, const MpInt *, uint32_t, MpInt *);
using MulFn = int (*)(MpInt *, MpInt *, const MpInt *, uint32_t, MpInt *);
struct Path {
  const char *name;
  SqrFn sqr;
  MulFn mul;
  int32_t capacity_factor;  // output capacity at least factor*L (+3 for the generic pair)
  int digits;               // digit routines (mont_test_digit_variant)
};
const Path kPaths[] = {{"dispatched", mont_sqr, mont_mul, 3, 0},
                       {"dispatched, portable digits", mont_sqr, mont_mul, 3, 1},
                       {"dispatched, MUL digits", mont_sqr, mont_mul, 3, 2},
                       {"dispatched, MULX/ADX digits", mont_sqr, mont_mul, 3, 3},
                       {"generic", mont_sqr_generic, mont_mul_generic, 2, 0},
                       {"generic, portable digits", mont_sqr_generic, mont_mul_generic, 2, 1},
                       {"generic, MUL digits", mont_sqr_generic, mont_mul_generic, 2, 2},
                       {"generic, MULX/ADX digits", mont_sqr_generic, mont_mul_generic, 2, 3},
                       {"word by word", mont_sqr_generic_words, mont_mul_generic_words, 2, 0}};

// Selects a path's digit routines for the scope.
struct Variant {
  int previous;
  explicit Variant(const Path &p) : previous(mont_test_digit_variant(p.digits)) {}
  ~Variant() { mont_test_digit_variant(previous); }
};

// Every path on every word count near the fixed sizes, and one beyond the
// 64-bit-digit buffers: random operands, operands at m - 1, an all-ones
// modulus, zero and a one-word operand.
TEST(MontProduct, AllPathsEqualGmpAcrossSizes) {
  mx::Gen g(3);
  const int32_t sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17,
                           31, 32, 33, 48, 63, 64, 65, 96, 128, 513};
  for (int32_t L : sizes) {
    for (int shape = 0; shape < 2; ++shape) {
      Z mz;
      if (shape == 0) {
        mz = g.OddModulus(32ul * static_cast<unsigned long>(L));
      } else {
        mpz_setbit(mz, 32ul * static_cast<unsigned long>(L));
        mpz_sub_ui(mz, mz, 1);  // all ones
      }
      Rec m{mz};
      ASSERT_EQ(m.v.length, L);
      uint32_t mp = 0;
      ASSERT_EQ(mont_n0_inverse(&m, &mp), 0);
      Z mm1;
      mpz_sub_ui(mm1, mz, 1);
      const Z operands[][2] = {{g.Below(mz), g.Below(mz)}, {mm1, mm1}, {Z(0ul), g.Below(mz)},
                               {Z(1ul), mm1}, {g.Below(mz), Z(0xFFFFFFFFul)}};
      for (const auto &ab : operands) {
        const Z sq = MontRef(ab[0], ab[0], mz, L);
        const Z pr = MontRef(ab[0], ab[1], mz, L);
        for (const Path &p : kPaths) {
          SCOPED_TRACE(testing::Message() << p.name << " L=" << L << " shape=" << shape);
          Variant variant(p);
          Rec a{ab[0]}, b{ab[1]}, o1, o2;
          const int32_t la = a.v.length, lb = b.v.length;
          ASSERT_EQ(p.sqr(&a, &m, mp, &o1), 0);
          EXPECT_TRUE(mx::Equal(&o1, sq)) << mx::Hex(&o1) << " vs " << sq.hex();
          ASSERT_EQ(p.mul(&a, &b, &m, mp, &o2), 0);
          EXPECT_TRUE(mx::Equal(&o2, pr));
          EXPECT_GE(o2.v.capacity, p.capacity_factor == 3 && L >= 3 ? 3 * L : 2 * L + 3);
          // Operands keep their lengths; widened words read zero.
          EXPECT_EQ(a.v.length, la);
          EXPECT_EQ(b.v.length, lb);
          if (p.capacity_factor == 3) {
            for (int32_t k = la; k < L; ++k) EXPECT_EQ(a.v.words[k], 0u);
          }
        }
      }
    }
  }
}

// A reduction that leaves exactly m gives zero: t = p*q = m for the product,
// t = p^2 = m for the square.
TEST(MontProduct, ResultEqualToModulusIsZero) {
  mx::Gen g(4);
  for (int32_t L : {2, 4, 5, 6, 8, 11, 12, 16, 32, 33, 64}) {
    const unsigned long half = 16ul * static_cast<unsigned long>(L);
    Z p = g.OddModulus(half), q = g.OddModulus(half), mz, sz;
    mpz_mul(mz, p, q);
    Z pp = g.OddModulus(half);
    mpz_mul(sz, pp, pp);
    for (const Path &path : kPaths) {
      SCOPED_TRACE(testing::Message() << path.name << " L=" << L);
      Variant variant(path);
      Rec m{mz}, a{p}, b{q}, out;
      uint32_t mp = 0;
      ASSERT_EQ(mont_n0_inverse(&m, &mp), 0);
      ASSERT_EQ(path.mul(&a, &b, &m, mp, &out), 0);
      EXPECT_EQ(out.v.length, 1);
      EXPECT_EQ(out.v.words[0], 0u);
      if (mpz_sizeinbase(sz, 2) > 32ul * static_cast<unsigned long>(L - 1)) {
        Rec s{sz}, r{pp}, o2;
        ASSERT_EQ(s.v.length, L);
        ASSERT_EQ(mont_n0_inverse(&s, &mp), 0);
        ASSERT_EQ(path.sqr(&r, &s, mp, &o2), 0);
        EXPECT_EQ(o2.v.length, 1);
        EXPECT_EQ(o2.v.words[0], 0u);
      }
    }
  }
}

// Repeated products into the same records allocate nothing after the first
// (the 32-word path takes and returns its one temporary); every failure is
// reported, nothing leaks, every released block was wiped.
TEST(MontProduct, AllocationFailures) {
  mx::Gen g(5);
  for (int32_t L : {5, 16, 32}) {
    Z mz = g.OddModulus(32ul * static_cast<unsigned long>(L));
    Z az = g.Below(mz);
    Rec m0{mz}, a0{az};
    tktest::ForEachAllocFailure([&](long failing) {
      Rec m, a, b, fa, prod, sq;
      uint32_t mp = 0;
      int rc = mp_copy(&m0, &m);
      if (rc == 0) rc = mp_copy(&a0, &a);
      if (rc == 0) rc = mp_set_word(3, &b);
      if (rc == 0) rc = mont_n0_inverse(&m, &mp);
      if (rc == 0) rc = mont_to_form(&a, &m, &fa);
      if (rc == 0) rc = mont_mul(&fa, &b, &m, mp, &prod);
      if (rc == 0) rc = mont_sqr(&prod, &m, mp, &sq);
      if (failing == 0) {
        ASSERT_EQ(rc, 0);
        // a*R, then 3a, then (3a)^2 / R.
        Z three_a;
        mpz_mul_ui(three_a, az, 3);
        EXPECT_TRUE(mx::Equal(&sq, MontRef(three_a, three_a, mz, L)));
      } else {
        EXPECT_EQ(rc, MP_E_ALLOC) << "failing " << failing;
      }
    });
  }
}

}  // namespace
