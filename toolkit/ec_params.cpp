// Curve domain parameters: the info type, the named-curve lookup and the
// built-in operation table.
#include "bignum/mont.h"
#include "bignum/mpint.h"
#include "toolkit/ec.h"
#include "toolkit/ec_internal.h"

namespace {

// Checks curve parameters and turns them into the stored record that the multiplication and table
// code work from. The set handler resolves the caller's id against the built-in entries, validates
// the byte strings, copies them into the algorithm object's memory and attaches the operation
// table only when the resolved curveId word is 0. The checks must precede the copies, because
// later steps read the data through lengths taken on trust. The byte helpers serve both this
// validation and the other curve code.
bool item_ok(const TkItem &item) {
  return item.length >= 0 && (item.data != nullptr || item.length == 0);
}

// Explicit parameters that the built-in operations are to serve.
bool explicit_geometry_ok(const EcCurveInput &in) {
  if (in.fieldBits < 2 || in.fieldBits > EC_MAX_FIELD_BITS) return false;
  if (in.prime.length == 0 || in.a.length == 0) return false;
  const uint32_t pLen = static_cast<uint32_t>(in.prime.length);
  // The cast of a possibly negative length relies on item_ok having run first. Leading zero bytes
  // in p are accepted, since counting starts at the first nonzero byte.
  if (tkec::bit_length_of_bytes(in.prime.data, pLen) != in.fieldBits) return false;
  const int32_t fieldBytes = (in.fieldBits + 7) / 8;
  // For fieldBits 521, fieldBytes is 528 / 8 = 66, so G must be 133 bytes.
  return in.base.length == 1 + 2 * fieldBytes;
}

}  // namespace

namespace tkec {

int32_t bit_length_of_bytes(const uint8_t *bytes, uint32_t length) {
  uint32_t i = 0;
  while (i < length && bytes[i] == 0) ++i;
  // An empty or all-zero string has length 0; returning here also keeps zero away from
  // __builtin_clz, whose result is undefined for it.
  if (i == length) return 0;
  const int top = 32 - __builtin_clz(static_cast<uint32_t>(bytes[i]));
  // Example: 00 01 FF stops at i = 1 with top = 1, giving 8 * (3 - 1 - 1) + 1 = 9 bits.
  return static_cast<int32_t>(8u * (length - i - 1u)) + top;
}

bool params_usable(const EcParams *params) {
  // Records whose curveId was nonzero at set time keep a null fieldOps and are turned away here.
  if (params == nullptr || params->fieldOps == nullptr) return false;
  if (params->fieldBits < 2 || params->fieldBits > EC_MAX_FIELD_BITS) return false;
  if (params->prime.length <= 0 || params->prime.data == nullptr) return false;
  if (params->a.length <= 0 || params->a.data == nullptr) return false;
  const int32_t fieldBytes = (params->fieldBits + 7) / 8;
  if (params->base.length != 1 + 2 * fieldBytes) return false;
  return bit_length_of_bytes(params->prime.data, static_cast<uint32_t>(params->prime.length)) ==
         params->fieldBits;
}

int write_right_aligned(const EcFieldOps *ops, const MpInt *x, uint8_t *out, uint32_t width,
                        uint32_t *written) {
  tkmem_fill(out, 0, width);
  const uint32_t n = (static_cast<uint32_t>(ops->bitLength(x)) + 7u) / 8u;
  if (n > width) return MP_E_BUFFER_SHORT;
  // A 9-bit value with width 4 needs n = 2 bytes and lands at out + 2, leaving two leading zeros.
  return ops->toBytes(x, n, written, out + width - n);
}

}  // namespace tkec

