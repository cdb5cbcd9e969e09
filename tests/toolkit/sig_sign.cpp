// The sign side of the signature object, driven through a small raw RSA
// private method written here (x^d mod n, no CRT): PKCS #1 v1.5 signatures
// are deterministic, so every signature must equal the RSA Laboratories
// example byte for byte, and must verify with the public half.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bignum/modexp.h"
#include "bignum/mpint.h"
#include "tests/common/alloc_seam.h"
#include "tests/toolkit/sig_vectors.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/rsa.h"
#include "toolkit/sha1.h"

namespace {

using namespace sigtest;

// ---- raw private method for the tests ----------------------------------------

struct StubContext {
  // Modulus length in whole bytes, set by stub_init. stub_update takes input of exactly this
  // length and writes output of this length.
  uint32_t k;
  MpInt n, d;
};

// Releases only the two numbers; the context block around them is not freed here.
void stub_cleanup(void *p) {
  auto *c = static_cast<StubContext *>(p);
  mp_free(&c->n);
  mp_free(&c->d);
}

int stub_size(uint32_t *size, const void *, void *, const TkMethodRecord *, TkOwnerRecord *) {
  *size = sizeof(StubContext);
  return 0;
}

int stub_init(void *p, const void *keyInfo, void *, uint32_t, const TkMethodRecord *,
              TkOwnerRecord *, const TkCancel *) {
  auto *c = static_cast<StubContext *>(p);
  const auto *info = static_cast<const RsaPrivateKeyInfo *>(keyInfo);
  // Both numbers are initialised before the first conversion that can fail, so stub_cleanup finds
  // two valid numbers to free even after an init that stopped halfway.
  mp_init(&c->n);
  mp_init(&c->d);
  int rc = mp_from_bytes(info->modulus.data, static_cast<uint32_t>(info->modulus.length), &c->n);
  if (rc == 0)
    rc = mp_from_bytes(info->privateExponent.data,
                       static_cast<uint32_t>(info->privateExponent.length), &c->d);
  // Rounds the bit length up to bytes: 1024 bits give (1024 + 7) / 8 = 128, and 1025 bits give
  // 129.
  c->k = static_cast<uint32_t>(mp_bit_length(&c->n) + 7) / 8;
  return rc == 0 ? 0 : mp_error_to_alg(rc);
}

int stub_update(void *p, uint8_t *out, uint32_t *outLen, uint32_t maxOut, const uint8_t *in,
                uint32_t inLen, const TkCancel *cancel) {
  auto *c = static_cast<StubContext *>(p);
  *outLen = 0;
  // The input must be one complete block, already padded by the caller. Both length checks come
  // before any arithmetic, and the output length is already zero when they refuse.
  if (inLen != c->k) return ALG_E_NOT_WHOLE_BLOCK;
  if (maxOut < c->k) return ALG_E_OUTPUT_SHORT;
  MpInt x, r;
  mp_init(&x);
  mp_init(&r);
  int rc = mp_from_bytes(in, inLen, &x);
  // Each step runs only if the one before it succeeded, so rc keeps the first error and control
  // still reaches the two frees below.
  if (rc == 0) rc = modexp_power(&x, &c->d, &c->n, &r, cancel);
  // The result is written at the full width k, with leading zero bytes where the number is small.
  // A shorter output would not equal the expected signature byte for byte.
  if (rc == 0) rc = mp_to_bytes_fixed(&r, c->k, maxOut, outLen, out);
  mp_free(&x);
  mp_free(&r);
  return rc == 0 ? 0 : mp_error_to_alg(rc);
}

// stub_update hands out its whole result at once and buffers nothing, so there is nothing left to
// deliver here.
int stub_final(void *, uint8_t *, uint32_t *outLen, uint32_t, const TkCancel *) {
  *outLen = 0;
  return 0;
}

// Meaningful only after stub_init, which computes k from the key.
int stub_block_size(void *p, uint32_t *size) {
  *size = static_cast<StubContext *>(p)->k;
  return 0;
}

// Hooks stub_cleanup to the buffer, because the numbers inside the context need mp_free and not
// just the release of the block.
int stub_attach(TkSecureBuffer *buffer) {
  buffer->cleanup = stub_cleanup;
  return 0;
}

TkMethod make_stub() {
  // Zeroed first, so every slot that is not assigned below stays null.
  TkMethod m = {};
  m.context_size.keyed = stub_size;
  m.init.keyed = stub_init;
  m.update.keyed = stub_update;
  m.final.keyed = stub_final;
  m.block_size.blockSize = stub_block_size;
  m.attach_cleanup.attach = stub_attach;
  return m;
}
const TkMethod kStubPrivate = make_stub();

const TkMethodRecord kSha1Record = {&tk_sha1_info_type, 0, nullptr, &sha1_method, nullptr};
const TkMethodRecord kPrivateRecord = {&rsa_raw_private_alg_type, 1, &rsa_private_key_info_type,
                                       &kStubPrivate, nullptr};
// Ends with a null entry. It holds a digest and a private method but no public one, so checking a
// signature needs a different list.
const TkMethodRecord *const kSignMethods[] = {&kSha1Record, &kPrivateRecord, nullptr};

// ---- the RSA Laboratories examples with their private keys ---------------------

struct Example {
  Bytes n, e, d, p, q, dp, dq, qinv;
  std::vector<std::pair<Bytes, Bytes>> signatures;  // message, signature
};

// Reads the file in one pass: a heading picks the field and the hex lines below it give the value.
// Values go to the newest example, and a message is held in msg until its signature heading pairs
// the two.
std::vector<Example> load_examples() {
  std::vector<std::string> lines = read_lines("pkcs1v15sign-vectors.txt");
  auto block_after = [&](size_t &i) {
    std::string text;
    // Joins hex lines until a blank line or a heading, and leaves i on the line that stopped it.
    // The outer loop then steps past that line, so a blank line has to separate a block from the
    // next heading.
    for (++i; i < lines.size() && !lines[i].empty() && lines[i][0] != '#'; ++i) text += lines[i];
    return unhex(text);
  };
  std::vector<Example> out;
  // True inside the private key part. Modulus headings count only there, and there "# Exponent:"
  // means the private exponent, while the public one has its own heading.
  bool priv = false;
  Bytes msg;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    auto is = [&](const char *head) { return l.rfind(head, 0) == 0; };
    if (is("# Example ")) out.emplace_back();
    // Skips everything before the first example, where out.back() would have no element to refer
    // to.
    if (out.empty()) continue;
    // Taken afresh for every line, since emplace_back may move the elements.
    Example &x = out.back();
    if (is("# Public key")) priv = false;
    else if (is("# Private key")) priv = true;
    else if (priv && is("# Modulus:")) x.n = block_after(i);
    else if (priv && is("# Public exponent:")) x.e = block_after(i);
    else if (priv && is("# Exponent:")) x.d = block_after(i);
    else if (is("# Prime 1:")) x.p = block_after(i);
    else if (is("# Prime 2:")) x.q = block_after(i);
    else if (is("# Prime exponent 1:")) x.dp = block_after(i);
    else if (is("# Prime exponent 2:")) x.dq = block_after(i);
    else if (is("# Coefficient:")) x.qinv = block_after(i);
    else if (is("# Message to be signed:")) msg = block_after(i);
    else if (is("# Signature:")) x.signatures.emplace_back(msg, block_after(i));
  }
  return out;
}

