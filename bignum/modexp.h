/* Modular exponentiation and CRT.
 *
 * modexp_power computes base^exp mod m.  Exponents of at most one bit take a
 * shortcut; every other exponentiation is first offered to the SSE2 method
 * (taken for moduli of at most 2048 bits on processors of the classes that
 * suit it) and otherwise runs a left-to-right sliding window in Montgomery
 * form, driven by an exponent plan and a table of odd powers.  Both paths
 * use the window width of modexp_window_width and give identical results.
 *
 * modexp_crt exponentiates modulo each prime of a multi-prime RSA key and
 * recombines by Garner's method.  Arrays follow the multi-prime order:
 * primes (p, q, r_3, ...), exponents[k] = d mod (primes[k] - 1),
 * coefficients[0] = q^-1 mod p and coefficients[k-1] =
 * (primes[0]*...*primes[k-1])^-1 mod primes[k] for k >= 2.  It exchanges the
 * first two primes and exponents in the caller's arrays while it runs and
 * puts them back on every way out.
 *
 * Every operation returns 0, a code of the big-number tier (bignum/mpint.h),
 * or 1 when the cancellation hook asked it to stop (the hook is polled at
 * the entry of modexp_power, after the base square of modexp_window_power,
 * at the entry of modexp_apply_plan and before each plan pair, and at the
 * entry of modexp_crt).  After a failure out may hold an intermediate value.
 */
#ifndef TKCRYPT_BIGNUM_MODEXP_H
#define TKCRYPT_BIGNUM_MODEXP_H

#include <stddef.h>
#include <stdint.h>

#include "bignum/mont.h"
#include "bignum/mpint.h"
#include "bignum/tkcancel.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* A whole exponentiation: method(base, exp, m, out, hook). */
typedef int (*ModexpMethod)(const MpInt *base, const MpInt *exp, const MpInt *m, MpInt *out,
                            const TkCancel *hook);

/* ---- exponentiation ------------------------------------------------------ */

/* out = base^exp mod m.  base not below m gives MP_E_NOT_REDUCED; an even m
 * gives MP_E_BAD_MODULUS for exponents of two or more bits (exponent 0 gives
 * 1 and exponent 1 gives base for any m). */
int modexp_power(const MpInt *base, const MpInt *exp, const MpInt *m, MpInt *out,
                 const TkCancel *hook);

/* out = in^d mod primes[0]*...*primes[count-1], count >= 2. */
int modexp_crt(const MpInt *in, int32_t count, MpInt *primes, MpInt *exponents,
               const MpInt *coefficients, MpInt *out, const TkCancel *hook);

/* Two-prime CRT: out = in^d mod p*q with dP, dQ and qInv = q^-1 mod p.  The
 * caller's records are never exchanged. */
int modexp_crt2(const MpInt *in, const MpInt *p, const MpInt *q, const MpInt *dP,
                const MpInt *dQ, const MpInt *qInv, MpInt *out, const TkCancel *hook);

/* Exponent of at most one bit (bits = its bit length): 0 gives out = 1,
 * 1 gives out = base. */
int modexp_short_exponent(const MpInt *base, const MpInt *exp, const MpInt *m, MpInt *out,
                          int32_t bits, const TkCancel *hook);

/* ---- window plan ----------------------------------------------------------- */

/* Window width for an exponent of `bits` bits: 2, 3, 4, 5 or 6. */
int32_t modexp_window_width(int32_t bits);

/* One plan pair scanned from bit pos down: *consumed bits (zeros, then an
 * odd window of at most w bits) and the window's *value (0 when the scan ran
 * below bit 0 without meeting a set bit).  Returns 0. */
int modexp_scan_window(const MpInt *exp, int32_t pos, int32_t w, int32_t *consumed,
                       int32_t *value);

/* Builds the plan of exp: *plan (must be null on entry, else
 * MP_E_MALFORMED) receives a zero-filled tkmem block of *planWords int32
 * holding (consumed, value) pairs from index 0; *largest is the largest
 * window value.  The caller wipes and releases the plan. */
int modexp_recode(const MpInt *exp, int32_t *w, int32_t **plan, int32_t *planWords,
                  int32_t *largest);

/* Builds the odd-power table for the plan and runs it. */
int modexp_window_power(const MpInt *base, const int32_t *plan, int32_t planWords, int32_t w,
                        int32_t largest, const MpInt *m, uint32_t m_prime, MpInt *out,
                        const TkCancel *hook);

/* Runs a plan over a table of odd powers in Montgomery form (entry k holds
 * base^(2k+1)*R mod m) with temp and out as the two accumulators; the result
 * leaves Montgomery form into out. */
