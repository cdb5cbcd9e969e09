// Decryption of arbitrary ciphertexts through the cipher family: DES and
// triple DES (padded and plain) and RC4, fed in pieces cut by the input,
// compared with OpenSSL's EVP decryption (libcrypto, legacy provider for
// single DES and RC4) on success and on refusal.
//
// Input: byte 0 chooses the cipher (0 DES, 1 triple DES, 2 RC4: value % 3)
// and, for DES, padding (bit 2); bit 3 of byte 0 and byte 1 the RC4 key
// length (256 * bit + byte, modulo 258: 0..257, so the refused lengths
// occur too); then the key (8, 24 or that many bytes), the
// IV (8 bytes, DES only), a piece-length byte, and the ciphertext.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolkit/des.h"
#include "toolkit/info_generic.h"
#include "toolkit/rc4.h"
#include "toolkit/tk.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/provider.h>
#endif

namespace {

struct Input {
  const uint8_t *p;
  size_t left;
  bool take(size_t n, const uint8_t **out) {
    if (n > left) return false;
    *out = p;
    p += n;
    left -= n;
    return true;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

// 0 and the plaintext, or nonzero when refused.
int Ours(int cipher, bool padded, const uint8_t *key, uint32_t keyLen, const uint8_t *iv,
         uint32_t piece, const uint8_t *in, uint32_t inLen, std::vector<uint8_t> *plain) {
  TkAlgorithm *alg = nullptr;
  TkKey *k = nullptr;
  check(tk_alg_create(&alg) == 0 && tk_key_create(&k) == 0);
  int rc = 0;
  if (cipher == 2) {
    rc = tk_alg_set_info(alg, tk_info_rc4, nullptr);
  } else if (padded) {
    rc = tk_alg_set_info(alg, cipher == 0 ? tk_info_cipher_iv1 : tk_info_cipher_iv2, iv);
    if (rc == 0)
      rc = tk_alg_set_info(alg, cipher == 0 ? tk_info_des_cbc_pad : tk_info_des3_cbc_pad, nullptr);
  } else {
    rc = tk_alg_set_info(alg, cipher == 0 ? tk_info_des_cbc : tk_info_des3_cbc, iv);
  }
  check(rc == 0);
  TkItem item{const_cast<uint8_t *>(key), static_cast<int32_t>(keyLen)};
  check(tk_key_set_info(k, tk_info_byte_item, &item) == 0);
  rc = tk_decrypt_init(alg, k, des_cbc_methods, nullptr);
  plain->clear();
  // Output room exactly as large as each call may need, with guard bytes
  // after it that must stay untouched.
  const uint8_t kGuard = 0xA5;
  std::vector<uint8_t> buf;
  uint32_t pos = 0;
  while (rc == 0) {
    const bool last = pos == inLen;
    const uint32_t n = last ? 0 : (piece == 0 ? inLen - pos : std::min(piece, inLen - pos));
    const uint32_t room = n + 16;
    buf.assign(room + 8, kGuard);
    uint32_t len = 0;
    rc = last ? tk_cipher_final(alg, buf.data(), &len, room, nullptr, nullptr)
              : tk_cipher_update(alg, buf.data(), &len, room, in + pos, n, nullptr);
    for (uint32_t i = room; i < room + 8; ++i) check(buf[i] == kGuard);
    if (rc == 0) {
      check(len <= room);
      plain->insert(plain->end(), buf.begin(), buf.begin() + len);
    }
    if (last) break;
    pos += n;
  }
  check(plain->size() <= inLen);
  tk_alg_destroy(&alg);
  tk_key_destroy(&k);
  return rc;
}

#ifdef TKCRYPT_HAVE_OPENSSL
int Theirs(int cipher, bool padded, const uint8_t *key, uint32_t keyLen, const uint8_t *iv,
           const uint8_t *in, uint32_t inLen, std::vector<uint8_t> *plain) {
  static OSSL_PROVIDER *legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER *deflt = OSSL_PROVIDER_load(nullptr, "default");
  (void)legacy;
  (void)deflt;
  EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr,
                                   cipher == 0   ? "DES-CBC"
                                   : cipher == 1 ? "DES-EDE3-CBC"
                                                 : "RC4",
                                   nullptr);
  if (c == nullptr) return -1;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  int ok = EVP_DecryptInit_ex(ctx, c, nullptr, nullptr, nullptr);
  if (ok && cipher == 2) ok = EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(keyLen));
  if (ok) ok = EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, cipher == 2 ? nullptr : iv);
  if (ok) ok = EVP_CIPHER_CTX_set_padding(ctx, padded ? 1 : 0);
  if (!ok) {  // a set-up OpenSSL does not take: nothing to compare
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    return -1;
  }
  plain->assign(inLen + 16, 0);
  int n = 0, m = 0;
  ok = EVP_DecryptUpdate(ctx, plain->data(), &n, in, static_cast<int>(inLen));
  if (ok) ok = EVP_DecryptFinal_ex(ctx, plain->data() + n, &m);
  plain->resize(ok ? static_cast<size_t>(n + m) : 0);
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  return ok ? 0 : 1;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in{data, size};
  const uint8_t *head = nullptr;
  if (!in.take(2, &head)) return 0;
  const int cipher = head[0] % 3;
  const bool padded = cipher != 2 && (head[0] & 4) != 0;
  const uint32_t keyLen = cipher == 0   ? 8
                          : cipher == 1 ? 24
                                        : ((head[0] & 8u) * 32u + head[1]) % 258u;
  const uint8_t *key = nullptr, *iv = nullptr, *piece = nullptr;
  static const uint8_t kNoKey[1] = {0};
  if (keyLen == 0) {
    key = kNoKey;
  } else if (!in.take(keyLen, &key)) {
    return 0;
  }
  static const uint8_t kNoIv[8] = {0};
  if (cipher != 2) {
    if (!in.take(8, &iv)) return 0;
  } else {
    iv = kNoIv;
  }
  if (!in.take(1, &piece)) return 0;
  const auto inLen = static_cast<uint32_t>(in.left);
  std::vector<uint8_t> ours;
  const int rc = Ours(cipher, padded, key, keyLen, iv, piece[0], in.p, inLen, &ours);
  if (cipher == 2 && (keyLen < 1 || keyLen > 256)) {
    check(rc == TK_E_BAD_KEY_LENGTH);
    return 0;
  }
  if (cipher == 2) check(rc == 0 && ours.size() == inLen);
  if (cipher != 2 && !padded) check((rc == 0) == (inLen % 8 == 0));
#ifdef TKCRYPT_HAVE_OPENSSL
  std::vector<uint8_t> theirs;
  const int trc = Theirs(cipher, padded, key, keyLen, iv, in.p, inLen, &theirs);
  if (trc >= 0) {
    check((rc == 0) == (trc == 0));
    if (rc == 0) check(ours == theirs);
  }
#endif
  return 0;
}
