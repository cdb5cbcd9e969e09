/* Elliptic curves y^2 = x^3 + a*x + b over a prime field GF(p).
 *
 * Domain parameters are an algorithm-info value: set them on an empty
 * algorithm object, read the stored record back, then multiply points.
 *
 *     TkAlgorithm *alg = NULL;
 *     tk_alg_create(&alg);
 *     EcCurveInput in = {0};
 *     in.curveId = EC_CURVE_P256;               (or 0 and explicit p, a, b, G, n, h,
 *                                                fieldBits = bit length of p)
 *     tk_alg_set_info(alg, tk_info_ec_params, &in);
 *     const void *type = NULL;
 *     tk_info_ec_params(&type);
 *     EcParams *params = NULL;
 *     tk_alg_get_info(alg, (void **)&params, (const TkAlgInfoType *)type);
 *     ec_scalar_multiply(&k, &point, NULL, out, &outLen, sizeof out, params);
 *                                               (or params->scalarMultiply(...))
 *     ec_table_build(params, &point, 1, table, &tableLen, sizeof table);
 *     ec_scalar_multiply(&k, &point, table + 1, out, &outLen, sizeof out, params);
 *
 * Points cross the interface uncompressed: one format byte (0x04 on output,
 * not examined on input), then X and Y big-endian, each right-aligned in
 * fieldBytes = (fieldBits + 7) / 8 bytes.  The point at infinity is 0x04 and
 * zeros; an input point whose bytes after the first are all zero is taken as
 * the point at infinity.
 *
 * Security: the multiplication is NOT constant-time (it branches on the bits
 * of the scalar and on its recoded digits), so it leaks the scalar through
 * timing.  It does NOT check that the input point lies on the curve: a caller
 * that multiplies a point received from a peer must check it first, or the
 * result may reveal the scalar modulo the order of a point on another curve.
 *
 * Results: the info handler answers interface-tier codes (513 bad parameters,
 * 518 out of memory); the multiplication and the table builder answer
 * algorithm-tier codes (2 parameters without operations, 5 bad point or
 * table data, 10 output space short, 16 out of memory) or big-number codes
 * unchanged:
 *   256  out of memory while a number grows;
 *   263  p is even;
 *   264  a point coordinate, or a that takes the general doubling, is not
 *        below p;
 *   267  a Z coordinate has no inverse mod p at the conversion to affine,
 *        which a prime p never gives: explicit parameters with a composite
 *        p.
 * 258 (an empty number) does not reach a caller: the set handler refuses an
 * empty p or a, and an empty scalar is answered at once.
 *
 * Nothing here keeps state between calls; the built-in tables are constant.
 */
#ifndef TKCRYPT_TOOLKIT_EC_H
#define TKCRYPT_TOOLKIT_EC_H

#include <stdint.h>

#include "bignum/mpint.h"
#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* ==== curve ids =========================================================== */

/* Ids 4096..4150 select a built-in entry (4096 + index).  4096..4129 are the
 * curves below; 4130..4150 are reserved entries without operations. */
enum {
  EC_CURVE_EXPLICIT = 0, /* explicit parameters, built-in prime-field operations */
  EC_CURVE_FIRST = 4096,
  EC_CURVE_SECP112R1 = 4096,
  EC_CURVE_SECP112R2,
  EC_CURVE_SECP128R1,
  EC_CURVE_SECP128R2,
  EC_CURVE_SECP160K1,
  EC_CURVE_SECP160R1,
  EC_CURVE_SECP160R2,
  EC_CURVE_SECP192K1,
  EC_CURVE_PRIME192V1, /* P-192 */
  EC_CURVE_SECP224K1,
  EC_CURVE_SECP224R1, /* P-224 */
  EC_CURVE_SECP256K1,
  EC_CURVE_PRIME256V1, /* P-256 */
  EC_CURVE_SECP384R1,  /* P-384 */
  EC_CURVE_SECP521R1,  /* P-521 */
  EC_CURVE_PRIME192V2,
  EC_CURVE_PRIME192V3,
  EC_CURVE_PRIME239V1,
  EC_CURVE_PRIME239V2,
  EC_CURVE_PRIME239V3,
  EC_CURVE_BRAINPOOLP160R1,
  EC_CURVE_BRAINPOOLP160T1,
  EC_CURVE_BRAINPOOLP192R1,
  EC_CURVE_BRAINPOOLP192T1,
  EC_CURVE_BRAINPOOLP224R1,
  EC_CURVE_BRAINPOOLP224T1,
  EC_CURVE_BRAINPOOLP256R1,
  EC_CURVE_BRAINPOOLP256T1,
  EC_CURVE_BRAINPOOLP320R1,
  EC_CURVE_BRAINPOOLP320T1,
  EC_CURVE_BRAINPOOLP384R1,
  EC_CURVE_BRAINPOOLP384T1,
  EC_CURVE_BRAINPOOLP512R1,
  EC_CURVE_BRAINPOOLP512T1, /* 4129 */
  EC_CURVE_FIRST_RESERVED = 4130,
  EC_CURVE_LAST = 4150,
  EC_CURVE_P192 = EC_CURVE_PRIME192V1,
  EC_CURVE_P224 = EC_CURVE_SECP224R1,
  EC_CURVE_P256 = EC_CURVE_PRIME256V1,
  EC_CURVE_P384 = EC_CURVE_SECP384R1,
  EC_CURVE_P521 = EC_CURVE_SECP521R1,
  /* namedCurve of every record not set from a built-in id */
  EC_CURVE_UNNAMED = 12203
};

