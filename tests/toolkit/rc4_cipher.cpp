// RC4 through the cipher family, on both keystream routines (the processor
// class is forced before each init): RFC 6229 and the 160-bit key file,
// python3-cryptography's ARC4 records, key lengths, splits, in place, the
// state after the final, and allocation failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bignum/cpu_internal.h"
#include "common/alloc_seam.h"
#include "common/cipher_test_util.h"
#include "toolkit/des.h"
#include "toolkit/info_generic.h"
#include "toolkit/rc4.h"
#include "toolkit/tk.h"

using ciphertest::Bytes;
using ciphertest::CipherObjects;
using ciphertest::Hex;
using ciphertest::RunMessage;

namespace {

// Processor classes to run under: the two that take the word routine and
// two that take the byte routine.
const int kClasses[] = {CPU_CLASS_AMD_FAMILY6, CPU_CLASS_AMD_FAMILY15, CPU_CLASS_FAMILY6,
                        CPU_CLASS_FAMILY15};

class ForcedClass {
 public:
  explicit ForcedClass(int cls) {
    uint32_t flags = 0;
    cpu_identify(&flags);
    cpu_test_force(cls, flags);
  }
  ~ForcedClass() { cpu_test_reset(); }
  ForcedClass(const ForcedClass &) = delete;
  ForcedClass &operator=(const ForcedClass &) = delete;
};

int SetUpRc4(const CipherObjects &o, const Bytes &key) {
  int rc = tk_alg_set_info(o.alg(), tk_info_rc4, nullptr);
  if (rc != 0) return rc;
  TkItem item{const_cast<uint8_t *>(key.data()), static_cast<int32_t>(key.size())};
  return tk_key_set_info(o.key(), tk_info_byte_item, &item);
}

int Init(const CipherObjects &o, bool decrypt = false) {
  return decrypt ? tk_decrypt_init(o.alg(), o.key(), rc4_methods, nullptr)
                 : tk_encrypt_init(o.alg(), o.key(), rc4_methods, nullptr);
}

// Keystream bytes for a key: the cipher over zeros.
Bytes Keystream(const Bytes &key, size_t n, const std::vector<size_t> &pieces = {}) {
  CipherObjects o;
  EXPECT_EQ(SetUpRc4(o, key), 0);
  EXPECT_EQ(Init(o), 0);
  Bytes out;
  EXPECT_EQ(RunMessage(o.alg(), Bytes(n, 0), pieces, &out), 0);
  return out;
}

struct KeyVectors {
  std::map<size_t, Bytes> at;  // offset -> 16 keystream bytes
};

std::map<std::string, KeyVectors> ReadRc4Files() {
  std::map<std::string, KeyVectors> keys;
  for (const char *f : {"rfc-6229-40.txt", "rfc-6229-56.txt", "rfc-6229-64.txt", "rfc-6229-80.txt",
                        "rfc-6229-128.txt", "rfc-6229-192.txt", "rfc-6229-256.txt", "arc4.txt"}) {
    for (const auto &r : ciphertest::ReadVectors(std::string("rc4/") + f)) {
      if (!r.has("KEY")) continue;
      const Bytes p = Hex(r.at("PLAINTEXT")), c = Hex(r.at("CIPHERTEXT"));
      Bytes ks(c.size());
      for (size_t i = 0; i < c.size(); ++i) ks[i] = static_cast<uint8_t>(p[i] ^ c[i]);
      keys[r.at("KEY")].at[std::stoul(r.at("OFFSET"))] = ks;
    }
  }
  return keys;
}

}  // namespace

// Every published keystream slice (keys of 40 to 256 bits, offsets up to
// 4096) on each routine, whole and in random pieces.
TEST(Rc4Cipher, PublishedKeystreamsOnBothRoutines) {
  const auto keys = ReadRc4Files();
  ASSERT_EQ(keys.size(), 16u);  // two keys per RFC 6229 length, two 160-bit keys
  std::mt19937 rng(6229);
  for (int cls : kClasses) {
    ForcedClass forced(cls);
    for (const auto &[hexKey, v] : keys) {
      SCOPED_TRACE("class " + std::to_string(cls) + " key " + hexKey);
      const size_t n = v.at.rbegin()->first + 16;
      const Bytes whole = Keystream(Hex(hexKey), n);
      const Bytes split = Keystream(Hex(hexKey), n, ciphertest::RandomPieces(rng, n));
      EXPECT_EQ(whole, split);
      for (const auto &[offset, ks] : v.at)
        EXPECT_EQ(Bytes(whole.begin() + offset, whole.begin() + offset + 16), ks) << offset;
    }
  }
}

