// Test helpers shared by the encoding and info tests: byte strings written
// in hex, and items over them.
#ifndef TKCRYPT_TESTS_COMMON_ASN1_TEST_UTIL_H
#define TKCRYPT_TESTS_COMMON_ASN1_TEST_UTIL_H

#include <cstdint>
#include <vector>

#include "toolkit/tk.h"

namespace tktest {

using Bytes = std::vector<uint8_t>;

// Hex digits to bytes; anything else (spaces, colons) is skipped.
inline Bytes H(const char *hex) {
  Bytes out;
  int hi = -1;
  for (const char *p = hex; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else continue;
    if (hi < 0) hi = v;
    else { out.push_back(static_cast<uint8_t>(hi << 4 | v)); hi = -1; }
  }
  return out;
}

// An item over the bytes of `b` (which must outlive it).
inline TkItem Item(const Bytes &b) {
  return TkItem{const_cast<uint8_t *>(b.data()), static_cast<int32_t>(b.size())};
}

// The bytes an item covers; none for a null item or null data.
inline Bytes ItemBytes(const TkItem *it) {
  return it && it->data ? Bytes(it->data, it->data + it->length) : Bytes{};
}
inline Bytes ItemBytes(const TkItem &it) { return ItemBytes(&it); }

}  // namespace tktest

#endif  // TKCRYPT_TESTS_COMMON_ASN1_TEST_UTIL_H
