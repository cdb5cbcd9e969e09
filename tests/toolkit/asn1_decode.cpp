// BER decoder: headers, the template walk, error paths and decode handlers.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "bignum/tkmem.h"
#include "common/alloc_seam.h"
#include "common/asn1_test_util.h"
#include "toolkit/asn1.h"

namespace {

using tktest::Bytes;
using tktest::H;
using tktest::ItemBytes;

// Runs the worker and returns the code with the path as a string.
struct Result {
  int rc;
  uint32_t consumed;
  std::string path;
};
// Inputs stay alive for the test: decoded values point into them.
Result Decode(const Asn1TemplateEntry *t, const Bytes &input, void *const *slots) {
  // A deque never moves its existing elements when one is added at the back, and static storage
  // keeps them until the program ends. Items from an earlier Decode call therefore stay readable
  // after later calls, even when the caller passed a temporary.
  static std::deque<Bytes> keep;
  const Bytes &in = keep.emplace_back(input);
  char *path = nullptr;
  // Starts at a nonzero value so that an absent optional element, which must report 0, can be told
  // from a call that left the count alone.
  uint32_t consumed = 12345;
  int rc = asn1_decode_template(t, 0, in.data(), static_cast<uint32_t>(in.size()), nullptr,
                                &consumed, slots, &path);
  // The path is copied before it is released on the next line. A null path becomes "", so tests
  // compare against "" for both no path and an empty one.
  Result r{rc, consumed, path ? path : ""};
  asn1_error_path_free(path);
  return r;
}

// Closes the member list of a SEQUENCE entry and counts as an entry of the group. Explicit
// wrappers and repeated entries over a single primitive member need no end entry, which is why
// some tables below stop without it.
constexpr Asn1TemplateEntry kEnd{ASN1_T_END, nullptr, nullptr, 0, nullptr};

// ---- headers ---------------------------------------------------------------

TEST(Asn1Header, LengthFormsAndTruncation) {
  struct Case {
    const char *in;
    int rc;
    // total covers header and content: 02 84 00 00 00 01 05 has one tag byte, five length bytes
    // and one content byte, so 7. tag holds the first identifier byte alone, and extra counts
    // those after it: 9F 81 02 gives 2.
    uint32_t total = 0, tag = 0, extra = 0;
    const char *content = "";
  } cases[] = {
      {"02 01 05", 0, 3, 0x02, 0, "05"},
      {"02 81 01 05", 0, 4, 0x02, 0, "05"},              // long form, not minimal
      {"02 84 00 00 00 01 05", 0, 7, 0x02, 0, "05"},     // four length bytes
      {"02 85 00 00 00 00 01 05", ASN1_E_BAD_ENCODING},  // five length bytes
      {"04 80 00 00", ASN1_E_BAD_ENCODING},              // indefinite primitive
      {"30 80 00 00", 0, 0, 0x30, 0, ""},                // indefinite constructed: total 0
      {"02 05", ASN1_E_TRUNCATED},
      {"02 82 01", ASN1_E_TRUNCATED},                    // length bytes missing
      {"02 02 05", ASN1_E_TRUNCATED},                    // one byte longer than the input
      {"", ASN1_E_TRUNCATED},
      {"02", ASN1_E_TRUNCATED},
      {"9F 81 02 01 AA", 0, 5, 0x9F, 2, "AA"},           // high tag number
      {"9F 81", ASN1_E_TRUNCATED},                       // continuation runs off the end
      {"04 84 FF FF FF FF 00", ASN1_E_TRUNCATED},        // huge length does not wrap
      {"04 84 FF FF FF FA 00 00", ASN1_E_TRUNCATED},     // header + length wraps 32 bits
  };
  // The two huge lengths are chosen for 32-bit sums. With a 6-byte header, FFFFFFFF wraps to 5 and
  // FFFFFFFA wraps to 0; both would look as if they fitted the input, so the bound has to be
  // checked without adding first.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    Bytes in = H(c.in);
    // No row expects 99, so an output that the reader forgot to write shows up, above all where
    // the right answer is 0.
    uint32_t total = 99, tag = 99, extra = 99;
    TkItem content{nullptr, -1};
    int rc = asn1_read_header(&total, &tag, &extra, &content, in.data(),
                              static_cast<uint32_t>(in.size()));
    ASSERT_EQ(rc, c.rc);
    // After an error the outputs are not compared: callers may rely on the return code alone.
    if (rc) continue;
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(extra, c.extra);
    EXPECT_EQ(ItemBytes(content), H(c.content));
  }
}

