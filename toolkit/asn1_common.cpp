// Shared pieces of the ASN.1 codec: error maps, template groups, error paths.
#include "bignum/tkmem.h"
#include "toolkit/asn1.h"

extern "C" {

// Holds what both ASN.1 directions share: marker arrays, two tables that translate codec errors
// for other layers, and helpers that walk flat template arrays. The group helpers find where an
// entry's group stops, so the decoder and encoder can step from one member to the next. The path
// helpers build the dotted name of a failing member, one level per return from the recursive walk.
const uint8_t ASN1_OMITTED[1] = {0};
const uint8_t ASN1_GROUP_MARKER[1] = {0};
const uint8_t ASN1_SORTED_MARKER[1] = {0};
const uint8_t ASN1_SET_MARKER[1] = {0};

// Codes without a case, 0 among them, pass through unchanged.
int asn1_error_to_alg(int code) {
  switch (code) {
    case ASN1_E_TRUNCATED: return 6;     // not a whole block
    case ASN1_E_BAD_ENCODING: return 5;  // bad data
    case ASN1_E_OUTPUT_SHORT: return 10; // output short
    case ASN1_E_ALLOC: return 16;        // allocation
    case ASN1_E_BAD_TEMPLATE: return 2;  // bad argument
    default: return code;
  }
}

int asn1_error_to_api(int code) {
  switch (code) {
    case ASN1_E_TRUNCATED: return 525;
    case ASN1_E_BAD_ENCODING: return 524;
    case ASN1_E_OUTPUT_SHORT: return 536;
    case ASN1_E_ALLOC: return 518;
    case ASN1_E_BAD_TEMPLATE: return 520;
    case ASN1_E_MISSING:
    case ASN1_E_LENGTH_MISMATCH:
    case ASN1_E_UNEXPECTED_TAG:
    case ASN1_E_NO_READER: return 524;
    case ASN1_E_NO_VALUE: return 520;
    case ASN1_E_LIST_ALLOC: return 518;
    default: return code;
  }
}

}  // extern "C"

namespace {

constexpr uint32_t kOpenerStrip = ASN1_T_OPTIONAL | ASN1_T_CHUNKED | ASN1_T_STREAMED;

// Tells whether a matching ASN1_T_END follows: plain 0x30 or 0x31, or an implicitly tagged
// constructed entry that is not repeated.
bool is_opener(uint32_t flags, uint32_t strip) {
  const uint32_t g = flags & ~strip;
  if (g == 0x30 || g == 0x31) return true;
  return (flags & 0x20) && (flags & ASN1_T_IMPLICIT) && !(flags & ASN1_T_REPEATED);
}

}  // namespace

extern "C" {

// Counts the entries of one group, END included: SEQUENCE, one primitive, END gives 3; an explicit
// wrapper around a primitive gives 2.
int asn1_group_length(uint32_t *count, const Asn1TemplateEntry *entry) {
  int32_t depth = 0;
  uint32_t n = 0;
  for (const Asn1TemplateEntry *e = entry;; ++e) {
    const uint32_t f = e->flags;
    ++n;
    const bool opener = is_opener(f, kOpenerStrip);
    if (f == ASN1_T_END)
      --depth;
    else if (opener)
      ++depth;
    // A wrapper or repeated entry takes the group of the entry after it.
    if ((f & 0x20) && !opener && f != ASN1_T_END) continue;
    if (depth <= 0) break;
  }
  *count = n;
  return 0;
}

int asn1_template_needs_stream(const Asn1TemplateEntry *entry) {
  int32_t depth = 0;
  for (const Asn1TemplateEntry *e = entry;; ++e) {
    const uint32_t f = e->flags;
    if (f & (ASN1_T_CHUNKED | ASN1_T_STREAMED)) return 1;
    // Chunked and streamed entries have returned by now, so OPTIONAL is the flag left to strip.
    const bool opener = is_opener(f, ASN1_T_OPTIONAL);
    if (f == ASN1_T_END)
      --depth;
    else if (opener)
      ++depth;
    if ((f & 0x20) && !opener && f != ASN1_T_END) continue;
    if (depth <= 0) return 0;
  }
}

// Turns a.b into b and .b into b; a path with one component is freed and becomes null.
void asn1_error_path_drop_first(char **path) {
  char *p = *path;
  if (!p) return;
  const size_t len = tkmem_str_length(p);
  // The vacated tail is zeroed, so a later wipe up to the terminator
  // covers the whole block.
  if (p[0] == '.') {
    tkmem_move(p, p + 1, len);  // the terminator moves too
    p[len] = '\0';
    return;
  }
  for (size_t i = 0; i < len; ++i) {
    if (p[i] == '.') {
      tkmem_move(p, p + i + 1, len - i);
      tkmem_fill(p + (len - i), 0, i + 1);
      return;
    }
  }
  asn1_error_path_free(p);
  *path = nullptr;
}

void asn1_error_path_free(char *path) {
  if (!path) return;
  tkmem_fill(path, 0, tkmem_str_length(path));
  tkmem_free(path);
}

// Takes ownership of child and hands back the path in *out; the code passes through, so callers
// can return the result directly.
int asn1_error_path(int code, const Asn1TemplateEntry *entry, char *child, int32_t index,
                    char **out) {
  if (!entry->name) {
    *out = child;
    return code;
  }
  // The index replaces the repeated member's own name: list, index 2 and item.x give list[2].x.
  if (index != -1) asn1_error_path_drop_first(&child);
  char prefix[24 + 1];  // "[" + up to 10 digits + "]"
  size_t indexLen = 0;
  if (index != -1) {
    char digits[16];
    size_t nd = 0;
    uint32_t v = static_cast<uint32_t>(index);
    do {
      digits[nd++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    prefix[indexLen++] = '[';
    while (nd) prefix[indexLen++] = digits[--nd];
    prefix[indexLen++] = ']';
  }
  const size_t nameLen = tkmem_str_length(entry->name);
  const size_t childLen = child ? tkmem_str_length(child) : 0;
  const size_t head = nameLen + indexLen;
  const size_t total = head + (child ? 1 + childLen : 0) + 1;
  // A fresh block (not a resize): the old path is wiped when it goes.
  char *buf = static_cast<char *>(tkmem_alloc(total));
  if (!buf) {
    // Running out of memory loses the path, not the original error code.
    asn1_error_path_free(child);
    *out = nullptr;
    return code;
  }
  if (child) {
    tkmem_copy(buf + head + 1, child, childLen + 1);
    buf[head] = '.';
    asn1_error_path_free(child);
  } else {
    buf[head] = '\0';
  }
  tkmem_copy(buf, entry->name, nameLen);
  if (indexLen) tkmem_copy(buf + nameLen, prefix, indexLen);
  *out = buf;
  return code;
}

}  // extern "C"
