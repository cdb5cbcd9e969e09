// UTF-8 to UTF-16 conversion, in chunks of a fixed number of units.
//
// Sequences are checked as UTF-8 of at most four bytes up to U+10FFFF
// without overlong forms; the three-byte forms of U+D800..U+DFFF are accepted
// and give that unit unchanged.
#ifndef TKCRYPT_SUPPORT_UTF8_H
#define TKCRYPT_SUPPORT_UTF8_H

#include <cstddef>
#include <stdexcept>
#include <string>

#include "support/support_api.h"

// Result of DecodeUtf8Run.  For every status but Utf8Done the source position
// is left at the first byte of the sequence concerned.
enum Utf8Status {
  Utf8Done = 0,             // all input converted
  Utf8InputIncomplete = 1,  // the input ends inside a multi-byte sequence
  Utf8OutputFull = 2,       // no room for the next code point
  Utf8Malformed = 3         // an illegal sequence
};

// Result of ConvertUtf8Chunk: the first input byte not converted and the
// first output unit not written.
struct Utf8ChunkResult {
  const char *sourceNext;
  char16_t *targetNext;
};

// Thrown by the converters; what() is one of the two texts below.
class TK_SUPPORT_API Utf8ConversionError : public std::runtime_error {
 public:
  explicit Utf8ConversionError(const char *message);
  Utf8ConversionError(const Utf8ConversionError &other) noexcept;
  Utf8ConversionError &operator=(const Utf8ConversionError &other) noexcept;
  ~Utf8ConversionError() override;
};

constexpr char UTF8_ERR_NO_ROOM[] = "no room for the output";
constexpr char UTF8_ERR_MALFORMED[] = "malformed UTF-8";

// Units converted per chunk by Utf8ToWide (a stack buffer of this size).
constexpr size_t UTF8_CHUNK_UNITS = 256;

// Converts UTF-8 text to UTF-16.  Throws Utf8ConversionError with
// UTF8_ERR_MALFORMED at the first illegal sequence, and also when the text
// ends inside a sequence.
TK_SUPPORT_API std::u16string Utf8ToWide(const std::string &text);

// Converts [src, srcEnd) into [dst, dstEnd) as far as it fits.  A code point
// never goes in part: one that needs two units when one is left stays for the
// next call, as does a sequence cut by srcEnd (sourceNext then points at its
// first byte).  Throws Utf8ConversionError with UTF8_ERR_NO_ROOM when input
// is left and the target range is empty, and with UTF8_ERR_MALFORMED on an
// illegal sequence.
TK_SUPPORT_API Utf8ChunkResult ConvertUtf8Chunk(const char *src, const char *srcEnd, char16_t *dst,
                                                char16_t *dstEnd);

// The conversion loop under ConvertUtf8Chunk: advances *src and *dst past what
// it converted and tells why it stopped.  Never throws.
TK_SUPPORT_API Utf8Status DecodeUtf8Run(const char **src, const char *srcEnd, char16_t **dst,
                                        char16_t *dstEnd);

// True when the length bytes at s (length 1..4) are one legal sequence.
TK_SUPPORT_API bool CheckUtf8Sequence(const unsigned char *s, size_t length);

#endif
