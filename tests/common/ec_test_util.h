// Test helpers shared by the curve tests: an algorithm object holding curve
// parameters, multiplication and table building into byte vectors, and the
// reader of tests/vectors/ec/mul_cases.txt.
#ifndef TKCRYPT_TESTS_COMMON_EC_TEST_UTIL_H
#define TKCRYPT_TESTS_COMMON_EC_TEST_UTIL_H

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/digest_test_util.h"
#include "toolkit/ec.h"
#include "toolkit/tk.h"

namespace tktest {

inline const TkAlgInfoType *ec_type() {
  const void *d = nullptr;
  tk_info_ec_params(&d);
  return static_cast<const TkAlgInfoType *>(d);
}

inline TkItem item_of(Bytes &b) { return TkItem{b.empty() ? nullptr : b.data(), static_cast<int32_t>(b.size())}; }

// The built-in entry, optionally turned into explicit parameters (curveId 0).
inline EcCurveInput curve_input(int32_t id, bool asExplicit) {
  EcCurveInput in{};
  EXPECT_EQ(ec_named_curve_lookup(id, &in), 0) << id;
  if (asExplicit) in.curveId = EC_CURVE_EXPLICIT;
  else in = EcCurveInput{0, id, {}, {}, {}, {}, {}, {}, 0, 0};
  return in;
}

// An algorithm object with curve parameters set (rc holds the set's answer).
class EcAlg {
 public:
  explicit EcAlg(const EcCurveInput &in) {
    tk_alg_create(&alg_);
    rc = tk_alg_set_info(alg_, tk_info_ec_params, &in);
    if (rc == 0) {
      EcParams *p = nullptr;
      EXPECT_EQ(tk_alg_get_info(alg_, &p, ec_type()), 0);
      params = p;
    }
  }
  ~EcAlg() { tk_alg_destroy(&alg_); }
  EcAlg(const EcAlg &) = delete;
  EcAlg &operator=(const EcAlg &) = delete;
  TkAlgorithm *alg() { return alg_; }

  int rc = 0;
  const EcParams *params = nullptr;

 private:
  TkAlgorithm *alg_ = nullptr;
};

inline uint32_t encoded_size(const EcParams *p) { return 1u + 2u * ((p->fieldBits + 7u) / 8u); }

// An encoded point as hex, "inf" for the point at infinity.
inline std::string point_hex(const uint8_t *point, uint32_t length) {
  bool inf = true;
  for (uint32_t i = 1; i < length; ++i) inf = inf && point[i] == 0;
  return inf ? "inf" : hex(point, length);
}

// k*P as hex ("inf" for the point at infinity); "rc=N" on failure.
inline std::string multiply_hex(const EcParams *params, Bytes k, Bytes point,
                                const uint8_t *table = nullptr) {
  TkItem ki = item_of(k), pi = item_of(point);
  Bytes out(encoded_size(params) + 4, 0xEE);
  uint32_t len = 0;
  int rc = ec_scalar_multiply(&ki, &pi, table, out.data(), &len, static_cast<uint32_t>(out.size()),
                              params);
  if (rc != 0) return "rc=" + std::to_string(rc);
  EXPECT_EQ(len, encoded_size(params));
  for (size_t i = len; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "written beyond the point";
  return point_hex(out.data(), len);
}

inline Bytes build_table(const EcParams *params, Bytes point, int32_t mode, int *rc = nullptr) {
  EcTableGeometry g{};
  Bytes out(static_cast<size_t>(ec_table_geometry(params, &g, mode)));
  TkItem pi = item_of(point);
  uint32_t len = 0;
  int r = ec_table_build(params, &pi, mode, out.data(), &len, static_cast<uint32_t>(out.size()));
  if (rc != nullptr) {
    *rc = r;
  } else {
    EXPECT_EQ(r, 0);
  }
  if (r == 0) {
    EXPECT_EQ(len, out.size());
  }
  return out;
}

inline Bytes base_point(const EcParams *p) { return Bytes(p->base.data, p->base.data + p->base.length); }

// tests/vectors/ec/mul_cases.txt
struct MulCase {
  std::string curve, label, k, want;
};
struct MulCases {
  std::map<std::string, int32_t> curveIds;            // built-in curves by name
  std::vector<std::string> small;                      // p a b G n h bits of the small curve
  std::vector<std::string> big;                        // the same for the 4096-bit curve
  std::map<std::string, std::map<std::string, std::string>> points;  // curve -> label -> hex
  std::vector<MulCase> cases;
};

inline MulCases read_mul_cases() {
  MulCases m;
  std::ifstream in(std::string(TKCRYPT_VECTORS_DIR) + "/ec/mul_cases.txt");
  EXPECT_TRUE(in.good());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "curve") {
      std::string name;
      int32_t id = 0;
      s >> name >> id;
      m.curveIds[name] = id;
    } else if (tag == "small" || tag == "big") {
      std::string f;
      while (s >> f) (tag == "small" ? m.small : m.big).push_back(f);
    } else if (tag == "point") {
      std::string name, label, hexPoint;
      s >> name >> label >> hexPoint;
      m.points[name][label] = hexPoint;
    } else if (tag == "mul") {
      MulCase c;
      s >> c.curve >> c.label >> c.k >> c.want;
      m.cases.push_back(c);
    }
  }
  return m;
}

// An explicit curve of the case file; the byte vectors must outlive its
// input record.
struct ExplicitCurve {
  Bytes p, a, b, g, n, h;
  int32_t bits = 0;
  EcCurveInput input(int32_t curveId = EC_CURVE_EXPLICIT) {
    return EcCurveInput{0, curveId, item_of(p), item_of(a), item_of(b), item_of(g), item_of(n),
                        item_of(h), 0, bits};
  }
};

// fields: p a b G n h bits, as on a "small" or "big" line.
inline ExplicitCurve explicit_curve(const std::vector<std::string> &fields) {
  ExplicitCurve c;
  c.p = unhex(fields.at(0));
  c.a = unhex(fields.at(1));
  c.b = unhex(fields.at(2));
  c.g = unhex(fields.at(3));
  c.n = unhex(fields.at(4));
  c.h = unhex(fields.at(5));
  c.bits = std::stoi(fields.at(6));
  return c;
}

}  // namespace tktest

#endif
