// SHA-1 context and compression routines: published known answers, every
// length 0..200 against hashlib, the routines against each other and through
// processor-class selection, and the byte counter at its word boundaries.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bignum/cpu_internal.h"
#include "common/digest_test_util.h"
#include "toolkit/sha1.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>
#endif

namespace {

using tktest::Bytes;
using tktest::hex;
using tktest::message_of;
using tktest::random_pieces;
using tktest::read_records;
using tktest::unhex;

struct Variant {
  const char *name;
  Sha1BlockFn fn;
  int classCode;  // a class whose selection picks this routine
};

const Variant kVariants[] = {
    {"generic", sha1_blocks_generic, CPU_CLASS_486},
    {"p6", sha1_blocks_p6, CPU_CLASS_FAMILY6},
    {"386", sha1_blocks_386, CPU_CLASS_386},
    {"386 portable", sha1_blocks_386_portable, CPU_CLASS_386},
    {"amd", sha1_blocks_amd_adapter, CPU_CLASS_AMD_FAMILY6},
};

// Digest with an explicit routine, the input fed in pieces of the given sizes
// (the rest in one piece at the end).
std::string digest_with(Sha1BlockFn fn, const uint8_t *p, size_t n,
                        const std::vector<size_t> &pieces = {}) {
  Sha1Context ctx;
  sha1_init(&ctx);
  tktest::feed_in_pieces(p, n, pieces,
                         [&](const uint8_t *q, uint32_t len) { sha1_absorb(&ctx, q, len, fn); });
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
  tktest::expect_every_split(records, kVariants, digest_with);
}

// Long random inputs, aligned and not, through every routine called directly
// and through the selection of its processor class: all digests agree with
// each other (and with OpenSSL when it is there).
TEST_F(Sha1Test, RoutinesAgreeDirectAndThroughClassSelection) {
  auto selected = [](Sha1BlockFn fn, const uint8_t *p, size_t n) {
    Sha1Context ctx;
    sha1_init(&ctx);
    // The portable form is reached by no class; its class picks the 386 routine.
    EXPECT_EQ(ctx.blockFn, fn == sha1_blocks_386_portable ? sha1_blocks_386 : fn);
    sha1_update(&ctx, p, static_cast<uint32_t>(n));
    uint8_t out[20];
    sha1_final(&ctx, out);
    return hex(out, 20);
  };
  auto reference = [](const uint8_t *p, size_t n) {
#ifdef TKCRYPT_HAVE_OPENSSL
    uint8_t ref[20];
    SHA1(p, n, ref);
    return hex(ref, 20);
#else
    (void)p, (void)n;
    return std::string();
#endif
  };
  tktest::expect_routines_agree(kVariants, digest_with, selected, reference);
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
