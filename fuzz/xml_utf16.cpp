// Fuzz target for the UTF-16 to UTF-8 conversion of the XML reader.
//
// The input bytes are UTF-16LE units (a zero unit ends the text).  The
// conversion is measured, then written whole and with limits taken from the
// input; every result must be whole sequences of valid UTF-8 (checked by the
// small decoder below), a prefix of the whole conversion, and nothing may be
// written past the limit.  For every limit at or above the measured length,
// the bytes written equal the measured count.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/xml_reader_internal.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// True when s is well-formed UTF-8 without surrogates or values past U+10FFFF.
bool ValidUtf8(const char *s, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp, min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  const int64_t measured = EncodeWideAsUtf8(nullptr, units.c_str(), 0);
  Check(measured >= 0 && measured <= 3 * static_cast<int64_t>(units.size()));

  std::string whole(static_cast<size_t>(measured) + 1, '\x55');
  Check(EncodeWideAsUtf8(whole.data(), units.c_str(), measured + 1) == measured);
  Check(whole[static_cast<size_t>(measured)] == '\0');
  whole.resize(static_cast<size_t>(measured));
  Check(ValidUtf8(whole.data(), whole.size()));

  std::vector<int64_t> limits = {0, 1, 2, 3, measured - 1, measured, measured + 1, measured / 2};
  for (size_t i = 0; i < size && i < 8; ++i) limits.push_back(data[i] % (measured + 2));
  for (int64_t limit : limits) {
    if (limit < 0) continue;
    std::string out(static_cast<size_t>(limit) + 8, '\x55');
    const int64_t got = EncodeWideAsUtf8(out.data(), units.c_str(), limit);
    Check(got >= 0 && got <= limit && got <= measured);
    if (limit >= measured) Check(got == measured);
    Check(std::memcmp(out.data(), whole.data(), static_cast<size_t>(got)) == 0);
    Check(ValidUtf8(out.data(), static_cast<size_t>(got)));
    // The next sequence would not have fitted.
    if (got < measured) {
      size_t next = static_cast<size_t>(got) + 1;
      while (next < whole.size() && (static_cast<unsigned char>(whole[next]) & 0xC0) == 0x80) ++next;
      Check(static_cast<int64_t>(next) > limit);
    }
    if (got < limit) Check(out[static_cast<size_t>(got)] == '\0');
    for (size_t k = static_cast<size_t>(got < limit ? got + 1 : got); k < out.size(); ++k) Check(out[k] == '\x55');
  }
  return 0;
}
