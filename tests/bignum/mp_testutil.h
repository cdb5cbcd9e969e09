// Shared helpers of the big-number tests: an owning record, hex and GMP
// conversions, and a seeded source of awkward operands.
#ifndef TKCRYPT_TESTS_BIGNUM_MP_TESTUTIL_H
#define TKCRYPT_TESTS_BIGNUM_MP_TESTUTIL_H

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bignum/mpint.h"
#include "common/alloc_seam.h"

#ifdef TKCRYPT_HAVE_GMP
#include <gmp.h>
#endif

namespace tktest {

// Owning record; released (and wiped) at scope end.
struct Num {
  MpInt v;
  Num() { mp_init(&v); }
  explicit Num(const std::vector<uint32_t> &w) {
    mp_init(&v);
    set(w);
  }
  Num(const Num &) = delete;
  Num &operator=(const Num &) = delete;
  ~Num() { mp_free(&v); }
  MpInt *operator&() { return &v; }
  const MpInt *operator&() const { return &v; }
  // Words as given (least significant first), then normalised by trimming.
  void set(const std::vector<uint32_t> &w) {
    std::vector<uint32_t> x = w.empty() ? std::vector<uint32_t>{0} : w;
    EXPECT_EQ(mp_reserve(static_cast<int32_t>(x.size()), &v), 0);
    for (size_t i = 0; i < x.size(); ++i) v.words[i] = x[i];
    v.length = static_cast<int32_t>(x.size());
    mp_trim(v.length - 1, &v);
  }
  std::vector<uint32_t> words() const {
    if (v.words == nullptr || v.length < 1) return {};
    return std::vector<uint32_t>(v.words, v.words + v.length);
  }
  // True when the record is normalised (what every operation must leave).
  bool normalised() const {
    return v.length >= 1 && v.length <= v.capacity && v.words != nullptr &&
           (v.length == 1 || v.words[v.length - 1] != 0);
  }
};

inline std::vector<uint32_t> W(std::initializer_list<uint32_t> l) { return l; }

// Hex text of a record's value (lower case, no leading zeros; "0" for zero).
inline std::string Hex(const MpInt *x) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (int32_t i = x->length - 1; i >= 0; --i)
    for (int sh = 28; sh >= 0; sh -= 4) s.push_back(d[(x->words[i] >> sh) & 15]);
  size_t nz = s.find_first_not_of('0');
  return nz == std::string::npos ? "0" : s.substr(nz);
}

inline std::vector<uint32_t> FromHex(const std::string &h) {
  std::vector<uint32_t> w;
  int n = static_cast<int>(h.size());
  for (int end = n; end > 0; end -= 8) {
    int start = end - 8 < 0 ? 0 : end - 8;
    w.push_back(static_cast<uint32_t>(std::stoul(h.substr(start, end - start), nullptr, 16)));
  }
  if (w.empty()) w.push_back(0);
  return w;
}

// Seeded operands with the shapes that break carry and estimate logic.
class Operands {
 public:
  explicit Operands(uint64_t seed) : rng_(seed) {}
  uint32_t word() { return static_cast<uint32_t>(rng_()); }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  // n words, top word nonzero; shape chosen at random.
  std::vector<uint32_t> value(int n) {
    std::vector<uint32_t> w(static_cast<size_t>(n));
    switch (below(8)) {
      case 0:  // all ones
        for (auto &x : w) x = 0xFFFFFFFFu;
        break;
      case 1:  // a power of two
        w.back() = 1u << below(32);
        break;
      case 2:  // next to a power of two: 2^k - small
        for (auto &x : w) x = 0xFFFFFFFFu;
        w[0] -= below(3);
        w.back() >>= below(32);
        break;
      case 3:  // 2^k + small
        w.back() = 1u << below(32);
        w[0] += below(3);
        break;
      case 4:  // sparse words
        for (auto &x : w) x = below(4) == 0 ? word() : (below(2) ? 0u : 0xFFFFFFFFu);
        break;
      default:
        for (auto &x : w) x = word();
    }
    if (w.back() == 0) w.back() = 1u + below(0xFFFFu);
    return w;
  }
  std::mt19937_64 &rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

// Runs body(arm) with n = 1, 2, ...: body builds its operands, calls arm()
// right before the operation under test (whose nth allocation then fails)
// and returns the operation's status.  Every run but the last must answer
// MP_E_ALLOC, the last (no failure reached) 0; no run may leak a block or
// release one unwiped.  Returns the number of allocations of the operation.
inline int EachAllocFailure(const std::function<int(const std::function<void()> &)> &body) {
  for (int n = 1; n < 10000; ++n) {
    AllocTracking tracking;
    int rc = body([&] { tkmem_test_fail_at(n); });  // also restarts the call count
    bool reached = tkmem_test_calls() >= n;
    tkmem_test_fail_at(0);
    EXPECT_EQ(tracking.live(), 0) << "leak when allocation " << n << " fails";
    EXPECT_EQ(tracking.unwiped(), 0) << "unwiped release when allocation " << n << " fails";
    if (!reached) {
      EXPECT_EQ(rc, 0) << "clean run after " << n - 1 << " allocations";
      return n - 1;
    }
    EXPECT_EQ(rc, MP_E_ALLOC) << "allocation " << n << " failed";
    if (rc != MP_E_ALLOC) return n;
  }
  return -1;
}

#ifdef TKCRYPT_HAVE_GMP
struct Z {
  mpz_t z;
  Z() { mpz_init(z); }
  explicit Z(const MpInt *x) {
    mpz_init(z);
    mpz_import(z, static_cast<size_t>(x->length), -1, 4, 0, 0, x->words);
  }
  Z(const Z &) = delete;
  Z &operator=(const Z &) = delete;
  ~Z() { mpz_clear(z); }
  std::vector<uint32_t> words() const {
    size_t n = (mpz_sizeinbase(z, 2) + 31) / 32;
    std::vector<uint32_t> w(n == 0 ? 1 : n, 0);
    mpz_export(w.data(), nullptr, -1, 4, 0, 0, z);
    while (w.size() > 1 && w.back() == 0) w.pop_back();
    return w;
  }
};
#endif

}  // namespace tktest

#endif