// The routines against each other and against python3-cryptography's ARC4
// (rc4/arc4_lengths.txt, made by rc4/gen_arc4.py): keys of 1 to 256 bytes,
// data in place and out of place, decryption restoring the input.
TEST(Rc4Cipher, RoutinesAgreeOnEveryKeyLength) {
  const auto records = ciphertest::ReadVectors("rc4/arc4_lengths.txt");
  ASSERT_GE(records.size(), 10u);
  for (const auto &r : records) {
    const Bytes key = Hex(r.at("key")), plain = Hex(r.at("plain")), want = Hex(r.at("cipher"));
    for (int cls : kClasses) {
      SCOPED_TRACE("class " + std::to_string(cls) + " key length " + std::to_string(key.size()));
      ForcedClass forced(cls);
      CipherObjects o;
      ASSERT_EQ(SetUpRc4(o, key), 0);
      ASSERT_EQ(Init(o), 0);
      Bytes out;
      ASSERT_EQ(RunMessage(o.alg(), plain, {7, 0, 16}, &out), 0);
      EXPECT_EQ(out, want);
      // In place, after a decryption init (the same operation).
      ASSERT_EQ(Init(o, true), 0);
      Bytes buf = want;
      uint32_t len = 0;
      ASSERT_EQ(tk_cipher_update(o.alg(), buf.data(), &len, static_cast<uint32_t>(buf.size()),
                                 buf.data(), static_cast<uint32_t>(buf.size()), nullptr),
                0);
      EXPECT_EQ(len, buf.size());
      EXPECT_EQ(buf, plain);
    }
  }
}

// Key lengths at init, room, overlap, the state after the final, and a
// stray attached object, with the same answers on both routines.
TEST(Rc4Cipher, StateCasesOnBothRoutines) {
  for (int cls : kClasses) {
    SCOPED_TRACE("class " + std::to_string(cls));
    ForcedClass forced(cls);
    for (size_t length : {size_t{0}, size_t{257}}) {
      CipherObjects o;
      ASSERT_EQ(SetUpRc4(o, Bytes(length, 0x33)), 0);
      EXPECT_EQ(Init(o), TK_E_BAD_KEY_LENGTH) << length;
      uint8_t b[4];
      uint32_t len = 0;
      EXPECT_EQ(tk_cipher_update(o.alg(), b, &len, 4, b, 1, nullptr), TK_E_NOT_INITIALISED);
      auto *ctx = static_cast<CipherContext *>(o.alg()->context);
      EXPECT_EQ(ctx->base.selection.method, nullptr);
    }
    for (size_t length : {size_t{1}, size_t{256}}) {
      EXPECT_EQ(Keystream(Bytes(length, 0x33), 4).size(), 4u) << length;
    }
    const Bytes key = Hex("0102030405");
    const Bytes ks = Keystream(key, 64);
    CipherObjects o;
    ASSERT_EQ(SetUpRc4(o, key), 0);
    ASSERT_EQ(Init(o), 0);
    Bytes buf(64, 0);
    uint32_t len = 77;
    EXPECT_EQ(tk_cipher_update(o.alg(), buf.data(), &len, 9, buf.data(), 10, nullptr),
              TK_E_OUTPUT_SHORT);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf, Bytes(64, 0));
    // Partly overlapping buffers: refused, nothing written, position kept.
    EXPECT_EQ(tk_cipher_update(o.alg(), buf.data() + 1, &len, 10, buf.data(), 10, nullptr),
              TK_E_BAD_INFO);
    EXPECT_EQ(buf, Bytes(64, 0));
    // A stray attached object does not touch the key state.
    auto *ctx = static_cast<CipherContext *>(o.alg()->context);
    ctx->attachedObject = o.alg();
    tkmem_fill(ctx->ivBytes, 0xAB, 8);
    EXPECT_EQ(tk_cipher_update(o.alg(), buf.data(), &len, 10, buf.data(), 10, nullptr), 0);
    EXPECT_EQ(len, 10u);
    Bytes out;
    ASSERT_EQ(RunMessage(o.alg(), Bytes(54, 0), {}, &out), 0);
    buf.resize(10);
    buf.insert(buf.end(), out.begin(), out.end());
    EXPECT_EQ(buf, ks);
    // The final wiped the whole state; data and a second final answer 533,
    // an empty update 0, on either routine.
    const auto &impl = ctx->base.selection.implContext;
    ASSERT_NE(impl.data, nullptr);
    const auto *bytes = static_cast<const uint8_t *>(impl.data);
    for (uint32_t i = 0; i < impl.length; ++i) ASSERT_EQ(bytes[i], 0) << i;
    uint8_t b[4] = {0};
    EXPECT_EQ(tk_cipher_update(o.alg(), b, &len, 4, b, 4, nullptr), TK_E_BAD_STATE);
    EXPECT_EQ(tk_cipher_update(o.alg(), b, &len, 4, b, 0, nullptr), 0);
    EXPECT_EQ(tk_cipher_final(o.alg(), b, &len, 4, nullptr, nullptr), TK_E_BAD_STATE);
    // A new init starts the keystream again.
    ASSERT_EQ(Init(o), 0);
    ASSERT_EQ(RunMessage(o.alg(), Bytes(64, 0), {}, &out), 0);
    EXPECT_EQ(out, ks);
  }
}

