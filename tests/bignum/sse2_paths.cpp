// The SSE2 limb exponentiation: its plan and triples, the offer, and one
// comparison of every exponentiation path (SSE2 forced through the class
// seam, the general Montgomery window, a plain square-and-multiply model) on
// the same inputs for every modulus size the SSE2 path accepts.
#include <gtest/gtest.h>

#include <vector>

#include "bignum/modexp.h"
#include "common/alloc_seam.h"
#include "modexp_oracle.h"

namespace {

using mx::Rec;
using mx::Z;

struct Sse2Plan {
  std::vector<uint8_t> pairs;
  std::vector<int32_t> triples;
  int32_t w = 0, n = 0;
  explicit Sse2Plan(const Z &e) {
    Rec x{e};
    uint8_t *plan = nullptr;
    int32_t *t = nullptr;
    int32_t bytes = 0, room = 0, count = 0;
    EXPECT_EQ(modexp_sse2_plan(&x, mp_bit_length(&x), &plan, &bytes, &room, &w, &t, &count, &n), 0);
    EXPECT_LE(bytes, room);
    pairs.assign(plan, plan + bytes);
    if (t != nullptr) triples.assign(t, t + 3 * count);
    tkmem_fill(plan, 0, static_cast<size_t>(room));
    tkmem_free(plan);
    if (t != nullptr) {
      tkmem_fill(t, 0, modexp_sse2_triple_room(n));
      tkmem_free(t);
    }
  }
};

// Rebuilds the exponent from a plan and checks that the triples make every
// odd power up to the table count: entry 1 is base, entry 0 base^2.
void CheckPlan(const Z &e) {
  Sse2Plan p(e);
  SCOPED_TRACE(e.hex());
  Z rebuilt(1ul);
  for (size_t i = 0; i + 1 < p.pairs.size(); i += 2) {
    mpz_mul_2exp(rebuilt, rebuilt, p.pairs[i]);
    if (p.pairs[i + 1] != 0) mpz_add_ui(rebuilt, rebuilt, 2ul * p.pairs[i + 1] - 1);
    EXPECT_LT(p.pairs[i], 255);
    EXPECT_LE(2 * p.pairs[i + 1] - 1, p.n);
  }
  EXPECT_EQ(mpz_cmp(rebuilt, e), 0) << rebuilt.hex();
  std::vector<long> power(static_cast<size_t>(p.n + 2), 0);
  power[0] = 2;
  power[1] = 1;
  for (size_t i = 0; i < p.triples.size(); i += 3) {
    const int32_t a = p.triples[i], b = p.triples[i + 1], c = p.triples[i + 2];
    ASSERT_TRUE(a >= 0 && b >= 0 && c >= 1 && c <= (p.n + 1) / 2);
    ASSERT_TRUE(power[a] != 0 && power[b] != 0) << "triple reads an entry not made yet";
    power[c] = power[a] + power[b];
  }
  for (int32_t v = 1; v <= p.n; v += 2) EXPECT_EQ(power[(v + 1) / 2], v);
}

TEST(Sse2Plan, SpecialFormPowersOfTwoAndLongZeroRuns) {
  Sse2Plan f4(Z(65537ul));
  EXPECT_EQ(f4.pairs, (std::vector<uint8_t>{16, 1}));
  EXPECT_EQ(f4.w, 1);
  EXPECT_EQ(f4.n, 2);
  EXPECT_TRUE(f4.triples.empty());
  Sse2Plan three(Z(3ul));
  EXPECT_EQ(three.pairs, (std::vector<uint8_t>{1, 1}));
  Z big;  // 2^40 + 1 is beyond the special form
  mpz_setbit(big, 40);
  mpz_setbit(big, 0);
  Sse2Plan general(big);
  EXPECT_EQ(general.w, 3);
  CheckPlan(big);
  Z pow2;  // 2^700: squarings only, no table beyond base
  mpz_setbit(pow2, 700);
  Sse2Plan sq(pow2);
  EXPECT_EQ(sq.n, 0);
  EXPECT_TRUE(sq.triples.empty());
  for (size_t i = 1; i < sq.pairs.size(); i += 2) EXPECT_EQ(sq.pairs[i], 0);
  CheckPlan(pow2);
  Z run;  // a run of 300 zero bits between one bits
  mpz_setbit(run, 320);
  mpz_setbit(run, 319);
  mpz_setbit(run, 18);
  mpz_setbit(run, 0);
  CheckPlan(run);
  mx::Gen g(21);
  for (unsigned long bits : {2ul, 5ul, 18ul, 19ul, 80ul, 382ul, 1020ul, 2048ul})
    for (int i = 0; i < 4; ++i) CheckPlan(g.Bits(bits));
  CheckPlan(Z(0xFFFFFFFFul));
}

TEST(Sse2Offer, ClassBitsAndModulusSize) {
  mx::Gen g(22);
  Rec m2048{g.OddModulus(2048)}, m2049{g.OddModulus(2049)}, e{Z(3ul)};
  const struct {
    int cls;
    uint32_t flags;
    int offered;
  } rows[] = {{7, mx::kSse2Flags, 1},
              {23, CPU_F_SSE2 | 23, 1},
              {6, CPU_F_MMX | CPU_F_SSE | CPU_F_SSE2 | 6, 0},
              {7, (mx::kSse2Flags & ~CPU_F_SSE2), 0}};
  for (const auto &r : rows) {
    mx::ForcedClass forced(r.cls, r.flags);
    ModexpMethod method = nullptr;
    EXPECT_EQ(modexp_sse2_offer(&method, &e, &m2048), r.offered) << r.cls;
    EXPECT_EQ(method == modexp_sse2, r.offered == 1);
    method = nullptr;
    EXPECT_EQ(modexp_sse2_offer(&method, &e, &m2049), 0);
    EXPECT_EQ(method, nullptr);
  }
  // This processor, identified for real.
  cpu_test_reset();
  ModexpMethod method = nullptr;
  EXPECT_EQ(modexp_sse2_offer(&method, &e, &m2048), cpu_has(0x407));
}

// Square-and-multiply on GMP integers, left to right.
Z Model(const Z &b, const Z &e, const Z &m) {
  Z x(1ul);
  for (long i = static_cast<long>(mpz_sizeinbase(e, 2)) - 1; i >= 0; --i) {
    mpz_mul(x, x, x);
    mpz_mod(x, x, m);
    if (mpz_tstbit(e, static_cast<mp_bitcnt_t>(i))) {
      mpz_mul(x, x, b);
      mpz_mod(x, x, m);
    }
  }
  mpz_mod(x, x, m);
  return x;
}

// Runs the three paths and the direct SSE2 call on one input.
void ExpectAllPathsAgree(const Z &base, const Z &exp, const Z &mod, const Z &known) {
  Rec b{base}, e{exp}, m{mod}, direct, sse, general;
  ASSERT_EQ(modexp_sse2(&b, &e, &m, &direct, nullptr), 0);
  {
    mx::ForcedClass forced(CPU_CLASS_FAMILY15, mx::kSse2Flags);
    ASSERT_EQ(modexp_power(&b, &e, &m, &sse, nullptr), 0);
  }
  {
    mx::ForcedClass forced(CPU_CLASS_FAMILY6, mx::kPlainFlags | 6);
    ASSERT_EQ(modexp_power(&b, &e, &m, &general, nullptr), 0);
  }
  EXPECT_TRUE(mx::Equal(&general, known)) << "general, m = " << mod.hex();
  EXPECT_TRUE(mx::Equal(&sse, known)) << "sse2, m = " << mod.hex();
  EXPECT_TRUE(mx::Equal(&direct, known)) << "direct sse2, m = " << mod.hex();
}

TEST(Sse2Paths, EveryAcceptedModulusSize) {
  mx::Gen g(23);
  for (unsigned long bits = 2; bits <= 2048; ++bits) {
    SCOPED_TRACE(bits);
    const Z m = g.OddModulus(bits), b = g.Below(m), e = g.Bits(2 + bits % 23);
    ExpectAllPathsAgree(b, e, m, Model(b, e, m));
  }
  // Full-length exponents at the first and last size of every limb count.
  std::vector<unsigned long> edges;
  for (int32_t bits = 2; bits <= 2048; ++bits) {
    if (bits == 2 || bits == 2048 || modexp_sse2_limbs(bits) != modexp_sse2_limbs(bits - 1) ||
        modexp_sse2_limbs(bits) != modexp_sse2_limbs(bits + 1))
      edges.push_back(static_cast<unsigned long>(bits));
  }
  EXPECT_EQ(edges.size(), 36u);  // 18 limb counts, 4..72
  for (unsigned long bits : edges) {
    SCOPED_TRACE(bits);
    const Z m = g.OddModulus(bits), b = g.Below(m), e = g.Bits(bits);
    ExpectAllPathsAgree(b, e, m, mx::Powm(b, e, m));
  }
}

TEST(Sse2Paths, NonSquareFreeModuliAndSmallBases) {
  mx::Gen g(24);
  std::vector<Z> moduli = {Z(9ul), Z(27ul), Z(3ul * 3 * 3 * 3 * 3 * 3 * 3 * 3 * 3 * 3 * 3)};
  for (unsigned long bits : {64ul, 300ul, 1000ul}) {
    const Z p = g.OddModulus(bits);
    Z p2q, p3;
    mpz_mul(p2q, p, p);
    mpz_mul_ui(p2q, p2q, 1000003);
    mpz_pow_ui(p3, p, 2);
    mpz_mul(p3, p3, p);
    moduli.push_back(p2q);
    if (mpz_sizeinbase(p3, 2) <= 2048) moduli.push_back(p3);
  }
  for (const Z &m : moduli) {
    Z sqrt_m;
    mpz_root(sqrt_m, m, 2);
    const Z exps[] = {Z(2ul), Z(3ul), Z(65537ul), g.Bits(mpz_sizeinbase(m, 2))};
    for (const Z &e : exps) {
      // Bases sharing the modulus' factors reach 0 and multiples of them;
      // 3^2 mod 9 left the limb path at m itself before it settled to 0.
      for (const Z &b : {Z(0ul), Z(1ul), Z(3ul), sqrt_m, g.Below(m)}) {
        if (mpz_cmp(b, m) >= 0) continue;
        ExpectAllPathsAgree(b, e, m, Model(b, e, m));
      }
    }
  }
}

// 29-bit limbs of z, L of them.
std::vector<uint64_t> Limbs(const Z &z, int32_t L) {
  std::vector<uint64_t> v(static_cast<size_t>(L), 0);
  for (int32_t k = 0; k < L; ++k)
    for (int bit = 0; bit < 29; ++bit)
      v[static_cast<size_t>(k)] |= static_cast<uint64_t>(mpz_tstbit(z, static_cast<mp_bitcnt_t>(29 * k + bit))) << bit;
  return v;
}

Z FromLimbs(const uint64_t *x, int32_t n) {
  Z z;
  for (int32_t k = n - 1; k >= 0; --k) {
    mpz_mul_2exp(z, z, 29);
    mpz_add_ui(z, z, x[k]);
  }
  return z;
}

// The quotient digit the reduction forms at column c for the product t with
// the quotient digits q[0..c-1] already added.
uint64_t QuotientDigit(const Z &t, const std::vector<uint64_t> &q, const Z &m, uint32_t mp, int32_t c) {
  Z acc(t), qz = FromLimbs(q.data(), c), low;
  mpz_addmul(acc, qz, m);
  mpz_tdiv_q_2exp(acc, acc, 29ul * static_cast<unsigned long>(c));
  mpz_tdiv_r_2exp(low, acc, 29);
  return (mpz_get_ui(low) * mp) & ((1u << 29) - 1);
}

// The limb product at the largest modulus of 56, 64 and 72 limbs, for
// operands just below 2m with all limbs at 2^29 - 1, and for an operand
// tuned so that the quotient digits of the even columns are all 2^29 - 1:
// at 72 limbs a 64-bit slot then collects more than 2^64.
TEST(Sse2Paths, MaximalLimbProducts) {
  for (int32_t L : {56, 64, 72}) {
    SCOPED_TRACE(L);
    const unsigned long mbits = 29ul * static_cast<unsigned long>(L) - 2;
    ASSERT_EQ(modexp_sse2_limbs(static_cast<int32_t>(mbits)), L);
    Z m, top, R, rinv;
    mpz_setbit(m, mbits);
    mpz_sub_ui(m, m, 1);
    mpz_mul_2exp(top, m, 1);
    mpz_sub_ui(top, top, 1);  // 2m - 1
    mpz_setbit(R, 29ul * static_cast<unsigned long>(L));
    ASSERT_NE(mpz_invert(rinv, R, m), 0);
    Rec mr{m};
    uint32_t mp = 0;
    ASSERT_EQ(mont_n0_inverse(&mr, &mp), 0);
    const uint64_t kMax = (1u << 29) - 1;

    // Tuned operand: odd limbs at the maximum, even limbs chosen in turn so
    // that each even column's quotient digit is 2^29 - 1.
    const std::vector<uint64_t> bl = Limbs(top, L), ml = Limbs(m, L);
    std::vector<uint64_t> al(static_cast<size_t>(L), kMax), q(static_cast<size_t>(L), 0);
    al[static_cast<size_t>(L - 1)] = (1u << 28) - 1;  // stays below 2m
    Z binv, mod29;
    mpz_setbit(mod29, 29);
    ASSERT_NE(mpz_invert(binv, Z(static_cast<unsigned long>(bl[0])), mod29), 0);
    for (int32_t c = 0; c < L; ++c) {
      if (c % 2 == 0) {
        al[static_cast<size_t>(c)] = 0;
        Z t;
        mpz_mul(t, FromLimbs(al.data(), L), top);
        Z acc(t), qz = FromLimbs(q.data(), c), r;
        mpz_addmul(acc, qz, m);
        mpz_tdiv_q_2exp(acc, acc, 29ul * static_cast<unsigned long>(c));
        mpz_tdiv_r_2exp(r, acc, 29);
        // (r + a_c * b_0) must be m mod 2^29 for the digit 2^29 - 1.
        Z need(static_cast<unsigned long>(ml[0]));
        mpz_sub(need, need, r);
        mpz_mul(need, need, binv);
        mpz_mod(need, need, mod29);
        al[static_cast<size_t>(c)] = mpz_get_ui(need);
      }
      Z t;
      mpz_mul(t, FromLimbs(al.data(), L), top);
      q[static_cast<size_t>(c)] = QuotientDigit(t, q, m, mp, c);
      if (c % 2 == 0) {
        EXPECT_EQ(q[static_cast<size_t>(c)], kMax);
      }
    }
    const Z tuned = FromLimbs(al.data(), L);
    ASSERT_LT(mpz_cmp(tuned, top), 0);
    // What one 64-bit slot (the even-row sum of column L - 1) collects.
    unsigned __int128 slot = 0;
    for (int32_t i = 0; i < L; i += 2) slot += static_cast<unsigned __int128>(bl[static_cast<size_t>(i)]) * al[static_cast<size_t>(L - 1 - i)];
    for (int32_t c = 0; c < L; c += 2) slot += static_cast<unsigned __int128>(q[static_cast<size_t>(c)]) * ml[static_cast<size_t>(L - 1 - c)];
    if (L == 72) {
      EXPECT_GT(static_cast<uint64_t>(slot >> 64), 0u) << "the fixture overflows a 64-bit slot";
    }

    for (const Z &a : {top, tuned}) {
      const size_t slots = static_cast<size_t>(2 * L + 4);
      auto alloc = [&] { return static_cast<uint64_t *>(modexp_sse2_aligned_alloc(slots * 8)); };
      uint64_t *A = alloc(), *B = alloc(), *E = alloc(), *O = alloc(), *D = alloc(), *X = alloc();
      ASSERT_TRUE(A && B && E && O && D && X);
      for (size_t k = 0; k < slots; ++k) A[k] = B[k] = D[k] = 0;
      const std::vector<uint64_t> a_l = Limbs(a, L);
      for (int32_t k = 0; k < L; ++k) {
        A[k] = a_l[static_cast<size_t>(k)];
        B[k] = bl[static_cast<size_t>(k)];
        D[k] = ml[static_cast<size_t>(k)];
      }
      mont_mul_sse2(A, B, L, E, O, D, X, mp);
      for (int32_t k = 0; k < L + 2; ++k) EXPECT_LT(X[k], 1ull << 29);
      Z got = FromLimbs(X, L + 2), expect;
      EXPECT_LT(mpz_cmp(got, top), 0) << "result below 2m";
      mpz_mul(expect, a, top);
      mpz_mul(expect, expect, rinv);
      mpz_mod(expect, expect, m);
      mpz_mod(got, got, m);
      EXPECT_EQ(mpz_cmp(got, expect), 0);
      mont_sqr_sse2(A, L, E, O, D, X, mp);
      got = FromLimbs(X, L + 2);
      mpz_mul(expect, a, a);
      mpz_mul(expect, expect, rinv);
      mpz_mod(expect, expect, m);
      mpz_mod(got, got, m);
      EXPECT_EQ(mpz_cmp(got, expect), 0);
      for (uint64_t *p : {A, B, E, O, D, X}) modexp_sse2_aligned_free(p, slots * 8);
    }
  }
}

// Through the exponentiation: all-ones moduli of 56, 64 and 72 limbs, with
// bases at m - 1 and with a Montgomery form of all-ones limbs.
TEST(Sse2Paths, AllOnesModuliAgreeWithGeneralPath) {
  mx::Gen g(25);
  for (unsigned long bits : {1536ul, 1800ul, 2048ul}) {
    const int32_t L = modexp_sse2_limbs(static_cast<int32_t>(bits));
    SCOPED_TRACE(L);
    Z mm, mm1, Rm, rinv, base;
    mpz_setbit(mm, bits);
    mpz_sub_ui(mm, mm, 1);
    mpz_sub_ui(mm1, mm, 1);
    mpz_setbit(Rm, 29ul * static_cast<unsigned long>(L));
    ASSERT_NE(mpz_invert(rinv, Rm, mm), 0);
    mpz_mul(base, mm1, rinv);
    mpz_mod(base, base, mm);  // base * R = m - 1
    for (const Z &b : {mm1, base})
      for (const Z &e : {Z(65537ul), g.Bits(bits)}) ExpectAllPathsAgree(b, e, mm, mx::Powm(b, e, mm));
  }
}

TEST(Sse2Paths, EdgeCasesErrorsAndHook) {
  Rec zero{Z(0ul)}, one{Z(1ul)}, e{Z(12345ul)}, m{Z("f000000000000000000000000000000f")}, out;
  ASSERT_EQ(modexp_sse2(&zero, &e, &m, &out, nullptr), 0);
  EXPECT_TRUE(mx::Equal(&out, Z(0ul)));
  ASSERT_EQ(modexp_sse2(&one, &e, &m, &out, nullptr), 0);
  EXPECT_TRUE(mx::Equal(&out, Z(1ul)));
  Rec even{Z("f000000000000000000000000000000e")}, three{Z(3ul)};
  EXPECT_EQ(modexp_sse2(&three, &e, &even, &out, nullptr), MP_E_BAD_MODULUS);
  // Offered, the method runs to completion: only modexp_power's entry poll.
  mx::ForcedClass forced(CPU_CLASS_FAMILY15, mx::kSse2Flags);
  EXPECT_EQ(modexp_power(&three, &e, &even, &out, nullptr), MP_E_BAD_MODULUS);
  mx::CountingHook counter;
  counter.stop_at = 2;
  TkCancel hook{mx::CountingHook::Poll, &counter};
  ASSERT_EQ(modexp_power(&three, &e, &m, &out, &hook), 0);
  EXPECT_EQ(counter.polls, 1);
}

// Every allocation may fail: 256 comes back, nothing leaks, and every block
// (limb arrays, plan, triples, flags) was wiped before release.
TEST(Sse2Paths, AllocationFailures) {
  mx::Gen g(26);
  for (unsigned long bits : {100ul, 1024ul}) {
    const Z mz = g.OddModulus(bits), bz = g.Below(mz), ez = g.Bits(bits);
    Rec m0{mz}, b0{bz}, e0{ez};
    const Z expect = mx::Powm(bz, ez, mz);
    tktest::ForEachAllocFailure([&](long failing) {
      Rec out;
      const int rc = modexp_sse2(&b0, &e0, &m0, &out, nullptr);
      if (failing == 0) {
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(mx::Equal(&out, expect));
      } else {
        EXPECT_EQ(rc, MP_E_ALLOC) << failing;
      }
    });
  }
}

}  // namespace
