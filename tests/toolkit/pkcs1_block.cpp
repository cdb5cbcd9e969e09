// PKCS #1 v1.5 block contexts on both sides: type 1 and type 2 blocks
// against the checked-in vectors (RFC 8017 blocks, RSA Laboratories
// examples, python3-cryptography ciphertexts), the collection limits, the
// format checks, and recovery after failed finals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bignum/modexp.h"
#include "common/alloc_seam.h"
#include "toolkit/pkcs1.h"
#include "toolkit/rsa.h"
#include "toolkit/rsa_test_support.h"
#include "toolkit/tk.h"

using rsatest::Bytes;
using rsatest::Hex;
using rsatest::KeyNamed;
using rsatest::KeyPtr;

namespace {

// Verify and encrypt run on a public side context, sign and decrypt on a private one; PrivateSide
// makes that choice for the tests that loop over the operations.
enum class Op { kVerify, kSign, kEncrypt, kDecrypt };

// Maps an operation to its init call. The method list can be replaced, which the padding override
// test uses to select its own implementation.
int InitFor(Op op, Pkcs1Context *ctx, TkKey *key, TkMethodList methods = rsatest::kRsaMethods) {
  switch (op) {
    case Op::kVerify:
      return pkcs1_init_public(ctx, key, methods, nullptr);
    case Op::kSign:
      return pkcs1_init_private(ctx, key, methods, nullptr);
    case Op::kEncrypt:
      return pkcs1_init_encrypt(ctx, key, methods, nullptr);
    case Op::kDecrypt:
      return pkcs1_init_decrypt(ctx, key, methods, nullptr);
  }
  // Reached only by a value outside the four enumerators, since each case returns.
  return -1;
}

bool PrivateSide(Op op) { return op == Op::kSign || op == Op::kDecrypt; }

// One side context with its owner record, made as the context makers do.
class Side {
 public:
  // The owner record is cleared first because the context init receives its address. Given
  // storage, the init must build in place and return that same address; MakePublic and MakePrivate
  // pass null and take the address they get back.
  explicit Side(bool privateSide) {
    tk_owner_clear(&owner_);
    Pkcs1Context *c = privateSide ? pkcs1_private_context_init(&ctx_, &owner_)
                                  : pkcs1_public_context_init(&ctx_, &owner_);
    EXPECT_EQ(c, &ctx_);
    ctx_.base.mode = PKCS1_MODE;
  }
  // Destroys the context before the owner record it was set up with, the reverse of the
  // construction.
  ~Side() {
    pkcs1_context_destroy(&ctx_);
    tk_owner_destroy(&owner_);
  }
  // A copy would run both destroy calls a second time on the same contents.
  Side(const Side &) = delete;
  Side &operator=(const Side &) = delete;
  Pkcs1Context *get() { return &ctx_; }

 private:
  Pkcs1Context ctx_;
  TkOwnerRecord owner_;
};

// An update only collects input, so it gets no output buffer and must report length 0, also when
// it refuses the input. Starting outLen at 77 shows that the call really wrote the zero.
int Update(Pkcs1Context *ctx, const Bytes &in) {
  uint32_t outLen = 77;
  int rc = pkcs1_update(ctx, nullptr, &outLen, 0, in.data(), static_cast<uint32_t>(in.size()),
                        nullptr, nullptr);
  EXPECT_EQ(outLen, 0u);
  return rc;
}

int FinalPad(Pkcs1Context *ctx, Bytes *out, uint32_t room, TkAlgorithm *random = nullptr,
             uint32_t *needed = nullptr) {
  out->assign(room, 0);
  uint32_t len = 0;
  int rc = pkcs1_final_pad(ctx, out->data(), &len, room, random, nullptr);
  if (needed != nullptr) *needed = len;
  out->resize(rc == 0 ? len : 0);
  return rc;
}

// Runs the unpadding final used by verify and decrypt. The reported length is handed out through
// needed even after an error, because TK_E_OUTPUT_SHORT names the room it wants there.
int FinalUnpad(Pkcs1Context *ctx, Bytes *out, uint32_t room, uint32_t *needed = nullptr) {
  out->assign(room, 0);
  uint32_t len = 0;
  int rc = pkcs1_final_unpad(ctx, out->data(), &len, room, nullptr, nullptr);
  if (needed != nullptr) *needed = len;
  out->resize(rc == 0 ? len : 0);
  return rc;
}

// pkcs1_final_unpad_in: buf of k bytes as scratch and output.
int FinalUnpadIn(Pkcs1Context *ctx, Bytes *out, uint32_t room) {
  // The buffer has the full block size even where room is smaller, since the block is opened
  // inside it. The 0xCC fill makes an untouched buffer differ from a wiped one, and after an error
  // all its bytes are kept so that a test can look at them.
  out->assign(ctx->blockSize, 0xCC);
  uint32_t len = 0;
  int rc = pkcs1_final_unpad_in(ctx, out->data(), &len, room, nullptr, nullptr);
  out->resize(rc == 0 ? len : out->size());
  return rc;
}

// x^e or x^d mod n for a block, as an independent route to a test input.
Bytes Pow(const Bytes &x, const Bytes &exponent, const Bytes &n) {
  // Goes straight to the exponentiation, without a context or any padding code. With d it turns a
  // block into a signature or opens a ciphertext; with e it turns a block into a ciphertext.
  MpInt mx, me, mn, r;
  mp_init(&mx), mp_init(&me), mp_init(&mn), mp_init(&r);
  EXPECT_EQ(mp_from_bytes(x.data(), static_cast<uint32_t>(x.size()), &mx), 0);
  EXPECT_EQ(mp_from_bytes(exponent.data(), static_cast<uint32_t>(exponent.size()), &me), 0);
  EXPECT_EQ(mp_from_bytes(n.data(), static_cast<uint32_t>(n.size()), &mn), 0);
  EXPECT_EQ(modexp_power(&mx, &me, &mn, &r, nullptr), 0);
  // The bit length is rounded up to whole bytes: 89 bits give (89 + 7) / 8 = 12, and 88 bits give
  // 11. Writing the result at this fixed length keeps the leading zero of a block.
  const uint32_t k = static_cast<uint32_t>((mp_bit_length(&mn) + 7) / 8);
  Bytes out(k);
  uint32_t written = 0;
  EXPECT_EQ(mp_to_bytes_fixed(&r, k, k, &written, out.data()), 0);
  mp_free(&mx), mp_free(&me), mp_free(&mn), mp_free(&r);
  return out;
}

// Checks a type 1 block field by field.
void ExpectType1Block(const Bytes &block, const Bytes &data) {
  // With k = 128 and 117 data bytes the FF run covers positions 2 to 9 and the separator sits at
  // 10. The check on k comes first, as the index arithmetic below would wrap around for longer
  // data.
  const size_t k = block.size(), d = data.size();
  ASSERT_GE(k, d + 11);
  EXPECT_EQ(block[0], 0x00);
  EXPECT_EQ(block[1], 0x01);
  for (size_t i = 2; i < k - d - 1; ++i) ASSERT_EQ(block[i], 0xFF) << i;
  EXPECT_EQ(block[k - d - 1], 0x00);
  EXPECT_EQ(Bytes(block.end() - static_cast<long>(d), block.end()), data);
}

// One record of the vector file: data is the plain input, block the padded form, random the
// scripted padding bytes, and out the signature or ciphertext.
struct Vector {
  std::string kind, key;
  Bytes data, random, block, out;
};

// Keeps the file order within one kind, so the fixed indexes used by the tests, such as at(2),
// count among records of that kind. Adding a record ahead of them shifts these picks.
std::vector<Vector> Vectors(const std::string &kind) {
  std::vector<Vector> v;
  for (const auto &r : rsatest::ReadRecords("pkcs1.txt")) {
    if (r.at("kind") != kind) continue;
    Vector x{r.at("kind"), r.at("key"), Hex(r.at("data")), {}, {}, Hex(r.at("out"))};
    // Random and block are optional and stay empty when the record lacks them; the other fields
    // are read with at(), which throws if one is missing.
    if (r.count("random")) x.random = Hex(r.at("random"));
    if (r.count("block")) x.block = Hex(r.at("block"));
    v.push_back(x);
  }
  return v;
}

}  // namespace

