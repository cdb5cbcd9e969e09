// The README's table of info types against the code.  Its rows are read from
// README.md; for each getter the row names the object, what `info` points to
// for a set, what a get gives and the descriptor a get takes.  Every row is
// run: the object is set with info of the kind the row names and read back
// with the descriptor it names, and the result is checked against what was
// set.  Every getter the installed headers declare has a row, and every row a
// getter.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/keygen_test_util.h"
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

using signtest::Bytes;
using signtest::Item;
using KeyPtr = kgtest::Key;

// One table row as text, in the README's column order. ReadTable strips the backticks from getter
// only, so the other four cells are compared with them still in place.
struct Row {
  std::string getter, object, set, get, descriptor;
};

// Trims spaces only, not tabs. An empty or all-blank string has no first non-space, so b is npos
// and the result is "" without calling substr, which would throw at that position. For " key " b
// is 1 and e is 3, giving the three characters from index 1.
std::string Trim(const std::string &s) {
  const size_t b = s.find_first_not_of(' ');
  const size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The leading words of a cell: up to the first ':', ';', ',' or " (".
std::string Lead(const std::string &cell) {
  // Starting from the full length returns a cell without any stop whole: find answers npos for a
  // missing stop, and npos is larger than any length, so std::min ignores it. With several stops
  // the earliest wins. "`TkItem` (copied)" has " (" at index 8 and gives "`TkItem`", backticks
  // included.
  size_t end = cell.size();
  for (const char *stop : {":", ";", ",", " ("}) end = std::min(end, cell.find(stop));
  return Trim(cell.substr(0, end));
}

// Returns the rows in file order, duplicates included. If the README cannot be opened the loop
// does not run and the result is empty; EveryRowHoldsForTheCode then has nothing to check, and it
// is the set comparison in the other table test that fails.
std::vector<Row> ReadTable() {
  std::ifstream in(std::string(TKCRYPT_SOURCE_DIR) + "/README.md");
  std::vector<Row> rows;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    // Each level-two heading switches the section on or off, and only an exact match switches it
    // on, so rewording the heading in the README means changing this string too. A "### " line
    // does not start with "## " and leaves the state as it was.
    if (line.rfind("## ", 0) == 0) inSection = line == "## Info types: what `info` points to";
    // Requiring the backtick and the tk_info_ prefix skips the table's title and separator rows as
    // well as the prose around it.
    if (!inSection || line.rfind("| `tk_info_", 0) != 0) continue;
    std::vector<std::string> cells;
    // The leading '|' is dropped first, otherwise the split would give an empty cell 0 and shift
    // every column by one. A closing '|' at the very end of the line adds no cell. A '|' inside a
    // cell would split that cell in two.
    std::stringstream ss(line.substr(1));
    for (std::string cell; std::getline(ss, cell, '|');) cells.push_back(Trim(cell));
    // A row with too few columns is dropped silently here; its getter is then absent from the
    // table's set, and the comparison with the headers reports it.
    if (cells.size() < 5) continue;
    // Cuts one character from each end of the first cell: "`tk_info_rc4`" has 13 characters, and
    // 11 from index 1 leave tk_info_rc4. The prefix test has already established the opening
    // backtick; the closing one is assumed.
    rows.push_back({cells[0].substr(1, cells[0].size() - 2), cells[1], cells[2], cells[3], cells[4]});
  }
  return rows;
}

// Every `int tk_info_x(const void **descriptor)` of the installed headers.
std::set<std::string> DeclaredGetters() {
  // Kept by hand: a getter declared in a header that is not listed here is not seen. A path that
  // cannot be opened contributes no names, so a renamed header shows up as rows without a
  // declaration.
  static const char *headers[] = {"toolkit/tk.h",          "toolkit/des.h",
                                  "toolkit/ec.h",          "toolkit/info_further.h",
                                  "toolkit/info_generic.h", "toolkit/pkcs1_sig.h",
                                  "toolkit/rc4.h",         "toolkit/rsa.h",
                                  "toolkit/rsa_keygen.h",  "toolkit/sha1.h",
                                  "toolkit/random.h",      "toolkit/md5.h",
                                  "toolkit/asn1.h",        "toolkit/pkcs1.h",
                                  "toolkit/sigcheck.h",    "toolkit/rsa_encodings.h"};
  // The scan works line by line, so a declaration is found only if it starts in column 0, fits on
  // one line and has exactly this spelling of the parameter.
  const std::string head = "int tk_info_", tail = "(const void **descriptor);";
  std::set<std::string> out;
  for (const char *h : headers) {
    std::ifstream in(std::string(TKCRYPT_SOURCE_DIR) + "/" + h);
    for (std::string line; std::getline(in, line);) {
      const size_t open = line.find('(');
      // The prefix is tested first because most header lines have no parenthesis: open is then
      // npos, and compare throws for a position past the end.
      if (line.rfind(head, 0) == 0 && line.compare(open, tail.size(), tail) == 0)
        out.insert(line.substr(4, open - 4));
    }
  }
  return out;
}

