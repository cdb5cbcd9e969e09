// SHA-1 compression routines.
//
// One fully unrolled template serves all four routines; a policy names what
// distinguishes them (how message words are byte-swapped, how the rotation by
// 30 is formed, when the first sixteen words are loaded, whether the window is
// wiped).  The five working variables are held in an array indexed only by
// compile-time constants, so the compiler keeps them in registers; the names
// rotate through the array instead of the values moving.
#include "toolkit/sha1.h"

#include <bit>
#include <cstring>
#include <utility>

#include "bignum/tkmem.h"

#if defined(__GNUC__) || defined(__clang__)
#define TK_SHA1_INLINE inline __attribute__((always_inline))
#else
#define TK_SHA1_INLINE inline
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TK_SHA1_X86_64_ASM 1
#else
#define TK_SHA1_X86_64_ASM 0
#endif

namespace {

constexpr uint32_t kK0 = 0x5A827999u;
constexpr uint32_t kK1 = 0x6ED9EBA1u;
constexpr uint32_t kK2 = 0x8F1BBCDCu;
constexpr uint32_t kK3 = 0xCA62C1D6u;

TK_SHA1_INLINE uint32_t load_native(const uint8_t *p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  return x;
}

// Big-endian word with the byte-swap instruction.
TK_SHA1_INLINE uint32_t load_be_bswap(const uint8_t *p) {
  uint32_t x = load_native(p);
  if constexpr (std::endian::native == std::endian::little) x = __builtin_bswap32(x);
  return x;
}

// Big-endian word from rotations and masks only, for processors without a
// byte-swap instruction.
TK_SHA1_INLINE uint32_t load_be_rotate(const uint8_t *p) {
  uint32_t x = load_native(p);
  if constexpr (std::endian::native == std::endian::little)
    x = (std::rotl(x, 8) & 0x00FF00FFu) | (std::rotr(x, 8) & 0xFF00FF00u);
  return x;
}

struct PolicyGeneric {
  static constexpr bool kLateLoad = false;
  static constexpr bool kWipe = true;
  static TK_SHA1_INLINE uint32_t load(const uint8_t *p) { return load_be_bswap(p); }
  static TK_SHA1_INLINE uint32_t rot30(uint32_t x) { return std::rotr(std::rotr(x, 1), 1); }
};

struct PolicyP6 {
  static constexpr bool kLateLoad = true;
  static constexpr bool kWipe = true;
  static TK_SHA1_INLINE uint32_t load(const uint8_t *p) { return load_be_bswap(p); }
  static TK_SHA1_INLINE uint32_t rot30(uint32_t x) { return std::rotl(x, 30); }
};

struct Policy386 {
  static constexpr bool kLateLoad = false;
  static constexpr bool kWipe = true;
  static TK_SHA1_INLINE uint32_t load(const uint8_t *p) { return load_be_rotate(p); }
  static TK_SHA1_INLINE uint32_t rot30(uint32_t x) { return std::rotr(std::rotr(x, 1), 1); }
};

struct PolicyAmd {
  static constexpr bool kLateLoad = true;
  static constexpr bool kWipe = false;
  static TK_SHA1_INLINE uint32_t load(const uint8_t *p) { return load_be_bswap(p); }
  static TK_SHA1_INLINE uint32_t rot30(uint32_t x) { return std::rotr(x, 2); }
};

// Message word T: one of the first sixteen (loaded here by the policies that
// load late), or the next schedule word, which replaces W[T mod 16].
template <class P, int T>
TK_SHA1_INLINE uint32_t word(uint32_t (&w)[16], const uint8_t *p) {
  if constexpr (T < 16) {
    if constexpr (P::kLateLoad) {
      uint32_t x = P::load(p + 4 * T);
      w[T] = x;
      return x;
    } else {
      return w[T];
    }
  } else {
    uint32_t x = std::rotl(w[(T - 3) & 15] ^ w[(T - 8) & 15] ^ w[(T - 14) & 15] ^ w[T & 15], 1);
    w[T & 15] = x;
    return x;
  }
}

// Step T of 80 with its message word x; returns the word of step T + 1,
// which is formed here, between the parts of this step that wait on b (the
// value the previous step produced), so that it fills their latency.
// At step T the variables a..e sit at v[(0-T) mod 5] .. v[(4-T) mod 5]; the
// step leaves the new a in e's place and rotates b.
template <class P, int T>
TK_SHA1_INLINE uint32_t step(uint32_t (&v)[5], uint32_t (&w)[16], const uint8_t *p, uint32_t x) {
  uint32_t &a = v[(100 - T) % 5];
  uint32_t &b = v[(101 - T) % 5];
  uint32_t &c = v[(102 - T) % 5];
  uint32_t &d = v[(103 - T) % 5];
  uint32_t &e = v[(104 - T) % 5];

  // The parts that do not depend on b.
  uint32_t f;
  if constexpr (T < 20) {
    e += kK0 + x;
    f = c ^ d;
  } else if constexpr (T < 40) {
    e += kK1 + x;
    f = c ^ d;
  } else if constexpr (T < 60) {
    e += kK2 + x;
    f = c & d;
  } else {
    e += kK3 + x;
    f = c ^ d;
  }
  uint32_t next = 0;
  if constexpr (T < 79) next = word<P, T + 1>(w, p);

  if constexpr (T < 20) {
    e += (f & b) ^ d;  // ((c ^ d) & b) ^ d
  } else if constexpr (T < 40 || T >= 60) {
    e += f ^ b;
  } else {
    // Majority as the sum of its two disjoint parts (c & d) and
    // (b & (c ^ d)).
    e += f;
    e += b & (c ^ d);
  }
  e += std::rotl(a, 5);
  b = P::rot30(b);
  return next;
}

template <class P, int... T>
TK_SHA1_INLINE void all_steps(uint32_t (&v)[5], uint32_t (&w)[16], const uint8_t *p,
                              std::integer_sequence<int, T...>) {
  uint32_t x = word<P, 0>(w, p);
  ((x = step<P, T>(v, w, p, x)), ...);
}

template <class P>
TK_SHA1_INLINE void compress(uint32_t *h, const uint8_t *p, size_t blocks) {
  uint32_t w[16];
  for (; blocks != 0; --blocks, p += 64) {
    if constexpr (!P::kLateLoad) {
      for (int i = 0; i < 16; ++i) w[i] = P::load(p + 4 * i);
    }
    uint32_t v[5] = {h[0], h[1], h[2], h[3], h[4]};
    all_steps<P>(v, w, p, std::make_integer_sequence<int, 80>());
    // After 80 steps (a multiple of five) the names are back in place.
    h[0] += v[0];
    h[1] += v[1];
    h[2] += v[2];
    h[3] += v[3];
    h[4] += v[4];
  }
  if constexpr (P::kWipe) tkmem_fill(w, 0, sizeof w);
}

#if TK_SHA1_X86_64_ASM
// The 386 routine's x86-64 body.  The working variables stay in five general
// registers whose names rotate from step to step; the message schedule runs
// four words at a time in SSE2 registers (part of every x86-64 processor), two
// groups ahead of the steps, and leaves each word with its step constant added
// in a 16-word window the steps read with one memory operand.  Groups 4 to 7
// use the defining recurrence (the fourth lane waits on the first); from word
// 32 on, the equivalent recurrence W[t] = rol2(W[t-6] ^ W[t-16] ^ W[t-28] ^
// W[t-32]) has no dependency inside a group.  xmm0..xmm7 hold the last 32
// words, group g in xmm(g mod 8).
alignas(16) const uint32_t kStepConstants[16] = {kK0, kK0, kK0, kK0, kK1, kK1, kK1, kK1,
                                                 kK2, kK2, kK2, kK2, kK3, kK3, kK3, kK3};

__attribute__((noinline)) void compress_x86_64(uint32_t *h, const uint8_t *p, size_t blocks) {
  alignas(16) uint32_t wk[16];
  register uint32_t *hr asm("rdi") = h;
  register const uint8_t *pr asm("rsi") = p;
  register size_t nr asm("rcx") = blocks;
  register uint32_t *wr asm("rdx") = wk;
  register const uint32_t *kr asm("r12") = kStepConstants;
  asm volatile(
      ".intel_syntax noprefix\n"
      // Steps: e += wk[s] + f(b, c, d) + rol5(a); b = rol30(b).
      ".macro TK_F1 a, b, c, d, e, s\n"
      "  add \\e, [rdx + \\s * 4]\n"
      "  mov r11d, \\c\n"
      "  xor r11d, \\d\n"
      "  and r11d, \\b\n"
      "  xor r11d, \\d\n"
      "  add \\e, r11d\n"
      "  mov r11d, \\a\n"
      "  rol r11d, 5\n"
      "  add \\e, r11d\n"
      "  ror \\b, 2\n"
      ".endm\n"
      ".macro TK_F2 a, b, c, d, e, s\n"
      "  add \\e, [rdx + \\s * 4]\n"
      "  mov r11d, \\c\n"
      "  xor r11d, \\d\n"
      "  xor r11d, \\b\n"
      "  add \\e, r11d\n"
      "  mov r11d, \\a\n"
      "  rol r11d, 5\n"
      "  add \\e, r11d\n"
      "  ror \\b, 2\n"
      ".endm\n"
      // Majority as the sum of its disjoint parts (c & d) and (b & (c ^ d)).
      ".macro TK_F3 a, b, c, d, e, s\n"
      "  add \\e, [rdx + \\s * 4]\n"
      "  mov r11d, \\c\n"
      "  and r11d, \\d\n"
      "  add \\e, r11d\n"
      "  mov r11d, \\c\n"
      "  xor r11d, \\d\n"
      "  and r11d, \\b\n"
      "  add \\e, r11d\n"
      "  mov r11d, \\a\n"
      "  rol r11d, 5\n"
      "  add \\e, r11d\n"
      "  ror \\b, 2\n"
      ".endm\n"
      // Group g of the first sixteen words: load, byte-swap each word
      // (16-bit halves with the shuffles, then the bytes), add the constant.
      ".macro TK_W_LOAD x, g, k\n"
      "  movdqu \\x, [rsi + \\g * 16]\n"
      "  pshuflw \\x, \\x, 0xB1\n"
      "  pshufhw \\x, \\x, 0xB1\n"
      "  movdqa xmm8, \\x\n"
      "  psrlw \\x, 8\n"
      "  psllw xmm8, 8\n"
      "  por \\x, xmm8\n"
      "  movdqa xmm9, \\x\n"
      "  paddd xmm9, [r12 + \\k * 16]\n"
      "  movdqa [rdx + \\g * 16], xmm9\n"
      ".endm\n"
      // Groups 4..7: x = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]) with the
      // fourth lane's missing W[t] term (lane 0 of the result) added after.
      ".macro TK_W_STD x, x4, x3, x2, x1, slot, k\n"
      "  movdqa \\x, \\x4\n"
      "  shufpd \\x, \\x3, 1\n"
      "  pxor \\x, \\x4\n"
      "  pxor \\x, \\x2\n"
      "  movdqa xmm8, \\x1\n"
      "  psrldq xmm8, 4\n"
      "  pxor \\x, xmm8\n"
      "  movdqa xmm8, \\x\n"
      "  psrld xmm8, 31\n"
      "  paddd \\x, \\x\n"
      "  por \\x, xmm8\n"
      "  movdqa xmm8, \\x\n"
      "  pslldq xmm8, 12\n"
      "  movdqa xmm9, xmm8\n"
      "  psrld xmm9, 31\n"
      "  paddd xmm8, xmm8\n"
      "  por xmm8, xmm9\n"
      "  pxor \\x, xmm8\n"
      "  movdqa xmm9, \\x\n"
      "  paddd xmm9, [r12 + \\k * 16]\n"
      "  movdqa [rdx + \\slot * 16], xmm9\n"
      ".endm\n"
      // Groups 8..19, in place over group g-8.
      ".macro TK_W_ROL2 x, x7, x4, x2, x1, slot, k\n"
      "  pxor \\x, \\x7\n"
      "  pxor \\x, \\x4\n"
      "  movdqa xmm8, \\x2\n"
      "  shufpd xmm8, \\x1, 1\n"
      "  pxor \\x, xmm8\n"
      "  movdqa xmm8, \\x\n"
      "  psrld xmm8, 30\n"
      "  pslld \\x, 2\n"
      "  por \\x, xmm8\n"
      "  movdqa xmm9, \\x\n"
      "  paddd xmm9, [r12 + \\k * 16]\n"
      "  movdqa [rdx + \\slot * 16], xmm9\n"
      ".endm\n"
      "  mov eax, [rdi]\n"
      "  mov ebx, [rdi + 4]\n"
      "  mov r8d, [rdi + 8]\n"
      "  mov r9d, [rdi + 12]\n"
      "  mov r10d, [rdi + 16]\n"
      "1:\n"
      "TK_W_LOAD xmm0, 0, 0\n"
      "TK_W_LOAD xmm1, 1, 0\n"
      "TK_W_LOAD xmm2, 2, 0\n"
      "TK_W_LOAD xmm3, 3, 0\n"
      "TK_F1 eax, ebx, r8d, r9d, r10d, 0\n"
      "TK_F1 r10d, eax, ebx, r8d, r9d, 1\n"
      "TK_F1 r9d, r10d, eax, ebx, r8d, 2\n"
      "TK_F1 r8d, r9d, r10d, eax, ebx, 3\n"
      "TK_F1 ebx, r8d, r9d, r10d, eax, 4\n"
      "TK_F1 eax, ebx, r8d, r9d, r10d, 5\n"
      "TK_F1 r10d, eax, ebx, r8d, r9d, 6\n"
      "TK_F1 r9d, r10d, eax, ebx, r8d, 7\n"
      "TK_W_STD xmm4, xmm0, xmm1, xmm2, xmm3, 0, 0\n"
      "TK_F1 r8d, r9d, r10d, eax, ebx, 8\n"
      "TK_F1 ebx, r8d, r9d, r10d, eax, 9\n"
      "TK_F1 eax, ebx, r8d, r9d, r10d, 10\n"
      "TK_F1 r10d, eax, ebx, r8d, r9d, 11\n"
      "TK_W_STD xmm5, xmm1, xmm2, xmm3, xmm4, 1, 1\n"
      "TK_F1 r9d, r10d, eax, ebx, r8d, 12\n"
      "TK_F1 r8d, r9d, r10d, eax, ebx, 13\n"
      "TK_F1 ebx, r8d, r9d, r10d, eax, 14\n"
      "TK_F1 eax, ebx, r8d, r9d, r10d, 15\n"
      "TK_W_STD xmm6, xmm2, xmm3, xmm4, xmm5, 2, 1\n"
      "TK_F1 r10d, eax, ebx, r8d, r9d, 0\n"
      "TK_F1 r9d, r10d, eax, ebx, r8d, 1\n"
      "TK_F1 r8d, r9d, r10d, eax, ebx, 2\n"
      "TK_F1 ebx, r8d, r9d, r10d, eax, 3\n"
      "TK_W_STD xmm7, xmm3, xmm4, xmm5, xmm6, 3, 1\n"
      "TK_F2 eax, ebx, r8d, r9d, r10d, 4\n"
      "TK_F2 r10d, eax, ebx, r8d, r9d, 5\n"
      "TK_F2 r9d, r10d, eax, ebx, r8d, 6\n"
      "TK_F2 r8d, r9d, r10d, eax, ebx, 7\n"
      "TK_W_ROL2 xmm0, xmm1, xmm4, xmm6, xmm7, 0, 1\n"
      "TK_F2 ebx, r8d, r9d, r10d, eax, 8\n"
      "TK_F2 eax, ebx, r8d, r9d, r10d, 9\n"
      "TK_F2 r10d, eax, ebx, r8d, r9d, 10\n"
      "TK_F2 r9d, r10d, eax, ebx, r8d, 11\n"
      "TK_W_ROL2 xmm1, xmm2, xmm5, xmm7, xmm0, 1, 1\n"
      "TK_F2 r8d, r9d, r10d, eax, ebx, 12\n"
      "TK_F2 ebx, r8d, r9d, r10d, eax, 13\n"
      "TK_F2 eax, ebx, r8d, r9d, r10d, 14\n"
      "TK_F2 r10d, eax, ebx, r8d, r9d, 15\n"
      "TK_W_ROL2 xmm2, xmm3, xmm6, xmm0, xmm1, 2, 2\n"
      "TK_F2 r9d, r10d, eax, ebx, r8d, 0\n"
      "TK_F2 r8d, r9d, r10d, eax, ebx, 1\n"
      "TK_F2 ebx, r8d, r9d, r10d, eax, 2\n"
      "TK_F2 eax, ebx, r8d, r9d, r10d, 3\n"
      "TK_W_ROL2 xmm3, xmm4, xmm7, xmm1, xmm2, 3, 2\n"
      "TK_F2 r10d, eax, ebx, r8d, r9d, 4\n"
      "TK_F2 r9d, r10d, eax, ebx, r8d, 5\n"
      "TK_F2 r8d, r9d, r10d, eax, ebx, 6\n"
      "TK_F2 ebx, r8d, r9d, r10d, eax, 7\n"
      "TK_W_ROL2 xmm4, xmm5, xmm0, xmm2, xmm3, 0, 2\n"
      "TK_F3 eax, ebx, r8d, r9d, r10d, 8\n"
      "TK_F3 r10d, eax, ebx, r8d, r9d, 9\n"
      "TK_F3 r9d, r10d, eax, ebx, r8d, 10\n"
      "TK_F3 r8d, r9d, r10d, eax, ebx, 11\n"
      "TK_W_ROL2 xmm5, xmm6, xmm1, xmm3, xmm4, 1, 2\n"
      "TK_F3 ebx, r8d, r9d, r10d, eax, 12\n"
      "TK_F3 eax, ebx, r8d, r9d, r10d, 13\n"
      "TK_F3 r10d, eax, ebx, r8d, r9d, 14\n"
      "TK_F3 r9d, r10d, eax, ebx, r8d, 15\n"
      "TK_W_ROL2 xmm6, xmm7, xmm2, xmm4, xmm5, 2, 2\n"
      "TK_F3 r8d, r9d, r10d, eax, ebx, 0\n"
      "TK_F3 ebx, r8d, r9d, r10d, eax, 1\n"
      "TK_F3 eax, ebx, r8d, r9d, r10d, 2\n"
      "TK_F3 r10d, eax, ebx, r8d, r9d, 3\n"
      "TK_W_ROL2 xmm7, xmm0, xmm3, xmm5, xmm6, 3, 3\n"
      "TK_F3 r9d, r10d, eax, ebx, r8d, 4\n"
      "TK_F3 r8d, r9d, r10d, eax, ebx, 5\n"
      "TK_F3 ebx, r8d, r9d, r10d, eax, 6\n"
      "TK_F3 eax, ebx, r8d, r9d, r10d, 7\n"
      "TK_W_ROL2 xmm0, xmm1, xmm4, xmm6, xmm7, 0, 3\n"
      "TK_F3 r10d, eax, ebx, r8d, r9d, 8\n"
      "TK_F3 r9d, r10d, eax, ebx, r8d, 9\n"
      "TK_F3 r8d, r9d, r10d, eax, ebx, 10\n"
      "TK_F3 ebx, r8d, r9d, r10d, eax, 11\n"
      "TK_W_ROL2 xmm1, xmm2, xmm5, xmm7, xmm0, 1, 3\n"
      "TK_F2 eax, ebx, r8d, r9d, r10d, 12\n"
      "TK_F2 r10d, eax, ebx, r8d, r9d, 13\n"
      "TK_F2 r9d, r10d, eax, ebx, r8d, 14\n"
      "TK_F2 r8d, r9d, r10d, eax, ebx, 15\n"
      "TK_W_ROL2 xmm2, xmm3, xmm6, xmm0, xmm1, 2, 3\n"
      "TK_F2 ebx, r8d, r9d, r10d, eax, 0\n"
      "TK_F2 eax, ebx, r8d, r9d, r10d, 1\n"
      "TK_F2 r10d, eax, ebx, r8d, r9d, 2\n"
      "TK_F2 r9d, r10d, eax, ebx, r8d, 3\n"
      "TK_W_ROL2 xmm3, xmm4, xmm7, xmm1, xmm2, 3, 3\n"
      "TK_F2 r8d, r9d, r10d, eax, ebx, 4\n"
      "TK_F2 ebx, r8d, r9d, r10d, eax, 5\n"
      "TK_F2 eax, ebx, r8d, r9d, r10d, 6\n"
      "TK_F2 r10d, eax, ebx, r8d, r9d, 7\n"
      "TK_F2 r9d, r10d, eax, ebx, r8d, 8\n"
      "TK_F2 r8d, r9d, r10d, eax, ebx, 9\n"
      "TK_F2 ebx, r8d, r9d, r10d, eax, 10\n"
      "TK_F2 eax, ebx, r8d, r9d, r10d, 11\n"
      "TK_F2 r10d, eax, ebx, r8d, r9d, 12\n"
      "TK_F2 r9d, r10d, eax, ebx, r8d, 13\n"
      "TK_F2 r8d, r9d, r10d, eax, ebx, 14\n"
      "TK_F2 ebx, r8d, r9d, r10d, eax, 15\n"
      "  add eax, [rdi]\n"
      "  add ebx, [rdi + 4]\n"
      "  add r8d, [rdi + 8]\n"
      "  add r9d, [rdi + 12]\n"
      "  add r10d, [rdi + 16]\n"
      "  mov [rdi], eax\n"
      "  mov [rdi + 4], ebx\n"
      "  mov [rdi + 8], r8d\n"
      "  mov [rdi + 12], r9d\n"
      "  mov [rdi + 16], r10d\n"
      "  add rsi, 64\n"
      "  dec rcx\n"
      "  jnz 1b\n"
      // The schedule registers held message words.
      "  pxor xmm0, xmm0\n"
      "  pxor xmm1, xmm1\n"
      "  pxor xmm2, xmm2\n"
      "  pxor xmm3, xmm3\n"
      "  pxor xmm4, xmm4\n"
      "  pxor xmm5, xmm5\n"
      "  pxor xmm6, xmm6\n"
      "  pxor xmm7, xmm7\n"
      "  pxor xmm8, xmm8\n"
      "  pxor xmm9, xmm9\n"
      ".purgem TK_F1\n"
      ".purgem TK_F2\n"
      ".purgem TK_F3\n"
      ".purgem TK_W_LOAD\n"
      ".purgem TK_W_STD\n"
      ".purgem TK_W_ROL2\n"
      ".att_syntax prefix\n"
      : "+r"(hr), "+r"(pr), "+r"(nr)
      : "r"(wr), "r"(kr)
      : "rax", "rbx", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5",
        "xmm6", "xmm7", "xmm8", "xmm9", "cc", "memory");
  tkmem_fill(wk, 0, sizeof wk);
}
#endif

inline size_t block_count(const uint8_t *first, const uint8_t *last) {
  return static_cast<size_t>(last - first) / 64 + 1;
}

}  // namespace