// Signing pads type 1 exactly as RFC 8017 builds it (the block the private
// operation receives, and the signature from python3 / RSA Laboratories);
// verification opens the same signatures, through both unpad finals.
TEST(Pkcs1Block, Type1MatchesVectorsOnBothSides) {
  const std::vector<Vector> vs = Vectors("type1");
  // Keeps the loop from passing on a missing or shortened vector file.
  ASSERT_GE(vs.size(), 50u);
  for (const Vector &v : vs) {
    SCOPED_TRACE(v.key + " data " + std::to_string(v.data.size()));
    const rsatest::Key &key = KeyNamed(v.key);
    const uint32_t k = static_cast<uint32_t>(key.k());
    {
      KeyPtr priv = rsatest::PrivateKey(key);
      Side side(true);
      ASSERT_EQ(InitFor(Op::kSign, side.get(), priv.get()), 0);
      ASSERT_EQ(Update(side.get(), v.data), 0);
      // The list of blocks handed to the private operation is shared between tests, so it is
      // emptied first; exactly one entry afterwards means one private operation for this
      // signature.
      rsatest::StubPrivateBlocks().clear();
      Bytes sig;
      ASSERT_EQ(FinalPad(side.get(), &sig, k), 0);
      EXPECT_EQ(sig, v.out);
      ASSERT_EQ(rsatest::StubPrivateBlocks().size(), 1u);
      // Checks the structure first, which names the wrong position, and then compares the whole
      // block with the recorded one.
      ExpectType1Block(rsatest::StubPrivateBlocks()[0], v.data);
      EXPECT_EQ(rsatest::StubPrivateBlocks()[0], v.block);
    }
    KeyPtr pub = rsatest::PublicKey(key);
    Side side(false);
    ASSERT_EQ(InitFor(Op::kVerify, side.get(), pub.get()), 0);
    Bytes data;
    ASSERT_EQ(Update(side.get(), v.out), 0);
    ASSERT_EQ(FinalUnpad(side.get(), &data, k), 0);
    EXPECT_EQ(data, v.data);
    // The signature is fed again without a new init: a successful unpad final has emptied the
    // context, so it can collect the next input at once.
    ASSERT_EQ(Update(side.get(), v.out), 0);
    ASSERT_EQ(FinalUnpadIn(side.get(), &data, k), 0);
    EXPECT_EQ(data, v.data);
  }
}

// Encryption pads type 2 byte for byte (the scripted random stream holds
// zeros, which must be skipped); python3-cryptography decrypted every one of
// these ciphertexts when the vectors were made.  Decryption recovers the data
// of those and of ciphertexts python3-cryptography made itself.
TEST(Pkcs1Block, Type2MatchesVectorsOnBothSides) {
  const std::vector<Vector> ours = Vectors("type2");
  const std::vector<Vector> foreign = Vectors("type2_foreign");
  ASSERT_GE(ours.size(), 60u);
  ASSERT_GE(foreign.size(), 16u);
  for (const Vector &v : ours) {
    SCOPED_TRACE(v.key + " data " + std::to_string(v.data.size()));
    const rsatest::Key &key = KeyNamed(v.key);
    const uint32_t k = static_cast<uint32_t>(key.k());
    KeyPtr pub = rsatest::PublicKey(key);
    Side side(false);
    ASSERT_EQ(InitFor(Op::kEncrypt, side.get(), pub.get()), 0);
    ASSERT_EQ(Update(side.get(), v.data), 0);
    // Replays the recorded bytes as the random source, which makes the ciphertext predictable and
    // lets it be compared byte for byte.
    rsatest::StreamRandom random(v.random);
    Bytes c;
    ASSERT_EQ(FinalPad(side.get(), &c, k, random.get()), 0);
    EXPECT_EQ(c, v.out);
    // The whole script must be consumed, including the zeros that were skipped; a pad that drew
    // fewer bytes would fail here.
    EXPECT_EQ(random.used(), v.random.size());
  }
  // Decryption covers both lists. The foreign records take part only here, as their ciphertexts
  // were not produced from a scripted stream.
  for (const std::vector<Vector> *set : {&ours, &foreign}) {
    for (const Vector &v : *set) {
      SCOPED_TRACE(v.kind + " " + v.key + " data " + std::to_string(v.data.size()));
      const rsatest::Key &key = KeyNamed(v.key);
      KeyPtr priv = rsatest::PrivateKey(key);
      Side side(true);
      ASSERT_EQ(InitFor(Op::kDecrypt, side.get(), priv.get()), 0);
      ASSERT_EQ(Update(side.get(), v.out), 0);
      Bytes data;
      ASSERT_EQ(FinalUnpad(side.get(), &data, static_cast<uint32_t>(key.k())), 0);
      EXPECT_EQ(data, v.data);
    }
  }
}

