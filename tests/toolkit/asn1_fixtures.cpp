// The codec against an independent encoder: fixtures made by pyasn1
// (tests/vectors/asn1/gen_fixtures.py) are decoded to the known values, and
// our DER (and indefinite-length) output equals them byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bignum/tkmem.h"
#include "toolkit/asn1.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Binary mode keeps the bytes free of newline translation. A missing file is recorded as a test
// failure and gives empty Bytes, so the caller carries on and its comparison fails too.
Bytes ReadFixture(const char *name) {
  std::ifstream f(std::string(TKCRYPT_VECTORS_DIR) + "/asn1/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Takes ints so that hex constants and character literals can be listed alike; each keeps its low
// eight bits.
Bytes B(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}
// A null item and an empty one both become empty Bytes, which lets an absent member be compared
// with an empty expected value.
Bytes ItemBytes(const TkItem &it) { return it.data ? Bytes(it.data, it.data + it.length) : Bytes{}; }
// Borrows the vector's storage without copying, so b must outlive the item and must not be resized
// meanwhile. The const_cast is there because TkItem holds a non-const pointer.
TkItem Item(const Bytes &b) {
  return TkItem{const_cast<uint8_t *>(b.data()), static_cast<int32_t>(b.size())};
}

// A SET OF / SEQUENCE OF value: the encoder iterates over `v`, the decoder
// appends to `got`.
struct Seq {
  std::vector<Bytes> v;
  // Index of the next member to hand out. Nothing rewinds it, so each encoding needs a fresh Seq.
  size_t next = 0;
  // The member now being encoded; it points into v, which must therefore stay unchanged during the
  // run.
  TkItem current{};
  std::vector<Bytes> got;
};
// Loads the next member into current, or queues ASN1_T_END once all of v has been handed out. An
// empty v ends the group on the first call.
int SeqIter(Asn1Encoder *e, uint32_t, const uint8_t *, void *value) {
  Seq *s = static_cast<Seq *>(value);
  if (s->next == s->v.size()) return der_add_item(e, ASN1_T_END, nullptr, nullptr, 0);
  s->current = Item(s->v[s->next++]);
  return 0;
}
// In the record templates the repeated header and its member entry share one slot, so the value
// here is the whole Seq. This picks out the item SeqIter has just loaded and passes it on.
int SeqEncodeItem(Asn1Encoder *e, uint32_t tag, const uint8_t *tc, void *value) {
  return asn1_item_encode(e, tag, tc, &static_cast<Seq *>(value)->current);
}
int SeqEncodeUint(Asn1Encoder *e, uint32_t tag, const uint8_t *tc, void *value) {
  return asn1_uint_encode(e, tag, tc, &static_cast<Seq *>(value)->current);
}
// Called for a decoded member; the bytes are copied into got, which thus keeps the order of the
// input.
int SeqCollectItem(Asn1DecodeRecord *rec, void *value) {
  TkItem it{};
  asn1_item_copy(rec, &it);
  static_cast<Seq *>(value)->got.push_back(ItemBytes(it));
  return 0;
}
int SeqCollectUint(Asn1DecodeRecord *rec, void *value) {
  TkItem it{};
  int rc = asn1_uint_decode(rec, &it);
  // A member that fails to decode is not collected, and its error code goes back to the decoder.
  if (rc == 0) static_cast<Seq *>(value)->got.push_back(ItemBytes(it));
  return rc;
}
// Decode handler of the repeated headers. The group itself carries nothing to store; its members
// are collected by the entry that follows.
int Ignore(Asn1DecodeRecord *, void *) { return 0; }

constexpr uint32_t I = ASN1_T_INDEFINITE;

// Record (see gen_fixtures.py); `ind` marks every primitive member
// indefinite, which makes every group that holds one indefinite.
#define RECORD_TEMPLATE(name, ind)                                                       \
  const Asn1TemplateEntry name[] = {                                                     \
      {0x30, nullptr, nullptr, 0, "record"},                                             \
      {0x02 | ASN1_T_OPTIONAL | ind, asn1_uint_decode, asn1_uint_encode, 1, "version"},  \
      {0x06 | ind, asn1_item_copy, asn1_item_encode, 2, "id"},                           \
      {0xA0, nullptr, nullptr, 0, "name"},                                               \
      {0x04 | ind, asn1_item_copy, asn1_item_encode, 3, "value"},                        \
      {0x81 | ASN1_T_OPTIONAL | ind, asn1_item_copy, asn1_item_encode, 4, "flags"},      \
      {0x31, nullptr, nullptr, 0, "attrs"},                                              \
      {0x81 | ind, asn1_uint_decode, asn1_uint_encode, 5, "b"},                          \
      {0x82 | ind, asn1_uint_decode, asn1_uint_encode, 6, "a"},                          \
      {ASN1_T_END, nullptr, nullptr, 0, nullptr},                                        \
      {0x31 | ASN1_T_REPEATED, Ignore, SeqIter, 7, "values"},                            \
      {0x04 | ind, SeqCollectItem, SeqEncodeItem, 7, "value"},                           \
      {0x30 | ASN1_T_REPEATED, Ignore, SeqIter, 8, "items"},                             \
      {0x02 | ind, SeqCollectUint, SeqEncodeUint, 8, "item"},                            \
      {0xA3 | ASN1_T_IMPLICIT, nullptr, nullptr, 0, "inner"},                            \
      {0x02 | ind, asn1_uint_decode, asn1_uint_encode, 9, "x"},                          \
      {0x03 | ind, asn1_bit_string_decode, asn1_bit_string_encode, 10, "y"},             \
      {ASN1_T_END, nullptr, nullptr, 0, nullptr},                                        \
      {ASN1_T_END, nullptr, nullptr, 0, nullptr},                                        \
  }
// With 0 the flag changes nothing and lengths stay definite. The [0] wrapper and the two repeated
// headers take just the one entry after them and need no end marker. The first ASN1_T_END closes
// attrs; the last two close inner and record.
RECORD_TEMPLATE(kRecord, 0);
// Same members and slots with the flag on each primitive, so one set of values and one slot layout
// serve both templates.
RECORD_TEMPLATE(kRecordIndefinite, I);

// Member contents without tag or length; INTEGERs are magnitudes without leading zeros, the form
// in which the decoder returns them. An empty version or flags means the member is absent.
struct RecordValues {
  Bytes version, id, name, flags, a, b;
  std::vector<Bytes> values, items;
  Bytes x, y;
  // Unused low bits in the last byte of y, so 3 goes with F8, whose low three bits are zero.
  int yUnused;
};

const Bytes kRsaOid = B({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01});
const Bytes kName = B({'t', 'k', 'c', 'r', 'y', 'p', 't'});

// The flag changes only the order of values: the sorted list is 1, 1, 2, then 01 00, shorter
// encodings first with the duplicate kept. Sorted input is needed where the encoder streams the
// SET OF as given.
RecordValues Full(bool sortedValues) {
  RecordValues r{B({2}), kRsaOid, kName, B({0x80, 0x01}), B({0x01, 0x2C}), B({5}), {}, {},
                 B({0x7F, 0xFF, 0xFF, 0xFF}), B({0xF8}), 3};
  r.values = sortedValues ? std::vector<Bytes>{B({1}), B({1}), B({2}), B({1, 0})}
                          : std::vector<Bytes>{B({2}), B({1}), B({1, 0}), B({1})};
  // Covers a plain value, one whose top bit calls for a sign byte, zero as an empty magnitude, and
  // a two-byte value. SEQUENCE OF keeps this order in both forms.
  r.items = {B({7}), B({0x80}), B({}), B({0xFF, 0xFF})};
  return r;
}
// Leaves out both optional members and empties both lists. x and y are required, so they are still
// written, x as zero and y as a bit string without data.
RecordValues Minimal() {
  return RecordValues{{}, kRsaOid, kName, {}, B({0x01, 0x2C}), B({5}), {}, {}, {}, {}, 0};
}

// Encodes through an appending sink (several writes for indefinite output).
struct AppendSink {
  // Must come first, since the struct is handed to the encoder as an Asn1Sink through a cast.
  const Asn1SinkMethods *methods;
  Bytes *out;
};
// Indefinite output arrives in pieces, so each write is added at the end of what is already there.
int AppendWrite(Asn1Sink *sink, const uint8_t *data, uint32_t length) {
  auto *s = reinterpret_cast<AppendSink *>(sink);
  s->out->insert(s->out->end(), data, data + length);
  return 0;
}
const Asn1SinkMethods kAppend = {AppendWrite};

// Binds the values to slots 1 to 10 and encodes through the appending sink. Slot 5 is b and slot 6
// is a, following the template's tag order and not the field order of RecordValues. The items
// borrow from r, which must live through the call.
Bytes EncodeRecord(const Asn1TemplateEntry *t, const RecordValues &r) {
  TkItem version = Item(r.version), id = Item(r.id), name = Item(r.name), flags = Item(r.flags),
         a = Item(r.a), b = Item(r.b), x = Item(r.x);
  Asn1BitString y{r.y.empty() ? nullptr : r.y.data(), static_cast<int32_t>(r.y.size()), r.yUnused};
  // Created anew for each call, so iteration starts at the first member every time.
  Seq values, items;
  values.v = r.values;
  items.v = r.items;
  // DEFAULT 0 and an absent OPTIONAL member: no value at all.
  void *slots[] = {nullptr, r.version.empty() ? nullptr : &version, &id, &name,
                   r.flags.empty() ? nullptr : &flags, &b, &a, &values, &items, &x, &y};
  Bytes out;
  AppendSink sink{&kAppend, &out};
  Asn1Encoder enc;
  EXPECT_EQ(der_encoder_init(&enc, reinterpret_cast<Asn1Sink *>(&sink)), 0);
  char *path = nullptr;
  EXPECT_EQ(der_encode_template(&enc, t, slots, &path), 0) << (path ? path : "");
  // Released only after the expectation above has had the chance to print it.
  tkmem_free(path);
  der_encoder_destroy(&enc);
  return out;
}

// DER output sorts the SET OF; indefinite output streams it in the given order.
void ExpectDecodes(const Asn1TemplateEntry *t, const Bytes &in, const RecordValues &want,
                   bool sortedSetOf = true) {
  // Zeroed at the start, so a member missing from the input keeps a null pointer and compares
  // equal to an empty expected value.
  TkItem version{}, id{}, name{}, flags{}, a{}, b{}, x{};
  Asn1BitString y{};
  Seq values, items;
  // Same slot numbers as in EncodeRecord, now pointing at outputs. Optional members get a real
  // slot too, since the input decides whether they are present.
  void *slots[] = {nullptr, &version, &id, &name, &flags, &b, &a, &values, &items, &x, &y};
  uint32_t consumed = 0;
  // A fatal failure leaves only this helper, so the calling test goes on with its next record.
  ASSERT_EQ(asn1_decode(t, 0, in.data(), static_cast<uint32_t>(in.size()), &consumed, slots), 0);
  // Catches trailing bytes that the template did not account for.
  EXPECT_EQ(consumed, in.size());
  // The decoder drops leading zero bytes of INTEGERs; compare magnitudes.
  EXPECT_EQ(ItemBytes(version), want.version);
  EXPECT_EQ(ItemBytes(id), want.id);
  EXPECT_EQ(ItemBytes(name), want.name);
  EXPECT_EQ(ItemBytes(flags), want.flags);
  EXPECT_EQ(ItemBytes(a), want.a);
  EXPECT_EQ(ItemBytes(b), want.b);
  EXPECT_EQ(ItemBytes(x), want.x);
  EXPECT_EQ(y.data ? Bytes(y.data, y.data + y.length) : Bytes{}, want.y);
  EXPECT_EQ(y.unusedBits, want.yUnused);
  std::vector<Bytes> sorted = want.values;
  // The expected list is brought into the order the encoder produces. Comparing sizes first
  // matches comparing whole encodings here because the length byte precedes the content: 04 01 02
  // sorts before 04 02 01 00.
  if (sortedSetOf) std::sort(sorted.begin(), sorted.end(), [](const Bytes &p, const Bytes &q) {
    return p.size() != q.size() ? p.size() < q.size() : p < q;  // DER order of 04 nn ..
  });
  EXPECT_EQ(values.got, sorted);
  EXPECT_EQ(items.got, want.items);
}

TEST(Asn1Fixtures, DecoderReadsIndependentEncodings) {
  ExpectDecodes(kRecord, ReadFixture("record_full.der"), Full(false));
  ExpectDecodes(kRecord, ReadFixture("record_min.der"), Minimal());
  // The indefinite-length fixture is read through kRecord, which has no indefinite flags, so the
  // decoder takes the length form from the input. Its values are expected exactly in the order of
  // Full(true).
  ExpectDecodes(kRecord, ReadFixture("record_full.cer"), Full(true), false);
}

TEST(Asn1Fixtures, EncoderOutputEqualsTheFixtures) {
  // The values go in unsorted, so equality with the fixture depends on the encoder sorting the SET
  // OF.
  EXPECT_EQ(EncodeRecord(kRecord, Full(false)), ReadFixture("record_full.der"));
  EXPECT_EQ(EncodeRecord(kRecord, Minimal()), ReadFixture("record_min.der"));
  // Every group indefinite (members given in DER order) is the CER form.
  EXPECT_EQ(EncodeRecord(kRecordIndefinite, Full(true)), ReadFixture("record_full.cer"));
  // A SET written from a template in the other order is sorted by tag.
  const Asn1TemplateEntry attrs[] = {{0x31, nullptr, nullptr, 0, "attrs"},
                                     {0x82, nullptr, asn1_uint_encode, 1, "a"},
                                     {0x81, nullptr, asn1_uint_encode, 2, "b"},
                                     {ASN1_T_END, nullptr, nullptr, 0, nullptr}};
  Bytes a = B({0x01, 0x2C}), b = B({5});
  TkItem ia = Item(a), ib = Item(b);
  // Here a is slot 1 and b slot 2, matching this local template rather than the record's
  // numbering. The tag 81 of b must still come out before the 82 of a.
  void *slots[] = {nullptr, &ia, &ib};
  TkItem out{};
  ASSERT_EQ(der_encode_alloc(attrs, 0, slots, &out), 0);
  EXPECT_EQ(ItemBytes(out), ReadFixture("attrs.der"));
  tkmem_free(out.data);
}

TEST(Asn1Fixtures, RoundTripsThroughTheSameTemplates) {
  // Indefinite output of values in any order decodes back to them.
  for (const RecordValues &r : {Full(false), Full(true), Minimal()}) {
    // The definite form sorts values, so the helper sorts its expectation as well.
    ExpectDecodes(kRecord, EncodeRecord(kRecord, r), r);
    // The indefinite form keeps the given order, even for the unsorted Full(false), so sorting the
    // expectation would make this fail.
    ExpectDecodes(kRecordIndefinite, EncodeRecord(kRecordIndefinite, r), r, false);
  }
}

// ---- member order of SET and SET OF against pyasn1's DER ------------------------
// set_order.txt (gen_set_order.py): members in template order, each given
// pre-encoded, and pyasn1's DER of the whole SET or SET OF.

struct OrderCase {
  // The kind "set" selects a template with one entry per member; any other text is treated as a
  // SET OF.
  std::string name, kind;
  // Complete encodings with tag and length, in the order listed in the file.
  std::vector<Bytes> members;
  Bytes der;
};

// Reads two digits per byte: "8301" gives 83 and 01. The bound i + 1 also copes with an empty
// string, and an odd last digit is ignored.
Bytes Unhex(const std::string &s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// Parses "key = value" lines into cases. A "case" line opens a new entry and the other keys fill
// the latest one, so it has to come before them.
std::vector<OrderCase> ReadOrderCases() {
  std::ifstream f(std::string(TKCRYPT_VECTORS_DIR) + "/asn1/set_order.txt");
  EXPECT_TRUE(f.good());
  std::vector<OrderCase> out;
  for (std::string line; std::getline(f, line);) {
    const size_t eq = line.find(" = ");
    // Blank lines, comments and lines without the separator are skipped.
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    // The separator is three characters long: for "kind = set" it is found at 4, so the value
    // starts at 7.
    const std::string k = line.substr(0, eq), v = line.substr(eq + 3);
    if (k == "case") {
      out.emplace_back();
      out.back().name = v;
    } else if (k == "kind") {
      out.back().kind = v;
    } else if (k == "member") {
      // The key may repeat within a case; each line adds one more member.
      out.back().members.push_back(Unhex(v));
    } else if (k == "der") {
      out.back().der = Unhex(v);
    }
  }
  return out;
}

TEST(Asn1Fixtures, SetMembersGoInTagOrderAndSetOfMembersInEncodingOrder) {
  const std::vector<OrderCase> cases = ReadOrderCases();
  // Stops a missing or cut-off file from passing because the loop had too little to check.
  ASSERT_EQ(cases.size(), 6u);
  for (const OrderCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Both input orders must give the same bytes, so a case cannot pass merely because its members
    // were already listed in sorted order.
    for (bool reversed : {false, true}) {
      std::vector<Bytes> members = c.members;
      if (reversed) std::reverse(members.begin(), members.end());
      TkItem out{};
      if (c.kind == "set") {
        // SET { pre-encoded member, ... } in the file's (or the reverse) order.
        std::vector<Asn1TemplateEntry> tmpl = {{0x31, nullptr, nullptr, 0, "set"}};
        std::vector<TkItem> items;
        // All items are added before any address is taken below. Growing the vector later could
        // move them and leave the slots dangling.
        for (const Bytes &m : members) items.push_back(Item(m));
        std::vector<void *> slots = {nullptr};
        for (size_t i = 0; i < items.size(); ++i) {
          // Slot 0 is the header's, so member i uses slot i + 1; the template and the slot list
          // grow together to keep that match.
          tmpl.push_back({ASN1_T_ANY, nullptr, nullptr, static_cast<uint32_t>(i + 1), "member"});
          slots.push_back(&items[i]);
        }
        tmpl.push_back({ASN1_T_END, nullptr, nullptr, 0, nullptr});
        ASSERT_EQ(der_encode_alloc(tmpl.data(), 0, slots.data(), &out), 0);
      } else {
        Seq seq;
        seq.v = members;
        // Unlike in the record, the member entry has its own slot. ASN1_T_ANY has no handler here
        // and reads the item directly, so the slot points at current and not at the Seq.
        void *slots[] = {&seq, &seq.current};
        const Asn1TemplateEntry tmpl[] = {{0x31 | ASN1_T_REPEATED, nullptr, SeqIter, 0, "setof"},
                                          {ASN1_T_ANY, nullptr, nullptr, 1, "member"}};
        ASSERT_EQ(der_encode_alloc(tmpl, 0, slots, &out), 0);
      }
      EXPECT_EQ(ItemBytes(out), c.der) << (reversed ? "reversed" : "as listed");
      // A new buffer is allocated for each order of each case, so it is released within the loop.
      tkmem_free(out.data);
    }
  }
}

// SET { a [2] IMPLICIT SEQUENCE { x INTEGER }, b [3] IMPLICIT INTEGER }: the
// template lists the members in tag order, so our DER reads back through it,
// and a template listing them the other way round writes the same bytes.
TEST(Asn1Fixtures, SetOfConstructedAndPrimitiveMembersReadsBack) {
  // The first end marker closes a, the last one the SET. Tag A2 stands in place of the SEQUENCE
  // tag and 83 in place of the INTEGER tag, so neither 30 nor a second header appears in the
  // output.
  const Asn1TemplateEntry tagOrder[] = {{0x31, nullptr, nullptr, 0, "set"},
                                        {0xA2 | ASN1_T_IMPLICIT, nullptr, nullptr, 0, "a"},
                                        {0x02, asn1_uint_decode, asn1_uint_encode, 1, "x"},
                                        {ASN1_T_END, nullptr, nullptr, 0, nullptr},
                                        {0x83, asn1_uint_decode, asn1_uint_encode, 2, "b"},
                                        {ASN1_T_END, nullptr, nullptr, 0, nullptr}};
  // Starts with b, whose tag number is higher, so the encoder has to move the whole constructed
  // member a, header and content together, in front of it.
  const Asn1TemplateEntry otherOrder[] = {{0x31, nullptr, nullptr, 0, "set"},
                                          {0x83, asn1_uint_decode, asn1_uint_encode, 2, "b"},
                                          {0xA2 | ASN1_T_IMPLICIT, nullptr, nullptr, 0, "a"},
                                          {0x02, asn1_uint_decode, asn1_uint_encode, 1, "x"},
                                          {ASN1_T_END, nullptr, nullptr, 0, nullptr},
                                          {ASN1_T_END, nullptr, nullptr, 0, nullptr}};
  // a takes five bytes (A2 03 and the INTEGER 02 01 07) and b three (83 01 05), which gives the
  // SET length 08.
  const Bytes der = B({0x31, 0x08, 0xA2, 0x03, 0x02, 0x01, 0x07, 0x83, 0x01, 0x05});  // pyasn1's
  Bytes seven = B({7}), five = B({5});
  TkItem x = Item(seven), b = Item(five);
  // Both templates give x slot 1 and b slot 2 wherever the entries stand, so one array serves
  // both.
  void *slots[] = {nullptr, &x, &b};
  for (const Asn1TemplateEntry *t : {tagOrder, otherOrder}) {
    TkItem out{};
    ASSERT_EQ(der_encode_alloc(t, 0, slots, &out), 0);
    EXPECT_EQ(ItemBytes(out), der);
    tkmem_free(out.data);
  }
  TkItem gotX{}, gotB{};
  void *back[] = {nullptr, &gotX, &gotB};
  // Decodes through the template whose member order equals the sorted output. The consumed count
  // is not needed, so null is passed for it.
  ASSERT_EQ(asn1_decode(tagOrder, 0, der.data(), static_cast<uint32_t>(der.size()), nullptr, back), 0);
  EXPECT_EQ(ItemBytes(gotX), seven);
  EXPECT_EQ(ItemBytes(gotB), five);
}

}  // namespace
