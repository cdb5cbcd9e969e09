// Saved state: export of an implementation's memory as a tagged blob and
// restore of it into a fresh object.
//
// A blob is restored only into the implementation that wrote it (its id is
// half of the tag) and only at the same size.  Bytes of the implementation
// memory that hold a pointer are never taken from a blob: the restoring init
// has already derived them for this process (SHA-1's block routine from the
// processor class), and exports carry zeros in their place.
#include <cstddef>

#include "bignum/tkmem.h"
#include "toolkit/info_generic.h"
#include "toolkit/sha1.h"
#include "toolkit/tk_internal.h"

namespace {

constexpr uint32_t kTagLength = 8;

const TkStateLayout kSha1Layout = {&sha1_method, sizeof(Sha1Context), 0x53484131u /* "SHA1" */,
                                   offsetof(Sha1Context, blockFn), sizeof(Sha1BlockFn)};
const TkStateLayout *const kLayouts[] = {&kSha1Layout, nullptr};

// A method context of the toolkit: its selection of the last init.
TkSelection *selection_of(TkAlgorithm *alg) { return tkinternal::context_selection(alg); }

const TkStateLayout *layout_for(const TkSavedStateType *type, const TkMethod *method) {
  if (!method || !type->layouts) return nullptr;
  for (const TkStateLayout *const *l = type->layouts; *l; ++l)
    if ((*l)->method == method) return *l;
  return nullptr;
}

void make_tag(uint8_t tag[kTagLength], const TkSavedStateType *type, const TkStateLayout *layout) {
  tkmem_copy(tag, type->flavour, 4);
  tag[4] = static_cast<uint8_t>(layout->id >> 24);
  tag[5] = static_cast<uint8_t>(layout->id >> 16);
  tag[6] = static_cast<uint8_t>(layout->id >> 8);
  tag[7] = static_cast<uint8_t>(layout->id);
}

// Make_context of the private flavour: a generic context selecting for the
// private side, with the saved-state type as its algorithm type.
void *private_state_make_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  TkMethodContext *ctx = tk_method_context_init(nullptr, &alg->owner, type, nullptr);
  if (ctx) ctx->classMethods = &tk_generic_private_class;
  return ctx;
}

const TkAlgInfoMethods kKeylessMethods = {tk_info_push_empty, digest_make_context, nullptr, 0};
const TkAlgInfoMethods kPrivateMethods = {tk_info_push_empty, private_state_make_context, nullptr,
                                          0};
const TkSavedStateType kKeylessState = {&kKeylessMethods, {'T', 'K', 'S', 'K'}, kLayouts};
const TkSavedStateType kPrivateState = {&kPrivateMethods, {'T', 'K', 'S', 'P'}, kLayouts};

int restore_after_init(TkAlgorithm *alg, const TkSavedStateType *type, const TkItem *blob) {
  TkSelection *sel = selection_of(alg);
  if (!sel || !sel->implContext.data) return TK_E_NOT_INITIALISED;
  const TkStateLayout *layout = layout_for(type, sel->method);
  const uint32_t n = sel->implContext.length;
  if (!layout || layout->contextSize != n ||
      static_cast<uint64_t>(layout->keepOffset) + layout->keepLength > n)
    return TK_E_INFO_UNSUPPORTED;
  if (!blob || !blob->data || blob->length < 0 ||
      static_cast<uint64_t>(blob->length) != static_cast<uint64_t>(n) + kTagLength)
    return TK_E_BAD_INFO;
  uint8_t tag[kTagLength];
  make_tag(tag, type, layout);
  for (uint32_t i = 0; i < kTagLength; ++i)
    if (blob->data[i] != tag[i]) return TK_E_BAD_INFO;
  uint8_t *mem = static_cast<uint8_t *>(sel->implContext.data);
  uint8_t kept[64];
  const uint32_t keep = layout->keepLength <= sizeof kept ? layout->keepLength : 0;
  if (keep) tkmem_copy(kept, mem + layout->keepOffset, keep);
  tkmem_copy(mem, blob->data + kTagLength, n);
  if (keep) tkmem_copy(mem + layout->keepOffset, kept, keep);
  return 0;
}

}  // namespace