// The collection limit follows the operation: k - 11 where the final pads,
// k where it unpads.  Beyond it nothing is taken.  The standalone class
// routes its public side to encryption and its private side to decryption;
// the signature object's public class verifies.
TEST(Pkcs1Block, LimitsFollowTheOperation) {
  // The modulus has 128 bytes, so the padding operations may collect 128 - 11 = 117 bytes. The
  // private key object serves the public operations here as well.
  const rsatest::Key &key = KeyNamed("openssl1024");
  const uint32_t k = 128;
  KeyPtr priv = rsatest::PrivateKey(key);
  // Each init is a lambda without captures, so it converts to the plain function pointer stored
  // here. The three routes, direct init call, standalone class and signature class, can then share
  // one loop.
  struct Case {
    const char *what;
    bool privateSide;
    int (*init)(Pkcs1Context *, TkKey *);
    uint32_t limit;
  };
  const std::vector<Case> cases = {
      {"verify", false, [](Pkcs1Context *c, TkKey *kk) { return InitFor(Op::kVerify, c, kk); }, k},
      {"sign", true, [](Pkcs1Context *c, TkKey *kk) { return InitFor(Op::kSign, c, kk); }, k - 11},
      {"encrypt", false, [](Pkcs1Context *c, TkKey *kk) { return InitFor(Op::kEncrypt, c, kk); },
       k - 11},
      {"decrypt", true, [](Pkcs1Context *c, TkKey *kk) { return InitFor(Op::kDecrypt, c, kk); }, k},
      {"standalone public", false,
       [](Pkcs1Context *c, TkKey *kk) {
         return pkcs1_class.init(c, kk, rsatest::kRsaMethods, nullptr);
       },
       k - 11},
      {"standalone private", true,
       [](Pkcs1Context *c, TkKey *kk) {
         return pkcs1_class.init(c, kk, rsatest::kRsaMethods, nullptr);
       },
       k},
      {"signature public class", false,
       [](Pkcs1Context *c, TkKey *kk) {
         // Switches the class table of this context first, and then calls init through that table.
         // The same public side now verifies with limit k, where the standalone class encrypts
         // with k - 11.
         pkcs1_set_public_class(c);
         return c->base.classMethods->init(c, kk, rsatest::kRsaMethods, nullptr);
       },
       k},
  };
  for (const Case &c : cases) {
    Side side(c.privateSide);
    ASSERT_EQ(c.init(side.get(), priv.get()), 0) << c.what;
    EXPECT_EQ(side.get()->blockSize, k) << c.what;
    EXPECT_EQ(side.get()->limit, c.limit) << c.what;
    // Tests the limit from both sides. For 117: 118 bytes at once are refused and nothing is kept,
    // 116 are taken, two more would make 118 and are refused whole, and one more fills it exactly.
    EXPECT_EQ(Update(side.get(), Bytes(c.limit + 1, 0x11)), TK_E_BAD_LENGTH) << c.what;
    EXPECT_EQ(side.get()->filled, 0u);
    EXPECT_EQ(Update(side.get(), Bytes(c.limit - 1, 0x11)), 0) << c.what;
    EXPECT_EQ(Update(side.get(), Bytes(2, 0x11)), TK_E_BAD_LENGTH) << c.what;
    EXPECT_EQ(Update(side.get(), Bytes(1, 0x11)), 0) << c.what;
    EXPECT_EQ(side.get()->filled, c.limit) << c.what;
  }

  // The pads themselves refuse more than k - 11 data bytes (they are never
  // given more through the limits above).
  for (bool type2 : {false, true}) {
    // Type 1 belongs to the private side and type 2 to the public one, hence the negation.
    Side side(!type2);
    ASSERT_EQ(InitFor(type2 ? Op::kEncrypt : Op::kSign, side.get(), priv.get()), 0);
    // Sets the count by hand to 118, one above the maximum of 117, because an update would refuse
    // to go that far.
    side.get()->filled = k - 10;
    // 200 nonzero bytes are more than a block of 128 could use, so a lack of random data cannot be
    // the reason for the refusal.
    rsatest::StreamRandom random(Bytes(200, 0x5A));
    int rc = type2 ? pkcs1_pad_type2(side.get(), random.get(), nullptr)
                   : pkcs1_pad_type1(side.get());
    EXPECT_EQ(rc, TK_E_BAD_LENGTH) << type2;
    // Takes back the count set by hand before the side is destroyed.
    side.get()->filled = 0;
  }
}

// k = 12 is the smallest block; k = 11 is refused at init on both sides.
TEST(Pkcs1Block, SmallestKeys) {
  const rsatest::Key &k12 = KeyNamed("small89");
  // With 12 bytes there is room for 12 - 11 = 1 data byte, so one byte is taken and two are
  // refused. The smaller key used at the end would leave room for none.
  ASSERT_EQ(k12.k(), 12u);
  KeyPtr priv = rsatest::PrivateKey(k12);
  {
    Side side(true);
    ASSERT_EQ(InitFor(Op::kSign, side.get(), priv.get()), 0);
    EXPECT_EQ(Update(side.get(), Bytes{0x5C, 0x5D}), TK_E_BAD_LENGTH);
    ASSERT_EQ(Update(side.get(), Bytes{0x5C}), 0);
    rsatest::StubPrivateBlocks().clear();
    Bytes sig;
    ASSERT_EQ(FinalPad(side.get(), &sig, 12), 0);
    ASSERT_EQ(rsatest::StubPrivateBlocks().size(), 1u);
    EXPECT_EQ(rsatest::StubPrivateBlocks()[0],
              (Bytes{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x5C}));
    // Opens the signature just made with the public operation, which must give back the single
    // data byte.
    Side verify(false);
    ASSERT_EQ(InitFor(Op::kVerify, verify.get(), priv.get()), 0);
    ASSERT_EQ(Update(verify.get(), sig), 0);
    Bytes data;
    ASSERT_EQ(FinalUnpad(verify.get(), &data, 12), 0);
    EXPECT_EQ(data, Bytes{0x5C});
  }
  {
    Side enc(false), dec(true);
    ASSERT_EQ(InitFor(Op::kEncrypt, enc.get(), priv.get()), 0);
    ASSERT_EQ(InitFor(Op::kDecrypt, dec.get(), priv.get()), 0);
    ASSERT_EQ(Update(enc.get(), Bytes{0xA7}), 0);
    // Nine bytes for eight padding positions: the zero in third place is skipped and the 3 after
    // it is used instead, so the padding reads 1 to 8.
    rsatest::StreamRandom random(Bytes{1, 2, 0, 3, 4, 5, 6, 7, 8});
    Bytes c, data;
    ASSERT_EQ(FinalPad(enc.get(), &c, 12, random.get()), 0);
    // Opens the ciphertext without the unpad code, so the padding itself can be compared; the
    // decrypting side follows as a second check.
    EXPECT_EQ(Pow(c, k12.d, k12.n), (Bytes{0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0xA7}));
    ASSERT_EQ(Update(dec.get(), c), 0);
    ASSERT_EQ(FinalUnpad(dec.get(), &data, 12), 0);
    EXPECT_EQ(data, Bytes{0xA7});
  }
  KeyPtr tiny = rsatest::PrivateKey(KeyNamed("small88"));
  for (Op op : {Op::kVerify, Op::kSign, Op::kEncrypt, Op::kDecrypt}) {
    Side side(PrivateSide(op));
    EXPECT_EQ(InitFor(op, side.get(), tiny.get()), TK_E_NOT_SUPPORTED);
    // After a refused init the context must not collect anything, not even one byte.
    EXPECT_EQ(Update(side.get(), Bytes{1}), TK_E_BAD_LENGTH);
  }
}

