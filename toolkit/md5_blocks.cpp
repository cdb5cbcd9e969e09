// MD5 compression routines.
//
// One fully unrolled template serves both routines; a policy names what sets
// them apart (whether the next message word is fetched one step ahead, how
// NOT d is formed in the fourth round).  The four working variables live in
// an array indexed only by compile-time constants, so they stay in registers
// and their names rotate instead of the values.
#include "toolkit/md5.h"

#include <bit>
#include <cstring>
#include <utility>

#if defined(__GNUC__) || defined(__clang__)
#define TK_MD5_INLINE inline __attribute__((always_inline))
#else
#define TK_MD5_INLINE inline
#endif

namespace {

constexpr uint32_t kSine[64] = {
    0xD76AA478u, 0xE8C7B756u, 0x242070DBu, 0xC1BDCEEEu, 0xF57C0FAFu, 0x4787C62Au, 0xA8304613u,
    0xFD469501u, 0x698098D8u, 0x8B44F7AFu, 0xFFFF5BB1u, 0x895CD7BEu, 0x6B901122u, 0xFD987193u,
    0xA679438Eu, 0x49B40821u, 0xF61E2562u, 0xC040B340u, 0x265E5A51u, 0xE9B6C7AAu, 0xD62F105Du,
    0x02441453u, 0xD8A1E681u, 0xE7D3FBC8u, 0x21E1CDE6u, 0xC33707D6u, 0xF4D50D87u, 0x455A14EDu,
    0xA9E3E905u, 0xFCEFA3F8u, 0x676F02D9u, 0x8D2A4C8Au, 0xFFFA3942u, 0x8771F681u, 0x6D9D6122u,
    0xFDE5380Cu, 0xA4BEEA44u, 0x4BDECFA9u, 0xF6BB4B60u, 0xBEBFBC70u, 0x289B7EC6u, 0xEAA127FAu,
    0xD4EF3085u, 0x04881D05u, 0xD9D4D039u, 0xE6DB99E5u, 0x1FA27CF8u, 0xC4AC5665u, 0xF4292244u,
    0x432AFF97u, 0xAB9423A7u, 0xFC93A039u, 0x655B59C3u, 0x8F0CCC92u, 0xFFEFF47Du, 0x85845DD1u,
    0x6FA87E4Fu, 0xFE2CE6E0u, 0xA3014314u, 0x4E0811A1u, 0xF7537E82u, 0xBD3AF235u, 0x2AD7D2BBu,
    0xEB86D391u,
};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Message word used by step T.
constexpr int word_index(int t) {
  switch (t / 16) {
    case 0:
      return t;
    case 1:
      return (1 + 5 * t) % 16;
    case 2:
      return (5 + 3 * t) % 16;
    default:
      return (7 * t) % 16;
  }
}

TK_MD5_INLINE uint32_t load_le(const uint8_t *p) {
  uint32_t x;
  std::memcpy(&x, p, 4);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap32(x);
  return x;
}

struct PolicyGeneric {
  static constexpr bool kLoadAhead = true;
  static TK_MD5_INLINE uint32_t not_(uint32_t d) { return d ^ 0xFFFFFFFFu; }
};

struct PolicyAmd {
  static constexpr bool kLoadAhead = false;
  static TK_MD5_INLINE uint32_t not_(uint32_t d) { return ~d; }
};

// Step T of 64.  At step T the variables a..d sit at v[(0-T) mod 4] ..
// v[(3-T) mod 4]; the new value replaces a.  x is this step's message word
// when the policy fetches ahead; the word for the next step is returned.
template <class P, int T>
TK_MD5_INLINE uint32_t step(uint32_t (&v)[4], const uint8_t *p, uint32_t x) {
  uint32_t &a = v[(64 - T) % 4];
  uint32_t &b = v[(65 - T) % 4];
  uint32_t &c = v[(66 - T) % 4];
  uint32_t &d = v[(67 - T) % 4];

  uint32_t next = 0;
  if constexpr (P::kLoadAhead) {
    if constexpr (T < 63) next = load_le(p + 4 * word_index(T + 1));
    a += x + kSine[T];
  } else {
    a += kSine[T];
    a += load_le(p + 4 * word_index(T));
  }

  if constexpr (T < 16) {
    a += ((c ^ d) & b) ^ d;
  } else if constexpr (T < 32) {
    // ((b ^ c) & d) ^ c, taken apart into its two disjoint halves: the c
    // half does not wait for b, so only one operation on b stays on the
    // critical path.
    a += c & P::not_(d);
    a += b & d;
  } else if constexpr (T < 48) {
    a += b ^ c ^ d;
  } else {
    a += c ^ (b | P::not_(d));
  }
  a = std::rotl(a, kShift[T / 16][T % 4]) + b;
  return next;
}

template <class P, int... T>
TK_MD5_INLINE void all_steps(uint32_t (&v)[4], const uint8_t *p,
                             std::integer_sequence<int, T...>) {
  uint32_t x = P::kLoadAhead ? load_le(p) : 0;
  ((x = step<P, T>(v, p, x)), ...);
}

template <class P>
TK_MD5_INLINE void compress(uint32_t *state, const uint8_t *p, size_t blocks) {
  for (; blocks != 0; --blocks, p += 64) {
    uint32_t v[4] = {state[0], state[1], state[2], state[3]};
    all_steps<P>(v, p, std::make_integer_sequence<int, 64>());
    // After 64 steps (a multiple of four) the names are back in place.
    state[0] += v[0];
    state[1] += v[1];
    state[2] += v[2];
    state[3] += v[3];
  }
}

}  // namespace

extern "C" {

void md5_blocks_generic(uint32_t *state, const uint8_t *first, const uint8_t *last,
                        uint32_t * /*arg*/) {
  compress<PolicyGeneric>(state, first, static_cast<size_t>(last - first) / 64 + 1);
}

void md5_blocks_amd(uint32_t *state, const uint8_t *data, size_t length) {
  compress<PolicyAmd>(state, data, length / 64);
}

void md5_blocks_amd_adapter(uint32_t *state, const uint8_t *first, const uint8_t *last,
                            uint32_t * /*arg*/) {
  size_t length = first == last ? 64 : static_cast<size_t>(last - first) + 64;
  md5_blocks_amd(state, first, length);
}

}  // extern "C"
