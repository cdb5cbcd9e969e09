// One private key object shared by many threads, each with its own algorithm
// objects.  The first sign, decrypt and verify with a fresh key all derive a
// cached form of it at the same moment (the blinding pair, the public key);
// every result must equal the single-thread one, and each form must be
// derived exactly once.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/keygen_test_util.h"
#include "tests/toolkit/sign_test_support.h"
#include "toolkit/info_further.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/random.h"
#include "toolkit/tk.h"

namespace {

using kgtest::Alg;
using kgtest::Cipher;
using kgtest::NewAlg;
using signtest::Bytes;
using signtest::KeyPtr;
using signtest::SignKey;

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KEY_THREADS_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KEY_THREADS_TSAN 1
#endif
#ifndef KEY_THREADS_TSAN
#define KEY_THREADS_TSAN 0
#endif

constexpr int kThreads = 16;
// Each round gives a fresh key a first use by every thread at once.
constexpr int kRounds = (KEY_THREADS_TSAN || KEYGEN_TEST_SANITIZED) ? 20 : 40;
// Uses per thread and round: the first one races the derives, the later
// ones read the cached forms while other threads may still be deriving.
constexpr int kUsesPerThread = 3;

enum class Op { kSign, kDecrypt, kVerify };

int Sign(TkKey *key, const Bytes &msg, Bytes *sig) {
  Alg alg = NewAlg();
  int rc = tk_alg_set_info(alg.get(), tk_info_sig_alg, nullptr);
  if (rc == 0) rc = tk_sign_init(alg.get(), key, tk_default_methods, nullptr);
  if (rc == 0)
    rc = tk_sign_update(alg.get(), msg.data(), static_cast<uint32_t>(msg.size()), nullptr);
  sig->assign(512, 0);
  uint32_t len = 0;
  if (rc == 0)
    rc = tk_sign_final(alg.get(), sig->data(), &len, static_cast<uint32_t>(sig->size()), nullptr,
                       nullptr);
  sig->resize(rc == 0 ? len : 0);
  return rc;
}

int Verify(TkKey *key, const Bytes &msg, const Bytes &sig) {
  Alg alg = NewAlg();
  int rc = tk_alg_set_info(alg.get(), tk_info_sig_alg, nullptr);
  if (rc == 0) rc = tk_verify_init(alg.get(), key, tk_default_methods, nullptr);
  if (rc == 0)
    rc = tk_verify_update(alg.get(), msg.data(), static_cast<uint32_t>(msg.size()), nullptr);
  if (rc == 0)
    rc = tk_verify_final(alg.get(), sig.data(), static_cast<uint32_t>(sig.size()), nullptr,
                         nullptr);
  return rc;
}

// A key of the vector file with what each operation must give: the openssl
// signature, a ciphertext of `plain` made with the public half alone, and
// the key's block and info counts after one use of each operation.
struct Case {
  const SignKey *key = nullptr;
  Bytes msg, sig, badSig, plain, cipher;
  uint32_t blocks = 0, infos = 0;
};

Case MakeCase(const std::string &name) {
  Case c;
  c.key = &signtest::SignKeyNamed(name);
  c.msg = c.key->sigs.at(0).first;
  c.sig = c.key->sigs.at(0).second;
  // A good signature of another message: verification runs to the digest
  // comparison and fails there.
  c.badSig = c.key->sigs.at(1).second;
  c.plain = {'s', 'h', 'a', 'r', 'e', 'd', ' ', 'k', 'e', 'y'};
  KeyPtr pub = signtest::PublicKeyObject(c.key->n, c.key->e);
  Alg rnd = NewAlg();
  Sha1RandomParams params = {{nullptr, 0}, {nullptr, 0}};
  EXPECT_EQ(tk_alg_set_info(rnd.get(), tk_info_sha1_random, &params), 0);
  EXPECT_EQ(tk_random_init(rnd.get(), tk_default_methods, nullptr), 0);
  const Bytes seed(20, 0x5A);
  EXPECT_EQ(tk_random_seed(rnd.get(), seed.data(), static_cast<uint32_t>(seed.size()), nullptr), 0);
  EXPECT_EQ(Cipher(pub.get(), true, c.plain, rnd.get(), &c.cipher), 0);

  // The single-thread reference: one use of each operation on a fresh key.
  KeyPtr key = signtest::PrivateKeyObject(*c.key);
  Bytes sig, plain;
  EXPECT_EQ(Sign(key.get(), c.msg, &sig), 0);
  EXPECT_EQ(sig, c.sig);
  EXPECT_EQ(Cipher(key.get(), false, c.cipher, nullptr, &plain), 0);
  EXPECT_EQ(plain, c.plain);
  EXPECT_EQ(Verify(key.get(), c.msg, c.sig), 0);
  EXPECT_EQ(Verify(key.get(), c.msg, c.badSig), TK_E_SIGNATURE);
  c.blocks = key->allocList.count;
  c.infos = key->infoList.count;
  return c;
}

// What one thread saw: the first failing code (0: all matched) and where.
struct Outcome {
  int rc = 0;
  int use = -1;
  bool mismatch = false;
};

Outcome RunUses(Op op, TkKey *key, const Case &c) {
  Outcome out;
  for (int use = 0; use < kUsesPerThread; ++use) {
    Bytes got;
    int rc = 0;
    bool match = true;
    switch (op) {
      case Op::kSign:
        rc = Sign(key, c.msg, &got);
        match = got == c.sig;
        break;
      case Op::kDecrypt:
        rc = Cipher(key, false, c.cipher, nullptr, &got);
        match = got == c.plain;
        break;
      case Op::kVerify:
        rc = Verify(key, c.msg, use % 2 == 0 ? c.sig : c.badSig);
        if (use % 2 == 1) rc = rc == TK_E_SIGNATURE ? 0 : (rc == 0 ? -1 : rc);
        break;
    }
    if (rc != 0 || !match) {
      out.rc = rc;
      out.use = use;
      out.mismatch = !match;
      return out;
    }
  }
  return out;
}

// Every thread starts its first use on a fresh key at the same moment.
void SharedKeyRounds(const Case &c, const std::vector<Op> &ops) {
  for (int round = 0; round < kRounds; ++round) {
    KeyPtr key = signtest::PrivateKeyObject(*c.key);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<Outcome> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        outcomes[static_cast<size_t>(t)] = RunUses(ops[static_cast<size_t>(t) % ops.size()],
                                                   key.get(), c);
      });
    }
    while (ready.load() != kThreads) std::this_thread::yield();
    go.store(true, std::memory_order_release);
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      const Outcome &o = outcomes[static_cast<size_t>(t)];
      EXPECT_TRUE(o.rc == 0 && !o.mismatch)
          << "round " << round << " thread " << t << " use " << o.use << ": code " << o.rc
          << (o.mismatch ? ", result differs" : "");
    }
    if (ops.size() == 3) {
      // Each cached form was derived once, not once per thread.
      EXPECT_EQ(key->allocList.count, c.blocks) << "round " << round;
      EXPECT_EQ(key->infoList.count, c.infos) << "round " << round;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

class KeyThreads : public ::testing::TestWithParam<const char *> {};

TEST_P(KeyThreads, FirstSignDecryptAndVerifyAtOnce) {
  const Case c = MakeCase(GetParam());
  ASSERT_FALSE(::testing::Test::HasFailure());
  SharedKeyRounds(c, {Op::kSign, Op::kDecrypt, Op::kVerify});
}

// Only the blinding pair is raced for.
TEST_P(KeyThreads, FirstSignaturesAtOnce) {
  const Case c = MakeCase(GetParam());
  ASSERT_FALSE(::testing::Test::HasFailure());
  SharedKeyRounds(c, {Op::kSign});
}

// Every thread with a key object of its own, before anything else in the
// process has signed: the process-wide caches (processor identification, the
// routine choices made from it) are filled by many threads at once.  ctest
// runs each test in a process of its own.
TEST(KeyThreadsOwnKeys, FirstUseOfTheProcessCaches) {
  const char *const names[] = {"k1024-2p-e3.pem", "k1024-3p-e65537.pem", "k1024-4p-e3.der"};
  std::vector<KeyPtr> keys;
  for (int t = 0; t < kThreads; ++t)
    keys.push_back(signtest::PrivateKeyObject(signtest::SignKeyNamed(names[t % 3])));
  std::atomic<bool> go{false};
  std::vector<Bytes> sigs(kThreads);
  std::vector<int> codes(kThreads, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      const size_t i = static_cast<size_t>(t);
      const Bytes &msg = signtest::SignKeyNamed(names[t % 3]).sigs.at(0).first;
      codes[i] = Sign(keys[i].get(), msg, &sigs[i]);
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    const size_t i = static_cast<size_t>(t);
    EXPECT_EQ(codes[i], 0) << "thread " << t;
    EXPECT_EQ(sigs[i], signtest::SignKeyNamed(names[t % 3]).sigs.at(0).second) << "thread " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Primes, KeyThreads,
                         ::testing::Values("k1024-2p-e3.pem", "k1024-3p-e65537.pem",
                                           "k1024-4p-e3.der"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                           return std::to_string(p.index + 2) + "primes";
                         });

}  // namespace
