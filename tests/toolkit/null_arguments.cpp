// Null arguments at the object interface's entry points: every null
// argument that an entry point needs (an output length, data or a signature
// of non-zero length, an output buffer with room, a blob or an info record
// where the type takes one) answers 513 once the handles have passed, before
// anything is touched: afterwards the object still completes its operation
// with the right result.  Null handles keep their own codes (516, 530, 539),
// a null method list reads as an empty one (545), and info types that take
// no record accept a null one.  Meant to run under ASan as well.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/sign_test_support.h"
#include "toolkit/des.h"
#include "toolkit/ec.h"
#include "toolkit/info_further.h"
#include "toolkit/info_generic.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/random.h"
#include "toolkit/rc4.h"
#include "toolkit/rsa.h"
#include "toolkit/rsa_keygen.h"
#include "toolkit/sha1.h"
#include "toolkit/tk.h"

namespace {

using namespace signtest;

// Owns one algorithm object for the length of a scope. Creation is checked with EXPECT_EQ because
// gtest's fatal ASSERT macros return from the enclosing function and cannot be used in a
// constructor, so a failed creation is reported and the test runs on. Copying is deleted because
// two owners of one handle would destroy it twice.
struct Alg {
  TkAlgorithm *a = nullptr;
  Alg() { EXPECT_EQ(tk_alg_create(&a), 0); }
  ~Alg() { tk_alg_destroy(&a); }
  Alg(const Alg &) = delete;
  Alg &operator=(const Alg &) = delete;
};

// Key-object counterpart of Alg, under the same ownership rule. The raw handle stays public
// because rows pass it straight to the entry points and the second test reads its infoList.
struct Key {
  TkKey *k = nullptr;
  Key() { EXPECT_EQ(tk_key_create(&k), 0); }
  ~Key() { tk_key_destroy(&k); }
  Key(const Key &) = delete;
  Key &operator=(const Key &) = delete;
};

// Names the Fixture object whose operation must still come out right after a case. kNone skips
// that check, as in the rows that repeat an init call with a null method list.
enum class Target { kNone, kSigner, kVerifier, kEncrypt, kDecrypt, kRandom };

// One object of each family, initialised and ready for its operation.
struct Fixture {
  // Members are initialised in declaration order, so sk has to stay first: msg, sig, k and both
  // key objects are read out of it.
  const SignKey &sk = SignKeyNamed("k512-2p-e65537.pem");
  // msg and sig are the two halves of one stored pair: ExpectIntact signs the first and compares
  // the result with the second, and also verifies the second against the first.
  const Bytes &msg = sk.sigs[1].first;
  const Bytes &sig = sk.sigs[1].second;
  // Serves as the signature length and as the buffer size for one encrypted block.
  const uint32_t k = static_cast<uint32_t>(sk.k());
  KeyPtr priv = PrivateKeyObject(sk);
  KeyPtr pub = PublicKeyObject(sk.n, sk.e);
  // Declared after priv and pub, so destroyed before them: members go in reverse order, and no
  // algorithm object here outlives the key it was initialised with. fresh is given neither info
  // nor an init call, for the rows that need an object in that state.
  Alg signer, verifier, digest, enc, dec, random, gen, fresh;
  Bytes plain = {1, 2, 3, 4, 5, 6, 7};
  Bytes cipher;  // plain under the public key, made before the row runs

