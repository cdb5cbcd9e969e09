// Helpers of the Montgomery and exponentiation tests: owning records,
// conversions to and from GMP integers, seeded operands, and the processor
// class seam.
#ifndef TKCRYPT_TESTS_BIGNUM_MODEXP_ORACLE_H
#define TKCRYPT_TESTS_BIGNUM_MODEXP_ORACLE_H

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bignum/cpu_internal.h"
#include "bignum/mpint.h"

namespace mx {

// GMP integer with scope lifetime.
struct Z {
  mpz_t v;
  Z() { mpz_init(v); }
  explicit Z(unsigned long x) { mpz_init_set_ui(v, x); }
  explicit Z(const char *hex) { mpz_init_set_str(v, hex, 16); }
  Z(const Z &o) { mpz_init_set(v, o.v); }
  Z &operator=(const Z &o) {
    mpz_set(v, o.v);
    return *this;
  }
  ~Z() { mpz_clear(v); }
  operator mpz_ptr() { return v; }
  operator mpz_srcptr() const { return v; }
  std::string hex() const {
    char *s = mpz_get_str(nullptr, 16, v);
    std::string r(s);
    void (*release)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(s, r.size() + 1);
    return r;
  }
};

// Owning record, released (wiped) at scope end.
struct Rec {
  MpInt v;
  Rec() { mp_init(&v); }
  explicit Rec(const Z &z) {
    mp_init(&v);
    set(z);
  }
  Rec(const Rec &) = delete;
  Rec &operator=(const Rec &) = delete;
  ~Rec() { mp_free(&v); }
  MpInt *operator&() { return &v; }
  const MpInt *operator&() const { return &v; }
  void set(const Z &z) {
    size_t n = (mpz_sizeinbase(z, 2) + 31) / 32;
    std::vector<uint32_t> w(n == 0 ? 1 : n, 0);
    size_t count = 0;
    mpz_export(w.data(), &count, -1, sizeof(uint32_t), 0, 0, z);
    ASSERT_EQ(mp_reserve(static_cast<int32_t>(w.size()), &v), 0);
    for (size_t i = 0; i < w.size(); ++i) v.words[i] = w[i];
    v.length = static_cast<int32_t>(w.size());
    mp_trim(v.length - 1, &v);
  }
};

inline Z ToZ(const MpInt *x) {
  Z z;
  if (x->length > 0) mpz_import(z, static_cast<size_t>(x->length), -1, sizeof(uint32_t), 0, 0, x->words);
  return z;
}

// A record is normalised: at least one word, no zero top word above word 0.
inline bool Normalised(const MpInt *x) {
  return x->length >= 1 && x->length <= x->capacity &&
         (x->length == 1 || x->words[x->length - 1] != 0);
}

inline std::string Hex(const MpInt *x) { return ToZ(x).hex(); }

inline bool Equal(const MpInt *x, const Z &z) { return Normalised(x) && mpz_cmp(ToZ(x), z) == 0; }

// Seeded source of operands.
struct Gen {
  gmp_randstate_t st;
  explicit Gen(unsigned long seed) {
    gmp_randinit_mt(st);
    gmp_randseed_ui(st, seed);
  }
  ~Gen() { gmp_randclear(st); }
  Gen(const Gen &) = delete;
  Gen &operator=(const Gen &) = delete;
  // Exactly `bits` bits (top bit set).
  Z Bits(unsigned long bits) {
    Z z;
    mpz_urandomb(z, st, bits);
    mpz_setbit(z, bits - 1);
    return z;
  }
  // Odd modulus of exactly `bits` bits (bits >= 2).
  Z OddModulus(unsigned long bits) {
    Z z = Bits(bits);
    mpz_setbit(z, 0);
    return z;
  }
  Z Below(const Z &m) {
    Z z;
    mpz_urandomm(z, st, m);
    return z;
  }
};

inline Z Powm(const Z &b, const Z &e, const Z &m) {
  Z r;
  mpz_powm(r, b, e, m);
  return r;
}

// Forces the cached processor class for the scope and restores
// identification afterwards.
struct ForcedClass {
  ForcedClass(int cls, uint32_t flags) { cpu_test_force(cls, flags); }
  ~ForcedClass() { cpu_test_reset(); }
  ForcedClass(const ForcedClass &) = delete;
  ForcedClass &operator=(const ForcedClass &) = delete;
};
// A processor the SSE2 exponentiation is offered to (family 15, SSE2).
constexpr uint32_t kSse2Flags = CPU_F_MMX | CPU_F_SSE | CPU_F_SSE2 | CPU_F_TSC | CPU_F_CMOV | 7;
// One it is not offered to.
constexpr uint32_t kPlainFlags = CPU_F_MMX | CPU_F_TSC | CPU_F_CMOV;

// Cancellation hook that counts its polls and answers stop from poll
// number `stop_at` on (0 never stops).
struct CountingHook {
  int polls = 0;
  int stop_at = 0;
  static int Poll(void *h) {
    auto *self = static_cast<CountingHook *>(h);
    ++self->polls;
    return self->stop_at != 0 && self->polls >= self->stop_at;
  }
};

}  // namespace mx

#endif
