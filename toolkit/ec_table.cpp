// Fixed-base tables: building them, recoding a scalar into signed window
// digits, and the multiplication by a series of mixed additions.
#include "bignum/mpint.h"
#include "toolkit/ec.h"
#include "toolkit/ec_internal.h"

namespace {

// How stored multiple j (1..20) follows from multiple j - 1: 1 adds the
// group's base point, 2 its double.  The stored multiples are
// 1, 3, 4, 5, 7, 9, 11, 12, 13, 15, 16, 17, 19, 20, 21, 23, 25, 27, 28, 29, 31.
const uint8_t kTableSteps[20] = {2, 1, 1, 2, 2, 2, 1, 1, 2, 1, 1, 2, 1, 1, 2, 2, 2, 1, 1, 2};

// By digit magnitude 0..32: the stored multiple to add, and the pass (2: the
// multiple is the magnitude; 1: it is half of it, and the first-pass sum is
// counted twice).
const int8_t kDigitIndex[33] = {-1, 0, 0, 1,  2, 3, 1, 4,  2, 5,  3,  6, 7,  8, 4,  9, 10,
                                11, 5, 12, 13, 14, 6, 15, 7, 16, 8, 17, 18, 19, 9, 20, 10};
// The index and pass for a magnitude go together, so the two arrays must change together.
// Magnitude 5 has index 3 and pass 2, which adds the stored 5 once. Magnitude 6 has index 1 and
// pass 1, which adds the stored 3 and counts it twice. Magnitude 0 has index -1 and adds nothing.
const int8_t kDigitPass[33] = {2, 2, 1, 2, 2, 2, 1, 2, 1, 2, 1, 2, 2, 2, 1, 2, 2,
                               2, 1, 2, 2, 2, 1, 2, 1, 2, 1, 2, 2, 2, 1, 2, 1};

// Each count is a prefix of the multiples listed above and must cover the digits up to
// 2^(width-1). Width 5 has magnitudes up to 16; 15 is index 9 and 16 is index 10, so 11 points are
// stored. A width outside the list gives 0.
int32_t points_per_group(int32_t width) {
  switch (width) {
    case 2: return 2;
    case 4: return 5;
    case 5: return 11;
    case 6: return 21;
    default: return 0;
  }
}

void fill_geometry(const EcParams *params, int32_t width, EcTableGeometry *g) {
  g->width = width;
  g->pointsPerGroup = points_per_group(width);
  // Rounds up, so that a partial window at the top of the field still gets a group: 256 bits at
  // width 5 give (256 + 4) / 5 = 52 groups.
  g->groups = static_cast<int32_t>((static_cast<uint32_t>(params->fieldBits) +
                                    static_cast<uint32_t>(width) - 1u) /
                                   static_cast<uint32_t>(width));
  g->pointBytes = params->base.length - 1;
  // base.length is pointBytes + 1, which pays for the width byte in front and the extra point at
  // the end. With a 65-byte base point and width 5 this is 65 + 11 * 64 * 52 = 36673 bytes.
  g->tableBytes = params->base.length + g->pointsPerGroup * g->pointBytes * g->groups;
}

// Reads a stored point (X, Y as stored) into X and Y.
int read_point(const EcFieldOps *ops, const uint8_t *at, uint32_t fieldBytes, MpInt *X, MpInt *Y) {
  int rc = ops->fromBytes(at, fieldBytes, X);
  return rc != 0 ? rc : ops->fromBytes(at + fieldBytes, fieldBytes, Y);
}

int write_point(const EcFieldOps *ops, const MpInt *X, const MpInt *Y, uint8_t *at,
                uint32_t fieldBytes) {
  uint32_t written = 0;
  int rc = tkec::write_right_aligned(ops, X, at, fieldBytes, &written);
  return rc != 0 ? rc : tkec::write_right_aligned(ops, Y, at + fieldBytes, fieldBytes, &written);
}

// Affine point of the accumulator, brought into Montgomery form and stored.
int store_accumulator(const EcFieldOps *ops, EcPointContext *c, uint8_t *at, uint32_t fieldBytes) {
  // No scalar is loaded while a table is built, so scalar and tripleScalar are free to hold the
  // affine result. toAffine leaves Montgomery form, and stored points must be in it, hence the two
  // conversions back.
  int rc = ops->toAffine(c, &c->accX, &c->accY, &c->accZ, c->accFinite, &c->scalar,
                         &c->tripleScalar, ops);
  if (rc == 0) rc = ops->toMont(&c->scalar, &c->prime, &c->t1);
  if (rc == 0) rc = ops->toMont(&c->tripleScalar, &c->prime, &c->t2);
  return rc != 0 ? rc : write_point(ops, &c->t1, &c->t2, at, fieldBytes);
}

// Needs a context that contextSetup has filled. On entry the buffer holds P as plain affine bytes;
// each round replaces it with 2^w times itself, so group i is built on 2^(w*i) * P. At width 4,
// group 2 starts with 256 * P. The buffer stays in plain form, while everything written to the
// table is in Montgomery form.
int build_groups(const EcFieldOps *ops, EcPointContext *c, const EcTableGeometry &g, uint8_t *base,
                 uint8_t *buffer) {
  const uint32_t fieldBytes = static_cast<uint32_t>(g.pointBytes) / 2u;
  const uint32_t pointBytes = static_cast<uint32_t>(g.pointBytes);
  int rc = 0;
  for (int32_t group = 0; group < g.groups; ++group) {
    uint8_t *stored = base + static_cast<size_t>(group) * g.pointsPerGroup * pointBytes;
    // The group base P_g, affine, from the buffer.
    rc = read_point(ops, buffer, fieldBytes, &c->negX, &c->negY);
    if (rc == 0) rc = ops->toMont(&c->negX, &c->prime, &c->baseX);
    if (rc == 0) rc = ops->toMont(&c->negY, &c->prime, &c->baseY);
    if (rc == 0) rc = write_point(ops, &c->baseX, &c->baseY, stored, fieldBytes);
    // 2^w * P_g, keeping 2 * P_g (Jacobian) in neg*.
    if (rc == 0) rc = ops->copy(&c->baseX, &c->accX);
    if (rc == 0) rc = ops->copy(&c->baseY, &c->accY);
    if (rc == 0) rc = ops->copy(&c->one, &c->accZ);
    c->accFinite = 1;
    for (int32_t d = 0; rc == 0 && d < g.width; ++d) {
      rc = ops->pointDouble(c, &c->accX, &c->accY, &c->accZ, &c->accFinite, ops);
      // Infinity has no affine coordinates, so it can be neither stored nor used as the base of
      // the next group.
      if (rc == 0 && c->accFinite == 0) rc = ALG_E_BAD_DATA;  // a point of small order
      // The first doubling yields 2 * P_g, which the steps marked 2 add below. It keeps its own Z,
      // which saves an inversion here but means those additions must pass negZ.
      if (rc == 0 && d == 0) {
        rc = ops->copy(&c->accX, &c->negX);
        if (rc == 0) rc = ops->copy(&c->accY, &c->negY);
        if (rc == 0) rc = ops->copy(&c->accZ, &c->negZ);
      }
    }
    if (rc == 0)
      rc = ops->toAffine(c, &c->accX, &c->accY, &c->accZ, c->accFinite, &c->scalar,
                         &c->tripleScalar, ops);
    // This overwrites the group base in the buffer, which is possible only because baseX and baseY
    // already hold it for the steps below.
    if (rc == 0) rc = write_point(ops, &c->scalar, &c->tripleScalar, buffer, fieldBytes);
    // The stored multiples, each from the one before.
    for (int32_t j = 1; rc == 0 && j < g.pointsPerGroup; ++j) {
      // The previous multiple is read back from the table, where it is affine and in Montgomery
      // form, so Z is simply one. For j = 1 the step is 2 and 1 + 2 gives 3; for j = 2 the step is
      // 1 and 3 + 1 gives 4.
      rc = read_point(ops, stored + (j - 1) * pointBytes, fieldBytes, &c->accX, &c->accY);
      if (rc == 0) rc = ops->copy(&c->one, &c->accZ);
      c->accFinite = 1;
      if (rc == 0) {
        if (kTableSteps[j - 1] == 1)
          rc = ops->pointAdd(c, &c->baseX, &c->baseY, nullptr, 1, 1, &c->accX, &c->accY,
                             &c->accZ, &c->accFinite, ops);
        else
          rc = ops->pointAdd(c, &c->negX, &c->negY, &c->negZ, 1, 0, &c->accX, &c->accY,
                             &c->accZ, &c->accFinite, ops);
      }
      if (rc == 0 && c->accFinite == 0) rc = ALG_E_BAD_DATA;
      if (rc == 0) rc = store_accumulator(ops, c, stored + j * pointBytes, fieldBytes);
    }
    if (rc != 0) return rc;
  }
  // The extra point 2^(w*groups) * P, for the carry of the last digit.
  uint8_t *extra = base + static_cast<size_t>(g.groups) * g.pointsPerGroup * pointBytes;
  // The last round left this point in the buffer in plain form, so only the conversion remains.
  rc = read_point(ops, buffer, fieldBytes, &c->negX, &c->negY);
  if (rc == 0) rc = ops->toMont(&c->negX, &c->prime, &c->baseX);
  if (rc == 0) rc = ops->toMont(&c->negY, &c->prime, &c->baseY);
  return rc != 0 ? rc : write_point(ops, &c->baseX, &c->baseY, extra, fieldBytes);
}

}  // namespace

