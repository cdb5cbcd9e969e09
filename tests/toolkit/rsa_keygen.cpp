// The RSA key-generation method, white-box: seed reading, shaping, query
// and init edge cases, the shape constants, and the keys for every
// (bits mod count, count) with extreme and random seeds, checked with GMP.
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/alloc_seam.h"
#include "tests/toolkit/keygen_test_util.h"
#include "toolkit/rsa_keygen.h"

#ifdef TKCRYPT_HAVE_GMP

namespace {

using kgtest::Bytes;
using kgtest::CheckKey;
using kgtest::Num;
using kgtest::Z;

// A method context in plain memory, as the generation context would hold it.
class Method {
 public:
  Method(int32_t bits, int32_t count, Bytes e = {0x01, 0x00, 0x01}) : e_(std::move(e)) {
    params_ = {bits, count, {e_.data(), static_cast<int32_t>(e_.size())}};
    const void *out = nullptr;
    const TkKeyInfoType *pub = nullptr;
    uint32_t aux = 0;
    queryRc_ = rsa_keygen_query(&size_, &aux, &seedLength_, &out, &pub, &params_, nullptr, nullptr);
    if (queryRc_ != 0) return;
    mem_.assign(size_, 0);
    initRc_ = rsa_keygen_init(ctx(), &params_);
  }
  ~Method() {
    if (!mem_.empty()) rsa_keygen_destroy(ctx());
  }
  RsaKeyGenContext *ctx() { return reinterpret_cast<RsaKeyGenContext *>(mem_.data()); }
  int queryRc() const { return queryRc_; }
  int initRc() const { return initRc_; }
  uint32_t seedLength() const { return seedLength_; }
  int generate(const Bytes &seed, RsaMultiPrimeKeyInfo **key, const TkCancel *cancel = nullptr) {
    void *out = nullptr;
    int rc = rsa_keygen_generate(ctx(), &out, seed.data(), cancel);
    *key = static_cast<RsaMultiPrimeKeyInfo *>(out);
    return rc;
  }

