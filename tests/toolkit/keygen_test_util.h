// Shared by the prime-search, key-generation and generation-context tests:
// an owning number record, GMP conversions, and the sanitizer scale.
#ifndef TKCRYPT_TESTS_TOOLKIT_KEYGEN_TEST_UTIL_H
#define TKCRYPT_TESTS_TOOLKIT_KEYGEN_TEST_UTIL_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifdef TKCRYPT_HAVE_GMP
#include <gmp.h>
#endif

#include <gtest/gtest.h>

#include "bignum/mpint.h"
#include "common/alloc_seam.h"
#include "toolkit/info_further.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/rsa.h"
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

struct AlgDeleter {
  void operator()(TkAlgorithm *a) const { tk_alg_destroy(&a); }
};
struct KeyDeleter {
  void operator()(TkKey *k) const { tk_key_destroy(&k); }
};
using Alg = std::unique_ptr<TkAlgorithm, AlgDeleter>;
using Key = std::unique_ptr<TkKey, KeyDeleter>;

// With rc given, a failed creation is reported there (allocation-failure
// runs) instead of failing the test.
inline Alg NewAlg(int *rc = nullptr) {
  TkAlgorithm *a = nullptr;
  const int code = tk_alg_create(&a);
  if (rc != nullptr) {
    *rc = code;
  } else {
    EXPECT_EQ(code, 0);
  }
  return Alg(a);
}
inline Key NewKey(int *rc = nullptr) {
  TkKey *k = nullptr;
  const int code = tk_key_create(&k);
  if (rc != nullptr) {
    *rc = code;
  } else {
    EXPECT_EQ(code, 0);
  }
  return Key(k);
}

// A fresh folder under /tmp, removed with everything in it at the end;
// path() is empty when it could not be made (nothing is removed then).
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tktestXXXXXX";
    const char *p = mkdtemp(tmpl);
    path_ = p != nullptr ? p : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Runs a command line in the folder, output discarded; its exit status.
  int Run(const std::string &cmd) const {
    return std::system(("cd '" + path_ + "' && " + cmd + " >/dev/null 2>&1").c_str());
  }

 private:
  std::string path_;
};

inline void WriteFile(const std::string &path, const Bytes &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}
inline Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Signs msg with the key object through the signing entry points.
inline Bytes Sign(TkKey *key, const Bytes &msg) {
  Alg alg = NewAlg();
  EXPECT_EQ(tk_alg_set_info(alg.get(), tk_info_sig_alg, nullptr), 0);
  EXPECT_EQ(tk_sign_init(alg.get(), key, tk_default_methods, nullptr), 0);
  EXPECT_EQ(tk_sign_update(alg.get(), msg.data(), static_cast<uint32_t>(msg.size()), nullptr), 0);
  Bytes sig(512);
  uint32_t len = 0;
  EXPECT_EQ(tk_sign_final(alg.get(), sig.data(), &len, static_cast<uint32_t>(sig.size()), nullptr,
                          nullptr),
            0);
  sig.resize(len);
  return sig;
}

// One message through a standalone PKCS #1 object in either direction.
inline int Cipher(TkKey *key, bool encrypt, const Bytes &in, TkAlgorithm *random, Bytes *out) {
  Alg alg = NewAlg();
  int rc = tk_alg_set_info(alg.get(), encrypt ? tk_info_pkcs1_public : tk_info_pkcs1_private,
                           nullptr);
  if (rc == 0) {
    rc = encrypt ? tk_encrypt_init(alg.get(), key, tk_default_methods, nullptr)
                 : tk_decrypt_init(alg.get(), key, tk_default_methods, nullptr);
  }
  out->assign(1024, 0);
  uint32_t len = 0, total = 0;
  if (rc == 0)
    rc = tk_cipher_update(alg.get(), out->data(), &len, static_cast<uint32_t>(out->size()),
                          in.data(), static_cast<uint32_t>(in.size()), nullptr);
  total = len;
  if (rc == 0)
    rc = tk_cipher_final(alg.get(), out->data() + total, &len,
                         static_cast<uint32_t>(out->size() - total), random, nullptr);
  out->resize(rc == 0 ? total + len : 0);
  return rc;
}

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

// Checks a generated key with GMP; returns a failure text or "".
inline std::string CheckKey(const RsaMultiPrimeKeyInfo &key, int32_t bits, int32_t count, const Z &e) {
  const uint32_t pb = ((bits + count - 1) / count + 7) / 8;
  Z n(key.modulus), d(key.privateExponent);
  if (n.bits() != static_cast<size_t>(bits)) return "n has " + std::to_string(n.bits()) + " bits";
  if (!(Z(key.publicExponent) == e)) return "e";
  if (key.count != count) return "count";
  Z product(1), lambda(1), m(1);
  std::vector<Z> primes;
  for (int i = 0; i < count; ++i) {
    if (key.primes[i].length > static_cast<int32_t>(pb)) return "prime too long";
    if (key.primes[i].data[0] == 0) return "leading zero";
    primes.emplace_back(key.primes[i]);
  }
  for (int i = 0; i < count; ++i) {
    const Z &p = primes[i];
    if (mpz_probab_prime_p(p.z, 30) == 0) return "composite prime";
    if (i > 0 && mpz_cmp(primes[i - 1].z, p.z) <= 0) return "primes not descending";
    mpz_mul(product.z, product.z, p.z);
    Z pm1, dm;
    mpz_sub_ui(pm1.z, p.z, 1);
    mpz_mul(lambda.z, lambda.z, pm1.z);
    mpz_mod(dm.z, d.z, pm1.z);
    if (!(dm == Z(key.exponents[i]))) return "exponent " + std::to_string(i);
  }
  if (!(product == n)) return "n is not the product";
  Z de;
  mpz_mul(de.z, d.z, e.z);
  mpz_mod(de.z, de.z, lambda.z);
  if (mpz_cmp_ui(de.z, 1) != 0) return "d e != 1 mod prod(p - 1)";
  // Coefficient 0 = p1^-1 mod p0; coefficient i-1 = (p0 ... p(i-1))^-1 mod p(i).
  for (int i = 1; i < count; ++i) {
    Z inv;
    if (i == 1) {
      mpz_invert(inv.z, primes[1].z, primes[0].z);
    } else {
      mpz_mul(m.z, primes[0].z, primes[1].z);
      for (int j = 2; j < i; ++j) mpz_mul(m.z, m.z, primes[j].z);
      mpz_invert(inv.z, m.z, primes[i].z);
    }
    if (!(inv == Z(key.coefficients[i - 1]))) return "coefficient " + std::to_string(i - 1);
  }
  return "";
}

#endif  // TKCRYPT_HAVE_GMP

}  // namespace kgtest

#endif
