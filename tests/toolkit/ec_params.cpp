// Curve parameters: the built-in table, the info handler and its checks,
// bad input to the multiplication, and behaviour when memory runs out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bignum/mpint.h"
#include "common/alloc_seam.h"
#include "common/ec_test_util.h"

namespace {

using tktest::Bytes;
using tktest::EcAlg;
using tktest::unhex;

// Builds a number from big-endian bytes. A conversion failure is recorded with EXPECT, so the
// caller still gets an initialised number back and the test goes on. The caller owns the result
// and must release it with mp_free.
MpInt number(const uint8_t *bytes, int32_t length) {
  MpInt x;
  mp_init(&x);
  EXPECT_EQ(mp_from_bytes(bytes, static_cast<uint32_t>(length), &x), 0);
  return x;
}

// Every built-in curve: p has fieldBits bits, G lies on the curve, n*G is the
// point at infinity and (n - 1)*G is -G through our own multiplication.
TEST(EcParams, NamedCurveTable) {
  // The range is half open: it stops before EC_CURVE_FIRST_RESERVED, because reserved ids get no
  // operations and could not be multiplied with below.
  for (int32_t id = EC_CURVE_FIRST; id < EC_CURVE_FIRST_RESERVED; ++id) {
    SCOPED_TRACE(id);
    EcCurveInput in{};
    ASSERT_EQ(ec_named_curve_lookup(id, &in), 0);
    EXPECT_EQ(in.curveId, 0);
    MpInt p = number(in.prime.data, in.prime.length);
    EXPECT_EQ(mp_bit_length(&p), in.fieldBits);
    // Rounds bits up to whole bytes: 521 bits give 66, so G takes 1 + 2 * 66 = 133 bytes. The
    // length check has to be an ASSERT, since the reads of x and y below take their offsets from
    // fb.
    const int32_t fb = (in.fieldBits + 7) / 8;
    ASSERT_EQ(in.base.length, 1 + 2 * fb);
    EXPECT_EQ(in.base.data[0], 4);
    MpInt x = number(in.base.data + 1, fb), y = number(in.base.data + 1 + fb, fb);
    MpInt a = number(in.a.data, in.a.length), b = number(in.b.data, in.b.length);
    MpInt lhs, x2, x3, ax, rhs, t;
    for (MpInt *r : {&lhs, &x2, &x3, &ax, &rhs, &t}) mp_init(r);
    // Works out both sides of y^2 = x^3 + a*x + b mod p, with a separate number for each
    // intermediate result: lhs holds y^2, and rhs is built up through x2, x3, ax and t.
    mp_mod_mul(&y, &y, &p, &lhs);
    mp_mod_mul(&x, &x, &p, &x2);
    mp_mod_mul(&x2, &x, &p, &x3);
    mp_mod_mul(&a, &x, &p, &ax);
    mp_mod_add(&x3, &ax, &p, &t);
    mp_mod_add(&t, &b, &p, &rhs);
    EXPECT_EQ(mp_cmp(&lhs, &rhs), 0) << "G is not on the curve";
    // All eleven numbers are released before the next ASSERT, which would leave the test body on
    // failure and leak them.
    for (MpInt *r : {&p, &x, &y, &a, &b, &lhs, &x2, &x3, &ax, &rhs, &t}) mp_free(r);

    EcAlg alg(tktest::curve_input(id, false));
    ASSERT_EQ(alg.rc, 0);
    EXPECT_EQ(alg.params->namedCurve, id);
    Bytes g = tktest::base_point(alg.params);
    Bytes n(in.order.data, in.order.data + in.order.length);
    EXPECT_EQ(tktest::multiply_hex(alg.params, n, g), "inf");
    Bytes table = tktest::build_table(alg.params, g, 2);
    EXPECT_EQ(tktest::multiply_hex(alg.params, n, g, table.data()), "inf");
    // (n - 1)*G = (Gx, p - Gy)
    Bytes nm1 = n;
    // Subtracts 1 from the big-endian order in place. The post-decrement tests the old byte: a 00
    // turns into ff and the borrow moves on to the byte on its left, while a nonzero byte ends the
    // loop. So 01 00 becomes 00 ff.
    for (size_t i = nm1.size(); i-- > 0;) {
      if (nm1[i]-- != 0) break;
    }
    // p and Gy are read again, because the earlier numbers have already been freed.
    MpInt pp = number(in.prime.data, in.prime.length), gy = number(in.base.data + 1 + fb, fb), ny;
    mp_init(&ny);
    mp_sub(&pp, &gy, &ny);
    // Starting from a copy of G keeps the 04 byte and x; only the y half, at offset 1 + fb, is
    // overwritten with p - Gy.
    Bytes neg = g;
    uint32_t w = 0;
    ASSERT_EQ(mp_to_bytes_fixed(&ny, static_cast<uint32_t>(fb), static_cast<uint32_t>(fb), &w,
                                neg.data() + 1 + fb),
              0);
    mp_free(&pp);
    mp_free(&gy);
    mp_free(&ny);
    EXPECT_EQ(tktest::multiply_hex(alg.params, nm1, g), tktest::hex(neg.data(), neg.size()));
  }
}

// The generator re-run here reproduces the committed table byte for byte.
TEST(EcParams, GeneratedTableReproduces) {
  // The shell returns nonzero when either tool is missing, and the test is then skipped instead of
  // failing on machines that cannot run the generator.
  if (std::system("command -v openssl >/dev/null 2>&1 && test -x /usr/bin/python3") != 0)
    GTEST_SKIP() << "openssl or /usr/bin/python3 missing";
  const std::string cmd = "/usr/bin/python3 " + std::string(TKCRYPT_SOURCE_DIR) +
                          "/toolkit/gen_ec_curves.py --check >/dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << "toolkit/ec_curves.cpp differs from its generator";
}

TEST(EcParams, IdsAndOperations) {
  // Built-in ids keep the id; the first and the last entry.
  {
    EcAlg first(tktest::curve_input(EC_CURVE_FIRST, false));
    ASSERT_EQ(first.rc, 0);
    // The literal pins the numeric value of the first id, so renumbering the constants would show
    // up here.
    EXPECT_EQ(first.params->namedCurve, 4096);
    EXPECT_EQ(first.params->fieldOps, &ec_default_field_ops);
    EXPECT_EQ(first.params->scalarMultiply, ec_scalar_multiply);
    EXPECT_EQ(first.params->fieldBits, 112);
  }
  // Explicit parameters: operations installed, unnamed.
  {
    EcAlg ex(tktest::curve_input(EC_CURVE_P256, true));
    ASSERT_EQ(ex.rc, 0);
    EXPECT_EQ(ex.params->namedCurve, EC_CURVE_UNNAMED);
    EXPECT_EQ(ex.params->curveId, 0);
    EXPECT_EQ(ex.params->fieldOps, &ec_default_field_ops);
  }
  EcCurveInput p256{};
  ec_named_curve_lookup(EC_CURVE_P256, &p256);
  Bytes g(p256.base.data, p256.base.data + p256.base.length);
  TkItem gi = tktest::item_of(g);
  Bytes k = unhex("05");
  TkItem ki = tktest::item_of(k);
  // Reserved entries and ids outside the table: accepted, no operations;
  // multiplying and building answer 2 before writing anything.
  for (int32_t id : {int32_t{EC_CURVE_FIRST_RESERVED}, 4140, int32_t{EC_CURVE_LAST}, 4095, 4151, 1, -1}) {
    SCOPED_TRACE(id);
    // The record carries the valid P-256 numbers and only the id changes, so any refusal below is
    // due to the id alone.
    EcCurveInput in = p256;
    in.curveId = id;
    EcAlg alg(in);
    ASSERT_EQ(alg.rc, 0);
    const bool reserved = id >= EC_CURVE_FIRST_RESERVED && id <= EC_CURVE_LAST;
    EXPECT_EQ(alg.params->namedCurve, reserved ? id : EC_CURVE_UNNAMED);
    // A reserved id keeps its number but not the sizes passed with it: fieldBits reads 0 although
    // the input said 256.
    if (reserved) {
      EXPECT_EQ(alg.params->fieldBits, 0);
      EXPECT_NE(alg.params->curveId, 0);
    }
    EXPECT_EQ(alg.params->fieldOps, nullptr);
    EXPECT_EQ(alg.params->scalarMultiply, nullptr);
    // The buffer and the limit of 65 = 1 + 2 * 32 bytes would be enough for a P-256 point, so lack
    // of room cannot explain the refusal. The fill byte and the 77 reveal any write made before
    // it.
    Bytes out(40000, 0xAB);
    uint32_t len = 77;
    EXPECT_EQ(ec_scalar_multiply(&ki, &gi, nullptr, out.data(), &len, 65, alg.params),
              ALG_E_BAD_ARGUMENT);
    EXPECT_EQ(ec_table_build(alg.params, &gi, 1, out.data(), &len, 40000), ALG_E_BAD_ARGUMENT);
    EXPECT_EQ(len, 77u);
    EXPECT_EQ(out[0], 0xAB);
  }
  EcCurveInput none{};
  EXPECT_EQ(ec_named_curve_lookup(4095, &none), 1);
  EXPECT_EQ(ec_named_curve_lookup(4151, &none), 1);
  EcAlg nul(p256);
  EXPECT_EQ(ec_params_info_set(nullptr, nul.alg(), nullptr), TK_E_BAD_INFO);
}

// Explicit records whose sizes the operations cannot trust: 513, nothing
// stored.
TEST(EcParams, ExplicitRecordChecks) {
  EcCurveInput p256{};
  ec_named_curve_lookup(EC_CURVE_P256, &p256);
  p256.curveId = 0;
  // p0 is p with 00 in front: 33 bytes but still 256 significant bits, so it agrees with fieldBits
  // 256 and has to be accepted.
  Bytes p0 = unhex("00");
  p0.insert(p0.end(), p256.prime.data, p256.prime.data + p256.prime.length);
  struct Case {
    const char *what;
    // A plain function pointer, so the lambdas can capture nothing; p0 reaches them as the second
    // argument.
    void (*edit)(EcCurveInput &, Bytes &);
    int want;
  } cases[] = {
      {"as given", [](EcCurveInput &, Bytes &) {}, 0},
      {"p with a leading zero byte", [](EcCurveInput &in, Bytes &p) { in.prime = tktest::item_of(p); }, 0},
      {"fieldBits 8", [](EcCurveInput &in, Bytes &) { in.fieldBits = 8; }, TK_E_BAD_INFO},
      {"fieldBits 255", [](EcCurveInput &in, Bytes &) { in.fieldBits = 255; }, TK_E_BAD_INFO},
      {"fieldBits 257", [](EcCurveInput &in, Bytes &) { in.fieldBits = 257; }, TK_E_BAD_INFO},
      {"fieldBits -8", [](EcCurveInput &in, Bytes &) { in.fieldBits = -8; }, TK_E_BAD_INFO},
      {"fieldBits 1", [](EcCurveInput &in, Bytes &) { in.fieldBits = 1; }, TK_E_BAD_INFO},
      {"empty p", [](EcCurveInput &in, Bytes &) { in.prime.length = 0; }, TK_E_BAD_INFO},
      {"empty a", [](EcCurveInput &in, Bytes &) { in.a.length = 0; }, TK_E_BAD_INFO},
      {"short G", [](EcCurveInput &in, Bytes &) { in.base.length -= 1; }, TK_E_BAD_INFO},
      {"long G", [](EcCurveInput &in, Bytes &) { in.base.length += 1; }, TK_E_BAD_INFO},
      {"negative length", [](EcCurveInput &in, Bytes &) { in.order.length = -1; }, TK_E_BAD_INFO},
      {"null data", [](EcCurveInput &in, Bytes &) { in.b.data = nullptr; }, TK_E_BAD_INFO},
  };
  for (const auto &c : cases) {
    // Each case edits a fresh copy, so one edit never carries over into the next.
    EcCurveInput in = p256;
    c.edit(in, p0);
    TkAlgorithm *alg = nullptr;
    ASSERT_EQ(tk_alg_create(&alg), 0);
    EXPECT_EQ(tk_alg_set_info(alg, tk_info_ec_params, &in), c.want) << c.what;
    // A refusal must leave both lists empty, and success must leave one info record and at least
    // one allocation. The next line compares two booleans to check both directions at once.
    EXPECT_EQ(alg->infoList.count, c.want == 0 ? 1u : 0u) << c.what;
    EXPECT_EQ(alg->allocList.count == 0, c.want != 0) << c.what;
    tk_alg_destroy(&alg);
  }
  // With no operations a record is carried as it stands.
  EcCurveInput odd = p256;
  // Id 4151 lies outside the table and gets no operations, so the size checks do not apply. The
  // same fieldBits 8 that is refused above under id 0 passes here, even with a 3-byte G.
  odd.curveId = 4151;
  odd.fieldBits = 8;
  odd.base.length = 3;
  EcAlg alg(odd);
  EXPECT_EQ(alg.rc, 0);
}

// Bad input to the multiplication: a clear code and nothing written beyond
// what the contract allows.
TEST(EcParams, MultiplyBadInput) {
  EcAlg alg(tktest::curve_input(EC_CURVE_P256, true));
  Bytes g = tktest::base_point(alg.params);
  Bytes k = unhex("1234");
  // The point is passed by value, so each call works on its own copy. The null third argument
  // means no table, which selects the binary method.
  auto run = [&](Bytes point, uint32_t maxOut, uint32_t *len, Bytes *out) {
    TkItem ki = tktest::item_of(k), pi = tktest::item_of(point);
    return ec_scalar_multiply(&ki, &pi, nullptr, out->data(), len, maxOut, alg.params);
  };
  // A P-256 point takes 65 bytes, so these are one short, one long and empty. The output limit of
  // 100 is ample, which leaves the point's length as the only thing wrong.
  for (size_t n : {64u, 66u, 0u}) {
    Bytes point = g;
    point.resize(n, 1);
    Bytes out(100, 0xCD);
    uint32_t len = 5;
    EXPECT_EQ(run(point, 100, &len, &out), ALG_E_BAD_DATA) << n;
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(out[0], 0xCD);
  }
  {
    Bytes out(100, 0xCD);
    uint32_t len = 5;
    // 64 is one byte less than the result needs, and the refusal leaves len and out alone. With
    // exactly 65 the call succeeds, and byte 65 keeping its fill shows that nothing is written
    // past the result.
    EXPECT_EQ(run(g, 64, &len, &out), ALG_E_OUTPUT_SHORT);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(out[0], 0xCD);
    EXPECT_EQ(run(g, 65, &len, &out), 0);
    EXPECT_EQ(len, 65u);
    EXPECT_EQ(out[65], 0xCD);
  }
  // A coordinate equal to p.
  for (int half : {0, 1}) {
    Bytes point = g;
    // Half 0 replaces x at offset 1 and half 1 replaces y at offset 33. p itself is the smallest
    // value that is not reduced, so this tests the exact boundary.
    std::copy(alg.params->prime.data, alg.params->prime.data + 32, point.begin() + 1 + 32 * half);
    Bytes out(65, 0xCD);
    uint32_t len = 0;
    EXPECT_EQ(run(point, 65, &len, &out), MP_E_NOT_REDUCED);
    // Unlike the size errors above, this failure does rewrite the output. The bytes equal those of
    // the point at infinity, so a caller has to check the return code to tell the two apart.
    Bytes cleared(65, 0);
    cleared[0] = 4;
    EXPECT_EQ(out, cleared) << "a failed multiplication leaves 0x04 and zeros";
  }
  // An even p, and a general a not below p.
  EcCurveInput in{};
  ec_named_curve_lookup(EC_CURVE_BRAINPOOLP256R1, &in);
  in.curveId = 0;
  Bytes p(in.prime.data, in.prime.data + in.prime.length);
  // p is odd, so flipping its lowest bit gives the even number p - 1 with the same length. The
  // parameters are therefore still accepted, and the bad modulus is reported only by the
  // multiplication.
  p.back() ^= 1;
  in.prime = tktest::item_of(p);
  EcAlg even(in);
  ASSERT_EQ(even.rc, 0);
  EXPECT_EQ(tktest::multiply_hex(even.params, k, tktest::base_point(even.params)),
            "rc=" + std::to_string(MP_E_BAD_MODULUS));
  // Looks the curve up again to replace the even prime that was put into the record above.
  ec_named_curve_lookup(EC_CURVE_BRAINPOOLP256R1, &in);
  in.curveId = 0;
  Bytes big(in.prime.data, in.prime.data + in.prime.length);
  big.back() += 2;  // p + 2: not below p, not p - 3
  in.a = tktest::item_of(big);
  EcAlg bigA(in);
  EXPECT_EQ(tktest::multiply_hex(bigA.params, k, tktest::base_point(bigA.params)),
            "rc=" + std::to_string(MP_E_NOT_REDUCED));
  // The point at infinity and zero scalars of any length give 0x04 and zeros.
  Bytes inf(65, 0);
  inf[0] = 0x04;
  EXPECT_EQ(tktest::multiply_hex(alg.params, k, inf), "inf");
  inf[0] = 0x00;
  EXPECT_EQ(tktest::multiply_hex(alg.params, k, inf), "inf");
  EXPECT_EQ(tktest::multiply_hex(alg.params, Bytes(), g), "inf");
  EXPECT_EQ(tktest::multiply_hex(alg.params, Bytes(100, 0), g), "inf");
}

// Allocation refuses a slot that is already filled, so the context held there is not lost. Freeing
// sets the slot to null, which makes a second free harmless.
TEST(EcParams, PointContextSlots) {
  EcPointContext *c = nullptr;
  ASSERT_EQ(ec_point_context_alloc(&c, &ec_default_field_ops), 0);
  EcPointContext *held = c;
  EXPECT_EQ(ec_point_context_alloc(&c, &ec_default_field_ops), ALG_E_BAD_ARGUMENT);
  EXPECT_EQ(c, held);
  ec_point_context_free(&c, &ec_default_field_ops);
  EXPECT_EQ(c, nullptr);
  ec_point_context_free(&c, &ec_default_field_ops);  // null slot: nothing
}

// Out of memory anywhere: a code, no block left, every released block
// wiped (the point context holds the scalar and the Montgomery constant).
TEST(EcParams, AllocationFailures) {
  EcCurveInput named = tktest::curve_input(EC_CURVE_SECP112R1, false);
  EcCurveInput ex = tktest::curve_input(EC_CURVE_SECP112R1, true);
  tktest::ForEachAllocFailure([&](long failing) {
    for (const EcCurveInput *in : {&named, &ex}) {
      TkAlgorithm *alg = nullptr;
      // The failing allocation may be the one for the algorithm itself; nothing has been set up
      // then, so the next input is tried.
      if (tk_alg_create(&alg) != 0) continue;
      int rc = tk_alg_set_info(alg, tk_info_ec_params, in);
      if (failing == 0) {
        EXPECT_EQ(rc, 0);
      }
      if (rc != 0) {
        EXPECT_EQ(alg->infoList.count, 0u);
      }
      tk_alg_destroy(&alg);
    }
  });
  // The expected result and the table are made before the failures are injected, so they stay
  // valid references for every pass.
  EcAlg alg(ex);
  Bytes g = tktest::base_point(alg.params);
  const std::string want = tktest::multiply_hex(alg.params, unhex("0123456789abcdef"), g);
  Bytes table = tktest::build_table(alg.params, g, 1);
  tktest::ForEachAllocFailure([&](long failing) {
    // Null runs the binary method and table.data() + 1 the mode-1 table, which is passed from its
    // second byte. The casts give both list entries the same type.
    for (const uint8_t *t : {static_cast<const uint8_t *>(nullptr), static_cast<const uint8_t *>(table.data() + 1)}) {
      std::string got = tktest::multiply_hex(alg.params, unhex("0123456789abcdef"), g, t);
      if (failing == 0) {
        EXPECT_EQ(got, want);
      } else {
        // Each pass multiplies twice, so a failure may hit one call and leave the other correct.
        // The right point or one of the two codes is accepted, but never a wrong point.
        EXPECT_TRUE(got == want || got == "rc=16" || got == "rc=256") << got;
      }
    }
  });
  tktest::ForEachAllocFailure([&](long failing) {
    int rc = 0;
    Bytes built = tktest::build_table(alg.params, g, 2, &rc);
    if (failing == 0) {
      EXPECT_EQ(rc, 0);
    } else {
      EXPECT_TRUE(rc == 0 || rc == 16 || rc == 256) << rc;
    }
  });
}

}  // namespace
