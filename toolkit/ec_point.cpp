// Point arithmetic in Jacobian coordinates with every field element in
// Montgomery form, the binary scalar multiplication and its entry point.
#include "bignum/mpint.h"
#include "toolkit/ec.h"
#include "toolkit/ec_internal.h"

namespace {

// The numbers of a point context, in the order they are made and released.
MpInt EcPointContext::*const kNumbers[] = {
    &EcPointContext::scalar, &EcPointContext::tripleScalar, &EcPointContext::prime,
    &EcPointContext::baseX,  &EcPointContext::baseY,        &EcPointContext::baseZ,
    &EcPointContext::negX,   &EcPointContext::negY,         &EcPointContext::negZ,
    &EcPointContext::accX,   &EcPointContext::accY,         &EcPointContext::accZ,
    &EcPointContext::aMont,  &EcPointContext::t1,           &EcPointContext::t2,
    &EcPointContext::t3,     &EcPointContext::t4,           &EcPointContext::t5,
    &EcPointContext::t6,     &EcPointContext::one,
};

const uint8_t kZeroByte = 0;
const uint8_t kOneByte = 1;

bool all_zero(const uint8_t *bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// (The bit length of zero is 1, so the record itself is asked.)
bool is_zero(const EcFieldOps *, const MpInt *x) {
  return x->length <= 1 && (x->words == nullptr || x->words[0] == 0);
}

// Reads length bytes into `scratch`, then brings them into Montgomery form
// in `out` (MP_E_NOT_REDUCED when the value is not below p).
int read_mont(EcPointContext *c, const EcFieldOps *ops, const uint8_t *bytes, uint32_t length,
              MpInt *scratch, MpInt *out) {
  int rc = ops->fromBytes(bytes, length, scratch);
  return rc != 0 ? rc : ops->toMont(scratch, &c->prime, out);
}

// x = x mod p for a value below 2p, in place.
int reduce_once(EcPointContext *c, const EcFieldOps *ops, MpInt *x) {
  return ops->cmp(x, &c->prime) >= 0 ? ops->subFrom(&c->prime, x) : 0;
}

// k*P into the context: the fixed-base method when the table serves this
// point, else the binary method; a finite result ends affine, in normal
// form, in baseX and baseY.  Reads the caller's scalar, point and table
// only, so the output buffer may lie over any of them.
int multiply_in_context(const EcFieldOps *ops, EcPointContext *c, const EcParams *params,
                        const TkItem *scalar, const TkItem *point, const uint8_t *table) {
  int rc = 1;
  if (table != nullptr) {
    rc = ops->contextSetup(c, ops, params, scalar, point, table);
    if (rc == 0) rc = ec_mul_fixed_base(ops, c, table, params);
  }
  if (rc == 1) {
    rc = ops->contextSetup(c, ops, params, scalar, point, nullptr);
    if (rc == 0) rc = ec_mul_binary(ops, c);
  }
  if (rc != 0 || c->accFinite == 0) return rc;
  return ops->toAffine(c, &c->accX, &c->accY, &c->accZ, c->accFinite, &c->baseX, &c->baseY, ops);
}

}  // namespace

extern "C" {

int ec_point_context_alloc(EcPointContext **context, const EcFieldOps *ops) {
  if (*context != nullptr) return ALG_E_BAD_ARGUMENT;
  auto *c = static_cast<EcPointContext *>(tkmem_alloc(sizeof(EcPointContext)));
  if (c == nullptr) return ALG_E_ALLOC;
  tkmem_fill(c, 0, sizeof(EcPointContext));
  for (MpInt EcPointContext::*n : kNumbers) ops->init(&(c->*n));
  *context = c;
  return 0;
}

void ec_point_context_free(EcPointContext **context, const EcFieldOps *ops) {
  EcPointContext *c = *context;
  if (c == nullptr) return;
  for (MpInt EcPointContext::*n : kNumbers) ops->release(&(c->*n));
  // The record holds the Montgomery constant and the routine choice; wipe
  // all of it.
  tkmem_fill(c, 0, sizeof(EcPointContext));
  tkmem_free(c);
  *context = nullptr;
}

int ec_point_context_setup(EcPointContext *c, const EcFieldOps *ops, const EcParams *params,
                           const TkItem *scalar, const TkItem *point, const uint8_t *table) {
  const uint32_t fieldBytes = (static_cast<uint32_t>(params->fieldBits) + 7u) / 8u;
  c->fieldBytes = static_cast<int32_t>(fieldBytes);
  c->workLength = static_cast<int32_t>(2u * fieldBytes);
  int rc = ops->fromBytes(params->prime.data, static_cast<uint32_t>(params->prime.length),
                          &c->prime);
  if (rc == 0 && scalar != nullptr)
    rc = ops->fromBytes(scalar->data, static_cast<uint32_t>(scalar->length), &c->scalar);
  if (rc == 0) rc = ops->montConstant(&c->prime, &c->mPrime);
  if (rc == 0) rc = read_mont(c, ops, &kOneByte, 1, &c->t1, &c->one);
  if (rc == 0) rc = read_mont(c, ops, point->data + 1, fieldBytes, &c->t1, &c->baseX);
  if (rc == 0) rc = read_mont(c, ops, point->data + 1 + fieldBytes, fieldBytes, &c->t1, &c->baseY);
  if (rc == 0) rc = ops->copy(&c->one, &c->baseZ);
  if (rc == 0) rc = ops->copy(&c->baseX, &c->negX);
  // -Y as a modular difference, so that Y = 0 gives 0 rather than p.
  if (rc == 0) rc = ops->modSub(&c->prime, &c->baseY, &c->prime, &c->negY);
  if (rc == 0) rc = ops->copy(&c->one, &c->negZ);
  if (rc != 0) return rc;
  if (table != nullptr) {
    // The table must begin with this point (its coordinates as stored, in
    // Montgomery form).
    if (ops->fromBytes(table + 1, fieldBytes, &c->t1) != 0 ||
        ops->fromBytes(table + 1 + fieldBytes, fieldBytes, &c->t2) != 0 ||
        ops->cmp(&c->t1, &c->baseX) != 0 || ops->cmp(&c->t2, &c->baseY) != 0)
      return 1;
  }
  int32_t kind = 0;
  rc = ops->pickDoubling(params->a.data, static_cast<uint32_t>(params->a.length),
                         params->prime.data, static_cast<uint32_t>(params->prime.length), &kind,
                         &c->doubleM);
  if (rc == 0 && kind == -1)
    rc = read_mont(c, ops, params->a.data, static_cast<uint32_t>(params->a.length), &c->t1,
                   &c->aMont);
  return rc;
}

int ec_pick_doubling(const uint8_t *a, uint32_t aLength, const uint8_t *p, uint32_t pLength,
                     int32_t *kind, EcDoubleMFn *routine) {
  *kind = -1;
  *routine = ec_double_m_generic;
  if (aLength == 0) return 0;
  if (all_zero(a, aLength - 1) && a[aLength - 1] <= 1) {
    *kind = a[aLength - 1];
    *routine = a[aLength - 1] == 0 ? ec_double_m_a0 : ec_double_m_a1;
    return 0;
  }
  if (aLength != pLength) return 0;
  // a == p - 3, compared byte by byte from the end with the borrow carried.
  int borrow = 3;
  for (uint32_t i = aLength; i-- > 0;) {
    int d = static_cast<int>(p[i]) - borrow;
    borrow = 0;
    while (d < 0) {
      d += 256;
      ++borrow;
    }
    if (static_cast<uint8_t>(d) != a[i]) return 0;
  }
  if (borrow != 0) return 0;  // p below 3
  *kind = -3;
  *routine = ec_double_m_am3;
  return 0;
}

// M = 3X^2 + a*Z^4.
int ec_double_m_generic(EcPointContext *c, MpInt *X, MpInt *, MpInt *Z, const EcFieldOps *ops,
                        MpInt *M) {
  const MpInt *p = &c->prime;
  const uint32_t mp = c->mPrime;
  int rc = ops->montSqr(Z, p, mp, &c->t1);
  if (rc == 0) rc = ops->montSqr(&c->t1, p, mp, &c->t2);
  if (rc == 0) rc = ops->montMul(&c->aMont, &c->t2, p, mp, &c->t1);
  if (rc == 0) rc = ops->montSqr(X, p, mp, &c->t2);
  if (rc == 0) rc = ops->modAdd(&c->t2, &c->t2, p, &c->t4);
  if (rc == 0) rc = ops->modAdd(&c->t2, &c->t4, p, &c->t3);
  if (rc == 0) rc = ops->modAdd(&c->t3, &c->t1, p, M);
  return rc;
}

// M = 3X^2.
int ec_double_m_a0(EcPointContext *c, MpInt *X, MpInt *, MpInt *, const EcFieldOps *ops,
                   MpInt *M) {
  const MpInt *p = &c->prime;
  int rc = ops->montSqr(X, p, c->mPrime, &c->t1);
  if (rc == 0) rc = ops->modAdd(&c->t1, &c->t1, p, &c->t2);
  if (rc == 0) rc = ops->modAdd(&c->t2, &c->t1, p, M);
  return rc;
}

// M = 3X^2 + Z^4.
int ec_double_m_a1(EcPointContext *c, MpInt *X, MpInt *, MpInt *Z, const EcFieldOps *ops,
                   MpInt *M) {
  const MpInt *p = &c->prime;
  const uint32_t mp = c->mPrime;
  int rc = ops->montSqr(Z, p, mp, &c->t2);
  if (rc == 0) rc = ops->montSqr(&c->t2, p, mp, &c->t1);
  if (rc == 0) rc = ops->montSqr(X, p, mp, &c->t2);
  if (rc == 0) rc = ops->modAdd(&c->t2, &c->t2, p, &c->t4);
  if (rc == 0) rc = ops->modAdd(&c->t4, &c->t2, p, &c->t3);
  if (rc == 0) rc = ops->modAdd(&c->t3, &c->t1, p, M);
  return rc;
}

// M = 3(X - Z^2)(X + Z^2), for a = -3.
int ec_double_m_am3(EcPointContext *c, MpInt *X, MpInt *, MpInt *Z, const EcFieldOps *ops,
                    MpInt *M) {
  const MpInt *p = &c->prime;
  const uint32_t mp = c->mPrime;
  int rc = ops->montSqr(Z, p, mp, &c->t1);
  if (rc == 0) rc = ops->modAdd(X, &c->t1, p, &c->t2);
  if (rc == 0) rc = ops->modSub(X, &c->t1, p, &c->t3);
  if (rc == 0) rc = ops->montMul(&c->t2, &c->t3, p, mp, &c->t1);
  if (rc == 0) rc = ops->modAdd(&c->t1, &c->t1, p, &c->t2);
  if (rc == 0) rc = ops->modAdd(&c->t2, &c->t1, p, M);
  return rc;
}

int ec_point_double(EcPointContext *c, MpInt *X, MpInt *Y, MpInt *Z, int32_t *finite,
                    const EcFieldOps *ops) {
  if (*finite == 0) return 0;
  // A point with Y = 0 has order 2: its double is the point at infinity.
  if (is_zero(ops, Y)) {
    *finite = 0;
    return 0;
  }
  const MpInt *p = &c->prime;
  const uint32_t mp = c->mPrime;
  int rc = c->doubleM(c, X, Y, Z, ops, &c->t6);
  // Z' = 2YZ
  if (rc == 0) rc = ops->montMul(Y, Z, p, mp, &c->t1);
  if (rc == 0) rc = ops->modAdd(&c->t1, &c->t1, p, Z);
  // S = 4XY^2 in t1, Y^4 in t4
  if (rc == 0) rc = ops->montSqr(Y, p, mp, &c->t2);
  if (rc == 0) rc = ops->montSqr(&c->t2, p, mp, &c->t4);
  if (rc == 0) rc = ops->montMul(X, &c->t2, p, mp, &c->t1);
  if (rc == 0) rc = ops->modAdd(&c->t1, &c->t1, p, &c->t5);
  if (rc == 0) rc = ops->modAdd(&c->t5, &c->t5, p, &c->t1);
  // X' = M^2 - 2S
  if (rc == 0) rc = ops->montSqr(&c->t6, p, mp, &c->t3);
  if (rc == 0) rc = ops->modSub(&c->t3, &c->t1, p, &c->t5);
  if (rc == 0) rc = ops->modSub(&c->t5, &c->t1, p, X);
  // 8Y^4 in t4
  if (rc == 0) rc = ops->modAdd(&c->t4, &c->t4, p, &c->t5);
  if (rc == 0) rc = ops->modAdd(&c->t5, &c->t5, p, &c->t2);
  if (rc == 0) rc = ops->modAdd(&c->t2, &c->t2, p, &c->t4);
  // Y' = M(S - X') - 8Y^4
  if (rc == 0) rc = ops->modSub(&c->t1, X, p, &c->t2);
  if (rc == 0) rc = ops->montMul(&c->t6, &c->t2, p, mp, &c->t3);
  if (rc == 0) rc = ops->modSub(&c->t3, &c->t4, p, Y);
  return rc;
}

int ec_point_add(EcPointContext *c, MpInt *X2, MpInt *Y2, MpInt *Z2, int32_t finite2,
                 int32_t z2IsOne, MpInt *X1, MpInt *Y1, MpInt *Z1, int32_t *finite1,
                 const EcFieldOps *ops) {
  if (finite2 == 0) return 0;
  if (*finite1 == 0) {
    int rc = ops->copy(X2, X1);
    if (rc == 0) rc = ops->copy(Y2, Y1);
    if (rc == 0) rc = ops->copy(z2IsOne ? &c->one : Z2, Z1);
    if (rc == 0) *finite1 = 1;
    return rc;
  }
  const MpInt *p = &c->prime;
  const uint32_t mp = c->mPrime;
  // U2 = X2*Z1^2 in t1, S2 = Y2*Z1^3 in t2
  int rc = ops->montSqr(Z1, p, mp, &c->t2);
  if (rc == 0) rc = ops->montMul(X2, &c->t2, p, mp, &c->t1);
  if (rc == 0) rc = ops->montMul(&c->t2, Z1, p, mp, &c->t3);
  if (rc == 0) rc = ops->montMul(Y2, &c->t3, p, mp, &c->t2);
  // U1 = X1*Z2^2 (in t5: a product never writes over its own operand),
  // S1 = Y1*Z2^3 in Y1
  MpInt *U1 = X1;
  if (!z2IsOne) {
    U1 = &c->t5;
    if (rc == 0) rc = ops->montSqr(Z2, p, mp, &c->t3);
    if (rc == 0) rc = ops->montMul(X1, &c->t3, p, mp, &c->t5);
    if (rc == 0) rc = ops->montMul(Y1, &c->t3, p, mp, &c->t4);
    if (rc == 0) rc = ops->montMul(&c->t4, Z2, p, mp, Y1);
  }
  // H = U2 - U1 in t3, R = S2 - S1 in t4
  if (rc == 0) rc = ops->modSub(&c->t1, U1, p, &c->t3);
  if (rc == 0) rc = ops->modSub(&c->t2, Y1, p, &c->t4);
  if (rc != 0) return rc;
  if (is_zero(ops, &c->t3)) {
    if (!is_zero(ops, &c->t4)) {  // opposite points
      *finite1 = 0;
      return 0;
    }
    // Equal points: X1 and Y1 no longer hold the accumulator, so double a
    // copy of the second point.
    rc = ops->copy(X2, X1);
    if (rc == 0) rc = ops->copy(Y2, Y1);
    if (rc == 0) rc = ops->copy(z2IsOne ? &c->one : Z2, Z1);
    return rc != 0 ? rc : ec_point_double(c, X1, Y1, Z1, finite1, ops);
  }
  // T = U2 + U1 in t1, M = S2 + S1 in t2
  rc = ops->addInto(U1, &c->t1);
  if (rc == 0) rc = reduce_once(c, ops, &c->t1);
  if (rc == 0) rc = ops->addInto(Y1, &c->t2);
  if (rc == 0) rc = reduce_once(c, ops, &c->t2);
  // Z' = Z1*Z2*H
  if (rc == 0) rc = ops->montMul(&c->t3, Z1, p, mp, &c->t6);
  if (rc == 0) rc = z2IsOne ? ops->copy(&c->t6, Z1) : ops->montMul(&c->t6, Z2, p, mp, Z1);
  // X' = R^2 - T*H^2; H^3 in t5, T*H^2 in t3
  if (rc == 0) rc = ops->montSqr(&c->t3, p, mp, &c->t6);
  if (rc == 0) rc = ops->montMul(&c->t6, &c->t3, p, mp, &c->t5);
  if (rc == 0) rc = ops->montMul(&c->t6, &c->t1, p, mp, &c->t3);
  if (rc == 0) rc = ops->montSqr(&c->t4, p, mp, &c->t6);
  if (rc == 0) rc = ops->modSub(&c->t6, &c->t3, p, X1);
  // V = T*H^2 - 2X' in t6
  if (rc == 0) rc = ops->modAdd(X1, X1, p, &c->t1);
  if (rc == 0) rc = ops->modSub(&c->t3, &c->t1, p, &c->t6);
  // 2Y' = V*R - M*H^3, then halved modulo p
  if (rc == 0) rc = ops->montMul(&c->t2, &c->t5, p, mp, &c->t1);
  if (rc == 0) rc = ops->montMul(&c->t6, &c->t4, p, mp, &c->t2);
  if (rc == 0) rc = ops->modSub(&c->t2, &c->t1, p, Y1);
  if (rc != 0) return rc;
  int odd = 0;
  ops->testBit(0, Y1, &odd);
  if (odd) rc = ops->addInto(p, Y1);
  return rc != 0 ? rc : ops->shrBits(1, Y1);
}

int ec_to_affine(EcPointContext *c, MpInt *X, MpInt *Y, MpInt *Z, int32_t finite, MpInt *outX,
                 MpInt *outY, const EcFieldOps *ops) {
  if (finite == 0) {
    int rc = ops->fromBytes(&kZeroByte, 1, outX);
    return rc != 0 ? rc : ops->fromBytes(&kZeroByte, 1, outY);
  }
  const MpInt *p = &c->prime;
  int rc = ops->fromMont(Z, p, c->mPrime, &c->t2);
  if (rc == 0) rc = ops->modInverse(&c->t2, p, &c->t1);
  if (rc == 0) rc = ops->montSqr(&c->t1, p, c->mPrime, &c->t2);  // Z^-2 R^-1
  if (rc == 0) rc = ops->modMul(&c->t2, &c->t1, p, &c->t3);      // Z^-3 R^-1
  if (rc == 0) rc = ops->modMul(X, &c->t2, p, outX);
  if (rc == 0) rc = ops->modMul(Y, &c->t3, p, outY);
  return rc;
}

int ec_mul_binary(const EcFieldOps *ops, EcPointContext *c) {
  int rc = ops->copy(&c->baseX, &c->accX);
  if (rc == 0) rc = ops->copy(&c->baseY, &c->accY);
  if (rc == 0) rc = ops->copy(&c->one, &c->accZ);
  c->accFinite = 1;
  // h = 3k; the signed digits h_i - k_i choose P or -P.
  if (rc == 0) rc = ops->add(&c->scalar, &c->scalar, &c->tripleScalar);
  if (rc == 0) rc = ops->addInto(&c->scalar, &c->tripleScalar);
  if (rc != 0) return rc;
  for (int32_t i = ops->bitLength(&c->tripleScalar) - 2; i >= 1; --i) {
    rc = ops->pointDouble(c, &c->accX, &c->accY, &c->accZ, &c->accFinite, ops);
    if (rc != 0) return rc;
    int kb = 0, hb = 0;
    ops->testBit(i, &c->scalar, &kb);
    ops->testBit(i, &c->tripleScalar, &hb);
    if (kb == hb) continue;
    MpInt *y = hb ? &c->baseY : &c->negY;
    MpInt *x = hb ? &c->baseX : &c->negX;
    rc = ops->pointAdd(c, x, y, nullptr, 1, 1, &c->accX, &c->accY, &c->accZ, &c->accFinite, ops);
    if (rc != 0) return rc;
  }
  return 0;
}

int ec_scalar_multiply(const TkItem *scalar, const TkItem *point, const uint8_t *table,
                       uint8_t *out, uint32_t *outLength, uint32_t maxOut,
                       const EcParams *params) {
  if (!tkec::params_usable(params) || scalar == nullptr || point == nullptr ||
      outLength == nullptr || out == nullptr || scalar->length < 0 ||
      (scalar->data == nullptr && scalar->length != 0))
    return ALG_E_BAD_ARGUMENT;
  const EcFieldOps *ops = params->fieldOps;
  const uint32_t fieldBytes = (static_cast<uint32_t>(params->fieldBits) + 7u) / 8u;
  const uint32_t e = 2u * fieldBytes + 1u;
  if (static_cast<uint32_t>(point->length) != e) return ALG_E_BAD_DATA;
  if (point->data == nullptr) return ALG_E_BAD_ARGUMENT;
  if (maxOut < e) return ALG_E_OUTPUT_SHORT;

  // out may lie over the point or the scalar: the early answers are decided
  // and both inputs read into the context before out is first written.
  EcPointContext *c = nullptr;
  int rc = 0;
  if (!all_zero(point->data + 1, e - 1) &&
      !all_zero(scalar->data, static_cast<uint32_t>(scalar->length))) {
    rc = ops->contextAlloc(&c, ops);
    if (rc == 0) rc = multiply_in_context(ops, c, params, scalar, point, table);
  }
  *outLength = e;
  out[0] = 0x04;
  tkmem_fill(out + 1, 0, e - 1);
  if (rc == 0 && c != nullptr && c->accFinite != 0) {
    uint32_t written = 0;
    rc = tkec::write_right_aligned(ops, &c->baseX, out + 1, fieldBytes, &written);
    if (rc == 0)
      rc = tkec::write_right_aligned(ops, &c->baseY, out + 1 + fieldBytes, fieldBytes, &written);
    if (rc != 0) tkmem_fill(out + 1, 0, e - 1);
  }
  if (c != nullptr) ops->contextFree(&c, ops);
  return rc;
}

}  // extern "C"
