// Utf8ToWide against a reference decoder written from the accepted forms
// (well-formed UTF-8 up to U+10FFFF with the surrogate forms allowed), and
// ConvertUtf8Chunk with random target sizes and source cuts, which must give
// the same result as one conversion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/utf8.h"

namespace {

// False for input Python's surrogatepass decoder refuses.
bool Reference(const uint8_t *s, size_t n, std::u16string *out) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = s[i];
    uint32_t c;
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;  // the second byte's range
    if (b < 0x80) { c = b; len = 1; }
    else if (b >= 0xC2 && b <= 0xDF) { c = b & 0x1F; len = 2; }
    else if (b >= 0xE0 && b <= 0xEF) { c = b & 0x0F; len = 3; if (b == 0xE0) lo = 0xA0; }
    else if (b >= 0xF0 && b <= 0xF4) { c = b & 0x07; len = 4; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
    else return false;
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const uint8_t t = s[i + k];
      if (k == 1 ? (t < lo || t > hi) : (t < 0x80 || t > 0xBF)) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if (c >= 0x10000) {
      out->push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the chunk size and the source cut.
  // (two units at least: a pair never goes in part, so one unit could not
  // take a four-byte form)
  const size_t units = 2 + data[0] % 8;
  const size_t cut = data[1] % 7;
  data += 2;
  size -= 2;
  const std::string text(reinterpret_cast<const char *>(data), size);

  std::u16string expected;
  const bool valid = Reference(data, size, &expected);
  std::u16string whole;
  bool converted = true;
  try {
    whole = Utf8ToWide(text);
  } catch (const Utf8ConversionError &) {
    converted = false;
  }
  if (converted != valid || (valid && whole != expected)) std::abort();

  // In pieces: a target of `units` units (the copy keeps reads and writes
  // inside exact allocations), the source cut every `cut` bytes.
  std::u16string pieces;
  bool ok = true;
  const char *p = text.data();
  const char *const end = p + text.size();
  size_t step = cut;
  try {
    while (p < end) {
      const char *limit = step == 0 || static_cast<size_t>(end - p) <= step ? end : p + step;
      const std::string piece(p, limit);
      std::vector<char16_t> target(units);
      const Utf8ChunkResult r = ConvertUtf8Chunk(piece.data(), piece.data() + piece.size(), target.data(),
                                                 target.data() + target.size());
      const size_t used = static_cast<size_t>(r.sourceNext - piece.data());
      if (used > piece.size() || r.targetNext < target.data() || r.targetNext > target.data() + units) std::abort();
      if (used == 0) {
        if (limit == end) { ok = false; break; }  // ends inside a sequence
        step *= 2;
        continue;
      }
      pieces.append(target.data(), r.targetNext);
      p += used;
    }
  } catch (const Utf8ConversionError &) {
    ok = false;
  }
  if (ok != valid || (valid && pieces != expected)) std::abort();
  return 0;
}
