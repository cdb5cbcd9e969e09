// Products, the multiply-and-add row and the vector addition.
#include "mp_testutil.h"

#include "bignum/mont_internal.h"

using tktest::Num;
using tktest::W;

namespace {

// Operands and results list the least significant word first. (2^32 - 1)^2 is 2^64 - 2^33 + 1,
// hence {1, 0xFFFFFFFE}, and 2^32 squared is {0, 0, 1}, with the unused fourth word trimmed.
TEST(MpMul, EdgeCases) {
  struct Case {
    std::vector<uint32_t> a, b, want;
  } cases[] = {
      {{0}, {5, 6, 7}, {0}},
      {{0, 0, 0, 1}, {0}, {0}},
      {{0xFFFFFFFFu}, {0xFFFFFFFFu}, {1, 0xFFFFFFFEu}},
      {{3}, {5}, {15}},
      {{0, 1}, {0, 1}, {0, 0, 1}},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {2}, {0xFFFFFFFEu, 0xFFFFFFFFu, 0xFFFFFFFFu, 1}},
  };
  for (const auto &c : cases) {
    Num a(c.a), b(c.b), out;
    ASSERT_EQ(mp_mul(&a, &b, &out), 0);
    EXPECT_EQ(out.words(), c.want);
    EXPECT_TRUE(out.normalised());
  }
  // An output with room is reused; one without is reserved to exactly n words.
  Num a(W({1, 2, 3})), b(W({4, 5})), out;
  // Three words by two need 3 + 2 = 5.
  ASSERT_EQ(mp_mul(&a, &b, &out), 0);
  EXPECT_EQ(out.v.capacity, 5);
  int32_t *before = reinterpret_cast<int32_t *>(out.v.words);
  // This product needs four words at most, which fit in the five already held, so the buffer must
  // not move.
  ASSERT_EQ(mp_mul(&b, &b, &out), 0);
  EXPECT_EQ(reinterpret_cast<int32_t *>(out.v.words), before);
}

TEST(MpMul, AllocationFailure) {
  tktest::EachAllocFailure([](const std::function<void()> &arm) {
    // out starts with room for one word, so the eight-word product has to allocate.
    Num a(W({1, 2, 3, 4})), b(W({5, 6, 7, 8})), out(W({9}));
    arm();
    int rc = mp_mul(&a, &b, &out);
    // A failed product leaves the output released: its old value 9 is gone and the pointer is
    // null.
    if (rc == MP_E_ALLOC) {
      EXPECT_EQ(out.v.words, nullptr);
    }
    return rc;
  });
}

TEST(MpMulAddWord, CarryIntoFollowingWords) {
  Num src(W({1})), dst;
  mp_reserve(5, &dst);
  uint32_t init[5] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0, 77, 88};
  for (int i = 0; i < 5; ++i) dst.v.words[i] = init[i];
  // The length says one word while five are set, to show that the carry runs on past the recorded
  // length.
  dst.v.length = 1;
  mp_mul_add_word(1, &src, 0, 0, &dst, 0);  // count 0 touches nothing
  EXPECT_EQ(dst.v.words[0], 0xFFFFFFFFu);
  EXPECT_EQ(dst.v.length, 1);
  // 0xFFFFFFFF + 1 * 1 leaves 0 and carries 1; the next all-ones word also rolls to 0, and the
  // third takes the carry and ends it, so 77 stays.
  mp_mul_add_word(1, &src, 0, 1, &dst, 0);
  EXPECT_EQ(dst.v.words[0], 0u);
  EXPECT_EQ(dst.v.words[1], 0u);
  EXPECT_EQ(dst.v.words[2], 1u);
  EXPECT_EQ(dst.v.words[3], 77u);
  EXPECT_EQ(dst.v.length, 1);  // lengths are the caller's business
  EXPECT_EQ(dst.v.capacity, 5);
}

#ifdef TKCRYPT_HAVE_GMP
// Rows at odd and even offsets, every count 1..90 around the unrolled depth.
TEST(MpMulAddWord, AgreesWithGmp) {
  tktest::Operands gen(5);
  for (int count = 1; count <= 90; ++count) {
    for (int rep = 0; rep < 4; ++rep) {
      int32_t si = static_cast<int32_t>(gen.below(3)), di = static_cast<int32_t>(gen.below(3));
      Num src(gen.value(count + si)), dst;
      // The row total stays below 2^(32 * (count + 1)), so a carry needs one of the four zero
      // words above the row at most.
      int32_t room = di + count + 4;
      mp_reserve(room, &dst);
      for (int32_t i = 0; i < room; ++i) dst.v.words[i] = i < di + count ? gen.word() : 0;
      dst.v.length = room;
      mp_trim(room - 1, &dst);
      uint32_t w = rep == 0 ? 0xFFFFFFFFu : gen.word();
      // GMP takes its copy of dst here, before the row is added in place.
      tktest::Z zd(&dst.v), zs, want;
      mpz_import(zs.z, static_cast<size_t>(count), -1, 4, 0, 0, src.v.words + si);
      mpz_mul_ui(zs.z, zs.z, w);
      // Shifting by 32 * di bits gives the row the weight of its word offset in dst.
      mpz_mul_2exp(zs.z, zs.z, 32u * static_cast<unsigned>(di));
      mpz_add(want.z, zd.z, zs.z);
      mp_mul_add_word(w, &src, si, count, &dst, di);
      // The row leaves the length alone, so it is widened again before trimming; otherwise a carry
      // into a new top word would be missed.
      dst.v.length = room;
      mp_trim(room - 1, &dst);
      ASSERT_EQ(dst.words(), want.words()) << count;
    }
  }
}

