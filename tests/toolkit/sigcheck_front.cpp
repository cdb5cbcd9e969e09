// The hex-signature check front end: hex decoding, the argument checks, the
// step codes -100..-5, the built-in key (with the demo key: the shipped
// sample and its mutations), and memory on every path.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/alloc_seam.h"
#include "tests/toolkit/sig_vectors.h"
#include "tkcrypt_public_key.h"
#include "toolkit/sigcheck.h"

namespace {

using namespace sigtest;

// Binary mode keeps the bytes exactly as signed, without newline translation. A file that cannot
// be opened is recorded as a failure and reads as an empty string.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Needed for signature files because the decoder counts white space as a digit 0, so a trailing
// newline would change the decoded bytes.
std::string strip_space(const std::string &s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

const uint8_t *u8(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Runs the check with the built-in key. The signature goes in as a C string and so ends at its
// first NUL.
int32_t check(const std::string &msg, const std::string &hexText) {
  return sigcheck_verify_hex(u8(msg), static_cast<int32_t>(msg.size()), hexText.c_str());
}

TEST(SigcheckHex, Digits) {
  // The range goes past both ends of a byte, from -1 to 299. Anything that is not a hex digit is
  // expected to give 0, not an error.
  for (int c = -1; c < 300; ++c) {
    int want = 0;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(sigcheck_hex_digit(c), want) << c;
  }
}

TEST(SigcheckHex, Decode) {
  struct Case {
    const char *text;
    const char *bytes;  // hex of the expected bytes
  } cases[] = {
      {"0A1", "00a1"}, {"A1B", "0a1b"},   {"aBcD", "abcd"},  {"zz", "00"},
      {"", ""},        {"f", "0f"},       {"FFff00", "ffff00"}, {"g1", "01"},
      {" 1", "01"},    {"12\n", "0120"},
  };
  // Odd lengths get a leading zero digit and foreign characters count as 0: "12\n" has three
  // characters, is read as 0, 1, 2, 0 and gives 01 20.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    tktest::AllocTracking tracking;
    uint8_t *out = nullptr;
    int32_t n = sigcheck_hex_decode(c.text, &out);
    Bytes want = unhex(c.bytes);
    ASSERT_EQ(n, static_cast<int32_t>(want.size()));
    ASSERT_NE(out, nullptr) << "even an empty text gets a buffer";
    EXPECT_EQ(Bytes(out, out + n), want);
    EXPECT_EQ(tkmem_test_calls(), 1);
    // An empty text returns length 0 but still owns a buffer, so at least one byte is cleared
    // before the release.
    tkmem_fill(out, 0, n > 0 ? n : 1);
    tkmem_free(out);
  }
  uint8_t *out = nullptr;
  EXPECT_EQ(sigcheck_hex_decode(nullptr, &out), -1);
  tktest::AllocTracking tracking;
  // Makes the next allocation fail; it is armed again below for the second decode.
  tkmem_test_fail_at(1);
  EXPECT_EQ(sigcheck_hex_decode("00", &out), -2);
  tkmem_test_fail_at(1);
  EXPECT_EQ(sigcheck_hex_decode("", &out), -2);
  EXPECT_EQ(tracking.live(), 0);
}

// The last row has both pointers null, the others one bad argument each. Length 0 is refused here,
// although sigcheck_verify itself accepts an empty message.
TEST(SigcheckFront, ArgumentsRefusedBeforeAnyDecode) {
  const std::string msg = "message";
  struct Case {
    const uint8_t *message;
    int32_t length;
    const char *text;
  } cases[] = {
      {nullptr, 7, "00"}, {u8(msg), 0, "00"}, {u8(msg), -1, "00"},
      {u8(msg), INT32_MIN, "00"}, {u8(msg), 7, nullptr}, {nullptr, 0, nullptr},
  };
  for (const Case &c : cases) {
    tktest::AllocTracking tracking;
    EXPECT_EQ(sigcheck_verify_hex(c.message, c.length, c.text), -100) << c.length;
    EXPECT_EQ(tkmem_test_calls(), 0) << "decoded before the argument check";
  }
}

TEST(SigcheckFront, EmptySignatureText) {
  tktest::AllocTracking tracking;
  // The empty text decodes to zero bytes in a real buffer, so the two checks below also show that
  // this buffer was wiped and released.
  EXPECT_EQ(check("message", ""), -101);
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

// Every allocation of the whole road failing in turn: each gives its step's
// code, nothing leaks, every released block was wiped.  The sweep reaches
// -101, -102, -103, -1, -2, -3 and -5.
TEST(SigcheckFront, AllocationFailuresGiveStepCodes) {
  const std::string msg = read_file(std::string(TKCRYPT_SOURCE_DIR) + "/examples/sample.txt");
  const std::string text =
      strip_space(read_file(std::string(TKCRYPT_SOURCE_DIR) + "/examples/sample.sig"));
  std::set<int32_t> codes;
  tktest::ForEachAllocFailure([&](long failing) {
    int32_t rc = check(msg, text);
    // Zero marks the run in which no allocation fails. Its result is checked only with the demo
    // key, because the sample signature belongs to that key.
    if (failing == 0) {
      if (TKCRYPT_BUILTIN_KEY_IS_DEMO) {
        EXPECT_EQ(rc, 0);
      }
    } else {
      EXPECT_NE(rc, 0) << "allocation " << failing << " failed unnoticed";
      codes.insert(rc);
    }
  });
  // The first loop demands that each listed code turned up, the second that no other did. The
  // second also lets -4 through, which the sweep need not produce.
  for (int32_t code : {-101, -102, -103, -1, -2, -3, -5}) EXPECT_TRUE(codes.count(code)) << code;
  for (int32_t code : codes) EXPECT_TRUE(code == -101 || code == -102 || code == -103 ||
                                         (code <= -1 && code >= -5))
                                 << code;
}

// -3 and -4 from a ready key: keys the raw RSA method refuses, no key, and
// message arguments that the update must never see.
TEST(SigcheckFront, InitAndUpdateSteps) {
  const Bytes msg = {'m'}, sig(256, 1);
  // The 4097 bits come from 513 bytes whose first is 01: one bit plus 512 * 8.
  Bytes n2048(256, 0xC5), n4097(513, 0xFF), n11(11, 0xC5), e65537 = {1, 0, 1}, e1 = {1};
  n4097[0] = 0x01;
  struct Case {
    const char *what;
    Bytes n, e;
  } cases[] = {
      {"exponent 1", n2048, e1},
      {"modulus of 4097 bits", n4097, e65537},
      {"modulus of 11 bytes", n11, e65537},
  };
  for (const Case &c : cases) {
    KeyHolder key(c.n, c.e);
    // Setting the key accepts these values; the refusal comes only at init, hence -3 below.
    ASSERT_EQ(key.set_rc(), 0) << c.what;
    EXPECT_EQ(front_verify(msg, sig, key.get()), -3) << c.what;
  }
  EXPECT_EQ(front_verify(msg, sig, nullptr), -3) << "no key";

  // The modulus is just a repeated byte and the signature a filler, so no call here can succeed. A
  // -5 therefore means that init and update passed and the final refused.
  KeyHolder key(n2048, e65537);
  EXPECT_EQ(sigcheck_verify(msg.data(), -1, sig.data(), 256, key.get()), -4);
  EXPECT_EQ(sigcheck_verify(nullptr, 1, sig.data(), 256, key.get()), -4);
  EXPECT_EQ(sigcheck_verify(nullptr, 0, sig.data(), 256, key.get()), -5) << "empty message is fine";
  EXPECT_EQ(sigcheck_verify(msg.data(), 1, sig.data(), -1, key.get()), -5);
  EXPECT_EQ(sigcheck_verify(msg.data(), 1, nullptr, 256, key.get()), -5);
}

class DemoKey : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so tests of this fixture may rely on
    // the demo key.
    if (!TKCRYPT_BUILTIN_KEY_IS_DEMO) GTEST_SKIP() << "the build carries its own public key";
    msg_ = read_file(std::string(TKCRYPT_SOURCE_DIR) + "/examples/sample.txt");
    sig_ = strip_space(read_file(std::string(TKCRYPT_SOURCE_DIR) + "/examples/sample.sig"));
    // 512 digits are 256 bytes, a 2048-bit signature; the digit positions changed below depend on
    // this length.
    ASSERT_EQ(sig_.size(), 512u);
  }
  std::string msg_, sig_;
};

TEST_F(DemoKey, SampleAndMutations) {
  EXPECT_EQ(check(msg_, sig_), 0);
  std::string upper = sig_, lower = sig_;
  for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(check(msg_, upper), 0);
  EXPECT_EQ(check(msg_, lower), 0);

  for (size_t pos : {size_t{0}, msg_.size() / 2, msg_.size() - 1}) {
    std::string m = msg_;
    m[pos] ^= 0x01;
    EXPECT_EQ(check(m, sig_), -5) << "message byte " << pos;
  }
  for (size_t pos : {size_t{1}, size_t{255}, size_t{511}}) {
    std::string s = sig_;
    // Always yields a different digit that is still valid hex, so the refusal comes from the
    // changed value and not from the decoding.
    s[pos] = s[pos] == '7' ? '8' : '7';
    EXPECT_EQ(check(msg_, s), -5) << "digit " << pos;
  }
  EXPECT_EQ(check(msg_, sig_ + "00"), -5) << "k + 1 bytes";
  EXPECT_EQ(check(msg_, "00" + sig_), -5) << "k + 1 bytes, leading zeros";
  EXPECT_EQ(check(msg_, sig_.substr(2)), -5) << "k - 1 bytes";
  // 513 characters are padded to 514 digits, which makes 257 bytes, one too many for the key.
  EXPECT_EQ(check(msg_, sig_ + "\n"), -5) << "a line break is a digit 0";
}

TEST_F(DemoKey, LeadingZerosAndNoNullForm) {
  CaseFile f = load_cases("demo_key_sigs.txt");
  ASSERT_EQ(f.cases.size(), 2u);
  // Relies on the order in the file: the signature with the leading zero byte comes first, the one
  // without NULL parameters second.
  const SigCase &zero = f.cases[0], &bare = f.cases[1];
  ASSERT_EQ(zero.sig[0], 0);
  const std::string m0(zero.msg.begin(), zero.msg.end()), m1(bare.msg.begin(), bare.msg.end());
  const std::string h0 = hex(zero.sig);
  EXPECT_EQ(check(m0, h0), 0);
  // Dropping one zero leaves an odd count, which the decoder pads back to the same bytes. Dropping
  // two, as on the next line, leaves an even count and a signature one byte short.
  EXPECT_EQ(check(m0, h0.substr(1)), 0) << "odd length: an implied leading zero digit";
  EXPECT_EQ(check(m0, h0.substr(2)), -5) << "leading zero byte omitted";
  EXPECT_EQ(check(m1, hex(bare.sig)), 0) << "DigestInfo without NULL parameters";
  EXPECT_EQ(check(m0, hex(bare.sig)), -5);
}

// No state is shared between calls: checks on several threads at once.
TEST_F(DemoKey, ConcurrentChecks) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so no lock is needed, and the main thread reads them
  // after the joins.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      std::string bad = msg_;
      // Each thread spoils a different byte of its own copy; msg_ and sig_ are only read.
      bad[t] ^= 1;
      for (int i = 0; i < 10; ++i) failures[t] += (check(msg_, sig_) != 0) + (check(bad, sig_) != -5);
    });
  for (auto &th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
