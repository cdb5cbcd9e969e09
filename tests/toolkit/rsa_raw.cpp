// Raw RSA public block method: known answers from python3 pow() on openssl
// keys, streaming of partial blocks, errors and the modulus bounds.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/alloc_seam.h"
#include "toolkit/rsa_test_support.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

using rsatest::Bytes;
using rsatest::Hex;
using rsatest::Item;

namespace {

// The method driven slot by slot, as the keyed select handler does.
class Raw {
 public:
  Raw() { tk_secbuf_clear(&buf_); }
  ~Raw() { tk_secbuf_destroy(&buf_); }
  Raw(const Raw &) = delete;
  Raw &operator=(const Raw &) = delete;

  int Load(const Bytes &n, const Bytes &e) {
    n_ = n;
    e_ = e;
    RsaPublicKeyInfo info{Item(n_), Item(e_)};
    uint32_t size = 0;
    const TkMethod &m = rsa_raw_public_method;
    int rc = m.context_size.keyed(&size, &info, nullptr, &rsa_raw_public_record, nullptr);
    if (rc != 0) return rc;
    if (tk_secbuf_resize(&buf_, size) != 0) return -1;
    rc = m.attach_cleanup.attach(&buf_);
    if (rc != 0) return rc;
    return m.init.keyed(buf_.data, &info, nullptr, 0, &rsa_raw_public_record, nullptr, nullptr);
  }
  int Update(const Bytes &in, Bytes *out, uint32_t room, const TkCancel *cancel = nullptr) {
    out->assign(room, 0xAA);
    uint32_t len = 0;
    int rc = rsa_raw_public_method.update.keyed(buf_.data, out->data(), &len, room, in.data(),
                                                static_cast<uint32_t>(in.size()), cancel);
    EXPECT_LE(len, room);
    out->resize(len);
    return rc;
  }
  int Final() {
    uint32_t len = 99;
    int rc = rsa_raw_public_method.final.keyed(buf_.data, nullptr, &len, 0, nullptr);
    EXPECT_EQ(len, 0u);
    return rc;
  }
  RsaRawContext *ctx() { return static_cast<RsaRawContext *>(buf_.data); }
  uint32_t k() { return static_cast<uint32_t>(ctx()->blockLength); }

