// Generation and random-generator contexts through their entry points:
// the random generator's known answers through the object interface, keys
// equal to the two-prime model, the attempt loop with a stub method, the
// refusals and faults as one table, the further info types, and every
// allocation failure of a whole key pair.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/alloc_seam.h"
#include "tests/toolkit/keygen_test_util.h"
#include "toolkit/info_further.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/random.h"
#include "toolkit/rsa_keygen.h"
#include "toolkit/tk.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Record = std::map<std::string, std::string>;

// Text of odd length gets a leading zero first, so a number written without one still pairs up:
// 10001 becomes 01 00 01. Empty text gives an empty vector.
Bytes Hex(std::string s) {
  if (s.size() % 2) s.insert(s.begin(), '0');
  Bytes out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
  return out;
}

// Writes lower-case digits. Results are compared as text with the vector files and with literals
// such as "c5", so the case matters.
std::string ToHex(const uint8_t *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

// The hex of an item as a number (no leading zeros, "0" for zero).
std::string NumHex(const TkItem &item) {
  // Bytes 00 00 C5 give "c5". Leading zero bytes are thus invisible to a comparison made with this
  // function; a test that cares about them has to check the length too.
  std::string s = ToHex(item.data, static_cast<size_t>(item.length));
  const size_t nz = s.find_first_not_of('0');
  return nz == std::string::npos ? "0" : s.substr(nz);
}

// Reads "name = value" lines into records separated by blank lines. Lines starting with # and
// lines without " =" are skipped.
std::vector<Record> ReadRecords(const std::string &path) {
  std::ifstream in(path);
  // A file that cannot be opened fails this check but still returns an empty list, so callers also
  // test how many records they got.
  EXPECT_TRUE(in.good()) << path;
  std::vector<Record> out;
  Record cur;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      // Several blank lines in a row do not create empty records.
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    if (line[0] == '#') continue;
    const size_t eq = line.find(" =");
    if (eq == std::string::npos) continue;
    // A line that ends right after the equals sign has no position eq + 3 to cut from; it stores
    // an empty value, where substr could throw.
    cur[line.substr(0, eq)] = eq + 3 <= line.size() ? line.substr(eq + 3) : "";
  }
  // The last record may end with the file and not with a blank line, so it is stored here.
  if (!cur.empty()) out.push_back(cur);
  return out;
}

using kgtest::Alg;
using kgtest::Key;
using kgtest::NewAlg;
using kgtest::NewKey;

// The item points into the vector and owns nothing, so the vector must outlive each use of the
// item.
TkItem Item(const Bytes &b) {
  return TkItem{const_cast<uint8_t *>(b.data()), static_cast<int32_t>(b.size())};
}

// A SHA-1 random object with an optional stored seed, optional absorb and
// optional modulus q.
Alg Random(const Bytes &storedSeed, const Bytes &absorb, int *rc = nullptr, const Bytes &q = {}) {
  // Each step runs only while code is 0, so *rc receives the first error. With neither a stored
  // seed nor bytes to absorb, the object comes back initialised but unseeded, a state several
  // tests need.
  int code = 0;
  Alg r = NewAlg(rc != nullptr ? &code : nullptr);
  Sha1RandomParams params = {Item(q), Item(storedSeed)};
  if (code == 0) code = tk_alg_set_info(r.get(), tk_info_sha1_random, &params);
  // The order is fixed: the info gives the object its class, init makes it ready, and only then
  // can it absorb. Seeding before init is refused with TK_E_NOT_INITIALISED.
  if (code == 0) code = tk_random_init(r.get(), tk_default_methods, nullptr);
  if (code == 0 && !absorb.empty())
    code = tk_random_seed(r.get(), absorb.data(), static_cast<uint32_t>(absorb.size()), nullptr);
  if (rc != nullptr) *rc = code;
  return r;
}

// Two objects made from the same stored seed produce the same bytes, which the tests use to tell
// whether a call has drawn from one of them.
const Bytes kFipsSeed = Hex("bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6");
// Used as the modulus of a random object. Generation refuses such an object with TK_E_BAD_INFO.
const Bytes kQ = Hex("f518aa8781a8df278aba4e7d64b7cb9d49462353");
// The public exponent 65537 as big-endian bytes: 1 * 65536 + 0 * 256 + 1.
const Bytes kF4 = {0x01, 0x00, 0x01};

// A generation object for RSA keys.
Alg Generator(int32_t bits, int32_t count, const Bytes &e, int *rc = nullptr) {
  // An error can come from either step. Setting the info refuses a negative exponent length, while
  // sizes and prime counts out of range are refused by init, so *rc may hold the result of either.
  int code = 0;
  Alg g = NewAlg(rc != nullptr ? &code : nullptr);
  RsaKeyGenParams params = {bits, count, Item(e)};
  if (code == 0) code = tk_alg_set_info(g.get(), tk_info_rsa_keygen, &params);
  if (code == 0) code = tk_generate_init(g.get(), tk_default_methods, nullptr);
  if (rc != nullptr) *rc = code;
  return g;
}

const RsaMultiPrimeKeyInfo *Private(TkKey *key) {
  RsaMultiPrimeKeyInfo *info = nullptr;
  // A function that returns a value cannot use the ASSERT macros, so after a failure the null
  // pointer goes back to the caller.
  EXPECT_EQ(tk_key_get_info(key, &info, &rsa_multiprime_key_info_type), 0);
  return info;
}

// ---- the random generator through the object interface -------------------

