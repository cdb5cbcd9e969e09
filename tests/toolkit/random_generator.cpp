// The digest-based random generators against the known answers of an
// independent model (tests/vectors/random/gen_random_vectors.py, which first
// reproduces the FIPS 186-2 change notice 1 example), the SHA-1 generator
// driven through its method slots, and its refusals.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/alloc_seam.h"
#include "tests/common/digest_test_util.h"
#include "toolkit/random.h"
#include "toolkit/tk.h"

namespace {

using tktest::Bytes;
using tktest::hex;
using tktest::unhex;

// A SHA-1 generator in a secure buffer, set up through the method slots as
// the random-generator class does: size, resize, attach, init.
class SlotGenerator {
 public:
  explicit SlotGenerator(const Sha1RandomParams *params) {
    const TkMethod &m = sha1_random_method;
    uint32_t size = 0;
    EXPECT_EQ(m.context_size.plain(&size, nullptr, nullptr, nullptr), 0);
    tk_secbuf_clear(&buf_);
    resize_rc_ = tk_secbuf_resize(&buf_, size);
    if (resize_rc_ != 0) return;
    EXPECT_EQ(m.block_size.attach(&buf_), 0);
    init_rc_ = m.init.random(buf_.data, const_cast<Sha1RandomParams *>(params), nullptr, nullptr,
                             nullptr, nullptr);
  }
  ~SlotGenerator() { tk_secbuf_destroy(&buf_); }
  SlotGenerator(const SlotGenerator &) = delete;
  SlotGenerator &operator=(const SlotGenerator &) = delete;
  int init_rc() const { return resize_rc_ != 0 ? resize_rc_ : init_rc_; }
  int seed(const Bytes &b) {
    return sha1_random_method.update.stream(buf_.data, b.data(), static_cast<uint32_t>(b.size()),
                                            nullptr);
  }
  int generate(uint8_t *out, uint32_t n) {
    return sha1_random_method.final.generate(buf_.data, out, n, nullptr);
  }
  Sha1RandomContext *ctx() { return static_cast<Sha1RandomContext *>(buf_.data); }
  TkSecureBuffer &buffer() { return buf_; }

