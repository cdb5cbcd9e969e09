// RSA key-info records: copies without leading zeros, the kind byte, the
// multi-prime stored form and the records derived from it.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "common/alloc_seam.h"
#include "toolkit/rsa.h"
#include "toolkit/rsa_test_support.h"
#include "toolkit/tk.h"

using rsatest::Bytes;
using rsatest::Concat;
using rsatest::Item;
using rsatest::ItemBytes;

namespace {

// Returns an owned key that the caller wraps in a KeyPtr. EXPECT is used because ASSERT expands to
// a plain return, which a function with a return value can't hold.
TkKey *NewKey() {
  TkKey *key = nullptr;
  EXPECT_EQ(tk_key_create(&key), 0);
  return key;
}

}  // namespace

// Sets a modulus with two zero bytes in front and an exponent with one, then reads the record back
// through the key.
TEST(RsaKeyInfo, PublicKeyIsCopiedWithoutLeadingZeros) {
  const rsatest::Key &k = rsatest::KeyNamed("openssl1024");
  Bytes n = Concat({0x00, 0x00}, k.n);
  Bytes e = Concat({0x00}, k.e);
  rsatest::KeyPtr key(NewKey());
  RsaPublicKeyInfo info{Item(n), Item(e)};
  ASSERT_EQ(tk_key_set_info(key.get(), tk_info_rsa_public_key, &info), 0);
  // The low byte of the tag is the kind: 0x86 after a public set, while the private set below
  // leaves 0. The mask ignores the higher bits.
  EXPECT_EQ(key->tag & 0xFFu, 0x86u);
  n.assign(n.size(), 0xEE);  // the key holds its own copy

  RsaPublicKeyInfo *stored = nullptr;
  ASSERT_EQ(tk_key_get_info(key.get(), &stored, &rsa_public_key_info_type), 0);
  EXPECT_EQ(ItemBytes(stored->modulus), k.n);
  EXPECT_EQ(ItemBytes(stored->publicExponent), k.e);
  EXPECT_EQ(key->infoList.count, 1u);  // the stored record, nothing derived

  // A public key has no private forms; a second set is refused.
  void *none = nullptr;
  // The public form can't be turned into a private one, so this is a form error and not an
  // empty-key error.
  EXPECT_EQ(tk_key_get_info(key.get(), &none, &rsa_private_key_info_type), TK_E_KEY_INFO_FORM);
  // The same valid record is refused because the key already holds one; a key takes a single set.
  EXPECT_EQ(tk_key_set_info(key.get(), tk_info_rsa_public_key, &info), TK_E_KEY_INFO_SET);
}

// Stripping goes all the way down: 00 00 00 becomes length 0 and not one zero byte, while 00 00 01
// 02 becomes 01 02.
TEST(RsaKeyInfo, ZeroItemsAreStoredEmpty) {
  Bytes zeros{0x00, 0x00, 0x00}, tail{0x00, 0x00, 0x01, 0x02};
  rsatest::KeyPtr key(NewKey());
  RsaPublicKeyInfo info{Item(zeros), Item(tail)};
  ASSERT_EQ(tk_key_set_info(key.get(), tk_info_rsa_public_key, &info), 0);
  RsaPublicKeyInfo *stored = nullptr;
  ASSERT_EQ(tk_key_get_info(key.get(), &stored, &rsa_public_key_info_type), 0);
  EXPECT_EQ(stored->modulus.length, 0);
  // An item of length 0 still carries a non-null address, so a null pointer is not the sign of an
  // empty item.
  EXPECT_NE(stored->modulus.data, nullptr);
  EXPECT_EQ(ItemBytes(stored->publicExponent), (Bytes{0x01, 0x02}));
}

