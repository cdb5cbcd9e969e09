// Number record, byte conversions and the linear-time arithmetic.
#include <cstring>

#include "mp_testutil.h"

using tktest::FromHex;
using tktest::Hex;
using tktest::Num;
using tktest::W;

namespace {

// The steps share one record and each expects the state the one before it left, so they cannot be
// reordered: capacity runs 0, 2, 10, 10, 10, 20, 0.
TEST(MpRecord, FreshGrowReserveFree) {
  MpInt x;
  mp_init(&x);
  EXPECT_EQ(x.capacity, 0);
  EXPECT_EQ(x.length, 0);
  EXPECT_EQ(x.words, nullptr);
  // A fresh record has length 0 and so 0 bits, while the number zero has length 1 and counts as 1
  // bit.
  EXPECT_EQ(mp_bit_length(&x), 0);

  ASSERT_EQ(mp_set_word(7, &x), 0);
  // A one-word value gets a block of two words, so capacity and length must be checked apart.
  EXPECT_EQ(x.capacity, 2);
  ASSERT_EQ(mp_grow(10, &x), 0);  // keeps the value
  EXPECT_EQ(x.capacity, 10);
  EXPECT_EQ(x.length, 1);
  EXPECT_EQ(x.words[0], 7u);
  ASSERT_EQ(mp_grow(4, &x), 0);  // never shrinks
  EXPECT_EQ(x.capacity, 10);
  ASSERT_EQ(mp_reserve(8, &x), 0);  // big enough: value kept
  EXPECT_EQ(x.length, 1);
  ASSERT_EQ(mp_reserve(20, &x), 0);  // replaced: value discarded
  EXPECT_EQ(x.capacity, 20);
  // Length 0 means that no value is held; the number zero would show length 1.
  EXPECT_EQ(x.length, 0);
  mp_free(&x);
  EXPECT_EQ(x.capacity, 0);
  EXPECT_EQ(x.words, nullptr);
  mp_free(&x);  // a fresh record may be released again
}

// A failed enlargement loses the value and leaves the record fresh; the old
// block is wiped before it is released.
TEST(MpRecord, FailedGrowthLeavesRecordFresh) {
  // The first pass takes mp_grow and the second mp_reserve; both must end in the same fresh state
  // when the allocation fails.
  for (int reserve = 0; reserve < 2; ++reserve) {
    // Declared before the record is filled, so the block taken by mp_set_word is counted too and
    // live() == 0 proves that the old block was released.
    tktest::AllocTracking tracking;
    MpInt x;
    mp_init(&x);
    ASSERT_EQ(mp_set_word(0xABCDEF01u, &x), 0);
    // Armed only after mp_set_word, so that the first allocation counted is the one made by the
    // enlargement.
    tkmem_test_fail_at(1);
    EXPECT_EQ(reserve ? mp_reserve(50, &x) : mp_grow(50, &x), MP_E_ALLOC);
    EXPECT_EQ(x.capacity, 0);
    EXPECT_EQ(x.length, 0);
    EXPECT_EQ(x.words, nullptr);
    EXPECT_EQ(tracking.live(), 0);
    EXPECT_EQ(tracking.unwiped(), 0);
    tkmem_test_fail_at(0);
    ASSERT_EQ(mp_set_word(3, &x), 0);  // usable again
    mp_free(&x);
  }
  {  // a fresh record that fails stays fresh
    tktest::AllocTracking tracking;
    MpInt x;
    mp_init(&x);
    tkmem_test_fail_at(1);
    EXPECT_EQ(mp_grow(4, &x), MP_E_ALLOC);
    EXPECT_EQ(x.capacity, 0);
    EXPECT_EQ(x.words, nullptr);
  }
}

// Every operation that enlarges a record: each allocation failing in turn
// gives 256, leaks nothing and releases only wiped blocks.
TEST(MpRecord, AllocationFailurePaths) {
  using Arm = const std::function<void()> &;
  // Nine bytes spread over three words, two full ones and a third holding a single byte.
  const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    const char *name;
    // Each body builds its operands first and calls arm() just before the operation, so that only
    // allocations made by the operation itself are failed. It returns the operation's code for the
    // helper to judge.
    std::function<int(Arm)> body;
  } cases[] = {
      {"from_bytes", [&](Arm arm) { Num x; arm(); return mp_from_bytes(bytes, 9, &x); }},
      {"set_word", [](Arm arm) { Num x; arm(); return mp_set_word(4, &x); }},
      {"copy", [](Arm arm) { Num a(W({1, 2, 3})), b; arm(); return mp_copy(&a, &b); }},
      {"add", [](Arm arm) {
         // (2^64 - 1) + 1 = 2^64 takes three words, one more than the longer operand, and out
         // starts without a block.
         Num a(W({0xFFFFFFFFu, 0xFFFFFFFFu})), b(W({1})), out;
         arm();
         return mp_add(&a, &b, &out);
       }},
      {"add carry growth", [](Arm arm) {
         // Same sum, but out already holds two words, as many as the longer operand; the carry
         // asks for a third.
         Num a(W({0xFFFFFFFFu, 0xFFFFFFFFu})), b(W({1})), out(W({1, 1}));
         arm();
         int rc = mp_add(&a, &b, &out);
         if (rc == MP_E_ALLOC) {
           EXPECT_EQ(out.v.words, nullptr);  // value lost, record fresh
         }
         return rc;
       }},
      {"add_word", [](Arm arm) { Num x(W({0xFFFFFFFFu, 0xFFFFFFFFu})); arm(); return mp_add_word(1, &x); }},
      {"add_into", [](Arm arm) { Num a(W({5, 6, 7})), b(W({1})); arm(); return mp_add_into(&a, &b); }},
      {"add_into carry", [](Arm arm) { Num a(W({0xFFFFFFFFu})), b(W({1})); arm(); return mp_add_into(&a, &b); }},
      {"sub", [](Arm arm) { Num a(W({5, 6, 7})), b(W({1})), out; arm(); return mp_sub(&a, &b, &out); }},
      {"set_bit", [](Arm arm) { Num x(W({1})); arm(); return mp_set_bit(200, &x); }},
      {"shl_words", [](Arm arm) { Num x(W({1, 2})); arm(); return mp_shl_words(5, &x); }},
      {"shl_bits", [](Arm arm) { Num x(W({0x80000000u})); arm(); return mp_shl_bits(70, &x); }},
      {"signed_sub", [](Arm arm) {
         // 5 - (-7) = 12: with unlike signs the magnitudes are added, so this goes through the sum
         // rather than the difference.
         Num a(W({5})), b(W({7})), out;
         int sign = 0;
         arm();
         return mp_signed_sub(&a, 1, &b, -1, &out, &sign);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A count of zero would mean that no allocation was ever failed and the case proved nothing.
    EXPECT_GT(tktest::EachAllocFailure(c.body), 0);
  }
}

// A word shift makes two allocations, and which of them fails decides whether the value survives.
// A caller that sees MP_E_ALLOC therefore cannot count on x still holding its number.
TEST(MpRecord, ShlWordsFailureStates) {
  {
    tktest::AllocTracking tracking;
    Num x(W({1, 2}));
    tkmem_test_fail_at(1);  // the temporary copy: x is unchanged
    EXPECT_EQ(mp_shl_words(5, &x), MP_E_ALLOC);
    EXPECT_EQ(x.words(), W({1, 2}));
  }
  {
    tktest::AllocTracking tracking;
    Num x(W({1, 2}));
    tkmem_test_fail_at(2);  // the new block: x is left fresh
    EXPECT_EQ(mp_shl_words(5, &x), MP_E_ALLOC);
    EXPECT_EQ(x.v.words, nullptr);
    EXPECT_EQ(x.v.capacity, 0);
  }
}

// Bytes come in most significant first, while words are stored least significant first. In {1, 2,
// 3, 4, 5} the last four bytes form word 0, 0x02030405, and the leftover 1 becomes word 1. Leading
// zero bytes add no words, and a run of zeros gives the one-word zero.
TEST(MpBytes, FromBytes) {
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint32_t> words;
  } cases[] = {
      {{0, 0, 1}, {1}},
      {{0, 0, 0, 0, 0}, {0}},
      {{1, 2, 3, 4, 5}, {0x02030405u, 0x01}},
      {{0xFF}, {0xFF}},
      {{0x80, 0, 0, 0, 0, 0, 0, 0}, {0, 0x80000000u}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0xAB}, {0xAB}},
  };
  for (const auto &c : cases) {
    Num x;
    ASSERT_EQ(mp_from_bytes(c.in.data(), static_cast<uint32_t>(c.in.size()), &x), 0);
    EXPECT_EQ(x.words(), c.words);
    EXPECT_TRUE(x.normalised());
  }
  Num x;
  uint8_t b = 1;
  // No bytes at all is an error, unlike a run of zero bytes, which is a valid zero.
  EXPECT_EQ(mp_from_bytes(&b, 0, &x), MP_E_EMPTY);
}

