// Base64 text to bytes (RFC 4648 alphabet, wrapped lines too, no error reporting).
#ifndef TKCRYPT_SUPPORT_BASE64_H
#define TKCRYPT_SUPPORT_BASE64_H

#include <string>

#include "support/support_api.h"

// The 64 characters, in the order of their values 0..63.
constexpr char BASE64_ALPHABET[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes base64 text.  ASCII white space (space, tab, CR and LF) is passed
// over wherever it stands, inside a group too, so text wrapped into lines
// (PEM, MIME, the base64 tool's 76 columns; LF or CR LF) decodes whole.
// Decoding never fails: it stops, silently, at the first other character
// that is not one of the 64 of BASE64_ALPHABET ('=', a zero byte, a vertical
// tab or form feed, and every byte 0x80..0xFF included) and ignores the rest.
// A final group of two characters gives one byte, of three characters two
// bytes, of one character nothing.  The result does not depend on the locale.
TK_SUPPORT_API std::string Base64Decode(const std::string &text);

#endif