// Borrows the bytes without copying them, so the vector must outlive the item and stay unchanged.
// The cast only satisfies the non-const pointer field.
TkItem item(const Bytes &b) { return {const_cast<uint8_t *>(b.data()), static_cast<int32_t>(b.size())}; }

// A signature object initialised for signing with an example's private key.
class Signer {
 public:
  // Each step runs only if all earlier ones succeeded. A failure shows up in ok() instead of an
  // assertion, which lets AllocationFailures build a Signer that is expected to fail.
  explicit Signer(const Example &x, TkMethodList methods = kSignMethods) : methods_(methods) {
    ok_ = tk_key_create(&key_) == 0;
    RsaPrivateKeyInfo info = {item(x.n),  item(x.e),  item(x.d),  item(x.p),
                              item(x.q),  item(x.dp), item(x.dq), item(x.qinv)};
    ok_ = ok_ && tk_key_set_info(key_, tk_info_rsa_private_key, &info) == 0;
    ok_ = ok_ && tk_alg_create(&alg_) == 0;
    ok_ = ok_ && tk_alg_set_info(alg_, tk_info_sig_alg, nullptr) == 0;
    ok_ = ok_ && init() == 0;
  }
  ~Signer() {
    tk_alg_destroy(&alg_);
    tk_key_destroy(&key_);
  }
  // The destructor destroys both raw handles, so a copy would destroy them a second time.
  Signer(const Signer &) = delete;
  Signer &operator=(const Signer &) = delete;
  bool ok() const { return ok_; }
  TkAlgorithm *alg() const { return alg_; }
  // The constructor calls this once; a test calls it again before each further message on the same
  // object.
  int init() { return tk_alg_init_no_key(alg_, key_, nullptr, methods_); }
  int sign(const Bytes &msg, Bytes &sig, uint32_t room = 512, const TkCancel *cancel = nullptr) {
    int rc = tk_verify_update(alg_, msg.data(), static_cast<uint32_t>(msg.size()), nullptr);
    if (rc != 0) return rc;
    return finish(sig, room, cancel);
  }
  // Kept apart from sign so that a test can repeat the final without feeding the message again.
  int finish(Bytes &sig, uint32_t room = 512, const TkCancel *cancel = nullptr) {
    sig.assign(room + 1, 0xEE);
    uint32_t len = 0;
    int rc = pkcs1_sig_sign(alg_, sig.data(), &len, room, cancel);
    // Saved on failure too, because a refusal for lack of room reports the needed length here.
    last_len_ = len;
    // Emptied on failure, so a comparison cannot succeed on leftover bytes.
    sig.resize(rc == 0 ? len : 0);
    return rc;
  }
  uint32_t last_len() const { return last_len_; }

