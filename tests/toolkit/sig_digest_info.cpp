// DigestInfo encodings of the signature object: the DER length helpers, the
// hand-built DigestInfo in both forms, and the encoder's DigestInfo, which
// must equal the hand-built form with NULL parameters byte for byte.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/sig_vectors.h"
#include "toolkit/asn1.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/sha1.h"

namespace {

using sigtest::Bytes;
using sigtest::unhex;

const Bytes kAbcDigest = unhex("a9993e364706816aba3e25717850c26c9cd0d89d");

TEST(DerLength, SizeAndBytes) {
  struct Case {
    int32_t n;
    int size;
    const char *bytes;
  } cases[] = {
      {0, 1, "00"},        {127, 1, "7f"},          {128, 2, "8180"},
      {200, 2, "81c8"},    {255, 2, "81ff"},        {256, 3, "820100"},
      {300, 3, "82012c"},  {65535, 3, "82ffff"},    {65536, 4, "83010000"},
      {0xFFFFFF, 4, "83ffffff"}, {0x1000000, 5, "8401000000"}, {0x7FFFFFFF, 5, "847fffffff"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(der_length_size(c.n), c.size);
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    der_length_write(out, c.size, c.n);
    EXPECT_EQ(Bytes(out, out + c.size), unhex(c.bytes));
    EXPECT_EQ(out[c.size], 0xEE) << "wrote past the length";
  }
  EXPECT_EQ(der_length_size(-1), 1);
}

TEST(DigestInfoBuild, Sha1BothForms) {
  uint8_t dst[64];
  uint32_t len = 0;
  ASSERT_EQ(pkcs1_digest_info_build(&len, dst, sizeof dst, sha1_oid, SHA1_OID_LENGTH,
                                    kAbcDigest.data(), 20, 1),
            0);
  EXPECT_EQ(Bytes(dst, dst + len),
            unhex("3021300906052b0e03021a05000414a9993e364706816aba3e25717850c26c9cd0d89d"));
  ASSERT_EQ(pkcs1_digest_info_build(&len, dst, sizeof dst, sha1_oid, SHA1_OID_LENGTH,
                                    kAbcDigest.data(), 20, 0),
            0);
  EXPECT_EQ(Bytes(dst, dst + len),
            unhex("301f300706052b0e03021a0414a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST(DigestInfoBuild, RoomExactOrRefusedUntouched) {
  for (int withNull = 0; withNull <= 1; ++withNull) {
    const uint32_t total = withNull ? 35 : 33;
    Bytes dst(total + 4, 0xAA);
    uint32_t len = 1234;
    EXPECT_EQ(pkcs1_digest_info_build(&len, dst.data(), total - 1, sha1_oid, SHA1_OID_LENGTH,
                                      kAbcDigest.data(), 20, withNull),
              1);
    EXPECT_EQ(len, 1234u);
    EXPECT_EQ(dst, Bytes(total + 4, 0xAA)) << "a refused build wrote";
    ASSERT_EQ(pkcs1_digest_info_build(&len, dst.data(), total, sha1_oid, SHA1_OID_LENGTH,
                                      kAbcDigest.data(), 20, withNull),
              0);
    EXPECT_EQ(len, total);
    EXPECT_EQ(dst[total], 0xAA);
  }
  // The OID's length is written as one byte: a longer OID is refused.
  Bytes longOid(128, 0x2B), dst(512);
  uint32_t len = 0;
  EXPECT_EQ(pkcs1_digest_info_build(&len, dst.data(), 512, longOid.data(), 128, kAbcDigest.data(),
                                    20, 1),
            1);
}

// The hand-built form and the encoder's agree for digests of every length
// class, including the long-form lengths (digest and outer SEQUENCE).
TEST(DigestInfoEncode, EqualsHandBuiltWithNull) {
  const Bytes algId = unhex("300906052b0e03021a0500");
  TkItem algItem = {const_cast<uint8_t *>(algId.data()), static_cast<int32_t>(algId.size())};
  for (uint32_t n : {0u, 1u, 20u, 64u, 100u, 114u, 115u, 127u, 128u, 200u, 255u, 256u, 300u}) {
    SCOPED_TRACE(n);
    Bytes digest(n + 1);  // never a null pointer, even for n = 0
    for (uint32_t i = 0; i < n; ++i) digest[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes built(600), encoded(600);
    uint32_t builtLen = 0, encodedLen = 0;
    ASSERT_EQ(pkcs1_digest_info_build(&builtLen, built.data(), 600, sha1_oid, SHA1_OID_LENGTH,
                                      digest.data(), n, 1),
              0);
    ASSERT_EQ(pkcs1_digest_info_encode(encoded.data(), &encodedLen, 600, &algItem, digest.data(), n),
              0);
    built.resize(builtLen);
    encoded.resize(encodedLen);
    EXPECT_EQ(built, encoded);
  }
  // Too little room: the encoder's 2050 arrives as 536.
  uint8_t small[34];
  uint32_t len = 0;
  EXPECT_EQ(pkcs1_digest_info_encode(small, &len, sizeof small, &algItem, kAbcDigest.data(), 20),
            TK_E_OUTPUT_SHORT);
}

// The identifier type named by the signature type yields the SHA-1
// AlgorithmIdentifier for an object on which the SHA-1 type is set.
TEST(DigestInfoEncode, IdentifierTypeOfTheSignatureType) {
  const auto *type = &pkcs1_sig_sha1_type;
  ASSERT_EQ(type->digestAlgorithmType, &tk_sha1_info_type);
  TkAlgorithm *alg = nullptr;
  ASSERT_EQ(tk_alg_create(&alg), 0);
  ASSERT_EQ(tk_alg_set_info(alg, tk_info_sha1, nullptr), 0);
  void *value = nullptr;
  ASSERT_EQ(type->digestIdentifierType->methods->get(type->digestIdentifierType, &value, alg), 0);
  const auto *item = static_cast<const TkItem *>(value);
  EXPECT_EQ(Bytes(item->data, item->data + item->length), unhex("300906052b0e03021a0500"));
  tk_alg_destroy(&alg);
}

}  // namespace
