// DES and triple DES in CBC mode through the cipher family: the NIST and
// FIPS known answers, cross-checks against the openssl command line and
// python3-cryptography (checked-in records), the engine's and the class's
// state cases, the keys, the IV write-back, and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/alloc_seam.h"
#include "common/cipher_test_util.h"
#include "toolkit/des.h"
#include "toolkit/info_generic.h"
#include "toolkit/sha1.h"
#include "toolkit/tk.h"

using ciphertest::Bytes;
using ciphertest::CipherObjects;
using ciphertest::Hex;
using ciphertest::RunMessage;

namespace {

enum class Dir { kEncrypt, kDecrypt };

struct Kind {
  bool triple;
  bool padded;
};

// Sets the IV (and the padded type) on the algorithm object and the key.
int SetUpDes(const CipherObjects &o, Kind kind, const Bytes &key, const Bytes &iv) {
  int rc;
  if (kind.padded) {
    rc = tk_alg_set_info(o.alg(), kind.triple ? tk_info_cipher_iv2 : tk_info_cipher_iv1, iv.data());
    if (rc != 0) return rc;
    rc =
        tk_alg_set_info(o.alg(), kind.triple ? tk_info_des3_cbc_pad : tk_info_des_cbc_pad, nullptr);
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
  EXPECT_EQ(SetUpDes(o, kind, key, iv), 0);
  EXPECT_EQ(Init(o, dir), 0);
  Bytes out;
  int rc = RunMessage(o.alg(), in, {}, &out);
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
  const char *files[] = {"TCBCMMT1.rsp",   "TCBCMMT2.rsp",   "TCBCMMT3.rsp",   "TCBCinvperm.rsp",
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

namespace {

// The records of des/cross.txt (openssl command line, checked again with
// python3-cryptography; made by tests/vectors/des/gen_cross.py): one case
// per record and form, padded always and unpadded for whole blocks.
struct CrossCase {
  bool triple;
  bool padded;
  Bytes key, iv, plain, cipher;
  std::string name() const {
    return std::string(triple ? "des3" : "des") + (padded ? " padded" : " raw") + " length " +
           std::to_string(plain.size());
  }
};

const std::vector<CrossCase> &CrossCases() {
  static const std::vector<CrossCase> cases = [] {
    std::vector<CrossCase> out;
    for (const auto &r : ciphertest::ReadVectors("des/cross.txt")) {
      const bool triple = r.at("cipher") == "des3";
      const Bytes key = Hex(r.at("key")), iv = Hex(r.at("iv")), plain = Hex(r.at("plain"));
      out.push_back({triple, true, key, iv, plain, Hex(r.at("padded"))});
      if (r.has("raw")) out.push_back({triple, false, key, iv, plain, Hex(r.at("raw"))});
    }
    return out;
  }();
  return cases;
}

}  // namespace

namespace {

// Runs every cross-check record in both directions through one object: the
// fixed splits first, then `randomSplits` random ones (each final restarts
// from the IV, so the same object serves every message), in separate
// buffers or exactly in place.
void CrossCheckSplits(std::mt19937 &rng, const std::vector<std::vector<size_t>> &fixed,
                      int randomSplits, bool inPlace) {
  for (const CrossCase &c : CrossCases()) {
    SCOPED_TRACE(c.name());
    for (Dir dir : {Dir::kEncrypt, Dir::kDecrypt}) {
      const Bytes &in = dir == Dir::kEncrypt ? c.plain : c.cipher;
      const Bytes &want = dir == Dir::kEncrypt ? c.cipher : c.plain;
      CipherObjects o;
      ASSERT_EQ(SetUpDes(o, {c.triple, c.padded}, c.key, c.iv), 0);
      ASSERT_EQ(Init(o, dir), 0);
      const int splits = static_cast<int>(fixed.size()) + randomSplits;
      for (int split = 0; split < splits; ++split) {
        const auto pieces = split < static_cast<int>(fixed.size())
                                ? fixed[static_cast<size_t>(split)]
                                : ciphertest::RandomPieces(rng, in.size());
        Bytes out;
        ASSERT_EQ(RunMessage(o.alg(), in, pieces, &out, inPlace), 0) << "split " << split;
        EXPECT_EQ(out, want) << "split " << split;
      }
    }
  }
}

}  // namespace

// The cross-check records, both directions, in one update and in random
// pieces.
TEST(DesCipher, CrossChecksInAnySplit) {
  size_t padded = 0;
  for (const CrossCase &c : CrossCases()) padded += c.padded;
  EXPECT_EQ(padded, 2u * 37);
  std::mt19937 rng(1161);
  CrossCheckSplits(rng, {{}}, 2, false);
}

// Exactly in place, any split gives the bytes of separate buffers: both
// directions, padded and plain, DES and triple DES.  Splits after 3 bytes
// (the engine holds a partial block) and after 16 (a padded decryption
// holds a whole block) come first, then random ones.
TEST(DesCipher, InPlaceAnySplit) {
  std::mt19937 rng(2027);
  CrossCheckSplits(rng, {{3}, {16}}, 3, true);
}

// Input and output that overlap without being the same buffer: 513 with
// nothing written and nothing taken (the message then runs as if the call
// had not been made).  Adjacent buffers are fine.
TEST(DesCipher, PartialOverlapRefused) {
  const Bytes key = Hex("0123456789abcdef"), iv = Hex("1234567890abcdef");
  const Bytes plain = Hex("4e6f77206973207468652074696d6520666f7220616c6c20");  // 24
  struct Case {
    const char *what;
    Dir dir;
    bool padded;
    uint32_t before;   // bytes fed beforehand (separate buffers)
    ptrdiff_t offset;  // out - in for the 16-byte update
    int rc;
  };
  const Case cases[] = {
      {"encrypt out = in + 1", Dir::kEncrypt, false, 0, 1, TK_E_BAD_INFO},
      {"encrypt out = in - 1", Dir::kEncrypt, false, 0, -1, TK_E_BAD_INFO},
      {"encrypt, 5 held, out lags in", Dir::kEncrypt, true, 5, -5, TK_E_BAD_INFO},
      {"encrypt last byte shared", Dir::kEncrypt, false, 0, 15, TK_E_BAD_INFO},
      {"encrypt adjacent", Dir::kEncrypt, false, 0, 16, 0},
      {"decrypt out = in + 8", Dir::kDecrypt, true, 0, 8, TK_E_BAD_INFO},
      {"decrypt, 8 held, out = in - 8", Dir::kDecrypt, true, 8, -8, TK_E_BAD_INFO},
      {"decrypt adjacent before", Dir::kDecrypt, false, 0, -16, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Kind kind{false, c.padded};
    const Bytes in = c.dir == Dir::kEncrypt ? plain : Crypt(kind, Dir::kEncrypt, key, iv, plain);
    const Bytes want = Crypt(kind, c.dir, key, iv, in);
    CipherObjects o;
    ASSERT_EQ(SetUpDes(o, kind, key, iv), 0);
    ASSERT_EQ(Init(o, c.dir), 0);
    Bytes out(64, 0);
    uint32_t len = 0;
    ASSERT_EQ(tk_cipher_update(o.alg(), out.data(), &len, 64, in.data(), c.before, nullptr), 0);
    uint32_t written = len;
    uint8_t area[80] = {};
    uint8_t *src = area + 32, *dst = src + c.offset;
    std::copy(in.begin() + c.before, in.begin() + c.before + 16, src);
    const int rc = tk_cipher_update(o.alg(), dst, &len, 32, src, 16, nullptr);
    ASSERT_EQ(rc, c.rc);
    if (rc == 0) {
      std::copy(dst, dst + len, out.begin() + written);
    } else {
      EXPECT_EQ(len, 0u);
      EXPECT_TRUE(std::equal(in.begin() + c.before, in.begin() + c.before + 16, src));
      // Nothing taken: the bytes go in again from separate buffers.
      ASSERT_EQ(tk_cipher_update(o.alg(), out.data() + written, &len, 32, in.data() + c.before,
                                 16, nullptr),
                0);
    }
    written += len;
    ASSERT_EQ(tk_cipher_update(o.alg(), out.data() + written, &len, 32,
                               in.data() + c.before + 16,
                               static_cast<uint32_t>(in.size() - c.before - 16), nullptr),
              0);
    written += len;
    ASSERT_EQ(tk_cipher_final(o.alg(), out.data() + written, &len, 64 - written, nullptr, nullptr),
              0);
    written += len;
    out.resize(written);
    EXPECT_EQ(out, want);
  }
}

// The CBC engine's own cases, on a DES context driven directly: the three
// hold-back modes, a leftover partial block, output room too small.
TEST(DesCipher, EngineStateCases) {
  const Bytes key = Hex("0123456789abcdef"), iv = Hex("1234567890abcdef");
  const Bytes data = Hex("4e6f77206973207468652074696d6520666f7220616c6c2001020304");  // 28
  DesCbcContext enc, dec;
  des_key_schedule_encrypt(enc.schedule, key.data());
  des_key_schedule_decrypt(dec.schedule, key.data());
  // Reference ciphertext of the first 24 bytes.
  const Bytes c24 = Hex("e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
  uint8_t out[64];
  uint32_t len = 0;

  des_cbc_init(&enc, iv.data(), 0);
  EXPECT_EQ(
      des_cbc_encrypt_update(&enc, enc.schedule, des_crypt_block, out, &len, 64, data.data(), 5),
      0);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(des_cbc_encrypt_update(&enc, enc.schedule, des_crypt_block, out, &len, 64,
                                   data.data() + 5, 11),
            0);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(Bytes(out, out + 16), Bytes(c24.begin(), c24.begin() + 16));
  // Room short: 10 with the size needed, nothing taken.
  EXPECT_EQ(des_cbc_encrypt_update(&enc, enc.schedule, des_crypt_block, out, &len, 7,
                                   data.data() + 16, 11),
            ALG_E_OUTPUT_SHORT);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(enc.buffered, 0u);
  EXPECT_EQ(des_cbc_encrypt_update(&enc, enc.schedule, des_crypt_block, out, &len, 8,
                                   data.data() + 16, 11),
            0);
  EXPECT_EQ(Bytes(out, out + 8), Bytes(c24.begin() + 16, c24.end()));
  EXPECT_EQ(des_cbc_encrypt_final(&enc), ALG_E_NOT_WHOLE_BLOCK);  // 3 bytes left over
  // The next message starts from the IV.
  EXPECT_EQ(
      des_cbc_encrypt_update(&enc, enc.schedule, des_crypt_block, out, &len, 64, data.data(), 8),
      0);
  EXPECT_EQ(Bytes(out, out + 8), Bytes(c24.begin(), c24.begin() + 8));
  EXPECT_EQ(des_cbc_encrypt_final(&enc), 0);

  struct Mode {
    uint32_t padMode;
    std::vector<uint32_t> updates, outs;
    int finalRc;
    uint32_t finalOut;
  };
  const Mode modes[] = {
      {1, {16}, {8}, 0, 8},
      {0, {12}, {8}, ALG_E_NOT_WHOLE_BLOCK, 0},
      {2, {16, 8}, {0, 8}, 0, 16},
      {0, {24}, {24}, 0, 0},
  };
  for (const Mode &m : modes) {
    SCOPED_TRACE("pad mode " + std::to_string(m.padMode));
    des_cbc_init(&dec, iv.data(), m.padMode);
    Bytes plain;
    uint32_t pos = 0;
    for (size_t i = 0; i < m.updates.size(); ++i) {
      ASSERT_EQ(des_cbc_decrypt_update(&dec, dec.schedule, des_crypt_block, out, &len, 64,
                                       c24.data() + pos, m.updates[i]),
                0);
      EXPECT_EQ(len, m.outs[i]);
      plain.insert(plain.end(), out, out + len);
      pos += m.updates[i];
    }
    EXPECT_EQ(des_cbc_decrypt_final(&dec, dec.schedule, des_crypt_block, out, &len, 64), m.finalRc);
    EXPECT_EQ(len, m.finalOut);
    plain.insert(plain.end(), out, out + len);
    if (m.finalRc == 0) {
      EXPECT_EQ(plain, Bytes(data.begin(), data.begin() + pos));
    }
    EXPECT_EQ(dec.buffered, 0u);
  }
  des_cbc_init(&dec, iv.data(), 0);
  EXPECT_EQ(
      des_cbc_decrypt_update(&dec, dec.schedule, des_crypt_block, out, &len, 15, c24.data(), 16),
      ALG_E_OUTPUT_SHORT);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(dec.buffered, 0u);
  des_cbc_init(&dec, iv.data(), 1);
  EXPECT_EQ(
      des_cbc_decrypt_update(&dec, dec.schedule, des_crypt_block, out, &len, 64, c24.data(), 8), 0);
  EXPECT_EQ(des_cbc_decrypt_final(&dec, dec.schedule, des_crypt_block, out, &len, 7),
            ALG_E_OUTPUT_SHORT);
  EXPECT_EQ(dec.buffered, 0u);
  des_cbc_init(&dec, iv.data(), 3);
  EXPECT_EQ(
      des_cbc_decrypt_update(&dec, dec.schedule, des_crypt_block, out, &len, 64, c24.data(), 8),
      ALG_E_BAD_STATE);
  EXPECT_EQ(len, 0u);
  // In place, both directions.
  Bytes buf(data.begin(), data.begin() + 24);
  des_cbc_init(&enc, iv.data(), 0);
  ASSERT_EQ(des_cbc_encrypt_update(&enc, enc.schedule, des_crypt_block, buf.data(), &len, 24,
                                   buf.data(), 24),
            0);
  EXPECT_EQ(buf, c24);
  des_cbc_init(&dec, iv.data(), 0);
  ASSERT_EQ(des_cbc_decrypt_update(&dec, dec.schedule, des_crypt_block, buf.data(), &len, 24,
                                   buf.data(), 24),
            0);
  EXPECT_EQ(buf, Bytes(data.begin(), data.begin() + 24));
}

// The padded class through the entry points: padding of whole and partial
// blocks, its removal, bad padding, bad lengths, short room and its retry,
// and the retries of an update that did not fit.
TEST(DesCipher, PaddedStateCases) {
  const Bytes key = Hex("0123456789abcdef"), iv = Hex("1234567890abcdef");
  const Kind kind{false, true};
  const Bytes p16 = Hex("00112233445566778899aabbccddeeff");
  const Bytes p13(p16.begin(), p16.begin() + 13);
  const Bytes c16 = Crypt(kind, Dir::kEncrypt, key, iv, p16);
  const Bytes c13 = Crypt(kind, Dir::kEncrypt, key, iv, p13);
  ASSERT_EQ(c16.size(), 24u);
  ASSERT_EQ(c13.size(), 16u);
  // What the padding was, seen through an unpadded decryption.
  const Bytes raw16 = Crypt({false, false}, Dir::kDecrypt, key, iv, c16);
  const Bytes raw13 = Crypt({false, false}, Dir::kDecrypt, key, iv, c13);
  EXPECT_EQ(Bytes(raw16.begin() + 16, raw16.end()), Bytes(8, 0x08));
  EXPECT_EQ(Bytes(raw13.begin() + 13, raw13.end()), Bytes(3, 0x03));
  EXPECT_EQ(Crypt(kind, Dir::kDecrypt, key, iv, c16), p16);
  EXPECT_EQ(Crypt(kind, Dir::kDecrypt, key, iv, c13), p13);

  // Padded decryption of blocks whose last block ends as given.
  auto forged = [&](const Bytes &lastBlock) {
    Bytes plain = p16;
    plain.resize(8 + lastBlock.size());
    for (size_t i = 0; i < lastBlock.size(); ++i) plain[8 + i] = lastBlock[i];
    return Crypt({false, false}, Dir::kEncrypt, key, iv, plain);
  };
  struct Bad {
    const char *what;
    Bytes cipher;
    int rc;
  };
  const Bad bad[] = {
      {"pad 00", forged(Hex("1111111111111100")), TK_E_BAD_DATA},
      {"pad 09", forged(Hex("0909090909090909")), TK_E_BAD_DATA},
      {"01 02", forged(Hex("1111111111110102")), TK_E_BAD_DATA},
      {"08 with a 07", forged(Hex("0708080808080808")), TK_E_BAD_DATA},
      {"12 bytes", Bytes(c16.begin(), c16.begin() + 12), TK_E_BAD_LENGTH},
      {"empty", Bytes{}, TK_E_BAD_LENGTH},
  };
  for (const Bad &b : bad) {
    int rc = 0;
    const Bytes out = Crypt(kind, Dir::kDecrypt, key, iv, b.cipher, &rc);
    EXPECT_EQ(rc, b.rc) << b.what;
    // Only what the updates passed on (the last block waits for the final).
    const size_t held = b.cipher.empty() ? 0 : (b.cipher.size() - 1) / 8 * 8;
    EXPECT_EQ(out.size(), held) << b.what;
  }
  EXPECT_EQ(Crypt(kind, Dir::kDecrypt, key, iv, forged(Hex("0808080808080808"))),
            Bytes(p16.begin(), p16.begin() + 8));

  CipherObjects o;
  ASSERT_EQ(SetUpDes(o, kind, key, iv), 0);
  uint8_t out[64];
  uint32_t len = 0;
  // Decryption with room one byte short: 536 naming the size; the retry
  // with that room delivers the data.
  ASSERT_EQ(Init(o, Dir::kDecrypt), 0);
  ASSERT_EQ(tk_cipher_update(o.alg(), out, &len, 64, c13.data(), 16, nullptr), 0);
  ASSERT_EQ(len, 8u);
  EXPECT_EQ(tk_cipher_final(o.alg(), out + 8, &len, 4, nullptr, nullptr), TK_E_OUTPUT_SHORT);
  EXPECT_EQ(len, 5u);
  ASSERT_EQ(tk_cipher_final(o.alg(), out + 8, &len, 5, nullptr, nullptr), 0);
  EXPECT_EQ(Bytes(out, out + 13), p13);
  // Kept data is given up by the next message's update.
  ASSERT_EQ(tk_cipher_update(o.alg(), out, &len, 64, c13.data(), 16, nullptr), 0);
  EXPECT_EQ(tk_cipher_final(o.alg(), out + 8, &len, 0, nullptr, nullptr), TK_E_OUTPUT_SHORT);
  ASSERT_EQ(tk_cipher_update(o.alg(), out, &len, 64, c16.data(), 24, nullptr), 0);
  ASSERT_EQ(tk_cipher_final(o.alg(), out + len, &len, 64, nullptr, nullptr), 0);
  EXPECT_EQ(Bytes(out, out + 16), p16);

  // Encryption: an update that did not fit is not counted in the padding.
  ASSERT_EQ(Init(o, Dir::kEncrypt), 0);
  EXPECT_EQ(tk_cipher_update(o.alg(), out, &len, 0, p13.data(), 13, nullptr), TK_E_OUTPUT_SHORT);
  ASSERT_EQ(tk_cipher_update(o.alg(), out, &len, 16, p13.data(), 13, nullptr), 0);
  ASSERT_EQ(len, 8u);
  ASSERT_EQ(tk_cipher_final(o.alg(), out + 8, &len, 56, nullptr, nullptr), 0);
  EXPECT_EQ(len, 8u);
  EXPECT_EQ(Bytes(out, out + 16), c13);
  // A pad final with too little room keeps the message: 536 naming the 8
  // bytes, and the retry with that room gives the real last block.
  ASSERT_EQ(tk_cipher_update(o.alg(), out, &len, 64, p13.data(), 13, nullptr), 0);
  ASSERT_EQ(len, 8u);
  EXPECT_EQ(tk_cipher_final(o.alg(), out + 8, &len, 7, nullptr, nullptr), TK_E_OUTPUT_SHORT);
  EXPECT_EQ(len, 8u);
  ASSERT_EQ(tk_cipher_final(o.alg(), out + 8, &len, 8, nullptr, nullptr), 0);
  EXPECT_EQ(Bytes(out + 8, out + 16), Hex("af4b4b1a25a0f3bf"));
  EXPECT_EQ(Bytes(out, out + 16), c13);
  // An update after a kept final gives that message up; the next one pads
  // afresh.
  ASSERT_EQ(tk_cipher_update(o.alg(), out, &len, 64, p13.data(), 5, nullptr), 0);
  EXPECT_EQ(tk_cipher_final(o.alg(), out, &len, 7, nullptr, nullptr), TK_E_OUTPUT_SHORT);
  Bytes again;
  ASSERT_EQ(RunMessage(o.alg(), p13, {3}, &again), 0);
  EXPECT_EQ(again, c13);
  // An abandoned message: a new init starts the count again.
  ASSERT_EQ(tk_cipher_update(o.alg(), out, &len, 64, p13.data(), 5, nullptr), 0);
  ASSERT_EQ(Init(o, Dir::kEncrypt), 0);
  ASSERT_EQ(RunMessage(o.alg(), p16, {}, &again), 0);
  EXPECT_EQ(again, c16);
  // Plain types: a partial block left at the final.
  CipherObjects plain;
  ASSERT_EQ(SetUpDes(plain, {false, false}, key, iv), 0);
  ASSERT_EQ(Init(plain, Dir::kEncrypt), 0);
  EXPECT_EQ(RunMessage(plain.alg(), p13, {}, &again), TK_E_BAD_LENGTH);
  ASSERT_EQ(RunMessage(plain.alg(), p16, {}, &again), 0);
  EXPECT_EQ(again, Crypt({false, false}, Dir::kEncrypt, key, iv, p16));
}

// A padded encryption final with too little room answers 536 naming the 8
// bytes it needs and takes nothing: the retry with that room gives the real
// last block, for every pad length, DES and triple DES.  An update or an
// init after such a final gives the kept message up.
TEST(DesCipher, PadFinalShortRoomRetry) {
  for (const CrossCase &c : CrossCases()) {
    if (!c.padded || c.plain.size() < 8 || c.plain.size() > 15) continue;
    SCOPED_TRACE(c.name());
    CipherObjects o;
    ASSERT_EQ(SetUpDes(o, {c.triple, true}, c.key, c.iv), 0);
    ASSERT_EQ(Init(o, Dir::kEncrypt), 0);
    for (int after = 0; after < 3; ++after) {
      Bytes out(32, 0);
      uint32_t len = 0;
      ASSERT_EQ(tk_cipher_update(o.alg(), out.data(), &len, 32, c.plain.data(),
                                 static_cast<uint32_t>(c.plain.size()), nullptr),
                0);
      ASSERT_EQ(len, 8u);
      for (uint32_t room : {0u, 7u}) {
        EXPECT_EQ(tk_cipher_final(o.alg(), out.data() + 8, &len, room, nullptr, nullptr),
                  TK_E_OUTPUT_SHORT);
        EXPECT_EQ(len, 8u);
      }
      if (after == 0) {
        ASSERT_EQ(tk_cipher_final(o.alg(), out.data() + 8, &len, 8, nullptr, nullptr), 0);
        out.resize(8 + len);
      } else {
        if (after == 2) {
          ASSERT_EQ(Init(o, Dir::kEncrypt), 0);
        }
        ASSERT_EQ(RunMessage(o.alg(), c.plain, {5}, &out), 0);
      }
      EXPECT_EQ(out, c.cipher) << after;
    }
  }
}

// An unpadded decryption ending on a partial block answers 525 whatever
// room the final has, and the next message starts from the IV.
TEST(DesCipher, UnpaddedPartialBlockAnyRoom) {
  for (const CrossCase &c : CrossCases()) {
    if (c.padded || c.plain.size() != 24) continue;
    SCOPED_TRACE(c.name());
    CipherObjects o;
    ASSERT_EQ(SetUpDes(o, {c.triple, false}, c.key, c.iv), 0);
    ASSERT_EQ(Init(o, Dir::kDecrypt), 0);
    for (uint32_t cut : {1u, 5u, 7u}) {
      for (uint32_t room : {0u, cut - 1, cut, 8u, 16u}) {
        uint8_t out[32];
        uint32_t len = 0;
        ASSERT_EQ(tk_cipher_update(o.alg(), out, &len, 32, c.cipher.data(), 16 + cut, nullptr), 0);
        EXPECT_EQ(len, 16u);
        EXPECT_EQ(tk_cipher_final(o.alg(), out, &len, room, nullptr, nullptr), TK_E_BAD_LENGTH)
            << cut << " room " << room;
        EXPECT_EQ(len, 0u);
      }
    }
    Bytes out;
    ASSERT_EQ(RunMessage(o.alg(), c.cipher, {}, &out), 0);
    EXPECT_EQ(out, c.plain);
  }
}

// An IV set that fails for lack of memory grants nothing: no block-type
// permission, no entry, so the object stays open to any type, and a block
// set on another type's context (a digest's, smaller than a cipher's) is
// refused: under ASan, the write past that context would show here.
TEST(DesCipher, FailedIvSetGrantsNothing) {
  const Bytes iv = Hex("1234567890abcdef");
  for (TkInfoGetter ivType : {tk_info_des_cbc, tk_info_des3_cbc, tk_info_cipher_iv1,
                              tk_info_cipher_iv2}) {
    tktest::ForEachAllocFailure([&](long failing) {
      TkAlgorithm *alg = nullptr;
      if (tk_alg_create(&alg) != 0) return;
      const int rc = tk_alg_set_info(alg, ivType, iv.data());
      if (rc != 0) {
        EXPECT_EQ(rc, TK_E_ALLOC) << failing;
        // A stored IV whose context could not be made keeps its entry (and
        // its permission, with no context for a block to go to).
        if (alg->infoList.count == 0) {
          EXPECT_EQ(alg->flags & TK_ALG_ALLOW_BLOCK8, 0u) << failing;
        }
        if (tk_alg_set_info(alg, tk_info_sha1, nullptr) == 0) {
          EXPECT_EQ(tk_alg_set_info(alg, tk_info_block8, iv.data()), TK_E_INFO_LOCKED) << failing;
        }
      }
      tk_alg_destroy(&alg);
    });
  }
}

// A padded type set before its IV answers 515 and stores nothing: the
// object then takes the IV and the type and works.
TEST(DesCipher, PaddedTypeBeforeItsIv) {
  const Bytes key = Hex("0123456789abcdef23456789abcdef01456789abcdef0123");
  const Bytes iv = Hex("1234567890abcdef"), plain = Hex("00112233445566778899aabbcc");
  struct Case {
    bool triple;
    TkInfoGetter wrongIv;  // set first, or null
  };
  for (const Case &c : {Case{false, nullptr}, Case{true, nullptr}, Case{false, tk_info_cipher_iv2},
                        Case{true, tk_info_cipher_iv1}}) {
    SCOPED_TRACE(std::string(c.triple ? "des3" : "des") + (c.wrongIv ? " other IV" : ""));
    const TkInfoGetter pad = c.triple ? tk_info_des3_cbc_pad : tk_info_des_cbc_pad;
    CipherObjects o;
    if (c.wrongIv != nullptr) {
      ASSERT_EQ(tk_alg_set_info(o.alg(), c.wrongIv, iv.data()), 0);
    }
    const uint32_t entries = o.alg()->infoList.count;
    EXPECT_EQ(tk_alg_set_info(o.alg(), pad, nullptr), TK_E_NO_INFO);
    EXPECT_EQ(o.alg()->infoList.count, entries);
    EXPECT_EQ(o.alg()->context, nullptr);
    if (c.wrongIv != nullptr) continue;  // the object holds the other type's IV
    const Bytes k = c.triple ? key : Bytes(key.begin(), key.begin() + 8);
    ASSERT_EQ(SetUpDes(o, {c.triple, true}, k, iv), 0);
    ASSERT_EQ(Init(o, Dir::kEncrypt), 0);
    Bytes out;
    ASSERT_EQ(RunMessage(o.alg(), plain, {}, &out), 0);
    EXPECT_EQ(out, Crypt({c.triple, true}, Dir::kEncrypt, k, iv, plain));
  }
}

// Key items: only 8 (24) bytes serve; a leading zero byte is kept; the
// parity helpers against their definition, byte by byte.
TEST(DesCipher, KeysAndParity) {
  const Bytes iv = Hex("1234567890abcdef");
  struct Case {
    bool triple;
    size_t length;
  };
  for (const Case &c : {Case{false, 7}, Case{false, 9}, Case{false, 16}, Case{true, 23},
                        Case{true, 25}, Case{true, 8}}) {
    CipherObjects o;
    ASSERT_EQ(tk_alg_set_info(o.alg(), c.triple ? tk_info_des3_cbc : tk_info_des_cbc, iv.data()),
              0);
    Bytes k(c.length, 0x5A);
    TkItem item{k.data(), static_cast<int32_t>(k.size())};
    ASSERT_EQ(tk_key_set_info(o.key(), tk_info_byte_item, &item), 0);
    EXPECT_EQ(Init(o, Dir::kEncrypt), TK_E_INFO_UNSUPPORTED) << c.length;
    uint8_t out[8];
    uint32_t len = 0;
    EXPECT_EQ(tk_cipher_update(o.alg(), out, &len, 8, k.data(), 1, nullptr), TK_E_NOT_INITIALISED);
  }
  // A byte item of the right length serves, a leading 00 included.
  const Bytes k0 = Hex("00a1b2c3d4e5f607");
  const Bytes plain = Hex("0011223344556677");
  CipherObjects o;
  ASSERT_EQ(tk_alg_set_info(o.alg(), tk_info_des_cbc, iv.data()), 0);
  TkItem item{const_cast<uint8_t *>(k0.data()), 8};
  ASSERT_EQ(tk_key_set_info(o.key(), tk_info_byte_item, &item), 0);
  ASSERT_EQ(Init(o, Dir::kEncrypt), 0);
  Bytes out;
  ASSERT_EQ(RunMessage(o.alg(), plain, {}, &out), 0);
  EXPECT_EQ(out, Crypt({false, false}, Dir::kEncrypt, k0, iv, plain));
  EXPECT_EQ(out, Crypt({true, false}, Dir::kEncrypt, Triple(k0), iv, plain));
  CipherObjects viaDesKey;
  ASSERT_EQ(SetUpDes(viaDesKey, {false, false}, k0, iv), 0);
  TkItem *stored = nullptr;
  const void *byteItem = nullptr;
  tk_info_byte_item(&byteItem);
  ASSERT_EQ(tk_key_get_info(viaDesKey.key(), &stored, static_cast<const TkKeyInfoType *>(byteItem)),
            0);
  EXPECT_EQ(stored->length, 8);
  EXPECT_EQ(stored->data[0], 0x00);

  for (int b = 0; b < 256; ++b) {
    const bool odd = __builtin_popcount(static_cast<unsigned>(b)) % 2 == 1;
    uint8_t key[8];
    for (uint8_t &x : key) x = 0x01;  // odd
    key[b % 8] = static_cast<uint8_t>(b);
    EXPECT_EQ(des_check_parity(key), odd ? 1 : 0) << b;
    des_set_odd_parity(key);
    EXPECT_EQ(des_check_parity(key), 1) << b;
    EXPECT_EQ(key[b % 8] & 0xFE, b & 0xFE) << b;
    EXPECT_EQ(key[(b + 1) % 8], 0x01);
  }
}

namespace {

const Bytes kWbKey = Hex("0123456789abcdef23456789abcdef01456789abcdef0123");
const Bytes kIvA = Hex("1111111111111111"), kIvB = Hex("2222222222222222");

Bytes Des3Padded(const Bytes &iv, const Bytes &plain) {
  return Crypt({true, true}, Dir::kEncrypt, kWbKey, iv, plain);
}

int SetBlock8(TkAlgorithm *alg, const Bytes &iv) {
  return tk_alg_set_info(alg, tk_info_block8, iv.data());
}

}  // namespace

// A new IV through the 8-byte block type: the message in progress ends on
// its old chain, the next final and the next message start from the new IV,
// which then is the object's IV; the object keeps working after its info
// list is rebuilt.  (Fresh objects with the new IV are the reference; their
// output is checked against openssl by the cross-check records.)
TEST(DesCipher, IvWriteBack) {
  const Bytes m1 = Hex("00112233445566778899aabbccddeeff"), m2 = Hex("0102030405");
  for (Dir dir : {Dir::kEncrypt, Dir::kDecrypt}) {
    SCOPED_TRACE(dir == Dir::kEncrypt ? "encrypt" : "decrypt");
    const bool enc = dir == Dir::kEncrypt;
    const Bytes in1 = enc ? m1 : Des3Padded(kIvA, m1);
    const Bytes inB = enc ? m2 : Des3Padded(kIvB, m2);
    const Bytes want1 = enc ? Des3Padded(kIvA, m1) : m1;
    const Bytes wantB = enc ? Des3Padded(kIvB, m2) : m2;
    CipherObjects o;
    ASSERT_EQ(SetUpDes(o, {true, true}, kWbKey, kIvA), 0);
    // Before the padded type is set the block type has no context to go to.
    ASSERT_EQ(Init(o, dir), 0);
    Bytes out;
    ASSERT_EQ(RunMessage(o.alg(), in1, {}, &out), 0);
    EXPECT_EQ(out, want1);
    // Between messages: the next message starts from B.
    ASSERT_EQ(SetBlock8(o.alg(), kIvB), 0);
    ASSERT_EQ(RunMessage(o.alg(), inB, {3}, &out), 0);
    EXPECT_EQ(out, wantB);
    uint8_t *stored = nullptr;
    const void *ivType = nullptr;
    tk_info_cipher_iv2(&ivType);
    ASSERT_EQ(tk_alg_get_info(o.alg(), &stored, static_cast<const TkAlgInfoType *>(ivType)), 0);
    EXPECT_EQ(Bytes(stored, stored + 8), kIvB);
    const void *padType = nullptr;
    tk_info_des3_cbc_pad(&padType);
    void *marker = &out;
    EXPECT_EQ(tk_alg_get_info(o.alg(), &marker, static_cast<const TkAlgInfoType *>(padType)), 0);
    EXPECT_EQ(marker, nullptr);
    // Later messages and a new init keep B.
    ASSERT_EQ(RunMessage(o.alg(), inB, {}, &out), 0);
    EXPECT_EQ(out, wantB);
    ASSERT_EQ(Init(o, dir), 0);
    ASSERT_EQ(RunMessage(o.alg(), inB, {1, 2}, &out), 0);
    EXPECT_EQ(out, wantB);
    // During a message: it ends on its old chain (from B), the next one
    // starts from A.
    uint8_t buf[64];
    uint32_t len = 0;
    ASSERT_EQ(tk_cipher_update(o.alg(), buf, &len, 64, inB.data(), 2, nullptr), 0);
    ASSERT_EQ(SetBlock8(o.alg(), kIvA), 0);
    Bytes rest(inB.begin() + 2, inB.end());
    Bytes tail;
    ASSERT_EQ(RunMessage(o.alg(), rest, {}, &tail), 0);
    tail.insert(tail.begin(), buf, buf + len);
    EXPECT_EQ(tail, wantB);
    ASSERT_EQ(RunMessage(o.alg(), in1, {}, &out), 0);
    EXPECT_EQ(out, want1);
    // Re-initialised for the other direction, still from A.
    ASSERT_EQ(Init(o, enc ? Dir::kDecrypt : Dir::kEncrypt), 0);
    ASSERT_EQ(RunMessage(o.alg(), want1, {}, &out), 0);
    EXPECT_EQ(out, in1);
  }
  // A final with no message in progress starts from the new IV too.
  CipherObjects o;
  ASSERT_EQ(SetUpDes(o, {true, true}, kWbKey, kIvA), 0);
  ASSERT_EQ(Init(o, Dir::kEncrypt), 0);
  ASSERT_EQ(SetBlock8(o.alg(), kIvB), 0);
  uint8_t buf[16];
  uint32_t len = 0;
  ASSERT_EQ(tk_cipher_final(o.alg(), buf, &len, 16, nullptr, nullptr), 0);
  EXPECT_EQ(Bytes(buf, buf + len), Des3Padded(kIvB, Bytes{}));
  // The plain types take the block type as well.
  CipherObjects plain;
  ASSERT_EQ(SetUpDes(plain, {false, false}, Bytes(kWbKey.begin(), kWbKey.begin() + 8), kIvA), 0);
  ASSERT_EQ(Init(plain, Dir::kEncrypt), 0);
  ASSERT_EQ(SetBlock8(plain.alg(), kIvB), 0);
  Bytes out;
  ASSERT_EQ(RunMessage(plain.alg(), Bytes(16, 0x42), {}, &out), 0);
  EXPECT_EQ(out, Crypt({false, false}, Dir::kEncrypt, Bytes(kWbKey.begin(), kWbKey.begin() + 8),
                       kIvB, Bytes(16, 0x42)));
}

// Every allocation of the set-up, the inits, the updates, the finals and
// the write-back failing in turn: clear codes, nothing leaked, everything
// released wiped (key schedules included); a write-back that could not be
// stored leaves the object with its old IV entries, costs the final
// nothing, and is tried again by the next final or init.
TEST(DesCipher, AllocationFailures) {
  const Bytes plain = Hex("00112233445566778899aabbccddeeff0011");
  for (bool padded : {false, true}) {
    const Bytes msg = padded ? plain : Bytes(plain.begin(), plain.begin() + 16);
    const Bytes wantA = Crypt({true, padded}, Dir::kEncrypt, kWbKey, kIvA, msg);
    const Bytes wantB = Crypt({true, padded}, Dir::kEncrypt, kWbKey, kIvB, msg);
    tktest::ForEachAllocFailure([&](long failing) {
      TkAlgorithm *alg = nullptr;
      TkKey *key = nullptr;
      auto done = [&](int rc) {
        if (failing == 0) {
          EXPECT_EQ(rc, 0);
        } else {
          EXPECT_TRUE(rc == 0 || rc == TK_E_ALLOC) << rc;
        }
        tk_alg_destroy(&alg);
        tk_key_destroy(&key);
        return rc;
      };
      int rc = tk_alg_create(&alg);
      if (rc != 0) return (void)done(rc);
      rc = tk_key_create(&key);
      if (rc != 0) return (void)done(rc);
      if (padded) {
        rc = tk_alg_set_info(alg, tk_info_cipher_iv2, kIvA.data());
        if (rc == 0) rc = tk_alg_set_info(alg, tk_info_des3_cbc_pad, nullptr);
      } else {
        rc = tk_alg_set_info(alg, tk_info_des3_cbc, kIvA.data());
      }
      if (rc == 0) rc = tk_key_set_info(key, tk_info_des3_key, kWbKey.data());
      if (rc == 0) rc = tk_encrypt_init(alg, key, des_cbc_methods, nullptr);
      if (rc != 0) return (void)done(rc);
      Bytes out;
      rc = RunMessage(alg, msg, {5}, &out);
      if (rc != 0) return (void)done(rc);
      EXPECT_EQ(out, wantA);
      rc = SetBlock8(alg, kIvB);
      if (rc != 0) return (void)done(rc);
      rc = RunMessage(alg, msg, {}, &out);
      if (rc != 0) return (void)done(rc);
      // Whether or not the write-back could be stored, the message ran from
      // B, and so does the next; an unstored write-back leaves the old IV
      // entry in place.
      EXPECT_EQ(out, wantB);
      void *iv = nullptr;
      const void *t = nullptr;
      padded ? tk_info_cipher_iv2(&t) : tk_info_des3_cbc(&t);
      EXPECT_EQ(tk_alg_get_info(alg, &iv, static_cast<const TkAlgInfoType *>(t)), 0);
      rc = RunMessage(alg, msg, {}, &out);
      if (rc != 0) return (void)done(rc);
      EXPECT_EQ(out, wantB);
      rc = tk_decrypt_init(alg, key, des_cbc_methods, nullptr);
      if (rc != 0) return (void)done(rc);
      rc = RunMessage(alg, wantB, {}, &out);
      if (rc == 0) {
        EXPECT_EQ(out, msg);
      }
      done(rc);
    });
  }
}
