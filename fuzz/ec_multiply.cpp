// Explicit curve parameters, a point and a scalar from the input: the
// multiplication runs by the binary method and with a fixed-base table
// built for that point; both answer a code, stay inside their buffers, and
// agree whenever both succeed.
//
// Input:
//   byte 0      flags: bit 0 table mode (0: mode 1, 1: mode 2); bit 1 give
//               fieldBits one above p's bit length (the set must refuse);
//               bit 2 the point is G itself
//   byte 1      p length - 1 (taken mod 66, so p has 1..66 bytes)
//   p, then one byte a length (mod 68) and a
//   G: X and Y, fieldBytes each (the format byte 0x04 is added here)
//   the point unless bit 2: X and Y, fieldBytes each
//   the rest:   the scalar (at most 100 bytes)
// The seed corpus holds built-in curves with their base points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "toolkit/ec.h"
#include "toolkit/tk.h"

namespace {

using Bytes = std::vector<uint8_t>;

int32_t bit_length(const Bytes &p) {
  size_t i = 0;
  while (i < p.size() && p[i] == 0) ++i;
  if (i == p.size()) return 0;
  return static_cast<int32_t>(8 * (p.size() - i - 1)) + (32 - __builtin_clz(p[i]));
}

struct Reader {
  const uint8_t *p;
  size_t n;
  bool take(size_t count, Bytes *out) {
    if (count > n) return false;
    out->assign(p, p + count);
    p += count;
    n -= count;
    return true;
  }
  bool byte(uint8_t *b) {
    if (n == 0) return false;
    *b = *p++;
    --n;
    return true;
  }
};

// k*P into a buffer of exactly the encoded size (ASan sees any overrun).
int multiply(const EcParams *params, Bytes &k, Bytes &point, const uint8_t *table, Bytes *out) {
  TkItem ki{k.empty() ? nullptr : k.data(), static_cast<int32_t>(k.size())};
  TkItem pi{point.data(), static_cast<int32_t>(point.size())};
  uint32_t len = 0;
  int rc = ec_scalar_multiply(&ki, &pi, table, out->data(), &len,
                              static_cast<uint32_t>(out->size()), params);
  if (rc == 0 && len != out->size()) abort();
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Reader r{data, size};
  uint8_t flags = 0, pl = 0, al = 0;
  Bytes p, a, gxy, pxy, k;
  if (!r.byte(&flags) || !r.byte(&pl) || !r.take(pl % 66u + 1u, &p)) return 0;
  if (!r.byte(&al) || !r.take(al % 68u, &a)) return 0;
  const int32_t bits = bit_length(p);
  if (bits < 2) return 0;
  const size_t fb = (static_cast<size_t>(bits) + 7) / 8;
  if (!r.take(2 * fb, &gxy)) return 0;
  if (!(flags & 4) && !r.take(2 * fb, &pxy)) return 0;
  r.take(r.n < 100 ? r.n : 100, &k);

  Bytes g(1, 0x04);
  g.insert(g.end(), gxy.begin(), gxy.end());
  Bytes point = g;
  if (!(flags & 4)) {
    point.assign(1, 0x04);
    point.insert(point.end(), pxy.begin(), pxy.end());
  }
  Bytes b(1, 7), n(1, 1), h(1, 1);
  auto item = [](Bytes &v) { return TkItem{v.empty() ? nullptr : v.data(), static_cast<int32_t>(v.size())}; };
  EcCurveInput in{0, EC_CURVE_EXPLICIT, item(p), item(a), item(b), item(g), item(n), item(h), 0,
                  bits + ((flags & 2) ? 1 : 0)};
  TkAlgorithm *alg = nullptr;
  if (tk_alg_create(&alg) != 0) return 0;
  int rc = tk_alg_set_info(alg, tk_info_ec_params, &in);
  const bool acceptable = (flags & 2) == 0 && !a.empty();
  if ((rc == 0) != acceptable) abort();
  if (rc != 0) {
    tk_alg_destroy(&alg);
    return 0;
  }
  const void *type = nullptr;
  tk_info_ec_params(&type);
  EcParams *params = nullptr;
  if (tk_alg_get_info(alg, &params, static_cast<const TkAlgInfoType *>(type)) != 0) abort();

  Bytes plain(1 + 2 * fb);
  const int rcPlain = multiply(params, k, point, nullptr, &plain);

  const int32_t mode = (flags & 1) ? 2 : 1;
  EcTableGeometry geo{};
  Bytes table(static_cast<size_t>(ec_table_geometry(params, &geo, mode)));
  TkItem pi{point.data(), static_cast<int32_t>(point.size())};
  uint32_t tableLen = 0;
  rc = ec_table_build(params, &pi, mode, table.data(), &tableLen, static_cast<uint32_t>(table.size()));
  if (rc == 0) {
    if (tableLen != table.size()) abort();
    Bytes fixed(1 + 2 * fb);
    const int rcFixed = multiply(params, k, point, table.data() + (mode == 1 ? 1 : 0), &fixed);
    if (rcPlain == 0 && rcFixed == 0 && plain != fixed) abort();
  }
  tk_alg_destroy(&alg);
  return 0;
}