TEST(RandomObject, KnownAnswersThroughTheObject) {
  // Counts the records that were really run, so the test cannot pass because a file is empty or
  // the filter matches nothing.
  int checked = 0;
  for (const Record &r :
       ReadRecords(std::string(TKCRYPT_VECTORS_DIR) + "/random/random_kat.txt")) {
    if (r.at("instance") != "sha1") continue;
    const Bytes q = Hex(r.at("q")), seed = Hex(r.at("seed"));
    Alg a = NewAlg();
    Sha1RandomParams params = {Item(q), Item(seed)};
    ASSERT_EQ(tk_alg_set_info(a.get(), tk_info_sha1_random, &params), 0) << r.at("name");
    ASSERT_EQ(tk_random_init(a.get(), tk_default_methods, nullptr), 0) << r.at("name");
    std::string out;
    int code = 0;
    std::string ops = r.at("ops");
    size_t pos = 0;
    // Steps are separated by a space. A step starting with 'a' absorbs the hex that follows, with
    // "a-" for no bytes at all; any other step generates as many bytes as the decimal number after
    // its first letter.
    while (pos < ops.size()) {
      size_t end = ops.find(' ', pos);
      if (end == std::string::npos) end = ops.size();
      const std::string op = ops.substr(pos, end - pos);
      pos = end + 1;
      if (op[0] == 'a') {
        const Bytes data = op == "a-" ? Bytes{} : Hex(op.substr(1));
        code = tk_random_seed(a.get(), data.data(), static_cast<uint32_t>(data.size()), nullptr);
        ASSERT_EQ(code, 0);
      } else {
        Bytes buf(std::stoul(op.substr(1)));
        // A failed request is not asserted here, since some records may expect one. It adds
        // nothing to the output, and code keeps the result of the last step for the check after
        // the loop.
        code = tk_random_generate(a.get(), buf.data(), static_cast<uint32_t>(buf.size()), nullptr);
        if (code == 0) out += ToHex(buf.data(), buf.size());
      }
    }
    const int expect = std::stoi(r.at("code"));
    // The records give codes in the numbering of the algorithm layer, so a nonzero one is
    // translated before it is compared with what the object interface returned.
    EXPECT_EQ(code, expect == 0 ? 0 : tk_alg_error_to_api(expect)) << r.at("name");
    EXPECT_EQ(out, r.at("out")) << r.at("name");
    ++checked;
  }
  EXPECT_GE(checked, 10);
}

// The accepted lengths of a stored seed run from 20 to 64 bytes, tested on both sides of each end.
// An empty seed and null info are accepted too and leave the object to be seeded later.
TEST(RandomObject, ParametersAndSystemSeed) {
  struct Case {
    const char *name;
    Bytes seed;
    int32_t seedLength;  // -2: the seed's own length
    bool nullInfo;
    int rc;
  } cases[] = {
      {"19-byte seed", Bytes(19, 1), -2, false, TK_E_BAD_INFO},
      {"20-byte seed", Bytes(20, 1), -2, false, 0},
      {"64-byte seed", Bytes(64, 1), -2, false, 0},
      {"65-byte seed", Bytes(65, 1), -2, false, TK_E_BAD_INFO},
      {"no seed", Bytes{}, -2, false, 0},
      {"negative seed length", Bytes(20, 1), -1, false, TK_E_BAD_INFO},
      {"null info", Bytes{}, -2, true, 0},
  };
  for (const Case &c : cases) {
    Alg a = NewAlg();
    Sha1RandomParams params = {{nullptr, 0}, Item(c.seed)};
    // Replaces only the length and keeps a valid pointer, so the refusal can come from nothing but
    // the negative number.
    if (c.seedLength != -2) params.seed.length = c.seedLength;
    EXPECT_EQ(tk_alg_set_info(a.get(), tk_info_sha1_random, c.nullInfo ? nullptr : &params), c.rc)
        << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(tk_random_init(a.get(), tk_default_methods, nullptr), 0) << c.name;
    }
  }
  // Two objects seeded from the system differ; unseeded ones refuse.
  Alg a = Random({}, {}), b = Random({}, {});
  uint8_t x[32], y[32];
  // Drawing from an object that was never seeded must fail; the same object works once it has been
  // seeded, so the refusal does no lasting harm.
  EXPECT_EQ(tk_random_generate(a.get(), x, sizeof x, nullptr), TK_E_BAD_STATE);
  ASSERT_EQ(tk_random_seed_from_system(a.get(), nullptr), 0);
  ASSERT_EQ(tk_random_seed_from_system(b.get(), nullptr), 0);
  ASSERT_EQ(tk_random_generate(a.get(), x, sizeof x, nullptr), 0);
  ASSERT_EQ(tk_random_generate(b.get(), y, sizeof y, nullptr), 0);
  EXPECT_NE(std::memcmp(x, y, sizeof x), 0);
  // Handle checks.
  uint8_t junk[sizeof(TkAlgorithm)] = {};
  // Zeroed memory of the right size plays a pointer that is not a live object. The calls have to
  // report it and not follow its fields.
  auto *bad = reinterpret_cast<TkAlgorithm *>(junk);
  EXPECT_EQ(tk_random_init(nullptr, tk_default_methods, nullptr), TK_E_BAD_RANDOM);
  EXPECT_EQ(tk_random_init(bad, tk_default_methods, nullptr), TK_E_BAD_RANDOM);
  EXPECT_EQ(tk_random_seed_from_system(bad, nullptr), TK_E_BAD_RANDOM);
  // The error shows how far an object has come: no info gives TK_E_NO_INFO, info of another class
  // TK_E_WRONG_KIND, and the right info without init TK_E_NOT_INITIALISED.
  Alg empty = NewAlg();
  EXPECT_EQ(tk_random_init(empty.get(), tk_default_methods, nullptr), TK_E_NO_INFO);
  Alg sig = NewAlg();
  ASSERT_EQ(tk_alg_set_info(sig.get(), tk_info_sig_alg, nullptr), 0);
  EXPECT_EQ(tk_random_init(sig.get(), tk_default_methods, nullptr), TK_E_WRONG_KIND);
  EXPECT_EQ(tk_random_seed(sig.get(), x, 1, nullptr), TK_E_WRONG_KIND);
  Alg fresh = NewAlg();
  ASSERT_EQ(tk_alg_set_info(fresh.get(), tk_info_sha1_random, nullptr), 0);
  EXPECT_EQ(tk_random_seed(fresh.get(), x, 1, nullptr), TK_E_NOT_INITIALISED);
  EXPECT_EQ(tk_random_seed_from_system(fresh.get(), nullptr), TK_E_NOT_INITIALISED);
}

// ---- keys equal to the model ---------------------------------------------