using AlgPtr = kgtest::Alg;
using kgtest::NewAlg;
using kgtest::NewKey;

// Ignores the kind that the getter returns. It serves checks that need a descriptor other than the
// one handed to them, such as the byte item of a DES key.
const void *DescriptorOf(TkInfoGetter getter) {
  const void *d = nullptr;
  getter(&d);
  return d;
}

// Copies the bytes out, so that EXPECT_EQ compares contents and not addresses, and the copy can be
// kept after the object that gave the item is gone.
Bytes ItemBytes(const TkItem &item) { return Bytes(item.data, item.data + item.length); }

// The two-prime key feeds the forms that hold exactly two primes or none. The three-prime key is
// for the multi-prime form, for values derived from a private key, and for the refusal when
// two-prime info is asked of it.
const signtest::SignKey &TwoPrime() { return signtest::SignKeyNamed("k1024-2p-e3.pem"); }
const signtest::SignKey &ThreePrime() { return signtest::SignKeyNamed("k1024-3p-e65537.pem"); }

// A key holding the three-prime private key.
KeyPtr PrivateKey() {
  // Static, so the record is built once and stays alive for all later calls, while each caller
  // gets a key object of its own.
  static const signtest::MultiPrimeRecord record(ThreePrime());
  KeyPtr key = NewKey();
  // EXPECT and not ASSERT, because gtest's ASSERT macros use a plain return and compile only in
  // functions returning void. The round-trip helpers below do the same.
  EXPECT_EQ(tk_key_set_info(key.get(), tk_info_rsa_multiprime_key, &record.info), 0);
  return key;
}

// What a row's run checks: set with `info`, get with the row's descriptor.
struct Check {
  // These three are matched against the row: object as it stands, set and get against the Lead of
  // the README cell, so they hold the shortened text with its backticks.
  std::string object, set, get;
  const void *named;  // the named descriptor, or null for "the getter's"
  // Called with the getter and the descriptor that the getter itself yielded. An ASSERT failing
  // inside ends only this call, not the loop over the rows.
  std::function<void(TkInfoGetter, const void *)> run;
};

// Sets info on a fresh key, gets it back; the value or null.
void *KeyRoundTrip(TkKey *key, TkInfoGetter getter, const void *info, const void *d) {
  EXPECT_EQ(tk_key_set_info(key, getter, info), 0);
  // Starts null so that a get which writes nothing yields null, and the ASSERT_NE in the callers
  // stops them before they dereference it.
  void *value = nullptr;
  EXPECT_EQ(tk_key_get_info(key, &value, static_cast<const TkKeyInfoType *>(d)), 0);
  return value;
}
// The same round trip for an algorithm object. Callers read the returned value while the object is
// still in scope and do not free it.
void *AlgRoundTrip(TkAlgorithm *alg, TkInfoGetter getter, const void *info, const void *d) {
  EXPECT_EQ(tk_alg_set_info(alg, getter, info), 0);
  // A non-null start value, unlike the key version: marker types expect null back, and only a get
  // that really writes null can then pass.
  void *value = reinterpret_cast<void *>(1);
  EXPECT_EQ(tk_alg_get_info(alg, &value, static_cast<const TkAlgInfoType *>(d)), 0);
  return value;
}

// A marker type: set with null, the get gives null.
Check Marker(const std::string &set = "null") {
  // The null in the fourth place means that the README has to say "the getter's". Callers whose
  // descriptor is exported by a header overwrite named afterwards.
  return {"algorithm", set, "null", nullptr, [](TkInfoGetter g, const void *d) {
            AlgPtr alg = NewAlg();
            EXPECT_EQ(AlgRoundTrip(alg.get(), g, nullptr, d), nullptr);
          }};
}

// An IV type: 8 bytes in, the same 8 bytes back.
Check Iv(const std::string &set) {
  return {"algorithm", set, "8 bytes", nullptr, [](TkInfoGetter g, const void *d) {
            // Eight different values, so that a swapped, shifted or shortened copy fails the
            // memcmp.
            const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
            AlgPtr alg = NewAlg();
            const void *v = AlgRoundTrip(alg.get(), g, iv, d);
            ASSERT_NE(v, nullptr);
            EXPECT_EQ(std::memcmp(v, iv, 8), 0);
          }};
}

