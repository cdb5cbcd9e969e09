// MD5 context and compression routines: the RFC 1321 suite, every length
// 0..200 against hashlib, the routines against each other and through
// processor-class selection, and the bit counter at its word boundaries.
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
#include "toolkit/md5.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>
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
  Md5BlockFn fn;
  int classCode;  // a class whose selection picks this routine
};

const Variant kVariants[] = {
    {"generic", md5_blocks_generic, CPU_CLASS_FAMILY6},
    {"amd", md5_blocks_amd_adapter, CPU_CLASS_AMD_FAMILY6},
};

// Digest with the given routine installed in the context, the input fed in
// pieces of the given sizes (the rest in one piece at the end).
std::string digest_with(Md5BlockFn fn, const uint8_t *p, size_t n,
                        const std::vector<size_t> &pieces = {}) {
  Md5Context ctx;
  md5_init(&ctx);
  ctx.blockFn = fn;
  size_t off = 0;
  for (size_t piece : pieces) {
    if (off + piece > n) break;
    md5_update(&ctx, p + off, static_cast<uint32_t>(piece));
    off += piece;
  }
  md5_update(&ctx, p + off, static_cast<uint32_t>(n - off));
  uint8_t out[16];
  md5_final(&ctx, out);
  return hex(out, 16);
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

class Md5Test : public ::testing::Test {
 protected:
  void TearDown() override { cpu_test_reset(); }
};

TEST_F(Md5Test, Rfc1321SuiteWithEveryRoutine) {
  auto records = read_records("md5/rfc-1321.txt");
  ASSERT_EQ(records.size(), 7u);
  for (const Variant &v : kVariants) {
    for (const auto &r : records) {
      Bytes m = message_of(r);
      EXPECT_EQ(digest_with(v.fn, m.data(), m.size()), r.at("MD"))
          << v.name << " Len " << r.at("Len");
    }
  }
}

// Every length 0..200 (hashlib digests), each routine, fed whole, byte by
// byte, in random pieces, and from an odd address.
TEST_F(Md5Test, EveryLengthEveryRoutineEverySplit) {
  auto records = read_records("md5/lengths.rsp");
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

// Long random inputs, aligned and not, through both routines installed
// directly and through the selection of their processor class.
TEST_F(Md5Test, RoutinesAgreeDirectAndThroughClassSelection) {
  std::mt19937 rng(11);
  for (size_t n : {64u, 128u, 1000u, 4096u, 4097u, 65536u + 17u}) {
    Bytes buf(n + 1);
    for (auto &b : buf) b = static_cast<uint8_t>(rng());
    for (size_t offset : {0u, 1u}) {
      const uint8_t *p = buf.data() + offset;
      std::string want = digest_with(md5_blocks_generic, p, n);
#ifdef TKCRYPT_HAVE_OPENSSL
      uint8_t ref[16];
      MD5(p, n, ref);
      ASSERT_EQ(want, hex(ref, 16));
#endif
      for (const Variant &v : kVariants) {
        SCOPED_TRACE(std::string(v.name) + " n " + std::to_string(n) + " offset " +
                     std::to_string(offset));
        EXPECT_EQ(digest_with(v.fn, p, n), want);
        EXPECT_EQ(digest_with(v.fn, p, n, random_pieces(rng, 300)), want);

        cpu_test_force(v.classCode, static_cast<uint32_t>(v.classCode));
        Md5Context ctx;
        md5_init(&ctx);
        EXPECT_EQ(ctx.blockFn, v.fn);
        md5_update(&ctx, p, static_cast<uint32_t>(n));
        uint8_t out[16];
        md5_final(&ctx, out);
        EXPECT_EQ(hex(out, 16), want);
        cpu_test_reset();
      }
    }
  }
}

TEST_F(Md5Test, ClassChoosesRoutineAtInitOnly) {
  for (int cls : {3, 4, 5, 6, 7, 22, 23, 40, 49, 50}) {
    cpu_test_force(cls, static_cast<uint32_t>(cls));
    Md5Context ctx;
    md5_init(&ctx);
    EXPECT_EQ(ctx.blockFn, cls == CPU_CLASS_AMD_FAMILY6 ? md5_blocks_amd_adapter : md5_blocks_generic)
        << "class " << cls;
  }
  cpu_test_force(CPU_CLASS_AMD_FAMILY6, CPU_CLASS_AMD_FAMILY6);
  Md5Context ctx;
  md5_init(&ctx);
  cpu_test_force(CPU_CLASS_FAMILY6, CPU_CLASS_FAMILY6);
  uint8_t data[200] = {};
  md5_update(&ctx, data, sizeof data);
  EXPECT_EQ(ctx.blockFn, md5_blocks_amd_adapter);
  uint8_t out[16];
  md5_final(&ctx, out);
  EXPECT_EQ(ctx.blockFn, md5_blocks_generic);
}

TEST_F(Md5Test, FinalReinitialisesAndEmptyUpdateChangesNothing) {
  Md5Context ctx;
  md5_init(&ctx);
  md5_update(&ctx, "ab", 2);
  Md5Context before = ctx;
  md5_update(&ctx, nullptr, 0);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
  md5_update(&ctx, "c", 1);
  uint8_t out[16];
  md5_final(&ctx, out);
  EXPECT_EQ(hex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ctx.buffered, 0u);
  EXPECT_EQ(ctx.bitCountLow, 0u);
  md5_final(&ctx, out);
  EXPECT_EQ(hex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

// One update of 2^29 + 3 zero bytes from a read-only anonymous mapping: the
// bit count of that single update passes 2^32 (the len >> 29 term).
TEST_F(Md5Test, SingleUpdatePastTwoToThe29Bytes) {
  auto r = read_records("md5/zeros.txt");
  ASSERT_EQ(r.size(), 1u);
  size_t n = std::stoul(r[0].at("Bytes"));
  void *map = mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  Md5Context ctx;
  md5_init(&ctx);
  md5_update(&ctx, map, static_cast<uint32_t>(n));
  EXPECT_EQ(ctx.bitCountHigh, 1u);
  EXPECT_EQ(ctx.bitCountLow, 24u);
  uint8_t out[16];
  md5_final(&ctx, out);
  munmap(map, n);
  EXPECT_EQ(hex(out, 16), r[0].at("MD"));
}

#ifdef TKCRYPT_HAVE_OPENSSL
// The low bit-count word wrapping inside an update carries into the high
// word; compared with OpenSSL's context started at the same count.
TEST_F(Md5Test, BitCountCarriesIntoHighWord) {
  const struct {
    uint32_t high, low;
    uint32_t feed;
  } cases[] = {
      {0, 0xFFFFFE00u, 100},  // low word wraps within this update
      {0xFFFFFFFFu, 0xFFFFFC00u, 200},  // and the high word wraps as well
      {3, 0x12345600u, 70},
  };
  Bytes data(256);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  for (const auto &c : cases) {
    Md5Context ctx;
    md5_init(&ctx);
    ctx.bitCountHigh = c.high;
    ctx.bitCountLow = c.low;
    MD5_CTX ref;
    MD5_Init(&ref);
    ref.Nl = c.low;
    ref.Nh = c.high;

    md5_update(&ctx, data.data(), c.feed);
    MD5_Update(&ref, data.data(), c.feed);
    uint64_t bits = ((uint64_t{c.high} << 32) | c.low) + uint64_t{c.feed} * 8;
    EXPECT_EQ(ctx.bitCountHigh, static_cast<uint32_t>(bits >> 32));
    EXPECT_EQ(ctx.bitCountLow, static_cast<uint32_t>(bits));
    uint8_t out[16], want[16];
    md5_final(&ctx, out);
    MD5_Final(want, &ref);
    EXPECT_EQ(hex(out, 16), hex(want, 16)) << std::hex << c.high << ":" << c.low;
  }
}
#endif

// A length near 2^32 with bytes already buffered: the buffered count plus
// the length wraps around, and must not be taken for a short tail.  A
// counting routine stands in for the compression so that the 4 GiB
// read-only mapping is never read but at its two ends.
size_t g_blocks = 0;
const uint8_t *g_block = nullptr;  // the context's own block
const uint8_t *g_inPlace = nullptr;
void count_blocks(uint32_t *, const uint8_t *first, const uint8_t *last, uint32_t *) {
  if (first != g_block) g_inPlace = first;
  g_blocks += static_cast<size_t>(last - first) / 64 + 1;
}

TEST_F(Md5Test, LengthNearTwoToThe32WithBufferedBytes) {
  const size_t n = size_t{1} << 32;
  auto *map = static_cast<uint8_t *>(
      mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  Md5Context ctx;
  md5_init(&ctx);
  ctx.blockFn = count_blocks;
  g_block = ctx.block;
  md5_update(&ctx, "abcd", 4);
  md5_update(&ctx, map, 0xFFFFFFFFu);
  EXPECT_EQ(g_blocks, 1 + (0xFFFFFFFFu - 60) / 64);
  EXPECT_EQ(g_inPlace, map + 60);
  EXPECT_EQ(ctx.buffered, 3u);
  uint64_t bits = (uint64_t{4} + 0xFFFFFFFFu) * 8;
  EXPECT_EQ(ctx.bitCountHigh, static_cast<uint32_t>(bits >> 32));
  EXPECT_EQ(ctx.bitCountLow, static_cast<uint32_t>(bits));
  munmap(map, n);
}

}  // namespace
