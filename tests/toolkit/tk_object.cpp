// Algorithm and key objects: handle checks, info setting and caching, the
// entry points' order of checks, and teardown under allocation failure.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/alloc_seam.h"
#include "tk_test_stubs.h"
#include "toolkit/tk.h"

namespace {

using namespace tkstub;

// The array includes the closing zero of the string, so sizeof kMessage is 20, not 19, and that
// zero is part of what gets summed.
const uint8_t kMessage[] = "the quick brown fox";

// An algorithm object holding the stub digest type, optionally initialised.
struct DigestObject {
  // Owned by this record and released in its destructor.
  TkAlgorithm *alg = nullptr;
  // Without init the object has its info and context but lacks the initialised flag, the state
  // several tests need. The checks use EXPECT because the ASSERT macros return from the function,
  // which a constructor does not allow.
  explicit DigestObject(bool init) {
    EXPECT_EQ(tk_alg_create(&alg), 0);
    EXPECT_EQ(tk_alg_set_info(alg, digest_getter, nullptr), 0);
    if (init) {
      EXPECT_EQ(tk_verify_init(alg, nullptr, kSumList, nullptr), 0);
    }
  }
  ~DigestObject() { tk_alg_destroy(&alg); }
  // A copy would hold the same handle, and the second destructor would destroy an object that is
  // already gone.
  DigestObject(const DigestObject &) = delete;
  DigestObject &operator=(const DigestObject &) = delete;
};

TEST(TkObjects, DoubleDestroyThroughOneVariable) {
  tktest::AllocTracking tracking;
  TkAlgorithm *alg = nullptr;
  ASSERT_EQ(tk_alg_create(&alg), 0);
  ASSERT_EQ(tk_alg_check(alg), 0);
  EXPECT_EQ(alg->tag, TK_TAG_ALGORITHM);
  // Destroy takes the address of the variable so that it can null it. The second call then finds
  // null and does nothing instead of reading a freed record.
  tk_alg_destroy(&alg);
  EXPECT_EQ(alg, nullptr);
  tk_alg_destroy(&alg);
  EXPECT_EQ(alg, nullptr);
  TkKey *key = nullptr;
  ASSERT_EQ(tk_key_create(&key), 0);
  EXPECT_EQ(key->tag, TK_TAG_KEY);
  tk_key_destroy(&key);
  EXPECT_EQ(key, nullptr);
  tk_key_destroy(&key);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

TEST(TkObjects, HandleChecksRejectStaleAndForeignRecords) {
  // A valid handle needs two things: self must point to the record itself and the top byte of the
  // tag must fit. The steps below spoil one of them at a time.
  TkAlgorithm fake{};
  EXPECT_EQ(tk_alg_check(nullptr), TK_E_BAD_ALGORITHM);
  fake.self = &fake;
  fake.tag = TK_TAG_KEY;  // a key's tag
  EXPECT_EQ(tk_alg_check(&fake), TK_E_BAD_ALGORITHM);
  fake.tag = TK_TAG_ALGORITHM | TK_TAG_KEYLESS | 0x55u;
  EXPECT_EQ(tk_alg_check(&fake), 0) << "only the top byte is the tag";
  fake.self = nullptr;  // destroyed
  EXPECT_EQ(tk_alg_check(&fake), TK_E_BAD_ALGORITHM);
  // The random object is optional where this check is used, so null passes; tk_random_generate,
  // which cannot work without one, refuses null itself.
  EXPECT_EQ(tk_random_check(nullptr), 0);
  EXPECT_EQ(tk_random_check(&fake), TK_E_BAD_RANDOM);

  TkKey key{};
  EXPECT_EQ(tk_key_check(nullptr), 0) << "a key is optional";
  key.self = &key;
  key.tag = TK_TAG_ALGORITHM;
  EXPECT_EQ(tk_key_check(&key), TK_E_BAD_KEY);
  // 0x86 in the low byte is what a key carries once the stub's stored form has been set, so the
  // check has to ignore it.
  key.tag = TK_TAG_KEY | 0x86u;
  EXPECT_EQ(tk_key_check(&key), 0);
  // Destroying a foreign record touches nothing but the caller's variable.
  TkAlgorithm *stale = &fake;
  // The self pointer of fake is null by now, so destroy must not treat it as its own. The record
  // lives on the stack, where a release would be an error, and its unchanged tag shows that it was
  // not wiped.
  tk_alg_destroy(&stale);
  EXPECT_EQ(stale, nullptr);
  EXPECT_EQ(fake.tag, TK_TAG_ALGORITHM | TK_TAG_KEYLESS | 0x55u);
}

// The error of each entry point, from the step that raises it.
TEST(TkObjects, EntryPointErrorsFromTheirSteps) {
  struct Case {
    const char *name;
    std::function<int()> call;
    int expected;
  };
  TkAlgorithm *fresh = nullptr;
  ASSERT_EQ(tk_alg_create(&fresh), 0);
  DigestObject ready(true), uninit(false);
  TkAlgorithm *nullCtx = nullptr;
  ASSERT_EQ(tk_alg_create(&nullCtx), 0);
  ASSERT_EQ(tk_alg_set_info_checked(nullCtx, &kInfoOnly, nullptr), 0);
  TkKey *key = nullptr;
  ASSERT_EQ(tk_key_create(&key), 0);
  TkKey badKey{};
  badKey.self = &badKey;
  badKey.tag = 0x14000000u;
  TkAlgorithm badAlg{};
  TkAlgorithm *uninitRandom = nullptr;
  ASSERT_EQ(tk_alg_create(&uninitRandom), 0);
  ASSERT_EQ(tk_alg_set_info(uninitRandom, tk_info_sha1_random, nullptr), 0);
  uint8_t out[4];
  TkItem item{const_cast<uint8_t *>(kMessage), 4};

  const Case cases[] = {
      {"update before init", [&] { return tk_verify_update(uninit.alg, kMessage, 3, nullptr); },
       TK_E_NOT_INITIALISED},
      {"final before init", [&] { return tk_verify_final(uninit.alg, out, 4, nullptr, nullptr); },
       TK_E_NOT_INITIALISED},
      {"update without info", [&] { return tk_verify_update(fresh, kMessage, 3, nullptr); },
       TK_E_NO_INFO},
      {"init without info", [&] { return tk_verify_init(fresh, nullptr, kSumList, nullptr); },
       TK_E_NO_INFO},
      {"update on a bad handle", [&] { return tk_verify_update(&badAlg, kMessage, 3, nullptr); },
       TK_E_BAD_ALGORITHM},
      {"init of a null handle", [&] { return tk_verify_init(nullptr, nullptr, kSumList, nullptr); },
       TK_E_BAD_ALGORITHM},
      {"init of an info-only type", [&] { return tk_verify_init(nullCtx, nullptr, kSumList, nullptr); },
       TK_E_WRONG_KIND},
      {"update of an info-only type", [&] { return tk_verify_update(nullCtx, kMessage, 1, nullptr); },
       TK_E_WRONG_KIND},
      {"key getter on an algorithm", [&] { return tk_alg_set_info(fresh, stored_key_getter, &item); },
       TK_E_BAD_INFO_TYPE},
      {"second ordinary type", [&] { return tk_alg_set_info(ready.alg, digest_getter, nullptr); },
       TK_E_INFO_LOCKED},
      {"add-on without its flag", [&] { return tk_alg_set_info_checked(ready.alg, &kBlock8Info, nullptr); },
       TK_E_INFO_LOCKED},
      {"private init with a foreign key", [&] { return tk_private_init(uninit.alg, &badKey, kSumList, nullptr); },
       TK_E_BAD_KEY},
      {"verify init with a foreign key", [&] { return tk_verify_init(uninit.alg, &badKey, kSumList, nullptr); },
       TK_E_BAD_KEY},
      {"final with a foreign random", [&] { return tk_verify_final(ready.alg, out, 4, &badAlg, nullptr); },
       TK_E_BAD_RANDOM},
      {"random null", [&] { return tk_random_generate(nullptr, out, 4, nullptr); }, TK_E_BAD_RANDOM},
      {"random with a stale handle", [&] { return tk_random_generate(&badAlg, out, 4, nullptr); },
       TK_E_BAD_RANDOM},
      {"random never initialised",
       [&] { return tk_random_generate(uninitRandom, out, 4, nullptr); }, TK_E_RANDOM_NOT_READY},
      {"random of another class, never initialised",
       [&] { return tk_random_generate(uninit.alg, out, 4, nullptr); }, TK_E_WRONG_KIND},
      {"random from a class without generate", [&] { return tk_random_generate(ready.alg, out, 4, nullptr); },
       TK_E_WRONG_KIND},
      {"key get on an empty key", [&] { void *v; return tk_key_get_info(key, &v, &kStoredKey); },
       TK_E_KEY_EMPTY},
      {"key get on no key", [&] { void *v; return tk_key_get_info(nullptr, &v, &kStoredKey); },
       TK_E_BAD_KEY},
      {"key set on no key", [&] { return tk_key_set_info(nullptr, stored_key_getter, &item); },
       TK_E_BAD_KEY},
      {"key set on a foreign key", [&] { return tk_key_set_info(&badKey, stored_key_getter, &item); },
       TK_E_BAD_KEY},
      {"empty key, kind not 1", [&] { return tk_key_set_info(key, kind2_key_getter, &item); },
       TK_E_WRONG_KIND},
      {"alg get on an empty object", [&] { void *v; return tk_alg_get_info(fresh, &v, &kDerivedAlgInfo); },
       TK_E_NO_INFO},
  };
  for (const Case &c : cases) {
    badKey.self = &badKey;
    EXPECT_EQ(c.call(), c.expected) << c.name;
  }
  // Nothing above changed the fresh object or the key.
  EXPECT_EQ(fresh->infoList.count, 0u);
  EXPECT_EQ(fresh->context, nullptr);
  EXPECT_EQ(key->infoList.count, 0u);
  EXPECT_EQ(key->tag, TK_TAG_KEY);
  tk_alg_destroy(&fresh);
  tk_alg_destroy(&nullCtx);
  tk_alg_destroy(&uninitRandom);
  tk_key_destroy(&key);
}

TEST(TkObjects, KeyAcceptsOneSetAndCachesDerivedForms) {
  tktest::AllocTracking tracking;
  // The stub counters are shared by all tests, and the counts below are absolute, so they have to
  // start from 0.
  reset();
  TkKey *key = nullptr;
  ASSERT_EQ(tk_key_create(&key), 0);
  uint8_t bytes[] = {1, 2, 3};
  TkItem item{bytes, 3};
  ASSERT_EQ(tk_key_set_info(key, stored_key_getter, &item), 0);
  // A successful set records the kind in the low byte of the tag; the top byte, which the handle
  // check reads, stays the same.
  EXPECT_EQ(key->tag, TK_TAG_KEY | 0x86u);
  // A key takes its info once. Even the same type with the same item is refused, so forms derived
  // from the first item can't go out of date.
  EXPECT_EQ(tk_key_set_info(key, stored_key_getter, &item), TK_E_KEY_INFO_SET);
  EXPECT_EQ(tk_key_set_info_strict(key, &kStoredKey, &item), TK_E_KEY_INFO_SET);
  EXPECT_EQ(tk_key_set_info_strict(nullptr, &kStoredKey, &item), TK_E_BAD_KEY);

  TkItem *stored = nullptr;
  ASSERT_EQ(tk_key_get_info(key, &stored, &kStoredKey), 0);
  EXPECT_NE(stored->data, bytes) << "the key holds its own copy";
  EXPECT_EQ(g.deriveCalls, 0) << "the stored form needs no derive";
  TkItem *derived = nullptr, *again = nullptr;
  // The first request computes the form and keeps it with the key; the second finds it there and
  // returns the same pointer. The caller does not free it, as it goes away with the key.
  ASSERT_EQ(tk_key_get_info(key, &derived, &kDerivedKey), 0);
  ASSERT_EQ(tk_key_get_info(key, &again, &kDerivedKey), 0);
  EXPECT_EQ(g.deriveCalls, 1) << "the derived form is computed once";
  EXPECT_EQ(derived, again);
  ASSERT_EQ(derived->length, 3);
  // The stored item begins with 1, so a first byte of 3 shows that this is the derived form and
  // not the stored item handed back.
  EXPECT_EQ(derived->data[0], 3);
  // Preset to a marker: a form that can't be derived must leave the caller's variable as it was.
  void *none = &key;
  EXPECT_EQ(tk_key_get_info(key, &none, &kUnderivableKey), TK_E_KEY_INFO_FORM);
  EXPECT_EQ(none, &key);
  tk_key_destroy(&key);
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

TEST(TkObjects, AlgorithmInfoDerivedOnceAndAddOnsFollowTheirFlags) {
  reset();
  // Left without init because info can be read and derived as soon as a type is set.
  DigestObject obj(false);
  uint32_t *word = nullptr, *again = nullptr;
  ASSERT_EQ(tk_alg_get_info(obj.alg, &word, &kDerivedAlgInfo), 0);
  ASSERT_EQ(tk_alg_get_info(obj.alg, &again, &kDerivedAlgInfo), 0);
  // The derived value is kept in the object, so the second request neither calls the stub again
  // nor returns a different address.
  EXPECT_EQ(g.getCalls, 1);
  EXPECT_EQ(word, again);
  EXPECT_EQ(*word, 0xD1D1D1D1u);
  void *value = nullptr;
  EXPECT_EQ(tk_alg_get_info(obj.alg, &value, &kBlock8Info), TK_E_NOT_SUPPORTED) << "no get slot";

  // The same call is made before and after the flag is set, so the flag alone decides. An object
  // that already has info refuses this add-on until its owner allows it.
  EXPECT_EQ(tk_alg_set_info_checked(obj.alg, &kBlock8Info, nullptr), TK_E_INFO_LOCKED);
  obj.alg->flags |= TK_ALG_ALLOW_BLOCK8;
  EXPECT_EQ(tk_alg_set_info_checked(obj.alg, &kBlock8Info, nullptr), 0);
  // This type may be added at any time and needs no flag on the object.
  EXPECT_EQ(tk_alg_set_info_checked(obj.alg, &kAnyTimeInfo, nullptr), 0);
  void *ctx = obj.alg->context;
  EXPECT_NE(ctx, nullptr);
  EXPECT_EQ(tk_info_find(obj.alg, &value, &kAnyTimeInfo), 0);
  EXPECT_EQ(obj.alg->context, ctx) << "add-ons without make_context keep the context";
  // An empty object accepts any type, add-on or not.
  TkAlgorithm *fresh = nullptr;
  ASSERT_EQ(tk_alg_create(&fresh), 0);
  EXPECT_EQ(tk_alg_set_info_checked(fresh, &kBlock8Info, nullptr), 0);
  tk_alg_destroy(&fresh);
}

TEST(TkObjects, DigestObjectRunsInitUpdateFinalAndRepeats) {
  DigestObject obj(true);
  EXPECT_NE(obj.alg->flags & TK_ALG_INITIALISED, 0u);
  // The 20 bytes go in as 10 and 10, while the expected sum is taken over all of them at once:
  // where the input is split must not change the result.
  ASSERT_EQ(tk_verify_update(obj.alg, kMessage, 10, nullptr), 0);
  ASSERT_EQ(tk_verify_update(obj.alg, kMessage + 10, sizeof kMessage - 10, nullptr), 0);
  std::vector<uint8_t> want = sum_of(kMessage, sizeof kMessage);
  // Final computes the sum and compares it with the 8 bytes it is given; it returns a verdict and
  // does not hand out the sum.
  EXPECT_EQ(tk_verify_final(obj.alg, want.data(), 8, nullptr, nullptr), 0);
  // Another init may follow a final; a wrong expectation is reported.
  ASSERT_EQ(tk_verify_init(obj.alg, nullptr, kSumList, nullptr), 0);
  ASSERT_EQ(tk_verify_update(obj.alg, kMessage, sizeof kMessage, nullptr), 0);
  // Changing a single bit in the last of the 8 bytes makes sure that the comparison reaches the
  // end.
  want[7] ^= 1;
  EXPECT_EQ(tk_verify_final(obj.alg, want.data(), 8, nullptr, nullptr), TK_E_SIGNATURE);
  EXPECT_EQ(tk_verify_final(obj.alg, want.data(), 7, nullptr, nullptr), TK_E_SIGNATURE);
}

// A failed init used to leave the object marked initialised over a
// half-rebuilt context.
TEST(TkObjects, FailedInitClearsTheInitialisedFlag) {
  DigestObject obj(true);
  // A method list ends with a null pointer, so this one is valid but offers nothing to choose
  // from.
  const TkMethodRecord *const empty[] = {nullptr};
  EXPECT_EQ(tk_verify_init(obj.alg, nullptr, empty, nullptr), TK_E_NO_METHOD);
  // The flag has to go even though the object was ready before: update relies on it alone to know
  // that the context can be used.
  EXPECT_EQ(obj.alg->flags & TK_ALG_INITIALISED, 0u);
  EXPECT_EQ(tk_verify_update(obj.alg, kMessage, 4, nullptr), TK_E_NOT_INITIALISED);
  // A failed init is not final. This one also makes the object ready again, so that the key-less
  // path below is tested from the same starting point.
  ASSERT_EQ(tk_verify_init(obj.alg, nullptr, kSumList, nullptr), 0);
  EXPECT_EQ(tk_alg_init_no_key(obj.alg, nullptr, nullptr, empty), TK_E_NO_METHOD);
  EXPECT_EQ(tk_verify_update(obj.alg, kMessage, 4, nullptr), TK_E_NOT_INITIALISED);
  EXPECT_EQ(obj.alg->tag & TK_TAG_KEYLESS, 0u) << "a failed key-less init leaves the tag";
}

TEST(TkObjects, KeylessInitMarksTheTagAndKeepsTheHandleValid) {
  DigestObject obj(false);
  TkKey *key = nullptr;
  ASSERT_EQ(tk_key_create(&key), 0);
  // The key passed here is empty, and the init still succeeds because the digest has no use for
  // it.
  ASSERT_EQ(tk_alg_init_no_key(obj.alg, key, nullptr, kSumList), 0);
  EXPECT_EQ(obj.alg->tag & TK_TAG_KEYLESS, 0u) << "only a null key marks the tag";
  ASSERT_EQ(tk_alg_init_no_key(obj.alg, nullptr, nullptr, kSumList), 0);
  // The key-less mark lies outside the top byte, so the handle check that follows still accepts
  // the object.
  EXPECT_EQ(obj.alg->tag, TK_TAG_ALGORITHM | TK_TAG_KEYLESS);
  EXPECT_EQ(tk_alg_check(obj.alg), 0);
  EXPECT_EQ(tk_verify_update(obj.alg, kMessage, 4, nullptr), 0);
  tk_key_destroy(&key);
}

TEST(TkObjects, ContextMakersThatFailOrFindNoValue) {
  tktest::AllocTracking tracking;
  {
    TkAlgorithm *alg = nullptr;
    ASSERT_EQ(tk_alg_create(&alg), 0);
    // tk_info_make_method_context without a value of its type: null -> 518.
    EXPECT_EQ(tk_alg_set_info_checked(alg, &kNoValueInfo, nullptr), TK_E_ALLOC);
    EXPECT_EQ(alg->context, nullptr);
    tk_alg_destroy(&alg);
  }
  {
    TkAlgorithm *alg = nullptr;
    ASSERT_EQ(tk_alg_create(&alg), 0);
    tkmem_test_fail_at(3);  // info array, list growth, then the context record
    EXPECT_EQ(tk_alg_set_info(alg, digest_getter, nullptr), TK_E_ALLOC);
    tkmem_test_fail_at(0);
    void *v = nullptr;
    // The info is pushed before the context is made and is not taken back, so a failed set can
    // leave an object with info but no context. Code that uses the context has to allow for that.
    EXPECT_EQ(tk_info_find(alg, &v, &kDigestInfo), 0) << "the info stays set";
    EXPECT_EQ(alg->context, nullptr);
    tk_alg_destroy(&alg);
  }
  {
    TkAlgorithm *alg = nullptr;
    ASSERT_EQ(tk_alg_create(&alg), 0);
    ASSERT_EQ(tk_alg_set_info_checked(alg, &kInfoOnly, nullptr), 0);
    // A context begins with its class tag, and for an info-only type the tag is the no-op cleanup.
    // There is no init behind it, hence TK_E_WRONG_KIND on the next line.
    EXPECT_EQ(*static_cast<TkClassTag *>(alg->context), tk_cleanup_noop);
    EXPECT_EQ(tk_alg_init_no_key(alg, nullptr, nullptr, kSumList), TK_E_WRONG_KIND);
    tk_alg_destroy(&alg);  // releases the null context too
  }
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

// A type that brings its own context replaces the current one: the old
// one is released, not lost; a maker that fails keeps the current one.
const TkAlgInfoMethods kAnyTimeDigestMethods = {tk_info_push_empty, digest_make_context, nullptr,
                                                TK_ADDON_ANY_TIME};
// Uses the digest's context maker but may be set at any time, so it can be put on an object that
// already has a digest type, and more than once.
const TkAlgInfoType kAnyTimeDigest = {&kAnyTimeDigestMethods};

TEST(TkObjects, ReplacingAContextReleasesTheOldOne) {
  tktest::AllocTracking tracking;
  {
    DigestObject obj(true);
    void *old = obj.alg->context;
    ASSERT_EQ(tk_alg_set_info_checked(obj.alg, &kAnyTimeDigest, nullptr), 0);
    // The addresses must differ because the new context is made while the old one still exists;
    // the old one is released only after the maker has succeeded.
    EXPECT_NE(obj.alg->context, old);
    // An old context that was replaced but not released would make this 5.
    EXPECT_EQ(tracking.live(), 4) << "object, entry array, info array, one context";
    tkmem_test_fail_at(2);  // the grown info array, then the context
    // Read before the call that fails, to compare with afterwards: the object must keep this
    // context, neither freed nor replaced by null.
    void *current = obj.alg->context;
    int rc = tk_alg_set_info_checked(obj.alg, &kAnyTimeDigest, nullptr);
    tkmem_test_fail_at(0);
    EXPECT_EQ(rc, TK_E_ALLOC);
    EXPECT_EQ(obj.alg->context, current);
  }
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

// A short-lived record of algorithm shape on the stack, as internal
// operations build them: init, use and teardown without create or destroy.
TEST(TkObjects, LocalAlgorithmRecordTearsDownCleanly) {
  tktest::AllocTracking tracking;
  {
    TkAlgorithm local;
    // The record starts with undefined content. Tag and self are set by hand to values that no
    // handle check accepts, so the record can't pass for a created object.
    local.tag = 0;
    local.self = nullptr;
    tk_alg_init_object(&local);
    EXPECT_EQ(local.context, nullptr);
    EXPECT_EQ(local.flags, 0u);
    ASSERT_EQ(tk_alg_set_info_checked(&local, &kDigestInfo, nullptr), 0);
    // The tk_ctx functions work on the record without the handle check of the tk_verify entry
    // points, which is what makes them usable on a local record.
    ASSERT_EQ(tk_ctx_verify_init(&local, nullptr, kSumList, nullptr), 0);
    ASSERT_EQ(tk_ctx_update(&local, kMessage, 5, nullptr), 0);
    std::vector<uint8_t> want = sum_of(kMessage, 5);
    EXPECT_EQ(tk_ctx_final(&local, want.data(), 8, nullptr, nullptr), 0);
    EXPECT_EQ(tk_verify_update(&local, kMessage, 5, nullptr), TK_E_BAD_ALGORITHM)
        << "not a handle: the entry points refuse it";
    // Releases what the record owns but not the record itself, which is on the stack. It has to be
    // called by hand, and tk_alg_destroy can't replace it, since that leaves a record that is not
    // a valid handle alone.
    tk_alg_teardown(&local);
    EXPECT_EQ(local.context, nullptr);
  }
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

// Creation and every later step under each allocation failure: the object
// is destroyable, nothing leaks, every released block was wiped.
TEST(TkObjects, EveryAllocationFailureLeavesDestroyableObjects) {
  // Every step has to cope with the failure of an earlier one: a create that fails leaves null,
  // and the blocks below test for that before they use the object.
  tktest::ForEachAllocFailure([](long) {
    TkAlgorithm *alg = nullptr;
    TkKey *key = nullptr;
    int rc = tk_alg_create(&alg);
    if (rc != 0) {
      EXPECT_EQ(rc, TK_E_ALLOC);
      EXPECT_EQ(alg, nullptr);
    }
    rc = tk_key_create(&key);
    if (rc != 0) {
      EXPECT_EQ(key, nullptr);
    }
    uint8_t bytes[] = {0, 0, 9, 8, 7};
    TkItem item{bytes, 5};
    if (key != nullptr && tk_key_set_info(key, stored_key_getter, &item) == 0) {
      TkItem *derived = nullptr;
      (void)tk_key_get_info(key, &derived, &kDerivedKey);
    }
    if (alg != nullptr && tk_alg_set_info(alg, digest_getter, nullptr) == 0) {
      // The key may be null, empty or filled at this point, depending on which allocation failed.
      // Init has to take all three, as a key is optional and the digest needs none.
      rc = tk_verify_init(alg, key, kSumList, nullptr);
      if (rc == 0) {
        // Success is demanded whichever allocation fails, so once init has succeeded, update and
        // final must not depend on getting memory.
        EXPECT_EQ(tk_verify_update(alg, kMessage, sizeof kMessage, nullptr), 0);
        std::vector<uint8_t> want = sum_of(kMessage, sizeof kMessage);
        EXPECT_EQ(tk_verify_final(alg, want.data(), 8, nullptr, nullptr), 0);
      } else {
        // Lack of memory is the only thing that can go wrong in this init, so another code would
        // mean that an earlier failure had damaged the object.
        EXPECT_EQ(rc, TK_E_ALLOC);
        EXPECT_EQ(tk_verify_update(alg, kMessage, 1, nullptr), TK_E_NOT_INITIALISED);
      }
      // Tried after a failed init as well. Its result does not matter, only that the object can
      // still be destroyed.
      uint32_t *word = nullptr;
      (void)tk_alg_get_info(alg, &word, &kDerivedAlgInfo);
    }
    // Either variable may be null here after a failed create, which destroy accepts.
    tk_alg_destroy(&alg);
    tk_key_destroy(&key);
  });
}

}  // namespace
