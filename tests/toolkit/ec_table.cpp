// Fixed-base tables: geometry, the byte format, tables that cannot be used,
// the signed recoding, and the modes a build refuses.
#include <gtest/gtest.h>

#include <string>

#include "common/ec_test_util.h"

namespace {

using tktest::Bytes;
using tktest::EcAlg;
using tktest::unhex;

TEST(EcTable, GeometryOfA256BitCurve) {
  EcAlg alg(tktest::curve_input(EC_CURVE_P256, false));
  Bytes g = tktest::base_point(alg.params);
  EcTableGeometry geo{};
  EXPECT_EQ(ec_table_geometry(alg.params, &geo, 2), 16449);
  EXPECT_EQ(geo.width, 2);
  EXPECT_EQ(geo.groups, 128);
  EXPECT_EQ(geo.pointsPerGroup, 2);
  EXPECT_EQ(geo.pointBytes, 64);
  EXPECT_EQ(ec_table_geometry(alg.params, &geo, 1), 36674);
  EXPECT_EQ(geo.width, 5);
  EXPECT_EQ(geo.groups, 52);
  EXPECT_EQ(geo.pointsPerGroup, 11);

  Bytes mode2 = tktest::build_table(alg.params, g, 2);
  ASSERT_EQ(mode2.size(), 16449u);
  EXPECT_EQ(mode2[0], 0x04);
  Bytes mode1 = tktest::build_table(alg.params, g, 1);
  ASSERT_EQ(mode1.size(), 36674u);
  EXPECT_EQ(mode1[0], 0x01);
  EXPECT_EQ(mode1[1], 0x20);
  // Both begin with G in Montgomery form, which the set-up compares.
  EXPECT_EQ(Bytes(mode1.begin() + 2, mode1.begin() + 66), Bytes(mode2.begin() + 1, mode2.begin() + 65));
  EXPECT_NE(Bytes(mode2.begin() + 1, mode2.begin() + 65), Bytes(g.begin() + 1, g.end()));

  // Widths by the length of p: 6 up to 31 bytes, 5 up to 38, else 4.
  const std::pair<int32_t, int32_t> widths[] = {
      {EC_CURVE_SECP112R1, 6}, {EC_CURVE_P224, 6}, {EC_CURVE_BRAINPOOLP320R1, 4},
      {EC_CURVE_P384, 4},      {EC_CURVE_P521, 4}, {EC_CURVE_SECP256K1, 5}};
  for (const auto &[id, w] : widths) {
    EcAlg a(tktest::curve_input(id, false));
    EXPECT_EQ(ec_table_width(a.params), w) << id;
  }
}

// Tables that cannot serve the call send it down the binary method, with
// the same answer.
TEST(EcTable, UnusableTablesFallBack) {
  EcAlg alg(tktest::curve_input(EC_CURVE_P256, true));
  Bytes g = tktest::base_point(alg.params);
  Bytes k = unhex("c0ffee0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
  const std::string want = tktest::multiply_hex(alg.params, k, g);
  Bytes mode1 = tktest::build_table(alg.params, g, 1);
  EXPECT_EQ(tktest::multiply_hex(alg.params, k, g, mode1.data()), want) << "leading 0x01 kept";
  Bytes q = unhex(tktest::multiply_hex(alg.params, unhex("03"), g));
  Bytes other = tktest::build_table(alg.params, q, 2);
  EXPECT_EQ(tktest::multiply_hex(alg.params, k, g, other.data()), want) << "table for 3G";
  for (uint8_t header : {0x00, 0x02, 0x03, 0x08, 0x20 + 1, 0x80, 0xFF}) {
    Bytes t = tktest::build_table(alg.params, g, 2);
    t[0] = header;
    EXPECT_EQ(tktest::multiply_hex(alg.params, k, g, t.data()), want) << int(header);
  }
  // A width-2 table holds 128 groups: 2n needs 129 digits.
  Bytes n(alg.params->order.data, alg.params->order.data + alg.params->order.length);
  Bytes twoN(n.size() + 1, 0);
  unsigned carry = 0;
  for (size_t i = n.size(); i-- > 0;) {
    unsigned v = 2u * n[i] + carry;
    twoN[i + 1] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  twoN[0] = static_cast<uint8_t>(carry);
  Bytes mode2 = tktest::build_table(alg.params, g, 2);
  EXPECT_EQ(tktest::multiply_hex(alg.params, twoN, g, mode2.data()), "inf");
  EXPECT_EQ(tktest::multiply_hex(alg.params, Bytes(40, 0xFF), g, mode2.data()),
            tktest::multiply_hex(alg.params, Bytes(40, 0xFF), g));
}

// A window whose value plus the carry reaches 2^w: magnitude 0 with sign -1
// and the carry moves on.
TEST(EcTable, RecodingCarry) {
  EcAlg alg(tktest::curve_input(EC_CURVE_P256, false));
  Bytes g = tktest::base_point(alg.params);
  EcPointContext *c = nullptr;
  ASSERT_EQ(ec_point_context_alloc(&c, &ec_default_field_ops), 0);
  const uint8_t k = 0x0F;  // width 2: 11 -> -1 carry 1; 11 + 1 = 100 -> 0, -1, carry 1
  ASSERT_EQ(mp_from_bytes(&k, 1, &c->scalar), 0);
  EcTableGeometry geo{};
  Bytes t = tktest::build_table(alg.params, g, 2);
  ASSERT_EQ(ec_table_header_parse(alg.params, &geo, t.data()), 0);
  EcDigit d[3] = {};
  ASSERT_EQ(ec_recode_signed(&ec_default_field_ops, c, &geo, 4, 3, d), 0);
  EXPECT_EQ(d[0].pointIndex, 0);  // magnitude 1
  EXPECT_EQ(d[0].sign, -1);
  EXPECT_EQ(d[1].pointIndex, -1);  // magnitude 0
  EXPECT_EQ(d[1].sign, -1);
  EXPECT_EQ(d[2].pointIndex, 0);  // the carry: 16 = 1 * 2^(2*2)
  EXPECT_EQ(d[2].sign, 1);
  EXPECT_EQ(d[2].pass, 2);
  ec_point_context_free(&c, &ec_default_field_ops);
  EXPECT_EQ(tktest::multiply_hex(alg.params, Bytes{k}, g, t.data()),
            tktest::multiply_hex(alg.params, Bytes{k}, g));
  EXPECT_EQ(ec_table_header_parse(alg.params, &geo, nullptr), 1);
}

// Modes other than 1 and 2, short output space and bad points: the code and
// nothing written where the contract says so.
TEST(EcTable, BuildRefusals) {
  EcAlg alg(tktest::curve_input(EC_CURVE_SECP160R1, false));
  Bytes g = tktest::base_point(alg.params);
  TkItem gi = tktest::item_of(g);
  EcTableGeometry geo{};
  const uint32_t size = static_cast<uint32_t>(ec_table_geometry(alg.params, &geo, 1));
  Bytes out(size + 8, 0xAB);
  uint32_t len = 9;
  for (int32_t mode : {0, 3, -1}) {
    EXPECT_EQ(ec_table_build(alg.params, &gi, mode, out.data(), &len, size + 8), ALG_E_BAD_ARGUMENT);
  }
  EXPECT_EQ(ec_table_build(alg.params, &gi, 1, out.data(), &len, size - 1), ALG_E_OUTPUT_SHORT);
  EXPECT_EQ(len, 9u);
  EXPECT_EQ(out[0], 0xAB);
  Bytes shortPoint(g.begin(), g.end() - 1);
  TkItem si = tktest::item_of(shortPoint);
  EXPECT_EQ(ec_table_build(alg.params, &si, 1, out.data(), &len, size), ALG_E_BAD_DATA);
  EXPECT_EQ(len, 9u);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0x40);
  EXPECT_EQ(out[2], 0xAB);
  // The point at infinity has no multiples to store.
  Bytes inf(g.size(), 0);
  TkItem ii = tktest::item_of(inf);
  EXPECT_EQ(ec_table_build(alg.params, &ii, 2, out.data(), &len, size), ALG_E_BAD_DATA);
  ASSERT_EQ(ec_table_build(alg.params, &gi, 1, out.data(), &len, size + 8), 0);
  EXPECT_EQ(len, size);
  EXPECT_EQ(out[size], 0xAB);
}

}  // namespace