// A two-prime key is stored as a multi-prime record; the two-prime and the
// public records are derived once, point into the stored bytes, and are
// found in the cache the next time.
TEST(RsaKeyInfo, PrivateKeyStoredAsMultiPrimeAndDerivedOnce) {
  const rsatest::Key &k = rsatest::KeyNamed("openssl2048");
  RsaPrivateKeyInfo info = rsatest::PrivateInfo(k);
  // Item only borrows its bytes, so paddedP has to stay alive until the set call below has copied
  // them.
  Bytes paddedP = Concat({0x00, 0x00, 0x00}, k.p);
  info.prime1 = Item(paddedP);
  rsatest::KeyPtr key(NewKey());
  ASSERT_EQ(tk_key_set_info(key.get(), tk_info_rsa_private_key, &info), 0);
  EXPECT_EQ(key->tag & 0xFFu, 0u);

  RsaMultiPrimeKeyInfo *multi = nullptr;
  ASSERT_EQ(tk_key_get_info(key.get(), &multi, &rsa_multiprime_key_info_type), 0);
  // Asserted, since the lines below index primes[1] and exponents[1].
  ASSERT_EQ(multi->count, 2);
  EXPECT_EQ(ItemBytes(multi->primes[0]), k.p);
  EXPECT_EQ(ItemBytes(multi->primes[1]), k.q);
  EXPECT_EQ(ItemBytes(multi->exponents[0]), k.dp);
  EXPECT_EQ(ItemBytes(multi->exponents[1]), k.dq);
  // There is one coefficient fewer than primes, so two primes leave only index 0.
  EXPECT_EQ(ItemBytes(multi->coefficients[0]), k.qinv);
  EXPECT_EQ(ItemBytes(multi->privateExponent), k.d);

  RsaPrivateKeyInfo *two = nullptr;
  ASSERT_EQ(tk_key_get_info(key.get(), &two, &rsa_private_key_info_type), 0);
  // Walks the two-prime record as eight adjacent TkItems starting at modulus. The order of want
  // must therefore follow the field order of RsaPrivateKeyInfo: n, e, d, p, q, dp, dq, qinv. A
  // reordered or inserted field breaks this loop.
  const TkItem *got = &two->modulus;
  const TkItem *want[8] = {&multi->modulus,    &multi->publicExponent, &multi->privateExponent,
                           &multi->primes[0],  &multi->primes[1],      &multi->exponents[0],
                           &multi->exponents[1], &multi->coefficients[0]};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(got[i].data, want[i]->data) << i;  // not copied: the stored bytes
    EXPECT_EQ(got[i].length, want[i]->length) << i;
  }
  RsaPublicKeyInfo *pub = nullptr;
  ASSERT_EQ(tk_key_get_info(key.get(), &pub, &rsa_public_key_info_type), 0);
  // Equal addresses, not just equal bytes, show that the public record shares the stored modulus
  // and is usable only as long as the key lives.
  EXPECT_EQ(pub->modulus.data, multi->modulus.data);
  EXPECT_EQ(pub->publicExponent.data, multi->publicExponent.data);
  const uint32_t entries = key->infoList.count;
  // One stored multi-prime record plus the derived two-prime and public ones.
  EXPECT_EQ(entries, 3u);

  RsaPrivateKeyInfo *two2 = nullptr;
  RsaPublicKeyInfo *pub2 = nullptr;
  ASSERT_EQ(tk_key_get_info(key.get(), &two2, &rsa_private_key_info_type), 0);
  ASSERT_EQ(tk_key_get_info(key.get(), &pub2, &rsa_public_key_info_type), 0);
  // The same pointer and an unchanged entry count together rule out a second derive.
  EXPECT_EQ(two2, two);
  EXPECT_EQ(pub2, pub);
  EXPECT_EQ(key->infoList.count, entries);
}

