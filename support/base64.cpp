#include "support/base64.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr uint8_t kStop = 0xFF;
// Set in the tables below for a byte outside the alphabet; above the 24 bits
// a group decodes to.
constexpr uint32_t kStopBit = 0x01000000u;

// Value of every byte: 0..63 for the alphabet, kStop for everything else;
// and the same value already shifted to its place in a group of four, for
// each of the four places.
struct DecodeTables {
  uint8_t value[256];
  uint32_t placed[4][256];
  constexpr DecodeTables() : value(), placed() {
    for (int i = 0; i < 256; ++i) value[i] = kStop;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(BASE64_ALPHABET[i])] = static_cast<uint8_t>(i);
    for (int k = 0; k < 4; ++k)
      for (int i = 0; i < 256; ++i)
        placed[k][i] = value[i] == kStop ? kStopBit : static_cast<uint32_t>(value[i]) << (18 - 6 * k);
  }
};
constexpr DecodeTables kTables;

}  // namespace

std::string Base64Decode(const std::string &text) {
  const auto *in = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  std::string out;
  out.resize(n / 4 * 3 + 2);
  auto *dst = reinterpret_cast<unsigned char *>(&out[0]);
  size_t i = 0;
  // Whole groups: the four placed values or-ed together, where a stop in any
  // of them shows in kStopBit.
  while (i + 4 <= n) {
    const uint32_t v = kTables.placed[0][in[i]] | kTables.placed[1][in[i + 1]] | kTables.placed[2][in[i + 2]] |
                       kTables.placed[3][in[i + 3]];
    if (v & kStopBit) break;
    // Four bytes stored, three kept: the result has two bytes of slack.
    const uint32_t be = __builtin_bswap32(v << 8);
    std::memcpy(dst, &be, 4);
    dst += 3;
    i += 4;
  }
  // The final group: the characters before the stop or the end (at most three,
  // since the loop above ended inside this group).
  unsigned d[3] = {0, 0, 0};
  size_t left = 0;
  while (i < n && left < 3) {
    const unsigned v = kTables.value[in[i]];
    if (v == kStop) break;
    d[left++] = v;
    ++i;
  }
  if (left >= 2) *dst++ = static_cast<unsigned char>((d[0] << 2) | (d[1] >> 4));
  if (left == 3) *dst++ = static_cast<unsigned char>(((d[1] << 4) & 0xFF) | (d[2] >> 2));
  out.resize(static_cast<size_t>(dst - reinterpret_cast<unsigned char *>(&out[0])));
  return out;
}