/* Largest field the explicit parameters may describe, in bits. */
#define EC_MAX_FIELD_BITS 4096

/* ==== records ============================================================= */

/* The caller's description of a curve (each built-in entry has this shape).
 * Numbers are big-endian; G is an encoded point of 1 + 2*fieldBytes bytes. */
typedef struct EcCurveInput {
  int32_t curveWord; /* carried over unchanged */
  int32_t curveId;   /* 0 explicit; 4096..4150 built-in; other: no operations */
  TkItem prime;      /* p */
  TkItem a;
  TkItem b;
  TkItem base; /* G */
  TkItem order;    /* n */
  TkItem cofactor; /* h */
  int32_t auxWord;   /* carried over unchanged */
  int32_t fieldBits; /* bit length of p */
} EcCurveInput;

typedef struct EcFieldOps EcFieldOps;
typedef struct EcParams EcParams;
typedef struct EcPointContext EcPointContext;

typedef int (*EcScalarMultiplyFn)(const TkItem *scalar, const TkItem *point, const uint8_t *table,
                                  uint8_t *out, uint32_t *outLength, uint32_t maxOut,
                                  const EcParams *params);

/* The stored info value (in the algorithm object's memory; its byte strings
 * are copies owned by the object).  Never changed after the set call. */
struct EcParams {
  int32_t curveWord;
  int32_t curveId;
  TkItem prime;
  TkItem a;
  TkItem b;
  TkItem base;
  TkItem order;
  TkItem cofactor;
  int32_t auxWord;
  int32_t fieldBits;
  EcScalarMultiplyFn scalarMultiply; /* ec_scalar_multiply, or null: no operations */
  const EcFieldOps *fieldOps;        /* the built-in table, or null */
  int32_t namedCurve;                /* the built-in id given, else EC_CURVE_UNNAMED */
};

/* Curve-specific part M of a doubling (Y is not read). */
typedef int (*EcDoubleMFn)(EcPointContext *context, MpInt *X, MpInt *Y, MpInt *Z,
                           const EcFieldOps *ops, MpInt *M);

/* Working record of one multiplication: one block holding its numbers.
 * Every coordinate inside is in Montgomery form (R = 2^(32L), L the word
 * length of p); (X, Y, Z) Jacobian stands for (X/Z^2, Y/Z^3). */
struct EcPointContext {
  int32_t fieldBytes;
  int32_t workLength;
  MpInt scalar;       /* k */
  MpInt tripleScalar; /* 3k; scratch for a negated coordinate */
  MpInt prime;
  MpInt baseX, baseY, baseZ; /* P, affine (baseZ = one) */
  MpInt negX, negY, negZ;    /* -P */
  MpInt accX, accY, accZ;    /* the accumulator */
  int32_t accFinite;         /* 0: the accumulator is the point at infinity */
  uint32_t mPrime;
  MpInt aMont; /* a, for the general doubling routine only */
  EcDoubleMFn doubleM;
  MpInt t1, t2, t3, t4, t5, t6;
  MpInt one; /* R mod p */
};

/* ==== operation table ===================================================== */

/* Slots 0..23 hold engine operations with exactly the contracts of the
 * engine functions named; 24..30 the point operations below. */
