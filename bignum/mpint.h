/* Unsigned multi-precision integers.
 *
 * An MpInt holds `length` 32-bit words, least significant first, in a block of
 * `capacity` words obtained from tkmem_alloc.  A fresh record is {0, 0, null}.
 * A record holding a value is normalised: its top word is nonzero, except for
 * zero, which is exactly one word 0.  Every words block is wiped before it is
 * released.
 *
 * Conventions: every operation returns 0 or a code of the big-number tier
 * (256..269) unless noted.  Counts, word values and bit numbers come before
 * the number they act on, sources before the destination; an output record is
 * never the same record as an input of the same call.  Bit and word counts are
 * int32, byte lengths uint32.
 */
#ifndef TKCRYPT_BIGNUM_MPINT_H
#define TKCRYPT_BIGNUM_MPINT_H

#include <stdint.h>

#include "bignum/tkmem.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef struct MpInt {
  int32_t capacity; /* words allocated at words */
  int32_t length;   /* words in use */
  uint32_t *words;  /* the value, least significant word first */
} MpInt;

/* Big-number error tier (256..269).  mp_error_to_alg maps it onto the
 * algorithm tier of toolkit/tk.h: 256 -> 16, 263 -> 7, 268 -> 10, 269 as it
 * is, every other engine code -> 5; so the toolkit's entry points answer
 * 518, 528, 536 or 524 where an engine code was the cause.  (The map also
 * takes a few codes outside every tier, which no function here returns,
 * onto 5, 10 or 16; any other code passes unchanged.) */
enum {
  /* a words block could not be allocated; the record being grown is left empty */
  MP_E_ALLOC = 256,
  /* reserved; not raised */
  MP_E_RESERVED_257 = 257,
  /* an empty number: a byte string of length 0 (a key component, an exponent, a scalar) */
  MP_E_EMPTY = 258,
  /* reserved; not raised */
  MP_E_RESERVED_259 = 259,
  /* a record that is not a normalised number (no words, zero top word); a bad window plan */
  MP_E_MALFORMED = 260,
  /* mp_to_bytes: the buffer is shorter than the number (*written names the length needed) */
  MP_E_BUFFER_SHORT = 261,
  /* division by zero, or by a record without words */
  MP_E_DIVIDE_BY_ZERO = 262,
  /* a modulus the operation cannot use: even (Montgomery arithmetic) or zero (mp_mod_word) */
  MP_E_BAD_MODULUS = 263,
  /* an operand not below the modulus (Montgomery form, exponentiation base, inverse) */
  MP_E_NOT_REDUCED = 264,
  /* a subtraction whose result would be negative */
  MP_E_NEGATIVE = 265,
  /* the gcd of zero and zero */
  MP_E_GCD_OF_ZEROS = 266,
  /* no inverse: the number and the modulus have a common factor */
  MP_E_NOT_INVERTIBLE = 267,
  /* mp_to_bytes_fixed: the number needs more than outLen bytes, or maxLen is below outLen */
  MP_E_LENGTH_SHORT = 268,
  /* a method declines an exponentiation offer (modexp_power runs its own); not raised */
  MP_E_NOT_APPLICABLE = 269
};

/* ---- record and memory ---------------------------------------------------- */
void mp_init(MpInt *x);
void mp_free(MpInt *x);
int mp_grow(int32_t n, MpInt *x);
int mp_reserve(int32_t n, MpInt *x);

/* ---- byte conversions ----------------------------------------------------- */
int mp_from_bytes(const uint8_t *bytes, uint32_t len, MpInt *x);
int mp_to_bytes(const MpInt *x, uint32_t maxLen, uint32_t *written, uint8_t *buf);
int mp_to_bytes_fixed(const MpInt *x, uint32_t outLen, uint32_t maxLen, uint32_t *written,
                      uint8_t *buf);

/* ---- set, copy, compare --------------------------------------------------- */
int mp_set_word(uint32_t w, MpInt *x);
int mp_swap(MpInt *x, MpInt *y);
int mp_copy(const MpInt *src, MpInt *dst);
int mp_cmp(const MpInt *a, const MpInt *b);

/* ---- addition and subtraction --------------------------------------------- */
int mp_add(const MpInt *a, const MpInt *b, MpInt *out);
int mp_add_word(uint32_t w, MpInt *x);
int mp_add_into(const MpInt *a, MpInt *b);
int mp_sub(const MpInt *a, const MpInt *b, MpInt *out);
int mp_sub_word(uint32_t w, MpInt *x);
int mp_sub_from(const MpInt *a, MpInt *b);
int mp_signed_sub(const MpInt *A, int sa, const MpInt *B, int sb, MpInt *out, int *sign);