extern "C" {

void sha1_blocks_generic(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                         uint32_t * /*arg*/) {
  compress<PolicyGeneric>(ctx->hashWords, first, block_count(first, last));
}

void sha1_blocks_p6(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                    uint32_t * /*arg*/) {
  compress<PolicyP6>(ctx->hashWords, first, block_count(first, last));
}

void sha1_blocks_386(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                     uint32_t * /*arg*/) {
#if TK_SHA1_X86_64_ASM
  compress_x86_64(ctx->hashWords, first, block_count(first, last));
#else
  compress<Policy386>(ctx->hashWords, first, block_count(first, last));
#endif
}

void sha1_blocks_386_portable(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                              uint32_t * /*arg*/) {
  compress<Policy386>(ctx->hashWords, first, block_count(first, last));
}

void sha1_blocks_amd(uint32_t *hashWords, const uint8_t *data, size_t length) {
  compress<PolicyAmd>(hashWords, data, length / 64);
}

void sha1_blocks_amd_adapter(Sha1Context *ctx, const uint8_t *first, const uint8_t *last,
                             uint32_t * /*arg*/) {
  size_t length = first == last ? 64 : static_cast<size_t>(last - first) + 64;
  sha1_blocks_amd(ctx->hashWords, first, length);
}

}  // extern "C"