  // The random generator has to be ready first, because the Encrypt call further down hands it to
  // tk_cipher_final. Everything else may be set up in any order as long as each object gets its
  // info before its init call.
  Fixture() {
    EXPECT_EQ(tk_alg_set_info(random.a, tk_info_sha1_random, nullptr), 0);
    EXPECT_EQ(tk_random_init(random.a, tk_default_methods, nullptr), 0);
    // A constant seed, so the generator is fed the same input in every run.
    const Bytes seed(32, 0x5C);
    EXPECT_EQ(tk_random_seed(random.a, seed.data(), 32, nullptr), 0);
    EXPECT_EQ(tk_alg_set_info(signer.a, tk_info_sig_alg, nullptr), 0);
    EXPECT_EQ(tk_sign_init(signer.a, priv.get(), tk_default_methods, nullptr), 0);
    EXPECT_EQ(tk_alg_set_info(verifier.a, tk_info_sig_alg, nullptr), 0);
    EXPECT_EQ(tk_verify_init(verifier.a, pub.get(), tk_default_methods, nullptr), 0);
    EXPECT_EQ(tk_alg_set_info(digest.a, tk_info_sha1, nullptr), 0);
    // A plain digest is driven through the verification calls and takes no key, hence the null
    // second argument. The object is fully initialised so that the digest rows are refused for
    // their null argument and not for a missing init.
    EXPECT_EQ(tk_verify_init(digest.a, nullptr, tk_default_methods, nullptr), 0);
    EXPECT_EQ(tk_alg_set_info(dec.a, tk_info_pkcs1_private, nullptr), 0);
    EXPECT_EQ(tk_decrypt_init(dec.a, priv.get(), tk_default_methods, nullptr), 0);
    EXPECT_EQ(tk_alg_set_info(enc.a, tk_info_pkcs1_public, nullptr), 0);
    // Encrypt runs one whole encryption on enc to fill cipher, so the init after it puts enc back
    // at the start of a message. Without that, the rows and ExpectIntact would depend on the state
    // in which the first encryption left the object.
    EXPECT_EQ(Encrypt(&cipher), 0);
    EXPECT_EQ(tk_encrypt_init(enc.a, pub.get(), tk_default_methods, nullptr), 0);
    // The bytes 01 00 01 are the exponent 0x010001 = 65537, and read the same in either byte
    // order. Static storage keeps them valid after the constructor returns, whether or not the
    // info setter copies them; the cast is there because the item holds a non-const pointer.
    static const uint8_t f4[] = {1, 0, 1};
    RsaKeyGenParams params = {512, 2, {const_cast<uint8_t *>(f4), 3}};
    EXPECT_EQ(tk_alg_set_info(gen.a, tk_info_rsa_keygen, &params), 0);
    EXPECT_EQ(tk_generate_init(gen.a, tk_default_methods, nullptr), 0);
  }

  // Initialises enc itself, so it can be called in any state of that object. The length from the
  // update is overwritten by the one from the final call, and both write at the start of out: this
  // relies on the update only collecting the short plaintext and producing no output. On failure
  // out ends up empty and the first error code is returned.
  int Encrypt(Bytes *out) {
    int rc = tk_encrypt_init(enc.a, pub.get(), tk_default_methods, nullptr);
    out->assign(k, 0);
    uint32_t len = 0;
    if (rc == 0)
      rc = tk_cipher_update(enc.a, out->data(), &len, k, plain.data(),
                            static_cast<uint32_t>(plain.size()), nullptr);
    if (rc == 0) rc = tk_cipher_final(enc.a, out->data(), &len, k, random.a, nullptr);
    out->resize(rc == 0 ? len : 0);
    return rc;
  }

  // Unlike Encrypt this does no init: dec must already be initialised, either by the constructor
  // or by having finished an earlier message. The decryption row in the table completes one
  // message before ExpectIntact calls this again, so it also relies on tk_cipher_final leaving the
  // object ready for the next one. As in Encrypt, only the final call's length counts.
  int Decrypt(const Bytes &in, Bytes *out) {
    out->assign(k, 0);
    uint32_t len = 0;
    int rc = tk_cipher_update(dec.a, out->data(), &len, k, in.data(),
                              static_cast<uint32_t>(in.size()), nullptr);
    if (rc == 0) rc = tk_cipher_final(dec.a, out->data(), &len, k, nullptr, nullptr);
    out->resize(rc == 0 ? len : 0);
    return rc;
  }

