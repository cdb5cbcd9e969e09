// DER encoder: item list, measuring, back-to-front writing with DER ordering
// of SET members, sinks, and the encode handlers.
#include "bignum/tkmem.h"
#include "toolkit/asn1.h"

namespace {

// Writes DER in two stages. der_encode_template walks the template and lets handlers append items,
// each a tag word and a piece of content, to a flat list in which marker items open and close
// groups. When the outermost entry is done, der_flush measures the list, fills a scratch buffer
// from the last item to the first, so that a content's length is known before its header is
// written, and passes the result to a sink. Items hold pointers, so their data must stay alive
// until the flush; the allocation list owns the copies made for that purpose.
const uint8_t kZeroByte[1] = {0};
const uint8_t kEndMarker[2] = {0, 0};
// Items point at one of these bytes until the flush, so the unused-bit count of a BIT STRING needs
// no allocation.
const uint8_t kUnusedCounts[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// Compared by address: the marker arrays all hold the same single byte, so their content tells
// nothing.
inline bool is_group_start(const Asn1EncodeItem *it) { return it->data == ASN1_GROUP_MARKER; }
inline bool is_group_end(const Asn1EncodeItem *it) { return it->tagWord == ASN1_T_END; }

// The tag of an encoding as one ordered number: class in the top bits, then
// the tag number (a high tag number decoded from its base-128 bytes; one
// above 2^32 - 1 sorts last), the constructed bit left out.
uint64_t tag_order_key(const uint8_t *p, uint32_t length) {
  if (length == 0) return 0;
  // The number needs 33 bits, bit 32 standing for one that is too large, so the class starts at
  // bit 33. Tag bytes BF 81 00 give number 128.
  const uint64_t cls = static_cast<uint64_t>(p[0] >> 6) << 33;
  uint64_t number = p[0] & 0x1Fu;
  if (number == 0x1F) {
    number = 0;
    for (uint32_t i = 1; i < length; ++i) {
      number = (number << 7) | (p[i] & 0x7Fu);
      if (number > UINT32_MAX) return cls | (uint64_t{1} << 32);
      if (!(p[i] & 0x80)) break;
    }
  }
  return cls | number;
}

int sink_write(Asn1Encoder *e, const uint8_t *data, uint32_t length) {
  return e->sink->methods->write(e->sink, data, length);
}

// The continuation comes without a length; its last byte must have the top bit clear, as that is
// what ends the scan.
uint32_t tag_bytes(uint32_t tagWord, const uint8_t *cont) {
  uint32_t n = 1;
  if ((tagWord & 0x1F) == 0x1F && cont) {
    for (uint32_t i = 0;; ++i) {
      ++n;
      if (!(cont[i] & 0x80)) break;
    }
  }
  return n;
}

// 127 takes one byte, 128 takes two (81 80), 256 takes three (82 01 00).
uint32_t length_bytes(uint32_t length) {
  if (length < 0x80) return 1;
  if (length < 0x100) return 2;
  if (length < 0x10000) return 3;
  if (length < 0x1000000) return 4;
  return 5;
}

// Measures the element starting at items[i]; limit is the number of items.
int measure(uint32_t *total, uint32_t *count, Asn1EncodeItem *const *items, uint32_t i,
            uint32_t limit) {
  if (i >= limit) return ASN1_E_BAD_TEMPLATE;
  const Asn1EncodeItem *first = items[i];
  if (is_group_end(first)) return ASN1_E_BAD_TEMPLATE;
  uint64_t sum = 0;
  uint32_t j = i;
  // A group's count covers both markers, so j += c lands on the next member. A lone end marker and
  // a missing one are both refused.
  if (is_group_start(first)) {
    j = i + 1;
    for (;;) {
      if (j >= limit) return ASN1_E_BAD_TEMPLATE;
      if (is_group_end(items[j])) break;
      uint32_t t = 0, c = 0;
      const int rc = measure(&t, &c, items, j, limit);
      if (rc) return rc;
      sum += t;
      if (sum > UINT32_MAX) return ASN1_E_OUTPUT_SHORT;
      j += c;
    }
    uint32_t hdr = 0;
    der_write_header(nullptr, &hdr, UINT32_MAX, first->tagWord, first->tagContinuation, nullptr,
                     static_cast<uint32_t>(sum));
    sum += hdr;
    if (sum > UINT32_MAX) return ASN1_E_OUTPUT_SHORT;
    *total = static_cast<uint32_t>(sum);
    *count = j - i + 1;
    return 0;
  }
  // Pieces marked ASN1_MORE share one header. INTEGER 128 is queued as 00 and 80: sum 2, header 2,
  // total 4, count 2.
  for (;;) {
    if (j >= limit || is_group_end(items[j]) || is_group_start(items[j]))
      return ASN1_E_BAD_TEMPLATE;
    sum += items[j]->length;
    if (sum > UINT32_MAX) return ASN1_E_OUTPUT_SHORT;
    if (!(items[j]->tagWord & ASN1_MORE)) break;
    ++j;
  }
  if ((first->tagWord & 0x1FF) != ASN1_T_ANY) {
    uint32_t hdr = 0;
    der_write_header(nullptr, &hdr, UINT32_MAX, first->tagWord, first->tagContinuation, nullptr,
                     static_cast<uint32_t>(sum));
    sum += hdr;
    if (sum > UINT32_MAX) return ASN1_E_OUTPUT_SHORT;
  }
  *total = static_cast<uint32_t>(sum);
  *count = j - i + 1;
  return 0;
}

// Releases a block after wiping it; the encoder's bookkeeping (item
// records, pointer arrays) is wiped too, so no block leaves it unwiped.
void free_wiped(void *p, size_t n) {
  if (!p) return;
  tkmem_fill(p, 0, n);
  tkmem_free(p);
}

void put_bytes(uint8_t *dst, const uint8_t *src, uint32_t n) {
  if (n) tkmem_copy(dst, src, n);
}

// Writes a header ending at dest + end; returns its size through *size.
int header_in_front(uint8_t *dest, uint32_t end, uint32_t *size, const Asn1EncodeItem *first,
                    uint32_t contentLength) {
  // The header's size depends on the length it encodes, so it is measured first and then placed to
  // end exactly where the content begins.
  uint32_t hdr = 0;
  der_write_header(nullptr, &hdr, UINT32_MAX, first->tagWord, first->tagContinuation, nullptr,
                   contentLength);
  if (hdr > end) return ASN1_E_OUTPUT_SHORT;
  der_write_header(dest + (end - hdr), &hdr, hdr, first->tagWord, first->tagContinuation, nullptr,
                   contentLength);
  *size = hdr;
  return 0;
}

}  // namespace

extern "C" {

// ---- allocation list -----------------------------------------------------------

int asn1_alloc_list_new(Asn1AllocList **head) {
  Asn1AllocList *h = static_cast<Asn1AllocList *>(tkmem_alloc(sizeof(Asn1AllocList)));
  *head = h;
  if (!h) return ASN1_E_LIST_ALLOC;
  h->count = 0;
  h->capacity = 0;
  h->entries = nullptr;
  return 0;
}

// On failure the block is not recorded and stays the caller's to free. A null cleanup means
// release with tkmem_free.
int asn1_alloc_list_add(Asn1AllocList *head, uint32_t size, void *block, void (*cleanup)(void *)) {
  if (head->count + 1 > head->capacity) {
    // Room for ten entries beyond the current count; a fresh array instead of a resize lets the
    // old one be wiped.
    const uint64_t cap = static_cast<uint64_t>(head->count) + 10;
    if (cap * sizeof(Asn1AllocEntry) > UINT32_MAX) return ASN1_E_LIST_ALLOC;
    Asn1AllocEntry *e = static_cast<Asn1AllocEntry *>(tkmem_alloc(cap * sizeof(Asn1AllocEntry)));
    if (!e) return ASN1_E_LIST_ALLOC;
    if (head->count) tkmem_copy(e, head->entries, head->count * sizeof(Asn1AllocEntry));
    free_wiped(head->entries, head->capacity * sizeof(Asn1AllocEntry));
    head->entries = e;
    head->capacity = static_cast<uint32_t>(cap);
  }
  head->entries[head->count].block = block;
  head->entries[head->count].size = size;
  head->entries[head->count].cleanup = cleanup;
  ++head->count;
  return 0;
}

int asn1_alloc_list_add0(Asn1AllocList *head, uint32_t size, void *block) {
  return asn1_alloc_list_add(head, size, block, nullptr);
}

int asn1_alloc(Asn1AllocList *head, uint32_t size, void **block) {
  void *b = tkmem_alloc(size);
  *block = nullptr;
  if (!b) return ASN1_E_LIST_ALLOC;
  // An unrecorded block would never be released by the list, so it is freed here.
  if (asn1_alloc_list_add0(head, size, b)) {
    free_wiped(b, size);
    return ASN1_E_LIST_ALLOC;
  }
  *block = b;
  return 0;
}

int asn1_alloc_copy(Asn1AllocList *head, uint32_t size, const void *source, void **block) {
  const int rc = asn1_alloc(head, size, block);
  if (rc) return rc;
  if (size) tkmem_copy(*block, source, size);
  return 0;
}

// Empties the list but keeps the entries array for reuse, so der_flush can call it between
// elements. Blocks with a cleanup go to that function, and wipe does not apply to them.
void asn1_alloc_list_release(Asn1AllocList *head, int wipe) {
  if (!head) return;
  for (uint32_t i = 0; i < head->count; ++i) {
    Asn1AllocEntry &e = head->entries[i];
    if (!e.block) continue;
    if (e.cleanup) {
      e.cleanup(e.block);
    } else {
      if (wipe) tkmem_fill(e.block, 0, e.size);
      tkmem_free(e.block);
    }
    e.block = nullptr;
  }
  head->count = 0;
}

// Copies may hold private-key numbers: they are wiped here too.
int asn1_alloc_list_free(Asn1AllocList **holder) {
  Asn1AllocList *head = *holder;
  if (!head) return 0;
  asn1_alloc_list_release(head, 1);
  free_wiped(head->entries, head->capacity * sizeof(Asn1AllocEntry));
  free_wiped(head, sizeof(Asn1AllocList));
  *holder = nullptr;
  return 0;
}

// ---- sinks ------------------------------------------------------------------------

static const Asn1SinkMethods kGrowingSink = {der_sink_growing_write};
static const Asn1SinkMethods kFixedSink = {der_sink_fixed_write};

void der_sink_growing_init(Asn1GrowingSink *sink, TkItem *out) {
  sink->methods = &kGrowingSink;
  sink->out = out;
  out->data = nullptr;
  out->length = 0;
}

// Takes a single write: a non-null out->data shows that one has happened, and another is refused.
// The block then belongs to the owner of the TkItem.
int der_sink_growing_write(Asn1Sink *sink, const uint8_t *data, uint32_t length) {
  TkItem *out = reinterpret_cast<Asn1GrowingSink *>(sink)->out;
  if (out->data) return ASN1_E_BAD_TEMPLATE;
  if (length > INT32_MAX) return ASN1_E_OUTPUT_SHORT;
  // One byte is allocated even for empty output, so that data is non-null after the write.
  uint8_t *block = static_cast<uint8_t *>(tkmem_alloc(length ? length : 1));
  if (!block) return ASN1_E_ALLOC;
  put_bytes(block, data, length);
  out->data = block;
  out->length = static_cast<int32_t>(length);
  return 0;
}

void der_sink_fixed_init(Asn1FixedSink *sink, uint8_t *buffer, uint32_t *outLength,
                         uint32_t capacity) {
  sink->methods = &kFixedSink;
  sink->buffer = buffer;
  sink->outLength = outLength;
  sink->capacity = capacity;
  *outLength = 0;
}

int der_sink_fixed_write(Asn1Sink *sink, const uint8_t *data, uint32_t length) {
  Asn1FixedSink *s = reinterpret_cast<Asn1FixedSink *>(sink);
  if (length > s->capacity) return ASN1_E_OUTPUT_SHORT;
  put_bytes(s->buffer, data, length);
  *s->outLength = length;
  return 0;
}

// ---- headers ----------------------------------------------------------------------

int der_write_header(uint8_t *destination, uint32_t *size, uint32_t room, uint32_t tagWord,
                     const uint8_t *tagContinuation, const uint8_t *content,
                     uint32_t contentLength) {
  // *size is set even when the room is too small, and a null destination just measures. Null
  // content leaves the content out of the size, though contentLength is still the length encoded.
  const uint32_t idLen = tag_bytes(tagWord, tagContinuation);
  const uint32_t lenLen = length_bytes(contentLength);
  uint64_t need = static_cast<uint64_t>(idLen) + lenLen + (content ? contentLength : 0);
  if (need > UINT32_MAX) {
    *size = UINT32_MAX;
    return ASN1_E_OUTPUT_SHORT;
  }
  *size = static_cast<uint32_t>(need);
  if (need > room) return ASN1_E_OUTPUT_SHORT;
  if (!destination) return 0;
  uint8_t *p = destination;
  *p++ = static_cast<uint8_t>(tagWord & 0xFF);
  if (idLen > 1) {
    tkmem_copy(p, tagContinuation, idLen - 1);
    p += idLen - 1;
  }
  if (lenLen == 1) {
    *p++ = static_cast<uint8_t>(contentLength);
  } else {
    *p++ = static_cast<uint8_t>(0x80 + lenLen - 1);
    // Most significant byte first: 300 is 012C in hex, so lenLen is 3 and the bytes are 82 01 2C.
    for (uint32_t i = lenLen - 1; i > 0; --i)
      *p++ = static_cast<uint8_t>(contentLength >> (8 * (i - 1)));
  }
  if (content) put_bytes(p, content, contentLength);
  return 0;
}

// Builds one element with a single-byte tag: tag 04 with AB CD gives 04 02 AB CD. The caller owns
// the block in *out.
int der_encode_tlv(uint32_t tag, const uint8_t *data, uint32_t length, uint8_t **out,
                   uint32_t *outLength) {
  *out = nullptr;
  *outLength = 0;
  if (!data && length) return ASN1_E_BAD_TEMPLATE;
  const uint8_t *content = length ? data : kZeroByte;
  uint32_t size = 0;
  int rc = der_write_header(nullptr, &size, UINT32_MAX, tag & 0xFF, nullptr, content, length);
  if (rc) return rc;
  uint8_t *block = static_cast<uint8_t *>(tkmem_alloc(size));
  if (!block) return ASN1_E_ALLOC;
  rc = der_write_header(block, &size, size, tag & 0xFF, nullptr, content, length);
  if (rc) {
    tkmem_free(block);
    return rc;
  }
  *out = block;
  *outLength = size;
  return 0;
}

// ---- encoder ------------------------------------------------------------------------

int der_encoder_init(Asn1Encoder *e, Asn1Sink *sink) {
  // All fields are set before the allocation that can fail, so der_encoder_destroy is valid after
  // a failed init too.
  e->allocList = nullptr;
  e->itemCount = 0;
  e->itemCapacity = 0;
  e->items = nullptr;
  e->scratchSize = 0;
  e->scratch = nullptr;
  e->handlerErrorPath = nullptr;
  e->sink = sink;
  return asn1_alloc_list_new(&e->allocList);
}

void der_encoder_destroy(Asn1Encoder *e) {
  if (e->scratch) {
    tkmem_fill(e->scratch, 0, e->scratchSize);
    tkmem_free(e->scratch);
  }
  e->scratch = nullptr;
  e->scratchSize = 0;
  // itemCapacity counts the records that exist, which may be fewer than the array has places for.
  for (uint32_t i = 0; i < e->itemCapacity; ++i) free_wiped(e->items[i], sizeof(Asn1EncodeItem));
  free_wiped(e->items, e->itemCapacity * sizeof(Asn1EncodeItem *));  // the rest is zero
  e->items = nullptr;
  e->itemCount = e->itemCapacity = 0;
  asn1_alloc_list_free(&e->allocList);
  asn1_error_path_free(e->handlerErrorPath);
  e->handlerErrorPath = nullptr;
}

int der_add_item(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tagContinuation,
                 const uint8_t *data, uint32_t length) {
  // A low tag field of 31 says that more tag bytes follow, so they must be given. Words with bit
  // 0x100 skip this test.
  if (!(tagWord & 0x100) && (tagWord & 0x1F) == 0x1F && !tagContinuation)
    return ASN1_E_BAD_TEMPLATE;
  if (e->itemCount == e->itemCapacity) {
    const uint64_t cap = static_cast<uint64_t>(e->itemCapacity) + 10;
    const uint64_t bytes = cap * sizeof(Asn1EncodeItem *);
    if (bytes > UINT32_MAX) return ASN1_E_ALLOC;
    Asn1EncodeItem **arr = static_cast<Asn1EncodeItem **>(tkmem_alloc(bytes));
    if (!arr) return ASN1_E_ALLOC;
    tkmem_fill(arr, 0, bytes);
    if (e->itemCapacity) tkmem_copy(arr, e->items, e->itemCapacity * sizeof(Asn1EncodeItem *));
    free_wiped(e->items, e->itemCapacity * sizeof(Asn1EncodeItem *));
    e->items = arr;
    for (int k = 0; k < 10; ++k) {
      Asn1EncodeItem *rec = static_cast<Asn1EncodeItem *>(tkmem_alloc(sizeof(Asn1EncodeItem)));
      if (!rec) return ASN1_E_ALLOC;
      // Raised per record, so after a failure halfway the count still matches the records made.
      e->items[e->itemCapacity++] = rec;
    }
  }
  Asn1EncodeItem *it = e->items[e->itemCount];
  it->data = data;
  it->length = length;
  it->tagWord = tagWord;
  it->tagContinuation = tagContinuation;
  ++e->itemCount;
  return 0;
}

int der_add_item_copy(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tagContinuation,
                      const uint8_t *data, uint32_t length) {
  // The copy belongs to allocList and lasts until der_flush releases it, so callers may pass
  // short-lived buffers.
  if (length > 0) {
    void *copy = nullptr;
    if (asn1_alloc_copy(e->allocList, length, data, &copy)) return ASN1_E_ALLOC;
    data = static_cast<const uint8_t *>(copy);
  }
  return der_add_item(e, tagWord, tagContinuation, data, length);
}

// If an entry in the group asks for indefinite length, the tag byte and 80 go to the sink at once
// and nothing is queued; with an empty list, the members are then flushed one by one. Otherwise a
// marker item is queued and the length is worked out at the flush.
int der_open_group(Asn1Encoder *e, uint32_t tagWord, const Asn1TemplateEntry *entry) {
  uint32_t n = 0;
  asn1_group_length(&n, entry);
  for (uint32_t i = 0; i < n; ++i) {
    if (entry[i].flags != ASN1_T_END && (entry[i].flags & ASN1_T_INDEFINITE)) {
      const uint8_t head[2] = {static_cast<uint8_t>(tagWord & 0xFF), 0x80};
      return sink_write(e, head, 2);
    }
  }
  return der_add_item(e, tagWord, nullptr, ASN1_GROUP_MARKER, 0);
}

int der_close_group(Asn1Encoder *e) {
  // A lone end marker means its start went straight to the sink, so the group is finished with 00
  // 00. In a queued group the start marker is still in the list and der_flush does the work.
  if (e->itemCount != 1) return 0;
  e->itemCount = 0;
  return sink_write(e, kEndMarker, 2);
}

int der_measure(uint32_t *total, uint32_t *count, Asn1EncodeItem *const *items) {
  // No item limit is known here, so the list must hold a complete element for the walk to stop.
  return measure(total, count, items, 0, UINT32_MAX);
}

// placed holds finished elements already in order. If it is 02 01 05 04 00, an element tagged 03
// passes the first and gets position 3.
int der_set_find_tag_position(uint32_t *position, const uint8_t *element, uint32_t elementLength,
                              const uint8_t *placed, uint32_t placedLength) {
  const uint64_t key = tag_order_key(element, elementLength);
  uint32_t off = 0;
  while (off < placedLength) {
    uint32_t t = 0;
    const int rc = asn1_skip_indefinite(&t, placed + off, placedLength - off);
    if (rc) return rc;
    // Equal tags (not valid in a SET) keep the template order.
    if (key <= tag_order_key(placed + off, t)) {
      *position = off;
      return 0;
    }
    off += t;
  }
  *position = placedLength;
  return 0;
}

// Orders by the encoded bytes, a shorter one first when it is a prefix of the other. Element 02 01
// 05 against 02 01 03 02 01 07 gets position 3.
int der_set_find_position(uint32_t *position, const uint8_t *element, uint32_t elementLength,
                          const uint8_t *placed, uint32_t placedLength) {
  uint32_t off = 0;
  while (off < placedLength) {
    uint32_t t = 0;
    const int rc = asn1_skip_indefinite(&t, placed + off, placedLength - off);
    if (rc) return rc;
    const uint32_t m = elementLength < t ? elementLength : t;
    int c = 0;
    for (uint32_t i = 0; i < m && c == 0; ++i)
      c = static_cast<int>(element[i]) - static_cast<int>(placed[off + i]);
    if (c < 0 || (c == 0 && elementLength < t)) {
      *position = off;
      return 0;
    }
    off += t;
  }
  *position = placedLength;
  return 0;
}

// Writes the element whose last item is items[last] so that it ends at dest + room. *count tells
// how many items it used, which lets the group loop step back to the previous member.
int der_write_backwards(uint8_t *dest, uint32_t *written, uint32_t room, uint32_t *count,
                        Asn1EncodeItem *const *items, uint32_t last) {
  const Asn1EncodeItem *end = items[last];
  uint32_t pos = room;
  if (!is_group_end(end)) {
    uint32_t k = last;
    for (;;) {
      const Asn1EncodeItem *it = items[k];
      if (it->length > pos) return ASN1_E_OUTPUT_SHORT;
      pos -= it->length;
      put_bytes(dest + pos, it->data, it->length);
      // An earlier item belongs to the same element if it is marked ASN1_MORE and is no group
      // marker.
      if (k == 0 || !(items[k - 1]->tagWord & ASN1_MORE) || is_group_end(items[k - 1]) ||
          is_group_start(items[k - 1]))
        break;
      --k;
    }
    const Asn1EncodeItem *first = items[k];
    if ((first->tagWord & 0x1FF) != ASN1_T_ANY) {
      uint32_t hdr = 0;
      const int rc = header_in_front(dest, pos, &hdr, first, room - pos);
      if (rc) return rc;
      pos -= hdr;
    }
    *written = room - pos;
    *count = last - k + 1;
    return 0;
  }
  // The end item's data pointer selects the ordering: SET OF by encoded bytes, SET by tag,
  // otherwise the order in which members were queued.
  const bool sortedSetOf = end->data == ASN1_SORTED_MARKER;
  const bool sortedSet = end->data == ASN1_SET_MARKER;
  const bool sorted = sortedSetOf || sortedSet;
  if (last == 0) return ASN1_E_BAD_TEMPLATE;
  uint32_t k = last - 1;
  // Nested groups are consumed whole by the recursive call, so the start marker met here is this
  // group's own.
  while (!is_group_start(items[k])) {
    uint32_t w = 0, c = 0;
    int rc = der_write_backwards(dest, &w, pos, &c, items, k);
    if (rc) return rc;
    pos -= w;
    if (sorted) {
      uint32_t p = 0;
      rc = sortedSet ? der_set_find_tag_position(&p, dest + pos, w, dest + pos + w, room - pos - w)
                     : der_set_find_position(&p, dest + pos, w, dest + pos + w, room - pos - w);
      if (rc) return rc;
      if (p != 0) {
        // p bytes of placed elements move down over the new one, leaving its gap behind them. With
        // w = 3 and p = 3 the gap runs from pos + 3 to pos + 6, and the overwritten element is
        // encoded again into it.
        tkmem_move(dest + pos, dest + pos + w, p);
        uint32_t w2 = 0, c2 = 0;
        rc = der_write_backwards(dest, &w2, pos + p + w, &c2, items, k);
        if (rc) return rc;
      }
    }
    // Without a start marker the index would wrap below zero.
    if (c > k) return ASN1_E_BAD_TEMPLATE;
    k -= c;
  }
  uint32_t hdr = 0;
  const int rc = header_in_front(dest, pos, &hdr, items[k], room - pos);
  if (rc) return rc;
  pos -= hdr;
  *written = room - pos;
  *count = last - k + 1;
  return 0;
}

int der_flush(Asn1Encoder *e) {
  if (e->itemCount == 0) return 0;
  uint32_t total = 0, count = 0;
  int rc = measure(&total, &count, e->items, 0, e->itemCount);
  if (rc) return rc;
  if (count != e->itemCount) return ASN1_E_BAD_TEMPLATE;
  if (total > e->scratchSize) {
    // Wiped beforehand, since a resize may move the block and leave the old bytes behind.
    if (e->scratch) tkmem_fill(e->scratch, 0, e->scratchSize);
    e->scratch = static_cast<uint8_t *>(tkmem_realloc(e->scratch, total));
    if (!e->scratch) {
      e->scratchSize = 0;
      return ASN1_E_ALLOC;
    }
    e->scratchSize = total;
  }
  uint32_t written = 0;
  rc = der_write_backwards(e->scratch, &written, total, &count, e->items, e->itemCount - 1);
  if (rc) return rc;
  // The items point into these blocks, so they go after the writing, and the item list is emptied
  // with them.
  asn1_alloc_list_release(e->allocList, 1);
  e->itemCount = 0;
  return sink_write(e, e->scratch, written);
}

// Appends one entry and its group to the item list. A handler that adds nothing leaves the choice
// to the template: a primitive entry counts as absent, a constructed one goes on to its members.
int der_encode_template(Asn1Encoder *e, const Asn1TemplateEntry *E, void *const *slots,
                        char **errorPath) {
  const uint32_t f = E->flags & ~ASN1_T_OPTIONAL;
  const uint32_t tag = f & 0x1FF;
  const bool optional = (E->flags & ASN1_T_OPTIONAL) != 0;
  // Zero marks a call that has to flush: the outermost one, or a member of an indefinite group.
  const uint32_t start = e->itemCount;
  int32_t index = -1;
  char *child = nullptr;
  *errorPath = nullptr;
  auto fail = [&](int code) { return asn1_error_path(code, E, child, index, errorPath); };
  // The handler left its path in the encoder; it is taken over here so that der_encoder_destroy
  // does not free it again.
  auto handler_fail = [&](int code) {
    child = e->handlerErrorPath;
    e->handlerErrorPath = nullptr;
    asn1_error_path_drop_first(&child);
    return fail(code);
  };
  void *v = slots[E->slotIndex];
  int rc;

  if (E->encodeHandler) {
    // 1. Handler.
    rc = E->encodeHandler(e, tag, nullptr, v);
    if (rc) return handler_fail(rc);
    if (e->itemCount > start) {
      // The iterator reported the end on its first call. Its marker is taken back so that a start
      // can go before it, giving 30 00 for a SEQUENCE OF.
      if (is_group_end(e->items[e->itemCount - 1])) {
        // No members at all: an empty SET OF / SEQUENCE OF.
        --e->itemCount;
        rc = der_open_group(e, tag, E);
        if (rc) return fail(rc);
        rc = der_add_item(e, ASN1_T_END, nullptr, nullptr, 0);
        if (rc) return fail(rc);
      }
      goto finish;
    }
  } else if (v) {
    // 2. Raw value: a complete encoding.
    const TkItem *raw = static_cast<const TkItem *>(v);
    if (raw->length < 0) return fail(ASN1_E_BAD_TEMPLATE);
    // The bytes are not copied and must stay in place until the flush.
    rc = der_add_item(e, ASN1_T_ANY, nullptr, raw->data, static_cast<uint32_t>(raw->length));
    if (rc) return fail(rc);
    goto finish;
  }

  if (!(f & 0x20)) {
    // 3. Primitive entry without a value.
    if (optional) return 0;
    return fail(ASN1_E_NO_VALUE);
  }
  if ((f & 0xC0) && !(f & ASN1_T_IMPLICIT)) {
    // 4. Explicit wrapper.
    const Asn1TemplateEntry *inner = E + 1;
    // With a primitive member that has no slot, an optional wrapper is left out instead of being
    // opened.
    if (optional && !(inner->flags & 0x20) && !slots[inner->slotIndex]) goto finish;
    rc = der_open_group(e, tag, E);
    if (rc) return fail(rc);
    rc = der_encode_template(e, inner, slots, &child);
    if (rc) return fail(rc);
    rc = der_add_item(e, ASN1_T_END, nullptr, nullptr, 0);
    if (rc) return fail(rc);
    goto finish;
  }
  if (E[1].flags == ASN1_T_END) {
    if (optional) return 0;
    return fail(ASN1_E_NO_VALUE);
  }
  if (f & ASN1_T_REPEATED) {
    // 5. SEQUENCE OF / SET OF driven by the handler as an iterator.
    if (!E->encodeHandler) return fail(ASN1_E_BAD_TEMPLATE);
    rc = der_open_group(e, tag, E);
    if (rc) return fail(rc);
    // The handler call at the top has to load element 0 into the slots. Each round encodes what
    // the slots hold, then the handler loads the next element or adds the end item. Because slots
    // are reused, member values have to be copied, as the encode handlers below do.
    for (;;) {
      ++index;
      rc = der_encode_template(e, E + 1, slots, &child);
      if (rc) return fail(rc);
      const uint32_t mark = e->itemCount;
      rc = E->encodeHandler(e, tag, nullptr, v);
      if (rc) return handler_fail(rc);
      if (e->itemCount > mark && is_group_end(e->items[e->itemCount - 1])) break;
    }
    const bool sorted = f == 0x431 || ((f & ASN1_T_IMPLICIT) && (f & ASN1_T_SORTED) && (f & 0x20));
    // The end item came from the handler; its data field now tells der_write_backwards whether to
    // sort.
    e->items[e->itemCount - 1]->data = sorted ? ASN1_SORTED_MARKER : nullptr;
    goto finish;
  }
  if (f == 0x30 || f == 0x31 || (f & ASN1_T_IMPLICIT)) {
    rc = der_open_group(e, tag, E);
    if (rc) return fail(rc);
    for (const Asn1TemplateEntry *m = E + 1; m->flags != ASN1_T_END;) {
      rc = der_encode_template(e, m, slots, &child);
      if (rc) return fail(rc);
      uint32_t n = 0;
      asn1_group_length(&n, m);
      m += n;
    }
    const bool sorted = f == 0x31 || ((f & ASN1_T_IMPLICIT) && (f & ASN1_T_SORTED) && (f & 0x20));
    rc = der_add_item(e, ASN1_T_END, nullptr, sorted ? ASN1_SET_MARKER : nullptr, 0);
    if (rc) return fail(rc);
  }

finish:
  if (start != 0) return 0;
  if (e->itemCount && is_group_end(e->items[e->itemCount - 1])) {
    rc = der_close_group(e);
    if (rc) return fail(rc);
  }
  rc = der_flush(e);
  if (rc) return fail(rc);
  return 0;
}

static int encode_with_sink(const Asn1TemplateEntry *tmpl, void *const *slots, Asn1Sink *sink) {
  Asn1Encoder enc;
  int rc = der_encoder_init(&enc, sink);
  if (rc == 0) {
    char *path = nullptr;
    rc = der_encode_template(&enc, tmpl, slots, &path);
    asn1_error_path_free(path);
  }
  der_encoder_destroy(&enc);
  return rc;
}

// Success leaves a block the caller must free. Errors are mapped to API codes, unlike
// der_encode_fixed, which returns them unmapped.
int der_encode_alloc(const Asn1TemplateEntry *tmpl, uintptr_t userContext, void *const *slots,
                     TkItem *item) {
  (void)userContext;
  Asn1GrowingSink sink;
  der_sink_growing_init(&sink, item);
  const int rc = encode_with_sink(tmpl, slots, reinterpret_cast<Asn1Sink *>(&sink));
  // A write may have succeeded before a later step failed, so the block is wiped and released.
  if (rc && item->data) {
    tkmem_fill(item->data, 0, static_cast<size_t>(item->length));
    tkmem_free(item->data);
    item->data = nullptr;
    item->length = 0;
  }
  return asn1_error_to_api(rc);
}

int der_encode_fixed(const Asn1TemplateEntry *tmpl, uintptr_t userContext, void *const *slots,
                     uint8_t *buffer, uint32_t capacity, uint32_t *outLength) {
  (void)userContext;
  Asn1FixedSink sink;
  der_sink_fixed_init(&sink, buffer, outLength, capacity);
  const int rc = encode_with_sink(tmpl, slots, reinterpret_cast<Asn1Sink *>(&sink));
  if (rc) *outLength = 0;
  return rc;
}

// ---- encode handlers -------------------------------------------------------------

int asn1_item_encode(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value) {
  const TkItem *item = static_cast<const TkItem *>(value);
  if (!item || !item->data) return 0;
  if (item->length < 0) return ASN1_E_BAD_TEMPLATE;
  return der_add_item_copy(e, tagWord, tc, item->data, static_cast<uint32_t>(item->length));
}

int asn1_item_encode_api(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value) {
  return asn1_error_to_api(asn1_item_encode(e, tagWord, tc, value));
}

// Takes an unsigned big-endian number and drops its leading zeros: 00 05 becomes 02 01 05. A null
// value pointer means absent, while an item without bytes encodes 0.
int asn1_uint_encode(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value) {
  const TkItem *item = static_cast<const TkItem *>(value);
  if (!item) return 0;
  const uint8_t *p = item->data;
  uint32_t n = (p && item->length > 0) ? static_cast<uint32_t>(item->length) : 0;
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
  int rc;
  if (n == 0) {
    // Zero keeps one content byte, 02 01 00; the empty second piece ends the chain.
    rc = der_add_item(e, tagWord | ASN1_MORE, tc, kZeroByte, 1);
    if (rc) return rc;
    return der_add_item(e, tagWord, tc, nullptr, 0);
  }
  // A set top bit would read as negative, so 80 goes out as 02 02 00 80.
  if (p[0] & 0x80) {
    rc = der_add_item(e, tagWord | ASN1_MORE, tc, kZeroByte, 1);
    if (rc) return rc;
  }
  return der_add_item_copy(e, tagWord, tc, p, n);
}

int asn1_uint_encode_api(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value) {
  return asn1_error_to_api(asn1_uint_encode(e, tagWord, tc, value));
}

int asn1_uint16_encode(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value) {
  if (!value) return 0;
  const uint16_t v = *static_cast<const uint16_t *>(value);
  uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  TkItem item{bytes, 2};
  return asn1_uint_encode(e, tagWord, tc, &item);  // content is copied
}

int asn1_uint16_encode_api(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value) {
  return asn1_error_to_api(asn1_uint16_encode(e, tagWord, tc, value));
}

// Queues up to three pieces under one header: the unused-bit count, the full bytes and the last
// byte with its unused bits cleared.
int asn1_bit_string_encode(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value) {
  const Asn1BitString *bits = static_cast<const Asn1BitString *>(value);
  if (!bits) return 0;
  const uint32_t unused = static_cast<uint32_t>(bits->unusedBits) & 0xFF;
  if (bits->length < 0) return ASN1_E_BAD_TEMPLATE;
  const uint32_t n = bits->data ? static_cast<uint32_t>(bits->length) : 0;
  if (unused != 0 && (unused > 7 || n == 0)) return ASN1_E_BAD_TEMPLATE;
  int rc = der_add_item(e, tagWord | ASN1_MORE, tc, &kUnusedCounts[unused], 1);
  if (rc) return rc;
  if (unused == 0) return der_add_item_copy(e, tagWord, tc, bits->data, n);
  if (n >= 2) {
    rc = der_add_item_copy(e, tagWord | ASN1_MORE, tc, bits->data, n - 1);
    if (rc) return rc;
  }
  // DER wants the unused bits zero: 3 unused bits give the mask F8, so AD becomes A8 and the
  // element is 03 02 03 A8.
  const uint8_t lastByte = static_cast<uint8_t>(bits->data[n - 1] & ~((1u << unused) - 1));
  return der_add_item_copy(e, tagWord, tc, &lastByte, 1);
}

int asn1_bit_string_encode_api(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc,
                               void *value) {
  return asn1_error_to_api(asn1_bit_string_encode(e, tagWord, tc, value));
}

}  // extern "C"
