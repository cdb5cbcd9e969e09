// The RSA private method with blinding, through its slots: blocks against
// pow(x, d, n) from Python for openssl keys of two to four primes, the
// blinding pair against the Python model, and the refusals (faulty CRT
// halves, inconsistent or unusable records, partial blocks, cancels, memory).
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bignum/modexp.h"
#include "bignum/mp_internal.h"
#include "bignum/mpint.h"
#include "tests/common/alloc_seam.h"
#include "tests/toolkit/sign_test_support.h"
#include "toolkit/rsa.h"

namespace {

using namespace signtest;
using tkmp::LocalMp;

Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes ItemBytes(const TkItem &i) { return Bytes(i.data, i.data + i.length); }

TEST(RsaPrivate, BlocksEqualPythonForEveryKey) {
  ASSERT_GE(SignKeys().size(), 13u);
  for (const SignKey &k : SignKeys()) {
    SCOPED_TRACE(k.name);
    KeyPtr key = PrivateKeyObject(k);
    PrivateOp op(key.get());
    ASSERT_EQ(op.rc(), 0);
    const auto kk = static_cast<uint32_t>(k.k());
    uint32_t bs = 0;
    ASSERT_EQ(rsa_priv_method.block_size.blockSize(op.ctx(), &bs), 0);
    EXPECT_EQ(bs, kk);
    Bytes out;
    for (const auto &[x, y] : k.blocks) {
      ASSERT_EQ(op.update(x, out, kk), 0);
      EXPECT_EQ(out, y);
    }
    // Two blocks in one update, the second split across two updates.
    const auto &[x0, y0] = k.blocks[3];
    const auto &[x1, y1] = k.blocks[2];
    ASSERT_EQ(op.update(Concat(x0, Bytes(x1.begin(), x1.begin() + 5)), out, 2 * kk), 0);
    EXPECT_EQ(out, y0);
    ASSERT_EQ(op.update(Bytes(x1.begin() + 5, x1.end()), out, kk), 0);
    EXPECT_EQ(out, y1);
    EXPECT_EQ(op.final(), 0);
    // The modulus itself is not a block; room for k - 1 bytes is too little.
    EXPECT_EQ(op.update(k.n, out, kk), ALG_E_BAD_DATA);
    EXPECT_EQ(op.update(x0, out, kk - 1), ALG_E_OUTPUT_SHORT);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(op.final(), 0);
  }
}

// The pair equals the model of its derivation (MD5 of the primes keying the
// MD5 generator), r * r^-1 = 1 mod n, and it is derived once per key object.
TEST(RsaPrivate, BlindingPairMatchesTheModelAndIsCached) {
  for (const SignKey &k : SignKeys()) {
    SCOPED_TRACE(k.name);
    KeyPtr key = PrivateKeyObject(k);
    RsaBlindedKeyInfo *info = nullptr;
    ASSERT_EQ(tk_key_get_info(key.get(), &info, &rsa_blinded_key_info_type), 0);
    EXPECT_EQ(ItemBytes(info->blindingFactor), k.blinding);
    EXPECT_EQ(ItemBytes(info->unblindingFactor), k.unblinding);
    LocalMp r, inv, n, one;
    ASSERT_EQ(mp_from_bytes(k.r.data(), static_cast<uint32_t>(k.r.size()), &r), 0);
    ASSERT_EQ(mp_from_bytes(k.unblinding.data(), static_cast<uint32_t>(k.k()), &inv), 0);
    ASSERT_EQ(mp_from_bytes(k.n.data(), static_cast<uint32_t>(k.k()), &n), 0);
    ASSERT_EQ(mp_mod_mul(&r, &inv, &n, &one), 0);
    EXPECT_EQ(mp_bit_length(&one), 1);

    const uint32_t entries = key->infoList.count;
    const uint32_t blocks = key->allocList.count;
    PrivateOp a(key.get()), b(key.get());
    EXPECT_EQ(a.rc(), 0);
    EXPECT_EQ(b.info(), info) << "the cached value, no second derive";
    EXPECT_EQ(key->infoList.count, entries);
    EXPECT_EQ(key->allocList.count, blocks);
  }
  // Context size: three number records more per extra prime.
  uint32_t s2 = 0, s3 = 0;
  RsaMultiPrimeKeyInfo two{}, three{};
  const SignKey &k = SignKeys()[0];
  two.modulus = three.modulus = Item(k.n);
  two.count = 2;
  three.count = 3;
  RsaBlindedKeyInfo i2{&two, {}, {}}, i3{&three, {}, {}};
  ASSERT_EQ(rsa_priv_context_size(&s2, &i2, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(rsa_priv_context_size(&s3, &i3, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(s3 - s2, 3 * sizeof(MpInt));
}

// An update of 1.5 blocks writes one block and keeps half a block; the final
// refuses it and drops it, so the next block is not mixed with stale input.
TEST(RsaPrivate, PartialBlockIsDroppedAtFinal) {
  const SignKey &k = SignKeyNamed("k1024-3p-e65537.pem");
  KeyPtr key = PrivateKeyObject(k);
  PrivateOp op(key.get());
  ASSERT_EQ(op.rc(), 0);
  const auto kk = static_cast<uint32_t>(k.k());
  const auto &[x, y] = k.blocks[3];
  Bytes out;
  ASSERT_EQ(op.update(Concat(x, Bytes(x.begin(), x.begin() + kk / 2)), out, 2 * kk), 0);
  EXPECT_EQ(out, y);
  EXPECT_EQ(op.ctx()->buffered, static_cast<int32_t>(kk / 2));
  EXPECT_EQ(op.final(), ALG_E_NOT_WHOLE_BLOCK);
  EXPECT_EQ(op.ctx()->buffered, 0);
  EXPECT_EQ(Bytes(op.ctx()->block, op.ctx()->block + kk / 2), Bytes(kk / 2, 0)) << "wiped";
  ASSERT_EQ(op.update(x, out, kk), 0);
  EXPECT_EQ(out, y);
}

// A CRT half that goes wrong would hand out a y whose gcd with n is a prime:
// the result is checked against the public exponent and nothing is written.
int crt_one_half_wrong(const MpInt *in, int32_t count, MpInt *primes, MpInt *exponents,
                       const MpInt *coefficients, MpInt *out, const TkCancel *cancel) {
  int rc = modexp_crt(in, count, primes, exponents, coefficients, out, cancel);
  if (rc != 0) return rc;
  // out + (n / p0) agrees with out modulo every prime but the first.
  LocalMp others, sum;
  mp_set_word(1, &others);
  for (int32_t i = 1; i < count; ++i) {
    LocalMp t;
    mp_mul(&others, &primes[i], &t);
    mp_copy(&t, &others);
  }
  mp_add(out, &others, &sum);
  LocalMp n;
  mp_mul(&others, &primes[0], &n);
  return mp_mod(&sum, &n, out);
}

TEST(RsaPrivate, FaultyResultsAreNotWritten) {
  for (const char *name : {"k1024-2p-e3.pem", "k1031-4p-e65537.der"}) {
    SCOPED_TRACE(name);
    const SignKey &k = SignKeyNamed(name);
    KeyPtr key = PrivateKeyObject(k);
    PrivateOp op(key.get());
    ASSERT_EQ(op.rc(), 0);
    op.ctx()->arith.crtMultiPrime = crt_one_half_wrong;
    Bytes out;
    EXPECT_EQ(op.update(k.blocks[3].first, out, static_cast<uint32_t>(k.k())), ALG_E_BAD_DATA);
    EXPECT_TRUE(out.empty());
  }
  // A stored record whose modulus is another key's: every block refused.
  const SignKey &a = SignKeyNamed("k1024-2p-e3.pem"), &b = SignKeyNamed("k1024-3p-e65537.pem");
  MultiPrimeRecord mixed(b.n, a.e, a.d, a.primes, a.exponents, a.coefficients);
  KeyPtr key = RecordKeyObject(mixed);
  PrivateOp op(key.get());
  ASSERT_EQ(op.rc(), 0);
  Bytes out;
  EXPECT_EQ(op.update(a.blocks[3].first, out, 128), ALG_E_BAD_DATA);
  EXPECT_TRUE(out.empty());
}

// Records the operation cannot use, each with the code it gets and where.
TEST(RsaPrivate, UnusableRecords) {
  const SignKey &k = SignKeyNamed("k1024-2p-e3.pem");
  const Bytes b143 = {143}, b7 = {7}, b43 = {43}, b11 = {11}, b13 = {13}, b3 = {3}, b6 = {6};
  struct Case {
    std::string what;
    MultiPrimeRecord record;
    int derive;  // code of the blinded value's derive
    int size;    // context size, when derived
    int block;   // the first block, when initialised
  };
  Bytes evenP = k.primes[0];
  evenP.back() ^= 1;  // p + 1 or p - 1: even, under the odd stored n
  std::vector<Bytes> primes17(17, b3), exps17(17, b3), coefs17(16, b3);
  std::vector<Case> cases;
  cases.push_back({"one prime", MultiPrimeRecord(k.n, k.e, k.d, {k.primes[0]}, {k.exponents[0]}, {}),
                   TK_E_KEY_INFO_FORM, 0, 0});
  cases.push_back({"n = 143 below 2^8", MultiPrimeRecord(b143, b7, b43, {b11, b13}, {b3, b7}, {b6}),
                   TK_E_KEY_INFO_FORM, 0, 0});
  cases.push_back({"even prime, even n", EvenModulusRecord(k), TK_E_KEY_INFO_FORM, 0, 0});
  cases.push_back({"empty exponent", MultiPrimeRecord(k.n, Bytes(), k.d, k.primes, k.exponents, k.coefficients),
                   TK_E_KEY_INFO_FORM, 0, 0});
  cases.push_back({"17 primes", MultiPrimeRecord(k.n, k.e, k.d, primes17, exps17, coefs17), 0,
                   ALG_E_BAD_MODULUS, 0});
  cases.push_back({"even prime, odd n", MultiPrimeRecord(k.n, k.e, k.d, {evenP, k.primes[1]}, k.exponents, k.coefficients),
                   0, 0, ALG_E_BAD_MODULUS});
  cases.push_back({"empty coefficient", MultiPrimeRecord(k.n, k.e, k.d, k.primes, k.exponents, {Bytes()}),
                   0, 0, -ALG_E_BAD_DATA});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    tktest::AllocTracking tracking;
    {
      KeyPtr key = RecordKeyObject(c.record);
      RsaBlindedKeyInfo *info = nullptr;
      ASSERT_EQ(tk_key_get_info(key.get(), &info, &rsa_blinded_key_info_type), c.derive);
      if (c.derive != 0) continue;
      uint32_t size = 0;
      ASSERT_EQ(rsa_priv_context_size(&size, info, nullptr, nullptr, nullptr), c.size);
      if (c.size != 0) continue;
      PrivateOp op(key.get());
      if (c.block < 0) {
        EXPECT_EQ(op.rc(), -c.block) << "refused at init";
        continue;
      }
      ASSERT_EQ(op.rc(), 0);
      Bytes out;
      EXPECT_EQ(op.update(k.blocks[3].first, out, 128), c.block);
      EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(tracking.live(), 0);
    EXPECT_EQ(tracking.unwiped(), 0);
  }
  EXPECT_EQ(rsa_blinded_key_info_set(nullptr, nullptr), TK_E_INFO_UNSUPPORTED);
}

TEST(RsaPrivate, CancelStopsTheCrtStep) {
  const SignKey &k = SignKeyNamed("k2048-3p-e3.pem");
  KeyPtr key = PrivateKeyObject(k);
  PrivateOp op(key.get());
  ASSERT_EQ(op.rc(), 0);
  TkCancel stop = {[](void *) { return 1; }, nullptr};
  Bytes out;
  EXPECT_EQ(op.update(k.blocks[3].first, out, 256, &stop), ALG_E_CANCELLED);
  EXPECT_TRUE(out.empty());
  ASSERT_EQ(op.update(k.blocks[3].first, out, 256), 0);
  EXPECT_EQ(out, k.blocks[3].second);
}

// The derive, the init and a block with each allocation failing in turn.
TEST(RsaPrivate, AllocationFailures) {
  for (const char *name : {"k512-2p-e65537.pem", "k1031-4p-e65537.der"}) {
    SCOPED_TRACE(name);
    const SignKey &k = SignKeyNamed(name);
    tktest::ForEachAllocFailure([&](long failing) {
      int set = 0;
      KeyPtr key = PrivateKeyObject(k, false, &set);
      if (set != 0) return;
      PrivateOp op(key.get());
      if (op.rc() != 0) {
        EXPECT_NE(failing, 0);
        EXPECT_TRUE(op.rc() == TK_E_ALLOC || op.rc() == TK_E_KEY_INFO_FORM ||
                    op.rc() == ALG_E_ALLOC)
            << op.rc();
        return;
      }
      Bytes out;
      int rc = op.update(k.blocks[3].first, out, static_cast<uint32_t>(k.k()));
      if (rc == 0) {
        EXPECT_EQ(out, k.blocks[3].second);
      } else {
        EXPECT_EQ(rc, ALG_E_ALLOC);
      }
    });
  }
}

}  // namespace