TEST(GenerateKeyPair, TwoPrimeKeysEqualTheModel) {
  const auto records =
      ReadRecords(std::string(TKCRYPT_VECTORS_DIR) + "/rsa_keygen/keygen_model.txt");
  // Without this a missing or empty vector file would make the loop below pass with nothing
  // tested.
  ASSERT_GE(records.size(), 4u);
  for (const Record &r : records) {
    const std::string random = r.at("random");
    // The text before the colon picks the path of the seed material: "stored:" puts it into the
    // object's parameters, anything else absorbs it after init.
    const bool stored = random.rfind("stored:", 0) == 0;
    const Bytes material = Hex(random.substr(random.find(':') + 1));
    int rc = 0;
    Alg rnd = Random(stored ? material : Bytes{}, stored ? Bytes{} : material, &rc);
    ASSERT_EQ(rc, 0);
    Alg gen = Generator(std::stoi(r.at("bits")), 2, Hex(r.at("e")), &rc);
    ASSERT_EQ(rc, 0);
    Key pub = NewKey(), priv = NewKey();
    // The key depends on the bytes drawn and on how the search uses them, so a change that makes
    // it arrive at other primes shows up here even when the resulting key would work.
    ASSERT_EQ(tk_generate_key_pair(gen.get(), pub.get(), priv.get(), rnd.get(), nullptr), 0)
        << r.at("name");
    const RsaMultiPrimeKeyInfo *k = Private(priv.get());
    ASSERT_NE(k, nullptr);
    ASSERT_EQ(k->count, 2);
    EXPECT_EQ(NumHex(k->modulus), r.at("n")) << r.at("name");
    EXPECT_EQ(NumHex(k->privateExponent), r.at("d")) << r.at("name");
    // The order of the primes counts: the model's qinv is the inverse of q modulo p, so swapping
    // the two would also change the coefficient and the exponents below.
    EXPECT_EQ(NumHex(k->primes[0]), r.at("p")) << r.at("name");
    EXPECT_EQ(NumHex(k->primes[1]), r.at("q")) << r.at("name");
    EXPECT_EQ(NumHex(k->exponents[0]), r.at("dp")) << r.at("name");
    EXPECT_EQ(NumHex(k->exponents[1]), r.at("dq")) << r.at("name");
    EXPECT_EQ(NumHex(k->coefficients[0]), r.at("qinv")) << r.at("name");
    RsaPublicKeyInfo *p = nullptr;
    ASSERT_EQ(tk_key_get_info(pub.get(), &p, &rsa_public_key_info_type), 0);
    EXPECT_EQ(NumHex(p->modulus), r.at("n"));
    EXPECT_EQ(NumHex(p->publicExponent), r.at("e"));
  }
}

// ---- the attempt loop with a stub method ----------------------------------

struct Stub {
  // Attempts that still have to fail. Zero lets the next one succeed; a negative value is never
  // counted down and so fails for good.
  int failuresLeft = 0;
  int generateCalls = 0;
  int polls = 0;
  // Number of polls that let the run go on; the one after them stops it. A negative value never
  // stops.
  int stopAfter = -1;
  // What StubQuery reports as the seed bytes needed per attempt. With 0 the method asks for none,
  // and the request may come without a random object.
  uint32_t seedLength = 16;
  // A copy of the seed of each attempt, failed ones included, so that a test can see whether fresh
  // bytes were drawn.
  std::vector<Bytes> seeds;
  bool valueMode = false;  // the output is a typed blob on the object
};
// The stub functions take their settings from this global and count in it, so a test block has to
// reset it before it builds its generator.
Stub g_stub;

// StubGenerate returns a pointer to g_key, whose items point into these vectors and whose arrays
// are the globals below. They are global so that the result stays valid after the function has
// returned.
Bytes g_n = Hex("c5"), g_e = {3}, g_d = Hex("51"), g_p = {17}, g_q = {11}, g_dp = {1}, g_dq = {1},
      g_qinv = {14};
TkItem g_primes[2], g_exps[2], g_coef[1];
RsaMultiPrimeKeyInfo g_key;
// The result in value mode; the test recognises it by the tag 7.
TkTypedBlob g_blob = {7, 1, nullptr, 0};

int StubQuery(uint32_t *contextSize, uint32_t *auxSize, uint32_t *seedLength,
              const void **outputType, const TkKeyInfoType **publicType, void *, const TkMethodRecord *,
              TkOwnerRecord *) {
  *contextSize = 8;
  *auxSize = 4;
  *seedLength = g_stub.seedLength;
  // The output types decide what the generator can be used for. Without a public type it yields a
  // value for an object, and a request for a key pair ends in TK_E_WRONG_KIND.
  if (g_stub.valueMode) {
    *outputType = &tk_typed_blob_info_type;
    *publicType = nullptr;
  } else {
    *outputType = &rsa_multiprime_key_info_type;
    *publicType = &rsa_public_key_info_type;
  }
  return 0;
}
int StubInit(void *, void *, void *, const TkMethodRecord *, TkOwnerRecord *, uintptr_t,
             const TkCancel *) {
  return 0;
}
int StubGenerate(void *, void *, void *, void **value, const uint8_t *seed, const TkCancel *) {
  // Counting and recording come before the decision to fail, so failed attempts are seen as well.
  // The seed is not read when its length is 0.
  ++g_stub.generateCalls;
  if (g_stub.seedLength != 0) g_stub.seeds.emplace_back(seed, seed + g_stub.seedLength);
  if (g_stub.failuresLeft != 0) {
    if (g_stub.failuresLeft > 0) --g_stub.failuresLeft;
    // This code means that the attempt failed but another may succeed, and the loop in the library
    // answers it with a new seed.
    return ALG_E_KEYGEN_FAILED;
  }
  g_primes[0] = Item(g_p);
  g_primes[1] = Item(g_q);
  g_exps[0] = Item(g_dp);
  g_exps[1] = Item(g_dq);
  g_coef[0] = Item(g_qinv);
  g_key = {Item(g_n), Item(g_e), Item(g_d), 2, g_primes, g_exps, g_coef};
  *value = g_stub.valueMode ? static_cast<void *>(&g_blob) : static_cast<void *>(&g_key);
  return 0;
}
int CountingPoll(void *) {
  ++g_stub.polls;
  // With stopAfter = 5 the polls 1 to 5 return 0 and the sixth returns 1.
  return g_stub.stopAfter >= 0 && g_stub.polls > g_stub.stopAfter ? 1 : 0;
}

const TkIdentity kStubTypeName = {"stub generation"};
// The info type is a stub, but its context comes from gen_make_context, so the tests run the
// library's own attempt loop around the stub functions.
const TkAlgInfoMethods kStubMethods = {
    [](const TkAlgInfoType *type, TkAlgorithm *alg, const void *) {
      // Stores a fixed identity and ignores the caller's info, which is why StubGenerator can pass
      // null.
      return tk_info_push(alg, type, const_cast<TkIdentity *>(&kStubTypeName));
    },
    gen_make_context, nullptr, 0};
const TkAlgInfoType kStubType = {&kStubMethods};
int StubGetter(const void **d) {
  *d = &kStubType;
  return 0;
}
// The functions are stored under a generic type and cast back before the call, so their signatures
// must match exactly what generation calls; the compiler cannot check this. The attempt itself
// sits in the update slot.
const TkMethod kStubMethod = {
    .context_size = {.other = reinterpret_cast<TkGenericFn>(StubQuery)},
    .init = {.other = reinterpret_cast<TkGenericFn>(StubInit)},
    .update = {.other = reinterpret_cast<TkGenericFn>(StubGenerate)},
    .final = {.other = nullptr},
    .output_size = {.other = nullptr},
    .block_size = {.other = nullptr},
    .attach_cleanup = {.other = nullptr},
};
const TkMethodRecord kStubRecord = {&kStubType, 0, nullptr, &kStubMethod, nullptr};
// The list ends with a null pointer, which marks its end in place of a count.
const TkMethodRecord *const kStubList[] = {&kStubRecord, &sha1_random_record, nullptr};