  // The target's operation runs to its right result after the row.
  void ExpectIntact(Target t) {
    // A failed ASSERT below returns from this method alone, so the loop in the test still goes on
    // to the next case.
    switch (t) {
      case Target::kNone:
        return;
      // Signs the stored message and expects the stored signature. If the refused call had fed
      // anything into the running digest, the signature would differ, so equality shows more than
      // a zero status would.
      case Target::kSigner: {
        ASSERT_EQ(tk_sign_update(signer.a, msg.data(), static_cast<uint32_t>(msg.size()), nullptr),
                  0);
        // out keeps its full k bytes and is compared whole.
        Bytes out(k);
        uint32_t len = 0;
        ASSERT_EQ(tk_sign_final(signer.a, out.data(), &len, k, nullptr, nullptr), 0);
        EXPECT_EQ(out, sig);
        return;
      }
      // The same idea from the other side: stray input taken in by the refused call would make the
      // known good signature fail here.
      case Target::kVerifier:
        ASSERT_EQ(
            tk_verify_update(verifier.a, msg.data(), static_cast<uint32_t>(msg.size()), nullptr),
            0);
        EXPECT_EQ(tk_verify_final(verifier.a, sig.data(), k, nullptr, nullptr), 0);
        return;
      // PKCS #1 public-key encryption pads with random bytes, so the ciphertext cannot be compared
      // with a fixed value. It is sent through dec instead, and the recovered plaintext is
      // compared.
      case Target::kEncrypt: {
        Bytes c, p;
        uint32_t len = 0;
        // A null output buffer is acceptable here because the room is given as 0; the length
        // pointer is still required.
        ASSERT_EQ(tk_cipher_update(enc.a, nullptr, &len, 0, plain.data(),
                                   static_cast<uint32_t>(plain.size()), nullptr),
                  0);
        c.assign(k, 0);
        ASSERT_EQ(tk_cipher_final(enc.a, c.data(), &len, k, random.a, nullptr), 0);
        ASSERT_EQ(Decrypt(c, &p), 0);
        EXPECT_EQ(p, plain);
        return;
      }
      // Uses the ciphertext made in the constructor, so this check does not depend on enc after
      // the row has run.
      case Target::kDecrypt: {
        Bytes p;
        ASSERT_EQ(Decrypt(cipher, &p), 0);
        EXPECT_EQ(p, plain);
        return;
      }
      // Only the status is checked; the bytes drawn are not compared with anything.
      case Target::kRandom: {
        uint8_t out[16];
        EXPECT_EQ(tk_random_generate(random.a, out, sizeof out, nullptr), 0);
        return;
      }
    }
  }
};

// One row of the table. The callable gets a Fixture of its own and may hold further expectations
// besides the status it returns, which is compared with want.
struct Case {
  const char *what;
  std::function<int(Fixture &)> call;
  int want;
  Target intact;
};

// Turns a getter into the descriptor address it writes through its out pointer, for entry points
// that take the type itself. The getter's own return value, which tells algorithm types from key
// types, is dropped.
const void *Descriptor(TkInfoGetter getter) {
  const void *d = nullptr;
  getter(&d);
  return d;
}

// The locals at the top are captured by reference and shared by all rows, so a row that checks one
// of them must reset it first. Objects are not shared: each row runs on a new Fixture, and a row
// that leaves an object unusable cannot affect the next.
TEST(NullArguments, EveryEntryPoint) {
  uint8_t buf[512] = {};
  uint32_t len = 0;
  void *value = nullptr;
  TkItem item{};
  const TkAlgInfoType *sha1Type = static_cast<const TkAlgInfoType *>(Descriptor(tk_info_sha1));
  const Case cases[] = {
      // objects and info
      {"tk_alg_create: no handle variable", [](Fixture &) { return tk_alg_create(nullptr); },
       TK_E_BAD_ALGORITHM, Target::kNone},
      {"tk_key_create: no handle variable", [](Fixture &) { return tk_key_create(nullptr); },
       TK_E_BAD_KEY, Target::kNone},
      {"tk_alg_destroy / tk_key_destroy: no handle variable",
       [](Fixture &) {
         // The row's result is the constant 0, so it passes when both calls simply return.
         tk_alg_destroy(nullptr);
         tk_key_destroy(nullptr);
         return 0;
       },
       0, Target::kNone},
      {"tk_alg_set_info: no getter",
       [&](Fixture &f) { return tk_alg_set_info(f.fresh.a, nullptr, buf); }, TK_E_BAD_INFO_TYPE,
       Target::kNone},
      {"tk_key_set_info: no getter",
       [&](Fixture &f) { return tk_key_set_info(f.pub.get(), nullptr, buf); },
       TK_E_BAD_INFO_TYPE, Target::kVerifier},
      {"tk_alg_set_info_checked: no object",
       [&](Fixture &) { return tk_alg_set_info_checked(nullptr, sha1Type, nullptr); },
       TK_E_BAD_ALGORITHM, Target::kNone},
      {"tk_alg_set_info_checked: no type",
       [&](Fixture &f) { return tk_alg_set_info_checked(f.fresh.a, nullptr, buf); }, TK_E_BAD_INFO,
       Target::kNone},
      {"tk_key_set_info_strict: no type",
       [&](Fixture &f) { return tk_key_set_info_strict(f.pub.get(), nullptr, buf); },
       TK_E_BAD_INFO, Target::kVerifier},
      {"tk_alg_get_info: no object",
       [&](Fixture &) { return tk_alg_get_info(nullptr, &value, sha1Type); }, TK_E_BAD_ALGORITHM,
       Target::kNone},
      {"tk_alg_get_info: no value",
       [&](Fixture &f) { return tk_alg_get_info(f.digest.a, nullptr, sha1Type); }, TK_E_BAD_INFO,
       Target::kNone},
      {"tk_alg_get_info: no type",
       [&](Fixture &f) { return tk_alg_get_info(f.digest.a, &value, nullptr); }, TK_E_BAD_INFO,
       Target::kNone},
      {"tk_key_get_info: no value",
       [&](Fixture &f) {
         return tk_key_get_info(f.priv.get(), nullptr, &rsa_blinded_key_info_type);
       },
       TK_E_BAD_INFO, Target::kSigner},
      {"tk_key_get_info: no type",
       [&](Fixture &f) { return tk_key_get_info(f.priv.get(), &value, nullptr); }, TK_E_BAD_INFO,
       Target::kSigner},
      // signing
      {"tk_sign_update: no data",
       [](Fixture &f) { return tk_sign_update(f.signer.a, nullptr, 5, nullptr); }, TK_E_BAD_INFO,
       Target::kSigner},
      {"tk_sign_update: no data, no length",
       [](Fixture &f) { return tk_sign_update(f.signer.a, nullptr, 0, nullptr); }, 0,
       Target::kSigner},
      {"tk_sign_final: no output length",
       [&](Fixture &f) {
         // The buffer and its stated room are valid, which leaves the missing length pointer as
         // the only reason to refuse.
         return tk_sign_final(f.signer.a, buf, nullptr, sizeof buf, nullptr, nullptr);
       },
       TK_E_BAD_INFO, Target::kSigner},
      {"tk_sign_final: no output buffer with room",
       [&](Fixture &f) {
         return tk_sign_final(f.signer.a, nullptr, &len, sizeof buf, nullptr, nullptr);
       },
       TK_E_BAD_INFO, Target::kSigner},
      {"tk_sign_final: no output buffer, no room (names k)",
       [&](Fixture &f) {
         // Cleared so that the length checked below must come from this call and not from an
         // earlier row. With no room the null buffer is not an error in itself: the call works as
         // a size query, storing k and answering TK_E_OUTPUT_SHORT. The signer check afterwards
         // shows that such a query does not use up the signing operation.
         len = 0;
         int rc = tk_sign_final(f.signer.a, nullptr, &len, 0, nullptr, nullptr);
         EXPECT_EQ(len, f.k);
         return rc;
       },
       TK_E_OUTPUT_SHORT, Target::kSigner},
      {"tk_sign_init: no method list",
       [](Fixture &f) { return tk_sign_init(f.signer.a, f.priv.get(), nullptr, nullptr); },
       TK_E_NO_METHOD, Target::kNone},
      // verification
      {"tk_verify_update (signature): no data",
       [](Fixture &f) { return tk_verify_update(f.verifier.a, nullptr, 5, nullptr); },
       TK_E_BAD_INFO, Target::kVerifier},
      {"tk_verify_update (digest): no data",
       [](Fixture &f) { return tk_verify_update(f.digest.a, nullptr, 5, nullptr); },
       TK_E_BAD_INFO, Target::kNone},
      {"tk_verify_final (signature): no signature",
       [](Fixture &f) { return tk_verify_final(f.verifier.a, nullptr, 128, nullptr, nullptr); },
       TK_E_BAD_INFO, Target::kVerifier},
      {"tk_verify_final (digest): no digest",
       [](Fixture &f) { return tk_verify_final(f.digest.a, nullptr, 20, nullptr, nullptr); },
       TK_E_BAD_INFO, Target::kNone},
      {"tk_verify_init: no method list",
       [](Fixture &f) { return tk_verify_init(f.verifier.a, f.pub.get(), nullptr, nullptr); },
       TK_E_NO_METHOD, Target::kNone},
      {"tk_private_init: no method list",
       [](Fixture &f) { return tk_private_init(f.dec.a, f.priv.get(), nullptr, nullptr); },
       TK_E_NO_METHOD, Target::kNone},
      // the cipher family
      {"tk_cipher_update: no output length",
       [&](Fixture &f) { return tk_cipher_update(f.enc.a, buf, nullptr, 16, buf, 1, nullptr); },
       TK_E_BAD_INFO, Target::kEncrypt},
      {"tk_cipher_update: no output buffer with room",
       [&](Fixture &f) { return tk_cipher_update(f.enc.a, nullptr, &len, 16, buf, 1, nullptr); },
       TK_E_BAD_INFO, Target::kEncrypt},
      {"tk_cipher_update: no data",
       [&](Fixture &f) { return tk_cipher_update(f.enc.a, buf, &len, 16, nullptr, 5, nullptr); },
       TK_E_BAD_INFO, Target::kEncrypt},
      {"tk_cipher_final (encryption): no output length",
       [&](Fixture &f) {
         return tk_cipher_final(f.enc.a, buf, nullptr, sizeof buf, f.random.a, nullptr);
       },
       TK_E_BAD_INFO, Target::kEncrypt},
      {"tk_cipher_final (decryption): no output buffer with room",
       [&](Fixture &f) {
         // Feeds the whole encrypted block first, so that the final call has something to lose.
         // The update needs no output room because it only collects.
         EXPECT_EQ(tk_cipher_update(f.dec.a, nullptr, &len, 0, f.cipher.data(), f.k, nullptr), 0);
         int rc = tk_cipher_final(f.dec.a, nullptr, &len, sizeof buf, nullptr, nullptr);
         // The refused call must not have dropped the object back to an uninitialised state.
         EXPECT_EQ(f.dec.a->flags & TK_ALG_INITIALISED, TK_ALG_INITIALISED);
         uint8_t out[64];
         // Repeats the final call with a real buffer and without feeding the block again, so
         // success is possible only if the block is still held. rc was saved before this, since
         // the row has to report the refusal and not this success.
         EXPECT_EQ(tk_cipher_final(f.dec.a, out, &len, sizeof out, nullptr, nullptr), 0)
             << "the collected block was kept";
         return rc;
       },
       TK_E_BAD_INFO, Target::kDecrypt},
      {"tk_encrypt_init: no method list",
       [](Fixture &f) { return tk_encrypt_init(f.enc.a, f.pub.get(), nullptr, nullptr); },
       TK_E_NO_METHOD, Target::kNone},
      {"tk_decrypt_init: no method list",
       [](Fixture &f) { return tk_decrypt_init(f.dec.a, f.priv.get(), nullptr, nullptr); },
       TK_E_NO_METHOD, Target::kNone},
      // random generator and generation
      {"tk_random_generate: no output",
       [](Fixture &f) { return tk_random_generate(f.random.a, nullptr, 16, nullptr); },
       TK_E_BAD_INFO, Target::kRandom},
      {"tk_random_generate: no output, no length",
       [](Fixture &f) { return tk_random_generate(f.random.a, nullptr, 0, nullptr); }, 0,
       Target::kRandom},
      {"tk_random_generate: no random object",
       [&](Fixture &) { return tk_random_generate(nullptr, buf, 16, nullptr); }, TK_E_BAD_RANDOM,
       Target::kNone},
      {"tk_random_seed: no seed",
       [](Fixture &f) { return tk_random_seed(f.random.a, nullptr, 5, nullptr); }, TK_E_BAD_INFO,
       Target::kRandom},
      {"tk_random_seed: no seed, on an object not yet a random generator",
       [](Fixture &f) { return tk_random_seed(f.fresh.a, nullptr, 5, nullptr); }, TK_E_BAD_INFO,
       Target::kNone},
      {"tk_random_init: no method list",
       [](Fixture &f) { return tk_random_init(f.random.a, nullptr, nullptr); }, TK_E_NO_METHOD,
       Target::kNone},
      {"tk_generate_init: no method list",
       [](Fixture &f) { return tk_generate_init(f.gen.a, nullptr, nullptr); }, TK_E_NO_METHOD,
       Target::kNone},
      {"tk_generate_key_pair: no public key",
       [](Fixture &f) {
         // Supplies a good key on the side that is not under test, so the refusal can only concern
         // the other one. The generator is checked afterwards because it was passed into the
         // refused call.
         Key priv;
         return tk_generate_key_pair(f.gen.a, nullptr, priv.k, f.random.a, nullptr);
       },
       TK_E_BAD_KEY, Target::kRandom},
      {"tk_generate_key_pair: no private key",
       [](Fixture &f) {
         Key pub;
         return tk_generate_key_pair(f.gen.a, pub.k, nullptr, f.random.a, nullptr);
       },
       TK_E_BAD_KEY, Target::kRandom},
      // saved state
      {"tk_saved_state_get: no item",
       [](Fixture &f) { return tk_saved_state_get(f.digest.a, nullptr); }, TK_E_BAD_INFO,
       Target::kNone},
      {"tk_private_state_get: no item",
       [](Fixture &f) { return tk_private_state_get(f.digest.a, nullptr); }, TK_E_BAD_INFO,
       Target::kNone},
      {"tk_saved_state_export: no type",
       [&](Fixture &f) { return tk_saved_state_export(f.digest.a, nullptr, &item); },
       TK_E_BAD_INFO, Target::kNone},
      {"tk_saved_state_get: no object",
       [&](Fixture &) { return tk_saved_state_get(nullptr, &item); }, TK_E_BAD_ALGORITHM,
       Target::kNone},
      {"tk_private_state_get: a key for the object, no item",
       [](Fixture &f) {
         // Both arguments are wrong here, a key object in place of an algorithm and a null item.
         // Answering TK_E_BAD_ALGORITHM instead of TK_E_BAD_INFO shows that the object is judged
         // before the other arguments.
         return tk_private_state_get(reinterpret_cast<TkAlgorithm *>(f.priv.get()), nullptr);
       },
       TK_E_BAD_ALGORITHM, Target::kNone},
      {"tk_saved_state_export: a key for the object",
       [&](Fixture &f) {
         // The same order of checks with a null type as the second fault: the handle's code still
         // wins.
         return tk_saved_state_export(reinterpret_cast<TkAlgorithm *>(f.priv.get()), nullptr,
                                      &item);
       },
       TK_E_BAD_ALGORITHM, Target::kNone},
      {"tk_alg_restore_state: no blob",
       [](Fixture &f) {
         // fresh starts with an empty info list, so a count of 0 afterwards shows that the refusal
         // came before any info was attached. The two restore rows that follow rest on the same
         // check.
         int rc = tk_alg_restore_state(f.fresh.a, nullptr, nullptr, tk_default_methods);
         EXPECT_EQ(f.fresh.a->infoList.count, 0u) << "the object is not touched";
         return rc;
       },
       TK_E_BAD_INFO, Target::kNone},
      {"tk_alg_restore_private_state: no blob",
       [](Fixture &f) {
         int rc = tk_alg_restore_private_state(f.fresh.a, nullptr, nullptr, tk_default_methods);
         EXPECT_EQ(f.fresh.a->infoList.count, 0u) << "the object is not touched";
         return rc;
       },
       TK_E_BAD_INFO, Target::kNone},
      {"tk_saved_state_restore: no blob",
       [](Fixture &f) {
         // Here the caller names the saved-state type through its getter, so a valid type with a
         // null blob must be refused as well.
         int rc = tk_saved_state_restore(f.fresh.a, tk_info_saved_state, nullptr,
                                         tk_default_methods);
         EXPECT_EQ(f.fresh.a->infoList.count, 0u) << "the object is not touched";
         return rc;
       },
       TK_E_BAD_INFO, Target::kNone},
  };
  for (const Case &c : cases) {
    // Set before the Fixture is built, so a failure during set-up is reported under the row's name
    // too.
    SCOPED_TRACE(c.what);
    Fixture f;
    // Not fatal, so the object is still checked after a wrong status and the remaining rows still
    // run.
    EXPECT_EQ(c.call(f), c.want);
    f.ExpectIntact(c.intact);
  }
}

// tk_alg_set_info / tk_key_set_info with a null info record, on a fresh
// object, for every info type of the toolkit: 513 where the type takes a
// record, 0 where null means "no parameters", and the type's own earlier
// refusal where it has one (an add-on without its base, a form that is not
// offered, a marker whose IV is not set yet).
TEST(NullArguments, InfoSettersWithoutARecord) {
  // want is the code expected from whichever setter the loop picks for the getter; the table does
  // not say which one that is.
  const struct {
    const char *name;
    TkInfoGetter getter;
    int want;
  } cases[] = {
      // algorithm-info types that take a record
      {"param_pair", tk_info_param_pair, TK_E_BAD_INFO},
      {"param_record", tk_info_param_record, TK_E_BAD_INFO},
      {"callback_record", tk_info_callback_record, TK_E_BAD_INFO},
      {"typed_blob", tk_info_typed_blob, TK_E_BAD_INFO},
      {"typed_blob_ref", tk_info_typed_blob_ref, TK_E_BAD_INFO},
      {"des_cbc", tk_info_des_cbc, TK_E_BAD_INFO},
      {"des3_cbc", tk_info_des3_cbc, TK_E_BAD_INFO},
      {"cipher_iv1", tk_info_cipher_iv1, TK_E_BAD_INFO},
      {"cipher_iv2", tk_info_cipher_iv2, TK_E_BAD_INFO},
      {"ec_params", tk_info_ec_params, TK_E_BAD_INFO},
      {"rsa_keygen", tk_info_rsa_keygen, TK_E_BAD_INFO},
      // algorithm-info types for which null is "no parameters"
      {"saved_state", tk_info_saved_state, 0},
      {"private_saved_state", tk_info_private_saved_state, 0},
      {"link_base", tk_info_link_base, 0},
      {"link_target", tk_info_link_target, 0},
      {"pkcs1_public", tk_info_pkcs1_public, 0},
      {"pkcs1_private", tk_info_pkcs1_private, 0},
      {"rc4", tk_info_rc4, 0},
      {"sha1", tk_info_sha1, 0},
      {"sig_alg", tk_info_sig_alg, 0},
      {"sha1_random", tk_info_sha1_random, 0},
      // refused for another reason first
      {"block8 (add-on)", tk_info_block8, TK_E_NO_INFO},
      {"block16 (add-on)", tk_info_block16, TK_E_NO_INFO},
      {"linked_item (add-on)", tk_info_linked_item, TK_E_NO_INFO},
      {"callback (add-on)", tk_info_callback, TK_E_NO_INFO},
      {"extra_type1", tk_info_extra_type1, TK_E_INFO_UNSUPPORTED},
      {"extra_type2", tk_info_extra_type2, TK_E_INFO_UNSUPPORTED},
      {"extra_type3", tk_info_extra_type3, TK_E_INFO_UNSUPPORTED},
      {"des_cbc_pad (marker, IV first)", tk_info_des_cbc_pad, TK_E_NO_INFO},
      {"des3_cbc_pad (marker, IV first)", tk_info_des3_cbc_pad, TK_E_NO_INFO},
      // key-info types: all take a record
      {"byte_item", tk_info_byte_item, TK_E_BAD_INFO},
      {"rsa_nd_key", tk_info_rsa_nd_key, TK_E_BAD_INFO},
      {"des_key", tk_info_des_key, TK_E_BAD_INFO},
      {"des3_key", tk_info_des3_key, TK_E_BAD_INFO},
      {"rsa_public_key", tk_info_rsa_public_key, TK_E_BAD_INFO},
      {"rsa_private_key", tk_info_rsa_private_key, TK_E_BAD_INFO},
      {"rsa_multiprime_key", tk_info_rsa_multiprime_key, TK_E_BAD_INFO},
      {"rsa_spki", tk_info_rsa_spki, TK_E_BAD_INFO},
      {"rsa_pkcs8", tk_info_rsa_pkcs8, TK_E_BAD_INFO},
      {"rsa_blinded_key (derived only)", tk_info_rsa_blinded_key, TK_E_INFO_UNSUPPORTED},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const void *d = nullptr;
    // The getter's return value chooses the setter: 0 means an algorithm-info type, anything else
    // a key-info type. The descriptor address it stores in d is not needed.
    if (c.getter(&d) == 0) {
      // A new object for each row is what makes the add-on and marker rows meaningful: with no
      // earlier info on it, block8 for example finds no base and answers TK_E_NO_INFO. On a reused
      // object the result would depend on the rows before it.
      Alg alg;
      EXPECT_EQ(tk_alg_set_info(alg.a, c.getter, nullptr), c.want);
    } else {
      Key key;
      EXPECT_EQ(tk_key_set_info(key.k, c.getter, nullptr), c.want);
      // Checked on this branch only, because the key-info rows all expect a refusal and so must
      // leave the list empty, while several algorithm rows expect success.
      EXPECT_EQ(key.k->infoList.count, 0u);
    }
  }
}

}  // namespace
