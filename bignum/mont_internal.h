/* Test seam of the Montgomery arithmetic (not installed).
 *
 * Built with hidden visibility: the static library carries these functions,
 * the shared library does not export them.
 */
#ifndef TKCRYPT_BIGNUM_MONT_INTERNAL_H
#define TKCRYPT_BIGNUM_MONT_INTERNAL_H

#include <stdint.h>

#include "bignum/mont.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The generic pair computed word by word on 32-bit digits (the form the
 * generic routines fall back to for very long moduli); same contract. */
int mont_sqr_generic_words(MpInt *a, const MpInt *m, uint32_t m_prime, MpInt *out);
int mont_mul_generic_words(MpInt *a, MpInt *b, const MpInt *m, uint32_t m_prime, MpInt *out);

/* Selects the digit routines of the generic pair and of the division's
 * product pass: 0 the fastest this
 * processor runs (the default), 1 the portable ones, 2 the x86-64 MUL ones,
 * 3 the MULX/ADX ones (as 2 where the processor lacks BMI2 or ADX).
 * Returns the previous setting. */
int mont_test_digit_variant(int variant);

#ifdef __cplusplus
}
#endif

#endif
