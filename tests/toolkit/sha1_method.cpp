// The SHA-1 digest method: its slots called directly, and SHA-1 used from an
// algorithm object through a method list.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "bignum/cpu_internal.h"
#include "tests/common/alloc_seam.h"
#include "toolkit/sha1.h"
#include "toolkit/tk.h"

namespace {

const uint8_t kAbcDigest[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                                0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
const uint8_t kEmptyDigest[20] = {0xda, 0x39, 0xa3, 0xee, 0x5e, 0x6b, 0x4b, 0x0d, 0x32, 0x55,
                                  0xbf, 0xef, 0x95, 0x60, 0x18, 0x90, 0xaf, 0xd8, 0x07, 0x09};

const TkMethodRecord kSha1Record = {&tk_sha1_info_type, 0, nullptr, &sha1_method, nullptr};
const TkMethodRecord *const kMethods[] = {&kSha1Record, nullptr};

const uint8_t *bytes(const char *s) { return reinterpret_cast<const uint8_t *>(s); }

class Sha1MethodTest : public ::testing::Test {
 protected:
  void TearDown() override { cpu_test_reset(); }
};

TEST_F(Sha1MethodTest, SlotsDirectly) {
  uint32_t size = 0;
  ASSERT_EQ(sha1_method.context_size.plain(&size, nullptr, &kSha1Record, nullptr), 0);
  EXPECT_EQ(size, sizeof(Sha1Context));
  ASSERT_EQ(sha1_method.output_size.digest(nullptr, &size), 0);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(sha1_method.block_size.other, nullptr);
  EXPECT_EQ(sha1_method.attach_cleanup.other, nullptr);

  Sha1Context ctx;
  ASSERT_EQ(sha1_method.init.digest(&ctx, nullptr, &kSha1Record, nullptr, nullptr), 0);
  ASSERT_EQ(sha1_method.update.stream(&ctx, bytes("ab"), 2, nullptr), 0);

  // Too little room: code 10, nothing written, the context as it was.
  Sha1Context before = ctx;
  uint8_t out[32];
  std::memset(out, 0xEE, sizeof out);
  uint32_t outLen = 77;
  EXPECT_EQ(sha1_method.final.keyed(&ctx, out, &outLen, 19, nullptr), ALG_E_OUTPUT_SHORT);
  EXPECT_EQ(outLen, 77u);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);

  // The message goes on and finishes normally.
  ASSERT_EQ(sha1_method.update.stream(&ctx, bytes("c"), 1, nullptr), 0);
  ASSERT_EQ(sha1_method.final.keyed(&ctx, out, &outLen, 20, nullptr), 0);
  EXPECT_EQ(outLen, 20u);
  EXPECT_EQ(std::memcmp(out, kAbcDigest, 20), 0);
  EXPECT_EQ(out[20], 0xEE);

  // Final reset the context: the next digest starts afresh.
  ASSERT_EQ(sha1_method.final.keyed(&ctx, out, &outLen, sizeof out, nullptr), 0);
  EXPECT_EQ(std::memcmp(out, kEmptyDigest, 20), 0);
}

// Init and final re-select the compression routine from the current class.
TEST_F(Sha1MethodTest, InitAndFinalReselectRoutine) {
  Sha1Context ctx;
  cpu_test_force(CPU_CLASS_386, CPU_CLASS_386);
  sha1_method.init.digest(&ctx, nullptr, &kSha1Record, nullptr, nullptr);
  EXPECT_EQ(ctx.blockFn, sha1_blocks_386);
  cpu_test_force(CPU_CLASS_AMD_FAMILY15, CPU_CLASS_AMD_FAMILY15);
  sha1_method.init.digest(&ctx, nullptr, &kSha1Record, nullptr, nullptr);
  EXPECT_EQ(ctx.blockFn, sha1_blocks_amd_adapter);
  cpu_test_force(CPU_CLASS_FAMILY6, CPU_CLASS_FAMILY6);
  uint8_t out[20];
  uint32_t outLen = 0;
  sha1_method.final.keyed(&ctx, out, &outLen, 20, nullptr);
  EXPECT_EQ(ctx.blockFn, sha1_blocks_p6);
}

// SHA-1 set on an algorithm object builds a digest context; a method list
// supplies the implementation; verify final compares the digest.
TEST_F(Sha1MethodTest, ThroughAlgorithmObjectAndMethodList) {
  tktest::AllocTracking tracking;
  TkAlgorithm *alg = nullptr;
  ASSERT_EQ(tk_alg_create(&alg), 0);
  ASSERT_EQ(tk_alg_set_info(alg, tk_info_sha1, nullptr), 0);
  ASSERT_NE(alg->context, nullptr);
  void *marker = &marker;
  ASSERT_EQ(tk_info_find(alg, &marker, &tk_sha1_info_type), 0);
  EXPECT_EQ(marker, nullptr);

  ASSERT_EQ(tk_verify_init(alg, nullptr, kMethods, nullptr), 0);
  auto *dctx = static_cast<TkDigestContext *>(alg->context);
  EXPECT_EQ(dctx->selection.method, &sha1_method);
  EXPECT_EQ(dctx->selection.implContext.length, sizeof(Sha1Context));
  ASSERT_EQ(tk_verify_update(alg, bytes("a"), 1, nullptr), 0);
  ASSERT_EQ(tk_verify_update(alg, bytes("bc"), 2, nullptr), 0);
  EXPECT_EQ(tk_verify_final(alg, kAbcDigest, 20, nullptr, nullptr), 0);

  // Another message: a wrong digest is refused.
  ASSERT_EQ(tk_verify_update(alg, bytes("abd"), 3, nullptr), 0);
  EXPECT_EQ(tk_verify_final(alg, kAbcDigest, 20, nullptr, nullptr), TK_E_SIGNATURE);

  // The final slot's short-output code reaches the interface tier as 536 and
  // the digest goes on afterwards.
  ASSERT_EQ(tk_verify_init(alg, nullptr, kMethods, nullptr), 0);
  ASSERT_EQ(tk_verify_update(alg, bytes("abc"), 3, nullptr), 0);
  uint8_t out[64];
  uint32_t outLen = 0;
  EXPECT_EQ(digest_context_final(dctx, out, &outLen, 19, nullptr), TK_E_OUTPUT_SHORT);
  ASSERT_EQ(digest_context_final(dctx, out, &outLen, sizeof out, nullptr), 0);
  EXPECT_EQ(outLen, 20u);
  EXPECT_EQ(std::memcmp(out, kAbcDigest, 20), 0);
  uint32_t size = 0;
  ASSERT_EQ(tk_method_output_size(dctx, &size), 0);
  EXPECT_EQ(size, 20u);

  tk_alg_destroy(&alg);
  EXPECT_EQ(alg, nullptr);
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

// The type sets itself on a bare object (as a signature does on its local
// record) and is then found by a get without any derive slot.
TEST_F(Sha1MethodTest, MarkerSetsItselfAndIsFound) {
  TkAlgorithm s;
  tk_alg_init_object(&s);
  ASSERT_EQ(tk_sha1_info_type.methods->set(&tk_sha1_info_type, &s, nullptr), 0);
  void *value = &value;
  EXPECT_EQ(tk_alg_get_info(&s, &value, &tk_sha1_info_type), 0);
  EXPECT_EQ(value, nullptr);
  tk_alg_teardown(&s);

  const void *descriptor = nullptr;
  EXPECT_EQ(tk_info_sha1(&descriptor), 0);
  EXPECT_EQ(descriptor, &tk_sha1_info_type);
  EXPECT_EQ(std::memcmp(sha1_oid, "\x2b\x0e\x03\x02\x1a", SHA1_OID_LENGTH), 0);
}

}  // namespace