// A padded type: null after its IV type; the IV stays readable.
Check Padded(TkInfoGetter ivGetter, const std::string &set) {
  return {"algorithm", set, "null", nullptr, [ivGetter](TkInfoGetter g, const void *d) {
            const uint8_t iv[8] = {8, 7, 6, 5, 4, 3, 2, 1};
            AlgPtr alg = NewAlg();
            // The IV goes in first, through the getter the caller paired with this padded type;
            // the null set that follows is made on an object that already holds an IV.
            ASSERT_EQ(tk_alg_set_info(alg.get(), ivGetter, iv), 0);
            EXPECT_EQ(AlgRoundTrip(alg.get(), g, nullptr, d), nullptr);
          }};
}

// A type no object takes on a set: the set answers code, a get 535.
Check Refused(const std::string &set, int code, const std::string &get = "none") {
  return {"algorithm", set, get, nullptr, [code](TkInfoGetter g, const void *d) {
            AlgPtr alg = NewAlg();
            // Real storage and not null, so that the expected code answers the type and not a
            // missing argument.
            const uint8_t bytes[32] = {};
            EXPECT_EQ(tk_alg_set_info(alg.get(), g, bytes), code);
            void *value = nullptr;
            EXPECT_EQ(tk_alg_get_info(alg.get(), &value, static_cast<const TkAlgInfoType *>(d)),
                      TK_E_NO_INFO);
          }};
}

// A type that takes an array of n words (null: zeros).
template <int N>
Check Words(const std::string &set) {
  return {"algorithm", set, "words", nullptr, [](TkInfoGetter g, const void *d) {
            void *words[N];
            // Words hold small non-zero numbers cast to pointers, 5 to 26 for N = 22. They are
            // compared as values and must not be dereferenced.
            for (int i = 0; i < N; ++i) words[i] = reinterpret_cast<void *>(uintptr_t(i + 5));
            AlgPtr alg = NewAlg();
            void **v = static_cast<void **>(AlgRoundTrip(alg.get(), g, words, d));
            ASSERT_NE(v, nullptr);
            // The value has to be the object's own copy; getting the caller's array back would
            // satisfy the memcmp below without proving that anything was stored.
            EXPECT_NE(v, words);
            EXPECT_EQ(std::memcmp(v, words, sizeof words), 0);
          }};
}