TEST(Asn1Header, ExpectTag) {
  Bytes in = H("04 02 AB CD FF");  // trailing bytes allowed
  TkItem c{};
  ASSERT_EQ(asn1_decode_expect_tag(0x04, in.data(), 5, &c), 0);
  EXPECT_EQ(ItemBytes(c), H("AB CD"));
  // A wrong tag gives the bad-encoding code here, whereas the template walk reports the same
  // situation as ASN1_E_UNEXPECTED_TAG.
  EXPECT_EQ(asn1_decode_expect_tag(0x02, in.data(), 5, &c), ASN1_E_BAD_ENCODING);
  // The tag matches, but an indefinite length gives no content size to hand back, so the call
  // refuses the element.
  Bytes indef = H("24 80 00 00");
  EXPECT_EQ(asn1_decode_expect_tag(0x24, indef.data(), 4, &c), ASN1_E_BAD_ENCODING);
}

// ---- stepping over whole elements -------------------------------------------

Bytes Nested(int depth) {
  // Builds depth openers, one INTEGER as the innermost content, then one end marker per opener, 4
  // * depth + 3 bytes in all. Nested(1) is 30 80 02 01 07 00 00.
  Bytes b;
  for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x30, 0x80});
  b.insert(b.end(), {0x02, 0x01, 0x07});
  for (int i = 0; i < depth; ++i) b.insert(b.end(), {0x00, 0x00});
  return b;
}

TEST(Asn1Skip, NestingDepthLimit) {
  uint32_t total = 0;
  // Exactly the limit must pass and one level more must fail, which pins the boundary from both
  // sides.
  Bytes at = Nested(ASN1_MAX_DEPTH);
  ASSERT_EQ(asn1_skip_indefinite(&total, at.data(), static_cast<uint32_t>(at.size())), 0);
  EXPECT_EQ(total, at.size());
  Bytes over = Nested(ASN1_MAX_DEPTH + 1);
  EXPECT_EQ(asn1_skip_indefinite(&total, over.data(), static_cast<uint32_t>(over.size())),
            ASN1_E_BAD_ENCODING);
  // A long run of openers (two bytes per level) ends with the limit, not the stack.
  Bytes hostile;
  // There is no end marker at all, so a walk that reached the end of these 400000 bytes would
  // answer "truncated". The bad-encoding code shows that the depth limit stopped it earlier.
  for (int i = 0; i < 200000; ++i) hostile.insert(hostile.end(), {0x30, 0x80});
  EXPECT_EQ(asn1_skip_indefinite(&total, hostile.data(), static_cast<uint32_t>(hostile.size())),
            ASN1_E_BAD_ENCODING);
  // Definite elements inside an indefinite one, and a missing end marker.
  Bytes mixed = H("30 80 04 02 AA BB 30 03 02 01 01 00 00");
  ASSERT_EQ(asn1_skip_indefinite(&total, mixed.data(), static_cast<uint32_t>(mixed.size())), 0);
  EXPECT_EQ(total, mixed.size());
  // Passing 12 of the 13 bytes leaves half of the closing 00 00, which must count as missing input
  // and not as an end marker.
  EXPECT_EQ(asn1_skip_indefinite(&total, mixed.data(), static_cast<uint32_t>(mixed.size() - 1)),
            ASN1_E_TRUNCATED);
}

TEST(Asn1Skip, DepthLimitThroughTheTemplateWalk) {
  // An element taken whole (no wanted member) is stepped over with the same bound.
  const Asn1TemplateEntry any[] = {{ASN1_T_ANY_CONSTRUCTED, nullptr, nullptr, 0, "blob"}};
  TkItem whole{};
  void *slots[] = {&whole};
  Bytes at = Nested(ASN1_MAX_DEPTH);
  Result r = Decode(any, at, slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, at.size());
  // The stored item spans the whole element, with its header and end markers, and not just its
  // content.
  EXPECT_EQ(static_cast<size_t>(whole.length), at.size());
  r = Decode(any, Nested(ASN1_MAX_DEPTH + 1), slots);
  EXPECT_EQ(r.rc, ASN1_E_BAD_ENCODING);
  EXPECT_EQ(r.path, "blob");
}

// ---- the template walk --------------------------------------------------------