TEST(MpMul, AgreesWithGmp) {
  tktest::Operands gen(6);
  const int kernel_sizes[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 31, 32, 33};
  for (int iter = 0; iter < 4000; ++iter) {
    int la, lb;
    if (iter < 1600) {
      la = lb = kernel_sizes[iter % 16];
      // 5 and 16 share no factor, so each listed size gets 80 equal and 20 unequal pairs.
      if (iter % 5 == 4) lb = la + 1;  // unequal: rows
    } else {
      la = 1 + static_cast<int>(gen.below(130));
      lb = 1 + static_cast<int>(gen.below(130));
    }
    Num a(gen.value(la)), b(gen.value(lb)), out;
    ASSERT_EQ(mp_mul(&a, &b, &out), 0);
    tktest::Z za(&a.v), zb(&b.v), want;
    mpz_mul(want.z, za.z, zb.z);
    ASSERT_EQ(out.words(), want.words()) << la << "x" << lb;
    ASSERT_TRUE(out.normalised());
  }
}

// Equal even lengths from 32 words take the Karatsuba split (recursing down
// to the 32-, 16- and 8-word kernels or rows); all-ones halves make both half
// sums carry.  Every digit-routine setting: portable, x86-64 carry passes
// (MUL), and MULX/ADX rows at 64 words.
TEST(MpMul, SplitProductsAgreeWithGmp) {
  for (int variant : {1, 2, 3}) {
  const int previous = mont_test_digit_variant(variant);
  tktest::Operands gen(16);
  for (int n : {30, 32, 34, 36, 48, 64, 96, 128, 130, 256, 258}) {
    for (int rep = 0; rep < 40; ++rep) {
      std::vector<uint32_t> wa = gen.value(n), wb = gen.value(n);
      if (rep == 0) wa.assign(static_cast<size_t>(n), 0xFFFFFFFFu), wb = wa;
      // With a top word of 1 in one factor, the highest of the 2n product words can only be 0 or
      // 1, which exercises the trimming.
      if (rep == 1) wa[static_cast<size_t>(n) - 1] = 1;  // short top half
      Num a(wa), b(wb), out;
      ASSERT_EQ(mp_mul(&a, &b, &out), 0);
      tktest::Z za(&a.v), zb(&b.v), want;
      mpz_mul(want.z, za.z, zb.z);
      ASSERT_EQ(out.words(), want.words()) << n << " variant " << variant;
    }
  }
  mont_test_digit_variant(previous);
  }
}

TEST(MpWordsAdd, AgreesWithGmpAndAliases) {
  tktest::Operands gen(7);
  for (int n = 1; n <= 40; ++n) {
    std::vector<uint32_t> a = gen.value(n), b = gen.value(n);
    Num A(a), B(b);
    tktest::Z za(&A.v), zb(&B.v), want;
    mpz_add(want.z, za.z, zb.z);
    std::vector<uint32_t> sum(static_cast<size_t>(n));
    uint32_t carry = mp_words_add(sum.data(), a.data(), b.data(), n);
    // The returned carry becomes word n of the sum: for n = 1, 0xFFFFFFFF twice gives 0xFFFFFFFE
    // and carry 1, so {0xFFFFFFFE, 1}.
    sum.push_back(carry);
    while (sum.size() > 1 && sum.back() == 0) sum.pop_back();
    ASSERT_EQ(sum, want.words()) << n;
    std::vector<uint32_t> d = a;  // dst is a: doubling in place
    // All three pointers are the same, so each word must be read before its sum is stored over it.
    uint32_t c2 = mp_words_add(d.data(), d.data(), d.data(), n);
    mpz_add(want.z, za.z, za.z);
    d.push_back(c2);
    while (d.size() > 1 && d.back() == 0) d.pop_back();
    ASSERT_EQ(d, want.words()) << n;
  }
}
#endif

}  // namespace