Alg StubGenerator() {
  // Fill in g_stub before calling this, because StubQuery answers from it.
  Alg g = NewAlg();
  EXPECT_EQ(tk_alg_set_info(g.get(), StubGetter, nullptr), 0);
  EXPECT_EQ(tk_generate_init(g.get(), kStubList, nullptr), 0);
  return g;
}

TEST(GenerateKeyPair, AttemptLoop) {
  // All blocks share this object, so its stream carries on from one block to the next and does not
  // start again.
  Alg rnd = Random(kFipsSeed, {});
  {
    // Three failed attempts, then a key: four draws of fresh bytes.
    g_stub = Stub{};
    g_stub.failuresLeft = 3;
    Alg gen = StubGenerator();
    Key pub = NewKey(), priv = NewKey();
    ASSERT_EQ(tk_generate_key_pair(gen.get(), pub.get(), priv.get(), rnd.get(), nullptr), 0);
    EXPECT_EQ(g_stub.generateCalls, 4);
    ASSERT_EQ(g_stub.seeds.size(), 4u);
    // Equal neighbours would mean that a retry used the old seed again, and a method that depends
    // on its seed alone would then repeat the same failure.
    for (size_t i = 1; i < 4; ++i) EXPECT_NE(g_stub.seeds[i], g_stub.seeds[i - 1]);
    EXPECT_EQ(NumHex(Private(priv.get())->modulus), "c5");
  }
  {
    // A method that never succeeds: the cancel hook ends the run.
    g_stub = Stub{};
    g_stub.failuresLeft = -1;
    g_stub.stopAfter = 5;
    Alg gen = StubGenerator();
    Key pub = NewKey(), priv = NewKey();
    const TkCancel hook = {CountingPoll, nullptr};
    EXPECT_EQ(tk_generate_key_pair(gen.get(), pub.get(), priv.get(), rnd.get(), &hook),
              TK_E_CANCELLED);
    // One poll goes before each attempt: five pass and allow five calls, and the sixth ends the
    // run before another call.
    EXPECT_EQ(g_stub.generateCalls, 5);
    EXPECT_EQ(priv->infoList.count, 0u);
  }
  {
    // No seed: the method runs without a random object.
    g_stub = Stub{};
    g_stub.seedLength = 0;
    Alg gen = StubGenerator();
    Key pub = NewKey(), priv = NewKey();
    EXPECT_EQ(tk_generate_key_pair(gen.get(), pub.get(), priv.get(), nullptr, nullptr), 0);
    EXPECT_EQ(g_stub.generateCalls, 1);
  }
  {
    // A seed needed and no random object: 539 before the method runs.
    g_stub = Stub{};
    Alg gen = StubGenerator();
    Key pub = NewKey(), priv = NewKey();
    EXPECT_EQ(tk_generate_key_pair(gen.get(), pub.get(), priv.get(), nullptr, nullptr),
              TK_E_BAD_RANDOM);
    EXPECT_EQ(g_stub.generateCalls, 0);
  }
  {
    // A generated value lands on the object under the output type.
    g_stub = Stub{};
    g_stub.valueMode = true;
    Alg gen = StubGenerator();
    Alg target = NewAlg();
    // The value path is tested on the context itself, so the pointer is taken from the object and
    // cast to the type that gen_make_context sets up.
    auto *ctx = static_cast<TkGenContext *>(gen->context);
    EXPECT_EQ(gen_value(ctx, target.get(), rnd.get(), nullptr), 0);
    TkTypedBlob *blob = nullptr;
    ASSERT_EQ(tk_alg_get_info(target.get(), &blob, &tk_typed_blob_info_type), 0);
    EXPECT_EQ(blob->blobTag, 7u);
    // A random object that reduces mod q is refused before any attempt.
    Alg qRandom = Random(kFipsSeed, {}, nullptr, kQ);
    Alg other = NewAlg();
    EXPECT_EQ(gen_value(ctx, other.get(), qRandom.get(), nullptr), TK_E_BAD_INFO);
    // Still the one call from the successful request above, so the refusal came before the method
    // was run.
    EXPECT_EQ(g_stub.generateCalls, 1);
    EXPECT_EQ(other->infoList.count, 0u);
    // A value generator offers no key pair.
    Key pub = NewKey(), priv = NewKey();
    EXPECT_EQ(tk_generate_key_pair(gen.get(), pub.get(), priv.get(), rnd.get(), nullptr),
              TK_E_WRONG_KIND);
  }
}

// ---- refusals and faults ---------------------------------------------------

// The next 20 bytes of a random object (to tell whether a call drew any).
std::string Next20(TkAlgorithm *r) {
  // This draws bytes itself and so moves the object on. Use it once on an object and once on its
  // twin; a difference means that one of them was drawn from in between.
  uint8_t b[20];
  EXPECT_EQ(tk_random_generate(r, b, sizeof b, nullptr), 0);
  return ToHex(b, sizeof b);
}

