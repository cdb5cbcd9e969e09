// Object memory: allocation lists, info lists, item copies, secure buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/alloc_seam.h"
#include "toolkit/tk.h"

namespace {

// A bare object head, as tests build it on the stack.
struct Obj {
  // The two lists are not independent: the array behind the info list is itself a block registered
  // in the allocation list, so releasing the allocation list also releases the info entries.
  TkAllocList allocList;
  TkInfoList infoList;
  // The lists get no initial values here, so they are cleared before a test or the destructor
  // works on them.
  Obj() { tk_obj_clear_lists(this); }
  // Several tests free the list themselves before they check the tracking, so this call often
  // meets a list that is already freed and has to accept it.
  ~Obj() { tk_alloc_list_free(&allocList); }
  // A copy would share the registered blocks, and both destructors would release them.
  Obj(const Obj &) = delete;
  Obj &operator=(const Obj &) = delete;
};

// Filled by record_release. It is a global because the release callback receives nothing but the
// block, and a test that uses it has to empty it first.
std::vector<int> g_release_order;
// Release callback handed to the allocation list. It notes the number before wiping, since the
// block is the only place that holds it, and wipes before freeing because the test expects no
// block to be freed with its content still in it.
void record_release(void *block) {
  g_release_order.push_back(*static_cast<int *>(block));
  tkmem_fill(block, 0, sizeof(int));
  tkmem_free(block);
}

TEST(TkAllocList, GrowsByTenKeepsEntriesAndReleasesInOrderSkippingLostBlocks) {
  tktest::AllocTracking tracking;
  g_release_order.clear();
  Obj obj;
  // Eleven entries cross one growth step: the tenth (i = 9) still fits a capacity of 10, the
  // eleventh (i = 10) raises it to 20.
  for (int i = 0; i < 11; ++i) {
    auto *p = static_cast<int *>(tkmem_alloc(sizeof(int)));
    *p = i;
    ASSERT_EQ(tk_alloc_list_add(&obj.allocList, p, sizeof(int), record_release), 0);
    EXPECT_EQ(obj.allocList.capacity, i < 10 ? 10u : 20u);
  }
  // Growth replaces the entry array, so each entry is checked again for its block and its place.
  for (uint32_t i = 0; i < 11; ++i)
    EXPECT_EQ(*static_cast<int *>(obj.allocList.entries[i].block), static_cast<int>(i));
  // A block lost in a failed resize is skipped by the release.
  void *lost = nullptr;
  // This block becomes entry 11, the twelfth. The list has room for 20, so the failure armed below
  // hits the resize and not a growth of the list.
  ASSERT_EQ(tk_alloc(&obj, &lost, 32), 0);
  tkmem_fill(lost, 0x5A, 32);
  tkmem_test_fail_at(1);
  EXPECT_EQ(tk_realloc(&obj, &lost, 64), TK_E_ALLOC);
  EXPECT_EQ(lost, nullptr);
  // The slot stays in the list with a null block instead of being removed, which is why every walk
  // over the entries has to expect null blocks.
  EXPECT_EQ(obj.allocList.entries[11].block, nullptr);
  tk_alloc_list_release(&obj.allocList);
  // A release empties the list but keeps its array of 20 entries for further use; only
  // tk_alloc_list_free gives the array back, and only then can live() reach 0.
  EXPECT_EQ(obj.allocList.count, 0u);
  EXPECT_EQ(obj.allocList.capacity, 20u);
  EXPECT_EQ(g_release_order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  tk_alloc_list_free(&obj.allocList);
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

TEST(TkAllocList, FailedGrowthLeavesListUnchangedAndAdoptWipesTheBlock) {
  tktest::AllocTracking tracking;
  Obj obj;
  // Ten blocks fill the first capacity step exactly, so the next registration has to grow the
  // array.
  for (int i = 0; i < 10; ++i) {
    void *p = nullptr;
    ASSERT_EQ(tk_alloc(&obj, &p, 8), 0);
  }
  void *block = tkmem_alloc(24);
  tkmem_fill(block, 0x77, 24);
  tkmem_test_fail_at(1);  // the array growth
  // Adopting takes the block over even when it fails: the block is wiped and released and the
  // caller's variable nulled, so a caller must not free or use it after an error.
  EXPECT_EQ(tk_alloc_adopt(&obj, &block, 24), TK_E_ALLOC);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(obj.allocList.count, 10u);
  EXPECT_EQ(obj.allocList.capacity, 10u);
  tk_alloc_list_free(&obj.allocList);
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

TEST(TkAllocList, ReallocKeepsContentWipesOldAndRegistersUnknownBlocks) {
  tktest::AllocTracking tracking;
  Obj obj;
  uint8_t *p = nullptr;
  ASSERT_EQ(tk_realloc(&obj, &p, 4), 0);  // null: registered afresh
  ASSERT_NE(tk_alloc_find(&obj.allocList, p), nullptr);
  std::memcpy(p, "\x01\x02\x03\x04", 4);
  // Moving from 4 to 100 bytes carries the 4 old bytes over. The existing entry is updated to the
  // new address and size, so count stays 1 and the release won't meet the old address.
  ASSERT_EQ(tk_realloc(&obj, &p, 100), 0);
  EXPECT_EQ(std::memcmp(p, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(obj.allocList.count, 1u);
  EXPECT_EQ(obj.allocList.entries[0].size, 100u);
  // On shrinking, the copy is bounded by the new size: 2 of the 100 bytes are kept, as more would
  // run past the new block.
  ASSERT_EQ(tk_realloc(&obj, &p, 2), 0);
  EXPECT_EQ(std::memcmp(p, "\x01\x02", 2), 0);
  EXPECT_EQ(tracking.unwiped(), 0) << "old blocks must be wiped when the block moves";
  EXPECT_EQ(tk_alloc_find(&obj.allocList, nullptr), nullptr);
  tk_alloc_list_free(&obj.allocList);
  EXPECT_EQ(tracking.live(), 0);
}

// A block the object does not know yet (its size unknown here) is wiped
// before release too, when it moves and when the resize fails.
TEST(TkAllocList, ReallocOfAnUnregisteredBlockWipesIt) {
  for (bool fail : {false, true}) {
    tktest::AllocTracking tracking;
    Obj obj;
    // Taken straight from tkmem_alloc, so the object's list has no entry, and thus no size, for
    // it.
    auto *p = static_cast<uint8_t *>(tkmem_alloc(24));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x3C, 24);
    if (fail) tkmem_test_fail_at(1);
    // On success the block also becomes a registered one, which is why freeing the list below is
    // enough to bring live() to 0.
    EXPECT_EQ(tk_realloc(&obj, &p, 4000), fail ? TK_E_ALLOC : 0);
    tkmem_test_fail_at(0);
    EXPECT_EQ(p == nullptr, fail);
    if (!fail) {
      // Byte 23 is the last of the old 24, so the whole content has to be carried over although
      // the list never recorded a size.
      EXPECT_EQ(p[23], 0x3C);
    }
    tk_alloc_list_free(&obj.allocList);
    EXPECT_EQ(tracking.live(), 0);
    EXPECT_EQ(tracking.unwiped(), 0) << (fail ? "failed resize" : "move");
  }
}

TEST(TkInfoList, FirstMatchWinsAndMissesLeaveTheVariable) {
  Obj obj;
  int a = 1, b = 2;
  // Types are told apart by address, not by content: both chars hold 0 and still act as two
  // different types.
  const char type1 = 0, type2 = 0;
  // The address of obj is a marker that no entry holds, so a miss that wrote to the variable would
  // show.
  void *value = &obj;
  EXPECT_EQ(tk_info_find(&obj, &value, &type1), TK_E_NOT_SUPPORTED);
  EXPECT_EQ(value, &obj);
  ASSERT_EQ(tk_info_push(&obj, &type1, &a), 0);
  // A second entry of the same type is accepted, but the search runs from the front, so it stays
  // hidden behind the first: the result is &a, not &b.
  ASSERT_EQ(tk_info_push(&obj, &type1, &b), 0);
  EXPECT_EQ(tk_info_find(&obj, &value, &type1), 0);
  EXPECT_EQ(value, &a);
  value = &obj;
  EXPECT_EQ(tk_info_find(&obj, &value, &type2), TK_E_NOT_SUPPORTED);
  EXPECT_EQ(value, &obj);
  EXPECT_EQ(obj.infoList.count, 2u);
  // Reset empties both lists; the object is usable again.
  tk_alloc_list_reset(&obj);
  // The reset releases the info array along with the other blocks, so the info list must be
  // emptied in the same step or its entries would point to freed memory.
  EXPECT_EQ(obj.infoList.count, 0u);
  EXPECT_EQ(obj.infoList.entries, nullptr);
  EXPECT_EQ(tk_info_find(&obj, &value, &type1), TK_E_NOT_SUPPORTED);
  ASSERT_EQ(tk_info_push(&obj, &type2, &b), 0);
  EXPECT_EQ(tk_info_find(&obj, &value, &type2), 0);
}

// A failed push used to empty the whole list; it must keep what was there.
TEST(TkInfoList, FailedPushKeepsEarlierEntries) {
  tktest::AllocTracking tracking;
  Obj obj;
  const char t1 = 0, t2 = 0, t3 = 0;
  int v1 = 1, v2 = 2;
  ASSERT_EQ(tk_info_push(&obj, &t1, &v1), 0);
  ASSERT_EQ(tk_info_push(&obj, &t2, &v2), 0);
  for (long n = 1; n <= 2; ++n) {  // the new array, or the first list growth
    tkmem_test_fail_at(n);
    int rc = tk_info_push(&obj, &t3, &v1);
    tkmem_test_fail_at(0);
    // A push that needs fewer than n allocations succeeds, and then there is no failure left to
    // examine.
    if (rc == 0) break;
    EXPECT_EQ(rc, TK_E_ALLOC);
    void *value = nullptr;
    // The old entries survive only if the list switches to a new array after every allocation has
    // succeeded.
    EXPECT_EQ(obj.infoList.count, 2u);
    EXPECT_EQ(tk_info_find(&obj, &value, &t1), 0);
    EXPECT_EQ(value, &v1);
    EXPECT_EQ(tk_info_find(&obj, &value, &t2), 0);
    EXPECT_EQ(value, &v2);
  }
  tk_alloc_list_free(&obj.allocList);
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

// The tag in front puts both items at a non-zero offset and gives the test a field that the copy
// must leave alone.
struct TwoItems {
  uint32_t tag;
  TkItem first;
  TkItem second;
};

TEST(TkCopyItems, DropsLeadingZeroBytes) {
  struct Case {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {{0, 0, 1, 2}, {1, 2}}, {{0, 0, 0}, {}}, {{}, {}}, {{0x80}, {0x80}}, {{1, 0, 0}, {1, 0, 0}},
  };
  // Only the addresses in this record matter: each position points to an item inside it, and its
  // distance from the start selects the same item in src and dst.
  static const TwoItems reference{};
  // Listed against the layout on purpose: the result of each item must not depend on the order of
  // the positions.
  const TkItem *const positions[] = {&reference.second, &reference.first};
  for (const Case &c : cases) {
    tktest::AllocTracking tracking;
    {
      Obj obj;
      std::vector<uint8_t> in = c.in;
      uint8_t other[] = {0, 9};
      TwoItems src{7, {in.data(), static_cast<int32_t>(in.size())}, {other, 2}};
      TwoItems dst{};
      ASSERT_EQ(tk_copy_items(&dst, &src, &reference, positions, 2, &obj), 0);
      EXPECT_EQ(dst.tag, 0u) << "only the items are written";
      // Only zeros at the front go: {0, 0, 1, 2} leaves length 2 and {0, 0, 0} leaves 0, while {1,
      // 0, 0} keeps all 3 bytes.
      ASSERT_EQ(dst.first.length, static_cast<int32_t>(c.out.size()));
      EXPECT_NE(dst.first.data, nullptr) << "even empty items hold a registered block";
      EXPECT_EQ(std::vector<uint8_t>(dst.first.data, dst.first.data + dst.first.length), c.out);
      ASSERT_EQ(dst.second.length, 1);
      EXPECT_EQ(dst.second.data[0], 9);
      EXPECT_NE(dst.first.data, in.data()) << "copied into object memory";
      EXPECT_EQ(obj.allocList.count, 2u);
    }
    // The inner scope has ended by now, so the destructor of obj has released its blocks before
    // they are counted.
    EXPECT_EQ(tracking.live(), 0);
    EXPECT_EQ(tracking.unwiped(), 0);
  }
}

TEST(TkCopyItems, FailureKeepsEarlierItemsAndLeavesTheRestUntouched) {
  tktest::AllocTracking tracking;
  {
    Obj obj;
    static const TwoItems reference{};
    const TkItem *const positions[] = {&reference.first, &reference.second};
    uint8_t a[] = {5}, b[] = {6};
    TwoItems src{0, {a, 1}, {b, 1}};
    TwoItems dst{};
    dst.second.length = 77;
    tkmem_test_fail_at(3);  // first copy, list growth, then the second copy
    EXPECT_EQ(tk_copy_items(&dst, &src, &reference, positions, 2, &obj), TK_E_ALLOC);
    tkmem_test_fail_at(0);
    // The item copied before the failure stays valid in dst. Its block belongs to obj, so the
    // caller has nothing to undo.
    ASSERT_EQ(dst.first.length, 1);
    EXPECT_EQ(dst.first.data[0], 5);
    EXPECT_EQ(dst.second.data, nullptr);
  }
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

int g_cleanups = 0;
void *g_cleanup_data = nullptr;
// The buffer passes only its data to the cleanup, so the count is kept in a global that each test
// sets to 0 first.
void count_cleanup(void *data) {
  ++g_cleanups;
  g_cleanup_data = data;
}

TEST(TkSecureBuffer, ResizeRunsCleanupWipesAndKeepsSameSize) {
  tktest::AllocTracking tracking;
  TkSecureBuffer buf;
  // The buffer is declared without values, and a resize looks at the data, length and cleanup it
  // already has.
  tk_secbuf_clear(&buf);
  ASSERT_EQ(tk_secbuf_resize(&buf, 64), 0);
  tkmem_fill(buf.data, 0xAB, 64);
  void *same = buf.data;
  g_cleanups = 0;
  buf.cleanup = count_cleanup;
  ASSERT_EQ(tk_secbuf_resize(&buf, 64), 0);
  EXPECT_EQ(g_cleanups, 1) << "the cleanup runs even when the size stays";
  EXPECT_EQ(buf.data, same);
  EXPECT_EQ(static_cast<uint8_t *>(buf.data)[63], 0xAB) << "same size keeps the bytes";
  ASSERT_EQ(tk_secbuf_resize(&buf, 128), 0);
  EXPECT_EQ(g_cleanups, 1) << "a cleanup runs once, then it is dropped";
  // The first 64 bytes are where 0xAB stood before, so zeros here show that nothing of the old
  // content reaches the resized buffer.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(static_cast<uint8_t *>(buf.data)[i], 0) << i;
  ASSERT_EQ(tk_secbuf_resize(&buf, 0), 0);
  EXPECT_EQ(buf.length, 0u);
  EXPECT_NE(buf.data, nullptr) << "size 0 counts as one byte";
  tk_secbuf_destroy(&buf);
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

// A failing resize used to keep the cleanup with a null buffer, and the next
// destroy ran it on null.
TEST(TkSecureBuffer, FailedResizeDropsTheCleanupAndCanBeDestroyed) {
  tktest::AllocTracking tracking;
  TkSecureBuffer buf;
  tk_secbuf_clear(&buf);
  ASSERT_EQ(tk_secbuf_resize(&buf, 32), 0);
  tkmem_fill(buf.data, 0x11, 32);
  buf.cleanup = count_cleanup;
  g_cleanups = 0;
  tkmem_test_fail_at(1);
  EXPECT_EQ(tk_secbuf_resize(&buf, 4096), TK_E_ALLOC);
  tkmem_test_fail_at(0);
  EXPECT_EQ(g_cleanups, 1);
  // A failed resize does not keep the old buffer: its bytes are gone and all three fields are
  // empty, unlike a failed info push, which leaves the list as it was.
  EXPECT_EQ(buf.data, nullptr);
  EXPECT_EQ(buf.length, 0u);
  EXPECT_EQ(buf.cleanup, nullptr);
  buf.cleanup = count_cleanup;  // even a cleanup attached to an empty buffer
  tk_secbuf_destroy(&buf);
  EXPECT_EQ(g_cleanups, 1) << "no cleanup on a null buffer";
  ASSERT_EQ(tk_secbuf_resize(&buf, 8), 0) << "a destroyed buffer can be prepared again";
  tk_secbuf_destroy(&buf);
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

TEST(TkOwnerRecord, ClearDestroyAndNullDestroy) {
  tktest::AllocTracking tracking;
  TkOwnerRecord owner;
  // A value other than 0 shows that the clear really writes this field.
  owner.reserved = 99;
  tk_owner_clear(&owner);
  EXPECT_EQ(owner.reserved, 0u);
  EXPECT_EQ(owner.scratch.data, nullptr);
  ASSERT_EQ(tk_secbuf_resize(&owner.scratch, 16), 0);
  tkmem_fill(owner.scratch.data, 0x42, 16);
  tk_owner_destroy(&owner);
  tk_owner_destroy(nullptr);
  EXPECT_EQ(tracking.live(), 0);
  EXPECT_EQ(tracking.unwiped(), 0);
}

// Every allocation of a busy object may fail: the object is still
// released with nothing leaked and every block wiped.
TEST(TkObjectMemory, EveryAllocationFailureLeavesAReleasableObject) {
  tktest::ForEachAllocFailure([](long) {
    Obj obj;
    const char t = 0;
    // Twelve rounds leave up to twelve blocks plus the info array in the allocation list. That is
    // more than its first capacity of 10, so the growth of the list is among the allocations that
    // fail.
    for (int i = 0; i < 12; ++i) {
      uint8_t *p = nullptr;
      // After a failure the next round continues on the same object, which therefore has to stay
      // usable and not just releasable.
      if (tk_alloc_copy(&obj, &p, "secret bytes", 12) != 0) continue;
      // A failed resize has nulled p, so the fill below must be skipped.
      if (tk_realloc(&obj, &p, 40) != 0) continue;
      tkmem_fill(p, 0x3C, 40);
      (void)tk_info_push(&obj, &t, p);
    }
    static const TwoItems reference{};
    const TkItem *const positions[] = {&reference.first, &reference.second};
    uint8_t a[] = {0, 1, 2}, b[] = {3};
    TwoItems src{0, {a, 3}, {b, 1}}, dst{};
    (void)tk_copy_items(&dst, &src, &reference, positions, 2, &obj);
  });
}

}  // namespace
