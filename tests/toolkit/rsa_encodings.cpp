// RSA key encodings: SubjectPublicKeyInfo and PKCS #8 read into key objects
// and written back, against keys and files made by the openssl command line
// (tests/vectors/keys, gen_key_encodings.py) and hand-made variants.
#include "toolkit/rsa_encodings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/alloc_seam.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string KeysPath(const std::string &name) {
  return std::string(TKCRYPT_VECTORS_DIR) + "/keys/" + name;
}

Bytes ReadFile(const std::string &name) {
  std::ifstream in(KeysPath(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << KeysPath(name);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes Hex(std::string s) {
  if (s.size() % 2) s.insert(s.begin(), '0');
  Bytes out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
  return out;
}

TkItem Item(const Bytes &b) {
  return TkItem{const_cast<uint8_t *>(b.data()), static_cast<int32_t>(b.size())};
}

Bytes ItemBytes(const TkItem &item) {
  return item.length > 0 ? Bytes(item.data, item.data + item.length) : Bytes();
}

// One key of openssl_keys.txt: numbers in the PKCS #1 v2.1 order.
struct OpensslKey {
  std::string stem;
  int count = 0;
  Bytes n, e, d;
  std::vector<Bytes> primes, exponents, coefficients;
};

const std::vector<OpensslKey> &OpensslKeys() {
  static const std::vector<OpensslKey> keys = [] {
    std::vector<OpensslKey> out;
    std::ifstream in(KeysPath("openssl_keys.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      const size_t eq = line.find(" = ");
      const std::string name = line.substr(0, eq), value = line.substr(eq + 3);
      if (name == "key") {
        out.emplace_back();
        out.back().stem = value;
      } else if (name == "count") {
        out.back().count = std::stoi(value);
      } else if (name == "n") {
        out.back().n = Hex(value);
      } else if (name == "e") {
        out.back().e = Hex(value);
      } else if (name == "d") {
        out.back().d = Hex(value);
      } else if (name == "prime") {
        out.back().primes.push_back(Hex(value));
      } else if (name == "exponent") {
        out.back().exponents.push_back(Hex(value));
      } else if (name == "coefficient") {
        out.back().coefficients.push_back(Hex(value));
      }
    }
    return out;
  }();
  return keys;
}

struct KeyDeleter {
  void operator()(TkKey *k) const { tk_key_destroy(&k); }
};
using KeyPtr = std::unique_ptr<TkKey, KeyDeleter>;

KeyPtr NewKey() {
  TkKey *key = nullptr;
  EXPECT_EQ(tk_key_create(&key), 0);
  return KeyPtr(key);
}

int Set(TkKey *key, TkInfoGetter getter, const Bytes &der) {
  TkItem in = Item(der);
  return tk_key_set_info(key, getter, &in);
}

// The encoding a key gives for a type, or the code in `rc`.
Bytes Derive(TkKey *key, const TkKeyInfoType *type, int *rc = nullptr) {
  TkItem *out = nullptr;
  const int code = tk_key_get_info(key, &out, type);
  if (rc) *rc = code;
  return code == 0 ? ItemBytes(*out) : Bytes();
}

void ExpectNumbers(TkKey *key, const OpensslKey &k) {
  RsaMultiPrimeKeyInfo *rec = nullptr;
  ASSERT_EQ(tk_key_get_info(key, &rec, &rsa_multiprime_key_info_type), 0);
  ASSERT_EQ(rec->count, k.count) << k.stem;
  EXPECT_EQ(ItemBytes(rec->modulus), k.n);
  EXPECT_EQ(ItemBytes(rec->publicExponent), k.e);
  EXPECT_EQ(ItemBytes(rec->privateExponent), k.d);
  for (int i = 0; i < k.count; ++i) {
    EXPECT_EQ(ItemBytes(rec->primes[i]), k.primes[i]) << k.stem << " prime " << i;
    EXPECT_EQ(ItemBytes(rec->exponents[i]), k.exponents[i]) << k.stem << " exponent " << i;
    if (i > 0) {
      EXPECT_EQ(ItemBytes(rec->coefficients[i - 1]), k.coefficients[i - 1])
          << k.stem << " coefficient " << i - 1;
    }
  }
}

// DER INTEGER of an unsigned magnitude.
Bytes DerInteger(const Bytes &magnitude) {
  Bytes content = magnitude;
  if (content.empty() || content[0] & 0x80) content.insert(content.begin(), 0x00);
  Bytes out{0x02};
  if (content.size() < 128) {
    out.push_back(static_cast<uint8_t>(content.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(content.size() >> 8));
    out.push_back(static_cast<uint8_t>(content.size()));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

bool EndsWith(const Bytes &a, const Bytes &tail) {
  return a.size() >= tail.size() && std::equal(tail.begin(), tail.end(), a.end() - tail.size());
}

}  // namespace

// Both types read openssl's files into exactly the numbers openssl prints,
// and write the same files back byte for byte.
TEST(RsaEncodings, OpensslKeysRoundTripThroughBothTypes) {
  ASSERT_EQ(OpensslKeys().size(), 5u);
  for (const OpensslKey &k : OpensslKeys()) {
    SCOPED_TRACE(k.stem);
    const Bytes pk8 = ReadFile(k.stem + ".pk8.der"), spki = ReadFile(k.stem + ".spki.der");

    KeyPtr priv = NewKey();
    ASSERT_EQ(Set(priv.get(), tk_info_rsa_pkcs8, pk8), 0);
    ExpectNumbers(priv.get(), k);
    EXPECT_EQ(Derive(priv.get(), &rsa_pkcs8_key_info_type), pk8);
    EXPECT_EQ(Derive(priv.get(), &rsa_spki_key_info_type), spki);  // from the private key

    KeyPtr pub = NewKey();
    ASSERT_EQ(Set(pub.get(), tk_info_rsa_spki, spki), 0);
    RsaPublicKeyInfo *p = nullptr;
    ASSERT_EQ(tk_key_get_info(pub.get(), &p, &rsa_public_key_info_type), 0);
    EXPECT_EQ(ItemBytes(p->modulus), k.n);
    EXPECT_EQ(ItemBytes(p->publicExponent), k.e);
    EXPECT_EQ(Derive(pub.get(), &rsa_spki_key_info_type), spki);
    int rc = 0;
    Derive(pub.get(), &rsa_pkcs8_key_info_type, &rc);
    EXPECT_EQ(rc, TK_E_KEY_INFO_FORM);  // a public key has no PKCS #8 form
  }
}

// The output's shape: a two-prime key ends with the coefficient (no empty
// otherPrimeInfos) under version 0; three primes give version 1 and one
// OtherPrimeInfo.
TEST(RsaEncodings, VersionAndOtherPrimeInfosFollowThePrimeCount) {
  for (const OpensslKey &k : OpensslKeys()) {
    if (k.stem != "openssl-1024-2p" && k.stem != "openssl-2048-3p") continue;
    SCOPED_TRACE(k.stem);
    KeyPtr key = NewKey();
    ASSERT_EQ(Set(key.get(), tk_info_rsa_pkcs8, ReadFile(k.stem + ".pk8.der")), 0);
    const Bytes out = Derive(key.get(), &rsa_pkcs8_key_info_type);
    TkItem id, params, inner;
    TkItem in = Item(out);
    ASSERT_EQ(pkcs8_decode(&id, &params, &inner, &in), 0);
    const Bytes pkcs1 = ItemBytes(inner);
    // SEQUENCE header (30 82 xx xx), then the version INTEGER.
    ASSERT_GT(pkcs1.size(), 7u);
    EXPECT_EQ(Bytes(pkcs1.begin() + 4, pkcs1.begin() + 7),
              (Bytes{0x02, 0x01, static_cast<uint8_t>(k.count > 2 ? 1 : 0)}));
    if (k.count == 2) {
      EXPECT_TRUE(EndsWith(pkcs1, DerInteger(k.coefficients[0])));
    } else {
      const Bytes last = DerInteger(k.coefficients[1]);
      EXPECT_TRUE(EndsWith(pkcs1, last));
      // Exactly one OtherPrimeInfo: r3's prime directly follows the SEQUENCE OF and
      // the SEQUENCE headers.
      const Bytes prime3 = DerInteger(k.primes[2]);
      auto at = std::search(pkcs1.begin(), pkcs1.end(), prime3.begin(), prime3.end());
      ASSERT_NE(at, pkcs1.end());
      EXPECT_EQ(static_cast<size_t>(pkcs1.end() - at),
                prime3.size() + DerInteger(k.exponents[2]).size() + last.size());
    }
  }
}

// The public files of the shared key fixtures.
TEST(RsaEncodings, SharedFixtures) {
  const Bytes pk8 = ReadFile("unenc-rsa-pkcs8.der"), pub = ReadFile("unenc-rsa-pkcs8.pub.der");
  KeyPtr priv = NewKey(), pubKey = NewKey();
  ASSERT_EQ(Set(priv.get(), tk_info_rsa_pkcs8, pk8), 0);
  ASSERT_EQ(Set(pubKey.get(), tk_info_rsa_spki, pub), 0);
  EXPECT_EQ(Derive(priv.get(), &rsa_pkcs8_key_info_type), pk8);
  EXPECT_EQ(Derive(pubKey.get(), &rsa_spki_key_info_type), pub);
  EXPECT_EQ(Derive(priv.get(), &rsa_spki_key_info_type), pub);
  RsaPublicKeyInfo *a = nullptr, *b = nullptr;
  ASSERT_EQ(tk_key_get_info(priv.get(), &a, &rsa_public_key_info_type), 0);
  ASSERT_EQ(tk_key_get_info(pubKey.get(), &b, &rsa_public_key_info_type), 0);
  EXPECT_EQ(ItemBytes(a->modulus), ItemBytes(b->modulus));
  EXPECT_EQ(ItemBytes(a->publicExponent), ItemBytes(b->publicExponent));

  const Bytes rsaPub = ReadFile("rsa_public_key.der");
  KeyPtr k3 = NewKey();
  ASSERT_EQ(Set(k3.get(), tk_info_rsa_spki, rsaPub), 0);
  EXPECT_EQ(Derive(k3.get(), &rsa_spki_key_info_type), rsaPub);

  // A bare PKCS #1 RSAPrivateKey is no PrivateKeyInfo; the DSA key's BIT
  // STRING declares 2 unused bits, which is checked before its identifier.
  const struct {
    const char *file;
    TkInfoGetter getter;
  } refused[] = {{"testrsa.der", tk_info_rsa_pkcs8},
                 {"dsa_public_key_invalid_bit_string.der", tk_info_rsa_spki}};
  for (const auto &r : refused) {
    KeyPtr key = NewKey();
    EXPECT_EQ(Set(key.get(), r.getter, ReadFile(r.file)), TK_E_BAD_DATA) << r.file;
    EXPECT_EQ(key->infoList.count, 0u) << r.file;
  }
}

// The hand-made variants of crafted.txt: each answers its code, a refusal
// stores nothing, and an accepted one re-encodes to the named openssl file.
TEST(RsaEncodings, CraftedCases) {
  std::ifstream in(KeysPath("crafted.txt"));
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, same;
    int code = -1;
    fields >> name >> code >> same;
    SCOPED_TRACE(name);
    ++cases;
    const bool isPublic = name.rfind("spki-", 0) == 0;
    KeyPtr key = NewKey();
    EXPECT_EQ(Set(key.get(), isPublic ? tk_info_rsa_spki : tk_info_rsa_pkcs8,
                  ReadFile("crafted/" + name + ".der")),
              code);
    if (code != 0) {
      EXPECT_EQ(key->infoList.count, 0u);
      continue;
    }
    EXPECT_EQ(Derive(key.get(), isPublic ? &rsa_spki_key_info_type : &rsa_pkcs8_key_info_type),
              ReadFile(same));
  }
  EXPECT_GE(cases, 20);

  // Version 1 without otherPrimeInfos is a two-prime key, version 0 with
  // them a multi-prime one.
  const struct {
    const char *file;
    int32_t count;
  } forms[] = {{"crafted/pk8-v1-two-prime.der", 2}, {"crafted/pk8-v0-three-prime.der", 3}};
  for (const auto &f : forms) {
    KeyPtr key = NewKey();
    ASSERT_EQ(Set(key.get(), tk_info_rsa_pkcs8, ReadFile(f.file)), 0);
    RsaMultiPrimeKeyInfo *rec = nullptr;
    ASSERT_EQ(tk_key_get_info(key.get(), &rec, &rsa_multiprime_key_info_type), 0);
    EXPECT_EQ(rec->count, f.count) << f.file;
  }
}

// Every shortened copy of a three-prime key (and of a public key) is refused
// with 525 and stores nothing; an empty or missing item is a bad info.
TEST(RsaEncodings, TruncationAtEveryLength) {
  const struct {
    const char *file;
    TkInfoGetter getter;
  } inputs[] = {{"openssl-2048-3p.pk8.der", tk_info_rsa_pkcs8},
                {"openssl-2048-3p.spki.der", tk_info_rsa_spki}};
  for (const auto &input : inputs) {
    const Bytes full = ReadFile(input.file);
    for (size_t n = 1; n < full.size(); ++n) {
      KeyPtr key = NewKey();
      const Bytes cut(full.begin(), full.begin() + static_cast<long>(n));
      ASSERT_EQ(Set(key.get(), input.getter, cut), TK_E_BAD_LENGTH) << input.file << " " << n;
      ASSERT_EQ(key->infoList.count, 0u);
    }
    KeyPtr key = NewKey();
    EXPECT_EQ(tk_key_set_info(key.get(), input.getter, nullptr), TK_E_BAD_INFO);
    TkItem empty{const_cast<uint8_t *>(full.data()), 0};
    EXPECT_EQ(tk_key_set_info(key.get(), input.getter, &empty), TK_E_BAD_INFO);
  }
}

// The element walk of otherPrimeInfos: an element of indefinite length has
// no total to step over and is refused at once; a header running past the
// content is a length fault.
TEST(RsaEncodings, OtherPrimeCount) {
  const struct {
    Bytes content;
    int rc;
    int32_t count;
  } cases[] = {
      {{}, 0, 2},
      {{0x30, 0x00}, 0, 3},
      {{0x30, 0x00, 0x30, 0x01, 0x00}, 0, 4},
      {{0x30, 0x80, 0x02, 0x01, 0x01, 0x00, 0x00}, TK_E_BAD_DATA, 0},
      {{0x30, 0x00, 0x30, 0x80, 0x00, 0x00}, TK_E_BAD_DATA, 0},
      {{0x30, 0x05, 0x02, 0x01}, TK_E_BAD_LENGTH, 0},
      {{0x30}, TK_E_BAD_LENGTH, 0},
  };
  for (const auto &c : cases) {
    TkItem item = Item(c.content);
    int32_t count = -1;
    const uint8_t *data = nullptr;
    uint32_t length = 99;
    EXPECT_EQ(rsa_other_prime_count(&item, &count, &data, &length), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(count, c.count);
      EXPECT_EQ(length, c.content.size());
    }
  }
  TkItem none{nullptr, 0};
  int32_t count = 0;
  const uint8_t *data = reinterpret_cast<const uint8_t *>(1);
  uint32_t length = 5;
  EXPECT_EQ(rsa_other_prime_count(&none, &count, &data, &length), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
}

// A key record of a single prime has no RSAPrivateKey form.
TEST(RsaEncodings, OnePrimeRecordHasNoPkcs8Form) {
  const OpensslKey &k = OpensslKeys().front();
  TkItem prime = Item(k.n), exponent = Item(k.d);
  RsaMultiPrimeKeyInfo rec{Item(k.n), Item(k.e), Item(k.d), 1, &prime, &exponent, nullptr};
  KeyPtr key = NewKey();
  ASSERT_EQ(tk_key_set_info(key.get(), tk_info_rsa_multiprime_key, &rec), 0);
  int rc = 0;
  Derive(key.get(), &rsa_pkcs8_key_info_type, &rc);
  EXPECT_EQ(rc, TK_E_KEY_INFO_FORM);
  EXPECT_FALSE(Derive(key.get(), &rsa_spki_key_info_type).empty());
}

// Sets `der` on a fresh key and asks for each type in turn, under every
// allocation failure: the failing step answers 518 (a refusal keeps its own
// code), an encoding that comes out equals the expected one (when given), and
// once the key is destroyed no block is live and none was released unwiped.
void UnderEveryAllocationFailure(const Bytes &der, TkInfoGetter getter, int setCode,
                                 const std::vector<std::pair<const TkKeyInfoType *, Bytes>> &asks) {
  tktest::ForEachAllocFailure([&](long failing) {
    TkKey *key = nullptr;
    if (tk_key_create(&key) != 0) return;
    TkItem in = Item(der);
    int rc = tk_key_set_info(key, getter, &in);
    if (rc == setCode) rc = 0;
    for (size_t i = 0; i < asks.size() && rc == 0 && setCode == 0; ++i) {
      TkItem *out = nullptr;
      rc = tk_key_get_info(key, &out, asks[i].first);
      if (rc == 0 && !asks[i].second.empty()) {
        EXPECT_EQ(ItemBytes(*out), asks[i].second);
      }
    }
    if (failing == 0) {
      EXPECT_EQ(rc, 0);
    } else {
      EXPECT_TRUE(rc == 0 || rc == TK_E_ALLOC)
          << "code " << rc << " when allocation " << failing << " fails";
    }
    tk_key_destroy(&key);
  });
}

TEST(RsaEncodings, EveryAllocationFailure) {
  for (const char *file :
       {"openssl-1024-2p.pk8.der", "openssl-2048-3p.pk8.der", "openssl-4096-4p.pk8.der"}) {
    SCOPED_TRACE(file);
    const Bytes pk8 = ReadFile(file);
    UnderEveryAllocationFailure(pk8, tk_info_rsa_pkcs8, 0,
                                {{&rsa_pkcs8_key_info_type, pk8}, {&rsa_spki_key_info_type, {}}});
  }
  UnderEveryAllocationFailure(ReadFile("crafted/spki-ber-long-lengths.der"), tk_info_rsa_spki, 0,
                              {{&rsa_spki_key_info_type, ReadFile("openssl-1024-2p.spki.der")}});
  // The refusals release what they took, too.
  UnderEveryAllocationFailure(ReadFile("crafted/pk8-other-two-members.der"), tk_info_rsa_pkcs8,
                              TK_E_BAD_DATA, {});
}

namespace {

bool ToolPresent(const std::string &probe) {
  return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

std::string WriteTemp(const std::string &name, const Bytes &data) {
  const std::string path = std::string(TKCRYPT_BINARY_DIR) + "/rsa_encodings_" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
  return path;
}

std::string RunCommand(const std::string &command) {
  std::string text;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  pclose(pipe);
  return text;
}

std::string HexOf(const Bytes &b) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  const size_t first = s.find_first_not_of('0');
  return first == std::string::npos ? "0" : s.substr(first);
}

}  // namespace

// Independent readers take our output: openssl checks every derived key,
// python3-cryptography loads the two-prime ones with the same numbers.
// Our encodings are made from numbers set through the raw key records, so
// no input bytes can have been passed through.
TEST(RsaEncodings, IndependentReadersAcceptOurOutput) {
  const bool haveOpenssl = ToolPresent("openssl version");
  const bool havePython = ToolPresent("/usr/bin/python3 -c 'import cryptography'");
  if (!haveOpenssl && !havePython) GTEST_SKIP() << "neither openssl nor python3-cryptography";
  for (const OpensslKey &k : OpensslKeys()) {
    SCOPED_TRACE(k.stem);
    std::vector<TkItem> primes, exponents, coefficients;
    for (const Bytes &b : k.primes) primes.push_back(Item(b));
    for (const Bytes &b : k.exponents) exponents.push_back(Item(b));
    for (const Bytes &b : k.coefficients) coefficients.push_back(Item(b));
    RsaMultiPrimeKeyInfo rec{Item(k.n),     Item(k.e),        Item(k.d),          k.count,
                             primes.data(), exponents.data(), coefficients.data()};
    KeyPtr key = NewKey();
    ASSERT_EQ(tk_key_set_info(key.get(), tk_info_rsa_multiprime_key, &rec), 0);
    const std::string pk8 = WriteTemp(k.stem + ".pk8", Derive(key.get(), &rsa_pkcs8_key_info_type));
    const std::string spki =
        WriteTemp(k.stem + ".spki", Derive(key.get(), &rsa_spki_key_info_type));
    if (haveOpenssl) {
      EXPECT_EQ(
          std::system(
              ("openssl pkey -inform DER -check -noout -in " + pk8 + " >/dev/null 2>&1").c_str()),
          0);
      EXPECT_EQ(
          std::system(
              ("openssl pkey -pubin -inform DER -noout -in " + spki + " >/dev/null 2>&1").c_str()),
          0);
    }
    if (havePython && k.count == 2) {
      const std::string script =
          "import sys\n"
          "from cryptography.hazmat.primitives import serialization as s\n"
          "v = s.load_der_private_key(open(sys.argv[1], 'rb').read(), None).private_numbers()\n"
          "u = s.load_der_public_key(open(sys.argv[2], 'rb').read()).public_numbers()\n"
          "print(' '.join('%x' % x for x in [v.public_numbers.n, v.public_numbers.e, v.d, v.p, v.q,"
          " v.dmp1, v.dmq1, v.iqmp, u.n, u.e]))\n";
      const std::string py = WriteTemp("load.py", Bytes(script.begin(), script.end()));
      const std::string got = RunCommand("/usr/bin/python3 " + py + " " + pk8 + " " + spki);
      const std::string want =
          HexOf(k.n) + " " + HexOf(k.e) + " " + HexOf(k.d) + " " + HexOf(k.primes[0]) + " " +
          HexOf(k.primes[1]) + " " + HexOf(k.exponents[0]) + " " + HexOf(k.exponents[1]) + " " +
          HexOf(k.coefficients[0]) + " " + HexOf(k.n) + " " + HexOf(k.e) + "\n";
      EXPECT_EQ(got, want);
    }
    std::remove(pk8.c_str());
    std::remove(spki.c_str());
  }
}

// ---- private operations on decoded keys --------------------------------------------

namespace {

struct AlgDeleter {
  void operator()(TkAlgorithm *a) const { tk_alg_destroy(&a); }
};
using AlgPtr = std::unique_ptr<TkAlgorithm, AlgDeleter>;

struct OpensslSig {
  std::string stem;
  Bytes sig;
};

// The message and openssl's signatures of it (openssl_sigs.txt).
Bytes SignedMessage(std::vector<OpensslSig> *sigs) {
  std::ifstream in(KeysPath("openssl_sigs.txt"));
  std::string line;
  Bytes msg;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find(" = ");
    const std::string name = line.substr(0, eq), value = line.substr(eq + 3);
    if (name == "msg") msg = Hex(value);
    if (name == "key") sigs->push_back({value, {}});
    if (name == "sig") sigs->back().sig = Hex(value);
  }
  return msg;
}

int Sign(TkKey *key, const Bytes &msg, Bytes *sig) {
  TkAlgorithm *raw = nullptr;
  int rc = tk_alg_create(&raw);
  if (rc != 0) return rc;
  AlgPtr alg(raw);
  rc = tk_alg_set_info(raw, tk_info_sig_alg, nullptr);
  if (rc == 0) rc = tk_sign_init(raw, key, tk_default_methods, nullptr);
  if (rc == 0) rc = tk_sign_update(raw, msg.data(), static_cast<uint32_t>(msg.size()), nullptr);
  sig->assign(512, 0);
  uint32_t len = 0;
  if (rc == 0) rc = tk_sign_final(raw, sig->data(), &len, 512, nullptr, nullptr);
  sig->resize(rc == 0 ? len : 0);
  return rc;
}

int Verify(TkKey *key, const Bytes &msg, const Bytes &sig) {
  TkAlgorithm *raw = nullptr;
  int rc = tk_alg_create(&raw);
  if (rc != 0) return rc;
  AlgPtr alg(raw);
  rc = tk_alg_set_info(raw, tk_info_sig_alg, nullptr);
  if (rc == 0) rc = tk_verify_init(raw, key, tk_default_methods, nullptr);
  if (rc == 0) rc = tk_verify_update(raw, msg.data(), static_cast<uint32_t>(msg.size()), nullptr);
  if (rc == 0)
    rc = tk_verify_final(raw, sig.data(), static_cast<uint32_t>(sig.size()), nullptr, nullptr);
  return rc;
}

}  // namespace

// A key read from PKCS #8 signs exactly as openssl does with the same file
// (two to four primes through the private method), and the public key read
// from SubjectPublicKeyInfo verifies it.
TEST(RsaEncodings, DecodedKeysSignAsOpensslDoes) {
  std::vector<OpensslSig> sigs;
  const Bytes msg = SignedMessage(&sigs);
  ASSERT_EQ(sigs.size(), 5u);
  for (const OpensslSig &s : sigs) {
    SCOPED_TRACE(s.stem);
    KeyPtr priv = NewKey(), pub = NewKey();
    ASSERT_EQ(Set(priv.get(), tk_info_rsa_pkcs8, ReadFile(s.stem + ".pk8.der")), 0);
    ASSERT_EQ(Set(pub.get(), tk_info_rsa_spki, ReadFile(s.stem + ".spki.der")), 0);
    Bytes sig;
    ASSERT_EQ(Sign(priv.get(), msg, &sig), 0);
    EXPECT_EQ(sig, s.sig);
    EXPECT_EQ(Verify(pub.get(), msg, s.sig), 0);
    // A public key read from SubjectPublicKeyInfo cannot sign.
    EXPECT_EQ(Sign(pub.get(), msg, &sig), TK_E_KEY_INFO_FORM);
  }
  // Read, sign and destroy under every allocation failure: nothing is left
  // behind, and a signature that comes out is the right one.
  const Bytes pk8 = ReadFile("openssl-2048-3p.pk8.der");
  const Bytes &want = sigs[2].sig;
  tktest::ForEachAllocFailure([&](long failing) {
    TkKey *key = nullptr;
    if (tk_key_create(&key) != 0) return;
    TkItem in = Item(pk8);
    const int set = tk_key_set_info(key, tk_info_rsa_pkcs8, &in);
    EXPECT_TRUE(set == 0 || (failing != 0 && set == TK_E_ALLOC)) << set;
    Bytes sig;
    const int rc = set == 0 ? Sign(key, msg, &sig) : set;
    if (rc == 0) {
      EXPECT_EQ(sig, want);
    }
    if (failing == 0) {
      EXPECT_EQ(rc, 0);
    }
    tk_key_destroy(&key);
  });
}
