// BER decoder: headers, the template walk, chunked delivery, the stream reader
// and the decode handlers.
#include <algorithm>

#include "bignum/tkmem.h"
#include "toolkit/asn1.h"

namespace {

// Reads BER by walking a template array over the input: asn1_decode_template checks one entry's
// tag, recurses into the members and then hands the element to a decode handler or a raw TkItem.
// Without a reader the input is one buffer and raw items point into it. With a reader, a window is
// refilled from a source; reader->position marks the next unread byte, and pointers are taken
// afresh after calls that may move the window. Elements that outgrow the window are grown for,
// delivered in chunks or read member by member, as the flags ask.
constexpr uint32_t kMore = ASN1_MORE;

// Header reader; complete tells whether total, tag and content were set
// (a truncated element with a whole header still reports them).
int read_header(uint32_t *total, uint32_t *tag, uint32_t *extraTagBytes, TkItem *content,
                const uint8_t *in, uint32_t length, bool *complete) {
  *complete = false;
  if (length < 1 || !in) return ASN1_E_TRUNCATED;
  const uint32_t t = in[0];
  uint32_t extra = 0;
  // Low five bits all set announce a tag number in the bytes that follow; the last of them has its
  // top bit clear. They are counted in extra, and tag keeps just the first byte.
  if ((t & 0x1F) == 0x1F) {
    for (;;) {
      if (1 + extra >= length) return ASN1_E_TRUNCATED;
      const uint8_t b = in[1 + extra];
      ++extra;
      if (!(b & 0x80)) break;
    }
  }
  const uint64_t lenPos = 1 + static_cast<uint64_t>(extra);
  if (lenPos >= length) return ASN1_E_TRUNCATED;
  const uint8_t b = in[lenPos];
  uint64_t headerLen = lenPos + 1;
  uint64_t contentLen = 0;
  if (b <= 0x7F) {
    contentLen = b;
  } else if (b == 0x80) {
    // Indefinite length is allowed on constructed elements alone. A total of 0 reports it, which
    // no definite element can have, since its header takes at least 2 bytes.
    if (!(t & 0x20)) return ASN1_E_BAD_ENCODING;
    *total = 0;
    *tag = t;
    *extraTagBytes = extra;
    content->data = const_cast<uint8_t *>(in + headerLen);
    content->length = 0;
    *complete = true;
    return 0;
  } else if (b <= 0x84) {
    const uint32_t n = b - 0x80u;
    if (headerLen + n > length) return ASN1_E_TRUNCATED;
    // Big-endian length of up to four bytes: 82 01 00 gives n = 2 and contentLen = 256.
    for (uint32_t i = 0; i < n; ++i) contentLen = (contentLen << 8) | in[headerLen + i];
    headerLen += n;
  } else {
    return ASN1_E_BAD_ENCODING;
  }
  const uint64_t sum = headerLen + contentLen;  // 64-bit: nothing wraps
  *tag = t;
  *extraTagBytes = extra;
  content->data = const_cast<uint8_t *>(in + headerLen);
  content->length = static_cast<int32_t>(static_cast<uint32_t>(contentLen));
  *complete = true;
  if (sum > length) {
    // Element runs past the input; the caller may stream it.  A declared
    // length that does not fit 32 bits can never be delivered.
    *total = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    if (sum > UINT32_MAX) *complete = false;
    return ASN1_E_TRUNCATED;
  }
  *total = static_cast<uint32_t>(sum);
  return 0;
}

inline uint32_t content_len(const TkItem &c) { return static_cast<uint32_t>(c.length); }

// Measures one element. A definite one is known from its header and its content is not looked
// into, so depth grows with nested indefinite elements.
int skip_element(uint32_t *total, const uint8_t *in, uint32_t length, uint32_t depth) {
  uint32_t t, tag, extra;
  TkItem content;
  bool complete;
  int rc = read_header(&t, &tag, &extra, &content, in, length, &complete);
  if (rc) return rc;
  if (t != 0) {
    *total = t;
    return 0;
  }
  // Indefinite: walk the nested elements, with a bound on the nesting depth.
  if (depth > ASN1_MAX_DEPTH) return ASN1_E_BAD_ENCODING;
  const uint64_t headerLen = static_cast<uint64_t>(extra) + 2;
  uint64_t sum = 0;
  for (;;) {
    // The header and the children counted so far never exceed length, because each child is
    // bounded below, so the subtraction cannot wrap.
    const uint64_t left = length - headerLen - sum;
    if (left < 2) return ASN1_E_TRUNCATED;
    const uint8_t *p = in + headerLen + sum;
    if (p[0] == 0 && p[1] == 0) {
      *total = static_cast<uint32_t>(sum + headerLen + 2);
      return 0;
    }
    uint32_t child = 0;
    // The last two bytes are withheld from the child, as the end marker must still fit. 30 80 02
    // 01 05 00 00 gives headerLen 2, one child of 3 and a total of 7.
    rc = skip_element(&child, p, static_cast<uint32_t>(left - 2), depth + 1);
    if (rc) return rc;
    sum += child;
  }
}

inline void *slot_of(const Asn1TemplateEntry *e, void *const *slots) {
  return slots[e->slotIndex];
}

inline bool is_end(const Asn1TemplateEntry *e) { return e->flags == ASN1_T_END; }

uint32_t group_len(const Asn1TemplateEntry *e) {
  uint32_t n = 0;
  asn1_group_length(&n, e);
  return n;
}

int reader_refill(Asn1Reader *r, const uint8_t **p, uint32_t *l) {
  return r->methods->fill(r, p, l);
}

// Source read into the window's free room; marks the end of input.
int reader_read_more(Asn1Reader *r) {
  // A read that leaves free room is taken as the end of input, after which the source is not
  // called again.
  if (r->endOfInput) return 0;
  const uint32_t room = r->capacity - r->filled;
  uint32_t got = 0;
  const int rc = r->source->methods->read(r->source, r->window + r->filled, &got, room);
  if (rc) return rc;
  if (got > room) got = room;
  r->filled += got;
  if (r->filled < r->capacity) r->endOfInput = 1;
  return 0;
}

// Chunked delivery of a primitive element that does not fit in the window.
int decode_chunked(uint32_t declared, const Asn1TemplateEntry *e, void *const *slots,
                   const uint8_t *p, uint32_t l, Asn1Reader *reader, uint32_t tag,
                   const TkItem &content, uintptr_t userContext, char **childPath,
                   uint32_t *consumed) {
  if (!reader) return ASN1_E_NO_READER;
  void *v = slot_of(e, slots);
  if ((e->flags & 0x20) || !(e->flags & ASN1_T_CHUNKED) || !v || !e->decodeHandler)
    return ASN1_E_BAD_TEMPLATE;
  const uint32_t headerLen = static_cast<uint32_t>(content.data - p);
  uint32_t chunk = std::min(declared, l);
  // The first piece carries the header, so its content is shorter than the piece; later pieces are
  // pure content. A 1000-byte element with a 4-byte header, met with 400 bytes per fill, arrives
  // as content of 396, 400 and 200 bytes.
  Asn1DecodeRecord rec{tag | kMore, p + 1,  userContext, content.data, chunk - headerLen,
                       p,           chunk, nullptr};
  uint64_t sum = 0;
  for (;;) {
    const bool last = !(rec.tagWord & kMore);
    int rc = e->decodeHandler(&rec, v);
    if (rc) {
      *childPath = rec.errorPath;
      asn1_error_path_drop_first(childPath);
      return rc;
    }
    reader->position += chunk;
    p += chunk;
    sum += chunk;
    // p now points past the piece, so the refill drops it and moves what follows to the front.
    // This also runs after the last piece, leaving the window at the next element.
    rc = reader_refill(reader, &p, &l);
    if (rc) return rc;
    if (last) break;
    const uint64_t remaining = declared - sum;
    // The source ended while content is still owed: the element is cut short.
    if (l == 0) return ASN1_E_TRUNCATED;
    if (remaining > l) {
      chunk = l;
    } else {
      chunk = static_cast<uint32_t>(remaining);
      rec.tagWord &= ~kMore;
    }
    rec.content = rec.element = p;
    rec.contentLength = rec.elementLength = chunk;
    rec.errorPath = nullptr;
  }
  if (sum != declared) return ASN1_E_BAD_TEMPLATE;
  *consumed = declared;
  return 0;
}

// Grows the window step by step (doubling) until the element fits or the
// input ends, so memory stays bounded by what the source really delivers.
int reader_grow_for(Asn1Reader *r, const uint8_t **p, uint32_t *l, uint32_t total) {
  while (r->filled < total && !r->endOfInput) {
    uint64_t step = static_cast<uint64_t>(r->capacity) * 2;
    // A capacity of 1000 and a total of 5000 ask for 2000, 4100 and 5000 bytes, as the grow call
    // adds 50 to each request.
    if (step > total) step = total;
    if (step < r->filled) step = r->filled;
    const int rc = asn1_reader_grow(r, p, l, static_cast<uint32_t>(step));
    if (rc) return rc;
  }
  return 0;
}

}  // namespace