// Builds the expectations, keyed by getter name. A new getter needs an entry here as well as in
// Getters() and the README; without one, the row test stops at its lookup. Assigning a name twice
// keeps the later entry. The lambdas run after this function has returned, so they may capture by
// value only.
std::map<std::string, Check> Checks() {
  std::map<std::string, Check> c;
  c["tk_info_rsa_public_key"] = {
      "key", "`RsaPublicKeyInfo`", "`RsaPublicKeyInfo`", &rsa_public_key_info_type,
      [](TkInfoGetter g, const void *d) {
        const auto &k = TwoPrime();
        RsaPublicKeyInfo info{Item(k.n), Item(k.e)};
        KeyPtr key = NewKey();
        auto *v = static_cast<RsaPublicKeyInfo *>(KeyRoundTrip(key.get(), g, &info, d));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(ItemBytes(v->modulus), k.n);
        EXPECT_EQ(ItemBytes(v->publicExponent), k.e);
        // Derived from a private key.
        KeyPtr priv = PrivateKey();
        // This key was set as multi-prime info, so the get cannot hand back what was stored and
        // has to produce the public form from it.
        void *value = nullptr;
        ASSERT_EQ(tk_key_get_info(priv.get(), &value, static_cast<const TkKeyInfoType *>(d)), 0);
        EXPECT_EQ(ItemBytes(static_cast<RsaPublicKeyInfo *>(value)->modulus), ThreePrime().n);
      }};
  c["tk_info_rsa_private_key"] = {
      "key", "`RsaPrivateKeyInfo`", "`RsaPrivateKeyInfo`", &rsa_private_key_info_type,
      [](TkInfoGetter g, const void *d) {
        const auto &k = TwoPrime();
        // Filled by position: modulus, public exponent, private exponent, two primes, their two
        // exponents, one coefficient. There is no place for a third prime, hence the refusal
        // expected further down.
        RsaPrivateKeyInfo info{Item(k.n),            Item(k.e),
                               Item(k.d),            Item(k.primes[0]),
                               Item(k.primes[1]),    Item(k.exponents[0]),
                               Item(k.exponents[1]), Item(k.coefficients[0])};
        KeyPtr key = NewKey();
        auto *v = static_cast<RsaPrivateKeyInfo *>(KeyRoundTrip(key.get(), g, &info, d));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(ItemBytes(v->privateExponent), k.d);
        EXPECT_EQ(ItemBytes(v->coefficient), k.coefficients[0]);
        // 527 for a key with three primes.
        KeyPtr three = PrivateKey();
        void *value = nullptr;
        EXPECT_EQ(tk_key_get_info(three.get(), &value, static_cast<const TkKeyInfoType *>(d)),
                  TK_E_KEY_INFO_FORM);
      }};
  c["tk_info_rsa_multiprime_key"] = {
      "key", "`RsaMultiPrimeKeyInfo`", "`RsaMultiPrimeKeyInfo`", &rsa_multiprime_key_info_type,
      [](TkInfoGetter g, const void *d) {
        const signtest::MultiPrimeRecord record(ThreePrime());
        KeyPtr key = NewKey();
        auto *v = static_cast<RsaMultiPrimeKeyInfo *>(KeyRoundTrip(key.get(), g, &record.info, d));
        ASSERT_NE(v, nullptr);
        // The count is asserted before index 2 is read. That third prime is the one a two-prime
        // form could not have carried.
        ASSERT_EQ(v->count, 3);
        EXPECT_EQ(ItemBytes(v->primes[2]), ThreePrime().primes[2]);
      }};
  c["tk_info_rsa_nd_key"] = {
      "key", "`RsaNdKeyInfo`", "`RsaNdKeyInfo`", &rsa_nd_key_info_type,
      [](TkInfoGetter g, const void *d) {
        const auto &k = TwoPrime();
        RsaNdKeyInfo info{Item(k.n), Item(k.d)};
        KeyPtr key = NewKey();
        auto *v = static_cast<RsaNdKeyInfo *>(KeyRoundTrip(key.get(), g, &info, d));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(ItemBytes(v->privateExponent), k.d);
        // Second case: modulus and private exponent asked of a key that was set in multi-prime
        // form.
        KeyPtr priv = PrivateKey();
        void *value = nullptr;
        ASSERT_EQ(tk_key_get_info(priv.get(), &value, static_cast<const TkKeyInfoType *>(d)), 0);
        EXPECT_EQ(ItemBytes(static_cast<RsaNdKeyInfo *>(value)->privateExponent), ThreePrime().d);
      }};
  // The encodings: the DER a private key gives, set on a fresh key, comes
  // back unchanged.
  auto encoding = [](TkInfoGetter g, const void *d) {
    KeyPtr priv = PrivateKey();
    void *value = nullptr;
    ASSERT_EQ(tk_key_get_info(priv.get(), &value, static_cast<const TkKeyInfoType *>(d)), 0);
    // Copied into der before the second key is made, so the later comparison does not depend on
    // memory reached through priv.
    const Bytes der = ItemBytes(*static_cast<TkItem *>(value));
    // A 1024-bit modulus alone takes 128 bytes, so any full encoding is longer than 100. The check
    // also makes der[0] valid.
    ASSERT_GT(der.size(), 100u);
    // 0x30 is the DER tag of a SEQUENCE, the outer type of both structures.
    EXPECT_EQ(der[0], 0x30);
    KeyPtr key = NewKey();
    TkItem in = Item(der);
    auto *v = static_cast<TkItem *>(KeyRoundTrip(key.get(), g, &in, d));
    ASSERT_NE(v, nullptr);
    // Byte equality is a fair demand because DER allows one encoding per value. The input here is
    // DER already, so other BER forms are not exercised.
    EXPECT_EQ(ItemBytes(*v), der);
  };
  c["tk_info_rsa_spki"] = {"key", "`TkItem` over a BER SubjectPublicKeyInfo",
                           "`TkItem` over its DER encoding", &rsa_spki_key_info_type, encoding};
  c["tk_info_rsa_pkcs8"] = {"key", "`TkItem` over a BER PKCS #8 PrivateKeyInfo",
                            "`TkItem` over its DER encoding", &rsa_pkcs8_key_info_type,
                            [encoding](TkInfoGetter g, const void *d) {
                              // The shared check runs first. If one of its ASSERTs fails, only
                              // encoding returns, and the refusal below is still tested.
                              encoding(g, d);
                              // 527 for a key without private numbers.
                              const auto &k = TwoPrime();
                              RsaPublicKeyInfo pub{Item(k.n), Item(k.e)};
                              KeyPtr key = NewKey();
                              ASSERT_EQ(tk_key_set_info(key.get(), tk_info_rsa_public_key, &pub), 0);
                              void *value = nullptr;
                              EXPECT_EQ(tk_key_get_info(key.get(), &value,
                                                        static_cast<const TkKeyInfoType *>(d)),
                                        TK_E_KEY_INFO_FORM);
                            }};
  c["tk_info_rsa_blinded_key"] = {
      "key", "none", "`RsaBlindedKeyInfo`", &rsa_blinded_key_info_type,
      [](TkInfoGetter g, const void *d) {
        KeyPtr key = NewKey();
        const uint8_t bytes[64] = {};
        // This type can only be read: setting it is refused, and the get further down works on a
        // key that was set through another type.
        EXPECT_EQ(tk_key_set_info(key.get(), g, bytes), TK_E_INFO_UNSUPPORTED);
        KeyPtr priv = PrivateKey();
        void *value = nullptr;
        ASSERT_EQ(tk_key_get_info(priv.get(), &value, static_cast<const TkKeyInfoType *>(d)), 0);
        const auto *v = static_cast<RsaBlindedKeyInfo *>(value);
        // Only the lengths of the two factors are compared, with the key's k(); their contents are
        // not checked.
        EXPECT_EQ(static_cast<size_t>(v->blindingFactor.length), ThreePrime().k());
        EXPECT_EQ(static_cast<size_t>(v->unblindingFactor.length), ThreePrime().k());
      }};
  c["tk_info_byte_item"] = {"key", "`TkItem`", "`TkItem`", nullptr,
                            [](TkInfoGetter g, const void *d) {
                              const Bytes bytes = {9, 8, 7, 6, 5};
                              TkItem in = Item(bytes);
                              KeyPtr key = NewKey();
                              auto *v = static_cast<TkItem *>(KeyRoundTrip(key.get(), g, &in, d));
                              ASSERT_NE(v, nullptr);
                              EXPECT_EQ(ItemBytes(*v), bytes);
                            }};
  // Makes the check for a DES key of n bytes. The buffer is 24 bytes for both sizes, and n says
  // how many of them count.
  auto desKey = [](size_t n) {
    return [n](TkInfoGetter g, const void *d) {
      uint8_t bytes[24];
      // The values run from 0x31 to 0x48. Some have even parity, 0x33 with its four one bits for
      // example, so a set that adjusted the DES parity bits would fail the comparison.
      for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>(0x31 + i);
      KeyPtr key = NewKey();
      const void *v = KeyRoundTrip(key.get(), g, bytes, d);
      ASSERT_NE(v, nullptr);
      EXPECT_NE(v, bytes);
      EXPECT_EQ(std::memcmp(v, bytes, n), 0);
      // The key bytes are also the key's byte item.
      void *item = nullptr;
      ASSERT_EQ(tk_key_get_info(key.get(), &item,
                                static_cast<const TkKeyInfoType *>(DescriptorOf(tk_info_byte_item))),
                0);
      // This also pins the length: for n = 8 the item must end after 8 bytes although the caller's
      // buffer goes on, so the size has to come from the info type.
      EXPECT_EQ(ItemBytes(*static_cast<TkItem *>(item)), Bytes(bytes, bytes + n));
    };
  };
  c["tk_info_des_key"] = {"key", "8 bytes", "8 bytes", &des_key_info_type, desKey(8)};
  c["tk_info_des3_key"] = {"key", "24 bytes", "24 bytes", &des3_key_info_type, desKey(24)};
  c["tk_info_sha1"] = Marker();
  // Marker() leaves named null. A header exports this descriptor, so it is filled in here, and the
  // README must name it; the same goes for tk_info_sig_alg.
  c["tk_info_sha1"].named = &tk_sha1_info_type;
  c["tk_info_sig_alg"] = Marker();
  c["tk_info_sig_alg"].named = &pkcs1_sig_sha1_type;
  c["tk_info_rc4"] = Marker();
  c["tk_info_pkcs1_public"] = Marker();
  c["tk_info_pkcs1_private"] = Marker();
  c["tk_info_saved_state"] = Marker();
  c["tk_info_private_saved_state"] = Marker();
  c["tk_info_sha1_random"] = {
      "algorithm", "`Sha1RandomParams`", "`Sha1RandomParams`", &tk_sha1_random_info_type,
      [](TkInfoGetter g, const void *d) {
        Bytes seed(20, 0x5a);
        Sha1RandomParams params{{nullptr, 0}, Item(seed)};
        AlgPtr alg = NewAlg();
        auto *v = static_cast<Sha1RandomParams *>(AlgRoundTrip(alg.get(), g, &params, d));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(ItemBytes(v->seed), seed);
        // Null info is accepted too and reads back as null, tried on a second object so that the
        // first set cannot influence it.
        AlgPtr none = NewAlg();
        EXPECT_EQ(AlgRoundTrip(none.get(), g, nullptr, d), nullptr);
      }};
  c["tk_info_rsa_keygen"] = {
      "algorithm", "`RsaKeyGenParams`", "`RsaKeyGenParams`", &rsa_keygen_info_type,
      [](TkInfoGetter g, const void *d) {
        uint8_t e[3] = {1, 0, 1};
        RsaKeyGenParams params{1024, 2, {e, 3}};
        AlgPtr alg = NewAlg();
        auto *v = static_cast<RsaKeyGenParams *>(AlgRoundTrip(alg.get(), g, &params, d));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->bits, 1024);
        EXPECT_EQ(v->count, 2);
        EXPECT_EQ(ItemBytes(v->exponent), Bytes(e, e + 3));
      }};
  c["tk_info_ec_params"] = {
      "algorithm", "`EcCurveInput`", "`EcParams`", nullptr, [](TkInfoGetter g, const void *d) {
        // Zeroed as a whole, so the curve id is the only input given. The get returns a different
        // struct from the one set: the full parameters, where a 256-bit field goes with a prime of
        // 256 / 8 = 32 bytes.
        EcCurveInput in{};
        in.curveId = EC_CURVE_P256;
        AlgPtr alg = NewAlg();
        auto *v = static_cast<EcParams *>(AlgRoundTrip(alg.get(), g, &in, d));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->fieldBits, 256);
        EXPECT_EQ(v->prime.length, 32);
        EXPECT_NE(v->scalarMultiply, nullptr);
      }};
  c["tk_info_des_cbc"] = Iv("8 bytes");
  c["tk_info_des3_cbc"] = Iv("8 bytes");
  c["tk_info_cipher_iv1"] = Iv("8 bytes");
  c["tk_info_cipher_iv2"] = Iv("8 bytes");
  c["tk_info_des_cbc_pad"] = Padded(tk_info_cipher_iv1, "null");
  c["tk_info_des3_cbc_pad"] = Padded(tk_info_cipher_iv2, "null");
  c["tk_info_typed_blob"] = {
      "algorithm", "`TkTypedBlob`", "`TkTypedBlob`", &tk_typed_blob_info_type,
      [](TkInfoGetter g, const void *d) {
        Bytes bytes = {1, 2, 3, 4, 5};
        TkTypedBlob blob{77, 1, bytes.data(), 5};
        AlgPtr alg = NewAlg();
        auto *v = static_cast<TkTypedBlob *>(AlgRoundTrip(alg.get(), g, &blob, d));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->blobTag, 77u);
        // The data must have been copied, not referenced. The two checks together want equal bytes
        // at another address.
        EXPECT_NE(v->blobData, bytes.data());
        EXPECT_EQ(Bytes(v->blobData, v->blobData + v->blobLength), bytes);
      }};
  c["tk_info_typed_blob_ref"] = {
      "algorithm", "`TkTypedBlobRef`", "`TkTypedBlobRef`", &tk_typed_blob_ref_info_type,
      [](TkInfoGetter g, const void *d) {
        Bytes bytes = {6, 7, 8};
        TkTypedBlobRef ref{78, bytes.data(), 3};
        AlgPtr alg = NewAlg();
        auto *v = static_cast<TkTypedBlobRef *>(AlgRoundTrip(alg.get(), g, &ref, d));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->blobTag, 78u);
        EXPECT_EQ(Bytes(v->blobData, v->blobData + v->blobLength), bytes);
        // A form-2 blob.
        void *blob = nullptr;
        // Reads the same object through the other blob type: what was set as a reference is also
        // visible as a TkTypedBlob, whose form is then 2, where the row above passed 1 itself.
        ASSERT_EQ(tk_alg_get_info(alg.get(), &blob, &tk_typed_blob_info_type), 0);
        EXPECT_EQ(static_cast<TkTypedBlob *>(blob)->blobForm, 2u);
      }};
  c["tk_info_block8"] = {"algorithm", "8 bytes", "none", nullptr,
                         [](TkInfoGetter g, const void *d) {
                           const uint8_t iv[8] = {1, 1, 1, 1, 1, 1, 1, 1};
                           const uint8_t next[8] = {2, 2, 2, 2, 2, 2, 2, 2};
                           AlgPtr alg = NewAlg();
                           // tk_info_block8 is accepted only on an object that already has info,
                           // so a CBC type with its IV is set first. The empty object at the end
                           // shows the other side: the same set answers TK_E_NO_INFO.
                           ASSERT_EQ(tk_alg_set_info(alg.get(), tk_info_des_cbc, iv), 0);
                           EXPECT_EQ(tk_alg_set_info(alg.get(), g, next), 0);
                           void *value = nullptr;
                           // The get is refused even though the set succeeded, and with a code of
                           // its own, not the one for missing info.
                           EXPECT_EQ(tk_alg_get_info(alg.get(), &value,
                                                     static_cast<const TkAlgInfoType *>(d)),
                                     TK_E_NOT_SUPPORTED);
                           AlgPtr empty = NewAlg();
                           EXPECT_EQ(tk_alg_set_info(empty.get(), g, next), TK_E_NO_INFO);
                         }};
  c["tk_info_callback_record"] = {
      "algorithm", "`TkCallbackInfo`", "`TkCallbackInfo`", nullptr,
      [](TkInfoGetter g, const void *d) {
        TkCallbackInfo info{42, nullptr};
        AlgPtr alg = NewAlg();
        auto *v = static_cast<TkCallbackInfo *>(AlgRoundTrip(alg.get(), g, &info, d));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->arg, 42u);
      }};
  // The template argument is the number of words the type takes: one here, 22 for the target.
  c["tk_info_link_base"] = Words<1>("words");
  c["tk_info_link_target"] = Words<22>("words");
  // Two groups follow. The first three are refused with TK_E_NO_INFO, the code tk_info_block8 also
  // gives on an empty object; the extra types are refused as unsupported. Both groups answer a get
  // with TK_E_NO_INFO.
  c["tk_info_block16"] = Refused("16 bytes", TK_E_NO_INFO);
  c["tk_info_linked_item"] = Refused("`TkItem`", TK_E_NO_INFO);
  c["tk_info_callback"] = Refused("what the callback record's function reads", TK_E_NO_INFO);
  c["tk_info_extra_type1"] = Refused("none", TK_E_INFO_UNSUPPORTED);
  c["tk_info_extra_type2"] = Refused("none", TK_E_INFO_UNSUPPORTED);
  c["tk_info_extra_type3"] = Refused("none", TK_E_INFO_UNSUPPORTED);
  // The parameter types: 542 on an initialised built-in object.
  auto param = [](const std::string &set, const void *info) {
    return Check{"algorithm", set, "none", nullptr, [info](TkInfoGetter g, const void *d) {
                   AlgPtr alg = NewAlg();
                   // The order matters: the object gets its algorithm, is initialised, and only
                   // then sees the parameter type. On a fresh object the refusal would not show
                   // how an initialised one answers.
                   ASSERT_EQ(tk_alg_set_info(alg.get(), tk_info_sha1, nullptr), 0);
                   ASSERT_EQ(tk_alg_init_no_key(alg.get(), nullptr, nullptr, tk_default_methods),
                             0);
                   EXPECT_EQ(tk_alg_set_info(alg.get(), g, info), TK_E_INFO_UNSUPPORTED);
                   void *value = nullptr;
                   EXPECT_EQ(tk_alg_get_info(alg.get(), &value,
                                             static_cast<const TkAlgInfoType *>(d)),
                             TK_E_INFO_UNSUPPORTED);
                 }};
  };
  // Static because the checks keep bare pointers to these and run after Checks() has returned;
  // record points to data in turn.
  static const TkParamPair pair{1, 1};
  static const uint8_t data[4] = {1, 2, 3, 4};
  static const TkParamRecord record{1, 0, data, 4, 0};
  c["tk_info_param_pair"] = param("`TkParamPair`", &pair);
  c["tk_info_param_record"] = param("`TkParamRecord`", &record);
  return c;
}