extern "C" {

// Longer primes get narrower windows, which limits the table's growth: up to 31 bytes use 21
// points per group, 32 to 38 bytes use 11, and longer ones use 5.
int ec_table_width(const EcParams *params) {
  const uint32_t pLength = static_cast<uint32_t>(params->prime.length);
  if (pLength <= 31u) return 6;
  if (pLength <= 38u) return 5;
  return 4;
}

int32_t ec_table_geometry(const EcParams *params, EcTableGeometry *out, int32_t mode) {
  fill_geometry(params, mode == 2 ? 2 : ec_table_width(params), out);
  // Counts the 0x01 byte that ec_table_build puts before the width byte in mode 1.
  // ec_table_header_parse does not count it and expects a pointer to the width byte itself.
  if (mode != 2) out->tableBytes += 1;
  return out->tableBytes;
}

// The first byte is 2^width, so 32 means width 5. A result of 1 means that the table cannot be
// used; ec_mul_fixed_base passes it on, and ec_scalar_multiply then takes the binary method.
int ec_table_header_parse(const EcParams *params, EcTableGeometry *out, const uint8_t *table) {
  if (table == nullptr) return 1;
  int32_t width = 0;
  switch (table[0]) {
    case 4: width = 2; break;
    case 16: width = 4; break;
    case 32: width = 5; break;
    case 64: width = 6; break;
    default: return 1;
  }
  fill_geometry(params, width, out);
  return 0;
}

int ec_table_build(const EcParams *params, const TkItem *point, int32_t mode, uint8_t *out,
                   uint32_t *outLength, uint32_t maxOut) {
  if (!tkec::params_usable(params) || (mode != 1 && mode != 2) || point == nullptr ||
      out == nullptr || outLength == nullptr)
    return ALG_E_BAD_ARGUMENT;
  const EcFieldOps *ops = params->fieldOps;
  EcTableGeometry g;
  ec_table_geometry(params, &g, mode);
  // Checked before the first write to out, since the header bytes are stored right below.
  if (maxOut < static_cast<uint32_t>(g.tableBytes)) return ALG_E_OUTPUT_SHORT;
  const uint32_t lead = mode == 1 ? 1u : 0u;
  if (lead) out[0] = 0x01;
  out[lead] = static_cast<uint8_t>(1u << g.width);
  if (point->length != g.pointBytes + 1) return ALG_E_BAD_DATA;
  if (point->data == nullptr) return ALG_E_BAD_ARGUMENT;
  *outLength = static_cast<uint32_t>(g.tableBytes);

  EcPointContext *c = nullptr;
  int rc = ops->contextAlloc(&c, ops);
  if (rc != 0) return rc;
  uint8_t *buffer = nullptr;
  // Passing no scalar leaves those numbers of the context free as scratch for build_groups.
  rc = ops->contextSetup(c, ops, params, nullptr, point, nullptr);
  if (rc == 0) {
    buffer = static_cast<uint8_t *>(tkmem_alloc(static_cast<size_t>(g.pointBytes)));
    if (buffer == nullptr) rc = ALG_E_ALLOC;
  }
  if (rc == 0) {
    // Skips the leading format byte of the point; the buffer holds X and Y only.
    tkmem_copy(buffer, point->data + 1, static_cast<size_t>(g.pointBytes));
    rc = build_groups(ops, c, g, out + lead + 1, buffer);
  }
  if (buffer != nullptr) {
    tkmem_fill(buffer, 0, static_cast<size_t>(g.pointBytes));
    tkmem_free(buffer);
  }
  ops->contextFree(&c, ops);
  return rc;
}

// Writes digits from the lowest window up, each between -(half - 1) and half. At width 4, 185
// (0xB9) has windows 9 and 11: 9 becomes -7 with a carry, 11 + 1 = 12 becomes -4 with a carry, and
// the last digit is 1. The check is -7 - 4 * 16 + 256 = 185. The output needs room for one digit
// more than there are windows.
int ec_recode_signed(const EcFieldOps *ops, EcPointContext *c, const EcTableGeometry *g,
                     int32_t bitCount, int32_t, EcDigit *out) {
  const int32_t w = g->width;
  const int32_t full = 1 << w, half = 1 << (w - 1);
  int32_t carry = 0, i = 0, j = 0;
  while (i < bitCount) {
    const int32_t n = bitCount - i < w ? bitCount - i : w;
    int32_t v = 0;
    for (int32_t t = 0; t < n; ++t) {
      int bit = 0;
      ops->testBit(i + t, &c->scalar, &bit);
      v |= bit << t;
    }
    i += n;
    v += carry;
    int32_t magnitude = v, sign = 1;
    carry = 0;
    // A full window plus a carry gives v == full, hence magnitude 0 and a new carry: the digit
    // adds nothing and the next one takes the whole value.
    if (v > half) {
      magnitude = full - v;
      sign = -1;
      carry = 1;
    }
    out[j++] = EcDigit{kDigitIndex[magnitude], sign, kDigitPass[magnitude]};
  }
  out[j] = EcDigit{kDigitIndex[carry], 1, 2};
  return 0;
}

int ec_mul_fixed_base(const EcFieldOps *ops, EcPointContext *c, const uint8_t *table,
                      const EcParams *params) {
  EcTableGeometry g;
  if (ec_table_header_parse(params, &g, table) != 0) return 1;
  const uint32_t pointBytes = static_cast<uint32_t>(g.pointBytes);
  const uint32_t fieldBytes = pointBytes / 2u;
  const size_t stride = static_cast<size_t>(g.pointsPerGroup) * pointBytes;
  const int32_t bitCount = ops->bitLength(&c->scalar);
  const int32_t d = static_cast<int32_t>((static_cast<uint32_t>(bitCount) +
                                          static_cast<uint32_t>(g.width) - 1u) /
                                         static_cast<uint32_t>(g.width));
  // Digit d reads group d; the extra point after the last group serves
  // d == groups.  A longer scalar goes to the binary method.
  if (d > g.groups) return 1;
  // Starting from infinity lets the first addition simply copy its point into the accumulator.
  c->accFinite = 0;
  const size_t digitBytes = static_cast<size_t>(d + 1) * sizeof(EcDigit);
  auto *digits = static_cast<EcDigit *>(tkmem_alloc(digitBytes));
  if (digits == nullptr) return ALG_E_ALLOC;
  int rc = ec_recode_signed(ops, c, &g, bitCount, d + 1, digits);
  // Passed as the finite flag of the saved sum. If it stays 0, the last addition does nothing and
  // neg* is not read as a sum.
  int32_t firstPass = 0;
  // Pass 2 continues on the accumulator of pass 1 without a reset. For 22 at width 4 the digits
  // are 6 and 1: pass 1 adds 3P, pass 2 adds 16P to reach 19P, and the final addition of the saved
  // 3P gives 22P.
  for (int32_t pass = 1; rc == 0 && pass <= 2; ++pass) {
    for (int32_t j = 0; rc == 0 && j <= d; ++j) {
      const EcDigit &digit = digits[j];
      if (digit.pointIndex < 0 || digit.pass != pass) continue;
      // The 1 skips the width byte. For j == groups the offset lands on the extra point, where
      // only the carry digit with index 0 can occur.
      const uint8_t *at = table + 1 + static_cast<size_t>(j) * stride +
                          static_cast<size_t>(digit.pointIndex) * pointBytes;
      rc = read_point(ops, at, fieldBytes, &c->baseX, &c->baseY);
      MpInt *y = &c->baseY;
      if (rc == 0 && digit.sign < 0) {
        // Subtracting modulo p keeps Y = 0 at 0. The result goes into tripleScalar, which this
        // method does not otherwise need.
        rc = ops->modSub(&c->prime, &c->baseY, &c->prime, &c->tripleScalar);
        y = &c->tripleScalar;
      }
      if (rc == 0)
        rc = ops->pointAdd(c, &c->baseX, y, nullptr, 1, 1, &c->accX, &c->accY, &c->accZ,
                           &c->accFinite, ops);
    }
    if (rc == 0 && pass == 1 && c->accFinite != 0) {
      rc = ops->copy(&c->accX, &c->negX);
      if (rc == 0) rc = ops->copy(&c->accY, &c->negY);
      if (rc == 0) rc = ops->copy(&c->accZ, &c->negZ);
      firstPass = 1;
    }
  }
  // (first-pass sum + second-pass sum) + first-pass sum
  if (rc == 0)
    rc = ops->pointAdd(c, &c->negX, &c->negY, &c->negZ, firstPass, 0, &c->accX, &c->accY,
                       &c->accZ, &c->accFinite, ops);
  // The digits are equivalent to the scalar, so they are wiped before release. The loops end on an
  // error instead of returning, so this runs then too.
  tkmem_fill(digits, 0, digitBytes);
  tkmem_free(digits);
  return rc;
}

}  // extern "C"
