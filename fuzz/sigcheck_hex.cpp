// Fuzz target for the signature check.
//
// The first input byte picks the mode:
//   even: the hex front end.  The rest is "hex text" NUL "message":
//         sigcheck_verify_hex must return one of its codes and never read
//         outside the buffers.
//   odd:  the strictness oracle.  The rest is: one length byte m, m message
//         bytes, then a 64-byte candidate signature block (zero-filled when
//         short).  The block goes through the raw private operation of a
//         512-bit test key (its private exponent is below: a fixture, not a
//         secret) and the result through sigcheck_verify with the public key.
//         It must verify exactly when the block is 00 01 FF..FF 00 followed
//         by one of the two SHA-1 DigestInfo encodings of the message's
//         digest; a block at or above n is handed over as it stands and must
//         be refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bignum/modexp.h"
#include "bignum/mpint.h"
#include "toolkit/rsa.h"
#include "toolkit/sha1.h"
#include "toolkit/sigcheck.h"

namespace {

const char kModulusHex[] =
    "AA205736F1A55C78EE752502A616C92DEA15B691B9A2BDB557A1BFC84ED6B9745C94FD3E6FB56FFA1BDA8C8B939D"
    "BAD549CE05027090537FEB56BC9158014441";
const char kPrivateExponentHex[] =
    "41E0D824FC9A0E1EFE27FAB6F5DDE8F590A9EBD2AE51E8A86A50C65528C25979A6235CE884C88F8EBC68F5226878"
    "DCDA8A69D9D813F81DA65EA0E664D944C789";
constexpr uint32_t kBlock = 64;

std::vector<uint8_t> unhex(const char *s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; s[i] && s[i + 1]; i += 2)
    out.push_back(static_cast<uint8_t>(sigcheck_hex_digit(s[i]) << 4 | sigcheck_hex_digit(s[i + 1])));
  return out;
}

struct Oracle {
  std::vector<uint8_t> n = unhex(kModulusHex), d = unhex(kPrivateExponentHex), e = {1, 0, 1};
  MpInt mn, md;
  TkKey *key = nullptr;
  Oracle() {
    mp_init(&mn);
    mp_init(&md);
    if (mp_from_bytes(n.data(), static_cast<uint32_t>(n.size()), &mn) != 0 ||
        mp_from_bytes(d.data(), static_cast<uint32_t>(d.size()), &md) != 0 || tk_key_create(&key) != 0)
      std::abort();
    RsaPublicKeyInfo info = {{n.data(), static_cast<int32_t>(n.size())},
                             {e.data(), static_cast<int32_t>(e.size())}};
    if (tk_key_set_info(key, tk_info_rsa_public_key, &info) != 0) std::abort();
  }
};

bool valid_block(const uint8_t *block, const uint8_t *msg, size_t len) {
  uint8_t digest[20];
  Sha1Context c;
  sha1_init(&c);
  sha1_update(&c, msg, static_cast<uint32_t>(len));
  sha1_final(&c, digest);
  static const uint8_t kWithNull[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                        0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  static const uint8_t kBare[13] = {0x30, 0x1f, 0x30, 0x07, 0x06, 0x05, 0x2b,
                                    0x0e, 0x03, 0x02, 0x1a, 0x04, 0x14};
  for (int form = 0; form < 2; ++form) {
    const uint8_t *head = form ? kBare : kWithNull;
    size_t headLen = form ? sizeof kBare : sizeof kWithNull;
    size_t data = headLen + 20, pad = kBlock - 3 - data;
    std::vector<uint8_t> want(kBlock, 0xFF);
    want[0] = 0x00;
    want[1] = 0x01;
    want[2 + pad] = 0x00;
    std::memcpy(&want[3 + pad], head, headLen);
    std::memcpy(&want[3 + pad + headLen], digest, 20);
    if (std::memcmp(want.data(), block, kBlock) == 0) return true;
  }
  return false;
}

void run_oracle(const uint8_t *data, size_t size) {
  static Oracle o;
  if (size < 1) return;
  size_t m = data[0];
  ++data, --size;
  if (m > size) m = size;
  const uint8_t *msg = data;
  uint8_t block[kBlock] = {};
  std::memcpy(block, data + m, size - m < kBlock ? size - m : kBlock);

  MpInt x, s;
  mp_init(&x);
  mp_init(&s);
  uint8_t sig[kBlock];
  uint32_t written = 0;
  if (mp_from_bytes(block, kBlock, &x) != 0) std::abort();
  bool below = mp_cmp(&x, &o.mn) < 0;
  if (below) {
    if (modexp_power(&x, &o.md, &o.mn, &s, nullptr) != 0 ||
        mp_to_bytes_fixed(&s, kBlock, kBlock, &written, sig) != 0)
      std::abort();
  } else {
    std::memcpy(sig, block, kBlock);
  }
  mp_free(&x);
  mp_free(&s);
  int32_t rc = sigcheck_verify(msg, static_cast<int32_t>(m), sig, kBlock, o.key);
  bool expect = below && valid_block(block, msg, m);
  if ((rc == 0) != expect || (rc != 0 && rc != -5)) std::abort();
}

void run_hex(const uint8_t *data, size_t size) {
  const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
  size_t textLen = nul ? static_cast<size_t>(nul - data) : size;
  std::string text(reinterpret_cast<const char *>(data), textLen);
  const uint8_t *msg = nul ? nul + 1 : data + size;
  size_t msgLen = static_cast<size_t>(data + size - msg);
  // The message in a block of its own size, so a read past it is caught.
  std::vector<uint8_t> copy(msg, msg + msgLen);
  int32_t rc = sigcheck_verify_hex(copy.empty() ? nullptr : copy.data(),
                                   static_cast<int32_t>(copy.size()), text.c_str());
  bool known = rc == 0 || rc == -100 || rc == -101 || rc == -5;
  if (!known) std::abort();
  if (copy.empty() && rc != -100) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    run_oracle(data + 1, size - 1);
  else
    run_hex(data + 1, size - 1);
  return 0;
}
