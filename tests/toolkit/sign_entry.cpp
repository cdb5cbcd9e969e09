// Signing end to end through tk_sign_init / tk_sign_update / tk_sign_final
// with tk_default_methods: signatures equal the openssl command line's byte
// for byte for keys of two to four primes and several exponents, and verify
// with the signature check; the entry points' handle checks and refusals.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/alloc_seam.h"
#include "tests/toolkit/sign_test_support.h"
#include "toolkit/pkcs1.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/sha1.h"
#include "toolkit/sigcheck.h"
#include "toolkit/tk.h"

namespace {

using namespace signtest;

struct AlgDeleter {
  // unique_ptr passes its pointer by value, so `&a` is the address of this parameter. Whatever the
  // destroy call writes back there is not seen by the owner, which is already letting go of the
  // pointer.
  void operator()(TkAlgorithm *a) const { tk_alg_destroy(&a); }
};
using AlgPtr = std::unique_ptr<TkAlgorithm, AlgDeleter>;

// The object knows its algorithm but has no method selected yet, so callers must run an init
// before feeding data. EXPECT is used because gtest's ASSERT macros need a function returning
// void.
AlgPtr SigObject() {
  TkAlgorithm *alg = nullptr;
  EXPECT_EQ(tk_alg_create(&alg), 0);
  EXPECT_EQ(tk_alg_set_info(alg, tk_info_sig_alg, nullptr), 0);
  return AlgPtr(alg);
}

// Update in two pieces, then final into exactly `room` bytes.
int SignMessage(TkAlgorithm *alg, const Bytes &msg, Bytes &sig, uint32_t room,
                TkAlgorithm *random = nullptr, const TkCancel *cancel = nullptr) {
  // Despite the name this is a third: 10 bytes go in as 3 and 7. A message under 3 bytes makes the
  // first update zero bytes long, so empty updates are covered too.
  const size_t half = msg.size() / 3;
  int rc = tk_sign_update(alg, msg.data(), static_cast<uint32_t>(half), nullptr);
  if (rc == 0)
    rc = tk_sign_update(alg, msg.data() + half, static_cast<uint32_t>(msg.size() - half), nullptr);
  // A refused update returns before `sig` is touched. This is the path taken when the object is
  // not initialised.
  if (rc != 0) return rc;
  // One guard byte lies beyond `room`. It must still be 0xEE after final, which shows that nothing
  // was written past the room that was announced.
  sig.assign(room + 1, 0xEE);
  uint32_t len = 0;
  rc = tk_sign_final(alg, sig.data(), &len, room, random, cancel);
  EXPECT_EQ(sig[room], 0xEE);
  // Any failure leaves `sig` empty, and the length that final reported is dropped. A test that
  // needs that length has to call tk_sign_final itself.
  sig.resize(rc == 0 ? len : 0);
  return rc;
}

TEST(SignEntry, EqualsOpensslForEveryKey) {
  for (const SignKey &k : SignKeys()) {
    // False loads the key through the multi-prime getter, true through the two-prime getter. The
    // latter's record has fields for just two primes, hence the skip for longer keys.
    for (bool twoPrime : {false, true}) {
      if (twoPrime && k.primes.size() != 2) continue;
      SCOPED_TRACE(k.name + (twoPrime ? " (two-prime getter)" : ""));
      KeyPtr key = PrivateKeyObject(k, twoPrime);
      KeyPtr pub = PublicKeyObject(k.n, k.e);
      // One object serves every message of the key, so each init also has to start cleanly after
      // the previous final.
      AlgPtr alg = SigObject();
      uint32_t keyBlocks = 0;
      for (const auto &[msg, want] : k.sigs) {
        ASSERT_EQ(tk_sign_init(alg.get(), key.get(), tk_default_methods, nullptr), 0);
        Bytes sig;
        ASSERT_EQ(SignMessage(alg.get(), msg, sig, static_cast<uint32_t>(k.k())), 0);
        EXPECT_EQ(sig, want);
        EXPECT_EQ(sigcheck_verify(msg.data(), static_cast<int32_t>(msg.size()), sig.data(),
                                  static_cast<int32_t>(sig.size()), pub.get()),
                  0);
        // The blinding pair was derived once, with the first init.
        if (keyBlocks == 0) keyBlocks = key->allocList.count;
        // The count is taken after the first signature, so this comparison only says something
        // from the second message on. An init that added another block to the key would fail here.
        EXPECT_EQ(key->allocList.count, keyBlocks);
      }
    }
  }
}

// Handles are checked before anything else, then the kind of context.
TEST(SignEntry, HandleAndContextChecks) {
  const SignKey &k = SignKeyNamed("k512-2p-e65537.pem");
  KeyPtr key = PrivateKeyObject(k);
  AlgPtr alg = SigObject();
  TkAlgorithm *none = nullptr;
  uint8_t out[64];
  uint32_t len = 0;
  // Zero-filled structs that never went through the create calls. They are non-null, so they
  // exercise the handle check itself and not just the null test.
  TkAlgorithm fake{};
  TkKey fakeKey{};

  EXPECT_EQ(tk_sign_init(nullptr, key.get(), tk_default_methods, nullptr), TK_E_BAD_ALGORITHM);
  EXPECT_EQ(tk_sign_init(&fake, key.get(), tk_default_methods, nullptr), TK_E_BAD_ALGORITHM);
  EXPECT_EQ(tk_sign_init(alg.get(), nullptr, tk_default_methods, nullptr), TK_E_BAD_KEY);
  EXPECT_EQ(tk_sign_init(alg.get(), &fakeKey, tk_default_methods, nullptr), TK_E_BAD_KEY);
  EXPECT_EQ(tk_sign_update(&fake, out, 1, nullptr), TK_E_BAD_ALGORITHM);
  EXPECT_EQ(tk_sign_final(nullptr, out, &len, sizeof out, nullptr, nullptr), TK_E_BAD_ALGORITHM);
  // `alg` has not been initialised yet. Getting the random error here, and 514 from the same call
  // without `fake` below, shows that the random argument is checked before the state.
  EXPECT_EQ(tk_sign_final(alg.get(), out, &len, sizeof out, &fake, nullptr), TK_E_BAD_RANDOM)
      << "a random argument that is not an object";
  // Before any init.
  EXPECT_EQ(tk_sign_update(alg.get(), out, 1, nullptr), TK_E_NOT_INITIALISED);
  EXPECT_EQ(tk_sign_final(alg.get(), out, &len, sizeof out, nullptr, nullptr),
            TK_E_NOT_INITIALISED);

  // An object without a context, a digest object, a PKCS #1 block context
  // (whose slot 5 has the sign-final shape).
  ASSERT_EQ(tk_alg_create(&none), 0);
  // Ownership is taken at once, so that a failing ASSERT further down, which returns from the
  // test, still destroys the object.
  AlgPtr empty(none);
  EXPECT_EQ(tk_sign_init(empty.get(), key.get(), tk_default_methods, nullptr), TK_E_NO_INFO);
  EXPECT_EQ(tk_sign_final(empty.get(), out, &len, sizeof out, nullptr, nullptr), TK_E_NO_INFO);
  AlgPtr digest;
  {
    TkAlgorithm *d = nullptr;
    ASSERT_EQ(tk_alg_create(&d), 0);
    digest.reset(d);
    ASSERT_EQ(tk_alg_set_info(d, tk_info_sha1, nullptr), 0);
    // The digest object is fully initialised, so the TK_E_WRONG_KIND answers below come from the
    // kind of context and not from a missing init.
    ASSERT_EQ(tk_verify_init(d, nullptr, tk_default_methods, nullptr), 0);
  }
  EXPECT_EQ(tk_sign_init(digest.get(), key.get(), tk_default_methods, nullptr), TK_E_WRONG_KIND);
  EXPECT_EQ(tk_sign_update(digest.get(), out, 1, nullptr), TK_E_WRONG_KIND);
  EXPECT_EQ(tk_sign_final(digest.get(), out, &len, sizeof out, nullptr, nullptr), TK_E_WRONG_KIND);
  AlgPtr block;
  {
    TkAlgorithm *b = nullptr;
    ASSERT_EQ(tk_alg_create(&b), 0);
    block.reset(b);
    // The block context is put into the object by hand and then initialised for the private
    // direction. The refusals below therefore concern a context that is ready for use, only of
    // another kind.
    b->context = pkcs1_private_context_init(nullptr, &b->owner);
    ASSERT_NE(b->context, nullptr);
    ASSERT_EQ(tk_private_init(b, key.get(), tk_default_methods, nullptr), 0);
  }
  EXPECT_EQ(tk_sign_init(block.get(), key.get(), tk_default_methods, nullptr), TK_E_WRONG_KIND);
  EXPECT_EQ(tk_sign_final(block.get(), out, &len, sizeof out, nullptr, nullptr), TK_E_WRONG_KIND);
  // Called directly, without tk_sign_final in front, so the signature layer has to make the kind
  // check itself.
  EXPECT_EQ(pkcs1_sig_sign(block.get(), out, &len, sizeof out, nullptr), TK_E_WRONG_KIND);

  // After a verify init the sign side answers 514; after a sign init the
  // verify final does.
  KeyPtr pub = PublicKeyObject(k.n, k.e);
  // The same object changes direction: each successful init replaces the previous one, and only
  // the calls of the current direction are accepted.
  ASSERT_EQ(tk_verify_init(alg.get(), pub.get(), tk_default_methods, nullptr), 0);
  EXPECT_EQ(tk_sign_update(alg.get(), out, 1, nullptr), TK_E_NOT_INITIALISED);
  EXPECT_EQ(tk_sign_final(alg.get(), out, &len, sizeof out, nullptr, nullptr),
            TK_E_NOT_INITIALISED);
  ASSERT_EQ(tk_sign_init(alg.get(), key.get(), tk_default_methods, nullptr), 0);
  // The refused verify call must not disturb the sign state, because the message below is signed
  // without another init.
  EXPECT_EQ(tk_verify_final(alg.get(), out, 64, nullptr, nullptr), TK_E_NOT_INITIALISED);
  // A random object that passes the check is taken (and not needed).
  Bytes sig;
  EXPECT_EQ(SignMessage(alg.get(), k.sigs[1].first, sig, 64, digest.get()), 0);
  EXPECT_EQ(sig, k.sigs[1].second);
}

// Keys the private side cannot use are refused at init, and a failed init
// keeps nothing: the blocks live afterwards are those of the two objects.
TEST(SignEntry, UnusableKeysAtInit) {
  const SignKey &k = SignKeyNamed("k1024-2p-e3.pem");
  // The modulus stays the full product while only one prime is listed. With no coefficients given,
  // the record supplies a single empty item in their place.
  MultiPrimeRecord onePrime(k.n, k.e, k.d, {k.primes[0]}, {k.exponents[0]}, {});
  const MultiPrimeRecord evenModulus = EvenModulusRecord(k);
  struct Case {
    const char *what;
    // Factories instead of finished keys: each key has to be created inside the allocation
    // tracking of its own case, or the final live count would not cover it.
    std::function<KeyPtr()> make;
    int want;
  } cases[] = {
      {"public only", [&] { return PublicKeyObject(k.n, k.e); }, TK_E_KEY_INFO_FORM},
      {"one prime", [&] { return RecordKeyObject(onePrime); }, TK_E_KEY_INFO_FORM},
      {"even prime, even modulus", [&] { return RecordKeyObject(evenModulus); },
       TK_E_KEY_INFO_FORM},
      {"empty key", [] {
         TkKey *key = nullptr;
         EXPECT_EQ(tk_key_create(&key), 0);
         return KeyPtr(key);
       }, TK_E_KEY_EMPTY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Tracking starts before the key and the algorithm object exist, and the inner scope destroys
    // both, so the checks after it can demand zero live blocks.
    tktest::AllocTracking tracking;
    {
      KeyPtr key = c.make();
      AlgPtr alg = SigObject();
      const long live = tracking.live();
      EXPECT_EQ(tk_sign_init(alg.get(), key.get(), tk_default_methods, nullptr), c.want);
      EXPECT_EQ(tracking.live(), live) << "nothing allocated is left behind";
      Bytes sig;
      EXPECT_EQ(SignMessage(alg.get(), k.sigs[0].first, sig, 128), TK_E_NOT_INITIALISED);
    }
    EXPECT_EQ(tracking.live(), 0);
    EXPECT_EQ(tracking.unwiped(), 0);
  }
}

// Failures of the private operation at final: the code, nothing written,
// and the message used up (514) until a new init.
TEST(SignEntry, FailuresAtFinal) {
  const SignKey &k = SignKeyNamed("k1024-2p-e3.pem");
  // The numbers are stored most significant byte first, so flipping the lowest bit of the last
  // byte turns the odd prime p into p - 1. The stored modulus stays odd, and init accepts the key.
  Bytes evenP = k.primes[0];
  evenP.back() ^= 1;
  MultiPrimeRecord evenPrime(k.n, k.e, k.d, {evenP, k.primes[1]}, k.exponents, k.coefficients);
  const SignKey &other = SignKeyNamed("k1024-3p-e65537.pem");
  // The modulus comes from the three-prime key, everything else from the two-prime one. Each part
  // is well formed alone, and the mismatch only shows once the private operation runs.
  MultiPrimeRecord mixed(other.n, k.e, k.d, k.primes, k.exponents, k.coefficients);
  // Asks to stop at the first poll. It is handed to final only, so init and the updates are not
  // affected.
  TkCancel stop = {[](void *) { return 1; }, nullptr};
  struct Case {
    const char *what;
    const MultiPrimeRecord *record;
    const TkCancel *cancel;
    int want;
  } cases[] = {
      {"even prime under an odd stored modulus", &evenPrime, nullptr, TK_E_BAD_MODULUS},
      {"modulus not the product of the primes", &mixed, nullptr, TK_E_BAD_DATA},
      {"cancelled during the CRT step", nullptr, &stop, TK_E_CANCELLED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KeyPtr key = c.record != nullptr ? RecordKeyObject(*c.record) : PrivateKeyObject(k);
    AlgPtr alg = SigObject();
    // Init must succeed for all three cases. That separates these faults from the ones
    // UnusableKeysAtInit expects to be refused here.
    ASSERT_EQ(tk_sign_init(alg.get(), key.get(), tk_default_methods, nullptr), 0);
    Bytes sig;
    const Bytes &msg = k.sigs[2].first;
    EXPECT_EQ(SignMessage(alg.get(), msg, sig, 128, nullptr, c.cancel), c.want);
    EXPECT_EQ(SignMessage(alg.get(), msg, sig, 128), TK_E_NOT_INITIALISED);
    // Only the cancelled case has no record and therefore a sound key. After a new init the same
    // two objects must give the exact signature.
    if (c.record == nullptr) {
      ASSERT_EQ(tk_sign_init(alg.get(), key.get(), tk_default_methods, nullptr), 0);
      ASSERT_EQ(SignMessage(alg.get(), msg, sig, 128), 0);
      EXPECT_EQ(sig, k.sigs[2].second);
    }
  }
  // Too little room: the needed length, and the message kept for a retry.
  KeyPtr key = PrivateKeyObject(k);
  AlgPtr alg = SigObject();
  ASSERT_EQ(tk_sign_init(alg.get(), key.get(), tk_default_methods, nullptr), 0);
  Bytes sig;
  // 127 is one byte less than the 128 of a 1024-bit modulus. The retry calls tk_sign_final
  // directly, since SignMessage would feed the message a second time.
  ASSERT_EQ(SignMessage(alg.get(), k.sigs[2].first, sig, 127), TK_E_OUTPUT_SHORT);
  uint8_t out[128];
  uint32_t len = 0;
  ASSERT_EQ(tk_sign_final(alg.get(), out, &len, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(Bytes(out, out + len), k.sigs[2].second);
}

// One final per init, on both roads: a final after a completed final, and
// an update with data, answer 533 and write nothing until the next init.  A
// retried final must not sign, or accept a signature of, the empty message
// that the finished digest would stand for.
TEST(SignEntry, OneFinalPerInit) {
  const SignKey &k = SignKeyNamed("k512-2p-e65537.pem");
  KeyPtr key = PrivateKeyObject(k);
  KeyPtr pub = PublicKeyObject(k.n, k.e);
  const Bytes &msg = k.sigs[1].first, &want = k.sigs[1].second;
  const uint32_t kk = static_cast<uint32_t>(k.k());
  AlgPtr alg = SigObject();
  // The signature of the empty message, for the verify road.
  Bytes empty;
  ASSERT_EQ(tk_sign_init(alg.get(), key.get(), tk_default_methods, nullptr), 0);
  ASSERT_EQ(SignMessage(alg.get(), Bytes{}, empty, kk), 0);

  ASSERT_EQ(tk_sign_init(alg.get(), key.get(), tk_default_methods, nullptr), 0);
  Bytes sig;
  ASSERT_EQ(SignMessage(alg.get(), msg, sig, kk), 0);
  EXPECT_EQ(sig, want);
  Bytes out(kk, 0xEE);
  uint32_t len = 99;
  EXPECT_EQ(tk_sign_final(alg.get(), out.data(), &len, kk, nullptr, nullptr), TK_E_BAD_STATE);
  EXPECT_EQ(out, Bytes(kk, 0xEE));
  EXPECT_EQ(tk_sign_update(alg.get(), msg.data(), 1, nullptr), TK_E_BAD_STATE);
  EXPECT_EQ(tk_sign_final(alg.get(), out.data(), &len, kk, nullptr, nullptr), TK_E_BAD_STATE);
  ASSERT_EQ(tk_sign_init(alg.get(), key.get(), tk_default_methods, nullptr), 0);
  ASSERT_EQ(SignMessage(alg.get(), msg, sig, kk), 0);
  EXPECT_EQ(sig, want) << "a new init starts over";

  for (const Bytes *first : {&want, static_cast<const Bytes *>(&empty)}) {
    SCOPED_TRACE(first == &want ? "after a good signature" : "after a refused one");
    ASSERT_EQ(tk_verify_init(alg.get(), pub.get(), tk_default_methods, nullptr), 0);
    ASSERT_EQ(tk_verify_update(alg.get(), msg.data(), static_cast<uint32_t>(msg.size()), nullptr),
              0);
    EXPECT_EQ(tk_verify_final(alg.get(), first->data(), kk, nullptr, nullptr),
              first == &want ? 0 : TK_E_SIGNATURE);
    EXPECT_EQ(tk_verify_final(alg.get(), empty.data(), kk, nullptr, nullptr), TK_E_BAD_STATE);
    EXPECT_EQ(tk_verify_update(alg.get(), msg.data(), 1, nullptr), TK_E_BAD_STATE);
  }
}

// Every failure of a sign init, at whichever step, releases (wiped) the
// implementation contexts that an earlier init left: the previous key's
// private context, with its primes, does not stay in the object.
TEST(SignEntry, FailedInitReleasesTheEarlierKey) {
  const SignKey &k = SignKeyNamed("k512-2p-e65537.pem");
  const TkMethodRecord *const noDigest[] = {&rsa_raw_public_record, &rsa_priv_record, nullptr};
  const TkMethodRecord *const noPrivate[] = {&sha1_method_record, &rsa_raw_public_record, nullptr};
  const struct {
    const char *what;
    TkMethodList methods;
  } cases[] = {{"no digest record", noDigest}, {"no private-key record", noPrivate}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    tktest::AllocTracking tracking;
    {
      KeyPtr key = PrivateKeyObject(k);
      AlgPtr alg = SigObject();
      ASSERT_EQ(tk_sign_init(alg.get(), key.get(), tk_default_methods, nullptr), 0);
      const auto *ctx = static_cast<const Pkcs1SigContext *>(alg->context);
      ASSERT_NE(ctx->privateSide.base.selection.implContext.data, nullptr);
      EXPECT_EQ(tk_sign_init(alg.get(), key.get(), c.methods, nullptr), TK_E_NO_METHOD);
      EXPECT_EQ(ctx->privateSide.base.selection.implContext.data, nullptr);
      EXPECT_EQ(ctx->privateSide.base.selection.implContext.length, 0u);
      EXPECT_EQ(ctx->digest.selection.implContext.data, nullptr);
      EXPECT_EQ(tracking.unwiped(), 0) << "released wiped";
      Bytes sig;
      EXPECT_EQ(SignMessage(alg.get(), k.sigs[0].first, sig, 64), TK_E_NOT_INITIALISED);
    }
    EXPECT_EQ(tracking.live(), 0);
  }
}

// A whole signature with each allocation failing in turn.
TEST(SignEntry, AllocationFailures) {
  for (const char *name : {"k512-2p-e65537.pem", "k1024-3p-e65537.pem"}) {
    SCOPED_TRACE(name);
    const SignKey &k = SignKeyNamed(name);
    const Bytes &msg = k.sigs[1].first, &want = k.sigs[1].second;
    tktest::ForEachAllocFailure([&](long failing) {
      int set = 0;
      // Passing `set` makes the helper report a failed allocation as a code instead of a test
      // failure. The early returns below are runs in which the setup itself ran out of memory.
      KeyPtr key = PrivateKeyObject(k, false, &set);
      if (set != 0) return;
      TkAlgorithm *a = nullptr;
      if (tk_alg_create(&a) != 0) return;
      AlgPtr alg(a);
      if (tk_alg_set_info(a, tk_info_sig_alg, nullptr) != 0) return;
      int rc = tk_sign_init(a, key.get(), tk_default_methods, nullptr);
      Bytes sig;
      if (rc == 0) rc = SignMessage(a, msg, sig, static_cast<uint32_t>(k.k()));
      // The run numbered 0 has to succeed, which proves that the sequence works when nothing is
      // made to fail.
      if (failing == 0) {
        EXPECT_EQ(rc, 0);
      }
      if (rc == 0) {
        EXPECT_EQ(sig, want);
      } else {
        // A failed allocation may surface as either of these two codes, and any other one fails
        // the test. If the call succeeds in spite of it, the signature has to be exact.
        EXPECT_TRUE(rc == TK_E_ALLOC || rc == TK_E_KEY_INFO_FORM) << rc;
      }
    });
  }
}

}  // namespace
