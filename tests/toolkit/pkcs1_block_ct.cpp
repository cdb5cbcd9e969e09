// Type 2 unpadding takes the same path whatever the block holds: run under
// valgrind memcheck with the block marked undefined, any branch (or table
// index) that depends on the block's bytes is reported as an error.  The
// test re-runs itself under valgrind when it is on the machine; type 1
// unpadding, which may stop at the first bad byte, is the control that
// shows the check sees such branches.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/pkcs1.h"
#include "toolkit/tk.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define PKCS1_CT_HAVE_MEMCHECK 1
#else
#define PKCS1_CT_HAVE_MEMCHECK 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#define PKCS1_CT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PKCS1_CT_ASAN 1
#endif
#endif
#ifndef PKCS1_CT_ASAN
#define PKCS1_CT_ASAN 0
#endif

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kK = 64;

struct Case {
  const char *what;
  Bytes block;
  int rc;
  int32_t dataLength;
};

// head, then fillLen bytes of fill, then tail, then 0x55 up to kK bytes.
Bytes Block(const Bytes &head, uint8_t fill, size_t fillLen, const Bytes &tail) {
  Bytes b(kK, 0x55);
  size_t at = 0;
  for (uint8_t v : head) b[at++] = v;
  for (size_t i = 0; i < fillLen; ++i) b[at++] = fill;
  for (uint8_t v : tail) b[at++] = v;
  return b;
}

// Blocks that go wrong in different places, and good ones.
std::vector<Case> Cases() {
  Bytes sep(21, 0x77);  // separator, then 20 data bytes
  sep[0] = 0x00;
  std::vector<Case> cs = {
      {"good", Block({0, 2}, 0x9D, kK - 23, sep), 0, 20},
      {"good, empty data", Block({0, 2}, 0x9D, kK - 3, {0}), 0, 0},
      {"good, eight padding bytes", Block({0, 2}, 0x9D, 8, {0}), 0, kK - 11},
      {"byte 0", Block({1, 2}, 0x9D, kK - 23, sep), TK_E_BAD_DATA, 0},
      {"byte 1", Block({0, 1}, 0x9D, kK - 23, sep), TK_E_BAD_DATA, 0},
      {"no separator", Block({0, 2}, 0x9D, kK - 2, {}), TK_E_BAD_DATA, 0},
      {"separator at once", Block({0, 2, 0}, 0x9D, kK - 3, {}), TK_E_BAD_DATA, 0},
  };
  for (size_t ps = 1; ps < 8; ++ps)
    cs.push_back({"short padding", Block({0, 2}, 0x9D, ps, {0}), TK_E_BAD_DATA, 0});
  return cs;
}

// Memcheck errors raised while unpad runs over an undefined block.
template <class Unpad>
unsigned ErrorsWhileUnpadding(const Case &c, Unpad unpad, int *rc, int32_t *length) {
  Bytes block = c.block;
  Pkcs1Context ctx{};
  ctx.block = block.data();
  ctx.blockSize = kK;
  TkItem item{};
#if PKCS1_CT_HAVE_MEMCHECK
  VALGRIND_MAKE_MEM_UNDEFINED(block.data(), block.size());
  const unsigned before = VALGRIND_COUNT_ERRORS;
#endif
  *rc = unpad(&ctx, &item, kK);
  unsigned errors = 0;
#if PKCS1_CT_HAVE_MEMCHECK
  errors = VALGRIND_COUNT_ERRORS - before;
  VALGRIND_MAKE_MEM_DEFINED(block.data(), block.size());
  VALGRIND_MAKE_MEM_DEFINED(rc, sizeof *rc);
  VALGRIND_MAKE_MEM_DEFINED(&item, sizeof item);
#endif
  *length = item.length;
  return errors;
}

bool UnderValgrind() {
#if PKCS1_CT_HAVE_MEMCHECK
  return RUNNING_ON_VALGRIND != 0;
#else
  return false;
#endif
}

}  // namespace

TEST(Pkcs1BlockConstantFlow, Type2UnpadHasNoDataDependentBranch) {
  if (!UnderValgrind()) {
    if (!PKCS1_CT_HAVE_MEMCHECK) GTEST_SKIP() << "valgrind headers not installed";
    if (PKCS1_CT_ASAN) GTEST_SKIP() << "valgrind does not run AddressSanitizer builds";
    if (std::system("valgrind --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no valgrind";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    // The inner run's own expectations decide (the control raises errors on
    // purpose, so valgrind's error exit code is not used).
    const std::string log = std::string(TKCRYPT_BINARY_DIR) + "/valgrind_pkcs1_ct.log";
    const std::string cmd = std::string("valgrind --tool=memcheck --quiet '") + self +
                            "' --gtest_filter=Pkcs1BlockConstantFlow.* > '" + log + "' 2>&1";
    const int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0) << "see " << log;
    if (status == 0) std::remove(log.c_str());
    return;
  }
  for (const Case &c : Cases()) {
    int rc = -1;
    int32_t length = -1;
    EXPECT_EQ(ErrorsWhileUnpadding(c, pkcs1_unpad_type2, &rc, &length), 0u) << c.what;
    EXPECT_EQ(rc, c.rc) << c.what;
    EXPECT_EQ(length, c.dataLength) << c.what;
  }
  // Control: the type 1 check stops at the first wrong byte, and memcheck
  // reports that branch.
  Case t1{"type 1", Block({0, 1}, 0xFF, 8, {0}), 0, kK - 11};
  int rc = -1;
  int32_t length = -1;
  EXPECT_GT(ErrorsWhileUnpadding(t1, pkcs1_unpad_type1, &rc, &length), 0u);
  EXPECT_EQ(rc, 0);
}
