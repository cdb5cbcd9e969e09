// Internal helpers of the big-number engine and the toolkit (C++ only; not
// installed): a scope guard for local records and the access to 64-bit
// digits made of two 32-bit words.
#ifndef TKCRYPT_BIGNUM_MP_INTERNAL_H
#define TKCRYPT_BIGNUM_MP_INTERNAL_H

#ifndef __cplusplus
#error "bignum/mp_internal.h is for the library's C++ sources"
#endif

#include <stdint.h>

#include "bignum/mpint.h"

namespace tkmp {

using u32 = uint32_t;
using u64 = uint64_t;
using u128 = unsigned __int128;

// A local record, set up fresh and released (wiped) on every path out of
// its scope.  &local gives the MpInt* that the mp_ functions take; the
// record itself is local.v.
struct LocalMp {
  MpInt v;
  LocalMp() { mp_init(&v); }
  ~LocalMp() { mp_free(&v); }
  LocalMp(const LocalMp &) = delete;
  LocalMp &operator=(const LocalMp &) = delete;
  MpInt *operator&() { return &v; }
  const MpInt *operator&() const { return &v; }
};

// Digit at p: word p[0] low, p[1] high.  On little-endian hosts that is the
// memory layout of a 64-bit integer, so it is one load or store (which also
// lets the processor forward a stored digit to the next load of it).
inline u64 ld64(const u32 *p) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  u64 v;
  __builtin_memcpy(&v, p, 8);
  return v;
#else
  return static_cast<u64>(p[0]) | (static_cast<u64>(p[1]) << 32);
#endif
}

inline void st64(u32 *p, u64 v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  __builtin_memcpy(p, &v, 8);
#else
  p[0] = static_cast<u32>(v);
  p[1] = static_cast<u32>(v >> 32);
#endif
}

// The digit-routine setting of the engine (mont_test_digit_variant): 0 the
// fastest, 1 portable, 2 x86-64 MUL, 3 MULX/ADX.
int digit_variant();

// o[0..2n-1] = a * b for n-word operands (n even) on the MULX/ADX digit
// rows of the Montgomery code, where that setting and the processor choose
// them; false (nothing written) elsewhere.  The digit copies are wiped.
bool mul_words_rows(u32 *o, const u32 *a, const u32 *b, int32_t n);

}  // namespace tkmp

#if defined(__x86_64__)
// Entry of the eight-digit MULX/ADX passes (bignum/mont.cpp, bignum/mp_div.cpp)
// for n digits not a multiple of eight: with rcx = (-n) mod 8 on entry, the
// source and destination operands A and R are moved back by that many digits,
// the operands %[h1] and %[hi] and both carry flags are cleared
// (%[lo] is scratch), and a ladder of LEA and JRCXZ (which leave both carry flags as the
// XORs cleared them) jumps to label 2x of the first turn, with rcx = blocks.
#define TK_ADX_PASS_ENTRY(A, R) \
  "leaq 0(,%%rcx,8), %[lo]\n\t" \
  "subq %[lo], %[" A "]\n\t" \
  "subq %[lo], %[" R "]\n\t" \
  "xorl %k[h1], %k[h1]\n\t" \
  "xorl %k[hi], %k[hi]\n\t" \
  "jrcxz 10f\n\t" \
  "leaq -1(%%rcx), %%rcx\n\t" \
  "jrcxz 11f\n\t" \
  "leaq -1(%%rcx), %%rcx\n\t" \
  "jrcxz 12f\n\t" \
  "leaq -1(%%rcx), %%rcx\n\t" \
  "jrcxz 13f\n\t" \
  "leaq -1(%%rcx), %%rcx\n\t" \
  "jrcxz 14f\n\t" \
  "leaq -1(%%rcx), %%rcx\n\t" \
  "jrcxz 15f\n\t" \
  "leaq -1(%%rcx), %%rcx\n\t" \
  "jrcxz 16f\n\t" \
  "jmp 17f\n\t" \
  "10:\n\t" \
  "movq %[blocks], %%rcx\n\t" \
  "jmp 20f\n\t" \
  "11:\n\t" \
  "movq %[blocks], %%rcx\n\t" \
  "jmp 21f\n\t" \
  "12:\n\t" \
  "movq %[blocks], %%rcx\n\t" \
  "jmp 22f\n\t" \
  "13:\n\t" \
  "movq %[blocks], %%rcx\n\t" \
  "jmp 23f\n\t" \
  "14:\n\t" \
  "movq %[blocks], %%rcx\n\t" \
  "jmp 24f\n\t" \
  "15:\n\t" \
  "movq %[blocks], %%rcx\n\t" \
  "jmp 25f\n\t" \
  "16:\n\t" \
  "movq %[blocks], %%rcx\n\t" \
  "jmp 26f\n\t" \
  "17:\n\t" \
  "movq %[blocks], %%rcx\n\t" \
  "jmp 27f\n\t"
#endif

extern "C" {
// out[0..63] = a * b for 32-word operands, column by column in straight-line
// code (bignum/kernels.cpp).
void mp_mul_32_columns(uint32_t *out, const uint32_t *a, const uint32_t *b);

// 32-word Montgomery square and product with the reduction interleaved
// (bignum/kernels.cpp): out (32 words, below 2m; m itself when the result
// equals m) from operands of 32 words below m.  u is scratch for 16 digits,
// the caller's 32-word temporary; the caller wipes it.
void mont_mul_fused_32(uint32_t *out, const uint32_t *a, const uint32_t *b, const uint32_t *m,
                       uint32_t m_prime, uint64_t *u);
void mont_sqr_fused_32(uint32_t *out, const uint32_t *a, const uint32_t *m, uint32_t m_prime,
                       uint64_t *u);
}

#endif
