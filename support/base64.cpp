#include "support/base64.h"

#include <cstdint>

namespace {

constexpr uint8_t kStop = 0xFF;

// Value of every byte: 0..63 for the alphabet, kStop for everything else.
struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kStop;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(BASE64_ALPHABET[i])] = static_cast<uint8_t>(i);
  }
};
constexpr DecodeTable kTable;

}  // namespace

std::string Base64Decode(const std::string &text) {
  const auto *in = reinterpret_cast<const unsigned char *>(text.data());
  const size_t n = text.size();
  std::string out;
  out.resize(n / 4 * 3 + 2);
  auto *dst = reinterpret_cast<unsigned char *>(&out[0]);
  size_t i = 0;
  // Whole groups: four values, or-ed together to find a stop in any of them.
  while (i + 4 <= n) {
    const unsigned d0 = kTable.value[in[i]], d1 = kTable.value[in[i + 1]];
    const unsigned d2 = kTable.value[in[i + 2]], d3 = kTable.value[in[i + 3]];
    if ((d0 | d1 | d2 | d3) & 0x80) break;
    const unsigned v = (d0 << 18) | (d1 << 12) | (d2 << 6) | d3;
    dst[0] = static_cast<unsigned char>(v >> 16);
    dst[1] = static_cast<unsigned char>(v >> 8);
    dst[2] = static_cast<unsigned char>(v);
    dst += 3;
    i += 4;
  }
  // The final group: the characters before the stop or the end (at most three,
  // since the loop above ended inside this group).
  unsigned d[3] = {0, 0, 0};
  size_t left = 0;
  while (i < n && left < 3) {
    const unsigned v = kTable.value[in[i]];
    if (v == kStop) break;
    d[left++] = v;
    ++i;
  }
  if (left >= 2) *dst++ = static_cast<unsigned char>((d[0] << 2) | (d[1] >> 4));
  if (left == 3) *dst++ = static_cast<unsigned char>(((d[1] << 4) & 0xFF) | (d[2] >> 2));
  out.resize(static_cast<size_t>(dst - reinterpret_cast<unsigned char *>(&out[0])));
  return out;
}
