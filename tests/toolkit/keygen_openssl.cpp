// Generated keys against the openssl command line: 200 keys of 512 to 4096
// bits with 2 to 4 primes and e = 3, 17 and 65537, written as DER with
// `openssl asn1parse -genconf`, pass `openssl pkey -check` (4-prime keys
// below 4096 bits, which openssl refuses to check, are checked with GMP and
// by openssl's use of them); signatures made through tk_sign_* verify with
// `openssl dgst -sha1 -verify`; type 2 encryption through the cipher entry
// points decrypts with `openssl pkeyutl -decrypt` and openssl's
// ciphertexts decrypt with our private side.  Skipped without openssl.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/keygen_test_util.h"
#include "toolkit/info_further.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/random.h"
#include "toolkit/rsa_keygen.h"
#include "toolkit/tk.h"

#ifdef TKCRYPT_HAVE_GMP

namespace {

using Bytes = std::vector<uint8_t>;

// The shell runs once, on the first call; the static keeps that answer for the rest of the
// process.
bool HaveOpenssl() {
  static const bool have = std::system("openssl version >/dev/null 2>&1") == 0;
  return have;
}

// Two digits per byte, high half first, so the bytes 01 00 01 become "010001". An empty item gives
// "00" because the value is placed after "0x" and needs at least one digit.
std::string Hex(const TkItem &item) {
  static const char *d = "0123456789ABCDEF";
  std::string s;
  for (int32_t i = 0; i < item.length; ++i) {
    s.push_back(d[item.data[i] >> 4]);
    s.push_back(d[item.data[i] & 15]);
  }
  return s.empty() ? "00" : s;
}

using kgtest::ReadFile;
using kgtest::TempDir;
using kgtest::WriteFile;

// Returns the raw status of std::system, not a decoded exit code, so callers compare it only with
// 0. The redirection is appended to the text, so cmd should be a single command.
int Sh(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// The RSAPrivateKey (with otherPrimeInfos beyond two primes) as DER.
bool WriteDer(const RsaMultiPrimeKeyInfo &k, const TempDir &dir, const std::string &der) {
  // The order of the lines in [key] is the order of the fields in the DER sequence, so it has to
  // stay that of RSAPrivateKey. The names left of "=" are only labels. Version is 1 exactly when
  // the list of further primes follows.
  std::string conf = "asn1=SEQUENCE:key\n[key]\nversion=INTEGER:" +
                     std::string(k.count > 2 ? "1" : "0") + "\n";
  auto num = [](const char *name, const TkItem &item) {
    return std::string(name) + "=INTEGER:0x" + Hex(item) + "\n";
  };
  conf += num("n", k.modulus) + num("e", k.publicExponent) + num("d", k.privateExponent);
  conf += num("p", k.primes[0]) + num("q", k.primes[1]) + num("dp", k.exponents[0]) +
          num("dq", k.exponents[1]) + num("qinv", k.coefficients[0]);
  if (k.count > 2) {
    // "other" must be written while [key] is still the open section. In the same way all the
    // entries of [others] come before the first [primeN] header, which is why there are two loops.
    conf += "other=SEQUENCE:others\n[others]\n";
    for (int i = 2; i < k.count; ++i)
      conf += "p" + std::to_string(i) + "=SEQUENCE:prime" + std::to_string(i) + "\n";
    for (int i = 2; i < k.count; ++i) {
      conf += "[prime" + std::to_string(i) + "]\n";
      // There is one coefficient fewer than primes, as the first belongs to the pair p, q. The
      // third prime, i = 2, therefore takes exponents[2] but coefficients[1].
      conf += num("r", k.primes[i]) + num("d", k.exponents[i]) + num("t", k.coefficients[i - 1]);
    }
  }
  const std::string confPath = dir.file("key.conf");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl reads it.
  std::ofstream(confPath) << conf;
  return Sh("openssl asn1parse -genconf '" + confPath + "' -noout -out '" + der + "'") == 0;
}

using kgtest::Alg;
using kgtest::Key;
using kgtest::NewAlg;
using kgtest::NewKey;
using kgtest::Cipher;
using kgtest::Sign;

// The type 2 block inside ciphertext c: 00 02, at least eight nonzero
// padding bytes, 00, data.
bool Type2Block(const RsaMultiPrimeKeyInfo &k, const Bytes &c, const Bytes &data) {
  kgtest::Z n(k.modulus), d(k.privateExponent), x(c.data(), c.size()), m;
  // Plain c^d mod n in GMP, so the padding is seen as it stands and none of the toolkit's
  // decryption is involved.
  mpz_powm(m.z, x.z, d.z, n.z);
  const size_t kLen = static_cast<size_t>(k.modulus.length);
  Bytes block = m.bytes();
  // As a number the block loses its leading 00, so zeros are put back in front until it is as long
  // as the modulus.
  block.insert(block.begin(), kLen - block.size(), 0);
  if (block[0] != 0 || block[1] != 2) return false;
  // The expected data length fixes where the separator must be; data has to be shorter than the
  // modulus or this wraps. With a 128-byte modulus and 10 bytes of data padEnd is 117 and the
  // padding fills 2 to 116. The limit of 10 leaves exactly eight padding bytes, at 2 to 9.
  const size_t padEnd = kLen - data.size() - 1;
  if (padEnd < 10 || block[padEnd] != 0) return false;
  for (size_t i = 2; i < padEnd; ++i)
    if (block[i] == 0) return false;
  return Bytes(block.begin() + static_cast<long>(padEnd) + 1, block.end()) == data;
}

struct Shape {
  int32_t bits, count;
};

// The fixed seed gives every worker the same list, which lets them share it out by index alone.
// The index also picks the exponent and the keys that are signed and encrypted with, so adding or
// moving a line changes the coverage of all later entries.
std::vector<Shape> Shapes() {
  std::mt19937_64 rng(99);
  std::vector<Shape> out;
  for (int i = 0; i < 100; ++i) out.push_back({512 + static_cast<int32_t>(rng() % 1025), 2});
  for (int i = 0; i < 8; ++i) out.push_back({2048 + static_cast<int32_t>(rng() % 3), 2});
  for (int i = 0; i < 3; ++i) out.push_back({3072, 2});
  for (int i = 0; i < 2; ++i) out.push_back({4096, 2});
  for (int i = 0; i < 50; ++i) out.push_back({1024 + static_cast<int32_t>(rng() % 1025), 3});
  for (int i = 0; i < 3; ++i) out.push_back({3072, 3});
  out.push_back({4096, 3});
  for (int i = 0; i < 30; ++i) out.push_back({2048 + static_cast<int32_t>(rng() % 1025), 4});
  for (int i = 0; i < 3; ++i) out.push_back({4096, 4});
  return out;
}

// Shared by all workers, hence atomic.
struct Counts {
  std::atomic<int> checked{0}, signedKeys{0}, crypted{0};
};

// Keys first, first + step, ... of the shape list, with a random object and
// a scratch folder of their own.
void CheckKeys(size_t first, size_t step, Counts *counts) {
  TempDir dir;
  // A failed ASSERT returns from this function only: it ends this worker's remaining keys while
  // the other workers carry on.
  ASSERT_FALSE(dir.path().empty());
  const std::vector<Shape> all = Shapes();
  // Big-endian bytes, in the same order as the numbers in zexps; ei indexes both.
  const Bytes exps[] = {{3}, {17}, {1, 0, 1}};
  const kgtest::Z zexps[] = {kgtest::Z(3), kgtest::Z(17), kgtest::Z(65537)};
  TkAlgorithm *r = nullptr;
  ASSERT_EQ(tk_alg_create(&r), 0);
  Alg random(r);
  ASSERT_EQ(tk_alg_set_info(r, tk_info_sha1_random, nullptr), 0);
  ASSERT_EQ(tk_random_init(r, tk_default_methods, nullptr), 0);
  // The start index makes each worker's seed different.
  const std::string seed = "keygen against the openssl command line " + std::to_string(first);
  ASSERT_EQ(tk_random_seed(r, reinterpret_cast<const uint8_t *>(seed.data()),
                           static_cast<uint32_t>(seed.size()), nullptr),
            0);
  const Bytes msg = {'a', 'b', 'c', '\n'};
  WriteFile(dir.file("msg"), msg);
  for (size_t i = first; i < all.size(); i += step) {
    const Shape s = all[i];
    // step is a multiple of three, so i % 3 never changes within a worker: the one starting at 0
    // uses only e = 3. With a scale of 1 the starts 0, 1 and 2 cover all three exponents.
    const int ei = static_cast<int>(i % 3);
    const std::string what = std::to_string(s.bits) + " bits, " + std::to_string(s.count) +
                             " primes, e index " + std::to_string(ei);
    Alg gen = NewAlg();
    // The exponent item points straight into exps, which outlives gen.
    RsaKeyGenParams params = {s.bits, s.count,
                              {const_cast<uint8_t *>(exps[ei].data()),
                               static_cast<int32_t>(exps[ei].size())}};
    ASSERT_EQ(tk_alg_set_info(gen.get(), tk_info_rsa_keygen, &params), 0);
    ASSERT_EQ(tk_generate_init(gen.get(), tk_default_methods, nullptr), 0);
    Key pub = NewKey(), priv = NewKey();
    ASSERT_EQ(tk_generate_key_pair(gen.get(), pub.get(), priv.get(), r, nullptr), 0) << what;
    RsaMultiPrimeKeyInfo *k = nullptr;
    ASSERT_EQ(tk_key_get_info(priv.get(), &k, &rsa_multiprime_key_info_type), 0);
    EXPECT_EQ(kgtest::CheckKey(*k, s.bits, s.count, zexps[ei]), "") << what;
    const std::string der = dir.file("key.der"), pem = dir.file("pub.pem");
    ASSERT_TRUE(WriteDer(*k, dir, der)) << what;
    const bool checkable = s.count < 4 || s.bits >= 4096;
    if (checkable) {
      EXPECT_EQ(Sh("openssl pkey -inform DER -in '" + der + "' -check -noout"), 0) << what;
      ++counts->checked;
    }
    // Signatures for a share of the keys and every 4-prime one (openssl's
    // check of those below 4096 bits); encryption for fewer.
    if (i % 8 != 0 && s.count != 4) continue;
    // openssl derives the public half from our DER, so the steps below also test how it reads the
    // key.
    ASSERT_EQ(Sh("openssl pkey -inform DER -in '" + der + "' -pubout -out '" + pem + "'"), 0);
    const Bytes sig = Sign(priv.get(), msg);
    WriteFile(dir.file("sig"), sig);
    EXPECT_EQ(Sh("openssl dgst -sha1 -verify '" + pem + "' -signature '" + dir.file("sig") +
                 "' '" + dir.file("msg") + "'"),
              0)
        << what;
    ++counts->signedKeys;
    // A 4-prime key whose index is not a multiple of 8 goes on only if it is a multiple of 3:
    // index 167 stops after its signature, 171 is also used for encryption.
    if (i % 8 != 0 && i % 3 != 0) continue;
    const size_t kLen = static_cast<size_t>(k->modulus.length);
    // The longest message type 2 padding allows (117 bytes for a 128-byte modulus), a single byte,
    // and none.
    for (size_t len : {kLen - 11, size_t{1}, size_t{0}}) {
      Bytes plain(len);
      // The pattern reaches zero at j = 73 (73 * 7 + 1 = 512), so longer messages also carry a 00
      // after the separator.
      for (size_t j = 0; j < len; ++j) plain[j] = static_cast<uint8_t>(j * 7 + 1);
      Bytes c;
      ASSERT_EQ(Cipher(pub.get(), true, plain, r, &c), 0) << what << " length " << len;
      ASSERT_EQ(c.size(), kLen);
      EXPECT_TRUE(Type2Block(*k, c, plain)) << what << " length " << len;
      WriteFile(dir.file("c"), c);
      EXPECT_EQ(Sh("openssl pkeyutl -decrypt -keyform DER -inkey '" + der + "' -in '" +
                   dir.file("c") + "' -out '" + dir.file("p") + "'"),
                0)
          << what;
      EXPECT_EQ(ReadFile(dir.file("p")), plain) << what << " length " << len;
      WriteFile(dir.file("p2"), plain);
      // This must stop on failure: c2 is reused for every length, and the step below would
      // otherwise decrypt an earlier ciphertext.
      ASSERT_EQ(Sh("openssl pkeyutl -encrypt -pubin -inkey '" + pem + "' -in '" +
                   dir.file("p2") + "' -out '" + dir.file("c2") + "'"),
                0);
      Bytes back;
      EXPECT_EQ(Cipher(priv.get(), false, ReadFile(dir.file("c2")), nullptr, &back), 0) << what;
      EXPECT_EQ(back, plain) << what << " length " << len;
    }
    ++counts->crypted;
  }
}

TEST(KeygenOpenssl, GeneratedKeysPassOpensslChecks) {
  if (!HaveOpenssl()) GTEST_SKIP() << "openssl command line not found";
  ASSERT_EQ(Shapes().size(), 200u);
  constexpr size_t kThreads = 3;
  // Scaling thins the list without overlap: at a scale of 2 the workers start at 0, 2 and 4 and
  // step by 6, so each even index is taken once.
  const size_t step = kThreads * static_cast<size_t>(kgtest::kScale);
  Counts counts;
  std::vector<std::thread> workers;
  for (size_t t = 0; t < kThreads; ++t)
    workers.emplace_back(CheckKeys, t * static_cast<size_t>(kgtest::kScale), step, &counts);
  // The workers hold a pointer to counts, so they must end before it is read or destroyed.
  for (auto &w : workers) w.join();
  // Guards against a pass in which the selection above let no key reach one of the three stages.
  EXPECT_GT(counts.checked.load(), 0);
  EXPECT_GT(counts.signedKeys.load(), 0);
  EXPECT_GT(counts.crypted.load(), 0);
}

}  // namespace

#endif  // TKCRYPT_HAVE_GMP