TEST(GenerateKeyPair, RefusalsLeaveKeysAndRandomUntouched) {
  // One object for each state the table needs: gen is ready, sig belongs to another class, uninit
  // has its info but no init, and empty has no info.
  int rc = 0;
  Alg gen = Generator(512, 2, kF4, &rc);
  ASSERT_EQ(rc, 0);
  Alg sig = NewAlg();
  ASSERT_EQ(tk_alg_set_info(sig.get(), tk_info_sig_alg, nullptr), 0);
  Alg uninit = NewAlg();
  RsaKeyGenParams params = {512, 2, Item(kF4)};
  ASSERT_EQ(tk_alg_set_info(uninit.get(), tk_info_rsa_keygen, &params), 0);
  Alg empty = NewAlg();
  uint8_t junk[sizeof(TkKey)] = {};
  auto *badKey = reinterpret_cast<TkKey *>(junk);
  uint8_t junkAlg[sizeof(TkAlgorithm)] = {};
  auto *badAlg = reinterpret_cast<TkAlgorithm *>(junkAlg);

  // Holds a complete private key from here on. The table uses it as either target, to show that a
  // key with info is neither overwritten nor extended.
  Key filled = NewKey();
  {
    Alg r = Random(kFipsSeed, {});
    Key p = NewKey();
    ASSERT_EQ(tk_generate_key_pair(gen.get(), p.get(), filled.get(), r.get(), nullptr), 0);
  }
  // Selects the key passed in a position: a new one, the filled one, the same key for both, null,
  // or memory that is no key.
  enum Target { kFresh, kFilled, kSame, kNull, kBad };
  struct Case {
    const char *name;
    TkAlgorithm *alg;
    Target pub, priv;
    int random;  // 0 seeded, 1 unseeded, 2 null, 3 not an object, 4 seeded with a q,
                 // 5 an uninitialised object of another class
    int rc;
  } cases[] = {
      {"unseeded random object", gen.get(), kFresh, kFresh, 1, TK_E_BAD_STATE},
      {"random object with a q", gen.get(), kFresh, kFresh, 4, TK_E_BAD_INFO},
      {"random of another class, uninitialised", gen.get(), kFresh, kFresh, 5, TK_E_WRONG_KIND},
      {"private key holds info", gen.get(), kFresh, kFilled, 0, TK_E_KEY_INFO_SET},
      {"public key holds info", gen.get(), kFilled, kFresh, 0, TK_E_KEY_INFO_SET},
      {"one key as both targets", gen.get(), kSame, kSame, 0, TK_E_BAD_INFO},
      {"null public key", gen.get(), kNull, kFresh, 0, TK_E_BAD_KEY},
      {"null private key", gen.get(), kFresh, kNull, 0, TK_E_BAD_KEY},
      {"not a key", gen.get(), kBad, kFresh, 0, TK_E_BAD_KEY},
      {"null random object", gen.get(), kFresh, kFresh, 2, TK_E_BAD_RANDOM},
      {"random not an object", gen.get(), kFresh, kFresh, 3, TK_E_BAD_RANDOM},
      {"never initialised", uninit.get(), kFresh, kFresh, 0, TK_E_NOT_INITIALISED},
      {"another class", sig.get(), kFresh, kFresh, 0, TK_E_WRONG_KIND},
      {"no context", empty.get(), kFresh, kFresh, 0, TK_E_NO_INFO},
      {"not an object", badAlg, kFresh, kFresh, 0, TK_E_BAD_ALGORITHM},
  };
  for (const Case &c : cases) {
    const Bytes q = c.random == 4 ? kQ : Bytes{};
    // Both objects get the same seed and the same q, so their streams are equal as long as the
    // call under test draws nothing from the first.
    Alg seeded = Random(kFipsSeed, {}, nullptr, q), twin = Random(kFipsSeed, {}, nullptr, q);
    Alg unseeded = Random({}, {});
    TkAlgorithm *random = c.random == 0 || c.random == 4 ? seeded.get()
                          : c.random == 1               ? unseeded.get()
                          : c.random == 2               ? nullptr
                          : c.random == 3               ? badAlg
                                                        : uninit.get();
    Key a = NewKey(), b = NewKey();
    // kSame returns a for both positions; kFresh returns whichever new key belongs to the
    // position.
    auto pick = [&](Target t, TkKey *fresh) -> TkKey * {
      switch (t) {
        case kFresh: return fresh;
        case kFilled: return filled.get();
        case kSame: return a.get();
        case kNull: return nullptr;
        case kBad: return badKey;
      }
      return nullptr;
    };
    TkKey *pub = pick(c.pub, a.get()), *priv = pick(c.priv, b.get());
    // Taken before the call, because an entry added to the filled key would otherwise go
    // unnoticed.
    const uint32_t filledCount = filled->infoList.count;
    EXPECT_EQ(tk_generate_key_pair(c.alg, pub, priv, random, nullptr), c.rc) << c.name;
    EXPECT_EQ(a->infoList.count, 0u) << c.name;
    EXPECT_EQ(b->infoList.count, 0u) << c.name;
    EXPECT_EQ(filled->infoList.count, filledCount) << c.name;
    // Only these two kinds can deliver bytes, so only for them can the streams be compared.
    if (c.random == 0 || c.random == 4) {
      EXPECT_EQ(Next20(seeded.get()), Next20(twin.get())) << c.name;
    }
  }

  // The generation type's own refusals.
  struct TypeCase {
    const char *name;
    // eLength is the number of bytes of kF4 that are passed on: 3 gives 65537, 0 an empty
    // exponent, and -1 a length that setting the info refuses.
    int32_t bits, count, eLength;
    bool nullInfo;
    // The expected result of each of the two steps. When set is not 0 the object has no usable
    // info, so init is not called and its value is not looked at.
    int set, init;
  } types[] = {
      {"null info", 512, 2, 3, true, TK_E_BAD_INFO, 0},
      {"negative exponent length", 512, 2, -1, false, TK_E_BAD_INFO, 0},
      {"255 bits", 255, 2, 3, false, 0, TK_E_BAD_MODULUS},
      {"5 primes", 2048, 5, 3, false, 0, TK_E_BAD_MODULUS},
      {"1 prime", 1024, 1, 3, false, 0, TK_E_BAD_MODULUS},
      {"4 primes at 1024 bits", 1024, 4, 3, false, 0, TK_E_BAD_MODULUS},
      {"exponent 1", 512, 2, 0, false, 0, TK_E_BAD_DATA},
  };
  for (const TypeCase &t : types) {
    Alg g = NewAlg();
    RsaKeyGenParams p = {t.bits, t.count, {const_cast<uint8_t *>(kF4.data()), t.eLength}};
    EXPECT_EQ(tk_alg_set_info(g.get(), tk_info_rsa_keygen, t.nullInfo ? nullptr : &p), t.set)
        << t.name;
    if (t.set == 0) {
      EXPECT_EQ(tk_generate_init(g.get(), tk_default_methods, nullptr), t.init) << t.name;
    }
  }
  EXPECT_EQ(tk_generate_init(sig.get(), tk_default_methods, nullptr), TK_E_WRONG_KIND);
  EXPECT_EQ(tk_generate_init(empty.get(), tk_default_methods, nullptr), TK_E_NO_INFO);
}

// A random object of a class of its own whose every draw gives the same
// bytes; it counts its draws.
int g_constantDraws = 0;
void ConstantDestroy(void *context) { tkmem_fill(context, 0, sizeof(TkContextHead)); }
int ConstantInit(void *, TkKey *, const void *, const void *) { return 0; }
int ConstantGenerate(void *, uint8_t *out, uint32_t len, const TkCancel *) {
  ++g_constantDraws;
  // Whatever is asked for, the bytes are the same, so every attempt starts from an identical seed
  // and runs into the same failure.
  std::memset(out, 0x5A, len);
  return 0;
}
// Only the entries that a random object without a key needs are filled; the others stay null
// because this class does not offer those operations.
const TkContextMethods kConstantClass = {.destroy = ConstantDestroy,
                                         .init_no_key = ConstantInit,
                                         .init = nullptr,
                                         .generate = ConstantGenerate,
                                         .update = nullptr,
                                         .slot5 = {.other = nullptr},
                                         .final = nullptr,
                                         .cipherUpdate = nullptr,
                                         .cipherFinal = nullptr};