// Format checks of both unpad finals on blocks made here (type 1 opened
// with the public key, type 2 with the private key).
TEST(Pkcs1Block, UnpadFormatChecks) {
  const rsatest::Key &key = KeyNamed("openssl1024");
  const size_t k = 128;
  KeyPtr priv = rsatest::PrivateKey(key);
  // Builds head, then fillLen copies of fill, then tail. Each table row has to add up to exactly k
  // bytes, which is checked here, so a miscounted row fails at once.
  auto block = [&](Bytes head, uint8_t fill, size_t fillLen, Bytes tail) {
    head.insert(head.end(), fillLen, fill);
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(head.size(), k);
    return head;
  };
  // d117 fits behind eight padding bytes (2 + 8 + 1 + 117 = 128) and d118 behind seven (2 + 7 + 1
  // + 118 = 128). The pair tests both sides of the minimum with full blocks.
  const Bytes d117(k - 11, 0x42), d118(k - 10, 0x42), d3{0x61, 0x62, 0x63};
  struct Case {
    const char *what;
    Bytes block;
    int rc;
    Bytes data;
  };
  // An accepted type 1 block needs the bytes 00 01, at least eight FF, and a 00 directly after the
  // run. An FE ending the run fails although twenty FF came before it; a separator in the last
  // place is valid and means empty data.
  const std::vector<Case> type1 = {
      {"eight FF", block({0, 1}, 0xFF, 8, rsatest::Concat({0}, d117)), 0, d117},
      {"seven FF", block({0, 1}, 0xFF, 7, rsatest::Concat({0}, d118)), TK_E_BAD_DATA, {}},
      {"empty run", block({0, 1, 0}, 0x42, k - 3, {}), TK_E_BAD_DATA, {}},
      {"run stops at FE", block({0, 1}, 0xFF, 20, Bytes(k - 22, 0xFE)), TK_E_BAD_DATA, {}},
      {"no separator", block({0, 1}, 0xFF, k - 2, {}), TK_E_BAD_DATA, {}},
      {"type 2", block({0, 2}, 0xFF, k - 6, rsatest::Concat({0}, d3)), TK_E_BAD_DATA, {}},
      {"first byte 01", block({1, 1}, 0xFF, k - 6, rsatest::Concat({0}, d3)), TK_E_BAD_DATA, {}},
      {"empty data", block({0, 1}, 0xFF, k - 3, {0}), 0, {}},
  };
  // For type 2 the fill may be any nonzero byte, so the run ends at the first zero. A block
  // without a zero has no separator and fails; one with a zero right after the type byte has no
  // padding and fails too.
  const std::vector<Case> type2 = {
      {"eight nonzero", block({0, 2}, 0x9D, 8, rsatest::Concat({0}, d117)), 0, d117},
      {"seven nonzero", block({0, 2}, 0x9D, 7, rsatest::Concat({0}, d118)), TK_E_BAD_DATA, {}},
      {"no separator", block({0, 2}, 0x01, k - 2, {}), TK_E_BAD_DATA, {}},
      {"zero at once", block({0, 2, 0}, 0x42, k - 3, {}), TK_E_BAD_DATA, {}},
      {"type 1", block({0, 1}, 0xFF, k - 6, rsatest::Concat({0}, d3)), TK_E_BAD_DATA, {}},
      {"first byte 01", block({1, 2}, 0x9D, k - 6, rsatest::Concat({0}, d3)), TK_E_BAD_DATA, {}},
      {"empty data", block({0, 2}, 0x9D, k - 3, {0}), 0, {}},
      {"three bytes", block({0, 2}, 0x9D, k - 6, rsatest::Concat({0}, d3)), 0, d3},
  };
  // Type 1 is opened by verification on the public side, type 2 by decryption on the private side;
  // one context serves all rows of its table.
  for (bool isType2 : {false, true}) {
    Side side(isType2);
    ASSERT_EQ(InitFor(isType2 ? Op::kDecrypt : Op::kVerify, side.get(), priv.get()), 0);
    for (const Case &c : isType2 ? type2 : type1) {
      SCOPED_TRACE(std::string(isType2 ? "type 2: " : "type 1: ") + c.what);
      // Applies the inverse of what the side will do, so that its exponentiation brings back
      // exactly the crafted block: e for type 2, which is opened with d, and d for type 1, which
      // is opened with e.
      Bytes in = isType2 ? Pow(c.block, key.e, key.n) : Pow(c.block, key.d, key.n);
      Bytes data;
      ASSERT_EQ(Update(side.get(), in), 0);
      EXPECT_EQ(FinalUnpad(side.get(), &data, k), c.rc);
      // After an error the helper returns an empty result, which matches the empty data of the
      // failing rows.
      EXPECT_EQ(data, c.data);
      // This update works only because the final before it emptied the context, whether it
      // succeeded or not; the same input then goes through the second unpad final.
      ASSERT_EQ(Update(side.get(), in), 0);
      EXPECT_EQ(FinalUnpadIn(side.get(), &data, static_cast<uint32_t>(k)), c.rc);
      if (c.rc == 0) {
        EXPECT_EQ(data, c.data);
      } else {
        EXPECT_EQ(data, Bytes(k, 0));  // the opened block does not stay in the caller's buffer
      }
      EXPECT_EQ(side.get()->filled, 0u);
    }
  }
}