// rec ::= SEQUENCE { a INTEGER, b [0] IMPLICIT INTEGER OPTIONAL, c OCTET STRING }
TkItem ga, gb, gc, gwhole;
// The fourth field of a template entry is an index into this array: rec 0, a 1, b 2, c 3. The
// order here and the numbers in kRec must change together.
void *gslots[] = {&gwhole, &ga, &gb, &gc};
// Each entry starts with the identifier byte and its flags, then the decode handler; the last
// field is the name used in error paths. The 0x80 of b replaces the INTEGER identifier, so its
// content is still read by the integer handler.
const Asn1TemplateEntry kRec[] = {
    {0x30, nullptr, nullptr, 0, "rec"},
    {0x02, asn1_uint_decode, nullptr, 1, "a"},
    {0x80 | ASN1_T_OPTIONAL, asn1_uint_decode, nullptr, 2, "b"},
    {0x04, asn1_item_copy, nullptr, 3, "c"},
    kEnd,
};

TEST(Asn1Decode, SequenceCases) {
  // A failing member is named by where the walk stands, not by what the bytes were meant to be. In
  // 30 06 02 01 05 04 02 AA the cut-off element belongs to c, but after a the walk tries b first
  // and fails on the header there, giving rec.b. Elements left over after c are blamed on rec
  // itself.
  struct Case {
    const char *in;
    int rc;
    const char *path;
    // Counts the header and, for the indefinite form, the end marker: 30 80, two members of three
    // bytes and 00 00 make 10.
    uint32_t consumed = 0;
    const char *a = "", *b = "", *c = "";
  } cases[] = {
      {"30 06 02 01 05 04 01 AA", 0, "", 8, "05", "", "AA"},  // b absent between a and c
      {"30 09 02 01 05 80 01 07 04 01 AA", 0, "", 11, "05", "07", "AA"},
      {"30 06 02 01 05 04 01 AA FF FF", 0, "", 8, "05", "", "AA"},  // trailing bytes ignored
      {"30 03 02 01 05", ASN1_E_MISSING, "rec.c"},
      {"30 09 02 01 05 04 01 AA 02 01 01", ASN1_E_LENGTH_MISMATCH, "rec"},
      {"31 06 02 01 05 04 01 AA", ASN1_E_UNEXPECTED_TAG, "rec"},
      {"30 06 02 01 85 04 01 AA", ASN1_E_BAD_ENCODING, "rec.a"},  // negative INTEGER
      {"30 06 04 01 AA 02 01 05", ASN1_E_UNEXPECTED_TAG, "rec.a"},
      {"30 07 02 01 05 04 01 AA", ASN1_E_TRUNCATED, "rec"},
      {"30 06 02 01 05 04 02 AA", ASN1_E_TRUNCATED, "rec.b"},  // header before tag check
      {"30 80 02 01 05 04 01 AA 00 00", 0, "", 10, "05", "", "AA"},
      {"30 80 02 01 05 04 01 AA", ASN1_E_TRUNCATED, "rec.b"},
      {"30 80 02 01 05 04 01 AA 02 01 01 00 00", ASN1_E_LENGTH_MISMATCH, "rec"},
      {"30 80 02 01 05 00 00", ASN1_E_MISSING, "rec.c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    // The slots are globals shared by the rows. Without this reset, the 07 stored in gb by the
    // second row could still be there in the third, where b is absent and must be empty.
    ga = gb = gc = TkItem{nullptr, 0};
    Result r = Decode(kRec, H(c.in), gslots);
    ASSERT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.path, c.path);
    if (r.rc) continue;
    EXPECT_EQ(r.consumed, c.consumed);
    EXPECT_EQ(ItemBytes(ga), H(c.a));
    EXPECT_EQ(ItemBytes(gb), H(c.b));
    EXPECT_EQ(ItemBytes(gc), H(c.c));
    // An entry without a handler stores its whole element, so the item's length equals the bytes
    // consumed, and trailing input is not part of it.
    EXPECT_EQ(static_cast<uint32_t>(gwhole.length), c.consumed);
  }
}

