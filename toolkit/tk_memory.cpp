// Object memory: allocation lists, info lists, secure buffers, owner records.
#include <cstddef>
#include <cstdint>

#include "toolkit/tk.h"

namespace {

// Ties memory to an algorithm or key object so that it can all be released together. Blocks enter
// the object's allocation list with their size, and releasing the list runs each block's cleanup
// routine or wipes and frees it. The info list pairs a type's address with a value; its array is
// itself a block in the allocation list, so whoever releases that list must clear the info list
// too. Secure buffers stand outside the list, each holding one block with an optional cleanup
// routine, and owner records wrap such a buffer.
constexpr uint32_t kAllocGrowth = 10;

TkObjectHead *head_of(void *object) { return static_cast<TkObjectHead *>(object); }

// Fills and frees a block the toolkit owns.
void wipe_free(void *block, size_t size) {
  if (block == nullptr) return;
  tkmem_fill(block, 0, size);
  tkmem_free(block);
}

}  // namespace

extern "C" {

void tk_alloc_list_zero(TkAllocList *list) {
  list->count = 0;
  list->capacity = 0;
  list->entries = nullptr;
}

// Forgets both lists without freeing anything, so it suits only a fresh object or one whose blocks
// are already released.
void tk_obj_clear_lists(void *object) {
  TkObjectHead *obj = head_of(object);
  tk_alloc_list_zero(&obj->allocList);
  obj->infoList.count = 0;
  obj->infoList.entries = nullptr;
}

// A full list moves to an array with ten more places: count 10 at capacity 10 becomes capacity 20.
// On failure the list is unchanged and the block still belongs to the caller.
int tk_alloc_list_add(TkAllocList *list, void *block, uint32_t size, void (*cleanup)(void *)) {
  if (list->count + 1u > list->capacity) {
    const uint32_t capacity = list->count + kAllocGrowth;
    // The unsigned sum wraps for a count within ten of the 32-bit limit, which would otherwise
    // yield an array smaller than the one it replaces.
    if (capacity < list->count) return TK_E_ALLOC;
    auto *grown = static_cast<TkAllocEntry *>(tkmem_alloc(sizeof(TkAllocEntry) * capacity));
    if (grown == nullptr) return TK_E_ALLOC;
    tkmem_copy(grown, list->entries, sizeof(TkAllocEntry) * list->count);
    wipe_free(list->entries, sizeof(TkAllocEntry) * list->capacity);
    list->entries = grown;
    list->capacity = capacity;
  }
  TkAllocEntry &entry = list->entries[list->count];
  entry.block = block;
  entry.size = size;
  entry.cleanup = cleanup;
  list->count += 1;
  return 0;
}

// Takes the block over in either case: it is registered on success, and on failure wiped, freed
// and the caller's pointer nulled, so the caller must not free it again.
int tk_alloc_adopt(void *object, void **block, uint32_t size) {
  int rc = tk_alloc_list_add(&head_of(object)->allocList, *block, size, nullptr);
  if (rc != 0) {
    wipe_free(*block, size);
    *block = nullptr;
  }
  return rc;
}

int tk_alloc(void *object, void **block, uint32_t size) {
  *block = tkmem_alloc(size);
  if (*block == nullptr) return TK_E_ALLOC;
  return tk_alloc_adopt(object, block, size);
}

int tk_alloc_copy(void *object, void **block, const void *source, uint32_t size) {
  int rc = tk_alloc(object, block, size);
  if (rc == 0) tkmem_copy(*block, source, size);
  return rc;
}

TkAllocEntry *tk_alloc_find(TkAllocList *list, const void *block) {
  // A null must not match, because an entry whose block was lost in a failed tk_realloc stays in
  // the list with a null block.
  if (block == nullptr) return nullptr;
  for (uint32_t i = 0; i < list->count; ++i) {
    if (list->entries[i].block == block) return &list->entries[i];
  }
  return nullptr;
}

// A registered block moves into a fresh allocation so that the old bytes can
// be wiped before they go back to the heap; an unregistered block (whose
// size is unknown here) goes through tkmem_realloc, which wipes it as well.
int tk_realloc(void *object, void **block, uint32_t size) {
  TkAllocEntry *entry = tk_alloc_find(&head_of(object)->allocList, *block);
  if (entry == nullptr) {
    void *resized = tkmem_realloc(*block, size);
    *block = resized;
    if (resized == nullptr) return TK_E_ALLOC;
    return tk_alloc_adopt(object, block, size);
  }
  // Size 0 still allocates one byte, while the entry records 0 as its size.
  void *grown = tkmem_alloc(size == 0 ? 1 : size);
  if (grown == nullptr) {
    // Unlike the standard realloc, a failure here also gives up the old block, so its contents are
    // lost to the caller.
    wipe_free(entry->block, entry->size);
    entry->block = nullptr;
    *block = nullptr;
    return TK_E_ALLOC;
  }
  // Copies the smaller of the two sizes: 16 bytes when going from 16 to 40, and also 16 when going
  // from 40 to 16.
  tkmem_copy(grown, entry->block, entry->size < size ? entry->size : size);
  wipe_free(entry->block, entry->size);
  entry->block = grown;
  entry->size = size;
  *block = grown;
  return 0;
}

// Empties the list but keeps the array and its capacity, so that later additions can reuse it.
void tk_alloc_list_release(TkAllocList *list) {
  for (uint32_t i = 0; i < list->count; ++i) {
    TkAllocEntry &entry = list->entries[i];
    if (entry.block == nullptr) continue;
    if (entry.cleanup != nullptr) {
      entry.cleanup(entry.block);
    } else {
      wipe_free(entry.block, entry.size);
    }
    entry.block = nullptr;
  }
  list->count = 0;
}

void tk_alloc_list_free(TkAllocList *list) {
  tk_alloc_list_release(list);
  wipe_free(list->entries, sizeof(TkAllocEntry) * list->capacity);
  tk_alloc_list_zero(list);
}

void tk_alloc_list_reset(void *object) {
  TkObjectHead *obj = head_of(object);
  tk_alloc_list_release(&obj->allocList);
  // The info array was one of the blocks just released, so its pointer must not survive.
  obj->infoList.count = 0;
  obj->infoList.entries = nullptr;
}

// The list grows by exactly one entry into a new array; the old array stays
// in place until the new one holds its entries, so a failed push loses
// nothing.
int tk_info_push(void *object, const void *type, void *value) {
  TkObjectHead *obj = head_of(object);
  TkInfoList &info = obj->infoList;
  const uint32_t count = info.count;
  const uint32_t bytes = static_cast<uint32_t>(sizeof(TkInfoEntry) * (count + 1u));
  auto *grown = static_cast<TkInfoEntry *>(tkmem_alloc(bytes));
  if (grown == nullptr) return TK_E_ALLOC;
  // The first push finds no entry and has to register the new array. Later pushes add nothing to
  // the allocation list, so this pointer stays valid until the entry is switched to the new array
  // below.
  TkAllocEntry *entry = tk_alloc_find(&obj->allocList, info.entries);
  if (entry == nullptr) {
    void *block = grown;
    int rc = tk_alloc_adopt(object, &block, bytes);
    if (rc != 0) return rc;
  }
  if (count != 0) tkmem_copy(grown, info.entries, sizeof(TkInfoEntry) * count);
  grown[count].type = type;
  grown[count].value = value;
  if (entry != nullptr) {
    wipe_free(entry->block, entry->size);
    entry->block = grown;
    entry->size = bytes;
  }
  info.entries = grown;
  info.count = count + 1u;
  return 0;
}

// The return code alone tells whether the type is present, since a stored value may be null. With
// duplicates the earliest entry wins.
int tk_info_find(void *object, void **value, const void *type) {
  const TkInfoList &info = head_of(object)->infoList;
  if (info.entries == nullptr || info.count == 0) return TK_E_NOT_SUPPORTED;
  for (uint32_t i = 0; i < info.count; ++i) {
    if (info.entries[i].type == type) {
      *value = info.entries[i].value;
      return 0;
    }
  }
  return TK_E_NOT_SUPPORTED;
}

int tk_info_push_empty(const TkAlgInfoType *type, TkAlgorithm *object, const void *info) {
  (void)info;
  return tk_info_push(object, type, nullptr);
}

// The positions point at items inside the record at base; their distances from base locate the
// same items in the source and destination.
int tk_copy_items(void *dst, const void *src, const void *base, const TkItem *const *positions,
                  uint32_t count, void *object) {
  auto item_at = [base, positions](const void *record, uint32_t i) {
    const ptrdiff_t offset = reinterpret_cast<const char *>(positions[i]) -
                             static_cast<const char *>(base);
    return reinterpret_cast<const TkItem *>(static_cast<const char *>(record) + offset);
  };
  // Every item is checked before any is copied: a negative length, or bytes
  // claimed behind a null pointer, refuse the whole record.
  for (uint32_t i = 0; i < count; ++i) {
    const TkItem *from = item_at(src, i);
    if (from->length < 0 || (from->data == nullptr && from->length > 0)) return TK_E_BAD_INFO;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const TkItem *from = item_at(src, i);
    auto *to = const_cast<TkItem *>(item_at(dst, i));
    const uint8_t *p = from->data;
    int32_t n = from->length;
    // Drops leading zero bytes: 00 00 01 02 with length 4 becomes 01 02 with length 2, and an item
    // of zeros only ends with length 0.
    while (n > 0 && *p == 0) {
      ++p;
      --n;
    }
    to->length = n;
    int rc = tk_alloc_copy(object, &to->data, p, static_cast<uint32_t>(n));
    // Items copied before the failure stay registered with the object and go when its list is
    // released.
    if (rc != 0) return rc;
  }
  return 0;
}

void tk_secbuf_clear(TkSecureBuffer *buffer) {
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->cleanup = nullptr;
}

// The cleanup routine belongs to the content it was attached for: it runs
// only while that content exists and is dropped once it has run.
void tk_secbuf_destroy(TkSecureBuffer *buffer) {
  if (buffer->data != nullptr && buffer->cleanup != nullptr) buffer->cleanup(buffer->data);
  wipe_free(buffer->data, buffer->length);
  tk_secbuf_clear(buffer);
}

int tk_secbuf_resize(TkSecureBuffer *buffer, uint32_t size) {
  // The cleanup runs even if the size stays the same, because the caller is about to put new
  // content in the buffer.
  if (buffer->cleanup != nullptr) {
    if (buffer->data != nullptr) buffer->cleanup(buffer->data);
    buffer->cleanup = nullptr;
  }
  // An equal size keeps the block with its old bytes, so a caller that needs zeros has to fill it.
  if (buffer->length == size) return 0;
  if (buffer->data != nullptr) tkmem_fill(buffer->data, 0, buffer->length);
  void *resized = tkmem_realloc(buffer->data, size);
  if (resized == nullptr) {
    tk_secbuf_clear(buffer);
    return TK_E_ALLOC;
  }
  buffer->data = resized;
  buffer->length = size;
  return 0;
}

void tk_owner_clear(TkOwnerRecord *owner) {
  tk_secbuf_clear(&owner->scratch);
  owner->reserved = 0;
}

void tk_owner_destroy(TkOwnerRecord *owner) {
  if (owner == nullptr) return;
  tk_secbuf_destroy(&owner->scratch);
}

}  // extern "C"
