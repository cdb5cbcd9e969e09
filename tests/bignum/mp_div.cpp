// Long division, remainders and remainders by a word.
#include "mp_testutil.h"

#include "bignum/mont_internal.h"

using tktest::Num;
using tktest::W;

namespace {

// The rows take in operands that call for little or no long division (a < d, a = d, d = 1, a = 0)
// and divisors of one, two and three words. The two-word row is 2^64 / (2^64 - 1), giving 1
// remainder 1. The three-word row is 2^128 / (2^64 + 1), giving 2^64 - 1 remainder 1.
TEST(MpDivmod, EdgeCases) {
  struct Case {
    const char *name;
    // Values are listed least significant word first, so {0, 0, 1} is 2^64. Expected results carry
    // no zero top words, and zero is the single word {0}.
    std::vector<uint32_t> a, d, q, r;
  } cases[] = {
      {"a < d", {5}, {7}, {0}, {5}},
      {"a < d long", {1, 2, 3}, {0, 0, 0, 1}, {0}, {1, 2, 3}},
      {"a = d", {9, 8, 7}, {9, 8, 7}, {1}, {0}},
      {"d = 1", {9, 8, 7}, {1}, {9, 8, 7}, {0}},
      {"zero by d", {0}, {3}, {0}, {0}},
      {"top bit set", {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x80000000u}, {0xFFFFFFFFu, 1}, {0x7FFFFFFFu}},
      {"30-bit shift", {0x12345679u, 0x9ABCDEF0u}, {3}, {0x06117228u, 0x33944A50u}, {1}},
      {"two-word divisor", {0, 0, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {1}, {1}},
      {"three-word divisor", {0, 0, 0, 0, 1}, {1, 0, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Num a(c.a), d(c.d), q, r;
    ASSERT_EQ(mp_divmod(&a, &d, &q, &r), 0);
    EXPECT_EQ(q.words(), c.q);
    EXPECT_EQ(r.words(), c.r);
    EXPECT_TRUE(q.normalised());
    EXPECT_TRUE(r.normalised());
  }
}

// A divisor counts as zero both when it holds one zero word and when, like fresh, it was never
// given a value. mp_mod must report the same error as mp_divmod.
TEST(MpDivmod, DivideByZero) {
  Num a(W({5})), zero(W({0})), fresh, q, r, out;
  EXPECT_EQ(mp_divmod(&a, &zero, &q, &r), MP_E_DIVIDE_BY_ZERO);
  EXPECT_EQ(mp_divmod(&a, &fresh, &q, &r), MP_E_DIVIDE_BY_ZERO);
  EXPECT_EQ(mp_mod(&a, &zero, &out), MP_E_DIVIDE_BY_ZERO);
}

// The arguments are the high word, the low word and the divisor. When the high word is not below
// the divisor, the true quotient needs more than 32 bits and the result is held at 0xFFFFFFFF: 7 *
// 2^32 / 7 would be 2^32.
TEST(MpDivmod, Estimate) {
  EXPECT_EQ(mp_div_estimate(7, 0, 7), 0xFFFFFFFFu);
  EXPECT_EQ(mp_div_estimate(0x80000000u, 0xFFFFFFFFu, 0x80000000u), 0xFFFFFFFFu);
  EXPECT_EQ(mp_div_estimate(1, 0, 2), 0x80000000u);
  // This one reaches 0xFFFFFFFF without saturating, since (2^63 - 1) / 2^31 rounds down to exactly
  // 2^32 - 1.
  EXPECT_EQ(mp_div_estimate(0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u), 0xFFFFFFFFu);
  EXPECT_EQ(mp_div_estimate(0, 100, 7), 14u);
}

// Quotient digits at their largest and estimates that must be corrected:
// a = q*d + r built from awkward pieces, checked by the identity and r < d.
TEST(MpDivmod, EstimateCorrections) {
  struct Case {
    // In the first six rows r is d - 1, the largest remainder there can be. That makes a one less
    // than (q + 1) * d, where a digit estimate is most easily one too high. New rows must keep r <
    // d, or the division will not give back the q and r listed.
    std::vector<uint32_t> q, d, r;
  } cases[] = {
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x80000000u}, {0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x80000000u}},
      {{0xFFFFFFFFu, 0xFFFFFFFFu}, {1, 0, 0, 0x80000000u}, {0, 0, 0, 0x80000000u}},
      {{0xFFFFFFFEu, 0xFFFFFFFFu, 1}, {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFEu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}},
      {{0, 0, 0, 1}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}, {0xFFFFFFFEu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0, 0, 0, 0, 0x80000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x7FFFFFFFu}},
      {{5}, {3, 0, 0, 0, 0, 0x10000u}, {2, 0, 0, 0, 0, 0x10000u}},
      // three-digit divisors whose two-digit estimate is one too large
      {{0xc9e9c616u, 0x35bf992du}, {0xc2ce6f44u, 0x7311d8a3u, 0x414c343cu, 0x1e2feb89u, 0xc386bbc4u, 0x9027c4d1u}, {0xc2ce6f26u, 0x7311d8a3u, 0x414c343cu, 0x1e2feb89u, 0xc386bbc4u, 0x9027c4d1u}},
      {{0xfffffffeu, 0xffffffffu}, {0xffffffffu, 0xffffffffu, 0x8a05a6u, 0xb2221a58u, 0x63ca828du, 0xeec9d286u}, {0xfffffde2u, 0xffffffffu, 0x8a05a6u, 0xb2221a58u, 0x63ca828du, 0xeec9d286u}},
      {{0xfffffffeu, 0xffffffffu}, {0x4a2f20aau, 0xed2f89d9u, 0x3b1a11dfu, 0xad45f23du, 0x3bab6c39u, 0xd87fd280u}, {0x4a2f1e25u, 0xed2f89d9u, 0x3b1a11dfu, 0xad45f23du, 0x3bab6c39u, 0xd87fd280u}},
      // window top equal to the divisor's top: the estimate saturates
      {{0xffffffffu, 0xffffffffu}, {0xffffffffu, 0xffffffffu, 5, 0, 0, 0x80000000u}, {0xffffffffu, 0xffffffffu, 6, 0, 0xffffffffu, 0x7fffffffu}},
  };
  for (int variant : {1, 2, 3}) {  // portable, MUL and MULX/ADX product passes
    // The call returns the selection it replaces, which is kept so that it can be put back after
    // the rows have run.
    const int previous = mont_test_digit_variant(variant);
    for (const auto &c : cases) {
      Num q0(c.q), d(c.d), r0(c.r), prod, a, q, r;
      ASSERT_EQ(mp_mul(&q0, &d, &prod), 0);
      ASSERT_EQ(mp_add(&prod, &r0, &a), 0);
      ASSERT_EQ(mp_divmod(&a, &d, &q, &r), 0);
      EXPECT_EQ(q.words(), q0.words()) << variant;
      EXPECT_EQ(r.words(), r0.words()) << variant;
    }
    mont_test_digit_variant(previous);
  }
}

// Each callback builds its operands before arm(), so that only allocations made by the division
// itself are put to the test. The results q and r start out empty in every run. Requiring a count
// above zero keeps a shape from passing without having met a single failure.
TEST(MpDivmod, AllocationFailure) {
  struct Shape {
    std::vector<uint32_t> a, d;
  } shapes[] = {
      {{1, 2, 3, 4, 5, 6, 7}, {9, 8, 7}},  // digit loop
      {{1, 2, 3, 4, 5}, {9, 8}},           // one-digit divisor
      {{1, 2, 3}, {1}},                    // d = 1
      {{1, 2}, {1, 2, 3}},                 // a < d
  };
  for (const auto &s : shapes) {
    EXPECT_GT(tktest::EachAllocFailure([&](const std::function<void()> &arm) {
      Num a(s.a), d(s.d), q, r;
      arm();
      return mp_divmod(&a, &d, &q, &r);
    }), 0);
  }
  // A divisor above 128 words keeps its normalised copy in a record.
  tktest::Operands gen(3);
  std::vector<uint32_t> big_a = gen.value(300), big_d = gen.value(131);
  // Here the count is exact, so an allocation added to or dropped from the long-divisor path shows
  // up as a mismatch.
  EXPECT_EQ(tktest::EachAllocFailure([&](const std::function<void()> &arm) {
    Num a(big_a), d(big_d), q, r;
    arm();
    return mp_divmod(&a, &d, &q, &r);
  }), 3);
  EXPECT_GT(tktest::EachAllocFailure([](const std::function<void()> &arm) {
    Num a(W({1, 2, 3, 4, 5})), m(W({7, 7, 7})), out;
    arm();
    return mp_mod(&a, &m, &out);
  }), 0);
}

TEST(MpModWord, PathsAndEdges) {
  Num x(W({0x89ABCDEFu, 0x01234567u, 0xFEDCBA98u}));
  Num zero(W({0}));
  uint32_t out = 12345;
  EXPECT_EQ(mp_mod_word(&x, 0, &out), MP_E_BAD_MODULUS);
  ASSERT_EQ(mp_mod_word(&x, 1, &out), 0);
  EXPECT_EQ(out, 0u);
  ASSERT_EQ(mp_mod_word(&zero, 97, &out), 0);
  EXPECT_EQ(out, 0u);
  // x = 0xFEDCBA98_01234567_89ABCDEF
  struct Case {
    // Several of these can be checked by hand. For 0x10000 and 0x80000000 the remainder is the low
    // 16 or 31 bits of x. For 0xFFFFFFFF, 2^32 leaves 1, so the words simply add up: 0xFEDCBA98 +
    // 0x01234567 is 0xFFFFFFFF, which vanishes and leaves 0x89ABCDEF.
    uint32_t w, want;
  } cases[] = {{0xFFFFu, 0x579Bu}, {0x10000u, 0xCDEFu}, {3, 2}, {0xFFFFFFFFu, 0x89ABCDEFu},
               {0x80000000u, 0x09ABCDEFu}, {65521u, 0x976Fu}};
  for (const auto &c : cases) {
    ASSERT_EQ(mp_mod_word(&x, c.w, &out), 0) << c.w;
    EXPECT_EQ(out, c.want) << c.w;
    ASSERT_EQ(mp_mod_word_large(&x, c.w, &out), 0) << c.w;  // any w by records
    EXPECT_EQ(out, c.want) << c.w;
  }
}

// The word 0x12345 does not fit in 16 bits, which sends mp_mod_word down the path that allocates.
// A failed call must leave the caller's output as it was.
TEST(MpModWord, LargePathFailureLeavesOutput) {
  EXPECT_GT(tktest::EachAllocFailure([](const std::function<void()> &arm) {
    Num x(W({1, 2, 3, 4}));
    uint32_t out = 0xDEADu;
    arm();
    int rc = mp_mod_word(&x, 0x12345u, &out);
    if (rc != 0) {
      EXPECT_EQ(out, 0xDEADu);
    }
    return rc;
  }), 0);
}

#ifdef TKCRYPT_HAVE_GMP
// Every product pass (portable, MUL, MULX/ADX) on the same random operands.
TEST(MpDivmod, AgreesWithGmp) {
  for (int variant : {1, 2, 3}) {
  const int previous = mont_test_digit_variant(variant);
  // Seeding inside the variant loop is what gives each product pass the same operands; a generator
  // shared by the passes would run on to new ones.
  tktest::Operands gen(8);
  const int sizes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 31, 32, 33, 64, 65};
  for (int iter = 0; iter < 5000; ++iter) {
    int ld, la;
    // The first 2000 rounds visit each listed divisor length 100 times, with a dividend from ld to
    // 2 * ld + 2 words. Later rounds draw both lengths independently from 1 to 130, so dividends
    // shorter than the divisor occur too.
    if (iter < 2000) {
      ld = sizes[iter % 20];
      la = ld + static_cast<int>(gen.below(static_cast<uint32_t>(ld) + 3));
    } else {
      ld = 1 + static_cast<int>(gen.below(130));
      la = 1 + static_cast<int>(gen.below(130));
    }
    Num a(gen.value(la)), d(gen.value(ld)), q, r, m;
    ASSERT_EQ(mp_divmod(&a, &d, &q, &r), 0);
    tktest::Z za(&a.v), zd(&d.v), wq, wr;
    mpz_tdiv_qr(wq.z, wr.z, za.z, zd.z);
    ASSERT_EQ(q.words(), wq.words()) << la << "/" << ld;
    ASSERT_EQ(r.words(), wr.words()) << la << "/" << ld;
    ASSERT_TRUE(q.normalised());
    ASSERT_TRUE(r.normalised());
    // Among the first 2000 rounds this picks list positions 0, 4, 8, 12 and 16 only, that is
    // divisors of 1, 5, 9, 15 and 32 words. Other lengths reach mp_mod through the later rounds.
    if (iter % 4 == 0) {
      ASSERT_EQ(mp_mod(&a, &d, &m), 0);
      ASSERT_EQ(m.words(), wr.words());
    }
  }
  mont_test_digit_variant(previous);
  }
}

