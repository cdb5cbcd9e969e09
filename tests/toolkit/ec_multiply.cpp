// Scalar multiplication against independent answers: the NIST key-pair
// vectors and cases written by python3-cryptography and by plain affine
// arithmetic (tests/vectors/ec/gen_ec_cases.py), each through the binary
// method and through mode-1 and mode-2 fixed-base tables, with the
// parameters as built-in ids and as explicit records.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>

#include "common/ec_test_util.h"

namespace {

using tktest::Bytes;
using tktest::EcAlg;
using tktest::hex;
using tktest::unhex;

// One curve representation with the tables for one point.
struct Tables {
  Bytes mode1, mode2;
};

void expect_every_method(const EcParams *params, const Bytes &k, const Bytes &point,
                         const Tables &t, const std::string &want, const std::string &what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(tktest::multiply_hex(params, k, point), want) << "binary";
  EXPECT_EQ(tktest::multiply_hex(params, k, point, t.mode1.data() + 1), want) << "mode 1";
  EXPECT_EQ(tktest::multiply_hex(params, k, point, t.mode2.data()), want) << "mode 2";
}

TEST(EcMultiply, NistKeyPairVectors) {
  const std::map<std::string, int32_t> ids = {{"P-192", EC_CURVE_P192},
                                              {"P-224", EC_CURVE_P224},
                                              {"P-256", EC_CURVE_P256},
                                              {"P-384", EC_CURVE_P384},
                                              {"P-521", EC_CURVE_P521}};
  std::ifstream in(std::string(TKCRYPT_VECTORS_DIR) + "/ec/KeyPair.rsp");
  ASSERT_TRUE(in.good());
  std::map<std::string, std::vector<std::array<std::string, 3>>> byCurve;
  std::string line, curve, d, qx;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line[0] == '[' && line[1] == 'P') curve = line.substr(1, line.size() - 2);
    if (line.rfind("d = ", 0) == 0) d = line.substr(4);
    if (line.rfind("Qx = ", 0) == 0) qx = line.substr(5);
    if (line.rfind("Qy = ", 0) == 0) byCurve[curve].push_back({d, qx, line.substr(5)});
  }
  size_t total = 0;
  for (const auto &[name, cases] : byCurve) {
    for (bool asExplicit : {false, true}) {
      EcAlg alg(tktest::curve_input(ids.at(name), asExplicit));
      ASSERT_EQ(alg.rc, 0);
      const size_t fb = (alg.params->fieldBits + 7) / 8;
      Bytes g = tktest::base_point(alg.params);
      Tables t{tktest::build_table(alg.params, g, 1), tktest::build_table(alg.params, g, 2)};
      for (const auto &c : cases) {
        auto pad = [&](const std::string &h) { return std::string(2 * fb - h.size(), '0') + h; };
        expect_every_method(alg.params, unhex(c[0]), g, t, "04" + pad(c[1]) + pad(c[2]),
                            name + " d=" + c[0] + (asExplicit ? " explicit" : " named"));
        total += asExplicit ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(total, 50u);
}

// Every case of mul_cases.txt: special scalars (0, empty, 1..4, n-1, n, n+1,
// 2n, all-ones windows, leading zero bytes, longer than the field) and
// random ones, on G and on Q = r*G, for a = 0, a = -3, a general, and a = 1
// given with leading zero bytes.
TEST(EcMultiply, CaseTableAllRoutines) {
  tktest::MulCases m = tktest::read_mul_cases();
  ASSERT_FALSE(m.cases.empty());
  tktest::ExplicitCurve small = tktest::explicit_curve(m.small);
  std::map<std::string, std::vector<std::unique_ptr<EcAlg>>> algs;
  for (const auto &[name, id] : m.curveIds) {
    algs[name].push_back(std::make_unique<EcAlg>(tktest::curve_input(id, false)));
    algs[name].push_back(std::make_unique<EcAlg>(tktest::curve_input(id, true)));
  }
  algs["small"].push_back(std::make_unique<EcAlg>(small.input()));
  std::map<const EcParams *, std::map<std::string, Tables>> tables;
  size_t checked = 0;
  for (const auto &c : m.cases) {
    if (c.curve == "big") continue;  // EcMultiply.LargestField
    for (auto &alg : algs.at(c.curve)) {
      ASSERT_EQ(alg->rc, 0) << c.curve;
      const EcParams *params = alg->params;
      Bytes point = c.label == "G" ? tktest::base_point(params) : unhex(m.points[c.curve][c.label]);
      auto &byLabel = tables[params];
      if (!byLabel.count(c.label)) {
        int rc1 = 0, rc2 = 0;
        Tables t{tktest::build_table(params, point, 1, &rc1),
                 tktest::build_table(params, point, 2, &rc2)};
        // A point of order 2 has no table (see EcTable); it runs binary only.
        byLabel[c.label] = rc1 == 0 && rc2 == 0 ? t : Tables{};
      }
      const Tables &t = byLabel[c.label];
      const std::string what = c.curve + " " + c.label + " k=" + c.k;
      if (t.mode1.empty()) {
        EXPECT_EQ(tktest::multiply_hex(params, unhex(c.k), point), c.want) << what;
      } else {
        expect_every_method(params, unhex(c.k), point, t, c.want, what);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 1000u);
}

// A random curve over a 4096-bit prime field, the largest the parameters
// take (binary method only: its tables would hold megabytes).
TEST(EcMultiply, LargestField) {
  tktest::MulCases m = tktest::read_mul_cases();
  tktest::ExplicitCurve big = tktest::explicit_curve(m.big);
  ASSERT_EQ(big.bits, 4096);
  EcAlg alg(big.input());
  ASSERT_EQ(alg.rc, 0);
  size_t checked = 0;
  for (const auto &c : m.cases) {
    if (c.curve != "big") continue;
    EXPECT_EQ(tktest::multiply_hex(alg.params, unhex(c.k), big.g), c.want) << c.k;
    ++checked;
  }
  EXPECT_EQ(checked, 5u);
  // One bit more is refused.
  tktest::ExplicitCurve wider = big;
  wider.p.insert(wider.p.begin(), 0x01);
  wider.bits = 4097;
  wider.g.insert(wider.g.begin() + 1, 0x00);
  wider.g.insert(wider.g.begin() + 514, 0x00);
  EcAlg refused(wider.input());
  EXPECT_EQ(refused.rc, TK_E_BAD_INFO);
}

// a = 0, 1, p - 3 and general choose their own routine; leading zero bytes
// do not hide 0 or 1, and an a of p's length one off p - 3 is general.
TEST(EcMultiply, DoublingRoutineChoice) {
  struct Case {
    std::string a, p;
    int32_t kind;
  } cases[] = {
      {"00", "17", 0},
      {"000000", "0017", 0},
      {"01", "17", 1},
      {"00000001", "000017", 1},
      {"02", "17", -1},
      {"14", "17", -3},
      {"0014", "0017", -3},
      {"14", "0017", -1},  // not the same length as p
      {"15", "17", -1},
      // p = 2^224 - 2^96 + 1 ends in 01: p - 3 borrows through the last byte.
      {"fffffffffffffffffffffffffffffffefffffffffffffffffffffffe",
       "ffffffffffffffffffffffffffffffff000000000000000000000001", -3},
      {"fffffffffffffffffffffffffffffffefffffffffffffffffffffffd",
       "ffffffffffffffffffffffffffffffff000000000000000000000001", -1},
      {"fffffffffffffffffffffffffffffffeffffffffffffffffffffffff",
       "ffffffffffffffffffffffffffffffff000000000000000000000001", -1},
  };
  for (const auto &c : cases) {
    Bytes a = unhex(c.a), p = unhex(c.p);
    int32_t kind = 99;
    EcDoubleMFn routine = nullptr;
    EXPECT_EQ(ec_pick_doubling(a.data(), static_cast<uint32_t>(a.size()), p.data(),
                               static_cast<uint32_t>(p.size()), &kind, &routine),
              0);
    EXPECT_EQ(kind, c.kind) << c.a << " mod " << c.p;
    EcDoubleMFn want = c.kind == 0 ? ec_double_m_a0
                       : c.kind == 1 ? ec_double_m_a1
                       : c.kind == -3 ? ec_double_m_am3
                                      : ec_double_m_generic;
    EXPECT_EQ(routine, want) << c.a;
  }
  // The built-in curves of the case table take the routine their a calls for.
  const std::pair<int32_t, int32_t> curves[] = {{EC_CURVE_SECP256K1, 0},
                                                {EC_CURVE_P192, -3},
                                                {EC_CURVE_P224, -3},
                                                {EC_CURVE_P256, -3},
                                                {EC_CURVE_P384, -3},
                                                {EC_CURVE_P521, -3},
                                                {EC_CURVE_BRAINPOOLP256R1, -1},
                                                {EC_CURVE_BRAINPOOLP256T1, -3}};
  for (const auto &[id, kind] : curves) {
    EcCurveInput in{};
    ASSERT_EQ(ec_named_curve_lookup(id, &in), 0);
    int32_t got = 99;
    EcDoubleMFn routine = nullptr;
    ec_pick_doubling(in.a.data, static_cast<uint32_t>(in.a.length), in.prime.data,
                     static_cast<uint32_t>(in.prime.length), &got, &routine);
    EXPECT_EQ(got, kind) << id;
  }
}

// Points of order 2 on the cofactor-4 curves: the double is the point at
// infinity (not a conversion failure), -T = T, and no table can be built.
TEST(EcMultiply, PointOfOrderTwo) {
  tktest::MulCases m = tktest::read_mul_cases();
  for (const char *name : {"secp112r2", "secp128r2"}) {
    for (bool asExplicit : {false, true}) {
      EcAlg alg(tktest::curve_input(m.curveIds.at(name), asExplicit));
      Bytes t2 = unhex(m.points[name]["T2"]);
      for (const char *k : {"01", "02", "03", "04", "05", "0100"}) {
        const bool odd = std::string(k) != "02" && std::string(k) != "04" && std::string(k) != "0100";
        EXPECT_EQ(tktest::multiply_hex(alg.params, unhex(k), t2), odd ? hex(t2.data(), t2.size()) : "inf")
            << name << " k=" << k;
      }
      for (int32_t mode : {1, 2}) {
        int rc = 0;
        tktest::build_table(alg.params, t2, mode, &rc);
        EXPECT_EQ(rc, ALG_E_BAD_DATA) << name << " mode " << mode;
      }
      // -T is held as (x0, 0), not (x0, p): every operand stays below p.
      EcPointContext *c = nullptr;
      ASSERT_EQ(ec_point_context_alloc(&c, alg.params->fieldOps), 0);
      Bytes k = unhex("03");
      TkItem ki = tktest::item_of(k), ti = tktest::item_of(t2);
      ASSERT_EQ(ec_point_context_setup(c, alg.params->fieldOps, alg.params, &ki, &ti, nullptr), 0);
      EXPECT_EQ(c->negY.length, 1);
      EXPECT_EQ(c->negY.words[0], 0u);
      ec_point_context_free(&c, alg.params->fieldOps);
    }
  }
}

// The output buffer laid over the point, the scalar or the table gives the
// answer of separate buffers, by every method: the early answers (a zero
// scalar, the point at infinity) are decided on the inputs as given, and
// both inputs are read before the output is written.
TEST(EcMultiply, OutputOverInputs) {
  enum Over { kPoint, kScalarHead, kScalarTail, kTable };
  const char *const overName[] = {"the point", "the scalar's start", "the scalar's end",
                                  "the table"};
  struct Case {
    const char *name;
    int32_t curve;
    Bytes k;
    bool infinity;  // the point at infinity instead of G
  } cases[] = {
      {"P-256", EC_CURVE_P256,
       unhex("c0ffee0123456789abcdef0123456789abcdef0123456789abcdef0123456789"), false},
      // 528 bits: more digits than a table holds, so the table path falls
      // back to the binary method and reads the point a second time.
      {"P-521 66 bytes", EC_CURVE_P521, Bytes(66, 0xFF), false},
      {"zero scalar", EC_CURVE_P256, Bytes(32, 0), false},
      {"point at infinity", EC_CURVE_P256, unhex("05"), true},
  };
  for (const Case &c : cases) {
    EcAlg alg(tktest::curve_input(c.curve, false));
    const uint32_t e = tktest::encoded_size(alg.params);
    Bytes g = tktest::base_point(alg.params);
    const Bytes point = c.infinity ? Bytes(e, 0) : g;
    const Tables t{tktest::build_table(alg.params, g, 1), tktest::build_table(alg.params, g, 2)};
    for (int method = 0; method < 3; ++method) {
      const Bytes *table = method == 1 ? &t.mode1 : method == 2 ? &t.mode2 : nullptr;
      const size_t lead = method == 1 ? 1 : 0;
      const std::string want = tktest::multiply_hex(alg.params, c.k, point,
                                                    table ? table->data() + lead : nullptr);
      if (c.k[0] != 0 && !c.infinity) {
        ASSERT_EQ(want.size(), 2u * e) << c.name;
      }
      for (Over over : {kPoint, kScalarHead, kScalarTail, kTable}) {
        if (over == kTable && table == nullptr) continue;
        Bytes k = c.k, p = point, tb = table ? *table : Bytes();
        Bytes shared(std::max<size_t>(e, k.size()), 0xEE);
        TkItem ki = tktest::item_of(k), pi = tktest::item_of(p);
        uint8_t *out = shared.data();
        switch (over) {
          case kPoint: out = p.data(); break;
          case kScalarHead:  // the scalar at the start of out
            ki.data = shared.data();
            std::copy(k.begin(), k.end(), ki.data);
            break;
          case kScalarTail:  // the scalar at the end of out
            out = shared.data() + shared.size() - e;
            ki.data = shared.data() + shared.size() - k.size();
            std::copy(k.begin(), k.end(), ki.data);
            break;
          case kTable: out = tb.data() + lead; break;
        }
        uint32_t len = 0;
        const int rc = ec_scalar_multiply(&ki, &pi, table ? tb.data() + lead : nullptr, out, &len,
                                          e, alg.params);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(len, e);
        EXPECT_EQ(tktest::point_hex(out, e), want)
            << c.name << ", method " << method << ", out over " << overName[over];
      }
    }
  }
}

// The format byte of an input point is not examined.
TEST(EcMultiply, InputPointFormatByteIgnored) {
  EcAlg alg(tktest::curve_input(EC_CURVE_P256, false));
  Bytes g = tktest::base_point(alg.params);
  std::string want = tktest::multiply_hex(alg.params, unhex("07"), g);
  for (uint8_t format : {0x00, 0x02, 0x03, 0x06, 0xFF}) {
    Bytes h = g;
    h[0] = format;
    EXPECT_EQ(tktest::multiply_hex(alg.params, unhex("07"), h), want);
  }
  EXPECT_EQ(tktest::multiply_hex(alg.params, unhex("01"), g), hex(g.data(), g.size()));
}

}  // namespace