// Room below k - 11 is answered before the block is opened: a valid block
// and a malformed one give the same code and the same needed length, so the
// answer to short room says nothing about the padding.  With room of k - 11
// the valid block's data comes out and the malformed one gives 524.
TEST(Pkcs1Block, UnpadOutputRoom) {
  const Vector v = Vectors("type2_foreign").at(2);  // 16 data bytes
  ASSERT_EQ(v.data.size(), 16u);
  const rsatest::Key &key = KeyNamed(v.key);
  const uint32_t k = static_cast<uint32_t>(key.k());
  Bytes badBlock(k, 0x5A);
  badBlock[0] = 0x00;
  badBlock[1] = 0x03;  // not a type 2 block
  badBlock[k - 17] = 0x00;
  const Bytes bad = Pow(badBlock, key.e, key.n);
  KeyPtr priv = rsatest::PrivateKey(key);
  Side side(true);
  ASSERT_EQ(InitFor(Op::kDecrypt, side.get(), priv.get()), 0);
  for (const uint32_t room : {0u, 15u, k - 12}) {
    SCOPED_TRACE("room " + std::to_string(room));
    for (const Bytes *in : {&v.out, &bad}) {
      Bytes data;
      uint32_t needed = 0;
      ASSERT_EQ(Update(side.get(), *in), 0);
      EXPECT_EQ(FinalUnpad(side.get(), &data, room, &needed), TK_E_OUTPUT_SHORT);
      EXPECT_EQ(needed, k - 11);
      EXPECT_EQ(side.get()->filled, k) << "the block stays for a retry";
      EXPECT_EQ(FinalUnpadIn(side.get(), &data, room), TK_E_OUTPUT_SHORT);
      EXPECT_EQ(data, Bytes(k, 0xCC)) << "nothing written";
      Bytes block(side.get()->block, side.get()->block + k);
      EXPECT_EQ(block, *in) << "not opened";
      EXPECT_EQ(FinalUnpad(side.get(), &data, k - 11, &needed), in == &bad ? TK_E_BAD_DATA : 0);
      if (in != &bad) {
        EXPECT_EQ(data, v.data);
        EXPECT_EQ(needed, 16u);
      }
    }
  }
}

// A pad final that fails keeps the collected data: retrying gives exactly
// the block a first attempt would have given.
TEST(Pkcs1Block, FailedPadFinalCanBeRetried) {
  const Vector enc = Vectors("type2").at(2);
  const rsatest::Key &ek = KeyNamed(enc.key);
  const uint32_t k = static_cast<uint32_t>(ek.k());
  KeyPtr pub = rsatest::PublicKey(ek);
  Side side(false);
  ASSERT_EQ(InitFor(Op::kEncrypt, side.get(), pub.get()), 0);
  ASSERT_EQ(Update(side.get(), enc.data), 0);
  Bytes c;
  EXPECT_EQ(FinalPad(side.get(), &c, k, nullptr), TK_E_BAD_RANDOM);
  rsatest::StreamRandom failing(enc.random, 5);
  EXPECT_EQ(FinalPad(side.get(), &c, k, failing.get()), TK_E_RANDOM_NOT_READY);
  EXPECT_EQ(side.get()->filled, enc.data.size());
  EXPECT_EQ(Bytes(side.get()->block, side.get()->block + enc.data.size()), enc.data);
  // Too little room names the block length, and draws nothing.
  rsatest::StreamRandom random(enc.random);
  uint32_t needed = 0;
  EXPECT_EQ(FinalPad(side.get(), &c, k - 1, random.get(), &needed), TK_E_OUTPUT_SHORT);
  EXPECT_EQ(needed, k);
  ASSERT_EQ(FinalPad(side.get(), &c, k, random.get()), 0);
  EXPECT_EQ(c, enc.out);
  EXPECT_EQ(side.get()->filled, 0u);

  const Vector sig = Vectors("type1").at(3);  // DigestInfo data
  const rsatest::Key &sk = KeyNamed(sig.key);
  KeyPtr priv = rsatest::PrivateKey(sk);
  Side signer(true);
  ASSERT_EQ(InitFor(Op::kSign, signer.get(), priv.get()), 0);
  ASSERT_EQ(Update(signer.get(), sig.data), 0);
  EXPECT_EQ(FinalPad(signer.get(), &c, static_cast<uint32_t>(sk.k()) - 1, nullptr, &needed),
            TK_E_OUTPUT_SHORT);
  EXPECT_EQ(needed, sk.k());
  ASSERT_EQ(FinalPad(signer.get(), &c, static_cast<uint32_t>(sk.k())), 0);
  EXPECT_EQ(c, sig.out);
}

// A failed unpad final leaves nothing behind, in the context or in the
// implementation (the stand-in private method would keep a partial block it
// was handed): the next operation works.
TEST(Pkcs1Block, FailedUnpadFinalResets) {
  const Vector v = Vectors("type2_foreign").at(1);
  const rsatest::Key &key = KeyNamed(v.key);
  const uint32_t k = static_cast<uint32_t>(key.k());
  KeyPtr priv = rsatest::PrivateKey(key);
  Bytes data;
  // The modulus itself as input: it has the right length, but its value is not below n, so the
  // operation must refuse it.
  Bytes atModulus = key.n;
  for (Op op : {Op::kDecrypt, Op::kVerify}) {
    Side side(PrivateSide(op));
    ASSERT_EQ(InitFor(op, side.get(), priv.get()), 0);
    // The decrypting side takes a recorded ciphertext. The verifying side needs a signature under
    // the same key, so one is made from a recorded type 1 block; the key comparison below makes
    // sure that both records belong together.
    const Bytes good = op == Op::kDecrypt ? v.out : Pow(Vectors("type1").at(1).block, key.d, key.n);
    const Bytes want = op == Op::kDecrypt ? v.data : Vectors("type1").at(1).data;
    ASSERT_EQ(Vectors("type1").at(1).key, v.key);
    struct Failure {
      Bytes in;
      int rc;
    };
    // The inputs are one byte short, all zero, equal to the modulus, and empty. The zero block
    // opens to zero again, since 0^d = 0, and so fails the format check on its second byte.
    for (const Failure &f : std::vector<Failure>{{Bytes(good.begin(), good.end() - 1), TK_E_BAD_LENGTH},
                                                 {Bytes(k, 0x00), TK_E_BAD_DATA},
                                                 {atModulus, TK_E_BAD_DATA},
                                                 {{}, TK_E_BAD_DATA}}) {
      ASSERT_EQ(Update(side.get(), f.in), 0);
      EXPECT_EQ(FinalUnpad(side.get(), &data, k), f.rc);
      EXPECT_EQ(side.get()->filled, 0u);
      // A good input straight after each failure, without a new init, shows that no part of the
      // failed one is left. The same pairing follows for the other unpad final.
      ASSERT_EQ(Update(side.get(), good), 0);
      ASSERT_EQ(FinalUnpad(side.get(), &data, k), 0);
      EXPECT_EQ(data, want);
      ASSERT_EQ(Update(side.get(), f.in), 0);
      EXPECT_EQ(FinalUnpadIn(side.get(), &data, k), f.rc);
      ASSERT_EQ(Update(side.get(), good), 0);
      ASSERT_EQ(FinalUnpadIn(side.get(), &data, k), 0);
      EXPECT_EQ(data, want);
    }
  }
}

