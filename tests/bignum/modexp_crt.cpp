// CRT exponentiation with 2, 3 and 4 primes on keys made with the openssl
// command line (tests/vectors/modexp/crt.txt, made by gen_crt_vectors.py).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bignum/modexp.h"
#include "common/alloc_seam.h"
#include "modexp_oracle.h"

namespace {

using mx::Rec;
using mx::Z;

// Runs modexp_crt on RSA keys read from a vector file and compares the results with the stored
// answers, with modexp_crt2 for two primes and with a plain modexp_power modulo n. LoadKeys parses
// the file into GMP integers, and Arrays turns a key into the MpInt arrays the functions take. The
// word pointers of the primes are saved before the calls, so that ExpectUnchanged can tell
// afterwards whether a record has changed places, on success, cancellation or allocation failure
// alike.
struct Key {
  std::string name;
  Z n, d;
  int count = 0;
  std::vector<Z> primes, exponents, coefficients;
  std::vector<std::pair<Z, Z>> xy;
};

// A key line opens a record and later lines fill the newest one, so the file must have a key line
// before any field, and an x line before its y. Numbers are hexadecimal except count, which is
// decimal.
std::vector<Key> LoadKeys() {
  std::ifstream f(std::string(TKCRYPT_VECTORS_DIR) + "/modexp/crt.txt");
  // A non-fatal check, since ASSERT macros cannot be used in a function that returns a value. An
  // unreadable file gives an empty list.
  EXPECT_TRUE(f.good());
  std::vector<Key> keys;
  std::string line;
  while (std::getline(f, line)) {
    const size_t eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    // The separator is three characters long: "count = 3" has eq at 5, so k is "count" and v is
    // "3".
    const std::string k = line.substr(0, eq), v = line.substr(eq + 3);
    if (k == "key") {
      keys.emplace_back();
      keys.back().name = v;
      continue;
    }
    // Fetched anew for each line, because emplace_back may move the elements and leave an older
    // reference dangling.
    Key &key = keys.back();
    if (k == "n") key.n = Z(v.c_str());
    if (k == "d") key.d = Z(v.c_str());
    if (k == "count") key.count = std::stoi(v);
    if (k == "prime") key.primes.emplace_back(v.c_str());
    if (k == "exponent") key.exponents.emplace_back(v.c_str());
    if (k == "coefficient") key.coefficients.emplace_back(v.c_str());
    if (k == "x") key.xy.emplace_back(Z(v.c_str()), Z());
    if (k == "y") key.xy.back().second = Z(v.c_str());
  }
  return keys;
}

// The key as the caller's record arrays.
struct Arrays {
  std::vector<MpInt> primes, exponents, coefficients;
  explicit Arrays(const Key &k) {
    auto fill = [](std::vector<MpInt> &dst, const std::vector<Z> &src) {
      dst.resize(src.size());
      for (size_t i = 0; i < src.size(); ++i) {
        mp_init(&dst[i]);
        // Rec overloads the address operator, so &tmp is the MpInt inside it.
        Rec tmp{src[i]};
        EXPECT_EQ(mp_copy(&tmp, &dst[i]), 0);
      }
    };
    fill(primes, k.primes);
    fill(exponents, k.exponents);
    fill(coefficients, k.coefficients);
  }
  ~Arrays() {
    for (auto *v : {&primes, &exponents, &coefficients})
      for (MpInt &x : *v) mp_free(&x);
  }
  // Same records (words blocks) in the same order, same values.
  void ExpectUnchanged(const Key &k, const std::vector<uint32_t *> &words) const {
    // One index runs over primes, exponents and the saved pointers, which must therefore have
    // equal lengths. Comparing addresses catches two records swapped and not swapped back.
    for (size_t i = 0; i < primes.size(); ++i) {
      EXPECT_EQ(primes[i].words, words[i]) << "prime " << i << " moved";
      EXPECT_TRUE(mx::Equal(&primes[i], k.primes[i]));
      EXPECT_TRUE(mx::Equal(&exponents[i], k.exponents[i]));
    }
  }
  std::vector<uint32_t *> Words() const {
    std::vector<uint32_t *> w;
    for (const MpInt &p : primes) w.push_back(p.words);
    return w;
  }
};

TEST(ModexpCrt, MultiPrimeKeysEqualPow) {
  // Pins the cached processor class to one the SSE2 exponentiation is not offered to, until the
  // end of the scope.
  mx::ForcedClass plain(CPU_CLASS_386, mx::kPlainFlags);
  const std::vector<Key> keys = LoadKeys();
  ASSERT_EQ(keys.size(), 5u);
  // Indexed by the number of primes, so a count above 4 needs a larger array.
  int seen[5] = {0, 0, 0, 0, 0};
  for (const Key &k : keys) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(static_cast<int>(k.primes.size()), k.count);
    ++seen[k.count];
    Arrays a(k);
    const auto words = a.Words();
    for (const auto &[x, y] : k.xy) {
      Rec in{x}, out;
      ASSERT_EQ(modexp_crt(&in, k.count, a.primes.data(), a.exponents.data(),
                           a.coefficients.data(), &out, nullptr),
                0);
      EXPECT_TRUE(mx::Equal(&out, y)) << "x = " << x.hex();
      a.ExpectUnchanged(k, words);
      if (k.count == 2) {
        Rec out2;
        ASSERT_EQ(modexp_crt2(&in, &a.primes[0], &a.primes[1], &a.exponents[0], &a.exponents[1],
                              &a.coefficients[0], &out2, nullptr),
                  0);
        EXPECT_TRUE(mx::Equal(&out2, y));
      }
    }
    // The same as the full exponentiation modulo n.
    Rec n{k.n}, d{k.d}, x{k.xy.back().first}, full;
    ASSERT_EQ(modexp_power(&x, &d, &n, &full, nullptr), 0);
    EXPECT_TRUE(mx::Equal(&full, k.xy.back().second));
  }
  EXPECT_EQ(seen[2], 2);
  EXPECT_EQ(seen[3], 2);
  EXPECT_EQ(seen[4], 1);
}