// The names as strings beside the functions, so that a row read from text can be called.
// EveryDeclaredGetterHasOneRowAndEveryRowAGetter compares this list with the headers.
std::map<std::string, TkInfoGetter> Getters() {
// #x turns the identifier into the map key, so name and function cannot drift apart.
#define G(x) {#x, x}
  return {G(tk_info_rsa_public_key),  G(tk_info_rsa_private_key), G(tk_info_rsa_multiprime_key),
          G(tk_info_rsa_nd_key),      G(tk_info_rsa_spki),        G(tk_info_rsa_pkcs8),
          G(tk_info_rsa_blinded_key), G(tk_info_byte_item),       G(tk_info_des_key),
          G(tk_info_des3_key),        G(tk_info_sha1),            G(tk_info_sig_alg),
          G(tk_info_sha1_random),     G(tk_info_rsa_keygen),      G(tk_info_ec_params),
          G(tk_info_des_cbc),         G(tk_info_des3_cbc),        G(tk_info_cipher_iv1),
          G(tk_info_cipher_iv2),      G(tk_info_des_cbc_pad),     G(tk_info_des3_cbc_pad),
          G(tk_info_rc4),             G(tk_info_pkcs1_public),    G(tk_info_pkcs1_private),
          G(tk_info_typed_blob),      G(tk_info_typed_blob_ref),  G(tk_info_saved_state),
          G(tk_info_private_saved_state), G(tk_info_block8),      G(tk_info_callback_record),
          G(tk_info_link_base),       G(tk_info_link_target),     G(tk_info_block16),
          G(tk_info_linked_item),     G(tk_info_callback),        G(tk_info_param_pair),
          G(tk_info_param_record),    G(tk_info_extra_type1),     G(tk_info_extra_type2),
          G(tk_info_extra_type3)};
#undef G
}