namespace {

// An implementation whose init stores a padding override in the owner.
int OverridePad(Pkcs1Context *ctx, TkAlgorithm *, const TkCancel *) {
  // Ignores the collected data and fills the block with a pattern that no standard pad gives: 00,
  // then 33 up to the end. The leading zero keeps the value below the modulus.
  for (uint32_t i = 0; i < ctx->blockSize; ++i) ctx->block[i] = static_cast<uint8_t>(i == 0 ? 0 : 0x33);
  return 0;
}
int OverrideInit(void *ctx, const void *keyInfo, void *param, uint32_t mode,
                 const TkMethodRecord *record, TkOwnerRecord *owner, const TkCancel *cancel) {
  owner->padOverride = reinterpret_cast<TkGenericFn>(OverridePad);
  return rsatest::StubPrivateInit(ctx, keyInfo, param, mode, record, owner, cancel);
}
const TkMethod kOverrideMethod = {
    {.keyed = rsatest::StubPrivateSize}, {.keyed = OverrideInit},
    {.keyed = rsatest::StubPrivateUpdate}, {.keyed = rsatest::StubPrivateFinal},
    {.keyed = nullptr}, {.blockSize = rsatest::StubPrivateBlockSize},
    {.attach = rsatest::StubPrivateAttach}};
const TkMethodRecord kOverrideRecord = {&rsa_raw_private_alg_type, 1, &rsa_private_key_info_type,
                                        &kOverrideMethod, nullptr};
// A null entry ends the list.
const TkMethodRecord *const kOverrideMethods[] = {&kOverrideRecord, nullptr};

}  // namespace

// An override stored by the selected implementation replaces the private
// side's pad for that init only.
TEST(Pkcs1Block, PadOverrideFromImplementation) {
  const rsatest::Key &key = KeyNamed("openssl512");
  KeyPtr priv = rsatest::PrivateKey(key);
  Side side(true);
  Bytes sig;
  ASSERT_EQ(InitFor(Op::kSign, side.get(), priv.get(), kOverrideMethods), 0);
  // With an override the context points to a table of its own, in which only the pad differs;
  // unpad is still the shared function. Writing into the shared table would change other contexts
  // as well.
  EXPECT_EQ(side.get()->padMethods, &side.get()->localPadMethods);
  EXPECT_EQ(side.get()->localPadMethods.unpad, pkcs1_private_pad_methods.unpad);
  rsatest::StubPrivateBlocks().clear();
  // Nothing was collected, so this pads empty data; 64 bytes is the block size of this key.
  ASSERT_EQ(FinalPad(side.get(), &sig, 64), 0);
  EXPECT_EQ(rsatest::StubPrivateBlocks().back()[1], 0x33);
  // A new init with the usual methods has to go back to the shared table, or the override would
  // outlive the implementation that asked for it.
  ASSERT_EQ(InitFor(Op::kSign, side.get(), priv.get()), 0);
  EXPECT_EQ(side.get()->padMethods, &pkcs1_private_pad_methods);
  ASSERT_EQ(FinalPad(side.get(), &sig, 64), 0);
  // The list was not cleared again, so the newest block is at its end. For empty data it is 00 01,
  // 61 bytes of FF, and 00, which makes 64.
  ExpectType1Block(rsatest::StubPrivateBlocks().back(), {});
}

// Every allocation of init and final may fail on either side: the error is
// 518, nothing leaks and everything released was wiped.
TEST(Pkcs1Block, AllocationFailures) {
  const Vector sig = Vectors("type1").at(3);
  const Vector enc = Vectors("type2").at(2);
  ASSERT_EQ(sig.key, "openssl512");
  ASSERT_EQ(enc.key, "openssl512");
  const rsatest::Key &key = KeyNamed("openssl512");
  rsatest::StreamRandom random(enc.random);  // made outside the sweep
  for (Op op : {Op::kVerify, Op::kSign, Op::kEncrypt, Op::kDecrypt}) {
    tktest::ForEachAllocFailure([&](long failing) {
      // Rewinds the shared stream for each run; otherwise a later encryption would draw other
      // bytes and miss the recorded ciphertext.
      random.ctx()->pos = 0;
      TkKey *k = nullptr;
      // If creating the key is what failed, there is nothing to use or release in this run.
      if (tk_key_create(&k) != 0) return;
      RsaPrivateKeyInfo info = rsatest::PrivateInfo(key);
      int rc = tk_key_set_info(k, tk_info_rsa_private_key, &info);
      Bytes out;
      {
        // The inner scope destroys the side before the key is destroyed at the end of the run.
        Side side(PrivateSide(op));
        if (rc == 0) rc = InitFor(op, side.get(), k);
        if (rc == 0) {
          switch (op) {
            case Op::kVerify:
              // An update is expected to succeed in each run, so allocation failures may show up
              // only in the key setup, the init and the final.
              EXPECT_EQ(Update(side.get(), sig.out), 0);
              rc = FinalUnpad(side.get(), &out, 64);
              if (rc == 0) {
                EXPECT_EQ(out, sig.data);
              }
              break;
            case Op::kSign:
              EXPECT_EQ(Update(side.get(), sig.data), 0);
              rc = FinalPad(side.get(), &out, 64);
              if (rc == 0) {
                EXPECT_EQ(out, sig.out);
              }
              break;
            case Op::kEncrypt:
              EXPECT_EQ(Update(side.get(), enc.data), 0);
              rc = FinalPad(side.get(), &out, 64, random.get());
              if (rc == 0) {
                EXPECT_EQ(out, enc.out);
              }
              break;
            case Op::kDecrypt:
              EXPECT_EQ(Update(side.get(), enc.out), 0);
              rc = FinalUnpad(side.get(), &out, 64);
              if (rc == 0) {
                EXPECT_EQ(out, enc.data);
              }
              break;
          }
        }
      }
      // With 0 the run must succeed. In the other runs a success is allowed, but then the output
      // was compared with the vector above, so a failed allocation cannot pass as a wrong result.
      if (failing == 0) {
        EXPECT_EQ(rc, 0);
      } else {
        EXPECT_TRUE(rc == 0 || rc == TK_E_ALLOC) << rc;
      }
      tk_key_destroy(&k);
    });
  }
}

