// Scalar multiplications per second on P-256, P-384 and P-521, side by side
// with OpenSSL's generic prime-field path in the same run.
//
//   BM_TkMul/<bits>           k*P, random P and k, parameters given as an
//                             explicit record (curveId 0), binary method
//   BM_TkMulTable/<bits>      k*G, random k, with a mode-1 fixed-base table
//   BM_OpensslMul/<bits>      EC_POINT_mul(group, r, NULL, P, k) on a group
//                             made with EC_GROUP_new_curve_GFp (no named-
//                             curve code), same P and k
//   BM_NettleP256Mul/256      nettle's specialised P-256 ecc_point_mul, for
//                             reference (when nettle-dev is present)
//
// Summary lines give ratios of THROUGHPUT, ours / peer: above 1 means ours
// is faster.  Goals: BM_TkMul / BM_OpensslMul >= 1.0 on P-256, and
// BM_TkMulTable / BM_TkMul >= 3.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/rate_reporter.h"
#include "toolkit/ec.h"
#include "toolkit/tk.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#include <openssl/bn.h>
#include <openssl/ec.h>
#endif
#ifdef TKCRYPT_HAVE_NETTLE
#include <gmp.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;
// Inputs are taken in rotation with i % kPool, so the timing does not rest on one scalar's bit
// pattern. Point j meets scalar j on each side that multiplies random points, which keeps the
// workloads equal.
constexpr int kPool = 16;

// Anything but 256 and 384 falls through to P-521; the registered arguments are 256, 384 and 521.
int32_t curve_of(int64_t bits) {
  return bits == 256 ? EC_CURVE_P256 : bits == 384 ? EC_CURVE_P384 : EC_CURVE_P521;
}

// Explicit parameters of a built-in curve, random points P_i = r_i*G and
// random scalars k_i below 2^fieldBits.
struct Curve {
  TkAlgorithm *alg = nullptr;
  // Obtained from alg and not released separately, so it is used only while alg exists.
  const EcParams *params = nullptr;
  EcCurveInput in{};
  std::vector<Bytes> points, scalars;
  Bytes table;
  // Length of an uncompressed point, one format byte and two coordinates: 65 for P-256, 97 for
  // P-384, and 1 + 2 * 66 = 133 for P-521.
  uint32_t size = 0;

  explicit Curve(int32_t id) {
    ec_named_curve_lookup(id, &in);
    // The lookup fills in the complete parameters first; replacing the id afterwards makes the
    // library take them as an explicit record instead of a named curve.
    in.curveId = EC_CURVE_EXPLICIT;
    tk_alg_create(&alg);
    tk_alg_set_info(alg, tk_info_ec_params, &in);
    // Called this way the getter hands out its type address, which tk_alg_get_info needs to find
    // the parameters just set.
    const void *type = nullptr;
    tk_info_ec_params(&type);
    EcParams *p = nullptr;
    tk_alg_get_info(alg, &p, static_cast<const TkAlgInfoType *>(type));
    params = p;
    size = 1u + 2u * ((static_cast<uint32_t>(in.fieldBits) + 7u) / 8u);
    // Seeding with the curve id gives the same points and scalars in every run, so results can be
    // compared between runs.
    std::mt19937_64 rng(static_cast<uint64_t>(id));
    const size_t fb = (static_cast<size_t>(in.fieldBits) + 7) / 8;
    Bytes g(in.base.data, in.base.data + in.base.length);
    for (int i = 0; i < kPool; ++i) {
      Bytes k(fb);
      for (auto &b : k) b = static_cast<uint8_t>(rng());
      // Scalars are big-endian, so the surplus bits sit in k[0]. For P-521, 521 % 8 = 1 and the
      // mask is 1, leaving one bit of the top byte; the other two curves fill their bytes exactly.
      if (in.fieldBits % 8) k[0] &= static_cast<uint8_t>((1u << (in.fieldBits % 8)) - 1u);
      scalars.push_back(k);
      // One byte shorter than the field (31 bytes for P-256), which keeps r below the group order,
      // so r*G is not the point at infinity unless r is zero.
      Bytes r(fb - 1);
      for (auto &b : r) b = static_cast<uint8_t>(rng());
      // mul reads params and size, so both must be set before this loop.
      points.push_back(mul(r, g, nullptr));
    }
    EcTableGeometry geo{};
    // The geometry call returns the bytes a mode-1 table needs, and the buffer must have that size
    // before the build writes into it.
    table.resize(static_cast<size_t>(ec_table_geometry(params, &geo, 1)));
    uint32_t len = 0;
    TkItem gi{g.data(), static_cast<int32_t>(g.size())};
    ec_table_build(params, &gi, 1, table.data(), &len, static_cast<uint32_t>(table.size()));
  }
  // alg has one owner. An implicit copy of a Curve would destroy it a second time, which is why
  // curve() keeps the objects behind pointers.
  ~Curve() { tk_alg_destroy(&alg); }
  // With t null the multiplication works without a table; otherwise t must belong to the given
  // point. A failure returns an empty vector, which cannot equal a real encoding in the comparison
  // with OpenSSL. The result buffer is allocated on each call, so that cost is part of our
  // timings.
  Bytes mul(const Bytes &k, const Bytes &point, const uint8_t *t) const {
    Bytes out(size);
    uint32_t len = 0;
    TkItem ki{const_cast<uint8_t *>(k.data()), static_cast<int32_t>(k.size())};
    TkItem pi{const_cast<uint8_t *>(point.data()), static_cast<int32_t>(point.size())};
    if (ec_scalar_multiply(&ki, &pi, t, out.data(), &len, size, params) != 0) out.clear();
    return out;
  }
};

