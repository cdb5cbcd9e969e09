// Shared by the RSA and PKCS #1 tests: readers for the vector files of
// tests/vectors/rsa (records of `name = hex` lines separated by blank lines;
// see gen_rsa_vectors.py), key objects made from them, a random object that
// hands out a scripted byte stream, and a stand-in raw RSA private method
// (x^d mod n with the engine's exponentiation; it records every block it is
// given, so tests can read the padded block field by field).
#ifndef TKCRYPT_TESTS_TOOLKIT_RSA_TEST_SUPPORT_H
#define TKCRYPT_TESTS_TOOLKIT_RSA_TEST_SUPPORT_H

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bignum/modexp.h"
#include "bignum/mpint.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

namespace rsatest {

using Bytes = std::vector<uint8_t>;
using Record = std::map<std::string, std::string>;

// Hex text to bytes; an odd number of digits gets a leading zero digit.
inline Bytes Hex(std::string s) {
  // "10001" becomes "010001" and so 01 00 01; without the added digit the pairs would be split in
  // the wrong places. An empty string gives no bytes.
  if (s.size() % 2) s.insert(s.begin(), '0');
  Bytes out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
  return out;
}

inline std::string VectorPath(const std::string &name) {
  return std::string(TKCRYPT_VECTORS_DIR) + "/rsa/" + name;
}

// Collects lines into cur and moves it to the result at each blank line and at the end of the
// file.
inline std::vector<Record> ReadRecords(const std::string &name) {
  std::ifstream in(VectorPath(name));
  // Throws, because an empty result would let tests that loop over the records pass without
  // checking anything.
  if (!in) throw std::runtime_error("cannot open " + VectorPath(name));
  std::vector<Record> out;
  Record cur;
  std::string line;
  // Skips an empty record, so leading or repeated blank lines add nothing to the result.
  auto flush = [&] {
    if (!cur.empty()) out.push_back(cur);
    cur.clear();
  };
  while (std::getline(in, line)) {
    if (line.empty()) {
      flush();
      continue;
    }
    // A comment line does not end the record it stands in.
    if (line[0] == '#') continue;
    // Splits at the first separator, so a later " = " would stay part of the value.
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) {
      // "name =" with an empty value
      if (line.size() >= 2 && line.compare(line.size() - 2, 2, " =") == 0)
        cur[line.substr(0, line.size() - 2)] = "";
      continue;
    }
    // The 3 is the length of " = ". A name repeated within one record keeps its last value.
    cur[line.substr(0, eq)] = line.substr(eq + 3);
  }
  // The last record may end at the end of the file with no blank line after it.
  flush();
  return out;
}

// The members stand in the order that the aggregate initialiser in Keys() fills them, so both must
// change together.
struct Key {
  Bytes n, e, d, p, q, dp, dq, qinv;
  // Block length in bytes, not counting leading zeros: n = 00 0B gives 1, and an all-zero n gives
  // 0.
  size_t k() const {
    size_t i = 0;
    while (i < n.size() && n[i] == 0) ++i;
    return n.size() - i;
  }
};

// The file is parsed on the first call and kept for the whole run, so references into the map stay
// valid. A record that lacks one of the fields throws from at().
inline const std::map<std::string, Key> &Keys() {
  static const std::map<std::string, Key> keys = [] {
    std::map<std::string, Key> m;
    for (const Record &r : ReadRecords("keys.txt")) {
      Key k{Hex(r.at("n")), Hex(r.at("e")), Hex(r.at("d")), Hex(r.at("p")),
            Hex(r.at("q")), Hex(r.at("dp")), Hex(r.at("dq")), Hex(r.at("qinv"))};
      // emplace keeps the first of two keys with the same name.
      m.emplace(r.at("key"), k);
    }
    return m;
  }();
  return keys;
}

// An unknown name throws std::out_of_range instead of adding an empty key.
inline const Key &KeyNamed(const std::string &name) { return Keys().at(name); }

