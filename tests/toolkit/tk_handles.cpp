// Handle checks and info kinds of the object layer: every entry point given
// the wrong kind of handle answers its bad-object code without reading past
// the record it was handed, algorithm-info types are refused on keys
// whatever the key holds, and item copies refuse items that claim bytes they
// do not have.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/alloc_seam.h"
#include "toolkit/info_generic.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/rsa.h"
#include "toolkit/sha1.h"
#include "toolkit/sigcheck.h"
#include "toolkit/tk.h"

namespace {

// A heap block holding a copy of `size` bytes (or zeros), freed at scope end;
// the sanitizer sees its exact size, so any read past it is reported.
struct Block {
  void *p;
  explicit Block(size_t size, const void *from = nullptr) : p(tkmem_alloc(size)) {
    if (from != nullptr) {
      std::memcpy(p, from, size);
    } else {
      std::memset(p, 0, size);
    }
    size_ = size;
  }
  ~Block() {
    tkmem_fill(p, 0, size_);
    tkmem_free(p);
  }
  Block(const Block &) = delete;
  Block &operator=(const Block &) = delete;
  TkAlgorithm *alg() const { return static_cast<TkAlgorithm *>(p); }
  TkKey *key() const { return static_cast<TkKey *>(p); }

 private:
  size_t size_;
};

struct Objects {
  TkAlgorithm *alg = nullptr;  // a signature object, verify-initialised
  TkKey *key = nullptr;        // an RSA public key
  uint8_t n[16] = {0xC1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x11};
  uint8_t e[3] = {1, 0, 1};
  Objects() {
    EXPECT_EQ(tk_alg_create(&alg), 0);
    EXPECT_EQ(tk_alg_set_info(alg, tk_info_sig_alg, nullptr), 0);
    EXPECT_EQ(tk_key_create(&key), 0);
    RsaPublicKeyInfo info{{n, sizeof n}, {e, sizeof e}};
    EXPECT_EQ(tk_key_set_info(key, tk_info_rsa_public_key, &info), 0);
    EXPECT_EQ(tk_verify_init(alg, key, sigcheck_builtin_methods, nullptr), 0);
  }
  ~Objects() {
    tk_alg_destroy(&alg);
    tk_key_destroy(&key);
  }
};

TEST(TkHandles, EveryEntryPointRefusesEachWrongKindOfHandle) {
  Objects live;
  // Wrong handles, each in a block of its own exact size.
  Block keyRecord(sizeof(TkKey), live.key);        // a key where an algorithm is wanted
  Block algRecord(sizeof(TkAlgorithm), live.alg);  // an algorithm where a key is wanted
  Block zeroSmall(sizeof(TkKey));                  // zeros, the smaller record's size
  Block zeroLarge(sizeof(TkAlgorithm));
  // The copies above are stale (their self pointers name the live objects),
  // so the live objects themselves serve as the other kind.
  struct Wrong {
    const char *what;
    TkAlgorithm *alg;  // handed where an algorithm (or random) is expected
    TkKey *key;        // handed where a key is expected
  };
  const Wrong wrongs[] = {
      {"key for algorithm / algorithm for key", reinterpret_cast<TkAlgorithm *>(live.key),
       reinterpret_cast<TkKey *>(live.alg)},
      {"stale copy", algRecord.alg(), keyRecord.key()},
      {"stale copy of the other kind", keyRecord.alg(), algRecord.key()},
      {"zeroed small record", zeroSmall.alg(), zeroSmall.key()},
      {"zeroed large record", zeroLarge.alg(), zeroLarge.key()},
  };
  const uint8_t data[4] = {1, 2, 3, 4};
  uint8_t out[64];
  uint32_t outLen = 0;
  for (const Wrong &w : wrongs) {
    SCOPED_TRACE(w.what);
    EXPECT_EQ(tk_alg_check(w.alg), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_key_check(w.key), TK_E_BAD_KEY);
    EXPECT_EQ(tk_random_check(w.alg), TK_E_BAD_RANDOM);
    EXPECT_EQ(tk_alg_set_info(w.alg, tk_info_sig_alg, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_verify_init(w.alg, live.key, sigcheck_builtin_methods, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_verify_init(live.alg, w.key, sigcheck_builtin_methods, nullptr), TK_E_BAD_KEY);
    EXPECT_EQ(tk_private_init(w.alg, live.key, sigcheck_builtin_methods, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_private_init(live.alg, w.key, sigcheck_builtin_methods, nullptr), TK_E_BAD_KEY);
    EXPECT_EQ(tk_alg_init_no_key(w.alg, nullptr, nullptr, sigcheck_builtin_methods), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_alg_init_no_key(live.alg, w.key, nullptr, sigcheck_builtin_methods), TK_E_BAD_KEY);
    EXPECT_EQ(tk_verify_update(w.alg, data, sizeof data, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_verify_final(w.alg, data, sizeof data, nullptr, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_verify_final(live.alg, data, sizeof data, w.alg, nullptr), TK_E_BAD_RANDOM);
    EXPECT_EQ(tk_random_generate(w.alg, out, sizeof out, nullptr), TK_E_BAD_RANDOM);
    EXPECT_EQ(tk_key_set_info(w.key, tk_info_rsa_public_key, nullptr), TK_E_BAD_KEY);
    EXPECT_EQ(pkcs1_sig_sign(w.alg, out, &outLen, sizeof out, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_sign_init(w.alg, live.key, tk_default_methods, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_sign_init(live.alg, w.key, tk_default_methods, nullptr), TK_E_BAD_KEY);
    EXPECT_EQ(tk_sign_update(w.alg, data, sizeof data, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_sign_final(w.alg, out, &outLen, sizeof out, nullptr, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_sign_final(live.alg, out, &outLen, sizeof out, w.alg, nullptr), TK_E_BAD_RANDOM);
    EXPECT_EQ(tk_encrypt_init(w.alg, live.key, tk_default_methods, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_encrypt_init(live.alg, w.key, tk_default_methods, nullptr), TK_E_BAD_KEY);
    EXPECT_EQ(tk_decrypt_init(w.alg, live.key, tk_default_methods, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_decrypt_init(live.alg, w.key, tk_default_methods, nullptr), TK_E_BAD_KEY);
    EXPECT_EQ(tk_cipher_update(w.alg, out, &outLen, sizeof out, data, sizeof data, nullptr),
              TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_cipher_final(w.alg, out, &outLen, sizeof out, nullptr, nullptr), TK_E_BAD_ALGORITHM);
    EXPECT_EQ(tk_cipher_final(live.alg, out, &outLen, sizeof out, w.alg, nullptr), TK_E_BAD_RANDOM);
    // Destroy leaves a record that is not its kind alone and nulls the handle.
    TkAlgorithm *a = w.alg;
    tk_alg_destroy(&a);
    EXPECT_EQ(a, nullptr);
    TkKey *k = w.key;
    tk_key_destroy(&k);
    EXPECT_EQ(k, nullptr);
  }
  // The live objects survived all of it: the signature object still runs.
  EXPECT_EQ(tk_verify_update(live.alg, data, sizeof data, nullptr), 0);
  EXPECT_EQ(live.key->self, live.key);
  EXPECT_EQ(live.alg->self, live.alg);
  // An algorithm object that is no random generator answers its kind.
  EXPECT_EQ(tk_random_generate(live.alg, out, sizeof out, nullptr), TK_E_WRONG_KIND);
}

// Keys holding a byte item or a private key keep the kind byte 0, the kind
// every algorithm-info getter answers: the getter's kind decides alone.
TEST(TkHandles, AlgorithmInfoTypesAreRefusedOnKeysWhateverTheyHold) {
  uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TkItem item{bytes, sizeof bytes};
  RsaPrivateKeyInfo priv{};
  TkItem *fields[] = {&priv.modulus,   &priv.publicExponent, &priv.privateExponent,
                      &priv.prime1,    &priv.prime2,         &priv.exponent1,
                      &priv.exponent2, &priv.coefficient};
  for (TkItem *f : fields) *f = item;
  RsaPublicKeyInfo pub{item, item};
  struct Holding {
    const char *what;
    TkInfoGetter getter;
    const void *info;
  } holdings[] = {{"nothing", nullptr, nullptr},
                  {"byte item", tk_info_byte_item, &item},
                  {"private key", tk_info_rsa_private_key, &priv},
                  {"public key", tk_info_rsa_public_key, &pub}};
  const TkInfoGetter algorithmGetters[] = {tk_info_sha1, tk_info_sig_alg, tk_info_saved_state,
                                           tk_info_param_pair};
  for (const Holding &h : holdings) {
    SCOPED_TRACE(h.what);
    TkKey *key = nullptr;
    ASSERT_EQ(tk_key_create(&key), 0);
    if (h.getter != nullptr) {
      ASSERT_EQ(tk_key_set_info(key, h.getter, h.info), 0);
    }
    const uint32_t count = key->infoList.count;
    for (TkInfoGetter g : algorithmGetters) {
      EXPECT_EQ(tk_key_set_info(key, g, &item), TK_E_WRONG_KIND);
      EXPECT_EQ(key->infoList.count, count);
    }
    tk_key_destroy(&key);
  }
  // The other direction: a key-info getter on an algorithm object.
  TkAlgorithm *alg = nullptr;
  ASSERT_EQ(tk_alg_create(&alg), 0);
  EXPECT_EQ(tk_alg_set_info(alg, tk_info_rsa_public_key, &pub), TK_E_BAD_INFO_TYPE);
  EXPECT_EQ(tk_alg_set_info(alg, tk_info_byte_item, &item), TK_E_BAD_INFO_TYPE);
  tk_alg_destroy(&alg);
}

// Every key-info set that copies items refuses an item with a negative
// length or with bytes behind a null pointer (513) and pushes nothing.
TEST(TkHandles, ItemCopiesRefuseItemsWithoutTheirBytes) {
  uint8_t bytes[8] = {0, 2, 3, 4, 5, 6, 7, 9};
  const TkItem good{bytes, sizeof bytes};
  const TkItem bad[] = {{nullptr, 4}, {bytes, -1}, {nullptr, -1}};
  // Each slot fills a record with good items, spoils item `i`, and sets it.
  struct Slot {
    const char *what;
    int items;
    std::function<int(TkKey *, int, const TkItem &)> set;
  };
  const Slot slots[] = {
      {"RSA public key", 2,
       [&](TkKey *key, int i, const TkItem &b) {
         RsaPublicKeyInfo r{good, good};
         (i == 0 ? r.modulus : r.publicExponent) = b;
         return tk_key_set_info(key, tk_info_rsa_public_key, &r);
       }},
      {"RSA private key", 8,
       [&](TkKey *key, int i, const TkItem &b) {
         RsaPrivateKeyInfo r{good, good, good, good, good, good, good, good};
         reinterpret_cast<TkItem *>(&r)[i] = b;
         return tk_key_set_info(key, tk_info_rsa_private_key, &r);
       }},
      {"RSA multi-prime key", 3 + 3 + 3 + 2,
       [&](TkKey *key, int i, const TkItem &b) {
         TkItem primes[3] = {good, good, good}, exps[3] = {good, good, good}, coefs[2] = {good, good};
         RsaMultiPrimeKeyInfo r{good, good, good, 3, primes, exps, coefs};
         TkItem *all[] = {&r.modulus, &r.publicExponent, &r.privateExponent, &primes[0], &primes[1],
                          &primes[2], &exps[0],          &exps[1],           &exps[2],    &coefs[0],
                          &coefs[1]};
         *all[i] = b;
         return tk_key_set_info(key, tk_info_rsa_multiprime_key, &r);
       }},
      {"byte item", 1,
       [&](TkKey *key, int, const TkItem &b) { return tk_key_set_info(key, tk_info_byte_item, &b); }},
  };
  for (const Slot &s : slots) {
    for (int i = 0; i < s.items; ++i) {
      for (const TkItem &b : bad) {
        SCOPED_TRACE(std::string(s.what) + " item " + std::to_string(i) + " length " +
                     std::to_string(b.length));
        tktest::AllocTracking tracking;
        TkKey *key = nullptr;
        ASSERT_EQ(tk_key_create(&key), 0);
        EXPECT_EQ(s.set(key, i, b), TK_E_BAD_INFO);
        EXPECT_EQ(key->infoList.count, 0u);
        EXPECT_EQ(key->tag & 0xFFu, 0u);
        void *value = nullptr;
        EXPECT_EQ(tk_key_get_info(key, &value, &rsa_public_key_info_type), TK_E_KEY_EMPTY);
        tk_key_destroy(&key);
        EXPECT_EQ(tracking.live(), 0);
        EXPECT_EQ(tracking.unwiped(), 0);
      }
    }
    // The same record with good items is taken.
    TkKey *key = nullptr;
    ASSERT_EQ(tk_key_create(&key), 0);
    EXPECT_EQ(s.set(key, 0, good), 0) << s.what;
    tk_key_destroy(&key);
  }
}

}  // namespace