TEST(MpDivmod, LongDivisorsAgreeWithGmp) {
  tktest::Operands gen(14);
  // The lengths lie on both sides of 128 words, above which the normalised divisor is kept in a
  // record. The dividend is at least as long as the divisor in words.
  for (int ld : {127, 128, 129, 130, 131, 200}) {
    for (int rep = 0; rep < 10; ++rep) {
      Num a(gen.value(ld + static_cast<int>(gen.below(150)))), d(gen.value(ld)), q, r;
      ASSERT_EQ(mp_divmod(&a, &d, &q, &r), 0);
      tktest::Z za(&a.v), zd(&d.v), wq, wr;
      mpz_tdiv_qr(wq.z, wr.z, za.z, zd.z);
      ASSERT_EQ(q.words(), wq.words()) << ld;
      ASSERT_EQ(r.words(), wr.words()) << ld;
    }
  }
}

TEST(MpModWord, AgreesWithGmp) {
  tktest::Operands gen(9);
  for (int iter = 0; iter < 3000; ++iter) {
    int n = 1 + static_cast<int>(gen.below(130));
    Num x(gen.value(n));
    uint32_t w;
    // No case can yield zero, which mp_mod_word would refuse. The boundary case gives 0xFFFF,
    // 0x10000 or 0x10001, and the default forces the lowest bit on.
    switch (iter % 4) {
      case 0: w = 1 + gen.below(0xFFFFu); break;      // 16-bit path
      case 1: w = 0x10000u + gen.below(0xFFFF0000u); break;  // large path
      case 2: w = 0xFFFFu + gen.below(3); break;      // the boundary
      default: w = gen.word() | 1u;
    }
    uint32_t out = 0;
    ASSERT_EQ(mp_mod_word(&x, w, &out), 0);
    tktest::Z zx(&x.v);
    ASSERT_EQ(out, static_cast<uint32_t>(mpz_fdiv_ui(zx.z, w))) << w;
  }
}
#endif

}  // namespace
