#include "support/utf8.h"

#include <cstdint>
#include <cstring>

Utf8ConversionError::Utf8ConversionError(const char *message) : std::runtime_error(message) {}
Utf8ConversionError::Utf8ConversionError(const Utf8ConversionError &other) noexcept = default;
Utf8ConversionError &Utf8ConversionError::operator=(const Utf8ConversionError &other) noexcept = default;
Utf8ConversionError::~Utf8ConversionError() = default;

namespace {

// Continuation bytes announced by a lead byte (the five- and six-byte forms
// of the old definition included, so that they are seen as sequences and
// refused as a whole).
struct TrailTable {
  uint8_t count[256];
  constexpr TrailTable() : count() {
    for (int b = 0; b < 256; ++b)
      count[b] = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
  }
};
constexpr TrailTable kTrail;

// What accumulating a sequence of n + 1 bytes six bits at a time adds on top of
// the code point: the lead byte's marker and 0x80 of every continuation byte.
constexpr uint32_t kOffset[4] = {0x00000000u, 0x00003080u, 0x000E2080u, 0x03C82080u};

constexpr uint64_t kHighBits = 0x8080808080808080ull;

}  // namespace

bool CheckUtf8Sequence(const unsigned char *s, size_t length) {
  if (length < 1 || length > 4) return false;
  switch (length) {
    case 4:
      if (s[3] < 0x80 || s[3] > 0xBF) return false;
      [[fallthrough]];
    case 3:
      if (s[2] < 0x80 || s[2] > 0xBF) return false;
      [[fallthrough]];
    case 2:
      if (s[1] > 0xBF) return false;
      switch (s[0]) {
        case 0xE0:
          if (s[1] < 0xA0) return false;
          break;
        case 0xF0:
          if (s[1] < 0x90) return false;
          break;
        case 0xF4:
          if (s[1] < 0x80 || s[1] > 0x8F) return false;
          break;
        default:
          if (s[1] < 0x80) return false;
      }
      [[fallthrough]];
    default:
      break;
  }
  return !(s[0] >= 0x80 && s[0] <= 0xC1) && s[0] <= 0xF4;
}

Utf8Status DecodeUtf8Run(const char **src, const char *srcEnd, char16_t **dst, char16_t *dstEnd) {
  const auto *s = reinterpret_cast<const unsigned char *>(*src);
  const auto *end = reinterpret_cast<const unsigned char *>(srcEnd);
  char16_t *d = *dst;
  Utf8Status status = Utf8Done;
  while (s < end) {
    if (*s < 0x80) {
      if (d == dstEnd) {
        status = Utf8OutputFull;
        break;
      }
      // A run of ASCII: eight bytes at a time while both sides have room.
      while (end - s >= 8 && dstEnd - d >= 8) {
        uint64_t w;
        std::memcpy(&w, s, 8);
        if (w & kHighBits) break;
        for (int k = 0; k < 8; ++k) d[k] = s[k];
        s += 8;
        d += 8;
      }
      while (s < end && d < dstEnd && *s < 0x80) *d++ = *s++;
      continue;
    }
    const unsigned n = kTrail.count[*s];
    // Two-, three- and four-byte forms, whole and with room: the checks of
    // CheckUtf8Sequence written out for each.
    if (n == 1 && end - s >= 2 && d < dstEnd && s[0] >= 0xC2 && (s[1] & 0xC0) == 0x80) {
      *d++ = static_cast<char16_t>(((s[0] & 0x1Fu) << 6) | (s[1] & 0x3Fu));
      s += 2;
      continue;
    }
    if (n == 2 && end - s >= 3 && d < dstEnd && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80 &&
        (s[0] != 0xE0 || s[1] >= 0xA0)) {
      *d++ = static_cast<char16_t>(((s[0] & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu));
      s += 3;
      continue;
    }
    if (n == 3 && end - s >= 4 && dstEnd - d >= 2 && s[0] <= 0xF4 && (s[1] & 0xC0) == 0x80 &&
        (s[2] & 0xC0) == 0x80 && (s[3] & 0xC0) == 0x80 && (s[0] != 0xF0 || s[1] >= 0x90) &&
        (s[0] != 0xF4 || s[1] <= 0x8F)) {
      const uint32_t c = (((s[0] & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu)) -
                         0x10000u;
      d[0] = static_cast<char16_t>((c >> 10) + 0xD800);
      d[1] = static_cast<char16_t>((c & 0x3FF) + 0xDC00);
      d += 2;
      s += 4;
      continue;
    }
    if (static_cast<size_t>(end - s) <= n) {
      status = Utf8InputIncomplete;
      break;
    }
    if (!CheckUtf8Sequence(s, n + 1)) {
      status = Utf8Malformed;
      break;
    }
    uint32_t c = s[0];
    for (unsigned k = 1; k <= n; ++k) c = (c << 6) + s[k];
    c -= kOffset[n];
    if (c <= 0xFFFF) {
      if (d == dstEnd) {
        status = Utf8OutputFull;
        break;
      }
      *d++ = static_cast<char16_t>(c);
    } else {
      if (dstEnd - d < 2) {
        status = Utf8OutputFull;
        break;
      }
      c -= 0x10000;
      d[0] = static_cast<char16_t>((c >> 10) + 0xD800);
      d[1] = static_cast<char16_t>((c & 0x3FF) + 0xDC00);
      d += 2;
    }
    s += n + 1;
  }
  *src = reinterpret_cast<const char *>(s);
  *dst = d;
  return status;
}

Utf8ChunkResult ConvertUtf8Chunk(const char *src, const char *srcEnd, char16_t *dst, char16_t *dstEnd) {
  Utf8ChunkResult result = {src, dst};
  if (src == srcEnd) return result;
  if (dst == dstEnd) throw Utf8ConversionError(UTF8_ERR_NO_ROOM);
  if (DecodeUtf8Run(&result.sourceNext, srcEnd, &result.targetNext, dstEnd) == Utf8Malformed)
    throw Utf8ConversionError(UTF8_ERR_MALFORMED);
  return result;
}

std::u16string Utf8ToWide(const std::string &text) {
  std::u16string out;
  const char *p = text.data();
  const char *const end = p + text.size();
  char16_t chunk[UTF8_CHUNK_UNITS];
  while (p < end) {
    const Utf8ChunkResult r = ConvertUtf8Chunk(p, end, chunk, chunk + UTF8_CHUNK_UNITS);
    // A fresh chunk always takes the next code point, so standing still means
    // the text ends inside a sequence.
    if (r.sourceNext == p) throw Utf8ConversionError(UTF8_ERR_MALFORMED);
    out.append(chunk, static_cast<size_t>(r.targetNext - chunk));
    p = r.sourceNext;
  }
  return out;
}