 private:
  Bytes e_;
  RsaKeyGenParams params_{};
  uint32_t size_ = 0, seedLength_ = 0;
  int queryRc_ = -1, initRc_ = -1;
  std::vector<uint8_t> mem_;  // the records' words come from tkmem
};

TEST(RsaKeygen, SeedReadingAndTwoPrimeShaping) {
  const uint8_t seed[] = {0x01, 0x02, 0x03, 0x04};
  Num x;
  ASSERT_EQ(rsa_keygen_seed_to_number(seed, 32, &x.v), 0);
  EXPECT_EQ(Z(&x.v).hex(), "3040102");
  // b = 8: two bytes are read (one unit); shaping keeps 0xC1..0xFF, odd.
  for (int hi = 0; hi < 256; ++hi) {
    for (int lo = 0; lo < 256; lo += 51) {
      const uint8_t s[2] = {static_cast<uint8_t>(hi), static_cast<uint8_t>(lo)};
      Num p;
      ASSERT_EQ(rsa_keygen_seed_to_number(s, 8, &p.v), 0);
      ASSERT_EQ(rsa_keygen_shape_candidate(&p.v, 8, 2, 0), 0);
      const unsigned long v = mpz_get_ui(Z(&p.v).z);
      EXPECT_TRUE(v >= 0xC1 && v <= 0xFF && (v & 1)) << hi << " " << lo << " -> " << v;
      EXPECT_EQ(v, (static_cast<unsigned long>(lo) | 0xC1u)) << hi << " " << lo;
    }
  }
}

TEST(RsaKeygen, QueryAndInitEdgeCases) {
  struct Case {
    int32_t bits, count;
    Bytes e;
    int query, init;
  } cases[] = {
      {255, 2, {1, 0, 1}, ALG_E_BAD_MODULUS, -1},
      {4097, 2, {1, 0, 1}, ALG_E_BAD_MODULUS, -1},
      {256, 2, {1, 0, 1}, 0, 0},
      {4096, 2, {1, 0, 1}, 0, 0},
      {1024, 1, {1, 0, 1}, ALG_E_PRIME_COUNT, -1},
      {2048, 5, {1, 0, 1}, ALG_E_PRIME_COUNT, -1},
      {1023, 3, {1, 0, 1}, ALG_E_PRIME_COUNT, -1},
      {1024, 3, {1, 0, 1}, 0, 0},
      {1024, 4, {1, 0, 1}, ALG_E_PRIME_COUNT, -1},
      {2047, 4, {1, 0, 1}, ALG_E_PRIME_COUNT, -1},
      {2048, 4, {1, 0, 1}, 0, 0},
      {2048, 3, {1, 0, 1}, 0, 0},
      {1024, 2, {0x01}, 0, ALG_E_EXPONENT_SIZE},
      {1024, 2, {0x04}, 0, ALG_E_EVEN_EXPONENT},
      {1024, 2, {}, 0, ALG_E_BAD_DATA},
      {1024, 2, {0x00, 0x03}, 0, 0},
      {1024, 2, Bytes(128, 0xFF), 0, ALG_E_EXPONENT_SIZE},
      {1024, 2, Bytes(127, 0xFF), 0, 0},
  };
  for (const Case &c : cases) {
    Method m(c.bits, c.count, c.e);
    EXPECT_EQ(m.queryRc(), c.query) << c.bits << "/" << c.count;
    if (c.query == 0) {
      EXPECT_EQ(m.initRc(), c.init) << c.bits << "/" << c.count << " e bytes " << c.e.size();
    }
  }
  Method m(1024, 2);
  EXPECT_EQ(m.seedLength(), 2048u);
  Method small(256, 2);
  EXPECT_EQ(small.seedLength(), 512u);
  // Null parameters are refused, not read.
  uint32_t a = 0, b = 0, c = 0;
  const void *o = nullptr;
  const TkKeyInfoType *p = nullptr;
  EXPECT_EQ(rsa_keygen_query(&a, &b, &c, &o, &p, nullptr, nullptr, nullptr), ALG_E_BAD_ARGUMENT);
}

// The constants keep X^c >= 2^(30c + r - 1) and (X + Y + 1)^c <= 2^(30c + r).
TEST(RsaKeygen, ShapeConstantsMeetTheirBounds) {
  const int pairs[7][2] = {{0, 3}, {0, 4}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
  for (int i = 0; i < 7; ++i) {
    const int r = pairs[i][0], c = pairs[i][1];
    const uint8_t *k = rsa_prime_shape_constants[i];
    Z y(k, 4), x(k + 4, 4), lo, hi, t;
    mpz_setbit(lo.z, 30 * c + r - 1);
    mpz_setbit(hi.z, 30 * c + r);
    mpz_pow_ui(t.z, x.z, c);
    EXPECT_GE(mpz_cmp(t.z, lo.z), 0) << i;
    mpz_add(t.z, x.z, y.z);
    mpz_add_ui(t.z, t.z, 1);
    mpz_pow_ui(t.z, t.z, c);
    EXPECT_LE(mpz_cmp(t.z, hi.z), 0) << i;
  }
}

// Every (bits mod count, count): each prime's seed slice all-zero and then
// all-0xFF in turn (the others random), and random seeds.
TEST(RsaKeygen, KeysForEveryShapeAreExact) {
  struct Shape {
    int32_t bits, count;
  } shapes[] = {{512, 2}, {513, 2}, {1024, 3}, {1025, 3}, {1026, 3},
                {2048, 4}, {2049, 4}, {2050, 4}, {2051, 4}, {2049, 3}};
  std::mt19937_64 rng(7);
  const Z e(65537);
  int randomSeeds = 0;
  for (const Shape &s : shapes) {
    Method m(s.bits, s.count);
    ASSERT_EQ(m.queryRc(), 0);
    ASSERT_EQ(m.initRc(), 0);
    const int32_t per = s.bits / s.count;
    // Slice boundaries as generate reads them.
    std::vector<std::pair<uint32_t, uint32_t>> slices;
    uint32_t off = 0;
    int32_t rem = s.bits % s.count;
    for (int i = 0; i < s.count; ++i) {
      int32_t b = per;
      if (s.count == 2 && rem != 0) {
        b = per + 1;
        --rem;
      }
      slices.push_back({off, 2u * ((b + 15) / 16)});
      off += s.count == 2 ? 2 + 2 * (per / 16) : (b + 7) / 8;
    }
    auto run = [&](const Bytes &seed, const std::string &what) {
      RsaMultiPrimeKeyInfo *key = nullptr;
      const int rc = m.generate(seed, &key);
      if (rc == ALG_E_KEYGEN_FAILED) return false;
      EXPECT_EQ(rc, 0) << what;
      if (rc != 0) return false;
      const std::string fault = CheckKey(*key, s.bits, s.count, e);
      EXPECT_EQ(fault, "") << what << " " << s.bits << "/" << s.count;
      return true;
    };
    for (size_t slice = 0; slice < slices.size(); ++slice) {
      for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
        // A random rest can leave a window without a prime: try others.
        bool done = false;
        for (int tries = 0; tries < 20 && !done; ++tries) {
          Bytes seed(m.seedLength());
          for (auto &b : seed) b = static_cast<uint8_t>(rng());
          std::memset(seed.data() + slices[slice].first, fill, slices[slice].second);
          done = run(seed, "slice " + std::to_string(slice) + " fill " + std::to_string(fill));
        }
        if (done) continue;
        // The slice fixes its prime's candidate: when no acceptable prime
        // follows it within the window (for two primes 0xFF gives 2^b - 1,
        // and the search would pass 2^b), every attempt fails.
        Bytes slicBytes(slices[slice].second, fill);
        const int32_t b = s.count == 2 && slice == 0 && s.bits % 2 ? per + 1 : per;
        Num c;
        ASSERT_EQ(rsa_keygen_seed_to_number(slicBytes.data(), b, &c.v), 0);
        ASSERT_EQ(rsa_keygen_shape_candidate(&c.v, b, s.count, s.bits % s.count), 0);
        Z x(&c.v), top;
        mpz_setbit(top.z, b + (s.count == 2 ? 0 : 1));
        for (int i = 0; i < 500 && mpz_cmp(x.z, top.z) < 0; ++i, mpz_add_ui(x.z, x.z, 2)) {
          Z xm1, g;
          mpz_sub_ui(xm1.z, x.z, 1);
          mpz_gcd(g.z, xm1.z, e.z);
          EXPECT_FALSE(mpz_cmp_ui(g.z, 1) == 0 && mpz_probab_prime_p(x.z, 30) != 0)
              << s.bits << "/" << s.count << " slice " << slice << " fill " << int(fill)
              << ": an acceptable prime was in reach";
        }
      }
    }
    const int n = (s.bits <= 1025 ? 20 : 8) / (kgtest::kScale > 1 ? 4 : 1);
    for (int i = 0; i < n; ++i) {
      Bytes seed(m.seedLength());
      for (auto &b : seed) b = static_cast<uint8_t>(rng());
      if (run(seed, "random")) ++randomSeeds;
    }
  }
  EXPECT_GT(randomSeeds, 0);
}

// 200 random seeds over sizes 256..1024 and the three counts.
TEST(RsaKeygen, RandomSeedsGiveConsistentKeys) {
  std::mt19937_64 rng(11);
  const Z e3(3), e17(17);
  const int total = 200 / kgtest::kScale;
  int ok = 0;
  for (int i = 0; i < total; ++i) {
    const int32_t count = i % 5 == 0 ? 3 : 2;
    const int32_t bits = count == 3 ? 1024 + static_cast<int32_t>(rng() % 3)
                                    : 256 + static_cast<int32_t>(rng() % 513);
    const bool three = i % 2 == 0;
    Method m(bits, count, three ? Bytes{3} : Bytes{17});
    ASSERT_EQ(m.initRc(), 0);
    Bytes seed(m.seedLength());
    for (auto &b : seed) b = static_cast<uint8_t>(rng());
    RsaMultiPrimeKeyInfo *key = nullptr;
    const int rc = m.generate(seed, &key);
    if (rc == ALG_E_KEYGEN_FAILED) continue;
    ASSERT_EQ(rc, 0);
    ++ok;
    EXPECT_EQ(CheckKey(*key, bits, count, three ? e3 : e17), "") << bits << "/" << count;
  }
  EXPECT_GT(ok, total / 3);
}

TEST(RsaKeygen, EqualPrimesFailTheAttempt) {
  // Uniform seeds give the same candidate for every prime.
  Method m(1024, 3);
  RsaMultiPrimeKeyInfo *key = nullptr;
  EXPECT_EQ(m.generate(Bytes(m.seedLength(), 0x00), &key), ALG_E_KEYGEN_FAILED);
  Num a, b;
  kgtest::Set(&a.v, Z(65537));
  kgtest::Set(&b.v, Z(65537));
  MpInt two[2] = {a.v, b.v};
  EXPECT_EQ(rsa_keygen_sort_primes(2, two), ALG_E_KEYGEN_FAILED);
}

// A two-prime candidate near 2^b: the search would pass 2^b, so the attempt
// fails rather than give n one bit too long (odd bits) or a prime that does
// not fit its bytes (even bits).
TEST(RsaKeygen, TwoPrimeCandidateNearTheTopFails) {
  for (int32_t bits : {1025, 1024}) {
    Method m(bits, 2);
    ASSERT_EQ(m.initRc(), 0);
    RsaMultiPrimeKeyInfo *key = nullptr;
    const int rc = m.generate(Bytes(m.seedLength(), 0xFF), &key);
    EXPECT_EQ(rc, ALG_E_KEYGEN_FAILED) << bits;
  }
}

int StopAlways(void *) { return 1; }

TEST(RsaKeygen, CancelAndSecondKeyReleasesTheFirstBlock) {
  Method m(512, 2);
  std::mt19937_64 rng(3);
  const TkCancel stop = {StopAlways, nullptr};
  Bytes seed(m.seedLength());
  for (auto &b : seed) b = static_cast<uint8_t>(rng());
  RsaMultiPrimeKeyInfo *key = nullptr;
  EXPECT_EQ(m.generate(seed, &key, &stop), ALG_E_CANCELLED);
  tktest::AllocTracking tracking;
  int made = 0;
  for (int i = 0; i < 12 && made < 3; ++i) {
    for (auto &b : seed) b = static_cast<uint8_t>(rng());
    if (m.generate(seed, &key) == 0) ++made;
  }
  EXPECT_EQ(made, 3);
  // Only the last key's block (and the records' words) are live.
  EXPECT_EQ(tracking.unwiped(), 0);
  const long live = tracking.live();
  for (auto &b : seed) b = static_cast<uint8_t>(rng());
  while (m.generate(seed, &key) != 0)
    for (auto &b : seed) b = static_cast<uint8_t>(rng());
  EXPECT_LE(tracking.live(), live + 1);
}

TEST(RsaKeygen, AllocationFailuresLeaveNothing) {
  // A seed that succeeds on the first attempt.
  std::mt19937_64 rng(5);
  Bytes seed;
  {
    Method m(512, 2);
    RsaMultiPrimeKeyInfo *key = nullptr;
    do {
      seed.assign(m.seedLength(), 0);
      for (auto &b : seed) b = static_cast<uint8_t>(rng());
    } while (m.generate(seed, &key) != 0);
  }
  const long count = kgtest::EachOpAllocFailure(
      [&](const std::function<void()> &arm) {
        Method m(512, 2);
        EXPECT_EQ(m.initRc(), 0);
        RsaMultiPrimeKeyInfo *key = nullptr;
        arm();
        return m.generate(seed, &key);
      },
      ALG_E_ALLOC);
  EXPECT_GT(count, 10);
}

}  // namespace

#endif  // TKCRYPT_HAVE_GMP