// The map slot starts as null and is filled on first use. The benchmarks call this before their
// timed loop, so building points and table is not measured. The objects stay alive until the
// process ends.
Curve &curve(int64_t bits) {
  static std::map<int64_t, Curve *> curves;
  Curve *&c = curves[bits];
  if (c == nullptr) c = new Curve(curve_of(bits));
  return *c;
}

void BM_TkMul(benchmark::State &state) {
  Curve &c = curve(state.range(0));
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.mul(c.scalars[i % kPool], c.points[i % kPool], nullptr));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TkMul)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);

void BM_TkMulTable(benchmark::State &state) {
  Curve &c = curve(state.range(0));
  // The table was built for the base point, so the same point has to go with it here.
  Bytes g(c.in.base.data, c.in.base.data + c.in.base.length);
  int i = 0;
  for (auto _ : state) {
    // The table is passed from its second byte on, not from the start of what ec_table_build
    // wrote.
    benchmark::DoNotOptimize(c.mul(c.scalars[i % kPool], g, c.table.data() + 1));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TkMulTable)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);

#ifdef TKCRYPT_HAVE_OPENSSL

// Reads big-endian bytes into a newly allocated number that the caller must free.
BIGNUM *bn(const uint8_t *p, size_t n) { return BN_bin2bn(p, static_cast<int>(n), nullptr); }

void BM_OpensslMul(benchmark::State &state) {
  Curve &c = curve(state.range(0));
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *p = bn(c.in.prime.data, c.in.prime.length), *a = bn(c.in.a.data, c.in.a.length),
         *b = bn(c.in.b.data, c.in.b.length), *n = bn(c.in.order.data, c.in.order.length),
         *h = bn(c.in.cofactor.data, c.in.cofactor.length);
  EC_GROUP *group = EC_GROUP_new_curve_GFp(p, a, b, ctx);
  EC_POINT *g = EC_POINT_new(group);
  EC_POINT_oct2point(group, g, c.in.base.data, static_cast<size_t>(c.in.base.length), ctx);
  // The order and cofactor are given along with the generator, completing the group before the
  // first multiplication.
  EC_GROUP_set_generator(group, g, n, h);
  std::vector<EC_POINT *> points;
  std::vector<BIGNUM *> scalars;
  bool agree = true;
  EC_POINT *r = EC_POINT_new(group);
  for (int i = 0; i < kPool; ++i) {
    EC_POINT *pt = EC_POINT_new(group);
    EC_POINT_oct2point(group, pt, c.points[i].data(), c.points[i].size(), ctx);
    points.push_back(pt);
    scalars.push_back(bn(c.scalars[i].data(), c.scalars[i].size()));
    // Before timing, each of the 16 products is computed by both libraries and compared as
    // uncompressed bytes, so a speed ratio is never reported for differing results. After the
    // first mismatch the && skips our side of the remaining comparisons.
    EC_POINT_mul(group, r, nullptr, pt, scalars.back(), ctx);
    Bytes out(c.size);
    EC_POINT_point2oct(group, r, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx);
    agree = agree && out == c.mul(c.scalars[i], c.points[i], nullptr);
  }
  if (!agree) {
    state.SkipWithError("OpenSSL and tkcrypt disagree");
  } else {
    int i = 0;
    for (auto _ : state) {
      // r and ctx are reused across iterations, so OpenSSL's result point is not allocated inside
      // the loop.
      benchmark::DoNotOptimize(
          EC_POINT_mul(group, r, nullptr, points[i % kPool], scalars[i % kPool], ctx));
      ++i;
    }
    state.SetItemsProcessed(state.iterations());
  }
  for (auto *pt : points) EC_POINT_free(pt);
  for (auto *s : scalars) BN_free(s);
  EC_POINT_free(r);
  EC_POINT_free(g);
  EC_GROUP_free(group);
  // The group holds its own copies of these five values, so they remain ours to free.
  for (BIGNUM *x : {p, a, b, n, h}) BN_free(x);
  BN_CTX_free(ctx);
}
BENCHMARK(BM_OpensslMul)->Arg(256)->Arg(384)->Arg(521)->Unit(benchmark::kMicrosecond);

