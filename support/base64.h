// Base64 text to bytes (RFC 4648 alphabet, one line, no error reporting).
#ifndef TKCRYPT_SUPPORT_BASE64_H
#define TKCRYPT_SUPPORT_BASE64_H

#include <string>

#include "support/support_api.h"

// The 64 characters, in the order of their values 0..63.
constexpr char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes base64 text.  Decoding never fails: it stops, silently, at the
// first character that is not one of the 64 of BASE64_ALPHABET ('=', a line
// break, a space, a zero byte and every byte 0x80..0xFF included) and ignores
// the rest.  A final group of two characters gives one byte, of three
// characters two bytes, of one character nothing.  The result does not depend
// on the locale.
TK_SUPPORT_API std::string Base64Decode(const std::string &text);

#endif