// The descriptors the table names, by name.
std::map<std::string, const void *> NamedDescriptors() {
// Adjacent literals join, so D(des_key_info_type) gets the key "`&des_key_info_type`", spelled as
// in the README cell, whose backticks ReadTable keeps.
#define D(x) {"`&" #x "`", &x}
  return {D(rsa_public_key_info_type), D(rsa_private_key_info_type),
          D(rsa_multiprime_key_info_type), D(rsa_nd_key_info_type),
          D(rsa_spki_key_info_type), D(rsa_pkcs8_key_info_type),
          D(rsa_blinded_key_info_type), D(des_key_info_type),
          D(des3_key_info_type), D(tk_sha1_info_type),
          D(pkcs1_sig_sha1_type), D(tk_sha1_random_info_type),
          D(rsa_keygen_info_type), D(tk_typed_blob_info_type),
          D(tk_typed_blob_ref_info_type)};
#undef D
}

TEST(GetterTable, EveryDeclaredGetterHasOneRowAndEveryRowAGetter) {
  const std::vector<Row> rows = ReadTable();
  std::set<std::string> inTable;
  // insert reports false in second for a name already present, which is how a getter with two rows
  // is caught; the set alone would hide it.
  for (const Row &r : rows) EXPECT_TRUE(inTable.insert(r.getter).second) << "twice: " << r.getter;
  EXPECT_EQ(inTable, DeclaredGetters());
  std::set<std::string> compiled;
  for (const auto &g : Getters()) compiled.insert(g.first);
  // Without this, a getter added to a header and the README but not to Getters() would surface
  // only as a failed lookup in the next test.
  EXPECT_EQ(compiled, DeclaredGetters()) << "the test's getter list is behind the headers";
}

