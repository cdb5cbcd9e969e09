/* Montgomery arithmetic modulo an odd modulus.
 *
 * For a modulus m of L words (its length) the radix is R = 2^(32L); a number
 * x is held in Montgomery form as x*R mod m, and the Montgomery product of a
 * and b is a*b*R^-1 mod m.  m_prime = -m^-1 mod 2^32 is made once per modulus
 * by mont_n0_inverse and passed to every square, product and reduction.
 *
 * Calling order: mont_n0_inverse once per modulus, mont_to_form for each
 * input, any sequence of squares and products, mont_from_form for the result.
 *
 * mont_sqr / mont_mul take fast paths for moduli of 4, 6, 8, 11, 16 and 32
 * words and hand every other length to the generic pair; both pairs give
 * identical results and take the same arguments, so a caller picks one pair
 * per modulus.  Operands must be below m (at most L words).  The output is a
 * record other than its operands and the modulus:
 *  - mont_sqr / mont_mul keep their output at a capacity of at least 3L
 *    words (words L..3L-1 hold the double-length product while it is
 *    reduced) and widen a shorter operand in place: its capacity is raised
 *    to L words when smaller and its words from its length to L-1 are set to
 *    zero, its length is left alone (so the operands are not const);
 *  - the generic pair keeps its output at a capacity of at least 2L+3 words,
 *    zeroed before the product is formed.
 * A result equal to m comes back as 0 (one zero word) on every path.
 * Every operation returns 0 or a code of the big-number tier.
 */
#ifndef TKCRYPT_BIGNUM_MONT_H
#define TKCRYPT_BIGNUM_MONT_H

#include <stdint.h>

#include "bignum/mpint.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Square and multiply operations as they are handed to the exponentiation. */
typedef int (*MontSqrOp)(MpInt *a, const MpInt *m, uint32_t m_prime, MpInt *out);
typedef int (*MontMulOp)(MpInt *a, MpInt *b, const MpInt *m, uint32_t m_prime, MpInt *out);

/* *m_prime = -m^-1 mod 2^32; an even m gives MP_E_BAD_MODULUS and leaves
 * *m_prime unwritten. */
int mont_n0_inverse(const MpInt *m, uint32_t *m_prime);

/* out = x*R mod m; x not below m gives MP_E_NOT_REDUCED. */
int mont_to_form(const MpInt *x, const MpInt *m, MpInt *out);

/* out = x*R^-1 mod m (through mont_mul_generic at every length). */
int mont_from_form(MpInt *x, const MpInt *m, uint32_t m_prime, MpInt *out);

/* out = a*a*R^-1 mod m, fast path by the word count of m. */
int mont_sqr(MpInt *a, const MpInt *m, uint32_t m_prime, MpInt *out);

/* out = a*b*R^-1 mod m, fast path by the word count of m; a and b may be
 * the same record. */
int mont_mul(MpInt *a, MpInt *b, const MpInt *m, uint32_t m_prime, MpInt *out);

/* As mont_sqr / mont_mul at any word count.  The operands are only read. */
int mont_sqr_generic(MpInt *a, const MpInt *m, uint32_t m_prime, MpInt *out);
int mont_mul_generic(MpInt *a, MpInt *b, const MpInt *m, uint32_t m_prime, MpInt *out);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
