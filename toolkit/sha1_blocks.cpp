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
