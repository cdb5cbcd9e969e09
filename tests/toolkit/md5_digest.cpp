// MD5 context and compression routines: the RFC 1321 suite, every length
// 0..200 against hashlib, the routines against each other and through
// processor-class selection, and the bit counter at its word boundaries.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bignum/cpu_internal.h"
#include "common/digest_test_util.h"
#include "toolkit/md5.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/md5.h>
#endif

namespace {

using tktest::Bytes;
using tktest::hex;
using tktest::message_of;
using tktest::random_pieces;
using tktest::read_records;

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
  tktest::feed_in_pieces(p, n, pieces,
                         [&](const uint8_t *q, uint32_t len) { md5_update(&ctx, q, len); });
  uint8_t out[16];
  md5_final(&ctx, out);
  return hex(out, 16);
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
  tktest::expect_every_split(records, kVariants, digest_with);
}

// Long random inputs, aligned and not, through both routines installed
// directly and through the selection of their processor class.
TEST_F(Md5Test, RoutinesAgreeDirectAndThroughClassSelection) {
  auto selected = [](Md5BlockFn fn, const uint8_t *p, size_t n) {
    Md5Context ctx;
    md5_init(&ctx);
    EXPECT_EQ(ctx.blockFn, fn);
    md5_update(&ctx, p, static_cast<uint32_t>(n));
    uint8_t out[16];
    md5_final(&ctx, out);
    return hex(out, 16);
  };
  auto reference = [](const uint8_t *p, size_t n) {
#ifdef TKCRYPT_HAVE_OPENSSL
    uint8_t ref[16];
    MD5(p, n, ref);
    return hex(ref, 16);
#else
    (void)p, (void)n;
    return std::string();
#endif
  };
  tktest::expect_routines_agree(kVariants, digest_with, selected, reference);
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
