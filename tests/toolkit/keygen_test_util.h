// Shared by the prime-search, key-generation and generation-context tests:
// an owning number record, GMP conversions, and the sanitizer scale.
#ifndef TKCRYPT_TESTS_TOOLKIT_KEYGEN_TEST_UTIL_H
#define TKCRYPT_TESTS_TOOLKIT_KEYGEN_TEST_UTIL_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#ifdef TKCRYPT_HAVE_GMP
#include <gmp.h>
#endif

#include <gtest/gtest.h>

#include "bignum/mpint.h"
#include "common/alloc_seam.h"
#include "toolkit/tk.h"

#if defined(__SANITIZE_ADDRESS__)
#define KEYGEN_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEYGEN_TEST_SANITIZED 1
#endif
#endif
#ifndef KEYGEN_TEST_SANITIZED
#define KEYGEN_TEST_SANITIZED 0
#endif

namespace kgtest {

// Loop counts are divided by this under the sanitizers.
constexpr int kScale = KEYGEN_TEST_SANITIZED ? 10 : 1;

using Bytes = std::vector<uint8_t>;

// Runs body(arm) with n = 1, 2, ...: body builds what it needs, calls arm()
// right before the operation under test (whose nth allocation then fails)
// and returns its status, releasing everything before it returns.  Every
// run that reached allocation n must answer `failure`, the first run that
// did not must answer 0 (a run that reached it may also answer 0 where
// the failing allocation had a fallback); no run may leave a live block or release one
// unwiped.  Returns the number of allocations of the operation.
inline long EachOpAllocFailure(const std::function<int(const std::function<void()> &)> &body,
                               int failure) {
  for (long n = 1; n < 100000; ++n) {
    int rc = 0;
    bool reached = false;
    {
      tktest::AllocTracking tracking;
      // fail_at restarts the call count: after the body it counts the
      // operation's allocations (teardown only releases).
      rc = body([&] { tkmem_test_fail_at(n); });
      reached = tkmem_test_calls() >= n;
      tkmem_test_fail_at(0);
      EXPECT_EQ(tracking.live(), 0) << "leak when allocation " << n << " fails";
      EXPECT_EQ(tracking.unwiped(), 0) << "unwiped release when allocation " << n << " fails";
    }
    if (!reached) {
      EXPECT_EQ(rc, 0) << "clean run after " << n - 1 << " allocations";
      return n - 1;
    }
    // An allocation that has a fallback (the exponentiation's SSE2 offer,
    // for one) may fail without failing the operation.
    EXPECT_TRUE(rc == failure || rc == 0) << "allocation " << n << " failed: " << rc;
    if (rc != failure && rc != 0) return n;
  }
  return -1;
}

struct Num {
  MpInt v;
  Num() { mp_init(&v); }
  ~Num() { mp_free(&v); }
  Num(const Num &) = delete;
  Num &operator=(const Num &) = delete;
};

#ifdef TKCRYPT_HAVE_GMP
struct Z {
  mpz_t z;
  Z() { mpz_init(z); }
  explicit Z(unsigned long v) { mpz_init_set_ui(z, v); }
  explicit Z(const MpInt *x) {
    mpz_init(z);
    mpz_import(z, static_cast<size_t>(x->length), -1, 4, 0, 0, x->words);
  }
  Z(const uint8_t *p, size_t n) {
    mpz_init(z);
    if (n != 0) mpz_import(z, n, 1, 1, 0, 0, p);
  }
  explicit Z(const TkItem &item) : Z(item.data, static_cast<size_t>(item.length)) {}
  Z(const Z &o) { mpz_init_set(z, o.z); }
  Z &operator=(const Z &o) {
    mpz_set(z, o.z);
    return *this;
  }
  ~Z() { mpz_clear(z); }
  std::string hex() const {
    char *s = mpz_get_str(nullptr, 16, z);
    std::string out(s);
    void (*freefn)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freefn);
    freefn(s, out.size() + 1);
    return out;
  }
  size_t bits() const { return mpz_sgn(z) == 0 ? 0 : mpz_sizeinbase(z, 2); }
  Bytes bytes() const {
    Bytes out((mpz_sizeinbase(z, 2) + 7) / 8);
    size_t n = 0;
    mpz_export(out.data(), &n, 1, 1, 0, 0, z);
    out.resize(n);
    return out;
  }
};

inline bool operator==(const Z &a, const Z &b) { return mpz_cmp(a.z, b.z) == 0; }

// MpInt = value of z.
inline void Set(MpInt *x, const Z &z) {
  Bytes b = z.bytes();
  if (b.empty()) b.push_back(0);
  mp_from_bytes(b.data(), static_cast<uint32_t>(b.size()), x);
}

#endif  // TKCRYPT_HAVE_GMP

}  // namespace kgtest

#endif