// The method answers on its own: an empty update without a key is 0 on
// both routines (room, then empty input, then key), data without a key 11.
TEST(Rc4Cipher, MethodOrderWithoutAKey) {
  for (int cls : kClasses) {
    Rc4Context ctx{};
    ctx.cpuClass = cls;
    uint8_t b[4] = {0};
    uint32_t len = 5;
    EXPECT_EQ(rc4_update(&ctx, b, &len, 0, b, 1), ALG_E_OUTPUT_SHORT) << cls;
    EXPECT_EQ(rc4_update(&ctx, b, &len, 4, b, 0), 0) << cls;
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(rc4_update(&ctx, b, &len, 4, b, 4), ALG_E_BAD_STATE) << cls;
    EXPECT_EQ(rc4_reset(&ctx), ALG_E_BAD_STATE);
  }
}

// Every allocation failing in turn, on both routines: no leak, every
// released block wiped (the key state included).
TEST(Rc4Cipher, AllocationFailures) {
  const Bytes key = Hex("0102030405060708090a0b0c0d0e0f10");
  const Bytes ks = Keystream(key, 40);
  for (int cls : {CPU_CLASS_AMD_FAMILY15, CPU_CLASS_FAMILY6}) {
    ForcedClass forced(cls);
    tktest::ForEachAllocFailure([&](long failing) {
      TkAlgorithm *alg = nullptr;
      TkKey *key0 = nullptr;
      int rc = tk_alg_create(&alg);
      if (rc == 0) rc = tk_key_create(&key0);
      if (rc == 0) rc = tk_alg_set_info(alg, tk_info_rc4, nullptr);
      TkItem item{const_cast<uint8_t *>(key.data()), static_cast<int32_t>(key.size())};
      if (rc == 0) rc = tk_key_set_info(key0, tk_info_byte_item, &item);
      if (rc == 0) rc = tk_encrypt_init(alg, key0, des_cbc_methods, nullptr);
      Bytes out;
      if (rc == 0) rc = RunMessage(alg, Bytes(40, 0), {13}, &out);
      if (rc == 0) {
        EXPECT_EQ(out, ks);
      }
      if (failing == 0) {
        EXPECT_EQ(rc, 0);
      } else {
        EXPECT_TRUE(rc == 0 || rc == TK_E_ALLOC) << rc;
      }
      tk_alg_destroy(&alg);
      tk_key_destroy(&key0);
    });
  }
}