 private:
  TkMethodList methods_;
  TkKey *key_ = nullptr;
  TkAlgorithm *alg_ = nullptr;
  bool ok_ = false;
  uint32_t last_len_ = 0;
};

class SigSign : public ::testing::Test {
 protected:
  // Loaded once for the whole suite; the tests only read it.
  static void SetUpTestSuite() { examples_ = new std::vector<Example>(load_examples()); }
  static void TearDownTestSuite() { delete examples_; }
  static std::vector<Example> *examples_;
};
std::vector<Example> *SigSign::examples_ = nullptr;

// Every key, three messages each on one object: the signatures equal the
// examples and verify with the public half.
TEST_F(SigSign, KnownAnswersAndVerify) {
  // Without the two count checks, a missing or shortened vector file would let the loops pass with
  // little or nothing tested.
  ASSERT_EQ(examples_->size(), 15u);
  for (size_t ki = 0; ki < examples_->size(); ++ki) {
    const Example &x = (*examples_)[ki];
    SCOPED_TRACE("key " + std::to_string(ki + 1));
    ASSERT_EQ(x.signatures.size(), 20u);
    Signer s(x);
    ASSERT_TRUE(s.ok());
    KeyHolder pub(x.n, x.e);
    for (size_t mi = 0; mi < 3; ++mi) {
      const auto &[msg, want] = x.signatures[mi];
      Bytes sig;
      // The constructor has already done the init for the first message.
      if (mi > 0) {
        ASSERT_EQ(s.init(), 0);
      }
      ASSERT_EQ(s.sign(msg, sig), 0) << "message " << mi;
      EXPECT_EQ(sig, want) << "message " << mi;
      EXPECT_EQ(front_verify(msg, sig, pub.get()), 0);
    }
  }
}

// The toolkit's own private method (CRT with blinding) through the signing
// entry points: every example of every key, byte for byte.
TEST_F(SigSign, DefaultMethodsThroughTheSigningEntryPoints) {
  for (size_t ki = 0; ki < examples_->size(); ++ki) {
    const Example &x = (*examples_)[ki];
    SCOPED_TRACE("key " + std::to_string(ki + 1));
    Signer s(x, tk_default_methods);
    ASSERT_TRUE(s.ok());
    // Signer keeps its own key private, so tk_sign_init gets a second key object built from the
    // same numbers.
    TkKey *key = nullptr;
    ASSERT_EQ(tk_key_create(&key), 0);
    RsaPrivateKeyInfo info = {item(x.n),  item(x.e),  item(x.d),  item(x.p),
                              item(x.q),  item(x.dp), item(x.dq), item(x.qinv)};
    ASSERT_EQ(tk_key_set_info(key, tk_info_rsa_private_key, &info), 0);
    for (size_t mi = 0; mi < x.signatures.size(); ++mi) {
      const auto &[msg, want] = x.signatures[mi];
      ASSERT_EQ(tk_sign_init(s.alg(), key, tk_default_methods, nullptr), 0);
      // Splits the message over two updates: 5 bytes go in as 2 and 3, and a single byte as an
      // empty update followed by 1.
      const size_t half = msg.size() / 2;
      ASSERT_EQ(tk_sign_update(s.alg(), msg.data(), static_cast<uint32_t>(half), nullptr), 0);
      ASSERT_EQ(tk_sign_update(s.alg(), msg.data() + half, static_cast<uint32_t>(msg.size() - half),
                               nullptr),
                0);
      // One byte more than the room passed to the final; it must still be 0xEE afterwards, which
      // shows that nothing was written past the end.
      Bytes sig(want.size() + 1, 0xEE);
      uint32_t len = 0;
      ASSERT_EQ(tk_sign_final(s.alg(), sig.data(), &len, static_cast<uint32_t>(want.size()),
                              nullptr, nullptr),
                0);
      EXPECT_EQ(sig.back(), 0xEE);
      sig.resize(len);
      EXPECT_EQ(sig, want) << "message " << mi;
    }
    tk_key_destroy(&key);
  }
}