struct EcFieldOps {
  void (*init)(MpInt *x);                                                     /* 0 mp_init */
  void (*release)(MpInt *x);                                                  /* 1 mp_free */
  int (*fromBytes)(const uint8_t *bytes, uint32_t length, MpInt *x);          /* 2 */
  int (*toBytes)(const MpInt *x, uint32_t maxLength, uint32_t *written, uint8_t *buf); /* 3 */
  int (*copy)(const MpInt *src, MpInt *dst);                                  /* 4 */
  int (*cmp)(const MpInt *a, const MpInt *b);                                 /* 5 */
  int (*bitLength)(const MpInt *x);                                           /* 6 */
  int (*testBit)(int32_t bit, const MpInt *x, int *value);                    /* 7 */
  int (*shrBits)(int32_t n, MpInt *x);                                        /* 8 */
  int (*add)(const MpInt *a, const MpInt *b, MpInt *out);                     /* 9 */
  int (*addInto)(const MpInt *a, MpInt *b);                                   /* 10 */
  int (*sub)(const MpInt *a, const MpInt *b, MpInt *out);                     /* 11 */
  int (*subFrom)(const MpInt *a, MpInt *b);                                   /* 12 */
  int (*montConstant)(const MpInt *m, uint32_t *m_prime);                     /* 13 */
  int (*toMont)(const MpInt *x, const MpInt *m, MpInt *out);                  /* 14 */
  int (*fromMont)(MpInt *x, const MpInt *m, uint32_t m_prime, MpInt *out);    /* 15 */
  int (*montSqr)(MpInt *a, const MpInt *m, uint32_t m_prime, MpInt *out);     /* 16 */
  int (*montMul)(MpInt *a, MpInt *b, const MpInt *m, uint32_t m_prime, MpInt *out); /* 17 */
  int (*modMul)(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out);  /* 18 */
  TkGenericFn unused19;                                                       /* 19 null */
  int (*modInverse)(const MpInt *a, const MpInt *m, MpInt *out);              /* 20 */
  TkGenericFn unused21;                                                       /* 21 null */
  int (*modSub)(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out);  /* 22 */
  int (*modAdd)(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out);  /* 23 */
  int (*contextAlloc)(EcPointContext **context, const EcFieldOps *ops);       /* 24 */
  void (*contextFree)(EcPointContext **context, const EcFieldOps *ops);       /* 25 */
  int (*contextSetup)(EcPointContext *context, const EcFieldOps *ops, const EcParams *params,
                      const TkItem *scalar, const TkItem *point, const uint8_t *table); /* 26 */
  int (*pickDoubling)(const uint8_t *a, uint32_t aLength, const uint8_t *p, uint32_t pLength,
                      int32_t *kind, EcDoubleMFn *routine);                   /* 27 */
  int (*pointDouble)(EcPointContext *context, MpInt *X, MpInt *Y, MpInt *Z, int32_t *finite,
                     const EcFieldOps *ops);                                  /* 28 */
  int (*pointAdd)(EcPointContext *context, MpInt *X2, MpInt *Y2, MpInt *Z2, int32_t finite2,
                  int32_t z2IsOne, MpInt *X1, MpInt *Y1, MpInt *Z1, int32_t *finite1,
                  const EcFieldOps *ops);                                     /* 29 */
  int (*toAffine)(EcPointContext *context, MpInt *X, MpInt *Y, MpInt *Z, int32_t finite,
                  MpInt *outX, MpInt *outY, const EcFieldOps *ops);           /* 30 */
};

/* The built-in table (fast modular sums and differences in slots 22, 23). */
extern const EcFieldOps ec_default_field_ops;

/* ==== parameters ========================================================== */

/* Getter of the domain-parameter info type (algorithm-info kind 0; the type
 * builds no method context).  Set with an EcCurveInput; a get with the
 * descriptor this getter yields gives the EcParams in object memory. */
int tk_info_ec_params(const void **descriptor);

/* Set handler: info is an EcCurveInput.  A built-in id takes every field from
 * the built-in entry.  Explicit parameters (curveId 0) answer 513 with
 * nothing stored unless p and a are non-empty, fieldBits is the bit length
 * of p and lies in 2..EC_MAX_FIELD_BITS, and G is 1 + 2*fieldBytes bytes.
 * Items with a negative length, or null data and a positive length: 513. */
int ec_params_info_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info);
/* 0 and a copy of the built-in entry for 4096..4150 (its data must not be
 * written); 1 for any other id. */
int ec_named_curve_lookup(int32_t curveId, EcCurveInput *out);
/* scalarMultiply = ec_scalar_multiply, fieldOps = &ec_default_field_ops. */
int ec_params_install_default(EcParams *params);

/* ==== multiplication ====================================================== */

/* out = k*P, 1 + 2*fieldBytes bytes.  With a table built for P (passed from
 * its header byte, i.e. after the leading 0x01 of a mode-1 table) the fixed-
 * base method runs; a table that is not usable for P falls back to the
 * binary method with the same result.  So does a scalar with more bits than
 * the table covers (width * groups: 524 bits for a mode-1 table of P-521,
 * 260 for P-256), such as a full 66-byte scalar at P-521: it then costs as
 * much as the binary method, about 5 times the table's time there (roughly
 * 1,000 against 210 microseconds measured on one x86-64 machine).
 * Parameters without operations: 2 before anything is written; point length
 * other than 1 + 2*fieldBytes: 5; maxOut too small: 10 (both with *outLength
 * untouched).  Otherwise *outLength is set and out holds 0x04 and zeros
 * unless a finite result lands (a zero scalar or the point at infinity: rc 0
 * and this output; any later code: this output).  out may overlap the
 * scalar, the point and the table: they are read before out is written, and
 * the result is the same as with separate buffers. */
