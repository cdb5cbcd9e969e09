// DES and triple DES in CBC mode through the cipher family: the NIST and
// FIPS known answers, cross-checks against the openssl command line and
// python3-cryptography (checked-in records), the engine's and the class's
// state cases, the keys, the IV write-back, and allocation failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/alloc_seam.h"
#include "common/cipher_test_util.h"
#include "toolkit/des.h"
#include "toolkit/info_generic.h"
#include "toolkit/tk.h"

using ciphertest::Bytes;
using ciphertest::CipherObjects;
using ciphertest::Hex;
using ciphertest::Run;

namespace {

enum class Dir { kEncrypt, kDecrypt };

struct Kind {
  bool triple;
  bool padded;
};

// Sets the IV (and the padded type) on the algorithm object and the key.
int Setup(const CipherObjects &o, Kind kind, const Bytes &key, const Bytes &iv) {
  int rc;
  if (kind.padded) {
    rc = tk_alg_set_info(o.alg(), kind.triple ? tk_info_cipher_iv2 : tk_info_cipher_iv1, iv.data());
    if (rc != 0) return rc;
    rc = tk_alg_set_info(o.alg(), kind.triple ? tk_info_des3_cbc_pad : tk_info_des_cbc_pad, nullptr);
  } else {
    rc = tk_alg_set_info(o.alg(), kind.triple ? tk_info_des3_cbc : tk_info_des_cbc, iv.data());
  }
  if (rc != 0) return rc;
  return tk_key_set_info(o.key(), kind.triple ? tk_info_des3_key : tk_info_des_key, key.data());
}

int Init(const CipherObjects &o, Dir dir) {
  return dir == Dir::kEncrypt ? tk_encrypt_init(o.alg(), o.key(), des_cbc_methods, nullptr)
                              : tk_decrypt_init(o.alg(), o.key(), des_cbc_methods, nullptr);
}

// One whole message through a fresh object.
Bytes Crypt(Kind kind, Dir dir, const Bytes &key, const Bytes &iv, const Bytes &in,
            int *rcOut = nullptr) {
  CipherObjects o;
  EXPECT_EQ(Setup(o, kind, key, iv), 0);
  EXPECT_EQ(Init(o, dir), 0);
  Bytes out;
  int rc = Run(o.alg(), in, {}, &out);
  if (rcOut != nullptr) {
    *rcOut = rc;
  } else {
    EXPECT_EQ(rc, 0);
  }
  return out;
}

Bytes Triple(const Bytes &k) {
  Bytes t = k;
  t.insert(t.end(), k.begin(), k.end());
  t.insert(t.end(), k.begin(), k.end());
  return t;
}

const Bytes kZeroIv(8, 0);

}  // namespace

// FIPS 81's CBC example, as single DES and as triple DES with one key three
// times; the SP 800-67 example, an ECB one, as one-block messages with a
// zero IV; the parity bits never matter.
TEST(DesCipher, FipsAndSp800Examples) {
  const Bytes key = Hex("0123456789abcdef"), iv = Hex("1234567890abcdef");
  const std::string text = "Now is the time for all ";
  const Bytes plain(text.begin(), text.end());
  const Bytes want = Hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  EXPECT_EQ(Crypt({false, false}, Dir::kEncrypt, key, iv, plain), want);
  EXPECT_EQ(Crypt({true, false}, Dir::kEncrypt, Triple(key), iv, plain), want);
  EXPECT_EQ(Crypt({false, false}, Dir::kDecrypt, key, iv, want), plain);
  EXPECT_EQ(Crypt({true, false}, Dir::kDecrypt, Triple(key), iv, want), plain);
  Bytes flipped = key;
  for (uint8_t &b : flipped) b ^= 0x01;
  EXPECT_EQ(Crypt({false, false}, Dir::kEncrypt, flipped, iv, plain), want);

  const Bytes keys = Hex("0123456789abcdef23456789abcdef01456789abcdef0123");
  const std::string fox = "The qufck brown fox jump";
  const Bytes fplain(fox.begin(), fox.end());
  const Bytes fwant = Hex("a826fd8ce53b855fcce21c8112256fe668d5c05dd9b6b900");
  for (size_t b = 0; b < 24; b += 8) {
    const Bytes p(fplain.begin() + b, fplain.begin() + b + 8);
    const Bytes c(fwant.begin() + b, fwant.begin() + b + 8);
    EXPECT_EQ(Crypt({true, false}, Dir::kEncrypt, keys, kZeroIv, p), c) << b;
    EXPECT_EQ(Crypt({true, false}, Dir::kDecrypt, keys, kZeroIv, c), p) << b;
  }
}

// Every case of the CAVP triple-DES CBC files, both directions; the cases
// with one key (KEYs, and MMT1's equal keys) also run as single DES.
TEST(DesCipher, CavpTcbcFiles) {
  const char *files[] = {"TCBCMMT1.rsp",  "TCBCMMT2.rsp",  "TCBCMMT3.rsp",   "TCBCinvperm.rsp",
                         "TCBCpermop.rsp", "TCBCsubtab.rsp", "TCBCvarkey.rsp", "TCBCvartext.rsp"};
  size_t cases = 0, single = 0;
  for (const char *file : files) {
    for (const auto &r : ciphertest::ReadVectors(std::string("des/") + file)) {
      if (!r.has("COUNT")) continue;
      SCOPED_TRACE(std::string(file) + " " + r.section + " " + r.at("COUNT"));
      Bytes k1, k2, k3;
      if (r.has("KEYs")) {
        k1 = k2 = k3 = Hex(r.at("KEYs"));
      } else {
        k1 = Hex(r.at("KEY1")), k2 = Hex(r.at("KEY2")), k3 = Hex(r.at("KEY3"));
      }
      Bytes key = k1;
      key.insert(key.end(), k2.begin(), k2.end());
      key.insert(key.end(), k3.begin(), k3.end());
      const Bytes iv = Hex(r.at("IV")), p = Hex(r.at("PLAINTEXT")), c = Hex(r.at("CIPHERTEXT"));
      const bool enc = r.section == "ENCRYPT";
      const Dir dir = enc ? Dir::kEncrypt : Dir::kDecrypt;
      EXPECT_EQ(Crypt({true, false}, dir, key, iv, enc ? p : c), enc ? c : p);
      ++cases;
      if (k1 == k2 && k2 == k3) {
        EXPECT_EQ(Crypt({false, false}, dir, k1, iv, enc ? p : c), enc ? c : p);
        ++single;
      }
    }
  }
  EXPECT_EQ(cases, 20u * 3 + 128 + 64 + 38 + 112 + 128);
  EXPECT_GT(single, 400u);
}