TEST(GetterTable, EveryRowHoldsForTheCode) {
  const std::map<std::string, Check> checks = Checks();
  const std::map<std::string, TkInfoGetter> getters = Getters();
  const std::map<std::string, const void *> named = NamedDescriptors();
  for (const Row &row : ReadTable()) {
    // Adds the getter's name to each failure in this pass, including those raised inside the
    // shared helpers and lambdas, which otherwise give no hint of the row.
    SCOPED_TRACE(row.getter);
    const auto g = getters.find(row.getter);
    const auto c = checks.find(row.getter);
    // ASSERT, because both iterators are dereferenced below. A row that is unknown here ends the
    // whole test, and later rows are not run.
    ASSERT_NE(g, getters.end());
    ASSERT_NE(c, checks.end());
    const Check &check = c->second;
    const void *descriptor = nullptr;
    const int kind = g->second(&descriptor);
    ASSERT_NE(descriptor, nullptr);
    // The object the row names is the getter's kind.
    EXPECT_EQ(row.object, kind == 1 ? "key" : "algorithm");
    EXPECT_EQ(row.object, check.object);
    EXPECT_EQ(Lead(row.set), check.set);
    EXPECT_EQ(Lead(row.get), check.get);
    // The descriptor the row names is the one the getter yields.
    if (row.descriptor == "the getter's") {
      // A row may say "the getter's" only if the check has no exported descriptor recorded, so the
      // README cannot stay vague where a name exists. This column is compared whole, without Lead.
      EXPECT_EQ(check.named, nullptr) << "the header exports this descriptor: name it";
    } else {
      // Three sources have to agree on one address: the name in the README, the descriptor the
      // getter yields, and the one recorded in the check.
      const auto n = named.find(row.descriptor);
      ASSERT_NE(n, named.end()) << row.descriptor;
      EXPECT_EQ(n->second, descriptor);
      EXPECT_EQ(check.named, descriptor);
    }
    check.run(g->second, descriptor);
  }
}

// A getter of the other kind is refused by the setter.
TEST(GetterTable, GetterOfTheOtherKindIsRefused) {
  AlgPtr alg = NewAlg();
  // 24 bytes are enough for either type, a 24-byte key or an 8-byte IV, so the refusals do not
  // hinge on a short buffer. The two setters answer with different codes.
  const uint8_t bytes[24] = {};
  EXPECT_EQ(tk_alg_set_info(alg.get(), tk_info_des3_key, bytes), TK_E_BAD_INFO_TYPE);
  KeyPtr key = NewKey();
  EXPECT_EQ(tk_key_set_info(key.get(), tk_info_des_cbc, bytes), TK_E_WRONG_KIND);
}

}  // namespace
