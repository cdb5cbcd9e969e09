// Base64Decode against a plain reference decoder: the same bytes for every
// input, never a read past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/base64.h"

namespace {

// Character by character: pass over space, tab, CR and LF, stop at the first
// other one outside the alphabet, emit a byte whenever eight bits have
// gathered.
std::string Reference(const std::string &text) {
  std::string out;
  unsigned bits = 0, count = 0;
  for (char ch : text) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
    if (ch == '\0') break;
    const char *at = std::strchr(BASE64_ALPHABET, ch);
    if (at == nullptr) break;
    bits = (bits << 6) | static_cast<unsigned>(at - BASE64_ALPHABET);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (Base64Decode(text) != Reference(text)) std::abort();
  return 0;
}