TEST(Asn1Decode, OmittedAndOptionalMembers) {
  // A required member whose slot says "omitted" reads nothing and is not missing.
  TkItem a{}, c{};
  // SequenceCases decodes these same bytes with a real slot for c and gets ASN1_E_MISSING; only
  // the omitted marker in slot 3 makes them acceptable.
  void *slots[] = {nullptr, &a, nullptr, ASN1_OMITTED_SLOT};
  Result r = Decode(kRec, H("30 03 02 01 05"), slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(ItemBytes(a), H("05"));
  // A whole optional first entry that does not match: absent, consumed 0.
  const Asn1TemplateEntry opt[] = {{0x30 | ASN1_T_OPTIONAL, nullptr, nullptr, 0, "rec"},
                                   {0x02, asn1_uint_decode, nullptr, 1, "a"}, kEnd};
  uint32_t consumed = 7;
  void *s2[] = {nullptr, &a};
  Bytes in = H("02 01 05");
  // Absence is a success, so the return code cannot tell it from a decoded element. A caller has
  // to look at consumed, which is preset to 7 to prove that the 0 is written.
  EXPECT_EQ(asn1_decode(opt, 0, in.data(), 3, &consumed, s2), 0);
  EXPECT_EQ(consumed, 0u);
  (void)c;
}

// list ::= SEQUENCE OF item SEQUENCE { value INTEGER }
struct Collected {
  // One slot serves every element of the list, so the handler has to append; a plain TkItem would
  // keep just one value.
  std::vector<Bytes> values;
};
// Runs once per INTEGER, with value pointing at the Collected from the slot. It copies the
// magnitude, and on a bad integer returns the code before anything is appended.
int CollectUint(Asn1DecodeRecord *rec, void *value) {
  TkItem it{};
  int rc = asn1_uint_decode(rec, &it);
  if (rc) return rc;
  static_cast<Collected *>(value)->values.push_back(ItemBytes(it));
  return 0;
}
// The repeated entry applies to the whole group after it, from item to the end entry, until the
// list's content is used up. Both SEQUENCE entries use slot 0, and value uses slot 1 in each
// round.
const Asn1TemplateEntry kList[] = {
    {0x30 | ASN1_T_REPEATED, nullptr, nullptr, 0, "list"},
    {0x30, nullptr, nullptr, 0, "item"},
    {0x02, CollectUint, nullptr, 1, "value"},
    kEnd,
};

Bytes ListOf(int n, int badAt) {
  // Each element takes 5 bytes, and the length is written in two bytes, so n must not exceed 13107
  // (65535 / 5). ListOf(3, -1) starts 30 82 00 0F.
  const size_t len = static_cast<size_t>(n) * 5;
  Bytes out(4 + len);
  out[0] = 0x30;
  out[1] = 0x82;
  out[2] = static_cast<uint8_t>(len >> 8);
  out[3] = static_cast<uint8_t>(len);
  for (int i = 0; i < n; ++i) {
    uint8_t *m = out.data() + 4 + 5 * i;
    m[0] = 0x30;
    m[1] = 0x03;
    m[2] = 0x02;
    m[3] = 0x01;
    // The mask keeps the top bit clear, so ordinary values are non-negative. 0x80 is a negative
    // INTEGER, which asn1_uint_decode refuses; a badAt of -1 matches no element.
    m[4] = static_cast<uint8_t>(i == badAt ? 0x80 : i & 0x7F);
  }
  return out;
}

TEST(Asn1Decode, SequenceOf) {
  Collected got;
  void *slots[] = {nullptr, &got};
  Result r = Decode(kList, H("30 00"), slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(got.values.empty());

  r = Decode(kList, ListOf(3, -1), slots);
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(got.values.size(), 3u);
  EXPECT_EQ(got.values[0], Bytes{});  // zero has an empty magnitude
  EXPECT_EQ(got.values[1], Bytes{1});
  EXPECT_EQ(got.values[2], Bytes{2});

  // The bad element is the last one in each row, and its zero-based index has one, two and three
  // digits, so the path must have room for a growing number.
  struct PathCase {
    int n, bad;
    const char *path;
  } paths[] = {{3, 2, "list[2].value"}, {11, 10, "list[10].value"}, {101, 100, "list[100].value"}};
  for (const PathCase &p : paths) {
    // Elements before the bad one may already have been delivered: a failed decode does not take
    // back what its handlers stored.
    got.values.clear();
    r = Decode(kList, ListOf(p.n, p.bad), slots);
    EXPECT_EQ(r.rc, ASN1_E_BAD_ENCODING);
    EXPECT_EQ(r.path, p.path);
  }
  // Indefinite SEQUENCE OF.
  got.values.clear();
  // The first item has a definite length and the second is indefinite inside an indefinite list.
  // The first 00 00 closes the item and the second the list: 2 + 5 + 7 + 2 = 16 bytes.
  r = Decode(kList, H("30 80 30 03 02 01 09 30 80 02 01 0A 00 00 00 00"), slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, 16u);
  ASSERT_EQ(got.values.size(), 2u);
  EXPECT_EQ(got.values[1], Bytes{0x0A});
}

TEST(Asn1Decode, RepeatedMemberThatConsumesNothingStops) {
  // The member is optional: an element it does not match would be read "absent"
  // forever.  It must end with a length mismatch instead of looping.
  const Asn1TemplateEntry t[] = {{0x30 | ASN1_T_REPEATED, nullptr, nullptr, 0, "list"},
                                 {0x02 | ASN1_T_OPTIONAL, asn1_uint_decode, nullptr, 1, "n"}};
  TkItem n{};
  void *slots[] = {nullptr, &n};
  // The content is an OCTET STRING where the optional member wants an INTEGER. The path ends at
  // the index, without the member's name, because the list stalled and no member failed.
  Result r = Decode(t, H("30 03 04 01 00"), slots);
  EXPECT_EQ(r.rc, ASN1_E_LENGTH_MISMATCH);
  EXPECT_EQ(r.path, "list[0]");
  r = Decode(t, H("30 80 04 01 00 00 00"), slots);
  EXPECT_EQ(r.rc, ASN1_E_LENGTH_MISMATCH);
  // An omitted member slot behaves the same.
  void *omitted[] = {nullptr, ASN1_OMITTED_SLOT};
  // Here the bytes do match the member, but an omitted slot reads nothing, so the position would
  // again never advance.
  EXPECT_EQ(Decode(t, H("30 03 02 01 00"), omitted).rc, ASN1_E_LENGTH_MISMATCH);
}

TEST(Asn1Decode, ExplicitWrapper) {
  // Without ASN1_T_IMPLICIT, a context tag such as A0 wraps exactly one inner element, described
  // by the next entry.
  const Asn1TemplateEntry t[] = {{0xA0, nullptr, nullptr, 0, "w"},
                                 {0x02, asn1_uint_decode, nullptr, 1, "v"}};
  const Asn1TemplateEntry topt[] = {{0xA0 | ASN1_T_OPTIONAL, nullptr, nullptr, 0, "w"},
                                    {0x02, asn1_uint_decode, nullptr, 1, "v"}};
  TkItem v{};
  void *slots[] = {nullptr, &v};
  Result r = Decode(t, H("A0 03 02 01 07"), slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, 5u);
  EXPECT_EQ(ItemBytes(v), H("07"));
  // The input starts with the inner element and no wrapper. The whole optional entry counts as
  // absent, and the INTEGER is left unread.
  r = Decode(topt, H("02 01 07"), slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, 0u);
  // A second INTEGER inside the wrapper is an error, even though the first one decoded well.
  EXPECT_EQ(Decode(t, H("A0 06 02 01 07 02 01 08"), slots).rc, ASN1_E_LENGTH_MISMATCH);
  r = Decode(t, H("A0 80 02 01 07 00 00"), slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, 7u);
  EXPECT_EQ(Decode(t, H("A0 03 04 01 07"), slots).path, "w.v");
}

TEST(Asn1Decode, ImplicitlyTaggedSequence) {
  // [1] IMPLICIT SEQUENCE { INTEGER }: the tag replaces the SEQUENCE identifier.
  const Asn1TemplateEntry t[] = {{0xA1 | ASN1_T_IMPLICIT, nullptr, nullptr, 0, "s"},
                                 {0x02, asn1_uint_decode, nullptr, 1, "v"}, kEnd};
  TkItem v{};
  void *slots[] = {nullptr, &v};
  Result r = Decode(t, H("A1 03 02 01 2A"), slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(ItemBytes(v), H("2A"));
  // The SEQUENCE identifier 30 is no longer accepted once the implicit tag has taken its place.
  EXPECT_EQ(Decode(t, H("30 03 02 01 2A"), slots).rc, ASN1_E_UNEXPECTED_TAG);
}

struct Pieces {
  std::vector<Bytes> got;
};
int CollectPiece(Asn1DecodeRecord *rec, void *value) {
  // Only the content is copied, without the piece's header, and pieces are appended in the order
  // in which they are delivered.
  static_cast<Pieces *>(value)->got.emplace_back(rec->content, rec->content + rec->contentLength);
  return 0;
}

TEST(Asn1Decode, ConstructedString) {
  const Asn1TemplateEntry t[] = {
      {0x24 | ASN1_T_REPEATED | ASN1_T_INDEFINITE, nullptr, nullptr, 0, "os"},
      {0x04, CollectPiece, nullptr, 1, "piece"}};
  Pieces p;
  void *slots[] = {nullptr, &p};
  Result r = Decode(t, H("24 80 04 02 AB CD 04 01 EF 00 00"), slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, 11u);
  ASSERT_EQ(p.got.size(), 2u);
  EXPECT_EQ(p.got[0], H("AB CD"));
  EXPECT_EQ(p.got[1], H("EF"));
  p.got.clear();
  // The same template takes the primitive form too: 24 without the constructed bit 20 is 04. The
  // string then arrives as a single piece, so a handler must cope with one delivery or several.
  r = Decode(t, H("04 03 AB CD EF"), slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, 5u);
  ASSERT_EQ(p.got.size(), 1u);
  EXPECT_EQ(p.got[0], H("AB CD EF"));
}

TEST(Asn1Decode, UnwantedConstructedTakenWhole) {
  // No member has a slot: the element is taken whole, indefinite ones by walking them.
  const Asn1TemplateEntry t[] = {{0x30, nullptr, nullptr, 0, "rec"},
                                 {0x02, nullptr, nullptr, 1, "a"}, kEnd};
  TkItem whole{};
  void *slots[] = {&whole, nullptr};
  // The first inner element is a SEQUENCE where the template names an INTEGER, and decoding still
  // succeeds: with no member wanted, the walk looks for the matching end marker and does not
  // compare members. The inner 00 00 must not be taken for the outer one.
  Bytes in = H("30 80 30 80 02 01 01 00 00 04 00 00 00");
  Result r = Decode(t, in, slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, in.size());
  EXPECT_EQ(ItemBytes(whole), in);
}

TEST(Asn1Decode, HighTagNumberEntry) {
  // The entry holds just the first identifier byte, 9F. The bytes 81 02, which carry the tag
  // number, belong to the header, so the item is AA alone.
  const Asn1TemplateEntry t[] = {{0x9F, asn1_item_copy, nullptr, 0, "x"}};
  TkItem v{};
  void *slots[] = {&v};
  Result r = Decode(t, H("9F 81 02 01 AA"), slots);
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.consumed, 5u);
  EXPECT_EQ(ItemBytes(v), H("AA"));
}

int FailWithPath(Asn1DecodeRecord *rec, void *) {
  const char text[] = "inner.deep";
  // The handler allocates the path with tkmem_alloc and leaves it in the record without freeing
  // it, so ownership passes to the walk. The size includes the terminating zero.
  rec->errorPath = static_cast<char *>(tkmem_alloc(sizeof text));
  tkmem_copy(rec->errorPath, text, sizeof text);
  return 524;  // handlers may answer interface codes; they pass unchanged
}

TEST(Asn1Decode, HandlerCodeAndPathPassThrough) {
  const Asn1TemplateEntry t[] = {{0x30, nullptr, nullptr, 0, "outer"},
                                 {0x02, FailWithPath, nullptr, 1, "val"}, kEnd};
  // The slot has to be non-null, or the member would be unwanted and its handler would not run.
  int dummy = 0;
  void *slots[] = {nullptr, &dummy};
  Result r = Decode(t, H("30 03 02 01 01"), slots);
  EXPECT_EQ(r.rc, 524);
  // The first part of the handler's path, "inner", gives way to the entry's own name "val";
  // "outer" is then put in front and "deep" is kept.
  EXPECT_EQ(r.path, "outer.val.deep");
}

TEST(Asn1Decode, ChunkedEntryWithoutReader) {
  const Asn1TemplateEntry t[] = {{0x04 | ASN1_T_CHUNKED, CollectPiece, nullptr, 0, "big"}};
  Pieces p;
  void *slots[] = {&p};
  // The element declares 5 content bytes and the input holds 2. For a chunked entry this asks for
  // more data instead of being a truncation, and Decode supplies no source for it.
  EXPECT_EQ(Decode(t, H("04 05 01 02"), slots).rc, ASN1_E_NO_READER);
  ASSERT_EQ(Decode(t, H("04 02 01 02"), slots).rc, 0);  // fits: one delivery
  // p is not cleared between the two calls, so one piece also proves that the failed call
  // delivered nothing.
  ASSERT_EQ(p.got.size(), 1u);
}

// ---- error paths -----------------------------------------------------------------

TEST(Asn1ErrorPath, AllocationFailureLosesOnlyThePath) {
  // Building the path may fail at any step: the code still comes back
  // unchanged, and nothing leaks or leaves unwiped.
  Collected got;
  void *slots[] = {nullptr, &got};
  const Bytes in = ListOf(3, 2);
  tktest::ForEachAllocFailure([&](long failing) {
    Result r = Decode(kList, in, slots);
    EXPECT_EQ(r.rc, ASN1_E_BAD_ENCODING);
    // Only the run numbered 0 must yield the full path. In the others the path may be lost, but
    // the code checked above must not change.
    if (failing == 0) {
      EXPECT_EQ(r.path, "list[2].value");
    }
  });
}

TEST(Asn1ErrorPath, BuildAndDrop) {
  const Asn1TemplateEntry named{0x30, nullptr, nullptr, 0, "outer"};
  const Asn1TemplateEntry unnamed{0x30, nullptr, nullptr, 0, nullptr};
  // The child path has to be a tkmem allocation because asn1_error_path takes it over: the test
  // frees only the result, never the string it passed in.
  auto dup = [](const char *s) {
    size_t n = tkmem_str_length(s) + 1;
    char *p = static_cast<char *>(tkmem_alloc(n));
    tkmem_copy(p, s, n);
    return p;
  };
  char *out = nullptr;
  // With an index, the child's first part is replaced by the index: "item.value" at 7 under
  // "outer" becomes "outer[7].value". An index of -1, as in the next call, means none.
  EXPECT_EQ(asn1_error_path(2049, &named, dup("item.value"), 7, &out), 2049);
  EXPECT_STREQ(out, "outer[7].value");
  tkmem_free(out);
  EXPECT_EQ(asn1_error_path(2049, &named, nullptr, -1, &out), 2049);
  EXPECT_STREQ(out, "outer");
  tkmem_free(out);
  char *child = dup("x");
  asn1_error_path(2049, &unnamed, child, 3, &out);
  // The very same pointer comes back and the index 3 is dropped, so freeing out releases child as
  // well.
  EXPECT_EQ(out, child);  // unnamed entries pass the child on unchanged
  tkmem_free(out);

  // A leading dot counts as an empty first part, so the first drop removes nothing but the dot.
  // Dropping the last part leaves null, with nothing for the caller to free.
  char *p = dup(".a.b");
  asn1_error_path_drop_first(&p);
  EXPECT_STREQ(p, "a.b");
  asn1_error_path_drop_first(&p);
  EXPECT_STREQ(p, "b");
  asn1_error_path_drop_first(&p);
  EXPECT_EQ(p, nullptr);
}

// ---- handlers and maps --------------------------------------------------------------

Asn1DecodeRecord Rec(const Bytes &content) {
  // The record only points into content, so callers keep the bytes in a named variable while they
  // use it. The identifier is 02 even in the BIT STRING test, since that handler goes by the
  // content.
  return Asn1DecodeRecord{0x02, nullptr, 0, content.data(), static_cast<uint32_t>(content.size()),
                          content.data(), static_cast<uint32_t>(content.size()), nullptr};
}

TEST(Asn1Handlers, UnsignedIntegers) {
  // Leading zero bytes are stripped, however many there are, and zero ends up empty. A first byte
  // with its top bit set is negative and refused, which is why 128 has to be sent as 00 80.
  struct Case {
    const char *content;
    int rc;
    const char *magnitude = "";
  } cases[] = {{"00", 0, ""}, {"00 80", 0, "80"}, {"00 00 01 02", 0, "01 02"},
               {"7F", 0, "7F"}, {"80", ASN1_E_BAD_ENCODING}, {"", ASN1_E_BAD_ENCODING}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.content);
    Bytes in = H(c.content);
    Asn1DecodeRecord rec = Rec(in);
    TkItem out{};
    ASSERT_EQ(asn1_uint_decode(&rec, &out), c.rc);
    if (!c.rc) { EXPECT_EQ(ItemBytes(out), H(c.magnitude)); }
    EXPECT_EQ(asn1_uint_decode_api(&rec, &out), asn1_error_to_api(c.rc));
  }
  // The limit applies after leading zeros are stripped: 00 00 FF FF is 65535 and fits, while 01 00
  // 00 is 65536 and does not.
  struct Case16 {
    const char *content;
    int rc;
    uint16_t value;
  } c16[] = {{"00 FF", 0, 255}, {"01 00", 0, 256}, {"00 00 FF FF", 0, 0xFFFF},
             {"01 00 00", ASN1_E_BAD_ENCODING, 0}, {"00", 0, 0}};
  for (const Case16 &c : c16) {
    SCOPED_TRACE(c.content);
    Bytes in = H(c.content);
    Asn1DecodeRecord rec = Rec(in);
    uint16_t v = 0xBEEF;
    ASSERT_EQ(asn1_uint16_decode(&rec, &v), c.rc);
    if (c.rc) continue;
    EXPECT_EQ(v, c.value);
    uint16_t expect = c.value;
    EXPECT_EQ(asn1_uint16_expect(&rec, &expect), 0);
    // For 65535 the cast wraps the sum to 0, which still differs from the decoded value, so the
    // mismatch is tested in that row too.
    expect = static_cast<uint16_t>(c.value + 1);
    EXPECT_EQ(asn1_uint16_expect(&rec, &expect), ASN1_E_BAD_ENCODING);
    EXPECT_EQ(asn1_uint16_expect_api(&rec, &expect), 524);
  }
  // Right-aligned into a caller buffer, zero-filled on the left.
  Bytes in = H("00 01 02");
  Asn1DecodeRecord rec = Rec(in);
  // The nines make the zero fill visible: a two-byte magnitude in four bytes must overwrite the
  // first two with 00.
  uint8_t buf[4] = {9, 9, 9, 9};
  TkItem fixed{buf, 4};
  ASSERT_EQ(asn1_uint_decode_fixed(&rec, &fixed), 0);
  EXPECT_EQ(Bytes(buf, buf + 4), H("00 00 01 02"));
  // The magnitude 01 02 needs two bytes. A buffer that is too small is an error, and the value is
  // not cut to fit.
  TkItem tiny{buf, 1};
  EXPECT_EQ(asn1_uint_decode_fixed(&rec, &tiny), ASN1_E_BAD_ENCODING);
}

TEST(Asn1Handlers, BitString) {
  // The first content byte tells how many low bits of the last data byte are unused, 0 to 7. 08 is
  // out of range, and 01 alone claims an unused bit with no data to hold it.
  struct Case {
    const char *content;
    int rc;
    const char *data = "";
    int unused = 0;
  } cases[] = {{"00", 0, "", 0},
               {"03 F8", 0, "F8", 3},
               {"00 12 34", 0, "12 34", 0},
               {"08 00", ASN1_E_BAD_ENCODING},
               {"01", ASN1_E_BAD_ENCODING},
               {"", ASN1_E_BAD_ENCODING}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.content);
    Bytes in = H(c.content);
    Asn1DecodeRecord rec = Rec(in);
    // The pointer is a non-null marker that is never read through. It proves that an empty bit
    // string sets data to null instead of leaving the field alone.
    Asn1BitString bits{reinterpret_cast<const uint8_t *>(1), 9, 9};
    ASSERT_EQ(asn1_bit_string_decode(&rec, &bits), c.rc);
    if (c.rc) continue;
    Bytes data = bits.data ? Bytes(bits.data, bits.data + bits.length) : Bytes{};
    EXPECT_EQ(data, H(c.data));
    EXPECT_EQ(bits.unusedBits, c.unused);
    if (in.size() == 1) { EXPECT_EQ(bits.data, nullptr); }
  }
}