void *ConstantMake(const TkAlgInfoType *, TkAlgorithm *alg) {
  auto *head = static_cast<TkContextHead *>(tkmem_alloc(sizeof(TkContextHead)));
  // The head links the object to this class: the shared destroy function, the owner for later
  // allocations and the table of operations. When the allocation fails, the null pointer is
  // returned unchanged.
  if (head != nullptr) *head = {tk_ctx_class_destroy, &alg->owner, nullptr, &kConstantClass};
  return head;
}
const TkAlgInfoMethods kConstantMethods = {tk_info_push_empty, ConstantMake, nullptr, 0};
const TkAlgInfoType kConstantType = {&kConstantMethods};

// However poor the random source, a request ends: with the same seed every
// attempt finds two equal primes, and after the bound the request gives up.
TEST(GenerateKeyPair, AttemptsAreBounded) {
  Alg constant = NewAlg();
  // Takes the info type itself, so this class needs no getter function like StubGetter.
  ASSERT_EQ(tk_alg_set_info_checked(constant.get(), &kConstantType, nullptr), 0);
  ASSERT_EQ(tk_alg_init_no_key(constant.get(), nullptr, nullptr, nullptr), 0);
  int rc = 0;
  Alg gen = Generator(512, 2, kF4, &rc);
  ASSERT_EQ(rc, 0);
  Key pub = NewKey(), priv = NewKey();
  g_constantDraws = 0;
  EXPECT_EQ(tk_generate_key_pair(gen.get(), pub.get(), priv.get(), constant.get(), nullptr),
            TK_E_KEYGEN_FAILED);
  // A seed is drawn once per attempt, so the number of draws is also the number of attempts made
  // before the request gives up.
  EXPECT_EQ(g_constantDraws, 1000);
  EXPECT_EQ(pub->infoList.count, 0u);
  EXPECT_EQ(priv->infoList.count, 0u);
  // The object is still usable with a sound source.
  Alg rnd = Random(kFipsSeed, {});
  EXPECT_EQ(tk_generate_key_pair(gen.get(), pub.get(), priv.get(), rnd.get(), nullptr), 0);
}

// A second key pair from the same object: a new key; the context keeps no
// private key after the pair is stored.
TEST(GenerateKeyPair, RepeatedRequestsAndWipe) {
  int rc = 0;
  Alg gen = Generator(512, 2, kF4, &rc);
  Alg rnd = Random(kFipsSeed, {});
  Key pub1 = NewKey(), priv1 = NewKey(), pub2 = NewKey(), priv2 = NewKey();
  ASSERT_EQ(tk_generate_key_pair(gen.get(), pub1.get(), priv1.get(), rnd.get(), nullptr), 0);
  // Goes from the object to the generation context and from there to the method's own context,
  // where the key material is held while a request runs.
  auto *ctx = static_cast<TkGenContext *>(gen->context);
  auto *method = static_cast<RsaKeyGenContext *>(ctx->selection.implContext.data);
  // These pointers are null only if the request released its working numbers at the end; the
  // object itself stays initialised for the next request.
  EXPECT_EQ(method->block, nullptr);
  EXPECT_EQ(method->d.words, nullptr);
  for (int i = 0; i < method->count; ++i) EXPECT_EQ(method->primes[i].words, nullptr);
  // The seed determines the key, so leaving it in the buffer would be as bad as leaving the
  // primes.
  for (uint32_t i = 0; i < ctx->seedBuffer.length; ++i)
    ASSERT_EQ(static_cast<uint8_t *>(ctx->seedBuffer.data)[i], 0) << i;
  ASSERT_EQ(tk_generate_key_pair(gen.get(), pub2.get(), priv2.get(), rnd.get(), nullptr), 0);
  EXPECT_NE(NumHex(Private(priv1.get())->modulus), NumHex(Private(priv2.get())->modulus));
  // A run stopped inside the search leaves no prime behind either.
  g_stub = Stub{};
  // The generator here is the real RSA one; the stub state serves only as the counter behind the
  // cancel hook. The first 40 polls pass and the next one stops the run.
  g_stub.stopAfter = 40;
  const TkCancel hook = {CountingPoll, nullptr};
  Key pub3 = NewKey(), priv3 = NewKey();
  EXPECT_EQ(tk_generate_key_pair(gen.get(), pub3.get(), priv3.get(), rnd.get(), &hook),
            TK_E_CANCELLED);
  // More than 40 polls show that the run got as far as the stopping poll and did not end for
  // another reason.
  EXPECT_GT(g_stub.polls, 40);
  for (int i = 0; i < method->count; ++i) EXPECT_EQ(method->primes[i].words, nullptr);
  EXPECT_EQ(priv3->infoList.count, 0u);
  // The (n, d) form derives from the stored key.
  RsaNdKeyInfo *nd = nullptr;
  ASSERT_EQ(tk_key_get_info(priv2.get(), &nd, &rsa_nd_key_info_type), 0);
  EXPECT_EQ(NumHex(nd->modulus), NumHex(Private(priv2.get())->modulus));
  EXPECT_EQ(NumHex(nd->privateExponent), NumHex(Private(priv2.get())->privateExponent));
}

