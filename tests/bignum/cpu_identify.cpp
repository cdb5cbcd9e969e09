// Processor identification: the class table over canned CPUID answers, and
// the process-wide cache.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "bignum/cpu_internal.h"

namespace {

// The tests tell the vendors apart by this word alone; Leaves keeps the other two vendor words
// zero.
constexpr uint32_t kIntelEdx = 0x49656E69u;  // "ineI"
constexpr uint32_t kAmdEdx = 0x69746E65u;    // "enti"
// Leaf-1 EDX with MMX (23), SSE (25), SSE2 (26), TSC (4) and CMOV (15).
constexpr uint32_t kAllFive = (1u << 23) | (1u << 25) | (1u << 26) | (1u << 4) | (1u << 15);
// The flags expected for kAllFive when nothing masks them.
constexpr uint32_t kFive = CPU_F_MMX | CPU_F_SSE | CPU_F_SSE2 | CPU_F_TSC | CPU_F_CMOV;

// Builds the answers of a processor that has CPUID, with 1 as its highest basic leaf. Index 0 of a
// leaf is EAX and index 3 EDX; what is not set stays zero. ext0 is the highest extended leaf, and
// a nonzero faults stands for an SSE probe that failed.
CpuIdLeaves Leaves(uint32_t vendorEdx, uint32_t eax1, uint32_t edx1, uint32_t ext0 = 0,
                   uint32_t extEdx = 0, int faults = 0) {
  CpuIdLeaves L{};
  L.probe = 5;
  L.leaf0[0] = 1;
  L.leaf0[3] = vendorEdx;
  L.leaf1[0] = eax1;
  L.leaf1[3] = edx1;
  L.ext0[0] = ext0;
  L.ext1[3] = extEdx;
  L.sse_probe_faults = faults;
  return L;
}

// One canned processor with the class, the flags word and the cpu_has(0x407) answer expected for
// it.
struct Row {
  const char *name;
  CpuIdLeaves leaves;
  int cls;
  uint32_t flags;
  int has407;
};

TEST(CpuIdentify, ClassTable) {
  // Probe results 3 and 4 stand for processors without CPUID; they are expected back as both class
  // and flags.
  CpuIdLeaves no_ac{};
  no_ac.probe = 3;
  CpuIdLeaves no_id{};
  no_id.probe = 4;
  // Leaf 1 is filled in as for a family-15 Intel, but a highest leaf of 0 means it must be
  // ignored.
  CpuIdLeaves no_leaf1 = Leaves(kIntelEdx, 0x0F29, kAllFive);
  no_leaf1.leaf0[0] = 0;
  // Extended MMX, extended 3DNow! and 3DNow!. The AMD family 15 row passes these bits with a
  // highest extended leaf of 0x80000000, one short of the leaf that holds them, so none may show
  // up in its flags.
  const uint32_t amd_ext = (1u << 22) | (1u << 30) | (1u << 31);
  const Row rows[] = {
      {"80386", no_ac, 3, 3, 0},
      {"80486 without CPUID", no_id, 4, 4, 0},
      {"highest leaf 0", no_leaf1, 4, 4, 0},
      {"family-15 Intel with SSE2", Leaves(kIntelEdx, 0x00000F29, kAllFive), 7, kFive | 7, 1},
      {"same under an OS without SSE state", Leaves(kIntelEdx, 0x00000F29, kAllFive, 0, 0, 1), 7,
       (kFive & ~(CPU_F_SSE | CPU_F_SSE2)) | 7, 0},
      {"Core 2", Leaves(kIntelEdx, 0x000006F6, kAllFive), 6, kFive | 6, 0},
      {"family 7", Leaves(kIntelEdx, 0x00000700, 0), 49, 49, 0},
      {"family 31", Leaves(kIntelEdx, 0x00100F00, 0), 50, 50, 0},
      {"Pentium", Leaves(kIntelEdx, 0x00000543, (1u << 23) | (1u << 4)), 5,
       CPU_F_MMX | CPU_F_TSC | 5, 0},
      {"family code outside the table", Leaves(kIntelEdx, 0x00200F00, kAllFive), 3,
       kFive, 0},
      {"Athlon", Leaves(kAmdEdx, 0x00000622, kAllFive, 0x80000008u, amd_ext), 23,
       CPU_F_MMX | CPU_F_TSC | CPU_F_CMOV | CPU_F_MMX_EXT | CPU_F_3DNOW | CPU_F_3DNOW_EXT | 23, 0},
      {"AMD family 6 without extended leaves", Leaves(kAmdEdx, 0x00000622, kAllFive), 23,
       kFive | 23, 1},
      {"AMD family 5", Leaves(kAmdEdx, 0x00000580, 0), 22, 22, 0},
      {"AMD family 15", Leaves(kAmdEdx, 0x00000F48, 0, 0x80000000u, amd_ext), 40, 40, 0},
      {"AMD family 0x1F", Leaves(kAmdEdx, 0x00100F00, kAllFive, 0x80000001u, 0), 3,
       CPU_F_MMX | CPU_F_TSC | CPU_F_CMOV, 0},
      // This machine's own leaf values (a family-0x19 AMD).
      {"this machine", Leaves(kAmdEdx, 0x00A10F11, 0x178BFBFDu, 0x80000021u, 0x2FD3FBFDu), 3,
       CPU_F_MMX | CPU_F_TSC | CPU_F_CMOV | CPU_F_MMX_EXT, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // A junk start value, so that flags left unwritten fail the comparison.
    uint32_t flags = 0xDEADBEEF;
    EXPECT_EQ(cpu_identify_from(&r.leaves, &flags), r.cls);
    EXPECT_EQ(flags, r.flags);
    EXPECT_EQ(cpu_identify_from(&r.leaves, nullptr), r.cls);
    // Plants the row's result in the process-wide cache, so the queries below answer for the row
    // and not for the host.
    cpu_test_force(r.cls, flags);
    EXPECT_EQ(cpu_class(), r.cls);
    // The mask needs class bits 1, 2 and 4 as well as an SSE flag. Class 6 lacks bit 1; the
    // Athlon's 23 is 16 + 7 and has all three, but its SSE flags are gone.
    EXPECT_EQ(cpu_has(0x407), r.has407);
    EXPECT_EQ(cpu_has(0), 1);
    EXPECT_EQ(cpu_has(0x800000), 0);
  }
  // Class bits in the flags word: an 80386 meets mask 3, a family code
  // outside the table does not although its class is 3; family 6 meets 6
  // but not 7.
  cpu_test_force(3, 3);
  EXPECT_EQ(cpu_has(3), 1);
  cpu_test_force(3, kFive);
  EXPECT_EQ(cpu_has(3), 0);
  EXPECT_EQ(cpu_class(), 3);
  cpu_test_force(6, kFive | 6);
  EXPECT_EQ(cpu_has(6), 1);
  EXPECT_EQ(cpu_has(7), 0);
  // Drops the forced answer, which would otherwise reach the tests that follow.
  cpu_test_reset();
}

TEST(CpuIdentify, LiveProcessorMatchesItsLeaves) {
  CpuIdLeaves L;
  cpu_read_leaves(&L);
  // Different start values, so a == b cannot hold merely because neither was written.
  uint32_t a = 0, b = 1;
  EXPECT_EQ(cpu_identify(&a), cpu_identify_from(&L, &b));
  EXPECT_EQ(a, b);
  uint32_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(cpu_cpuid(0, out), 0);
  EXPECT_EQ(out[0], L.leaf0[0]);
  EXPECT_EQ(out[3], L.leaf0[3]);
#if defined(__x86_64__)
  // The selector -1 yields the probe result, 5 where CPUID is available.
  EXPECT_EQ(cpu_cpuid(-1, out), 5);
  EXPECT_NE(cpu_read_tsc(), 0u);
#endif
  cpu_mmx_leave();
}

TEST(CpuIdentify, CacheIdentifiesOnceAcrossThreads) {
  cpu_test_reset();
  // The count is compared with this baseline, so identifications made by earlier tests do not
  // matter.
  const long before = cpu_test_identify_count();
  uint32_t expect_flags = 0;
  const int expect_cls = cpu_identify(&expect_flags);
  EXPECT_EQ(cpu_class(), expect_cls);
  EXPECT_EQ(cpu_has(expect_flags), 1);
  // Three queries, one identification: the later two were answered from the cache.
  EXPECT_EQ(cpu_test_identify_count(), before + 1);

  // Concurrent first use: every thread sees the same answer (racing
  // identifications may repeat, but store identical values).
  cpu_test_reset();
  std::vector<std::thread> threads;
  // Each thread writes only its own slot and the vector is not resized, so no lock is needed. A
  // slot still at -1 would mean its thread stored nothing.
  std::vector<int> seen(8, -1);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] { seen[i] = cpu_has(0) ? cpu_class() : -2; });
  for (auto &t : threads) t.join();
  for (int s : seen) EXPECT_EQ(s, expect_cls);
  EXPECT_EQ(cpu_has(expect_flags), 1);
  cpu_test_reset();
}

}  // namespace