/* ---- bits and shifts ------------------------------------------------------ */
int mp_bit_length(const MpInt *x);
int mp_test_bit(int32_t bit, const MpInt *x, int *out);
int mp_set_bit(int32_t bit, MpInt *x);
int mp_clear_bit(int32_t bit, MpInt *x);
int mp_shl_words(int32_t n, MpInt *x);
int mp_shl_bits(int32_t n, MpInt *x);
int mp_shr_words(int32_t n, MpInt *x);
int mp_shr_bits(int32_t n, MpInt *x);
int mp_trim(int32_t top, MpInt *x);
int mp_halve(MpInt *x);
int mp_is_even(const MpInt *x);

/* Maps a code onto the algorithm tier (1..20); unknown codes pass unchanged. */
int mp_error_to_alg(int code);

/* ---- multiplication and division ----------------------------------------- */
/* out = a * b.  Equal lengths of 4, 6, 8, 11 or 16 words use the fixed-size
 * kernels of bignum/kernels.h; every length gives the schoolbook product. */
int mp_mul(const MpInt *a, const MpInt *b, MpInt *out);
/* dst words from dstIndex += w * (count words of src from srcIndex); the
 * carry is added into dst word dstIndex + count (always read and written)
 * and carried upward as far as it goes.  count 0 touches nothing.  Lengths
 * and capacities are not changed: the caller provides every word reached. */
void mp_mul_add_word(uint32_t w, const MpInt *src, int32_t srcIndex, int32_t count, MpInt *dst,
                     int32_t dstIndex);
/* dst[0..n-1] = a + b over n words; returns the carry out (0 or 1).  dst may
 * be a or b. */
uint32_t mp_words_add(uint32_t *dst, const uint32_t *a, const uint32_t *b, int32_t n);
/* Quotient word estimate: 0xFFFFFFFF when hi == d, else (hi:lo) div d kept to
 * 32 bits. */
uint32_t mp_div_estimate(uint32_t hi, uint32_t lo, uint32_t d);
/* q = a div d, r = a mod d; q and r are distinct records.  A zero divisor or
 * one without words gives MP_E_DIVIDE_BY_ZERO. */
int mp_divmod(const MpInt *a, const MpInt *d, MpInt *q, MpInt *r);
/* out = a mod m. */
int mp_mod(const MpInt *a, const MpInt *m, MpInt *out);
/* *out = x mod w; w 0 gives MP_E_BAD_MODULUS; w above 0xFFFF goes to
 * mp_mod_word_large. */
int mp_mod_word(const MpInt *x, uint32_t w, uint32_t *out);
/* The same for any w, by record arithmetic; *out is written only on success. */
int mp_mod_word_large(const MpInt *x, uint32_t w, uint32_t *out);

/* ---- modular arithmetic and number theory --------------------------------- */
/* out = (a + b) mod m; inputs at or above m are accepted. */
int mp_mod_add(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out);
/* out = (a - b) mod m, never negative. */
int mp_mod_sub(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out);
/* out = (a * b) mod m; a and b may be the same record. */
int mp_mod_mul(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out);
/* out = a^-1 mod m: binary algorithm for odd m, extended Euclid otherwise
 * and as the fallback. */
int mp_mod_inverse(const MpInt *a, const MpInt *m, MpInt *out);
/* out = a^-1 mod m by the extended Euclidean algorithm; requires a < m. */
int mp_mod_inverse_euclid(const MpInt *a, const MpInt *m, MpInt *out);
/* out = gcd(a, b); both zero gives MP_E_GCD_OF_ZEROS. */
int mp_gcd(const MpInt *a, const MpInt *b, MpInt *out);
/* g = gcd(a, b) with non-negative x, y such that x*a == g (mod b) and
 * y*b == g (mod a).  x and y also serve as working storage. */
int mp_ext_gcd(const MpInt *a, const MpInt *b, MpInt *x, MpInt *y, MpInt *g);
/* One coefficient step: (xPrev, x) = (x, xPrev - q*x) with signs carried in
 * *signPrev and *sign; t1 and t2 are scratch records. */
int mp_ext_gcd_step(MpInt *t1, MpInt *t2, const MpInt *q, int *signPrev, int *sign, MpInt *xPrev,
                    MpInt *x);
/* out = |a - b|; *sign = -1 when a < b, else +1. */
int mp_abs_diff(const MpInt *a, const MpInt *b, int *sign, MpInt *out);

/* ---- modular sums, differences and inverses for reduced operands ---------- */
/* Same results and contracts as mp_mod_add / mp_mod_sub.  When both operands
 * are below m they take a word-level path that allocates nothing once out
 * holds m's length plus one word; other operands go to the general
 * functions. */
int mp_mod_add_reduced(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out);
int mp_mod_sub_reduced(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out);
/* Same results and contract as mp_mod_inverse.  For an odd m above 1 and
 * 0 < a < m the binary algorithm runs on plain word arrays (one scratch
 * block, wiped before release); every other case, and a without an
 * inverse, goes to mp_mod_inverse, which decides and reports. */
int mp_mod_inverse_words(const MpInt *a, const MpInt *m, MpInt *out);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