extern "C" {

int tk_info_saved_state(const void **descriptor) {
  *descriptor = &kKeylessState;
  return 0;
}

int tk_info_private_saved_state(const void **descriptor) {
  *descriptor = &kPrivateState;
  return 0;
}

int tk_saved_state_export(TkAlgorithm *alg, const TkSavedStateType *type, TkItem *item) {
  int rc = tk_alg_check(alg);
  if (rc) return rc;
  if (!type || !item) return TK_E_BAD_INFO;
  TkSelection *sel = selection_of(alg);
  if (!sel) return TK_E_NO_INFO;
  if (!sel->method || !sel->implContext.data) return TK_E_NOT_INITIALISED;
  const TkStateLayout *layout = layout_for(type, sel->method);
  const uint32_t n = sel->implContext.length;
  if (!layout || layout->contextSize != n ||
      static_cast<uint64_t>(layout->keepOffset) + layout->keepLength > n)
    return TK_E_INFO_UNSUPPORTED;
  const uint64_t size64 = static_cast<uint64_t>(n) + kTagLength;
  if (size64 > INT32_MAX) return TK_E_INFO_UNSUPPORTED;
  const uint32_t size = static_cast<uint32_t>(size64);

  // The cached blob lives under the flavour's identity; its block is resized
  // when another implementation (another size) was selected since.
  uint8_t *block = nullptr;
  const void *cacheId = type->flavour;  // identity of the cached blob
  if (tk_info_find(alg, &block, cacheId) != 0) {
    rc = tk_alloc(alg, &block, size);
    if (rc) return rc;
    rc = tk_info_push(alg, cacheId, block);
    if (rc) return rc;
  } else {
    const TkAllocEntry *entry = tk_alloc_find(&alg->allocList, block);
    if (!entry || entry->size != size) {
      uint8_t *resized = block;
      rc = tk_realloc(alg, &resized, size);
      for (uint32_t i = 0; i < alg->infoList.count; ++i) {
        if (alg->infoList.entries[i].type == cacheId && alg->infoList.entries[i].value == block) {
          alg->infoList.entries[i].value = resized;
          break;
        }
      }
      if (rc) return rc;
      block = resized;
    }
  }
  make_tag(block, type, layout);
  tkmem_copy(block + kTagLength, sel->implContext.data, n);
  if (layout->keepLength) tkmem_fill(block + kTagLength + layout->keepOffset, 0, layout->keepLength);
  item->data = block;
  item->length = static_cast<int32_t>(size);
  return 0;
}

int tk_saved_state_get(TkAlgorithm *alg, TkItem *item) {
  return tk_saved_state_export(alg, &kKeylessState, item);
}

int tk_private_state_get(TkAlgorithm *alg, TkItem *item) {
  return tk_saved_state_export(alg, &kPrivateState, item);
}

int tk_saved_state_restore(TkAlgorithm *alg, TkInfoGetter getter, const TkItem *blob,
                           TkMethodList last) {
  // No blob: refused before the object is touched.
  int rc = tk_alg_check(alg);
  if (rc) return rc;
  if (!blob || !blob->data) return TK_E_BAD_INFO;
  rc = tk_alg_set_info(alg, getter, nullptr);
  if (rc) return rc;
  rc = tk_alg_init_no_key(alg, nullptr, nullptr, last);
  if (rc) return rc;
  const void *type = nullptr;
  getter(&type);
  rc = restore_after_init(alg, static_cast<const TkSavedStateType *>(type), blob);
  // Never leave an object runnable on a state that was not taken.
  if (rc) alg->flags &= ~TK_ALG_INITIALISED;
  return rc;
}

int tk_alg_restore_state(TkAlgorithm *alg, const void *, const TkItem *blob, TkMethodList last) {
  return tk_saved_state_restore(alg, tk_info_saved_state, blob, last);
}

int tk_alg_restore_private_state(TkAlgorithm *alg, const void *, const TkItem *blob,
                                 TkMethodList last) {
  int rc = tk_alg_check(alg);
  if (rc) return rc;
  if (!blob || !blob->data) return TK_E_BAD_INFO;
  TkKey *key = nullptr;
  rc = tk_key_create(&key);
  if (rc) return rc;
  uint8_t zeros[4] = {0, 0, 0, 0};
  TkItem placeholder{zeros, 4};
  rc = tk_key_set_info(key, tk_info_byte_item, &placeholder);
  if (rc == 0) rc = tk_alg_set_info(alg, tk_info_private_saved_state, nullptr);
  if (rc == 0) {
    rc = tk_private_init(alg, key, last, nullptr);
    if (rc == 0) {
      rc = restore_after_init(alg, &kPrivateState, blob);
      if (rc) alg->flags &= ~TK_ALG_INITIALISED;
    }
  }
  tk_key_destroy(&key);
  return rc;
}

}  // extern "C"
