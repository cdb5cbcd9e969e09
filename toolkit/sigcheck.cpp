// Signature check against the built-in public key (see sigcheck.h).
#include "toolkit/sigcheck.h"

#include <stddef.h>

#include "tkcrypt_public_key.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/rsa.h"
#include "toolkit/sha1.h"

namespace {

// Digit values, with every character outside the hex alphabet at 0.
struct HexTable {
  uint8_t value[256] = {};
  constexpr HexTable() {
    for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<uint8_t>(c - 'A' + 10);
  }
};
constexpr HexTable kHex;

inline uint8_t digit(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

// Owns one decode buffer; wipes and releases it on every path.
struct DecodedBytes {
  uint8_t *data = nullptr;
  int32_t count = -1;
  explicit DecodedBytes(const char *text) { count = sigcheck_hex_decode(text, &data); }
  ~DecodedBytes() {
    if (data != nullptr) {
      tkmem_fill(data, 0, count > 0 ? static_cast<size_t>(count) : 1);
      tkmem_free(data);
    }
  }
  DecodedBytes(const DecodedBytes &) = delete;
  DecodedBytes &operator=(const DecodedBytes &) = delete;
};

struct AlgGuard {
  TkAlgorithm *alg = nullptr;
  ~AlgGuard() { tk_alg_destroy(&alg); }
};

struct KeyGuard {
  TkKey *key = nullptr;
  ~KeyGuard() { tk_key_destroy(&key); }
};

// The built-in method list: SHA-1 for the digest, the raw RSA public method
// for the public side.
const TkMethodRecord kSha1Record = {&tk_sha1_info_type, 0, nullptr, &sha1_method, nullptr};
const TkMethodRecord *const kBuiltinMethods[] = {&kSha1Record, &rsa_raw_public_record, nullptr};

}  // namespace

extern "C" {

const TkMethodList sigcheck_builtin_methods = kBuiltinMethods;

int sigcheck_hex_digit(int ch) {
  if (ch < 0 || ch > 255) return 0;
  return kHex.value[ch];
}

int32_t sigcheck_hex_decode(const char *text, uint8_t **bytes) {
  if (text == nullptr) return -1;
  size_t len = tkmem_str_length(text);
  size_t count = len / 2 + (len & 1);
  if (count > static_cast<size_t>(INT32_MAX)) return -2;
  // At least one byte, so that an empty text is 0 bytes and not a failed
  // allocation on an allocator that answers null for a zero-byte request.
  auto *out = static_cast<uint8_t *>(tkmem_alloc(count > 0 ? count : 1));
  if (out == nullptr) return -2;
  const char *p = text;
  size_t i = 0;
  if (len & 1) out[i++] = digit(*p++);
  for (; i < count; ++i, p += 2) out[i] = static_cast<uint8_t>(digit(p[0]) << 4 | digit(p[1]));
  *bytes = out;
  return static_cast<int32_t>(count);
}

int32_t sigcheck_verify(const uint8_t *message, int32_t length, const uint8_t *signature,
                        int32_t signatureLength, TkKey *key) {
  AlgGuard a;
  if (tk_alg_create(&a.alg) != 0) return SIGCHECK_E_ALG_CREATE;
  if (tk_alg_set_info(a.alg, tk_info_sig_alg, nullptr) != 0) return SIGCHECK_E_ALG_SET;
  if (tk_verify_init(a.alg, key, sigcheck_builtin_methods, nullptr) != 0) return SIGCHECK_E_INIT;
  // The update takes an unsigned count: a negative length, or bytes from a
  // null pointer, never reach it.
  if (length < 0 || (message == nullptr && length > 0)) return SIGCHECK_E_UPDATE;
  if (tk_verify_update(a.alg, message, static_cast<uint32_t>(length), nullptr) != 0)
    return SIGCHECK_E_UPDATE;
  if (signatureLength < 0 || (signature == nullptr && signatureLength > 0)) return SIGCHECK_E_FINAL;
  if (tk_verify_final(a.alg, signature, static_cast<uint32_t>(signatureLength), nullptr, nullptr) !=
      0)
    return SIGCHECK_E_FINAL;
  return SIGCHECK_OK;
}

int32_t sigcheck_verify_hex(const uint8_t *message, int32_t length, const char *signatureHex) {
  // A negative length would reach the update as a huge unsigned count.
  if (message == nullptr || length <= 0 || signatureHex == nullptr) return SIGCHECK_E_ARGUMENT;

  // All three decodes run before any result is looked at.
  DecodedBytes signature(signatureHex);
  DecodedBytes modulus(TKCRYPT_BUILTIN_MODULUS_HEX);
  DecodedBytes exponent(TKCRYPT_BUILTIN_EXPONENT_HEX);
  if (signature.count <= 0 || modulus.count <= 0 || exponent.count <= 0) return SIGCHECK_E_DECODE;

  RsaPublicKeyInfo info;
  info.modulus.data = modulus.data;
  info.modulus.length = modulus.count;
  info.publicExponent.data = exponent.data;
  info.publicExponent.length = exponent.count;

  KeyGuard k;
  if (tk_key_create(&k.key) != 0) return SIGCHECK_E_KEY_CREATE;
  if (tk_key_set_info(k.key, tk_info_rsa_public_key, &info) != 0) return SIGCHECK_E_KEY_SET;
  return sigcheck_verify(message, length, signature.data, signature.count, k.key);
}

}  // extern "C"