int ec_scalar_multiply(const TkItem *scalar, const TkItem *point, const uint8_t *table,
                       uint8_t *out, uint32_t *outLength, uint32_t maxOut,
                       const EcParams *params);

int ec_point_context_alloc(EcPointContext **context, const EcFieldOps *ops);
void ec_point_context_free(EcPointContext **context, const EcFieldOps *ops);
int ec_point_context_setup(EcPointContext *context, const EcFieldOps *ops, const EcParams *params,
                           const TkItem *scalar, const TkItem *point, const uint8_t *table);
/* kind 0 (a = 0), 1 (a = 1), -3 (a = p - 3) or -1 (general). */
int ec_pick_doubling(const uint8_t *a, uint32_t aLength, const uint8_t *p, uint32_t pLength,
                     int32_t *kind, EcDoubleMFn *routine);
int ec_double_m_generic(EcPointContext *context, MpInt *X, MpInt *Y, MpInt *Z,
                        const EcFieldOps *ops, MpInt *M);
int ec_double_m_a0(EcPointContext *context, MpInt *X, MpInt *Y, MpInt *Z, const EcFieldOps *ops,
                   MpInt *M);
int ec_double_m_a1(EcPointContext *context, MpInt *X, MpInt *Y, MpInt *Z, const EcFieldOps *ops,
                   MpInt *M);
int ec_double_m_am3(EcPointContext *context, MpInt *X, MpInt *Y, MpInt *Z, const EcFieldOps *ops,
                    MpInt *M);
int ec_point_double(EcPointContext *context, MpInt *X, MpInt *Y, MpInt *Z, int32_t *finite,
                    const EcFieldOps *ops);
int ec_point_add(EcPointContext *context, MpInt *X2, MpInt *Y2, MpInt *Z2, int32_t finite2,
                 int32_t z2IsOne, MpInt *X1, MpInt *Y1, MpInt *Z1, int32_t *finite1,
                 const EcFieldOps *ops);
int ec_to_affine(EcPointContext *context, MpInt *X, MpInt *Y, MpInt *Z, int32_t finite,
                 MpInt *outX, MpInt *outY, const EcFieldOps *ops);
int ec_mul_binary(const EcFieldOps *ops, EcPointContext *context);

/* ==== fixed-base tables ===================================================
 *
 * Table bytes: [0x01 in mode 1] header 2^w, then for each of `groups` groups
 * `pointsPerGroup` points s_j * 2^(w*g) * P (X then Y, Montgomery form, each
 * right-aligned in fieldBytes bytes), then the extra point 2^(w*groups) * P.
 * Mode 2 builds width 2 with no leading byte; mode 1 takes the width from
 * the length of p (6 up to 31 bytes, 5 up to 38, else 4).  A table is valid
 * only for the point and the parameters it was built with. */
typedef struct EcTableGeometry {
  int32_t width;
  int32_t pointsPerGroup;
  int32_t groups;
  int32_t pointBytes;
  int32_t tableBytes;
} EcTableGeometry;

typedef struct EcDigit {
  int32_t pointIndex; /* -1: nothing to add */
  int32_t sign;       /* +1 or -1 */
  int32_t pass;       /* 1 or 2 */
} EcDigit;

int ec_table_width(const EcParams *params);
/* Fills the geometry for building in mode (1 or 2) and returns tableBytes. */
int32_t ec_table_geometry(const EcParams *params, EcTableGeometry *out, int32_t mode);
/* 0 and the geometry of a table that begins with this header byte; 1 for a
 * null table or a header byte other than 4, 16, 32, 64. */
int ec_table_header_parse(const EcParams *params, EcTableGeometry *out, const uint8_t *table);
/* Writes the table for point.  Parameters without operations or a mode other
 * than 1 or 2: 2 before anything is written; maxOut below the table size: 10
 * before anything is written; wrong point length: 5; a point whose multiples
 * reach the point at infinity (small order): 5. */
int ec_table_build(const EcParams *params, const TkItem *point, int32_t mode, uint8_t *out,
                   uint32_t *outLength, uint32_t maxOut);
int ec_recode_signed(const EcFieldOps *ops, EcPointContext *context,
                     const EcTableGeometry *geometry, int32_t bitCount, int32_t digitCount,
                     EcDigit *out);
/* Accumulator = k*P; 1 when the table cannot be used (bad header, or a scalar
 * with more digits than the table has groups). */
int ec_mul_fixed_base(const EcFieldOps *ops, EcPointContext *context, const uint8_t *table,
                      const EcParams *params);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
