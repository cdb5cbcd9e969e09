// SHA-1 context and compression routines: published known answers, every
// length 0..200 against hashlib, the routines against each other and through
// processor-class selection, and the byte counter at its word boundaries.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bignum/cpu.h"
#include "toolkit/sha1.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

Bytes unhex(const std::string &s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

// "Key = value" records separated by blank lines; '#' and '[' lines skipped.
std::vector<std::map<std::string, std::string>> read_records(const std::string &name) {
  std::ifstream in(std::string(TKCRYPT_VECTORS_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::map<std::string, std::string>> out;
  std::map<std::string, std::string> cur;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == '[') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    auto eq = line.find(" = ");
    if (eq != std::string::npos) cur[line.substr(0, eq)] = line.substr(eq + 3);
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// A CAVP-style message: Len is in bits, the empty message is written "00".
Bytes message_of(const std::map<std::string, std::string> &r) {
  Bytes m = unhex(r.at("Msg"));
  m.resize(std::stoul(r.at("Len")) / 8);
  return m;
}

struct Variant {
  const char *name;
  Sha1BlockFn fn;
  int classCode;  // a class whose selection picks this routine
};

const Variant kVariants[] = {
    {"generic", sha1_blocks_generic, CPU_CLASS_486},
    {"p6", sha1_blocks_p6, CPU_CLASS_FAMILY6},
    {"386", sha1_blocks_386, CPU_CLASS_386},
    {"amd", sha1_blocks_amd_adapter, CPU_CLASS_AMD_FAMILY6},
};

// Digest with an explicit routine, the input fed in pieces of the given sizes
// (the rest in one piece at the end).
std::string digest_with(Sha1BlockFn fn, const uint8_t *p, size_t n,
                        const std::vector<size_t> &pieces = {}) {
  Sha1Context ctx;
  sha1_init(&ctx);
  size_t off = 0;
  for (size_t piece : pieces) {
    if (off + piece > n) break;
    sha1_absorb(&ctx, p + off, static_cast<uint32_t>(piece), fn);
    off += piece;
  }
  sha1_absorb(&ctx, p + off, static_cast<uint32_t>(n - off), fn);
  uint8_t out[20];
  sha1_finish(&ctx, out, fn);
  return hex(out, 20);
}

std::string digest_default(const Bytes &m) {
  Sha1Context ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, m.data(), static_cast<uint32_t>(m.size()));
  uint8_t out[20];
  EXPECT_EQ(sha1_final(&ctx, out), 0);
  return hex(out, 20);
}

std::vector<size_t> random_pieces(std::mt19937 &rng, size_t n) {
  std::vector<size_t> pieces;
  std::uniform_int_distribution<size_t> size(0, 70);
  for (size_t used = 0; used < n;) {
    size_t s = size(rng);
    pieces.push_back(s);
    used += s;
  }
  return pieces;
}

class Sha1Test : public ::testing::Test {
 protected:
  void TearDown() override { cpu_test_reset(); }
};

TEST_F(Sha1Test, PublishedMessagesWithEveryRoutine) {
  const std::string million(1000000, 'a');
  const struct {
    std::string msg;
    const char *md;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
  };
  for (const Variant &v : kVariants) {
    for (const auto &c : cases) {
      auto p = reinterpret_cast<const uint8_t *>(c.msg.data());
      EXPECT_EQ(digest_with(v.fn, p, c.msg.size()), c.md) << v.name << " len " << c.msg.size();
    }
  }
}

TEST_F(Sha1Test, CavpShortAndLongMessages) {
  size_t count = 0;
  for (const char *file : {"sha1/SHA1ShortMsg.rsp", "sha1/SHA1LongMsg.rsp"}) {
    for (const auto &r : read_records(file)) {
      if (!r.count("Msg")) continue;
      Bytes m = message_of(r);
      EXPECT_EQ(digest_default(m), r.at("MD")) << file << " Len " << r.at("Len");
      ++count;
    }
  }
  EXPECT_EQ(count, 65u + 64u);
}

TEST_F(Sha1Test, CavpMonteCarlo) {
  auto records = read_records("sha1/SHA1Monte.rsp");
  ASSERT_FALSE(records.empty());
  Bytes seed = unhex(records[0].at("Seed"));
  Sha1Context ctx;
  sha1_init(&ctx);  // reused throughout: final leaves it ready
  size_t checked = 0;
  for (size_t j = 1; j < records.size(); ++j) {
    Bytes md[3] = {seed, seed, seed};
    for (int i = 0; i < 1000; ++i) {
      for (const Bytes &part : md) sha1_update(&ctx, part.data(), 20);
      Bytes next(20);
      sha1_final(&ctx, next.data());
      md[0] = md[1];
      md[1] = md[2];
      md[2] = next;
    }
    seed = md[2];
    ASSERT_EQ(hex(seed.data(), 20), records[j].at("MD")) << "COUNT " << records[j].at("COUNT");
    ++checked;
  }
  EXPECT_EQ(checked, 100u);
}

// Every length 0..200 (hashlib digests), each routine, fed whole, byte by
// byte, in random pieces, and from an odd address.
TEST_F(Sha1Test, EveryLengthEveryRoutineEverySplit) {
  auto records = read_records("sha1/lengths.rsp");
  ASSERT_EQ(records.size(), 201u);
  std::mt19937 rng(5);
  for (const Variant &v : kVariants) {
    for (const auto &r : records) {
      Bytes m = message_of(r);
      const std::string &want = r.at("MD");
      SCOPED_TRACE(std::string(v.name) + " length " + std::to_string(m.size()));
      EXPECT_EQ(digest_with(v.fn, m.data(), m.size()), want);
      EXPECT_EQ(digest_with(v.fn, m.data(), m.size(), std::vector<size_t>(m.size(), 1)), want);
      EXPECT_EQ(digest_with(v.fn, m.data(), m.size(), random_pieces(rng, m.size())), want);
      Bytes shifted(m.size() + 3);
      std::memcpy(shifted.data() + 3, m.data(), m.size());
      EXPECT_EQ(digest_with(v.fn, shifted.data() + 3, m.size()), want);
    }
  }
}

// Long random inputs, aligned and not, through every routine called directly
// and through the selection of its processor class: all digests agree with
// each other (and with OpenSSL when it is there).
TEST_F(Sha1Test, RoutinesAgreeDirectAndThroughClassSelection) {
  std::mt19937 rng(11);
  std::vector<Bytes> inputs;
  for (size_t n : {64u, 128u, 1000u, 4096u, 4097u, 65536u + 17u}) {
    Bytes m(n + 1);
    for (auto &b : m) b = static_cast<uint8_t>(rng());
    inputs.push_back(m);
  }
  for (const Bytes &buf : inputs) {
    for (size_t offset : {0u, 1u}) {
      const uint8_t *p = buf.data() + offset;
      size_t n = buf.size() - 1;
      std::string want = digest_with(sha1_blocks_generic, p, n);
#ifdef TKCRYPT_HAVE_OPENSSL
      uint8_t ref[20];
      SHA1(p, n, ref);
      ASSERT_EQ(want, hex(ref, 20));
#endif
      for (const Variant &v : kVariants) {
        SCOPED_TRACE(std::string(v.name) + " n " + std::to_string(n) + " offset " +
                     std::to_string(offset));
        EXPECT_EQ(digest_with(v.fn, p, n), want);
        EXPECT_EQ(digest_with(v.fn, p, n, random_pieces(rng, 300)), want);

        cpu_test_force(v.classCode, static_cast<uint32_t>(v.classCode));
        Sha1Context ctx;
        sha1_init(&ctx);
        EXPECT_EQ(ctx.blockFn, v.fn);
        sha1_update(&ctx, p, static_cast<uint32_t>(n));
        uint8_t out[20];
        sha1_final(&ctx, out);
        EXPECT_EQ(hex(out, 20), want);
        cpu_test_reset();
      }
    }
  }
}

TEST_F(Sha1Test, ClassChoosesRoutine) {
  const struct {
    int cls;
    Sha1BlockFn fn;
  } table[] = {
      {CPU_CLASS_386, sha1_blocks_386},
      {CPU_CLASS_486, sha1_blocks_generic},
      {CPU_CLASS_FAMILY5, sha1_blocks_generic},
      {CPU_CLASS_FAMILY6, sha1_blocks_p6},
      {CPU_CLASS_FAMILY15, sha1_blocks_p6},
      {CPU_CLASS_FAMILY7, sha1_blocks_generic},
      {CPU_CLASS_FAMILY31, sha1_blocks_generic},
      {CPU_CLASS_AMD_FAMILY5, sha1_blocks_generic},
      {CPU_CLASS_AMD_FAMILY6, sha1_blocks_amd_adapter},
      {CPU_CLASS_AMD_FAMILY15, sha1_blocks_amd_adapter},
  };
  for (const auto &t : table) {
    cpu_test_force(t.cls, static_cast<uint32_t>(t.cls));
    Sha1Context ctx;
    sha1_init(&ctx);
    EXPECT_EQ(ctx.blockFn, t.fn) << "class " << t.cls;
  }
}

// The routine is chosen at reset only: a class change mid-message does not
// switch it, the reset inside final does.
TEST_F(Sha1Test, RoutineChosenAtResetNotPerUpdate) {
  cpu_test_force(CPU_CLASS_386, CPU_CLASS_386);
  Sha1Context ctx;
  sha1_init(&ctx);
  cpu_test_force(CPU_CLASS_AMD_FAMILY6, CPU_CLASS_AMD_FAMILY6);
  uint8_t data[200] = {};
  sha1_update(&ctx, data, sizeof data);
  EXPECT_EQ(ctx.blockFn, sha1_blocks_386);
  uint8_t out[20];
  sha1_final(&ctx, out);
  EXPECT_EQ(ctx.blockFn, sha1_blocks_amd_adapter);
}

TEST_F(Sha1Test, FinalResetsAndEmptyUpdateChangesNothing) {
  Sha1Context ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, "ab", 2);
  Sha1Context before = ctx;
  sha1_update(&ctx, nullptr, 0);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
  sha1_update(&ctx, "c", 1);
  uint8_t out[20];
  sha1_final(&ctx, out);
  EXPECT_EQ(hex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(ctx.byteCountLow, 0u);
  EXPECT_EQ(ctx.byteCountHigh, 0u);
  sha1_final(&ctx, out);
  EXPECT_EQ(hex(out, 20), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  sha1_update(&ctx, "abc", 3);
  sha1_final(&ctx, out);
  EXPECT_EQ(hex(out, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// One update of 2^29 + 3 zero bytes from a read-only anonymous mapping: the
// message length in bits passes 2^32, so its high word comes from the top
// bits of the byte count.
TEST_F(Sha1Test, BitLengthPastTwoToThe32) {
  auto r = read_records("sha1/zeros.txt");
  ASSERT_EQ(r.size(), 1u);
  size_t n = std::stoul(r[0].at("Bytes"));
  void *map = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  Sha1Context ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, map, static_cast<uint32_t>(n));
  EXPECT_EQ(ctx.byteCountLow, n);
  uint8_t out[20];
  sha1_final(&ctx, out);
  munmap(map, n);
  EXPECT_EQ(hex(out, 20), r[0].at("MD"));
}

#ifdef TKCRYPT_HAVE_OPENSSL
// A byte count that passes 2^32 carries into the high word, and the length
// block covers both words: the context is started just below the boundary
// and compared with OpenSSL's context started at the same count.
TEST_F(Sha1Test, ByteCountCarriesIntoHighWord) {
  const struct {
    uint32_t high, low;
    uint32_t feed;
  } cases[] = {
      {0, 0xFFFFFFC0u, 100},  // low word wraps within this update
      {0x1FFFFFFFu, 0xFFFFFF80u, 200},  // the top bits of the high word leave the bit count
      {7, 0x12345640u, 70},
  };
  Bytes data(256);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  for (const auto &c : cases) {
    Sha1Context ctx;
    sha1_init(&ctx);
    ctx.byteCountHigh = c.high;
    ctx.byteCountLow = c.low;
    SHA_CTX ref;
    SHA1_Init(&ref);
    uint64_t bits = ((uint64_t{c.high} << 32) | c.low) << 3;
    ref.Nl = static_cast<SHA_LONG>(bits);
    ref.Nh = static_cast<SHA_LONG>(bits >> 32);

    sha1_update(&ctx, data.data(), c.feed);
    SHA1_Update(&ref, data.data(), c.feed);
    uint64_t count = ((uint64_t{c.high} << 32) | c.low) + c.feed;
    EXPECT_EQ(ctx.byteCountHigh, static_cast<uint32_t>(count >> 32));
    EXPECT_EQ(ctx.byteCountLow, static_cast<uint32_t>(count));
    uint8_t out[20], want[20];
    sha1_final(&ctx, out);
    SHA1_Final(want, &ref);
    EXPECT_EQ(hex(out, 20), hex(want, 20)) << std::hex << c.high << ":" << c.low;
  }
}
#endif

// A length near 2^32 with bytes already pending: the pending count plus the
// length wraps around, and must not be taken for a short tail (that would
// copy gigabytes into the 64-byte block).  A counting routine stands in for
// the compression so that the 4 GiB read-only mapping is never read but at
// its two ends.
size_t g_blocks = 0;
const uint8_t *g_lowest = nullptr;
const uint8_t *g_highest = nullptr;
void count_blocks(Sha1Context *ctx, const uint8_t *first, const uint8_t *last, uint32_t *) {
  if (first != ctx->block) {
    if (g_lowest == nullptr || first < g_lowest) g_lowest = first;
    if (last > g_highest) g_highest = last;
  }
  g_blocks += static_cast<size_t>(last - first) / 64 + 1;
}

TEST_F(Sha1Test, LengthNearTwoToThe32WithPendingBytes) {
  const size_t n = size_t{1} << 32;
  auto *map = static_cast<uint8_t *>(
      mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  Sha1Context ctx;
  sha1_init(&ctx);
  sha1_absorb(&ctx, "abcd", 4, count_blocks);
  g_blocks = 0;
  sha1_absorb(&ctx, map, 0xFFFFFFFFu, count_blocks);
  // 60 bytes complete the pending block, whole blocks are compressed in
  // place, 3 bytes stay pending.
  EXPECT_EQ(g_blocks, 1 + (0xFFFFFFFFu - 60) / 64);
  EXPECT_EQ(g_lowest, map + 60);
  EXPECT_EQ(g_highest, map + 60 + (0xFFFFFFFFu - 60) / 64 * 64 - 64);
  EXPECT_EQ(ctx.byteCountHigh, 1u);
  EXPECT_EQ(ctx.byteCountLow, 3u);
  munmap(map, n);
}

}  // namespace