namespace {

// Algorithm-info types that make a standalone context of either side, as
// the context makers do.
void *MakePublic(const TkAlgInfoType *, TkAlgorithm *alg) {
  // Null instead of storage makes the init provide the context itself, bound to the owner record
  // of the algorithm object. A null result is passed on without touching the mode.
  Pkcs1Context *c = pkcs1_public_context_init(nullptr, &alg->owner);
  if (c != nullptr) c->base.mode = PKCS1_MODE;
  return c;
}
void *MakePrivate(const TkAlgInfoType *, TkAlgorithm *alg) {
  Pkcs1Context *c = pkcs1_private_context_init(nullptr, &alg->owner);
  if (c != nullptr) c->base.mode = PKCS1_MODE;
  return c;
}
// The two tables differ only in the maker, so the getter given to tk_alg_set_info decides which
// side the object gets.
const TkAlgInfoMethods kPublicMethods = {tk_info_push_empty, MakePublic, nullptr, 0};
const TkAlgInfoMethods kPrivateMethods = {tk_info_push_empty, MakePrivate, nullptr, 0};
const TkAlgInfoType kPublicType = {&kPublicMethods};
const TkAlgInfoType kPrivateType = {&kPrivateMethods};
// Hands out the address of a constant, so the caller has nothing to release.
int PublicGetter(const void **d) {
  *d = &kPublicType;
  return 0;
}
int PrivateGetter(const void **d) {
  *d = &kPrivateType;
  return 0;
}

}  // namespace

// A standalone context inside an algorithm object: the entry points reach
// its init and update slots, its final sits in slot 5, and destroying the
// object releases everything, wiped.
TEST(Pkcs1Block, StandaloneContextsInAlgorithmObjects) {
  const Vector v = Vectors("type2").at(2);
  const rsatest::Key &key = KeyNamed(v.key);
  const uint32_t k = static_cast<uint32_t>(key.k());
  KeyPtr priv = rsatest::PrivateKey(key);
  rsatest::StreamRandom random(v.random);
  // Started after the key, the vectors and the random source exist, so it watches what the
  // algorithm objects allocate.
  tktest::AllocTracking tracking;
  for (bool privateSide : {false, true}) {
    TkAlgorithm *alg = nullptr;
    ASSERT_EQ(tk_alg_create(&alg), 0);
    ASSERT_EQ(tk_alg_set_info(alg, privateSide ? PrivateGetter : PublicGetter, nullptr), 0);
    const Bytes &in = privateSide ? v.out : v.data;
    const Bytes &want = privateSide ? v.data : v.out;
    // The verify entry points serve both sides here: they lead to the class's init and update, and
    // the standalone class then chooses encryption or decryption by the side.
    ASSERT_EQ(tk_verify_init(alg, priv.get(), rsatest::kRsaMethods, nullptr), 0);
    EXPECT_EQ(tk_verify_update(alg, in.data(), static_cast<uint32_t>(in.size()), nullptr), 0);
    // What is still free after the input: k - 11 minus the data on the public side, and 0 on the
    // private side, where the ciphertext already fills the block. One byte more must be refused
    // without spoiling what was collected.
    const uint32_t room = k - static_cast<uint32_t>(in.size()) -
                          (privateSide ? 0 : static_cast<uint32_t>(PKCS1_OVERHEAD));
    Bytes extra(room + 1, 0x01);
    EXPECT_EQ(tk_verify_update(alg, extra.data(), room + 1, nullptr), TK_E_BAD_LENGTH);
    auto *ctx = static_cast<Pkcs1Context *>(alg->context);
    Bytes out(k);
    uint32_t len = 0;
    // Calls the final through the class table of the context itself; the slot's name speaks of
    // signing, but here it encrypts or decrypts.
    ASSERT_EQ(ctx->base.classMethods->slot5.signFinal(ctx, out.data(), &len, k, random.get(),
                                                       nullptr),
              0);
    out.resize(len);
    EXPECT_EQ(out, want) << privateSide;
    tk_alg_destroy(&alg);
  }
  EXPECT_EQ(tracking.unwiped(), 0);
}

namespace {

// Owns an algorithm object for one scope. A null getter leaves the object without any info, which
// is the state the TK_E_NO_INFO checks need.
struct AlgHolder {
  TkAlgorithm *alg = nullptr;
  explicit AlgHolder(TkInfoGetter getter) {
    EXPECT_EQ(tk_alg_create(&alg), 0);
    if (getter != nullptr) {
      EXPECT_EQ(tk_alg_set_info(alg, getter, nullptr), 0);
    }
  }
  ~AlgHolder() { tk_alg_destroy(&alg); }
  AlgHolder(const AlgHolder &) = delete;
  AlgHolder &operator=(const AlgHolder &) = delete;
};

int CipherInit(bool decrypt, TkAlgorithm *alg, TkKey *key) {
  return decrypt ? tk_decrypt_init(alg, key, rsatest::kRsaMethods, nullptr)
                 : tk_encrypt_init(alg, key, rsatest::kRsaMethods, nullptr);
}

}  // namespace

