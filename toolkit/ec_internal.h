// Internal pieces of the curve code: the built-in named-curve entries and
// the helpers that the multiplication and the table builder share.
#ifndef TKCRYPT_TOOLKIT_EC_INTERNAL_H
#define TKCRYPT_TOOLKIT_EC_INTERNAL_H

#include <stdint.h>

#include "toolkit/ec.h"

// Entries 4096..4150.
#define EC_NAMED_CURVE_COUNT 55
// curveId word of the reserved entries: nonzero, so they install no
// operations.
#define EC_CURVE_RESERVED_WORD (-1)

struct EcConstItem {
  const uint8_t *data;
  int32_t length;
};

// Same fields, in the same order, as EcCurveInput.
struct EcNamedCurveEntry {
  int32_t curveWord;
  int32_t curveId;
  EcConstItem prime, a, b, base, order, cofactor;
  int32_t auxWord;
  int32_t fieldBits;
};

extern const EcNamedCurveEntry ec_named_curve_table[EC_NAMED_CURVE_COUNT];

namespace tkec {

// Bit length of a big-endian byte string (leading zero bytes allowed).
int32_t bit_length_of_bytes(const uint8_t *bytes, uint32_t length);

// True when params carry operations and a geometry the operations can work
// with (fieldBits 2..EC_MAX_FIELD_BITS and the bit length of p, p and a
// present, G of 1 + 2*fieldBytes bytes).
bool params_usable(const EcParams *params);

// Writes x right-aligned into `width` bytes at out (zero-filled first); a
// value longer than width answers MP_E_BUFFER_SHORT with out zero-filled.
int write_right_aligned(const EcFieldOps *ops, const MpInt *x, uint8_t *out, uint32_t width,
                        uint32_t *written);

}  // namespace tkec

#endif