// Cancelled at every poll, and failing at every allocation: the caller's
// arrays are back in their order each time, nothing leaks, every released
// block was wiped.
TEST(ModexpCrt, ArraysRestoredOnEveryExit) {
  mx::ForcedClass plain(CPU_CLASS_386, mx::kPlainFlags);
  const std::vector<Key> keys = LoadKeys();
  for (const Key &k : keys) {
    if (k.name != "crt-2p-1024.pem" && k.name != "crt-3p-2048.pem") continue;
    SCOPED_TRACE(k.name);
    Arrays a(k);
    const auto words = a.Words();
    Rec in{k.xy.back().first};
    mx::CountingHook counter;
    TkCancel hook{mx::CountingHook::Poll, &counter};
    Rec out;
    // With stop_at left at 0 the hook only counts, which gives the total number of polls for the
    // stops below.
    ASSERT_EQ(modexp_crt(&in, k.count, a.primes.data(), a.exponents.data(), a.coefficients.data(),
                         &out, &hook),
              0);
    const int polls = counter.polls;
    // One poll at the entry, then those of each prime's exponentiation.
    int expect = 1;
    for (int i = 0; i < k.count; ++i) {
      Z xi;
      // modexp_power refuses a base that is not below its modulus, so x is reduced modulo each
      // prime first.
      mpz_mod(xi, k.xy.back().first, k.primes[static_cast<size_t>(i)]);
      Rec x{xi}, o;
      mx::CountingHook c;
      TkCancel h{mx::CountingHook::Poll, &c};
      ASSERT_EQ(modexp_power(&x, &a.exponents[static_cast<size_t>(i)], &a.primes[static_cast<size_t>(i)], &o, &h), 0);
      expect += c.polls;
    }
    EXPECT_EQ(polls, expect);
    // Stops at polls 1 to 8, then at 45, 82 and so on in steps of 37. As stop never exceeds polls,
    // each run reaches its stop and must return 1.
    for (int stop = 1; stop <= polls; stop += (stop < 8 ? 1 : 37)) {
      mx::CountingHook s;
      s.stop_at = stop;
      TkCancel h{mx::CountingHook::Poll, &s};
      Rec o;
      EXPECT_EQ(modexp_crt(&in, k.count, a.primes.data(), a.exponents.data(),
                           a.coefficients.data(), &o, &h),
                1);
      a.ExpectUnchanged(k, words);
    }
    tktest::ForEachAllocFailure([&](long failing) {
      Rec o;
      const int rc = modexp_crt(&in, k.count, a.primes.data(), a.exponents.data(),
                                a.coefficients.data(), &o, nullptr);
      // The run with failing equal to 0 has no failed allocation and must give the right result.
      // The arrays are checked after either outcome.
      if (failing == 0) {
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(mx::Equal(&o, k.xy.back().second));
      } else {
        EXPECT_EQ(rc, MP_E_ALLOC) << failing;
      }
      a.ExpectUnchanged(k, words);
    });
  }
}

}  // namespace