inline Bytes Concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A borrowed view: b must outlive the item and must not be resized meanwhile. The cast is there
// because TkItem has a non-const pointer, not because the bytes may be written.
inline TkItem Item(const Bytes &b) {
  return TkItem{const_cast<uint8_t *>(b.data()), static_cast<int32_t>(b.size())};
}

inline Bytes ItemBytes(const TkItem &item) {
  // The length is tested first, so an empty item is never dereferenced, whatever its pointer.
  return item.length > 0 ? Bytes(item.data, item.data + item.length) : Bytes();
}

// ---- key objects -------------------------------------------------------------

struct KeyDeleter {
  // k is the deleter's own copy of the pointer, which gives tk_key_destroy an address to work on.
  void operator()(TkKey *k) const { tk_key_destroy(&k); }
};
using KeyPtr = std::unique_ptr<TkKey, KeyDeleter>;

// A failed step is recorded as a test failure, but the key is still returned and owned by the
// result.
inline KeyPtr PublicKey(const Key &k) {
  TkKey *key = nullptr;
  EXPECT_EQ(tk_key_create(&key), 0);
  RsaPublicKeyInfo info{Item(k.n), Item(k.e)};
  EXPECT_EQ(tk_key_set_info(key, tk_info_rsa_public_key, &info), 0);
  return KeyPtr(key);
}

// The items point into k, which must outlive the record; the order is that of the record's fields.
inline RsaPrivateKeyInfo PrivateInfo(const Key &k) {
  return RsaPrivateKeyInfo{Item(k.n), Item(k.e), Item(k.d), Item(k.p), Item(k.q),
                           Item(k.dp), Item(k.dq), Item(k.qinv)};
}

inline KeyPtr PrivateKey(const Key &k) {
  TkKey *key = nullptr;
  EXPECT_EQ(tk_key_create(&key), 0);
  RsaPrivateKeyInfo info = PrivateInfo(k);
  EXPECT_EQ(tk_key_set_info(key, tk_info_rsa_private_key, &info), 0);
  return KeyPtr(key);
}

// ---- a random object with a scripted stream ----------------------------------

// The context of the scripted random object: hands out `stream` in order;
// answers 538 once the stream is exhausted or after `failAfter` draws.
struct StreamRandomContext {
  // Stands first, so that the address of the context is also the address of its head.
  TkContextHead head;
  // Held by pointer because the context comes from tkmem_alloc, which runs no constructors;
  // StreamRandomDestroy deletes it.
  Bytes *stream;
  size_t pos;
  long failAfter;  // -1: never
  // Counts successful calls, not bytes.
  long draws;
};

// Releases the stream and clears the context, but does not free the context's own memory.
inline void StreamRandomDestroy(void *context) {
  auto *c = static_cast<StreamRandomContext *>(context);
  delete c->stream;
  tkmem_fill(c, 0, sizeof(*c));
}
inline int StreamRandomInit(void *, TkKey *, const void *, const void *) { return 0; }
// A draw is all or nothing: with 5 bytes in the stream and pos 3, a request for 3 is refused and
// pos stays 3, so a later request for 2 still succeeds.
inline int StreamRandomGenerate(void *context, uint8_t *out, uint32_t len, const TkCancel *) {
  auto *c = static_cast<StreamRandomContext *>(context);
  // failAfter 2 lets two draws through and refuses the third; 0 refuses the first.
  if (c->failAfter >= 0 && c->draws >= c->failAfter) return TK_E_RANDOM_NOT_READY;
  if (c->pos + len > c->stream->size()) return TK_E_RANDOM_NOT_READY;
  for (uint32_t i = 0; i < len; ++i) out[i] = (*c->stream)[c->pos++];
  ++c->draws;
  return 0;
}
inline const TkContextMethods kStreamRandomClass = {.destroy = StreamRandomDestroy,
                                                    .init_no_key = StreamRandomInit,
                                                    .init = nullptr,
                                                    .generate = StreamRandomGenerate,
                                                    .update = nullptr,
                                                    .slot5 = {.other = nullptr},
                                                    .final = nullptr,
                                                    .cipherUpdate = nullptr,
                                                    .cipherFinal = nullptr};