extern "C" {

const Asn1ReaderMethods asn1_reader_methods = {asn1_reader_fill};

// The window stays null until the first fill allocates it.
void asn1_reader_setup(Asn1Reader *reader, Asn1Source *source) {
  reader->methods = &asn1_reader_methods;
  reader->window = nullptr;
  reader->endOfInput = 0;
  reader->capacity = 0;
  reader->filled = 0;
  reader->position = 0;
  reader->source = source;
}

// On entry *input marks the first byte still needed: bytes before it are dropped, the rest slides
// to the front and the free room is filled. Null means resume at position. If it already equals
// the window start, nothing is read.
int asn1_reader_fill(Asn1Reader *r, const uint8_t **input, uint32_t *length) {
  const uint8_t *p = *input;
  if (!r->window) {
    r->window = static_cast<uint8_t *>(tkmem_alloc(ASN1_READER_WINDOW));
    if (!r->window) return ASN1_E_ALLOC;
    // Marked as full with p at its end, the new window has nothing to keep, so the code below
    // reads a whole window.
    r->capacity = r->filled = ASN1_READER_WINDOW;
    r->position = 0;
    p = r->window + ASN1_READER_WINDOW;
  } else if (!p) {
    p = r->window + r->position;
  }
  if (p != r->window) {
    uint32_t off = static_cast<uint32_t>(p - r->window);
    if (off > r->filled) off = r->filled;
    const uint32_t keep = r->filled - off;
    if (keep) tkmem_move(r->window, r->window + off, keep);
    r->filled = keep;
    const int rc = reader_read_more(r);
    if (rc) return rc;
  }
  r->position = 0;
  *input = r->window;
  *length = r->filled;
  return 0;
}

// Moves the filled bytes into a new block and reads on into the free room. The position returns to
// 0, so the caller's element must start the window, as it does right after a fill.
int asn1_reader_grow(Asn1Reader *r, const uint8_t **input, uint32_t *length, uint32_t need) {
  if (need == 0) return 0;
  const uint64_t size = static_cast<uint64_t>(need) + 50;
  if (size > UINT32_MAX) return ASN1_E_ALLOC;
  uint8_t *block = static_cast<uint8_t *>(tkmem_alloc(size));
  if (!block) return ASN1_E_ALLOC;
  if (r->filled > size) {
    tkmem_fill(block, 0, size);
    tkmem_free(block);
    return ASN1_E_BAD_ENCODING;
  }
  if (r->filled) tkmem_copy(block, r->window, r->filled);
  if (r->window) {
    tkmem_fill(r->window, 0, r->capacity);
    tkmem_free(r->window);
  }
  r->window = block;
  r->capacity = static_cast<uint32_t>(size);
  const int rc = reader_read_more(r);
  r->position = 0;
  *input = r->window;
  *length = r->filled;
  return rc;
}

int asn1_read_header(uint32_t *total, uint32_t *tag, uint32_t *extraTagBytes, TkItem *content,
                     const uint8_t *input, uint32_t length) {
  bool complete;
  return read_header(total, tag, extraTagBytes, content, input, length, &complete);
}

// Compares the first tag byte and refuses indefinite length; *content is written on success only.
int asn1_decode_expect_tag(uint32_t tag, const uint8_t *input, uint32_t length, TkItem *content) {
  uint32_t total, t, extra;
  TkItem c;
  const int rc = asn1_read_header(&total, &t, &extra, &c, input, length);
  if (rc) return rc;
  if (t != tag || total == 0) return ASN1_E_BAD_ENCODING;
  *content = c;
  return 0;
}

// Definite elements are measured too, straight from the header, which lets the encoder step
// through finished SET members.
int asn1_skip_indefinite(uint32_t *total, const uint8_t *input, uint32_t length) {
  return skip_element(total, input, length, 1);
}

// Decodes one entry with its group. An absent optional or omitted entry returns 0 with *consumed
// at 0, so the caller offers the same bytes to the next member. On failure *errorPath belongs to
// the caller.
int asn1_decode_template(const Asn1TemplateEntry *E, uintptr_t userContext, const uint8_t *P,
                         uint32_t L, Asn1Reader *reader, uint32_t *consumed, void *const *slots,
                         char **errorPath) {
  const uint32_t f = E->flags & ~ASN1_T_OPTIONAL;
  int32_t index = -1;
  char *child = nullptr;
  *errorPath = nullptr;
  *consumed = 0;
  // Each level prepends its own name while the recursion returns, so the path grows from the
  // inside out.
  auto fail = [&](int code) { return asn1_error_path(code, E, child, index, errorPath); };
  const bool needsStream = asn1_template_needs_stream(E) != 0;
  int rc;

  // 1. Reader preparation.
  if (reader) {
    // Chunked and streamed entries refill first, so that the element starts at the front of the
    // window with the most room behind it.
    if (!P || (E->flags & (ASN1_T_STREAMED | ASN1_T_CHUNKED))) {
      rc = reader_refill(reader, &P, &L);
      if (rc) return fail(rc);
      if (E->flags & ASN1_T_STREAMED) {
        uint32_t t, tg, ex;
        TkItem c;
        bool complete;
        rc = read_header(&t, &tg, &ex, &c, P, L, &complete);
        if (rc == ASN1_E_TRUNCATED && complete && t > L) {
          rc = reader_grow_for(reader, &P, &L, t);
          if (rc) return fail(rc);
        }
      }
    }
  }

  // 2. Omitted member.
  void *v = slot_of(E, slots);
  if (v == ASN1_OMITTED_SLOT) return 0;

  // 3. Header.
  uint32_t total = 0, tag = 0, extra = 0;
  TkItem content{nullptr, 0};
  bool complete = false;
  bool truncated = false;
  rc = read_header(&total, &tag, &extra, &content, P, L, &complete);
  if (rc) {
    if (rc == ASN1_E_TRUNCATED && complete && (f & ASN1_T_CHUNKED)) {
      // Optional chunked members that are absent do not reach the stream path.
      if (tag != (f & 0xFF) && (E->flags & ASN1_T_OPTIONAL)) return 0;
      if (tag != (f & 0xFF)) return fail(ASN1_E_UNEXPECTED_TAG);
      rc = decode_chunked(total, E, slots, P, L, reader, tag, content, userContext, &child,
                          consumed);
      return rc ? fail(rc) : 0;
    }
    // A cut-off constructed element is acceptable if a chunked or streamed entry in its group can
    // pull in the rest.
    if (rc == ASN1_E_TRUNCATED && complete && reader && needsStream && (tag & 0x20)) {
      truncated = true;  // constructed: members come through the reader
    } else {
      return fail(rc);
    }
  }
  const bool indefinite = !truncated && total == 0;
  const uint64_t headerLen = static_cast<uint64_t>(content.data - P);
  // Tag, length byte 80 and two end bytes make 4, plus any further tag bytes.
  const uint64_t overhead = static_cast<uint64_t>(extra) + 4;
  uint32_t contentLength = content_len(content);
  bool descended = false;  // reader position already moved past the element
  bool advanced = false;

  if ((f & 0x1FF) == ASN1_T_ANY_CONSTRUCTED) {
    // 4. Any element, taken whole.
    if (indefinite) {
      rc = asn1_skip_indefinite(&total, P, L);
      if (rc) return fail(rc);
      contentLength = static_cast<uint32_t>(total - overhead);
    }
  } else if (tag != (f & 0xFF)) {
    // 5. Tag check.
    const Asn1TemplateEntry *next = E + 1;
    // An entry of 0x24 with these flags also accepts tag 0x04, which the member entry after it
    // then decodes. With a reader that call has moved position already, hence advanced.
    if ((f & ASN1_T_INDEFINITE) && (f & ASN1_T_REPEATED) && (f & 0x20) && !is_end(next) &&
        !(next->flags & 0x20) && !(f & 0x100) && tag == ((f & 0xFF) & ~0x20u)) {
      // Constructed-string entry met with the primitive form.
      uint32_t used = 0;
      rc = asn1_decode_template(next, userContext, P, reader ? L : total, reader, &used, slots,
                                &child);
      if (rc) return fail(rc);
      total = used;
      if (reader) advanced = true;
    } else if (E->flags & ASN1_T_OPTIONAL) {
      return 0;
    } else {
      return fail(ASN1_E_UNEXPECTED_TAG);
    }
  } else if (tag & 0x20) {
    // 7. Constructed element.
    const uint32_t n = group_len(E);
    bool wanted = false;
    // If no member has a slot, the element is not entered: it is measured and delivered as a
    // whole.
    for (uint32_t i = 1; i < n; ++i) {
      if (!is_end(E + i) && slot_of(E + i, slots)) {
        wanted = true;
        break;
      }
    }
    if (!wanted) {
      if (truncated) return fail(ASN1_E_TRUNCATED);
      if (indefinite) {
        rc = asn1_skip_indefinite(&total, P, L);
        if (rc) return fail(rc);
        contentLength = static_cast<uint32_t>(total - overhead);
      }
    } else {
      // An explicit wrapper holds one member, which is read without the end checks that come
      // before the members of other groups.
      const bool single = (f & 0xC0) && !(f & ASN1_T_IMPLICIT);
      const bool repeated = (f & ASN1_T_REPEATED) != 0;
      // Bytes the members may use (without a reader).
      const int64_t avail = indefinite ? static_cast<int64_t>(L) - static_cast<int64_t>(overhead)
                                       : static_cast<int64_t>(contentLength);
      const uint8_t *place;
      uint64_t offset = 0;
      if (reader) {
        reader->position += static_cast<uint32_t>(headerLen);
        place = reader->window + reader->position;
      } else {
        place = content.data;
      }
      auto left_in_input = [&]() -> uint64_t {
        if (reader) return reader->filled - reader->position;
        return static_cast<uint64_t>(L) - headerLen - offset;
      };
      const Asn1TemplateEntry *member = E + 1;
      uint64_t sum = 0;
      bool first = true;
      for (;;) {
        if (!(single && first)) {
          if (repeated)
            ++index;
          else if (is_end(member))
            break;
          if (indefinite) {
            if (left_in_input() < 2) return fail(ASN1_E_TRUNCATED);
            if (place[0] == 0 && place[1] == 0) break;
          } else if (sum >= contentLength) {
            break;
          }
        }
        uint32_t room;
        if (reader) {
          room = reader->filled - reader->position;
        } else {
          // Signed, because L can be smaller than the overhead in a cut-off indefinite element; a
          // negative result becomes no room.
          const int64_t r = avail - static_cast<int64_t>(offset);
          room = r > 0 ? static_cast<uint32_t>(r) : 0;
        }
        uint32_t used = 0;
        rc = asn1_decode_template(member, userContext, place, room, reader, &used, slots,
                                  &child);
        if (rc) return fail(rc);
        // A member that takes nothing would be read again forever.
        if (repeated && used == 0) return fail(ASN1_E_LENGTH_MISMATCH);
        if (reader) {
          // The member may have shifted or replaced the window, so place is taken from the reader
          // afresh.
          place = reader->window + reader->position;
        } else {
          offset += used;
          place = content.data + offset;
        }
        sum += used;
        if (single) break;
        first = false;
        // A member may be a group of its own, so the step is its entry count; a repeated member
        // stays put for the next element.
        if (!repeated) member += group_len(member);
      }
      if (indefinite) {
        if (left_in_input() < 2) return fail(ASN1_E_TRUNCATED);
        if (place[0] != 0 || place[1] != 0) return fail(ASN1_E_LENGTH_MISMATCH);
        if (reader) reader->position += 2;
        total = static_cast<uint32_t>(overhead + sum);
        contentLength = static_cast<uint32_t>(sum);
      } else {
        // Catches both bytes left over after the last member and members that ran past the
        // declared length, which a reader's room does not prevent.
        if (sum != contentLength) return fail(ASN1_E_LENGTH_MISMATCH);
      }
      if (!single && !repeated) {
        index = -1;
        // Members still unread when the content ends must be optional or omitted; the first that
        // is neither is named in the path.
        for (const Asn1TemplateEntry *m = member; !is_end(m); m += group_len(m)) {
          if ((m->flags & ASN1_T_OPTIONAL) || slot_of(m, slots) == ASN1_OMITTED_SLOT) continue;
          if (m->name) {
            const size_t len = tkmem_str_length(m->name) + 1;
            child = static_cast<char *>(tkmem_alloc(len));
            if (child) tkmem_copy(child, m->name, len);
          }
          return fail(ASN1_E_MISSING);
        }
      }
      if (reader) descended = true;
    }
  }

  // 8. Delivery.
  *consumed = total;
  if (!descended && !advanced && total > L) return fail(ASN1_E_TRUNCATED);
  // With a reader the window may have moved while members were read.
  const bool pointersValid =
      !reader || !descended || reader->window + reader->position == P + total;
  // Runs after the members, so a container's handler finds their slots already filled.
  if (v) {
    if (E->decodeHandler) {
      Asn1DecodeRecord rec{tag,
                           pointersValid ? P + 1 : nullptr,
                           userContext,
                           pointersValid ? content.data : nullptr,
                           contentLength,
                           pointersValid ? P : nullptr,
                           total,
                           nullptr};
      rc = E->decodeHandler(&rec, v);
      if (rec.errorPath) {
        asn1_error_path_free(child);
        child = rec.errorPath;
        asn1_error_path_drop_first(&child);
      }
      if (rc) return fail(rc);
      asn1_error_path_free(child);
      child = nullptr;
    } else {
      // A raw item spans the whole element, header included, and points into the input instead of
      // copying it.
      TkItem *item = static_cast<TkItem *>(v);
      item->data = pointersValid ? const_cast<uint8_t *>(P) : nullptr;
      item->length = static_cast<int32_t>(total);
    }
  }
  // Entered elements and the primitive string form have moved position themselves; counting them
  // again would skip input.
  if (reader && !descended && !advanced) reader->position += total;

  // 9. Streamed entry: the element leaves the window.
  if (reader && (E->flags & ASN1_T_STREAMED)) {
    // Window pointers passed to the handler hold only until this refill, which reuses the window.
    const uint8_t *np = reader->window + reader->position;
    uint32_t nl = 0;
    rc = reader_refill(reader, &np, &nl);
    if (rc) return fail(rc);
  }
  return 0;
}

// Whole-buffer form: no reader, the error path is discarded and *consumed changes on success
// alone.
int asn1_decode(const Asn1TemplateEntry *tmpl, uintptr_t userContext, const uint8_t *input,
                uint32_t length, uint32_t *consumed, void *const *slots) {
  char *path = nullptr;
  uint32_t used = 0;
  const int rc =
      asn1_decode_template(tmpl, userContext, input, length, nullptr, &used, slots, &path);
  asn1_error_path_free(path);
  if (rc == 0 && consumed) *consumed = used;
  return rc;
}

// ---- decode handlers --------------------------------------------------------

int asn1_item_copy(Asn1DecodeRecord *record, void *value) {
  // Stores a reference and no bytes, so the input must outlive the item.
  TkItem *item = static_cast<TkItem *>(value);
  item->data = const_cast<uint8_t *>(record->content);
  item->length = static_cast<int32_t>(record->contentLength);
  return 0;
}

int asn1_item_copy_api(Asn1DecodeRecord *record, void *value) {
  return asn1_error_to_api(asn1_item_copy(record, value));
}

// Yields the magnitude in place. Content 00 80 gives the single byte 80, 05 stays 05, and 00 gives
// length 0. A first byte of 80 or more means a negative number and is refused.
int asn1_uint_decode(Asn1DecodeRecord *record, void *value) {
  const uint8_t *p = record->content;
  uint32_t n = record->contentLength;
  if (n == 0 || !p) return ASN1_E_BAD_ENCODING;
  if (p[0] >= 0x80) return ASN1_E_BAD_ENCODING;
  while (n > 0 && *p == 0) {
    ++p;
    --n;
  }
  TkItem *item = static_cast<TkItem *>(value);
  item->data = const_cast<uint8_t *>(p);
  item->length = static_cast<int32_t>(n);
  return 0;
}

int asn1_uint_decode_api(Asn1DecodeRecord *record, void *value) {
  return asn1_error_to_api(asn1_uint_decode(record, value));
}

// The caller sets buffer->length to the wanted size and the number is right-aligned in it: 01 02
// in 4 bytes becomes 00 00 01 02. A larger magnitude fails instead of being cut.
int asn1_uint_decode_fixed(Asn1DecodeRecord *record, void *value) {
  TkItem magnitude;
  const int rc = asn1_uint_decode(record, &magnitude);
  if (rc) return rc;
  TkItem *buffer = static_cast<TkItem *>(value);
  const uint32_t size = buffer->length > 0 ? static_cast<uint32_t>(buffer->length) : 0;
  const uint32_t n = static_cast<uint32_t>(magnitude.length);
  if (n > size) return ASN1_E_BAD_ENCODING;
  if (size - n) tkmem_fill(buffer->data, 0, size - n);
  if (n) tkmem_copy(buffer->data + (size - n), magnitude.data, n);
  return 0;
}

int asn1_uint16_decode(Asn1DecodeRecord *record, void *value) {
  uint8_t bytes[2];
  TkItem buffer{bytes, 2};
  const int rc = asn1_uint_decode_fixed(record, &buffer);
  if (rc) return rc;
  *static_cast<uint16_t *>(value) = static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
  return 0;
}

int asn1_uint16_decode_api(Asn1DecodeRecord *record, void *value) {
  return asn1_error_to_api(asn1_uint16_decode(record, value));
}

// Here value is the number to compare with and is not written.
int asn1_uint16_expect(Asn1DecodeRecord *record, void *value) {
  uint16_t got = 0;
  const int rc = asn1_uint16_decode(record, &got);
  if (rc) return rc;
  return got == *static_cast<const uint16_t *>(value) ? 0 : ASN1_E_BAD_ENCODING;
}

int asn1_uint16_expect_api(Asn1DecodeRecord *record, void *value) {
  return asn1_error_to_api(asn1_uint16_expect(record, value));
}

// Content 03 A8 means five bits: one data byte with 3 unused. A lone 00 is the empty string, and a
// nonzero count without data bytes is refused.
int asn1_bit_string_decode(Asn1DecodeRecord *record, void *value) {
  const uint8_t *p = record->content;
  const uint32_t n = record->contentLength;
  if (n == 0 || !p) return ASN1_E_BAD_ENCODING;
  if (p[0] > 7) return ASN1_E_BAD_ENCODING;
  if (p[0] != 0 && n == 1) return ASN1_E_BAD_ENCODING;
  Asn1BitString *bits = static_cast<Asn1BitString *>(value);
  if (n == 1) {
    bits->data = nullptr;
    bits->length = 0;
    bits->unusedBits = 0;
    return 0;
  }
  bits->data = p + 1;
  bits->length = static_cast<int32_t>(n - 1);
  bits->unusedBits = p[0];
  return 0;
}

int asn1_bit_string_decode_api(Asn1DecodeRecord *record, void *value) {
  return asn1_error_to_api(asn1_bit_string_decode(record, value));
}

}  // extern "C"