extern "C" {

// The initializers are positional, so their order must match the EcFieldOps slots; the two nulls
// hold places 19 and 21.
const EcFieldOps ec_default_field_ops = {
    mp_init,
    mp_free,
    mp_from_bytes,
    mp_to_bytes,
    mp_copy,
    mp_cmp,
    mp_bit_length,
    mp_test_bit,
    mp_shr_bits,
    mp_add,
    mp_add_into,
    mp_sub,
    mp_sub_from,
    mont_n0_inverse,
    mont_to_form,
    mont_from_form,
    mont_sqr,
    mont_mul,
    mp_mod_mul,
    nullptr,
    mp_mod_inverse_words,
    nullptr,
    mp_mod_sub_reduced,
    mp_mod_add_reduced,
    ec_point_context_alloc,
    ec_point_context_free,
    ec_point_context_setup,
    ec_pick_doubling,
    ec_point_double,
    ec_point_add,
    ec_to_affine,
};

static const TkAlgInfoMethods kEcParamsMethods = {ec_params_info_set, nullptr, nullptr, 0};
static const TkAlgInfoType kEcParamsType = {&kEcParamsMethods};

int tk_info_ec_params(const void **descriptor) {
  *descriptor = &kEcParamsType;
  return 0;
}

int ec_named_curve_lookup(int32_t curveId, EcCurveInput *out) {
  if (curveId < EC_CURVE_FIRST || curveId > EC_CURVE_LAST) return 1;
  // The range check above bounds the index: 4108 selects entry 12, and 4150 selects 54, the last
  // of 55.
  const EcNamedCurveEntry &e = ec_named_curve_table[curveId - EC_CURVE_FIRST];
  auto item = [](const EcConstItem &c) {
    return TkItem{const_cast<uint8_t *>(c.data), c.length};
  };
  out->curveWord = e.curveWord;
  // This is the entry's own word, not the id that was looked up; the set handler decides on
  // operations from it.
  out->curveId = e.curveId;
  out->prime = item(e.prime);
  out->a = item(e.a);
  out->b = item(e.b);
  out->base = item(e.base);
  out->order = item(e.order);
  out->cofactor = item(e.cofactor);
  out->auxWord = e.auxWord;
  out->fieldBits = e.fieldBits;
  return 0;
}

int ec_params_install_default(EcParams *params) {
  params->scalarMultiply = ec_scalar_multiply;
  params->fieldOps = &ec_default_field_ops;
  return 0;
}

int ec_params_info_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  if (info == nullptr) return TK_E_BAD_INFO;
  const auto *input = static_cast<const EcCurveInput *>(info);
  EcCurveInput named;
  const EcCurveInput *src = input;
  int32_t namedCurve = input->curveId;
  // With a built-in id, the rest of the caller's input is ignored. src then points at a local,
  // which suffices because the byte strings are copied before returning.
  if (ec_named_curve_lookup(input->curveId, &named) == 0) {
    src = &named;
  } else {
    namedCurve = EC_CURVE_UNNAMED;
  }
  const TkItem *items[6] = {&src->prime, &src->a, &src->b, &src->base, &src->order, &src->cofactor};
  for (const TkItem *item : items) {
    if (!item_ok(*item)) return TK_E_BAD_INFO;
  }
  // The operations size every buffer from fieldBits: it must be p's.
  if (src->curveId == EC_CURVE_EXPLICIT && !explicit_geometry_ok(*src)) return TK_E_BAD_INFO;

  EcParams *params = nullptr;
  int rc = tk_alloc(alg, &params, sizeof(EcParams));
  if (rc != 0) return rc;
  // Zeroing leaves scalarMultiply and fieldOps null, which is how a record without operations is
  // marked.
  tkmem_fill(params, 0, sizeof(EcParams));
  params->namedCurve = namedCurve;
  TkItem *stored[6] = {&params->prime, &params->a,     &params->b,
                       &params->base,  &params->order, &params->cofactor};
  for (int i = 0; i < 6; ++i) {
    stored[i]->length = items[i]->length;
    rc = tk_alloc_copy(alg, &stored[i]->data, items[i]->data,
                       static_cast<uint32_t>(items[i]->length));
    if (rc != 0) return rc;
  }
  params->curveWord = src->curveWord;
  params->curveId = src->curveId;
  params->auxWord = src->auxWord;
  params->fieldBits = src->fieldBits;
  if (params->curveId == EC_CURVE_EXPLICIT) ec_params_install_default(params);
  // Pushing comes last, so a failed allocation or copy returns without a half-filled record being
  // attached.
  return tk_info_push(alg, type, params);
}

}  // extern "C"