// The cipher family over the standalone contexts: type 2 encryption on the
// public side, decryption on the private side, input fed in pieces; the
// other direction, another class, missing or bad objects, and calls before
// an init each answer their code.
TEST(Pkcs1Block, CipherFamilyEntryPoints) {
  const Vector v = Vectors("type2").at(2);
  const rsatest::Key &key = KeyNamed(v.key);
  const uint32_t k = static_cast<uint32_t>(key.k());
  KeyPtr priv = rsatest::PrivateKey(key);
  tktest::AllocTracking tracking;
  for (bool privateSide : {false, true}) {
    SCOPED_TRACE(privateSide ? "private side" : "public side");
    rsatest::StreamRandom random(v.random);
    AlgHolder h(privateSide ? PrivateGetter : PublicGetter);
    Bytes out(k);
    uint32_t len = 99;
    // Before an init both update and final must refuse, although the object already has a context
    // of the right class.
    EXPECT_EQ(tk_cipher_update(h.alg, out.data(), &len, k, v.data.data(), 1, nullptr),
              TK_E_NOT_INITIALISED);
    EXPECT_EQ(tk_cipher_final(h.alg, out.data(), &len, k, nullptr, nullptr), TK_E_NOT_INITIALISED);
    // The opposite direction is refused, and the update after it shows that the refused init did
    // not leave the object usable.
    EXPECT_EQ(CipherInit(!privateSide, h.alg, priv.get()), TK_E_WRONG_KIND);
    EXPECT_EQ(tk_cipher_update(h.alg, out.data(), &len, k, v.data.data(), 1, nullptr),
              TK_E_NOT_INITIALISED);
    ASSERT_EQ(CipherInit(privateSide, h.alg, priv.get()), 0);
    const Bytes &in = privateSide ? v.out : v.data;
    const Bytes &want = privateSide ? v.data : v.out;
    // The second piece takes the rest, so an odd length is also fed completely.
    const uint32_t half = static_cast<uint32_t>(in.size() / 2);
    EXPECT_EQ(tk_cipher_update(h.alg, out.data(), &len, k, in.data(), half, nullptr), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(tk_cipher_update(h.alg, out.data(), &len, k, in.data() + half,
                               static_cast<uint32_t>(in.size()) - half, nullptr),
              0);
    // A missing length pointer is refused even for empty input; the final below shows that the
    // collected data was not disturbed.
    EXPECT_EQ(tk_cipher_update(h.alg, out.data(), nullptr, k, in.data(), 0, nullptr), TK_E_BAD_INFO);
    ASSERT_EQ(tk_cipher_final(h.alg, out.data(), &len, k, random.get(), nullptr), 0);
    out.resize(len);
    EXPECT_EQ(out, want);
  }

  // Codes of the handle checks, in the order the entry points test them.
  uint8_t buf[16];
  uint32_t len = 0;
  // Key and object are both null here, and the answer is about the object, so that check comes
  // first.
  EXPECT_EQ(tk_encrypt_init(nullptr, nullptr, rsatest::kRsaMethods, nullptr), TK_E_BAD_ALGORITHM);
  EXPECT_EQ(tk_cipher_update(nullptr, buf, &len, 16, buf, 1, nullptr), TK_E_BAD_ALGORITHM);
  EXPECT_EQ(tk_cipher_final(nullptr, buf, &len, 16, nullptr, nullptr), TK_E_BAD_ALGORITHM);
  AlgHolder empty(nullptr);
  // The key is null as well, so the missing info is reported before the key is looked at.
  EXPECT_EQ(tk_decrypt_init(empty.alg, nullptr, rsatest::kRsaMethods, nullptr), TK_E_NO_INFO);
  EXPECT_EQ(tk_cipher_update(empty.alg, buf, &len, 16, buf, 1, nullptr), TK_E_NO_INFO);
  // A zero-filled record that did not come from tk_key_create has to be recognised as no valid
  // key.
  TkKey fakeKey{};
  AlgHolder pub(PublicGetter);
  EXPECT_EQ(tk_encrypt_init(pub.alg, &fakeKey, rsatest::kRsaMethods, nullptr), TK_E_BAD_KEY);
  TkAlgorithm fakeRandom{};
  // This object has not had an init yet, so the answer shows that a bad random object is reported
  // before the missing init.
  EXPECT_EQ(tk_cipher_final(pub.alg, buf, &len, 16, &fakeRandom, nullptr), TK_E_BAD_RANDOM);
  ASSERT_EQ(tk_encrypt_init(pub.alg, priv.get(), rsatest::kRsaMethods, nullptr), 0);
  // A null output is an error when room is claimed for it, but acceptable with room 0, as an
  // update delivers nothing on this side. Null input with a nonzero length is refused.
  EXPECT_EQ(tk_cipher_update(pub.alg, nullptr, &len, 16, buf, 1, nullptr), TK_E_BAD_INFO);
  EXPECT_EQ(tk_cipher_update(pub.alg, nullptr, &len, 0, buf, 1, nullptr), 0);
  EXPECT_EQ(tk_cipher_update(pub.alg, buf, &len, 16, nullptr, 1, nullptr), TK_E_BAD_INFO);
  EXPECT_EQ(tk_cipher_final(pub.alg, nullptr, &len, 16, nullptr, nullptr), TK_E_BAD_INFO);
  // A class that does not serve the family (a random generator here).
  rsatest::StreamRandom other(Bytes{});
  EXPECT_EQ(tk_encrypt_init(other.get(), nullptr, rsatest::kRsaMethods, nullptr), TK_E_WRONG_KIND);
  EXPECT_EQ(tk_cipher_update(other.get(), buf, &len, 16, buf, 1, nullptr), TK_E_WRONG_KIND);
  EXPECT_EQ(tk_cipher_final(other.get(), buf, &len, 16, nullptr, nullptr), TK_E_WRONG_KIND);
  // The roads of the other families are not steered by the family's word.
  EXPECT_EQ(pub.alg->owner.reserved, 0u);
  EXPECT_EQ(tracking.unwiped(), 0);
}

// A decryption final whose room is below k - 11 names k - 11 and keeps the
// collected block: the retry with that room delivers the data (through the
// entry points); an update then starts the next block.
TEST(Pkcs1Block, ShortRoomUnpadFinalKeepsTheData) {
  const Vector v = Vectors("type2").at(2);
  const rsatest::Key &key = KeyNamed(v.key);
  const uint32_t k = static_cast<uint32_t>(key.k());
  const uint32_t n = static_cast<uint32_t>(v.data.size());
  ASSERT_GT(n, 1u);
  ASSERT_LT(n, k - 11);
  KeyPtr priv = rsatest::PrivateKey(key);
  tktest::AllocTracking tracking;
  {
    AlgHolder h(PrivateGetter);
    ASSERT_EQ(tk_decrypt_init(h.alg, priv.get(), rsatest::kRsaMethods, nullptr), 0);
    Bytes out(k, 0xEE);
    uint32_t len = 0;
    for (int round = 0; round < 2; ++round) {
      out.assign(k, 0xEE);
      ASSERT_EQ(tk_cipher_update(h.alg, out.data(), &len, k, v.out.data(), k, nullptr), 0);
      for (const uint32_t room : {n - 1, n, 0u, k - 12}) {
        EXPECT_EQ(tk_cipher_final(h.alg, out.data(), &len, room, nullptr, nullptr),
                  TK_E_OUTPUT_SHORT);
        EXPECT_EQ(len, k - 11);
        EXPECT_EQ(out[0], 0xEE);
      }
      ASSERT_EQ(tk_cipher_final(h.alg, out.data(), &len, k - 11, nullptr, nullptr), 0);
      EXPECT_EQ(len, n);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + n), v.data);
      // Taken once: a further final has nothing collected.
      EXPECT_NE(tk_cipher_final(h.alg, out.data(), &len, k, nullptr, nullptr), 0);
    }
    // Destroyed while a block waits for room (the tracking counts unwiped frees).
    ASSERT_EQ(tk_cipher_update(h.alg, out.data(), &len, k, v.out.data(), k, nullptr), 0);
    EXPECT_EQ(tk_cipher_final(h.alg, out.data(), &len, 1, nullptr, nullptr), TK_E_OUTPUT_SHORT);
  }
  EXPECT_EQ(tracking.unwiped(), 0);
}
