#include "support/base64.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint8_t kStop = 0xFF;
constexpr uint8_t kSkip = 0xFE;  // space, tab, CR, LF: passed over
// Set in the tables below for a byte outside the alphabet; above the 24 bits
// a group decodes to.
constexpr uint32_t kStopBit = 0x01000000u;

// Value of every byte: 0..63 for the alphabet, kSkip for white space, kStop
// for everything else; and the same value already shifted to its place in a
// group of four, for each of the four places (kStopBit for white space too,
// which sends the group to the careful path).
struct DecodeTables {
  uint8_t value[256];
  uint32_t placed[4][256];
  constexpr DecodeTables() : value(), placed() {
    for (int i = 0; i < 256; ++i) value[i] = kStop;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(BASE64_ALPHABET[i])] = static_cast<uint8_t>(i);
    for (const char c : {' ', '\t', '\r', '\n'}) value[static_cast<unsigned char>(c)] = kSkip;
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 256; ++i)
        placed[k][i] =
            value[i] >= kSkip ? kStopBit : static_cast<uint32_t>(value[i]) << (18 - 6 * k);
  }
};
constexpr DecodeTables kTables;

// Stores the three bytes of a group (its 24 bits in v), one byte of slack after them.
inline unsigned char *PutGroup(unsigned char *dst, uint32_t v) {
  const uint32_t be = __builtin_bswap32(v << 8);
  std::memcpy(dst, &be, 4);
  return dst + 3;
}

}  // namespace

std::string Base64Decode(const std::string &text) {
  const auto *in = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  std::string out;
  out.resize(n / 4 * 3 + 2);
  auto *dst = reinterpret_cast<unsigned char *>(&out[0]);
  size_t i = 0;
  unsigned d[4] = {0, 0, 0, 0};
  size_t left = 0;
  for (;;) {
    // Whole groups of four alphabet characters: the four placed values or-ed
    // together, where anything else in any of them shows in kStopBit.
    while (i + 4 <= n) {
      const uint32_t v = kTables.placed[0][in[i]] | kTables.placed[1][in[i + 1]] |
                         kTables.placed[2][in[i + 2]] | kTables.placed[3][in[i + 3]];
      if (v & kStopBit) break;
      dst = PutGroup(dst, v);
      i += 4;
    }
    // One group character by character, passing over white space, up to a
    // stop or the end.
    left = 0;
    bool stopped = false;
    while (i < n && left < 4) {
      const unsigned v = kTables.value[in[i]];
      if (v == kStop) {
        stopped = true;
        break;
      }
      ++i;
      if (v != kSkip) d[left++] = v;
    }
    if (left < 4) break;
    dst = PutGroup(dst, d[0] << 18 | d[1] << 12 | d[2] << 6 | d[3]);
    if (stopped) break;
  }
  // The final group: the characters before the stop or the end (at most three).
  if (left >= 2) *dst++ = static_cast<unsigned char>((d[0] << 2) | (d[1] >> 4));
  if (left == 3) *dst++ = static_cast<unsigned char>(((d[1] << 4) & 0xFF) | (d[2] >> 2));
  out.resize(static_cast<size_t>(dst - reinterpret_cast<unsigned char *>(&out[0])));
  return out;
}