TEST(GenerateKeyPair, AllocationFailuresLeaveNothing) {
  kgtest::EachOpAllocFailure(
      [&](const std::function<void()> &arm) {
        // Armed before anything is created, so the failures also reach the making of the objects,
        // their info and both init calls.
        arm();
        int rc = 0;
        // Each creation step hands its error out through rc, and the run returns at once, because
        // a failed allocation is the expected outcome and later calls would only hide the code.
        Alg rnd = Random(kFipsSeed, {}, &rc);
        if (rc != 0) return rc;
        Alg gen = Generator(512, 2, kF4, &rc);
        if (rc != 0) return rc;
        Key pub = NewKey(&rc);
        if (rc != 0) return rc;
        Key priv = NewKey(&rc);
        if (rc != 0) return rc;
        rc = tk_generate_key_pair(gen.get(), pub.get(), priv.get(), rnd.get(), nullptr);
        if (rc != 0) {
          // The pair is stored whole or not at all. If storing the second key runs out of memory,
          // the first must not keep its entry.
          EXPECT_EQ(pub->infoList.count, 0u);
          EXPECT_EQ(priv->infoList.count, 0u);
        }
        return rc;
      },
      TK_E_ALLOC);
  // The random init with q and a seed.
  const Bytes q = Hex("f518aa8781a8df278aba4e7d64b7cb9d49462353"), seed(32, 0x42);
  kgtest::EachOpAllocFailure(
      [&](const std::function<void()> &arm) {
        arm();
        TkAlgorithm *a = nullptr;
        int rc = tk_alg_create(&a);
        if (rc != 0) return rc;
        // From here r owns the object, so it is released on the error path as well.
        Alg r(a);
        Sha1RandomParams params = {Item(q), Item(seed)};
        rc = tk_alg_set_info(a, tk_info_sha1_random, &params);
        if (rc == 0) rc = tk_random_init(a, tk_default_methods, nullptr);
        return rc;
      },
      TK_E_ALLOC);
}

// ---- further info types --------------------------------------------------

TEST(FurtherInfo, TypedBlobAndOtherTypes) {
  const Bytes data = {1, 2, 3, 4, 5};
  struct Case {
    const char *name;
    uint32_t form, length;
    bool nullData;
    int rc;
    // Form 1 leaves one entry on the object; form 2 adds a second one that refers to the same
    // bytes. A refused blob leaves none.
    uint32_t entries;
  } cases[] = {
      {"form 1", 1, 5, false, 0, 1},
      {"form 2", 2, 5, false, 0, 2},
      {"empty", 2, 0, true, 0, 2},
      {"null data with a length", 1, 5, true, TK_E_BAD_INFO, 0},
      {"length near 4 GiB", 2, 0xFFFFFFF8u, false, TK_E_BAD_INFO, 0},
      {"length 0xFFFFFFFF", 1, 0xFFFFFFFFu, false, TK_E_BAD_INFO, 0},
  };
  // For the two huge lengths the refusal must come before any copy, as only five bytes exist.
  // Rounding such a length up or adding a header would also wrap: 0xFFFFFFF8 + 8 is 0 in 32 bits.
  for (const Case &c : cases) {
    Alg a = NewAlg();
    TkTypedBlob blob = {0x55, c.form, c.nullData ? nullptr : const_cast<uint8_t *>(data.data()),
                        c.length};
    EXPECT_EQ(tk_alg_set_info(a.get(), tk_info_typed_blob, &blob), c.rc) << c.name;
    EXPECT_EQ(a->infoList.count, c.entries) << c.name;
    if (c.rc != 0) continue;
    TkTypedBlob *stored = nullptr;
    ASSERT_EQ(tk_info_find(a.get(), &stored, &tk_typed_blob_info_type), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(stored->blobData) % 8, 0u) << c.name;
    // The bytes must begin behind the structure and not overlap its fields.
    EXPECT_GE(stored->blobData, reinterpret_cast<uint8_t *>(stored + 1)) << c.name;
    EXPECT_EQ(Bytes(stored->blobData, stored->blobData + stored->blobLength),
              Bytes(data.begin(), data.begin() + c.length));
    if (c.form == 2) {
      TkTypedBlobRef *ref = nullptr;
      ASSERT_EQ(tk_info_find(a.get(), &ref, &tk_typed_blob_ref_info_type), 0);
      // The second entry points at the bytes of the first and holds no copy of its own.
      EXPECT_EQ(ref->blobData, stored->blobData);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(ref) % 8, 0u);
      // The reference must begin behind the data and still be aligned. With five bytes starting at
      // a multiple of 8, the next such address lies three bytes beyond their end.
      EXPECT_GE(reinterpret_cast<uint8_t *>(ref), stored->blobData + stored->blobLength);
    }
  }
  Alg a = NewAlg();
  EXPECT_EQ(tk_alg_set_info(a.get(), tk_info_typed_blob, nullptr), TK_E_BAD_INFO);
  EXPECT_EQ(tk_alg_set_info(a.get(), tk_info_typed_blob_ref, nullptr), TK_E_BAD_INFO);
  // Starting from the reference type also ends with two entries, so a lookup of the reference
  // works whichever of the two was set.
  TkTypedBlobRef ref = {9, const_cast<uint8_t *>(data.data()), 3};
  ASSERT_EQ(tk_alg_set_info(a.get(), tk_info_typed_blob_ref, &ref), 0);
  EXPECT_EQ(a->infoList.count, 2u);
  // These types refuse any info, even a pointer that is valid for another type.
  for (TkInfoGetter g : {tk_info_extra_type1, tk_info_extra_type2, tk_info_extra_type3}) {
    Alg b = NewAlg();
    EXPECT_EQ(tk_alg_set_info(b.get(), g, &ref), TK_E_INFO_UNSUPPORTED);
  }
  // (n, d): copied without leading zeros; null info refused.
  Key k = NewKey();
  const Bytes n = {0, 0, 0xC5}, d = {0x51};
  RsaNdKeyInfo nd = {Item(n), Item(d)};
  EXPECT_EQ(tk_key_set_info(k.get(), tk_info_rsa_nd_key, nullptr), TK_E_BAD_INFO);
  ASSERT_EQ(tk_key_set_info(k.get(), tk_info_rsa_nd_key, &nd), 0);
  RsaNdKeyInfo *got = nullptr;
  ASSERT_EQ(tk_key_get_info(k.get(), &got, &rsa_nd_key_info_type), 0);
  EXPECT_EQ(NumHex(got->modulus), "c5");
  // NumHex drops leading zeros itself, so this length is what proves that the stored copy has
  // none.
  EXPECT_EQ(got->modulus.length, 1);
  EXPECT_EQ(k->tag, TK_TAG_KEY);
}

