// mp_mod_add_reduced / mp_mod_sub_reduced / mp_mod_inverse_words give
// exactly what mp_mod_add / mp_mod_sub / mp_mod_inverse give, on reduced
// operands (the word paths) and on any others (handed to the general
// functions); the sum and difference word paths allocate nothing.
#include <gtest/gtest.h>

#include "bignum/mpint.h"
#include "bignum/tkmem_internal.h"
#include "bignum/mp_testutil.h"

namespace {

using tktest::Num;
using tktest::Operands;

// A value below m of up to m's length (shape from the operand source).
std::vector<uint32_t> below_m(Operands &ops, const Num &m) {
  std::vector<uint32_t> mw = m.words();
  int n = 1 + static_cast<int>(ops.below(static_cast<uint32_t>(mw.size())));
  std::vector<uint32_t> w = ops.below(6) == 0 ? std::vector<uint32_t>{0} : ops.value(n);
  if (w.size() == mw.size()) {
    // Keep it below m: m - 1, m - small, or the top word reduced.
    switch (ops.below(3)) {
      case 0: w = mw; w[0] -= 1; break;  // m odd here, so no borrow
      case 1: w.back() = mw.back() - 1; break;
      default: if (w.back() >= mw.back()) w.back() = mw.back() - 1;
    }
  }
  return w;
}

TEST(MpModReduced, AgreesWithGeneralFunctions) {
  Operands ops(20261226);
  for (int round = 0; round < 4000; ++round) {
    const int L = 1 + static_cast<int>(ops.below(18));
    std::vector<uint32_t> mw = ops.value(L);
    mw[0] |= 1;
    if (mw.back() < 2) mw.back() = 2;
    Num m(mw), a, b;
    const bool reduced = round % 4 != 0;
    a.set(reduced ? below_m(ops, m) : ops.value(1 + static_cast<int>(ops.below(20))));
    b.set(round % 7 == 0 ? a.words() : (reduced ? below_m(ops, m) : ops.value(1 + static_cast<int>(ops.below(20)))));
    Num want, got;
    ASSERT_EQ(mp_mod_add(&a, &b, &m, &want), 0);
    ASSERT_EQ(mp_mod_add_reduced(&a, &b, &m, &got), 0);
    EXPECT_EQ(got.words(), want.words()) << "add " << tktest::Hex(&a) << " " << tktest::Hex(&b);
    EXPECT_TRUE(got.normalised());
    ASSERT_EQ(mp_mod_sub(&a, &b, &m, &want), 0);
    ASSERT_EQ(mp_mod_sub_reduced(&a, &b, &m, &got), 0);
    EXPECT_EQ(got.words(), want.words()) << "sub " << tktest::Hex(&a) << " " << tktest::Hex(&b);
    EXPECT_TRUE(got.normalised());
  }
}

// Results and codes of the inverse on odd, even, non-coprime and unreduced
// cases.
TEST(MpModReduced, InverseAgreesWithGeneralFunction) {
  Operands ops(4096);
  for (int round = 0; round < 3000; ++round) {
    const int L = 1 + static_cast<int>(ops.below(18));
    std::vector<uint32_t> mw = ops.value(L);
    if (round % 5 != 0) mw[0] |= 1;       // mostly odd moduli
    if (round % 11 == 0) mw[0] = (mw[0] | 1) * 3;  // often shares the factor 3 with a
    Num m(mw), a;
    if (round % 13 == 0) {
      a.set(ops.value(L + 1));  // not below m
    } else if (round % 11 == 0) {
      a.set(tktest::W({3}));
    } else {
      a.set(below_m(ops, m));
    }
    Num want, got;
    const int rcWant = mp_mod_inverse(&a, &m, &want);
    const int rcGot = mp_mod_inverse_words(&a, &m, &got);
    ASSERT_EQ(rcGot, rcWant) << tktest::Hex(&a) << " mod " << tktest::Hex(&m);
    if (rcWant == 0) {
      EXPECT_EQ(got.words(), want.words()) << tktest::Hex(&a) << " mod " << tktest::Hex(&m);
      EXPECT_TRUE(got.normalised());
    }
  }
  Num one(tktest::W({1})), m(tktest::W({0xFFFFFFC5u})), out;  // 2^32 - 59, prime
  ASSERT_EQ(mp_mod_inverse_words(&one, &m, &out), 0);
  EXPECT_EQ(out.words(), tktest::W({1}));
  tktest::ForEachAllocFailure([&](long) {
    Num o;
    int rc = mp_mod_inverse_words(&one, &m, &o);
    EXPECT_TRUE(rc == 0 || rc == MP_E_ALLOC);
  });
}

TEST(MpModReduced, EdgesAndNoAllocation) {
  Num m(tktest::W({0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}));  // 2^96 - 1
  Num top(tktest::W({0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFFu}));  // m - 1
  Num zero(tktest::W({0})), one(tktest::W({1})), out;
  ASSERT_EQ(mp_mod_add_reduced(&top, &top, &m, &out), 0);  // carries out of 3 words
  EXPECT_EQ(out.words(), tktest::W({0xFFFFFFFDu, 0xFFFFFFFFu, 0xFFFFFFFFu}));
  ASSERT_EQ(mp_mod_add_reduced(&top, &one, &m, &out), 0);  // exactly m
  EXPECT_EQ(out.words(), tktest::W({0}));
  ASSERT_EQ(mp_mod_sub_reduced(&zero, &one, &m, &out), 0);
  EXPECT_EQ(out.words(), top.words());
  ASSERT_EQ(mp_mod_sub_reduced(&top, &top, &m, &out), 0);
  EXPECT_EQ(out.words(), tktest::W({0}));
  ASSERT_EQ(mp_mod_sub_reduced(&m, &zero, &m, &out), 0);  // m itself: general path
  EXPECT_EQ(out.words(), tktest::W({0}));
  tktest::AllocTracking tracking;
  const long before = tkmem_test_calls();
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(mp_mod_add_reduced(&top, &one, &m, &out), 0);
    ASSERT_EQ(mp_mod_sub_reduced(&one, &top, &m, &out), 0);
  }
  EXPECT_EQ(tkmem_test_calls(), before);
}

}  // namespace
