// The memory services and their test seam.
#include <cstring>

#include <gtest/gtest.h>

#include "bignum/tkmem_internal.h"
#include "common/alloc_seam.h"

namespace {

TEST(TkMem, ReallocRules) {
  tktest::AllocTracking tracking;
  // A null block is a plain allocation of the size as given, 0 included.
  void *p = tkmem_realloc(nullptr, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(tracking.live(), 1);
  // Size 0 on a block counts as 1: the block survives (glibc's realloc would free it).
  p = tkmem_realloc(p, 0);
  ASSERT_NE(p, nullptr);
  static_cast<unsigned char *>(p)[0] = 0;
  EXPECT_EQ(tracking.live(), 1);
  // Growth keeps the content.
  static_cast<unsigned char *>(p)[0] = 0x5A;
  p = tkmem_realloc(p, 4096);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(p)[0], 0x5A);
  tkmem_fill(p, 0, 4096);
  tkmem_free(p);
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

TEST(TkMem, FailedReallocReleasesTheOldBlock) {
  tktest::AllocTracking tracking;
  void *p = tkmem_alloc(32);
  ASSERT_NE(p, nullptr);
  tkmem_fill(p, 0, 32);
  tkmem_test_fail_at(1);
  EXPECT_EQ(tkmem_realloc(p, 64), nullptr);
  EXPECT_EQ(tracking.live(), 0);
}

// The old block holds key material as far as the memory services know: it is
// wiped before release whether the block grows, shrinks or the resize fails.
TEST(TkMem, ReallocWipesTheOldBlockOnEveryPath) {
  struct Case {
    size_t from, to;
    bool fail;
  } cases[] = {{32, 4096, false}, {4096, 16, false}, {64, 64, false}, {32, 64, true}, {100, 1, true}};
  for (const Case &c : cases) {
    tktest::AllocTracking tracking;
    auto *p = static_cast<unsigned char *>(tkmem_alloc(c.from));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, c.from);
    if (c.fail) tkmem_test_fail_at(1);
    auto *q = static_cast<unsigned char *>(tkmem_realloc(p, c.to));
    tkmem_test_fail_at(0);
    if (c.fail) {
      EXPECT_EQ(q, nullptr);
    } else {
      ASSERT_NE(q, nullptr);
      const size_t kept = c.from < c.to ? c.from : c.to;
      for (size_t i = 0; i < kept; ++i) ASSERT_EQ(q[i], 0xA5) << i;
      tkmem_fill(q, 0, c.to);
      tkmem_free(q);
    }
    EXPECT_EQ(tracking.live(), 0) << c.from << " -> " << c.to;
    EXPECT_EQ(tracking.unwiped(), 0) << c.from << " -> " << c.to;
  }
}

TEST(TkMem, SeamFailsTheNthCallAndFromTheNthOn) {
  tktest::AllocTracking tracking;
  tkmem_test_fail_at(2);
  void *a = tkmem_alloc(8);
  void *b = tkmem_alloc(8);
  void *c = tkmem_alloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(tkmem_test_calls(), 3);
  tkmem_free(a);
  tkmem_free(c);
  tkmem_free(nullptr);  // ignored
  tkmem_test_fail_at(0);
  tkmem_test_fail_from(2);
  a = tkmem_alloc(8);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(tkmem_alloc(8), nullptr);
  EXPECT_EQ(tkmem_realloc(nullptr, 8), nullptr);
  tkmem_free(a);
}

TEST(TkMem, TrackingSeesUnwipedReleases) {
  tktest::AllocTracking tracking;
  auto *p = static_cast<unsigned char *>(tkmem_alloc(64));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xA5, 64);
  tkmem_free(p);  // released holding data
  EXPECT_EQ(tracking.unwiped(), 1);
  p = static_cast<unsigned char *>(tkmem_alloc(64));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xA5, 64);
  tkmem_fill(p, 0, 64);
  tkmem_free(p);
  EXPECT_EQ(tracking.unwiped(), 1);
}

TEST(TkMem, FillCopyMoveAndStrings) {
  unsigned char buf[16];
  tkmem_fill(buf, 0x33, sizeof buf);
  for (unsigned char b : buf) EXPECT_EQ(b, 0x33);
  const unsigned char src[4] = {1, 2, 3, 4};
  tkmem_copy(buf, src, 4);
  EXPECT_EQ(std::memcmp(buf, src, 4), 0);
  tkmem_move(buf + 1, buf, 4);  // overlapping
  const unsigned char moved[5] = {1, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(buf, moved, 5), 0);
  char s[8];
  tkmem_str_copy(s, "abc");
  EXPECT_STREQ(s, "abc");
  EXPECT_EQ(tkmem_str_length(s), 3u);
  EXPECT_EQ(tkmem_str_length(""), 0u);
}

}  // namespace