TEST(Asn1Maps, BothTiers) {
  // Codes outside a tier's mapping pass unchanged, so 0 stays success in both. The two differ for
  // 2053 to 2057: alg leaves them as they are, while api turns them into its own codes. 2058 lies
  // just past the mapped range.
  struct Case {
    int code, alg, api;
  } cases[] = {{2048, 6, 525},    {2049, 5, 524},    {2050, 10, 536},   {2051, 16, 518},
               {2052, 2, 520},    {2053, 2053, 524}, {2054, 2054, 524}, {2055, 2055, 524},
               {2056, 2056, 524}, {2057, 2057, 520}, {600, 600, 518},   {0, 0, 0},
               {524, 524, 524},   {2058, 2058, 2058}};
  for (const Case &c : cases) {
    EXPECT_EQ(asn1_error_to_alg(c.code), c.alg) << c.code;
    EXPECT_EQ(asn1_error_to_api(c.code), c.api) << c.code;
  }
}

TEST(Asn1Template, GroupLengths) {
  uint32_t n = 0;
  asn1_group_length(&n, &kRec[1]);
  EXPECT_EQ(n, 1u);
  asn1_group_length(&n, kRec);
  EXPECT_EQ(n, 5u);
  asn1_group_length(&n, kList);
  EXPECT_EQ(n, 4u);  // repeated entry + its SEQUENCE group of 3
  EXPECT_EQ(asn1_template_needs_stream(kRec), 0);
  const Asn1TemplateEntry s[] = {{0x30, nullptr, nullptr, 0, nullptr},
                                 {0x04 | ASN1_T_CHUNKED, nullptr, nullptr, 0, nullptr}, kEnd};
  // The flag sits on a member and not on the first entry, so the check has to look through the
  // whole group.
  EXPECT_EQ(asn1_template_needs_stream(s), 1);
}

}  // namespace