// Starts with an empty stream and no draw limit; StreamRandom fills in both later through ctx().
inline void *StreamRandomMake(const TkAlgInfoType *, TkAlgorithm *alg) {
  auto *c = static_cast<StreamRandomContext *>(tkmem_alloc(sizeof(StreamRandomContext)));
  if (c == nullptr) return nullptr;
  c->head = TkContextHead{tk_ctx_class_destroy, &alg->owner, nullptr, &kStreamRandomClass};
  c->stream = new Bytes();
  c->pos = 0;
  c->failAfter = -1;
  c->draws = 0;
  return c;
}
inline const TkAlgInfoMethods kStreamRandomMethods = {tk_info_push_empty, StreamRandomMake,
                                                      nullptr, 0};
inline const TkAlgInfoType kStreamRandomType = {&kStreamRandomMethods};
inline int StreamRandomGetter(const void **d) {
  *d = &kStreamRandomType;
  return 0;
}

struct AlgDeleter {
  void operator()(TkAlgorithm *a) const { tk_alg_destroy(&a); }
};
using AlgPtr = std::unique_ptr<TkAlgorithm, AlgDeleter>;

// Owns a ready algorithm object whose output a test knows byte for byte, and shows how much of it
// was consumed.
class StreamRandom {
 public:
  // The stream and the limit are written last, because they live in the context that the calls
  // before them set up. The stream is copied, so the argument may be a temporary.
  explicit StreamRandom(const Bytes &stream, long failAfter = -1) {
    TkAlgorithm *alg = nullptr;
    EXPECT_EQ(tk_alg_create(&alg), 0);
    alg_.reset(alg);
    EXPECT_EQ(tk_alg_set_info(alg, StreamRandomGetter, nullptr), 0);
    EXPECT_EQ(tk_alg_init_no_key(alg, nullptr, nullptr, nullptr), 0);
    *ctx()->stream = stream;
    ctx()->failAfter = failAfter;
  }
  TkAlgorithm *get() const { return alg_.get(); }
  StreamRandomContext *ctx() const { return static_cast<StreamRandomContext *>(alg_->context); }
  size_t used() const { return ctx()->pos; }

 private:
  AlgPtr alg_;
};

// ---- a stand-in raw RSA private method ---------------------------------------

// Whole blocks become x^d mod n (d, n from the two-prime record); a partial
// block stays buffered and its final answers 6 and keeps it, so a caller
// that hands it a partial block is left with that state.
struct StubPrivateContext {
  // Both numbers are owned by the context and released in StubPrivateCleanup.
  MpInt n, d;
  uint32_t k;
  uint8_t *block;
  // Stays below k, as update only buffers while the total is short of a whole block.
  uint32_t buffered;
};

// Every whole block the stand-in received, in order (input side).
inline std::vector<Bytes> &StubPrivateBlocks() {
  static std::vector<Bytes> blocks;
  return blocks;
}

