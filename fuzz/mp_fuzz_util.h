// Helpers shared by the number fuzz targets: a scoped MpInt, dumping one,
// and turning input bytes into the byte string of a number.
#ifndef TKCRYPT_FUZZ_MP_FUZZ_UTIL_H
#define TKCRYPT_FUZZ_MP_FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bignum/mpint.h"

namespace tkfuzz {

// An MpInt released at scope end; &num gives the record.
struct Num {
  MpInt v;
  Num() { mp_init(&v); }
  Num(const Num &) = delete;
  Num &operator=(const Num &) = delete;
  ~Num() { mp_free(&v); }
  MpInt *operator&() { return &v; }
  const MpInt *operator&() const { return &v; }
};

// Writes "name = <hex words> (length n)" to stderr.
inline void Print(const char *name, const MpInt *x) {
  std::fprintf(stderr, "%s = ", name);
  if (x == nullptr || x->length < 1 || x->words == nullptr) {
    std::fprintf(stderr, "(no words)\n");
    return;
  }
  for (int32_t i = x->length - 1; i >= 0; --i) std::fprintf(stderr, "%08x", x->words[i]);
  std::fprintf(stderr, " (length %d)\n", x->length);
}

inline bool Normalised(const MpInt *x) {
  return x->words != nullptr && x->length >= 1 && x->length <= x->capacity &&
         (x->length == 1 || x->words[x->length - 1] != 0);
}

// One input byte as a word shaped to stress carries and estimates.
inline uint32_t PatternWord(uint8_t b) {
  const uint32_t low = b & 0x1Fu;
  switch (b >> 5) {
    case 0: return low;
    case 1: return 0xFFFFFFFFu - low;
    case 2: return 1u << low;
    case 3: return (1u << low) - 1u;
    case 4: return 0x80000000u + low;
    case 5: return 0x7FFFFFFFu - low;
    case 6: return 0x9E3779B9u * (low + 1u);  // dense words
    default: return (low << 27) | (low << 13) | low;
  }
}

// The big-endian bytes of a number read from p[0..n): the raw bytes (at
// most maxBytes of them), or in pattern mode one PatternWord per input byte
// (at most maxBytes / 4 of them).
inline std::vector<uint8_t> InputBytes(const uint8_t *p, size_t n, bool pattern, size_t maxBytes) {
  std::vector<uint8_t> bytes;
  if (pattern) {
    if (n > maxBytes / 4) n = maxBytes / 4;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t w = PatternWord(p[i]);
      for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(w >> s));
    }
  } else {
    if (n > maxBytes) n = maxBytes;
    bytes.assign(p, p + n);
  }
  return bytes;
}

}  // namespace tkfuzz

#endif  // TKCRYPT_FUZZ_MP_FUZZ_UTIL_H