// The output has no leading zero bytes, and written receives the size needed even when the buffer
// is refused, so a caller can ask again with enough room.
TEST(MpBytes, ToBytes) {
  uint8_t buf[16];
  uint32_t written = 99;
  Num zero(W({0}));
  ASSERT_EQ(mp_to_bytes(&zero, 16, &written, buf), 0);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(buf[0], 0);
  // Reset because the call above already left 1 here; the 1 checked below must come from the
  // refused call.
  written = 99;
  // Zero still takes one byte, so a capacity of 0 is too small even for it.
  EXPECT_EQ(mp_to_bytes(&zero, 0, &written, buf), MP_E_BUFFER_SHORT);
  EXPECT_EQ(written, 1u);

  Num x(W({0x0102}));
  ASSERT_EQ(mp_to_bytes(&x, 16, &written, buf), 0);
  ASSERT_EQ(written, 2u);
  EXPECT_EQ(buf[0], 1);
  EXPECT_EQ(buf[1], 2);

  // The top word 9 has 4 bits, so the number has 64 + 4 = 68 bits and takes 9 bytes.
  Num y(W({0x05060708u, 0x01020304u, 0x09}));  // 9 bytes
  // A known filler makes a write by the refused call visible.
  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(mp_to_bytes(&y, 8, &written, buf), MP_E_BUFFER_SHORT);
  EXPECT_EQ(written, 9u);   // room needed
  EXPECT_EQ(buf[0], 0xEE);  // untouched
  ASSERT_EQ(mp_to_bytes(&y, 9, &written, buf), 0);
  // The top word comes out first, cut to its one significant byte, then the two lower words in
  // full.
  const uint8_t want[9] = {9, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(std::memcmp(buf, want, 9), 0);

  // A record whose top word is zero above length 1 is malformed.
  Num bad;
  // The reserve only provides the block; words and length are then set by hand to get a length of
  // 2 with a zero top word.
  mp_reserve(2, &bad);
  bad.v.words[0] = 1;
  bad.v.words[1] = 0;
  bad.v.length = 2;
  EXPECT_EQ(mp_to_bytes(&bad, 16, &written, buf), MP_E_MALFORMED);
  // The size is set on this error as well: four bytes for the low word and one for the zero word
  // above it.
  EXPECT_EQ(written, 5u);
}

// Two limits apply: the requested length must hold the value, and the buffer must hold the
// requested length. Breaking either gives MP_E_LENGTH_SHORT. A longer length is filled with zero
// bytes in front.
TEST(MpBytes, ToBytesFixed) {
  uint8_t buf[8];
  uint32_t written = 0;
  Num x(W({0x0102}));
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(mp_to_bytes_fixed(&x, 4, 8, &written, buf), 0);
  EXPECT_EQ(written, 4u);
  // The fifth byte must keep its filler: 4 bytes were requested, and the capacity of 8 is only a
  // bound.
  const uint8_t want[5] = {0, 0, 1, 2, 0xEE};
  EXPECT_EQ(std::memcmp(buf, want, 5), 0);
  ASSERT_EQ(mp_to_bytes_fixed(&x, 2, 2, &written, buf), 0);  // exact fit
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(mp_to_bytes_fixed(&x, 1, 8, &written, buf), MP_E_LENGTH_SHORT);
  Num zero(W({0}));
  // Zero counts as one byte here too, so a length of 0 cannot hold it.
  EXPECT_EQ(mp_to_bytes_fixed(&zero, 0, 8, &written, buf), MP_E_LENGTH_SHORT);
  ASSERT_EQ(mp_to_bytes_fixed(&zero, 3, 3, &written, buf), 0);
  EXPECT_EQ(buf[0] | buf[1] | buf[2], 0);
  std::memset(buf, 0xEE, sizeof buf);
  // The value itself would fit in 3 bytes, but the 4 requested do not, and the call must refuse
  // rather than shorten the output.
  EXPECT_EQ(mp_to_bytes_fixed(&x, 4, 3, &written, buf), MP_E_LENGTH_SHORT);
  EXPECT_EQ(buf[0], 0xEE);  // nothing written
}

TEST(MpBytes, RoundTripRandom) {
  tktest::Operands gen(11);
  for (int n = 1; n <= 40; ++n) {
    Num x(gen.value(n)), y;
    // Four bytes per word is the most that n words can need.
    std::vector<uint8_t> buf(4u * static_cast<size_t>(n));
    uint32_t written = 0;
    ASSERT_EQ(mp_to_bytes(&x, static_cast<uint32_t>(buf.size()), &written, buf.data()), 0);
    // Bits rounded up to whole bytes: 33 bits give (33 + 7) / 8 = 5.
    EXPECT_EQ(written, static_cast<uint32_t>((mp_bit_length(&x) + 7) / 8));
    // Holds only for non-zero values, so it relies on the generator not returning zero.
    EXPECT_NE(buf[0], 0);
    ASSERT_EQ(mp_from_bytes(buf.data(), written, &y), 0);
    EXPECT_EQ(mp_cmp(&x, &y), 0);
  }
}

// A longer number is larger whatever its words: {0, 1} is 2^32 and beats 0xFFFFFFFF. With equal
// lengths the highest differing word decides, and swapping the operands must flip the sign.
TEST(MpArith, CompareAndBitLength) {
  struct Case {
    std::vector<uint32_t> a, b;
    int cmp;
  } cases[] = {
      {{0}, {0}, 0},
      {{1}, {0}, 1},
      {{0, 1}, {0xFFFFFFFFu}, 1},
      {{0xFFFFFFFFu}, {0, 1}, -1},
      {{1, 0x80000000u}, {2, 0x80000000u}, -1},  // unsigned word order
      {{5, 6, 7}, {5, 6, 7}, 0},
  };
  for (const auto &c : cases) {
    Num a(c.a), b(c.b);
    EXPECT_EQ(mp_cmp(&a, &b), c.cmp);
    EXPECT_EQ(mp_cmp(&b, &a), -c.cmp);
  }
  // Full words below the top count 32 bits each: {0, 1} has 32 + 1 = 33, and {0, 0, 0x80000000}
  // has 64 + 32 = 96. Zero counts as 1 bit.
  struct Bits {
    std::vector<uint32_t> x;
    int bits;
  } bits[] = {{{0}, 1}, {{1}, 1}, {{2}, 2}, {{0xFFFFFFFFu}, 32}, {{0, 1}, 33}, {{0, 0, 0x80000000u}, 96}};
  for (const auto &b : bits) {
    Num x(b.x);
    EXPECT_EQ(mp_bit_length(&x), b.bits);
  }
}

TEST(MpArith, AddSubEdgeCases) {
  {
    Num a(W({0xFFFFFFFFu})), b(W({1})), out;
    ASSERT_EQ(mp_add(&a, &b, &out), 0);
    EXPECT_EQ(out.words(), W({0, 1}));
    Num c(W({1})), out2;
    ASSERT_EQ(mp_add(&c, &a, &out2), 0);  // shorter first: same answer
    EXPECT_EQ(out2.words(), W({0, 1}));
  }
  {
    // The carry passes through both words and needs a third.
    Num x(W({0xFFFFFFFFu, 0xFFFFFFFFu}));
    ASSERT_EQ(mp_add_word(1, &x), 0);
    EXPECT_EQ(x.words(), W({0, 0, 1}));
  }
  {
    // mp_add_into adds its first operand to the second in place. Here the target is the shorter
    // one and must take over the upper words: (3 * 2^64 + 2^64 - 1) + 1 = 4 * 2^64.
    Num a(W({0xFFFFFFFFu, 0xFFFFFFFFu, 3})), b(W({1}));
    ASSERT_EQ(mp_add_into(&a, &b), 0);
    EXPECT_EQ(b.words(), W({0, 0, 4}));
    Num c(W({1})), d(W({0xFFFFFFFFu, 0xFFFFFFFFu}));
    ASSERT_EQ(mp_add_into(&c, &d), 0);
    EXPECT_EQ(d.words(), W({0, 0, 1}));
  }
  {
    // Both words cancel, and the result must shrink to the one-word zero.
    Num a(W({5, 6})), b(W({5, 6})), out;
    ASSERT_EQ(mp_sub(&a, &b, &out), 0);
    EXPECT_EQ(out.words(), W({0}));
    EXPECT_TRUE(out.normalised());
  }
  {
    Num a(W({5})), b(W({5, 6})), out(W({42}));
    EXPECT_EQ(mp_sub(&a, &b, &out), MP_E_NEGATIVE);
    EXPECT_EQ(out.words(), W({42}));  // untouched
    // Equal lengths and equal top words: only the lowest word, 5 against 6, shows that the result
    // would be negative.
    Num c(W({5, 6})), d(W({6, 6}));
    EXPECT_EQ(mp_sub(&c, &d, &out), MP_E_NEGATIVE);
    // The borrow runs through two zero words and uses up the top one, so three words become two.
    Num e(W({0, 0, 1})), f(W({1})), out2;
    ASSERT_EQ(mp_sub(&e, &f, &out2), 0);
    EXPECT_EQ(out2.words(), W({0xFFFFFFFFu, 0xFFFFFFFFu}));
  }
  {
    Num z(W({0}));
    EXPECT_EQ(mp_sub_word(1, &z), MP_E_NEGATIVE);
    Num x(W({0, 1}));
    ASSERT_EQ(mp_sub_word(1, &x), 0);
    EXPECT_EQ(x.words(), W({0xFFFFFFFFu}));
    Num y(W({7}));
    ASSERT_EQ(mp_sub_word(7, &y), 0);
    EXPECT_EQ(y.words(), W({0}));
  }
  {
    // mp_sub_from subtracts its first operand from the second in place: b becomes 2^64 - 1.
    Num a(W({1})), b(W({0, 0, 1}));
    ASSERT_EQ(mp_sub_from(&a, &b), 0);
    EXPECT_EQ(b.words(), W({0xFFFFFFFFu, 0xFFFFFFFFu}));
    Num c(W({1, 2})), d(W({1, 2}));
    ASSERT_EQ(mp_sub_from(&c, &d), 0);
    EXPECT_EQ(d.words(), W({0}));
    Num e(W({1, 2})), f(W({1}));
    EXPECT_EQ(mp_sub_from(&e, &f), MP_E_NEGATIVE);
    Num g(W({2})), h(W({1}));
    EXPECT_EQ(mp_sub_from(&g, &h), MP_E_NEGATIVE);
  }
}

// Computes sa*A - sb*B as a magnitude and a sign. Like signs subtract the magnitudes, as in -3 -
// (-5) = +2, and unlike signs add them, as in 3 - (-5) = 8. A zero result has sign +1.
TEST(MpArith, SignedSub) {
  struct Case {
    uint32_t A;
    int sa;
    uint32_t B;
    int sb;
    uint32_t out;
    int sign;
  } cases[] = {
      {3, +1, 5, +1, 2, -1},  {3, +1, 5, -1, 8, +1}, {5, +1, 3, +1, 2, +1}, {5, -1, 3, -1, 2, -1},
      {5, -1, 3, +1, 8, -1},  {3, -1, 5, -1, 2, +1}, {3, -1, 5, +1, 8, -1}, {4, +1, 4, +1, 0, +1},
  };
  for (const auto &c : cases) {
    Num A(W({c.A})), B(W({c.B})), out;
    int sign = 0;
    ASSERT_EQ(mp_signed_sub(&A, c.sa, &B, c.sb, &out, &sign), 0);
    EXPECT_EQ(out.words(), W({c.out})) << c.A << " " << c.B;
    EXPECT_EQ(sign, c.sign) << c.A << " " << c.sa << " " << c.B << " " << c.sb;
  }
}

TEST(MpArith, BitsAndShifts) {
  {
    Num x(W({1}));
    ASSERT_EQ(mp_set_bit(64, &x), 0);
    EXPECT_EQ(x.words(), W({1, 0, 1}));
    int bit = -1;
    mp_test_bit(64, &x, &bit);
    EXPECT_EQ(bit, 1);
    mp_test_bit(63, &x, &bit);
    EXPECT_EQ(bit, 0);
    mp_test_bit(1000, &x, &bit);
    EXPECT_EQ(bit, 0);
    mp_set_bit(3, &x);
    EXPECT_EQ(x.words(), W({9, 0, 1}));
    // With the top word gone, the zero word below it must go too: length falls from 3 to 1.
    ASSERT_EQ(mp_clear_bit(64, &x), 0);  // only set bit of the top word
    EXPECT_EQ(x.words(), W({9}));
    mp_clear_bit(500, &x);
    EXPECT_EQ(x.words(), W({9}));
    // 9 is binary 1001, so clearing bits 0 and 3 leaves zero, which keeps one word.
    mp_clear_bit(0, &x);
    mp_clear_bit(3, &x);
    EXPECT_EQ(x.words(), W({0}));
  }
  {  // set_bit beyond the length clears the stale words between
    Num x;
    mp_reserve(6, &x);
    // Garbage above the length plays the part of an earlier, longer value. Bit 129 is bit 1 of
    // word 4, so words 1 to 3 become part of the number and must be zeroed.
    for (int i = 0; i < 6; ++i) x.v.words[i] = 0xDEADBEEFu;
    x.v.words[0] = 5;
    x.v.length = 1;
    ASSERT_EQ(mp_set_bit(4 * 32 + 1, &x), 0);
    EXPECT_EQ(x.words(), W({5, 0, 0, 0, 2}));
  }
  {
    Num x(W({1}));
    ASSERT_EQ(mp_shl_bits(33, &x), 0);
    EXPECT_EQ(x.words(), W({0, 2}));
    // Zero must stay one word long however far it is shifted; added zero words would break the
    // rule that the top word is non-zero.
    Num z(W({0}));
    ASSERT_EQ(mp_shl_bits(77, &z), 0);
    EXPECT_EQ(z.words(), W({0}));
    ASSERT_EQ(mp_shl_words(3, &z), 0);
    EXPECT_EQ(z.words(), W({0}));
    Num one(W({1}));
    ASSERT_EQ(mp_shr_bits(1, &one), 0);
    EXPECT_EQ(one.words(), W({0}));
    Num y(W({1, 2, 3}));
    mp_shr_words(3, &y);
    EXPECT_EQ(y.words(), W({0}));
    Num v(W({1, 2, 3}));
    mp_shr_words(1, &v);
    EXPECT_EQ(v.words(), W({2, 3}));
    // 2^32 / 2 = 2^31: the bit crosses into the lower word and the length drops to 1.
    Num h(W({0, 1}));
    mp_halve(&h);
    EXPECT_EQ(h.words(), W({0x80000000u}));
    EXPECT_EQ(mp_is_even(&h), 1);
    Num o(W({3}));
    EXPECT_EQ(mp_is_even(&o), 0);
  }
}

#ifdef TKCRYPT_HAVE_GMP
// Seeded differential run against GMP: add, sub, shifts, bits.
TEST(MpArith, AgreesWithGmp) {
  tktest::Operands gen(2024);
  for (int iter = 0; iter < 3000; ++iter) {
    int la = 1 + static_cast<int>(gen.below(130)), lb = 1 + static_cast<int>(gen.below(130));
    // Independent lengths seldom match, so every third round forces equal ones, where the top
    // words meet in the sum and the difference.
    if (iter % 3 == 0) lb = la;
    Num a(gen.value(la)), b(gen.value(lb));
    tktest::Z za(&a), zb(&b), want;
    Num out;
    ASSERT_EQ(mp_add(&a, &b, &out), 0);
    mpz_add(want.z, za.z, zb.z);
    ASSERT_EQ(out.words(), want.words());
    ASSERT_TRUE(out.normalised());

    // mp_sub refuses a negative result, so the operands are ordered first.
    const MpInt *big = mp_cmp(&a, &b) >= 0 ? &a : &b, *small = big == &a ? &b : &a;
    tktest::Z zbig(big), zsmall(small);
    Num diff;
    ASSERT_EQ(mp_sub(big, small, &diff), 0);
    mpz_sub(want.z, zbig.z, zsmall.z);
    ASSERT_EQ(diff.words(), want.words());
    ASSERT_TRUE(diff.normalised());

    Num into;
    mp_copy(big, &into);
    ASSERT_EQ(mp_sub_from(small, &into), 0);
    ASSERT_EQ(into.words(), want.words());
    // want still holds the difference for the check above; adding small back must then restore big
    // exactly.
    ASSERT_EQ(mp_add_into(small, &into), 0);
    ASSERT_EQ(mp_cmp(&into, big), 0);

    uint32_t w = gen.word();
    Num x;
    mp_copy(&a, &x);
    ASSERT_EQ(mp_add_word(w, &x), 0);
    mpz_add_ui(want.z, za.z, w);
    ASSERT_EQ(x.words(), want.words());
    ASSERT_EQ(mp_sub_word(w, &x), 0);
    ASSERT_EQ(mp_cmp(&x, &a), 0);
    ASSERT_TRUE(x.normalised());

    int s = static_cast<int>(gen.below(200));
    Num sh;
    mp_copy(&a, &sh);
    ASSERT_EQ(mp_shl_bits(s, &sh), 0);
    mpz_mul_2exp(want.z, za.z, static_cast<mp_bitcnt_t>(s));
    ASSERT_EQ(sh.words(), want.words());
    // The left shift lost no bits, so shifting back restores a. The second right shift does drop
    // the low s bits and is compared with GMP's floor division by 2^s.
    ASSERT_EQ(mp_shr_bits(s, &sh), 0);
    ASSERT_EQ(mp_cmp(&sh, &a), 0);
    ASSERT_EQ(mp_shr_bits(s, &sh), 0);
    mpz_fdiv_q_2exp(want.z, za.z, static_cast<mp_bitcnt_t>(s));
    ASSERT_EQ(sh.words(), want.words());
    ASSERT_TRUE(sh.normalised());

    // For base 2 mpz_sizeinbase is exact.
    ASSERT_EQ(mp_bit_length(&a), static_cast<int>(mpz_sizeinbase(za.z, 2)));
  }
}
#endif

// Listed codes fold into a few algorithm codes, for example 256 and 1001 both into 16, and others
// pass through unchanged, negative ones included. 1263 is there to show that the whole code is
// matched: it must not be taken for 263.
TEST(MpError, MapToAlgorithmTier) {
  struct Case {
    int code, alg;
  } cases[] = {{0, 0},     {256, 16}, {1001, 16}, {263, 7},   {268, 10}, {505, 10}, {1008, 10},
               {258, 5},   {262, 5},  {264, 5},   {265, 5},   {267, 5},  {100, 5},  {1203, 5},
               {1, 1},     {269, 269}, {2048, 2048}, {-3, -3}, {20, 20}, {263 + 1000, 1263}};
  for (const auto &c : cases) EXPECT_EQ(mp_error_to_alg(c.code), c.alg) << c.code;
}

}  // namespace
