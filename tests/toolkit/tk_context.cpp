// Method contexts: the method-list walk, select handlers, helper
// publication, the digest sub-context and the error map.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <vector>

#include "common/alloc_seam.h"
#include "tk_test_stubs.h"
#include "toolkit/tk.h"

namespace {

using namespace tkstub;

using Stub1 = KeyedStub<1>;
using Stub2 = KeyedStub<2>;
using Stub3 = KeyedStub<3>;

// Records and contexts below carry one of these two descriptors; a record with kOtherAlgType is
// passed over by a context made for kAlgType.
const TkIdentity kAlgType = {"test algorithm"};
const TkIdentity kOtherAlgType = {"other algorithm"};

// The behaviour settings belong to the stub types, not to an object, so they outlive a test case.
// Without this call a failure code or attach flag set by one case would still act in the next, and
// the counters in g would run on.
void reset_stubs() {
  reset();
  Stub1::behaviour = {};
  Stub2::behaviour = {};
  Stub3::behaviour = {};
}

TEST(TkErrorMap, FixedPairsRangeAndWalkEnding) {
  const std::set<int> allowed = {0,   513, 518, 519, 520, 521, 522, 523, 524, 525,
                                 527, 528, 533, 534, 535, 536, 547, 550, 551};
  // This sweep only bounds the results to the allowed set; the exact pairs are checked further
  // down.
  for (int code = 0; code <= 20; ++code)
    EXPECT_TRUE(allowed.count(tk_alg_error_to_api(code))) << code;
  struct Pair {
    int in, out;
  };
  // 21 is the highest input here with a code of its own, and 22, negative and huge inputs all fall
  // back to 520. 256 is included because cutting it to one byte would give 0, which maps to
  // success. INT_MIN and -1 would slip past a check of the upper bound alone.
  const Pair pairs[] = {{0, 0},    {5, 524},  {6, 525},  {10, 536},      {16, 518},
                        {21, 528},  {22, 520}, {-1, 520}, {INT_MIN, 520}, {INT_MAX, 520},
                        {256, 520}, {1, 519}};
  for (const Pair &p : pairs) EXPECT_EQ(tk_alg_error_to_api(p.in), p.out) << p.in;
  // "Does not fit" codes must not end a walk; only 518/519/523 do.
  for (int code : {2, 3, 4, 5, 6, 7, 8, 11, 12, 17}) {
    int api = tk_alg_error_to_api(code);
    EXPECT_TRUE(api != 518 && api != 519 && api != 523) << code;
  }
}

TEST(TkIdentities, FixedDescriptorsAndClassesAreDistinct) {
  EXPECT_NE(static_cast<const void *>(&tk_helper_table_type),
            static_cast<const void *>(&tk_method_helper_info_type));
  const void *classes[] = {&tk_generic_class, &tk_generic_private_class, &tk_digest_class};
  // The set collapses equal addresses, so a size of 3 proves that the classes differ pairwise.
  EXPECT_EQ(std::set<const void *>(std::begin(classes), std::end(classes)).size(), 3u);
  EXPECT_NE(reinterpret_cast<void *>(tk_cleanup_noop),
            reinterpret_cast<void *>(tk_ctx_class_destroy));
}

// A generic method context on a local object, and a key holding the stub
// stored form.
struct WalkFixture {
  TkAlgorithm *alg = nullptr;
  TkKey *key = nullptr;
  // Borrowed pointer: the context is registered with the algorithm's owner record and goes away
  // with the algorithm.
  TkMethodContext *ctx = nullptr;
  WalkFixture() {
    EXPECT_EQ(tk_alg_create(&alg), 0);
    EXPECT_EQ(tk_key_create(&key), 0);
    // The derived form is these bytes reversed, {6, 5, 4}, so the first byte alone tells derived
    // (6) from stored (4).
    uint8_t bytes[] = {4, 5, 6};
    TkItem item{bytes, 3};
    EXPECT_EQ(tk_key_set_info(key, stored_key_getter, &item), 0);
    ctx = tk_method_context_init(nullptr, &alg->owner, &kAlgType, nullptr);
    // Entry points such as tk_verify_init are handed only the algorithm, so they need this link to
    // reach the context.
    alg->context = ctx;
  }
  // The context is not released separately here. Destroying the algorithm also runs any cleanup
  // still attached to the selection, which the cleanup-count test relies on.
  ~WalkFixture() {
    tk_alg_destroy(&alg);
    tk_key_destroy(&key);
  }
  // A copy would hold the same two handles and destroy them a second time.
  WalkFixture(const WalkFixture &) = delete;
  WalkFixture &operator=(const WalkFixture &) = delete;
};

TEST(TkMethodWalk, FirstFitWithDecliningFailingAndMissingRecords) {
  const TkMethodRecord r1 = {&kAlgType, 0, nullptr, &Stub1::method, nullptr};
  const TkMethodRecord r2 = {&kAlgType, 0, nullptr, &Stub2::method, nullptr};
  // The third field names the key form the implementation wants. Null means no key is needed, so
  // r1 can be selected without one while r1Keyed cannot.
  const TkMethodRecord r1Keyed = {&kAlgType, 0, &kDerivedKey, &Stub1::method, nullptr};
  const TkMethodRecord rUnderivable = {&kAlgType, 0, &kUnderivableKey, &Stub1::method, nullptr};
  const TkMethodRecord rOtherType = {&kOtherAlgType, 0, nullptr, &Stub1::method, nullptr};
  // The second field is the key kind. The walk below asks for kind 0, so this record with kind 1
  // never matches although its type does.
  const TkMethodRecord rPrivate = {&kAlgType, 1, nullptr, &Stub1::method, nullptr};
  struct Case {
    const char *name;
    std::vector<const TkMethodRecord *> list;
    // These are codes before mapping, while `expected` holds the mapped result: a size code of 5
    // becomes 524, which lets the walk go on, and 16 becomes 518, which stops it.
    int size1, init1, size2, init2;  // algorithm-tier codes of the stubs
    bool withKey;
    int expected;
    const TkMethod *method;  // selected, or null
    // Total over both stubs. It shows how far the walk got: 0 means that no implementation was
    // asked, as when the key form could not be derived, since that step comes before the size
    // call.
    int sizeCalls;
  };
  // Example: with size code 12 in the first stub and init code 17 in the second, both are asked
  // (two size calls), both decline, and the caller gets 550, the mapping of 17. When no record
  // matches at all the answer is 545. A record whose key form cannot be derived gives 527 only if
  // nothing later fits.
  const Case cases[] = {
      {"first fits", {&r1, &r2}, 0, 0, 0, 0, false, 0, &Stub1::method, 1},
      {"first declines (524), second tried", {&r1, &r2}, 5, 0, 0, 0, false, 0, &Stub2::method, 2},
      {"first init declines (528)", {&r1, &r2}, 0, 7, 0, 0, false, 0, &Stub2::method, 2},
      {"12 then 17: last code", {&r1, &r2}, 12, 0, 0, 17, false, 550, nullptr, 2},
      {"out of memory ends the walk", {&r1, &r2}, 16, 0, 0, 0, false, 518, nullptr, 1},
      {"cancellation ends the walk", {&r1, &r2}, 0, 1, 0, 0, false, 519, nullptr, 1},
      {"empty list", {}, 0, 0, 0, 0, false, 545, nullptr, 0},
      {"no matching record", {&rOtherType, &rPrivate}, 0, 0, 0, 0, false, 545, nullptr, 0},
      {"key cannot give the form", {&rUnderivable}, 0, 0, 0, 0, true, 527, nullptr, 0},
      {"underivable, then a fit", {&rUnderivable, &r2}, 0, 0, 0, 0, true, 0, &Stub2::method, 1},
      {"form needed but no key", {&r1Keyed}, 0, 0, 0, 0, false, 530, nullptr, 0},
      {"derived form handed to init", {&r1Keyed}, 0, 0, 0, 0, true, 0, &Stub1::method, 1},
  };
  for (const Case &c : cases) {
    reset_stubs();
    // A fresh fixture per case means that a null selection after a failure comes from this walk
    // and is not left from an earlier case.
    WalkFixture f;
    Stub1::behaviour.sizeCode = c.size1;
    Stub1::behaviour.initCode = c.init1;
    Stub2::behaviour.sizeCode = c.size2;
    Stub2::behaviour.initCode = c.init2;
    std::vector<const TkMethodRecord *> list = c.list;
    // The walk receives a bare pointer with no count, so the null entry is its only end mark. It
    // also gives the empty case a valid one-element array.
    list.push_back(nullptr);
    // The value only has to arrive unchanged at the implementation, where g.lastMode is compared
    // with it.
    f.ctx->mode = 241;
    int rc = tk_methods_select(f.ctx, &f.ctx->selection, 0, c.withKey ? f.key : nullptr,
                               f.ctx->mode, list.data(), nullptr);
    EXPECT_EQ(rc, c.expected) << c.name;
    EXPECT_EQ(f.ctx->selection.method, c.method) << c.name;
    EXPECT_EQ(g.sizeCalls, c.sizeCalls) << c.name;
    if (rc == 0) {
      EXPECT_EQ(g.lastMode, 241u) << c.name;
      EXPECT_EQ(f.ctx->selection.implContext.length, 16u) << c.name;
    }
    // Testing rc first matters: the empty case has no element 0 to read, and it is expected to
    // fail.
    if (rc == 0 && c.list[0] == &r1Keyed) {
      const auto *info = static_cast<const TkItem *>(g.lastKeyInfo);
      ASSERT_NE(info, nullptr);
      ASSERT_EQ(info->length, 3);
      EXPECT_EQ(info->data[0], 6) << "the derived (reversed) form";
    }
  }
}

// Re-selecting used to leave the previous implementation's cleanup on the
// buffer, to be run later over the new implementation's memory.
TEST(TkMethodWalk, PreviousCleanupRunsOnceAndNotOverTheNextImplementation) {
  reset_stubs();
  Stub1::behaviour.attach = true;
  const TkMethodRecord r1 = {&kAlgType, 0, nullptr, &Stub1::method, nullptr};
  const TkMethodRecord r2 = {&kAlgType, 0, nullptr, &Stub2::method, nullptr};
  const TkMethodRecord *const first[] = {&r1, nullptr};
  const TkMethodRecord *const second[] = {&r2, nullptr};
  {
    // The inner scope makes the fixture's destructor run before the cleanup count is checked again
    // below.
    WalkFixture f;
    ASSERT_EQ(tk_verify_init(f.alg, nullptr, first, nullptr), 0);
    EXPECT_EQ(f.ctx->selection.implContext.cleanup, keyed_cleanup);
    ASSERT_EQ(tk_verify_init(f.alg, nullptr, second, nullptr), 0);
    EXPECT_EQ(g.cleanupCalls, 1) << "the resize ran the first implementation's cleanup";
    // Stub2 attaches nothing, so a non-null pointer here could only be left over from Stub1.
    EXPECT_EQ(f.ctx->selection.implContext.cleanup, nullptr);
    EXPECT_EQ(static_cast<KeyedState *>(f.ctx->selection.implContext.data)->magic, 0x4B000002u);
  }
  EXPECT_EQ(g.cleanupCalls, 1) << "destroy must not run the old cleanup over the new memory";
  // With the cleanup kept, destroy runs it exactly once more.
  reset_stubs();
  // The reset above cleared this flag along with the counters, so it has to be set again.
  Stub1::behaviour.attach = true;
  {
    WalkFixture f;
    ASSERT_EQ(tk_verify_init(f.alg, nullptr, first, nullptr), 0);
  }
  EXPECT_EQ(g.cleanupCalls, 1);
}

TEST(TkMethodHelpers, PublishedOnlyAfterTheMatchFromTheFirstHelperTable) {
  // Word 5 is the one to be published; its distinct value shows that the lookup led into this
  // block and not into otherBlock.
  static const uintptr_t matchBlock[8] = {0, 0, 0, 0, 0, 0xC0FFEE, 0, 0};
  static const uintptr_t otherBlock[8] = {};
  const TkMethodHelper matchHelper = {{}, matchBlock};
  const TkMethodHelper otherHelper = {{}, otherBlock};
  // A helper table has one word per list position, counted from the start of the list over all
  // records. A nonzero word at the match's position allows publication, so pos0 serves a match at
  // position 0 and pos1 one at position 1.
  static const uintptr_t pos0[4] = {1, 0, 0, 0};
  static const uintptr_t pos1[4] = {0, 1, 0, 0};
  static const uintptr_t none[4] = {0, 0, 0, 0};
  const TkMethodHelper table0 = {{}, pos0};
  const TkMethodHelper table1 = {{}, pos1};
  const TkMethodHelper tableNone = {{}, none};
  const TkMethodRecord match = {&kAlgType, 0, nullptr, &Stub1::method, &matchHelper};
  // Same type, kind and method as `match` but another helper. In the twin case it sits at position
  // 1, where table1 has a nonzero word, yet the first match at position 0 decides and its word is
  // 0.
  const TkMethodRecord twin = {&kAlgType, 0, nullptr, &Stub1::method, &otherHelper};
  const TkMethodRecord other = {&kOtherAlgType, 0, nullptr, &Stub2::method, &otherHelper};
  // Helper tables travel in the same list as the implementations but carry no method; their type
  // keeps them from matching an algorithm.
  const TkMethodRecord h0 = {&tk_helper_table_type, 0, nullptr, nullptr, &table0};
  const TkMethodRecord h1 = {&tk_helper_table_type, 0, nullptr, nullptr, &table1};
  const TkMethodRecord hNone = {&tk_helper_table_type, 0, nullptr, nullptr, &tableNone};
  struct Case {
    const char *name;
    std::vector<const TkMethodRecord *> list;
    bool published;
  };
  const Case cases[] = {
      {"helper table after the match", {&match, &h0}, true},
      {"helper table before the match", {&h0, &match}, false},
      {"zero word for the position", {&match, &hNone}, false},
      {"match at position 1", {&other, &match, &h1}, true},
      {"only the first table counts", {&match, &hNone, &h0}, false},
      {"later equal records not considered", {&match, &twin, &h1}, false},
      {"no helper table", {&match, &other}, false},
  };
  for (const Case &c : cases) {
    WalkFixture f;
    std::vector<const TkMethodRecord *> list = c.list;
    list.push_back(nullptr);
    // The call returns 0 even when nothing is published, so only the lookup that follows can tell
    // the two outcomes apart.
    ASSERT_EQ(tk_methods_push_helper(f.alg, &kAlgType, 0, &Stub1::method, list.data()), 0);
    void *value = nullptr;
    int rc = tk_info_find(f.alg, &value, &tk_method_helper_info_type);
    EXPECT_EQ(rc == 0, c.published) << c.name;
    if (rc == 0) {
      // The published value is a pointer into the helper's own block, not a copy of the word.
      EXPECT_EQ(value, &matchBlock[5]) << c.name;
      EXPECT_EQ(*static_cast<uintptr_t *>(value), 0xC0FFEEu);
    }
  }
  // Through the entry points: the verify direction matches key kind 0 only.
  const TkMethodRecord *const list[] = {&match, &h0, nullptr};
  {
    reset_stubs();
    WalkFixture f;
    ASSERT_EQ(tk_verify_init(f.alg, nullptr, list, nullptr), 0);
    void *value = nullptr;
    EXPECT_EQ(tk_info_find(f.alg, &value, &tk_method_helper_info_type), 0);
  }
  {
    reset_stubs();
    WalkFixture f;
    f.ctx->classMethods = &tk_generic_private_class;
    const TkMethodRecord priv = {&kAlgType, 1, nullptr, &Stub1::method, &matchHelper};
    const TkMethodRecord *const privList[] = {&priv, &h0, nullptr};
    // The list offers only a kind 0 record, and with the private class in place that is no match.
    // The failed call must leave the object fit for the private initialisation that follows.
    ASSERT_EQ(tk_verify_init(f.alg, nullptr, list, nullptr), TK_E_NO_METHOD);
    ASSERT_EQ(tk_private_init(f.alg, nullptr, privList, nullptr), 0);
    void *value = nullptr;
    EXPECT_EQ(tk_info_find(f.alg, &value, &tk_method_helper_info_type), 0);
  }
}

TEST(TkDigestContext, SelectUpdateOutputSizeFinalAndRelease) {
  tktest::AllocTracking tracking;
  TkOwnerRecord owner;
  tk_owner_clear(&owner);
  TkDigestContext ctx;
  // The context lives in caller storage here, so the release at the end has to free what the
  // selection allocated but not the context itself.
  ASSERT_EQ(digest_context_init(&ctx, &owner, &kDigestInfo, nullptr), &ctx);
  EXPECT_EQ(ctx.classTag, tk_ctx_class_destroy);
  EXPECT_EQ(ctx.classMethods, &tk_digest_class);
  uint8_t out[16];
  uint32_t outLen = 0;
  // Nothing is selected yet and `out` is still uninitialised, so both calls must be refused before
  // they touch the buffer.
  EXPECT_EQ(tk_method_update(&ctx, out, 1, nullptr), TK_E_NOT_INITIALISED);
  EXPECT_EQ(digest_context_final(&ctx, out, &outLen, 16, nullptr), TK_E_NOT_INITIALISED);
  ASSERT_EQ(digest_context_select(&ctx, nullptr, kSumList, nullptr), 0);
  EXPECT_EQ(ctx.selection.method, &kSumDigest);
  uint32_t size = 0;
  ASSERT_EQ(tk_method_output_size(&ctx, &size), 0);
  EXPECT_EQ(size, 8u);
  const uint8_t msg[] = {1, 2, 3, 250};
  ASSERT_EQ(tk_method_update(&ctx, msg, 4, nullptr), 0);
  // Seven bytes are one short of the 8-byte result. The refusal must not consume the digest state,
  // because the next call with enough room still has to yield the right sum.
  EXPECT_EQ(digest_context_final(&ctx, out, &outLen, 7, nullptr), TK_E_OUTPUT_SHORT);
  ASSERT_EQ(digest_context_final(&ctx, out, &outLen, 16, nullptr), 0);
  ASSERT_EQ(outLen, 8u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), sum_of(msg, 4));
  tk_method_context_release(&ctx);
  EXPECT_EQ(ctx.selection.implContext.data, nullptr);
  // Both counts are read while tracking is still active: the first shows that every block was
  // freed, the second that each was wiped.
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

// A random-generator-shaped class built from the generic operations: the
// parametrised type's value reaches the implementation as its param, and
// tk_random_generate reaches generate through class slot 3.
int stub_generate(void *context, uint8_t *out, uint32_t len, const TkCancel *cancel) {
  // Forwarding to the final operation lets the selected implementation fill the buffer, so the
  // caller sees the 0xA3 bytes written by Stub3.
  return tk_method_final(context, out, len, cancel);
}

TEST(TkGenericContext, ParametrisedTypeAndGenerateThroughAStubClass) {
  reset_stubs();
  // Works on a copy because tk_generic_class is shared and other contexts use it. The copy must
  // stay in scope until the algorithm that points to it is destroyed.
  TkContextMethods randomClass = tk_generic_class;
  randomClass.generate = stub_generate;
  // The type must be kParamInfo, since setting the info through param_getter makes that the
  // context's algorithm type.
  const TkMethodRecord rec = {&kParamInfo, 0, nullptr, &Stub3::method, nullptr};
  const TkMethodRecord *const list[] = {&rec, nullptr};
  TkAlgorithm *alg = nullptr;
  ASSERT_EQ(tk_alg_create(&alg), 0);
  const uint32_t param = 0x1234;
  ASSERT_EQ(tk_alg_set_info(alg, param_getter, &param), 0);
  auto *ctx = static_cast<TkMethodContext *>(alg->context);
  EXPECT_EQ(ctx->classMethods, &tk_generic_class);
  EXPECT_EQ(ctx->selection.algType, &kParamInfo);
  ctx->classMethods = &randomClass;
  uint8_t out[5] = {};
  EXPECT_EQ(tk_random_generate(alg, out, 5, nullptr), TK_E_RANDOM_NOT_READY);
  ASSERT_EQ(tk_alg_init_no_key(alg, nullptr, nullptr, list), 0);
  EXPECT_EQ(*static_cast<uint32_t *>(g.lastParam), 0x1234u);
  EXPECT_NE(g.lastParam, &param) << "the object's stored copy";
  ASSERT_EQ(tk_random_generate(alg, out, 5, nullptr), 0);
  for (uint8_t b : out) EXPECT_EQ(b, 0xA3);
  ASSERT_EQ(tk_verify_update(alg, out, 5, nullptr), 0);
  // Only the five bytes given to update are counted; the generate call before it adds none.
  EXPECT_EQ(static_cast<KeyedState *>(ctx->selection.implContext.data)->bytesSeen, 5u);
  EXPECT_EQ(tk_verify_final(alg, out, 5, nullptr, nullptr), TK_E_WRONG_KIND) << "no final slot";
  tk_alg_destroy(&alg);
}

// Selection, helper publication and key derivation under every allocation
// failure: destroyable, nothing leaked, everything wiped.
TEST(TkMethodWalk, EveryAllocationFailureLeavesADestroyableObject) {
  static const uintptr_t block[8] = {0, 0, 0, 0, 0, 7, 0, 0};
  // Position 1 belongs to r2. Nothing would be published for r1, whose word is 0, so finding the
  // helper also proves that the walk moved past r1.
  static const uintptr_t pos[2] = {0, 1};
  const TkMethodHelper helper = {{}, block};
  const TkMethodHelper table = {{}, pos};
  const TkMethodRecord r1 = {&kParamInfo, 0, &kDerivedKey, &Stub1::method, &helper};
  const TkMethodRecord r2 = {&kParamInfo, 0, &kDerivedKey, &Stub2::method, &helper};
  const TkMethodRecord h = {&tk_helper_table_type, 0, nullptr, nullptr, &table};
  const TkMethodRecord *const list[] = {&r1, &r2, &h, nullptr};
  // The body runs again for each failure point, so it resets the stubs and builds every object
  // anew.
  tktest::ForEachAllocFailure([&](long) {
    reset_stubs();
    Stub1::behaviour.sizeCode = ALG_E_BAD_MODULUS;  // declines: r2 is taken
    Stub2::behaviour.attach = true;
    TkAlgorithm *alg = nullptr;
    TkKey *key = nullptr;
    // If the first create fails, the second is not tried and both handles stay null; the destroy
    // calls at the end run regardless and must accept that.
    if (tk_alg_create(&alg) == 0 && tk_key_create(&key) == 0) {
      uint8_t bytes[] = {1, 2, 3, 4};
      TkItem item{bytes, 4};
      const uint32_t param = 9;
      if (tk_key_set_info(key, stored_key_getter, &item) == 0 &&
          tk_alg_set_info(alg, param_getter, &param) == 0) {
        // Only two outcomes are allowed. A failed allocation while deriving the key or publishing
        // the helper must surface as TK_E_ALLOC, neither taken for a declining record nor dropped
        // behind a success that lacks its helper.
        int rc = tk_verify_init(alg, key, list, nullptr);
        if (rc == 0) {
          void *value = nullptr;
          EXPECT_EQ(tk_info_find(alg, &value, &tk_method_helper_info_type), 0);
          EXPECT_EQ(value, &block[5]);
        } else {
          EXPECT_EQ(rc, TK_E_ALLOC);
          EXPECT_EQ(alg->flags & TK_ALG_INITIALISED, 0u);
        }
      }
    }
    tk_alg_destroy(&alg);
    tk_key_destroy(&key);
  });
}

}  // namespace