 private:
  TkSecureBuffer buf_;
  int resize_rc_ = 0;
  int init_rc_ = -1;
};

TkItem item(const Bytes &b) {
  return {const_cast<uint8_t *>(b.data()), static_cast<int32_t>(b.size())};
}

std::vector<std::string> split(const std::string &s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(RandomGenerator, KnownAnswers) {
  const auto records = tktest::read_records("random/random_kat.txt");
  ASSERT_GE(records.size(), 20u);
  for (const auto &r : records) {
    SCOPED_TRACE(r.at("name"));
    Bytes out;
    int code = 0;
    if (r.at("instance") == "sha1") {
      const Bytes q = unhex(r.at("q")), seed = unhex(r.at("seed"));
      Sha1RandomParams params = {item(q), item(seed)};
      SlotGenerator g(&params);
      ASSERT_EQ(g.init_rc(), 0);
      for (const std::string &op : split(r.at("ops"))) {
        if (op[0] == 'a') {
          ASSERT_EQ(g.seed(op == "a-" ? Bytes() : unhex(op.substr(1))), 0);
          code = 0;
          continue;
        }
        const uint32_t n = static_cast<uint32_t>(std::stoul(op.substr(1)));
        Bytes got(n + 1, 0xEE);
        code = g.generate(got.data(), n);
        EXPECT_EQ(got[n], 0xEE) << "wrote past the request";
        got.resize(n);
        if (code == 0) {
          out.insert(out.end(), got.begin(), got.end());
        } else {
          EXPECT_EQ(got, Bytes(n, 0)) << "a failed request leaves its output wiped";
        }
      }
    } else {
      Md5RandomContext m;
      md5_random_init(&m);
      for (const std::string &op : split(r.at("ops"))) {
        if (op[0] == 'a') {
          const Bytes data = op == "a-" ? Bytes() : unhex(op.substr(1));
          digest_random_absorb(&m.generator, data.data(), static_cast<uint32_t>(data.size()));
          continue;
        }
        const uint32_t n = static_cast<uint32_t>(std::stoul(op.substr(1)));
        Bytes got(n + 1, 0xEE);
        digest_random_output(&m.generator, got.data(), n);
        EXPECT_EQ(got[n], 0xEE);
        out.insert(out.end(), got.begin(), got.begin() + n);
      }
      tkmem_fill(&m, 0, sizeof m);
    }
    EXPECT_EQ(hex(out.data(), out.size()), r.at("out"));
    EXPECT_EQ(code, std::stoi(r.at("code")));
  }
}

// The fixed stream of the all-zero state stays reachable for tests through
// the output proper, and the G function pads a 20-byte key with 44 zeros.
TEST(RandomGenerator, UnseededStreamThroughTheOutputProper) {
  SlotGenerator g(nullptr);
  ASSERT_EQ(g.init_rc(), 0);
  uint8_t out[8] = {};
  EXPECT_EQ(g.generate(out, sizeof out), ALG_E_BAD_STATE);
  Sha1RandomContext *c = g.ctx();
  ASSERT_EQ(sha1_random_output(c, c->generator.stateBlock, out, sizeof out), 0);
  uint8_t zeros[20] = {}, d[20];
  Sha1Context sc;
  sha1_g(&sc, zeros, 20, d);
  EXPECT_EQ(hex(out, sizeof out), hex(d, sizeof out));
}

// Seed and item lengths the generator cannot use are refused at init, before
// anything is allocated; lengths 0, 20 and 64 are taken.
TEST(RandomGenerator, ParameterChecks) {
  const Bytes bytes(70, 0x5A);
  struct Case {
    int32_t qLen, seedLen;
    int want;
  } cases[] = {
      {0, 0, 0},  {0, 20, 0}, {0, 64, 0}, {0, 19, ALG_E_BAD_ARGUMENT},
      {0, 1, ALG_E_BAD_ARGUMENT}, {0, 65, ALG_E_BAD_ARGUMENT}, {0, -1, ALG_E_BAD_ARGUMENT},
      {-1, 0, ALG_E_BAD_ARGUMENT}, {3, 33, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.qLen) + "/" + std::to_string(c.seedLen));
    tktest::AllocTracking tracking;
    {
      Sha1RandomParams p = {{const_cast<uint8_t *>(bytes.data()), c.qLen},
                            {const_cast<uint8_t *>(bytes.data()), c.seedLen}};
      SlotGenerator g(&p);
      EXPECT_EQ(g.init_rc(), c.want);
      if (c.want == 0 && c.seedLen > 0) {
        uint8_t out[21];
        EXPECT_EQ(g.generate(out, sizeof out), 0) << "a stored seed needs no absorbs";
      }
    }
    EXPECT_EQ(tracking.live(), 0);
    EXPECT_EQ(tracking.unwiped(), 0);
  }
}

// The codes as the random-generator class reports them: its generate slot
// goes through tk_method_final, which maps the slot's code onto the
// interface tier (q = 1: 5 -> 524; a result longer than the request: 10 -> 536;
// unseeded: 11 -> 533).
TEST(RandomGenerator, CodesThroughTheContextLayer) {
  const Bytes one = {1}, q257 = {1, 1};
  Bytes seed(20, 0);
  seed[18] = 1;  // G's first byte is FF: x + 1 = 256 does not fit one byte
  struct Case {
    Bytes q, seed;
    uint32_t length;
    int want;
  } cases[] = {
      {one, seed, 4, TK_E_BAD_DATA},
      {q257, seed, 1, TK_E_OUTPUT_SHORT},
      {Bytes(), Bytes(), 4, TK_E_BAD_STATE},
      {q257, unhex("bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6"), 1, 0},
  };
  for (const Case &c : cases) {
    Sha1RandomParams p = {item(c.q), item(c.seed)};
    SlotGenerator g(&p);
    ASSERT_EQ(g.init_rc(), 0);
    TkDigestContext ctx{};
    ctx.selection.method = &sha1_random_method;
    ctx.selection.implContext = g.buffer();
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(tk_method_final(&ctx, out, c.length, nullptr), c.want);
    if (c.want != 0) {
      EXPECT_EQ(hex(out, c.length), std::string(2 * c.length, '0'));
    }
  }
}

// Every allocation of init (with a seed and a q) and of a reduced generate
// failing in turn: a clear code, no leak, everything wiped.
TEST(RandomGenerator, AllocationFailures) {
  const Bytes q = unhex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const Bytes seed = unhex("bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6aa");
  Bytes clean;
  tktest::ForEachAllocFailure([&](long failing) {
    Sha1RandomParams p = {item(q), item(seed)};
    SlotGenerator g(&p);
    if (g.init_rc() != 0) {
      EXPECT_TRUE(g.init_rc() == ALG_E_ALLOC || g.init_rc() == TK_E_ALLOC) << g.init_rc();
      return;
    }
    Bytes out(32, 0xEE);
    int rc = g.generate(out.data(), 32);
    if (failing == 0) {
      ASSERT_EQ(rc, 0);
      clean = out;
    } else if (rc != 0) {
      EXPECT_EQ(rc, ALG_E_ALLOC);
      EXPECT_EQ(out, Bytes(32, 0));
    } else {
      EXPECT_EQ(out, clean);
    }
  });
}

}  // namespace