TEST(RsaKeyInfo, MultiPrimeCounts) {
  // These numbers form no real key: 5 * 7 * 11 is 385, not 11. Storing checks the shape of the
  // record and not its arithmetic, so small values are enough here.
  Bytes n{0x00, 0x0B}, e{0x03}, d{0x07}, p{0x00, 0x05}, q{0x07}, r{0x0B};
  TkItem primes[3] = {Item(p), Item(q), Item(r)};
  TkItem exps[3] = {Item(d), Item(d), Item(d)};
  // Two coefficients for three primes, as the stored form takes count - 1 of them.
  TkItem coefs[2] = {Item(e), Item(e)};

  // Three primes: no two-prime form, the public form derives.
  {
    rsatest::KeyPtr key(NewKey());
    RsaMultiPrimeKeyInfo info{Item(n), Item(e), Item(d), 3, primes, exps, coefs};
    ASSERT_EQ(tk_key_set_info(key.get(), tk_info_rsa_multiprime_key, &info), 0);
    RsaMultiPrimeKeyInfo *stored = nullptr;
    ASSERT_EQ(tk_key_get_info(key.get(), &stored, &rsa_multiprime_key_info_type), 0);
    EXPECT_EQ(stored->count, 3);
    // Stripping also reaches the array items: 00 05 is stored as 05.
    EXPECT_EQ(ItemBytes(stored->primes[0]), Bytes{0x05});
    EXPECT_EQ(ItemBytes(stored->primes[2]), Bytes{0x0B});
    EXPECT_EQ(ItemBytes(stored->coefficients[1]), Bytes{0x03});
    void *two = nullptr;
    EXPECT_EQ(tk_key_get_info(key.get(), &two, &rsa_private_key_info_type), TK_E_KEY_INFO_FORM);
    RsaPublicKeyInfo *pub = nullptr;
    ASSERT_EQ(tk_key_get_info(key.get(), &pub, &rsa_public_key_info_type), 0);
    EXPECT_EQ(ItemBytes(pub->modulus), Bytes{0x0B});
  }
  // One prime is stored; it has no two-prime form.
  {
    rsatest::KeyPtr key(NewKey());
    // With a count of 1 there are count - 1 = 0 coefficients, so a null array is accepted here,
    // unlike in the count 2 case below.
    RsaMultiPrimeKeyInfo info{Item(n), Item(e), Item(d), 1, primes, exps, nullptr};
    ASSERT_EQ(tk_key_set_info(key.get(), tk_info_rsa_multiprime_key, &info), 0);
    void *two = nullptr;
    EXPECT_EQ(tk_key_get_info(key.get(), &two, &rsa_private_key_info_type), TK_E_KEY_INFO_FORM);
  }
  // Counts below one, missing arrays and a missing record are refused and
  // leave the key empty.
  struct Bad {
    int32_t count;
    TkItem *primes, *exps, *coefs;
  };
  // INT32_MIN is the count for which count - 1 no longer fits in 32 bits. The null-array rows use
  // a count of 2, where each of the three arrays has at least one entry to read.
  for (const Bad &b : std::vector<Bad>{{0, primes, exps, coefs},
                                       {-1, primes, exps, coefs},
                                       {INT32_MIN, primes, exps, coefs},
                                       {2, nullptr, exps, coefs},
                                       {2, primes, nullptr, coefs},
                                       {2, primes, exps, nullptr}}) {
    rsatest::KeyPtr key(NewKey());
    RsaMultiPrimeKeyInfo info{Item(n), Item(e), Item(d), b.count, b.primes, b.exps, b.coefs};
    EXPECT_EQ(tk_key_set_info(key.get(), tk_info_rsa_multiprime_key, &info), TK_E_BAD_INFO)
        << b.count;
    void *v = nullptr;
    // The empty-key code shows that the refused set left no half-built record behind.
    EXPECT_EQ(tk_key_get_info(key.get(), &v, &rsa_multiprime_key_info_type), TK_E_KEY_EMPTY);
  }
  rsatest::KeyPtr key(NewKey());
  // One key serves both calls: had the first null record occupied it, the second would answer
  // TK_E_KEY_INFO_SET.
  EXPECT_EQ(tk_key_set_info(key.get(), tk_info_rsa_private_key, nullptr), TK_E_BAD_INFO);
  EXPECT_EQ(tk_key_set_info(key.get(), tk_info_rsa_public_key, nullptr), TK_E_BAD_INFO);
  // This derive slot refuses even with a null destination.
  EXPECT_EQ(tk_info_no_derive(nullptr, key.get()), TK_E_KEY_INFO_FORM);
}

// Every allocation of storing and deriving may fail: the code is 518, the
// key can still be destroyed, nothing leaks and everything is wiped.
TEST(RsaKeyInfo, AllocationFailures) {
  const rsatest::Key &k = rsatest::KeyNamed("openssl512");
  tktest::ForEachAllocFailure([&](long failing) {
    TkKey *key = nullptr;
    // Without a key there is nothing to check or destroy in this run.
    if (tk_key_create(&key) != 0) return;
    RsaPrivateKeyInfo info = rsatest::PrivateInfo(k);
    int rc = tk_key_set_info(key, tk_info_rsa_private_key, &info);
    RsaPrivateKeyInfo *two = nullptr;
    RsaPublicKeyInfo *pub = nullptr;
    // Each step runs only after the previous one succeeded, so two and pub are set whenever rc is
    // still 0.
    if (rc == 0) rc = tk_key_get_info(key, &two, &rsa_private_key_info_type);
    if (rc == 0) rc = tk_key_get_info(key, &pub, &rsa_public_key_info_type);
    // In the run with failing == 0 the whole chain has to succeed; the other runs may end in
    // success or in the allocation code, but in no other error.
    if (failing == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(ItemBytes(two->prime2), k.q);
      EXPECT_EQ(ItemBytes(pub->modulus), k.n);
    } else {
      EXPECT_TRUE(rc == 0 || rc == TK_E_ALLOC) << rc;
    }
    // Runs on success and failure alike, and after the reads above, because two and pub point into
    // the key.
    tk_key_destroy(&key);
  });
}