int modexp_apply_plan(MpInt *table, int32_t entries, const int32_t *plan, int32_t planWords,
                      uint32_t m_prime, MpInt *temp, const MpInt *m, MpInt *out, MontSqrOp sqr,
                      MontMulOp mul, const TkCancel *hook);

/* ---- SSE2 exponentiation ----------------------------------------------------
 * Numbers are held as L limbs of 29 bits, each in its own 64-bit slot, in
 * 16-byte aligned arrays; L = floor((bits(m) + 1) / 29) + 1 rounded up to a
 * multiple of 4, and the radix is R = 2^(29L). */

/* Stores modexp_sse2 in *method and returns 1 when the processor has SSE2
 * with the class bits 0x7 (cpu_has(0x407)) and m has at most 2048 bits;
 * otherwise returns 0 and stores nothing. */
int modexp_sse2_offer(ModexpMethod *method, const MpInt *exp, const MpInt *m);

/* out = base^exp mod m for base below m, exp of two or more bits and an odd
 * m of at most 2048 bits.  Never declines (never returns MP_E_NOT_APPLICABLE)
 * and never polls the hook; 263 for an even m, 256 when memory runs out. */
int modexp_sse2(const MpInt *base, const MpInt *exp, const MpInt *m, MpInt *out,
                const TkCancel *hook);

/* Limb count for a modulus of `bits` bits. */
int32_t modexp_sse2_limbs(int32_t bits);

/* Plan of byte pairs (s squarings, then a multiply by table entry t when t
 * is nonzero) and int32 triples (a, b, c: entry c = entry a * entry b).
 * *plan is a tkmem block of *planRoom bytes of which *planBytes are used;
 * *triples (null when there are none to make) holds *tripleCount triples in
 * a block of modexp_sse2_triple_room(*tableCount) bytes; *tableCount is the
 * largest window value (2 for the exponents 2^(k-1) + 1, k <= 32, which take
 * the single pair (k - 1, 1)).  0 or MP_E_ALLOC. */
int modexp_sse2_plan(const MpInt *exp, int32_t expBits, uint8_t **plan, int32_t *planBytes,
                     int32_t *planRoom, int32_t *w, int32_t **triples, int32_t *tripleCount,
                     int32_t *tableCount);
/* Size in bytes of the triple buffer for a table count n. */
size_t modexp_sse2_triple_room(int32_t n);

/* Appends the triples that build entry (v + 1) / 2 (the odd power v). */
void modexp_sse2_chain(int32_t v, int32_t *flags, int32_t *triples, int32_t *tripleCount);

/* One power-table entry: a limb array of 2L + 4 slots. */
typedef struct Sse2TableEntry {
  int32_t capacity; /* L + 2 */
  int32_t length;   /* 0 */
  uint64_t *limbs;  /* aligned block */
} Sse2TableEntry;

/* Table of n entries of L-limb arrays; *table is stored even when a later
 * entry fails (entries not made hold null).  0 or MP_E_ALLOC. */
int modexp_sse2_table_new(Sse2TableEntry **table, int32_t n, int32_t L);
/* Wipes and releases every entry's limbs, then the table; null ignored. */
void modexp_sse2_table_free(Sse2TableEntry *table, int32_t n, int32_t L);

/* Aligned block of `bytes` bytes (16-byte aligned); null on failure.  The
 * release wipes the `bytes` bytes first. */
void *modexp_sse2_aligned_alloc(size_t bytes);
void modexp_sse2_aligned_free(void *p, size_t bytes);

/* dst (L limbs) = base*R mod m in limb form; base below m. */
int mont_to_form_limbs29(const MpInt *base, const MpInt *m, uint64_t *dst, int32_t L);

/* dst (L + 2 limbs) = a*a*R^-1 resp. a*b*R^-1 modulo m for L-limb inputs
 * below 2m, with a result below 2m.  E (2L + 2 slots) and O (2L slots) are
 * the accumulators, D the modulus in limb form; dst may be a or b. */
void mont_sqr_sse2(const uint64_t *a, int32_t L, uint64_t *E, uint64_t *O, const uint64_t *D,
                   uint64_t *dst, uint32_t m_prime);
void mont_mul_sse2(const uint64_t *a, const uint64_t *b, int32_t L, uint64_t *E, uint64_t *O,
                   const uint64_t *D, uint64_t *dst, uint32_t m_prime);

/* Montgomery reduction of the column sums in E and O, in place; *carry
 * receives the carry into column L. */
void mont_reduce_sse2(uint64_t *E, uint64_t *O, const uint64_t *D, int32_t L, uint32_t m_prime,
                      uint64_t *carry);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
