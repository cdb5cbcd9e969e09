/* Fixed-size column-wise kernels.
 *
 * Square, multiply and Montgomery-reduce bare word arrays (32-bit words,
 * least significant first) of exactly N words, N = 4, 6, 8, 11 or 16, plus
 * a Montgomery reduction at 32 words.  Square and multiply write 2N words;
 * a reduction reads 2N words of t and writes N words.  Output areas never
 * overlap the inputs.  The kernels allocate nothing and check nothing.
 *
 * Reduction: out = t * R^-1 (R = 2^(32N)) for an odd modulus m of N words
 * with m_prime = -m^-1 mod 2^32.  When a carry leaves the top column, or
 * without a carry when the result is strictly greater than m, m is
 * subtracted once and the carry dropped; a result equal to m is left as is.
 */
#ifndef TKCRYPT_BIGNUM_KERNELS_H
#define TKCRYPT_BIGNUM_KERNELS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* out (2N words) = a^2 */
void mp_sqr_4(uint32_t *out, const uint32_t *a);
void mp_sqr_6(uint32_t *out, const uint32_t *a);
void mp_sqr_8(uint32_t *out, const uint32_t *a);
void mp_sqr_11(uint32_t *out, const uint32_t *a);
void mp_sqr_16(uint32_t *out, const uint32_t *a);

/* out (2N words) = a * b */
void mp_mul_4(uint32_t *out, const uint32_t *a, const uint32_t *b);
void mp_mul_6(uint32_t *out, const uint32_t *a, const uint32_t *b);
void mp_mul_8(uint32_t *out, const uint32_t *a, const uint32_t *b);
void mp_mul_11(uint32_t *out, const uint32_t *a, const uint32_t *b);
void mp_mul_16(uint32_t *out, const uint32_t *a, const uint32_t *b);

/* out (N words) = t (2N words) * R^-1, reduced as described above.  n is the
 * word count; the fixed kernels take their own size, mont_reduce_32 works for
 * any multiple of 8 from 16 up and is called with 32. */
void mont_reduce_4(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t n,
                   uint32_t m_prime);
void mont_reduce_6(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t n,
                   uint32_t m_prime);
void mont_reduce_8(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t n,
                   uint32_t m_prime);
void mont_reduce_11(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t n,
                    uint32_t m_prime);
void mont_reduce_16(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t n,
                    uint32_t m_prime);
void mont_reduce_32(uint32_t *out, const uint32_t *t, const uint32_t *m, int32_t n,
                    uint32_t m_prime);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