// The standalone PKCS #1 types: each serves its own direction of the
// cipher family, and nothing runs before an init.
TEST(FurtherInfo, StandalonePkcs1Types) {
  int rc = 0;
  Alg gen = Generator(512, 2, kF4, &rc);
  Alg rnd = Random(kFipsSeed, {});
  Key pub = NewKey(), priv = NewKey();
  ASSERT_EQ(tk_generate_key_pair(gen.get(), pub.get(), priv.get(), rnd.get(), nullptr), 0);
  Alg enc = NewAlg(), dec = NewAlg();
  ASSERT_EQ(tk_alg_set_info(enc.get(), tk_info_pkcs1_public, nullptr), 0);
  ASSERT_EQ(tk_alg_set_info(dec.get(), tk_info_pkcs1_private, nullptr), 0);
  // The modulus has 512 bits, so one encrypted block is 64 bytes and fills this buffer exactly.
  uint8_t out[64], in[5] = {1, 2, 3, 4, 5};
  uint32_t len = 0;
  EXPECT_EQ(tk_cipher_update(enc.get(), out, &len, sizeof out, in, sizeof in, nullptr),
            TK_E_NOT_INITIALISED);
  EXPECT_EQ(tk_cipher_final(dec.get(), out, &len, sizeof out, nullptr, nullptr),
            TK_E_NOT_INITIALISED);
  // Each object is first tried in the wrong direction. The refusal must leave it as it was, since
  // the matching init below uses the same object.
  EXPECT_EQ(tk_decrypt_init(enc.get(), priv.get(), tk_default_methods, nullptr), TK_E_WRONG_KIND);
  EXPECT_EQ(tk_encrypt_init(dec.get(), pub.get(), tk_default_methods, nullptr), TK_E_WRONG_KIND);
  ASSERT_EQ(tk_encrypt_init(enc.get(), pub.get(), tk_default_methods, nullptr), 0);
  ASSERT_EQ(tk_decrypt_init(dec.get(), priv.get(), tk_default_methods, nullptr), 0);
  ASSERT_EQ(tk_cipher_update(enc.get(), out, &len, sizeof out, in, sizeof in, nullptr), 0);
  // The padding needs random bytes: an unseeded generator refuses.
  Alg unseeded = Random({}, {});
  EXPECT_EQ(tk_cipher_final(enc.get(), out, &len, sizeof out, unseeded.get(), nullptr),
            TK_E_BAD_STATE);
  // The same call succeeds after the refusal above without another update, so a failed final must
  // keep the five bytes it was given.
  ASSERT_EQ(tk_cipher_final(enc.get(), out, &len, sizeof out, rnd.get(), nullptr), 0);
  ASSERT_EQ(len, 64u);
  uint8_t back[64];
  uint32_t n = 0, m = 0;
  ASSERT_EQ(tk_cipher_update(dec.get(), back, &n, sizeof back, out, 64, nullptr), 0);
  // Plain bytes may come out of either call, so final writes behind what update produced, with the
  // space that remains, and the two lengths are added for the comparison.
  ASSERT_EQ(tk_cipher_final(dec.get(), back + n, &m, sizeof back - n, nullptr, nullptr), 0);
  EXPECT_EQ(Bytes(back, back + n + m), Bytes(in, in + sizeof in));
}

TEST(FurtherInfo, AllocationFailuresLeaveNothing) {
  const Bytes data(100, 7), n(64, 0xC5), d(64, 0x51);
  kgtest::EachOpAllocFailure(
      [&](const std::function<void()> &arm) {
        // The object exists before arm() is called, so this run concerns the allocations of
        // setting the info and not those of creating it.
        Alg a = NewAlg();
        arm();
        TkTypedBlob blob = {1, 2, const_cast<uint8_t *>(data.data()), 100};
        return tk_alg_set_info(a.get(), tk_info_typed_blob, &blob);
      },
      TK_E_ALLOC);
  kgtest::EachOpAllocFailure(
      [&](const std::function<void()> &arm) {
        Key k = NewKey();
        arm();
        RsaNdKeyInfo nd = {Item(n), Item(d)};
        return tk_key_set_info(k.get(), tk_info_rsa_nd_key, &nd);
      },
      TK_E_ALLOC);
  kgtest::EachOpAllocFailure(
      [&](const std::function<void()> &arm) {
        Key k = NewKey();
        const Bytes e = {3}, p = {17}, q = {11}, one = {1}, c = {14}, nn = {0xBB}, dd = {0x6B};
        TkItem primes[2] = {Item(p), Item(q)}, exps[2] = {Item(one), Item(one)}, coef[1] = {Item(c)};
        RsaMultiPrimeKeyInfo mp = {Item(nn), Item(e), Item(dd), 2, primes, exps, coef};
        EXPECT_EQ(tk_key_set_info(k.get(), tk_info_rsa_multiprime_key, &mp), 0);
        // The full key is stored by now. What can fail from here is deriving the (n, d) form,
        // which the lookup makes on demand and which needs memory of its own.
        arm();
        RsaNdKeyInfo *got = nullptr;
        return tk_key_get_info(k.get(), &got, &rsa_nd_key_info_type);
      },
      TK_E_ALLOC);
}

// A form-2 set that runs out of memory at any allocation, the second push
// included, leaves the info list as it was, so the same set succeeds next.
TEST(FurtherInfo, FailedTypedBlobSetLeavesNothing) {
  uint8_t data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // Both getters store the same pair of entries, so the checks below serve for either one.
  for (TkInfoGetter getter : {tk_info_typed_blob, tk_info_typed_blob_ref}) {
    tktest::ForEachAllocFailure([&](long failing) {
      TkAlgorithm *a = nullptr;
      // Creating the object may be the allocation that fails; there is then nothing to examine.
      if (tk_alg_create(&a) != 0) return;
      TkTypedBlob blob = {0x55, 2, data, sizeof data};
      TkTypedBlobRef ref = {0x55, data, sizeof data};
      // Each getter reads its own structure, so the pointer has to match the getter in use.
      const void *info = getter == tk_info_typed_blob ? static_cast<const void *>(&blob) : &ref;
      const int rc = tk_alg_set_info(a, getter, info);
      // The value 0 stands for the run without a failing allocation, which has to succeed at the
      // first try.
      if (failing == 0) {
        EXPECT_EQ(rc, 0);
      } else if (rc != 0) {
        tkmem_test_fail_at(0);  // (this also restarts the seam's call count)
        EXPECT_EQ(rc, TK_E_ALLOC) << "allocation " << failing;
        EXPECT_EQ(a->infoList.count, 0u) << "allocation " << failing;
        // The retry runs with failures switched off. It can only succeed if the failed call took
        // its first entry back.
        EXPECT_EQ(tk_alg_set_info(a, getter, info), 0) << "retry after allocation " << failing;
      }
      // Reached after a first success and after a retry alike: exactly two entries, so nothing was
      // left over or stored twice.
      EXPECT_EQ(a->infoList.count, 2u) << "allocation " << failing;
      TkTypedBlobRef *stored = nullptr;
      EXPECT_EQ(tk_info_find(a, &stored, &tk_typed_blob_ref_info_type), 0);
      if (stored != nullptr) {
        EXPECT_EQ(Bytes(stored->blobData, stored->blobData + stored->blobLength),
                  Bytes(data, data + sizeof data));
      }
      tk_alg_destroy(&a);
    });
  }
}

}  // namespace