#endif

#ifdef TKCRYPT_HAVE_NETTLE

void BM_NettleP256Mul(benchmark::State &state) {
  Curve &c = curve(256);
  const struct ecc_curve *ecc = nettle_get_secp_256r1();
  std::vector<ecc_point> points(kPool);
  std::vector<ecc_scalar> scalars(kPool);
  mpz_t x, y;
  mpz_inits(x, y, nullptr);
  for (int i = 0; i < kPool; ++i) {
    ecc_point_init(&points[i], ecc);
    // Imports 32 single bytes, most significant first. Offset 1 skips the format byte of the
    // 65-byte point, and y starts at 1 + 32 = 33.
    mpz_import(x, 32, 1, 1, 0, 0, c.points[i].data() + 1);
    mpz_import(y, 32, 1, 1, 0, 0, c.points[i].data() + 33);
    ecc_point_set(&points[i], x, y);
    ecc_scalar_init(&scalars[i], ecc);
    mpz_import(x, 32, 1, 1, 0, 0, c.scalars[i].data());
    // nettle takes scalars below n only; reduce the random 256-bit k.
    mpz_t n;
    mpz_init(n);
    mpz_import(n, static_cast<size_t>(c.in.order.length), 1, 1, 0, 0, c.in.order.data);
    // The point has order n, so (k mod n)*P equals k*P and the work still matches the other
    // benchmarks.
    mpz_mod(x, x, n);
    mpz_clear(n);
    ecc_scalar_set(&scalars[i], x);
  }
  ecc_point r;
  ecc_point_init(&r, ecc);
  int i = 0;
  for (auto _ : state) {
    ecc_point_mul(&r, &scalars[i % kPool], &points[i % kPool]);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
  ecc_point_clear(&r);
  for (int j = 0; j < kPool; ++j) {
    ecc_point_clear(&points[j]);
    ecc_scalar_clear(&scalars[j]);
  }
  mpz_clears(x, y, nullptr);
}
// The argument is not read by the function; it adds the /256 to the name that main looks up.
BENCHMARK(BM_NettleP256Mul)->Arg(256)->Unit(benchmark::kMicrosecond);

#endif

}  // namespace

int main(int argc, char **argv) {
  tkbench::RateReporter reporter;
  if (!tkbench::RunWithRates(argc, argv, reporter)) return 1;
  auto rate = [&](const std::string &name) { return reporter.rate(name); };
  std::printf("\nthroughput ratios, ours / peer (above 1 = ours faster)\n");
  for (const char *bits : {"256", "384", "521"}) {
    const std::string b = bits;
    double ours = rate("BM_TkMul/" + b), ossl = rate("BM_OpensslMul/" + b),
           table = rate("BM_TkMulTable/" + b);
    // A rate above zero is taken to mean that the benchmark ran, which also protects the division.
    // With 3000/s against 2000/s the line shows 1.50x.
    if (ours > 0 && ossl > 0)
      std::printf("P-%s k*P explicit / OpenSSL generic GFp: %.2fx (%.0f/s vs %.0f/s)%s\n", bits,
                  ours / ossl, ours, ossl, b == "256" ? " goal >= 1.0x" : "");
    // This compares two of our own paths, the table on G against the plain method on random
    // points, so it prints without OpenSSL as well.
    if (ours > 0 && table > 0)
      std::printf("P-%s k*G mode-1 table / our k*P: %.2fx (%.0f/s) goal >= 3x\n", bits,
                  table / ours, table);
  }
  double ours = rate("BM_TkMul/256"), nettle = rate("BM_NettleP256Mul/256");
  if (ours > 0 && nettle > 0)
    std::printf("P-256 k*P explicit / nettle specialised P-256 (reference): %.2fx (%.0f/s)\n",
                ours / nettle, nettle);
  return 0;
}