// Wipes the block before freeing it. k is read only when block is non-null, which init ensures by
// setting k before it allocates.
inline void StubPrivateCleanup(void *ctx) {
  auto *c = static_cast<StubPrivateContext *>(ctx);
  mp_free(&c->n);
  mp_free(&c->d);
  if (c->block != nullptr) {
    tkmem_fill(c->block, 0, c->k);
    tkmem_free(c->block);
  }
  c->block = nullptr;
}
inline int StubPrivateSize(uint32_t *size, const void *, void *, const TkMethodRecord *,
                           TkOwnerRecord *) {
  *size = sizeof(StubPrivateContext);
  return 0;
}
inline int StubPrivateAttach(TkSecureBuffer *b) {
  // Registers the cleanup with the buffer that holds the context, so the numbers and the block go
  // when the buffer does.
  b->cleanup = StubPrivateCleanup;
  return 0;
}
inline int StubPrivateInit(void *ctx, const void *keyInfo, void *, uint32_t, const TkMethodRecord *,
                           TkOwnerRecord *, const TkCancel *) {
  auto *c = static_cast<StubPrivateContext *>(ctx);
  const auto *info = static_cast<const RsaPrivateKeyInfo *>(keyInfo);
  // Everything the cleanup touches gets a defined value before the first step that can fail, so a
  // context whose init failed can still be cleaned up.
  mp_init(&c->n);
  mp_init(&c->d);
  c->block = nullptr;
  c->buffered = 0;
  int rc = mp_from_bytes(info->modulus.data, static_cast<uint32_t>(info->modulus.length), &c->n);
  if (rc == 0)
    rc = mp_from_bytes(info->privateExponent.data,
                       static_cast<uint32_t>(info->privateExponent.length), &c->d);
  if (rc != 0) return mp_error_to_alg(rc);
  // Rounds up to whole bytes: 1024 bits give 128, 1031 bits give 129.
  c->k = static_cast<uint32_t>((mp_bit_length(&c->n) + 7) / 8);
  c->block = static_cast<uint8_t *>(tkmem_alloc(c->k));
  return c->block == nullptr ? ALG_E_ALLOC : 0;
}
inline int StubPrivateUpdate(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                             const uint8_t *in, uint32_t inLen, const TkCancel *cancel) {
  auto *c = static_cast<StubPrivateContext *>(ctx);
  *outLen = 0;
  // Strictly less, so exactly k bytes go on to the arithmetic. With k = 128, an input of 5 bytes
  // is stored and answers 0 with no output.
  if (c->buffered + inLen < c->k) {
    for (uint32_t i = 0; i < inLen; ++i) c->block[c->buffered + i] = in[i];
    c->buffered += inLen;
    return 0;
  }
  if (c->buffered != 0 || inLen != c->k) return ALG_E_BAD_STATE;  // not needed by the tests
  // Tested before the block is recorded, so a call refused for lack of room leaves no entry in the
  // list.
  if (maxOut < c->k) return ALG_E_OUTPUT_SHORT;
  // Recorded ahead of the arithmetic, so a block shows up even when the exponentiation fails.
  StubPrivateBlocks().emplace_back(in, in + inLen);
  MpInt x, r;
  mp_init(&x);
  mp_init(&r);
  int rc = mp_from_bytes(in, c->k, &x);
  if (rc == 0) rc = modexp_power(&x, &c->d, &c->n, &r, cancel);
  uint32_t written = 0;
  // Pads on the left to k bytes. The length goes to a local first, so outLen stays 0 on failure.
  if (rc == 0) rc = mp_to_bytes_fixed(&r, c->k, maxOut, &written, out);
  // Both numbers are released before the error return, so the success and failure paths share one
  // release.
  mp_free(&x);
  mp_free(&r);
  if (rc != 0) return mp_error_to_alg(rc);
  *outLen = written;
  return 0;
}
inline int StubPrivateFinal(void *ctx, uint8_t *, uint32_t *outLen, uint32_t, const TkCancel *) {
  *outLen = 0;
  // Only reads the count; the buffered bytes remain for the next update.
  return static_cast<StubPrivateContext *>(ctx)->buffered != 0 ? ALG_E_NOT_WHOLE_BLOCK : 0;
}
inline int StubPrivateBlockSize(void *ctx, uint32_t *size) {
  *size = static_cast<StubPrivateContext *>(ctx)->k;
  return 0;
}
inline const TkMethod kStubPrivateMethod = {
    {.keyed = StubPrivateSize}, {.keyed = StubPrivateInit}, {.keyed = StubPrivateUpdate},
    {.keyed = StubPrivateFinal}, {.keyed = nullptr},        {.blockSize = StubPrivateBlockSize},
    {.attach = StubPrivateAttach}};
// Asks for the two-prime record, so a key with three primes, which has no such form, can't supply
// what this method needs.
inline const TkMethodRecord kStubPrivateRecord = {&rsa_raw_private_alg_type, 1,
                                                  &rsa_private_key_info_type,
                                                  &kStubPrivateMethod, nullptr};
// The raw public method and the stand-in private one.
inline const TkMethodRecord *const kRsaMethods[] = {&rsa_raw_public_record, &kStubPrivateRecord,
                                                    nullptr};

}  // namespace rsatest

#endif