 private:
  TkSecureBuffer buf_;
  Bytes n_, e_;
};

struct RawCase {
  std::string key;
  Bytes x, y;
};

std::vector<RawCase> RawCases() {
  std::vector<RawCase> out;
  for (const auto &r : rsatest::ReadRecords("raw_public.txt"))
    out.push_back({r.at("key"), Hex(r.at("x")), Hex(r.at("y"))});
  return out;
}

Bytes Cat(const std::vector<Bytes> &parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// y = x^e mod n, exactly k bytes (left-padded), at every key size.
TEST(RsaRawPublic, EqualsPowForOpensslKeys) {
  std::map<std::string, int> perKey;
  for (const RawCase &c : RawCases()) {
    const rsatest::Key &key = rsatest::KeyNamed(c.key);
    Raw raw;
    ASSERT_EQ(raw.Load(key.n, key.e), 0) << c.key;
    ASSERT_EQ(raw.k(), key.k());
    Bytes out;
    ASSERT_EQ(raw.Update(c.x, &out, raw.k()), 0) << c.key;
    EXPECT_EQ(out, c.y) << c.key;
    EXPECT_EQ(raw.Final(), 0);
    ++perKey[c.key];
  }
  for (const char *name : {"openssl512", "openssl1024", "openssl2048", "openssl3072", "openssl4096"})
    EXPECT_GE(perKey[name], 8) << name;
}

// The method as a method list offers it: selected for a public key and for
// a private key (whose public form is derived), then driven through slots.
TEST(RsaRawPublic, SelectedFromMethodListForPublicAndPrivateKeys) {
  const rsatest::Key &key = rsatest::KeyNamed("openssl2048");
  RawCase c;
  for (const RawCase &r : RawCases())
    if (r.key == "openssl2048" && r.x[0] != 0) c = r;
  for (bool privateKey : {false, true}) {
    rsatest::KeyPtr k = privateKey ? rsatest::PrivateKey(key) : rsatest::PublicKey(key);
    TkOwnerRecord owner;
    tk_owner_clear(&owner);
    TkMethodContext mc;
    tk_method_context_init(&mc, &owner, &rsa_raw_public_alg_type, nullptr);
    ASSERT_EQ(tk_methods_select(&mc, &mc.selection, 0, k.get(), 0, rsatest::kRsaMethods, nullptr), 0);
    EXPECT_EQ(mc.selection.method, &rsa_raw_public_method);
    Bytes out(key.k());
    uint32_t len = 0;
    ASSERT_EQ(rsa_raw_public_method.update.keyed(mc.selection.implContext.data, out.data(), &len,
                                                 key.k(), c.x.data(), key.k(), nullptr),
              0);
    EXPECT_EQ(out, c.y);
    tk_method_context_release(&mc);
  }
}

TEST(RsaRawPublic, StreamsPartialBlocks) {
  std::vector<RawCase> cs;
  for (const RawCase &r : RawCases())
    if (r.key == "openssl1024") cs.push_back(r);
  ASSERT_GE(cs.size(), 4u);
  const rsatest::Key &key = rsatest::KeyNamed("openssl1024");
  Raw raw;
  ASSERT_EQ(raw.Load(key.n, key.e), 0);
  const uint32_t k = raw.k();
  Bytes out;

  // k - 1 bytes wait; one more byte completes the block.
  ASSERT_EQ(raw.Update(Bytes(cs[0].x.begin(), cs[0].x.end() - 1), &out, 4 * k), 0);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(raw.ctx()->buffered, static_cast<int32_t>(k - 1));
  ASSERT_EQ(raw.Update(Bytes(cs[0].x.end() - 1, cs[0].x.end()), &out, 4 * k), 0);
  EXPECT_EQ(out, cs[0].y);
  EXPECT_EQ(raw.Final(), 0);

  // Three and a half blocks in one call: three written, half buffered; the
  // rest of the fourth block in a second call.
  Bytes all = Cat({cs[0].x, cs[1].x, cs[2].x, cs[3].x});
  const uint32_t split = 3 * k + k / 2;
  ASSERT_EQ(raw.Update(Bytes(all.begin(), all.begin() + split), &out, 4 * k), 0);
  EXPECT_EQ(out, Cat({cs[0].y, cs[1].y, cs[2].y}));
  EXPECT_EQ(raw.ctx()->buffered, static_cast<int32_t>(k / 2));
  ASSERT_EQ(raw.Update(Bytes(all.begin() + split, all.end()), &out, 4 * k), 0);
  EXPECT_EQ(out, cs[3].y);

  // A final with a partial block answers 6 and drops it: the context is
  // ready for the next block.
  ASSERT_EQ(raw.Update(Bytes(5, 1), &out, k), 0);
  EXPECT_EQ(raw.Final(), ALG_E_NOT_WHOLE_BLOCK);
  EXPECT_EQ(raw.ctx()->buffered, 0);
  ASSERT_EQ(raw.Update(cs[1].x, &out, k), 0);
  EXPECT_EQ(out, cs[1].y);
}

TEST(RsaRawPublic, BlockErrors) {
  const rsatest::Key &key = rsatest::KeyNamed("openssl512");
  Raw raw;
  ASSERT_EQ(raw.Load(key.n, key.e), 0);
  const uint32_t k = raw.k();
  Bytes out;
  Bytes nMinus1 = key.n;
  nMinus1.back() -= 1;  // n is odd

  // The value equal to the modulus is refused; blocks written before it
  // stay counted and nothing is left buffered.
  EXPECT_EQ(raw.Update(key.n, &out, k), ALG_E_BAD_DATA);
  EXPECT_EQ(raw.Update(Cat({nMinus1, key.n}), &out, 2 * k), ALG_E_BAD_DATA);
  EXPECT_EQ(out.size(), k);
  EXPECT_EQ(raw.ctx()->buffered, 0);

  // Output room one byte short: 10 before any arithmetic, written = k.
  uint32_t written = 0;
  Bytes room(k - 1);
  EXPECT_EQ(rsa_raw_block(raw.ctx(), room.data(), &written, k - 1, nMinus1.data(), nullptr),
            ALG_E_OUTPUT_SHORT);
  EXPECT_EQ(written, k);

  // A cancel hook that stops at once.
  TkCancel stop{[](void *) { return 1; }, nullptr};
  EXPECT_EQ(raw.Update(nMinus1, &out, k, &stop), ALG_E_CANCELLED);
}

TEST(RsaRawPublic, KeyChecksAtInit) {
  const rsatest::Key &key = rsatest::KeyNamed("openssl512");
  Bytes x(key.k(), 0);
  x.back() = 7;
  Bytes out;
  struct Case {
    const char *what;
    Bytes n, e;
    int initRc;
    int blockRc;   // when init succeeds
    Bytes result;  // when the block succeeds
  };
  Bytes ones(key.k(), 0);
  ones.back() = 1;
  Bytes even = key.n;
  even.back() ^= 1;
  const std::vector<Case> cases = {
      {"exponent 1", key.n, {0x01}, ALG_E_EXPONENT_ONE, 0, {}},
      {"exponent 00 01", key.n, {0x00, 0x01}, ALG_E_EXPONENT_ONE, 0, {}},
      {"exponent 0", key.n, {0x00}, 0, 0, ones},
      {"empty modulus", {}, key.e, ALG_E_BAD_DATA, 0, {}},
      {"empty exponent", key.n, {}, ALG_E_BAD_DATA, 0, {}},
      {"zero modulus", {0x00, 0x00}, key.e, 0, ALG_E_BAD_DATA, {}},
      {"even modulus", even, key.e, 0, ALG_E_BAD_MODULUS, {}},
  };
  for (const Case &c : cases) {
    Raw raw;
    ASSERT_EQ(raw.Load(c.n, c.e), c.initRc) << c.what;
    if (c.initRc != 0) continue;
    EXPECT_EQ(raw.Update(x, &out, key.k()), c.blockRc) << c.what;
    if (c.blockRc == 0) {
      EXPECT_EQ(out, c.result) << c.what;
    }
  }
}

// 4096 bits are taken, even as a 513-byte item with a leading zero; 4097
// bits are refused by the context size.
TEST(RsaRawPublic, ModulusBounds) {
  const rsatest::Key &key = rsatest::KeyNamed("openssl4096");
  RawCase c;
  for (const RawCase &r : RawCases())
    if (r.key == "openssl4096" && r.x[0] != 0) c = r;
  Raw raw;
  ASSERT_EQ(raw.Load(rsatest::Concat({0x00}, key.n), key.e), 0);
  EXPECT_EQ(raw.k(), 512u);
  Bytes out;
  ASSERT_EQ(raw.Update(c.x, &out, 512), 0);
  EXPECT_EQ(out, c.y);

  Bytes n4097(513, 0xFF);
  n4097[0] = 0x01;
  Raw tooBig;
  EXPECT_EQ(tooBig.Load(n4097, key.e), ALG_E_BAD_MODULUS);
  EXPECT_EQ(tooBig.Load(rsatest::Concat({0x00, 0x00}, n4097), key.e), ALG_E_BAD_MODULUS);

  struct Bits {
    Bytes in;
    uint32_t bits;
  };
  for (const Bits &b : std::vector<Bits>{{{0x00, 0x00, 0x01}, 1},
                                         {{0x00, 0x80}, 8},
                                         {{0x01, 0x00}, 9},
                                         {{}, 0},
                                         {{0x00, 0x00}, 0},
                                         {{0x7F, 0xFF, 0xFF}, 23}})
    EXPECT_EQ(rsa_bit_length_of_bytes(b.in.data(), static_cast<uint32_t>(b.in.size())), b.bits);
}

TEST(RsaRawPublic, SizeSlots) {
  const rsatest::Key &key = rsatest::KeyNamed("openssl1024");
  Raw raw;
  ASSERT_EQ(raw.Load(key.n, key.e), 0);
  uint32_t size = 0;
  ASSERT_EQ(rsa_raw_public_method.block_size.blockSize(raw.ctx(), &size), 0);
  EXPECT_EQ(size, 128u);
  for (auto [in, want] : std::vector<std::pair<uint32_t, uint32_t>>{
           {0, 0}, {1, 128}, {128, 128}, {129, 256}, {3 * 128 + 64, 4 * 128}}) {
    ASSERT_EQ(rsa_raw_public_method.output_size.keyed(raw.ctx(), &size, in), 0);
    EXPECT_EQ(size, want) << in;
  }
}

// Every allocation of load, block and cleanup may fail: no leak, every
// released block wiped, and the failure reported as 16.
TEST(RsaRawPublic, AllocationFailures) {
  const rsatest::Key &key = rsatest::KeyNamed("openssl1024");
  RawCase c;
  for (const RawCase &r : RawCases())
    if (r.key == "openssl1024") c = r;
  tktest::ForEachAllocFailure([&](long failing) {
    Raw raw;
    int rc = raw.Load(key.n, key.e);
    if (rc == -1) return;  // the test's own buffer
    if (rc == 0) {
      Bytes out;
      rc = raw.Update(c.x, &out, key.k());
      if (rc == 0) {
        EXPECT_EQ(out, c.y);
      }
    }
    if (failing == 0) {
      EXPECT_EQ(rc, 0);
    }
    if (rc != 0) {
      EXPECT_EQ(rc, ALG_E_ALLOC);
    }
  });
}