// Too little room is refused before the message is used up: the retry
// signs the same message.  A failure after that point (here a cancel during
// the private operation) drops the collected data and wants a new init.
TEST_F(SigSign, RoomRetryAndFailureAfterTheDigest) {
  const Example &x = (*examples_)[0];
  const auto &[msg, want] = x.signatures[0];
  Signer s(x);
  ASSERT_TRUE(s.ok());
  // Fed directly rather than through sign, so that both finals below work on this one update.
  ASSERT_EQ(tk_verify_update(s.alg(), msg.data(), static_cast<uint32_t>(msg.size()), nullptr), 0);
  Bytes sig;
  EXPECT_EQ(s.finish(sig, 127), TK_E_OUTPUT_SHORT);
  EXPECT_EQ(s.last_len(), 128u) << "the needed length";
  ASSERT_EQ(s.finish(sig, 128), 0);
  EXPECT_EQ(sig, want);

  // Asks to stop every time it is polled.
  TkCancel stop = {[](void *) { return 1; }, nullptr};
  ASSERT_EQ(s.init(), 0);
  EXPECT_NE(s.sign(msg, sig, 512, &stop), 0);
  EXPECT_EQ(s.sign(msg, sig), TK_E_NOT_INITIALISED) << "no retry over a used-up digest";
  ASSERT_EQ(s.init(), 0);
  ASSERT_EQ(s.sign(msg, sig), 0);
  EXPECT_EQ(sig, want) << "nothing stale from the failed final";
}

TEST_F(SigSign, DirectionAndHandleChecks) {
  const Example &x = (*examples_)[0];
  const auto &[msg, want] = x.signatures[0];
  Signer s(x);
  ASSERT_TRUE(s.ok());
  // A verify final on an object initialised for signing.
  ASSERT_EQ(tk_verify_update(s.alg(), msg.data(), static_cast<uint32_t>(msg.size()), nullptr), 0);
  // The signature is the correct one for this message, so the refusal can only come from the
  // direction of the init.
  EXPECT_EQ(tk_verify_final(s.alg(), want.data(), static_cast<uint32_t>(want.size()), nullptr,
                            nullptr),
            TK_E_NOT_INITIALISED);
  // A sign final on an object initialised for verification.
  KeyHolder pub(x.n, x.e);
  ASSERT_EQ(tk_verify_init(s.alg(), pub.get(), sigcheck_builtin_methods, nullptr), 0);
  Bytes sig;
  EXPECT_EQ(s.sign(msg, sig), TK_E_NOT_INITIALISED);

  // Far too small for a signature, yet no call below expects TK_E_OUTPUT_SHORT: handle, info, kind
  // and init state are all checked before the room.
  uint8_t out[8];
  uint32_t len = 0;
  EXPECT_EQ(pkcs1_sig_sign(nullptr, out, &len, sizeof out, nullptr), TK_E_BAD_ALGORITHM);
  TkAlgorithm *alg = nullptr;
  ASSERT_EQ(tk_alg_create(&alg), 0);
  EXPECT_EQ(pkcs1_sig_sign(alg, out, &len, sizeof out, nullptr), TK_E_NO_INFO);
  ASSERT_EQ(tk_alg_set_info(alg, tk_info_sig_alg, nullptr), 0);
  EXPECT_EQ(pkcs1_sig_sign(alg, out, &len, sizeof out, nullptr), TK_E_NOT_INITIALISED);
  tk_alg_destroy(&alg);
  ASSERT_EQ(tk_alg_create(&alg), 0);
  ASSERT_EQ(tk_alg_set_info(alg, tk_info_sha1, nullptr), 0);
  // The digest object is fully initialised, so the refusal is about its kind and not a missing
  // init.
  ASSERT_EQ(tk_verify_init(alg, nullptr, sigcheck_builtin_methods, nullptr), 0);
  EXPECT_EQ(pkcs1_sig_sign(alg, out, &len, sizeof out, nullptr), TK_E_WRONG_KIND)
      << "a digest object is no signature object";
  tk_alg_destroy(&alg);
}

// Each allocation of the signing road failing in turn: a nonzero code,
// nothing leaked, every released block wiped.
TEST_F(SigSign, AllocationFailures) {
  const Example &x = (*examples_)[0];
  const Bytes &msg = x.signatures[0].first, &want = x.signatures[0].second;
  // Everything is built inside the callback, so the allocations of key and algorithm setup take
  // their turn at failing too.
  tktest::ForEachAllocFailure([&](long failing) {
    Signer s(x);
    Bytes sig;
    // Signer does not keep the code of a failed setup step, so TK_E_ALLOC stands in for it.
    int rc = s.ok() ? s.sign(msg, sig) : TK_E_ALLOC;
    if (failing == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(sig, want);
    } else if (rc == 0) {
      // A run may succeed although an allocation failed, but then the signature has to be right.
      // Any nonzero code is accepted.
      EXPECT_EQ(sig, want) << "allocation " << failing;
    }
  });
}

}  // namespace
