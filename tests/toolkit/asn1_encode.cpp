// DER encoder: byte-exact outputs, SET ordering, indefinite groups, sinks,
// error paths, and wiping of the copies it makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bignum/tkmem.h"
#include "common/alloc_seam.h"
#include "common/asn1_test_util.h"
#include "toolkit/asn1.h"

namespace {

using tktest::Bytes;
using tktest::H;
using tktest::Item;

// Closes a constructed group. A template that is a single primitive, or a repeated header followed
// by its one member entry, goes without it, as several tests below show.
constexpr Asn1TemplateEntry kEnd{ASN1_T_END, nullptr, nullptr, 0, nullptr};

// The result of one Encode call. Output and return code are kept side by side, so a test can check
// that a failed encoding left the sink empty.
struct Encoded {
  int rc;
  Bytes out;
  // Dotted entry names down to the failing member, such as "pair.b". Stays empty if the encoder
  // hands back no path.
  std::string path;
};

// Encodes through an appending sink (so indefinite groups work too).
struct AppendSink {
  // Has to stay the first member: the struct is passed by cast as an Asn1Sink, and AppendWrite
  // casts the same address back.
  const Asn1SinkMethods *methods;
  Bytes *out;
  int writes;
};
// Adds each piece after the earlier ones, so the encoder may deliver its output in any number of
// writes. Returning 0 tells it to go on.
int AppendWrite(Asn1Sink *sink, const uint8_t *data, uint32_t length) {
  AppendSink *s = reinterpret_cast<AppendSink *>(sink);
  s->out->insert(s->out->end(), data, data + length);
  ++s->writes;
  return 0;
}
const Asn1SinkMethods kAppend = {AppendWrite};

// Runs init, template encoding and destroy against a sink that appends straight into the result.
// If init fails, the template step is skipped and its code is returned.
Encoded Encode(const Asn1TemplateEntry *t, void *const *slots) {
  Encoded r{0, {}, ""};
  AppendSink sink{&kAppend, &r.out, 0};
  Asn1Encoder enc;
  r.rc = der_encoder_init(&enc, reinterpret_cast<Asn1Sink *>(&sink));
  if (r.rc == 0) {
    char *path = nullptr;
    r.rc = der_encode_template(&enc, t, slots, &path);
    // The path string is allocated by the encoder and owned by this function, so it is copied
    // before tkmem_free releases it.
    r.path = path ? path : "";
    tkmem_free(path);
  }
  // Runs whether or not the earlier steps succeeded, so a failing test case gives up the encoder's
  // memory too.
  der_encoder_destroy(&enc);
  return r;
}

// Encodes through der_encode_alloc instead of a caller's sink. The item starts zeroed, so a call
// that produces nothing yields empty Bytes, and the caller tells the cases apart by rc.
Bytes Alloc(const Asn1TemplateEntry *t, void *const *slots, int *rc) {
  TkItem item{};
  *rc = der_encode_alloc(t, 0, slots, &item);
  Bytes out = item.data ? Bytes(item.data, item.data + item.length) : Bytes{};
  // The finished encoding contains the secret as well. It is the caller's buffer, so it is cleared
  // here; CopiesAreWipedOnEveryPath runs through this function and would otherwise see an unwiped
  // release.
  if (item.data) tkmem_fill(item.data, 0, static_cast<size_t>(item.length));
  tkmem_free(item.data);
  return out;
}

// pair ::= SEQUENCE { a INTEGER, b INTEGER }
const Asn1TemplateEntry kPair[] = {{0x30, nullptr, nullptr, 0, "pair"},
                                   {0x02, nullptr, asn1_uint_encode, 1, "a"},
                                   {0x02, nullptr, asn1_uint_encode, 2, "b"},
                                   kEnd};

// INTEGER contents are given as unsigned big-endian magnitudes. For "80" the top bit is set, so 00
// goes in front: 02 02 00 80 is four bytes, and with the three of 02 01 00 the SEQUENCE length is
// 07.
TEST(DerEncode, Integers) {
  struct Case {
    const char *a, *b, *out;
  } cases[] = {
      {"05", "00", "30 06 02 01 05 02 01 00"},
      {"80", "", "30 07 02 02 00 80 02 01 00"},      // sign byte; empty is zero
      {"00 00 07", "00 00", "30 06 02 01 07 02 01 00"},  // leading zeros dropped
      {"01 FF", "7F", "30 07 02 02 01 FF 02 01 7F"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    Bytes a = H(c.a), b = H(c.b);
    TkItem ia = Item(a), ib = Item(b);
    // The fourth field of a template entry is an index into this array. Index 0 belongs to the
    // SEQUENCE header, which has no value of its own; a and b use 1 and 2.
    void *slots[] = {nullptr, &ia, &ib};
    int rc = 0;
    EXPECT_EQ(Alloc(kPair, slots, &rc), H(c.out));
    EXPECT_EQ(rc, 0);
  }
}

// The same slots go through all three output routes, then through a template that differs only in
// ASN1_T_OPTIONAL on b. That flag alone turns the error into an omitted member.
TEST(DerEncode, MissingValues) {
  Bytes a = H("05");
  TkItem ia = Item(a);
  void *slots[] = {nullptr, &ia, nullptr};
  // Required primitive with a null slot and no handler output.
  const Asn1TemplateEntry req[] = {{0x30, nullptr, nullptr, 0, "pair"},
                                   {0x02, nullptr, asn1_uint_encode, 1, "a"},
                                   {0x02, nullptr, nullptr, 2, "b"},
                                   kEnd};
  Encoded r = Encode(req, slots);
  EXPECT_EQ(r.rc, ASN1_E_NO_VALUE);
  EXPECT_EQ(r.path, "pair.b");
  EXPECT_TRUE(r.out.empty());  // nothing reaches the sink after a failure
  int rc = 0;
  Alloc(req, slots, &rc);
  EXPECT_EQ(rc, 520);
  uint8_t buf[16];
  // A nonzero start value shows that the failing call itself sets the length to 0.
  uint32_t len = 99;
  EXPECT_EQ(der_encode_fixed(req, 0, slots, buf, sizeof buf, &len), ASN1_E_NO_VALUE);
  EXPECT_EQ(len, 0u);
  // The same member optional is left out.
  const Asn1TemplateEntry opt[] = {{0x30, nullptr, nullptr, 0, "pair"},
                                   {0x02, nullptr, asn1_uint_encode, 1, "a"},
                                   {0x02 | ASN1_T_OPTIONAL, nullptr, nullptr, 2, "b"},
                                   kEnd};
  // Only a remains, so the SEQUENCE length shrinks to its three bytes.
  EXPECT_EQ(Encode(opt, slots).out, H("30 03 02 01 05"));
}

// The encoding is a 2-byte header plus two 3-byte INTEGERs, 8 bytes in all. A buffer of 8 is
// therefore an exact fit and 7 is one byte short.
TEST(DerEncode, FixedSinkBounds) {
  Bytes a = H("05"), b = H("00");
  TkItem ia = Item(a), ib = Item(b);
  void *slots[] = {nullptr, &ia, &ib};
  uint8_t buf[8];
  uint32_t len = 0;
  ASSERT_EQ(der_encode_fixed(kPair, 0, slots, buf, 8, &len), 0);
  EXPECT_EQ(Bytes(buf, buf + len), H("30 06 02 01 05 02 01 00"));
  EXPECT_EQ(der_encode_fixed(kPair, 0, slots, buf, 7, &len), ASN1_E_OUTPUT_SHORT);
  // len held 8 from the successful call, so 0 here means the failure reset it and no stale length
  // is left.
  EXPECT_EQ(len, 0u);
}

TEST(DerEncode, SetOrdering) {
  // SET { [1] x, [0] y } in template order [1], [0]: DER puts [0] first.
  const Asn1TemplateEntry set[] = {{0x31, nullptr, nullptr, 0, "s"},
                                   {0x81, nullptr, asn1_item_encode, 1, "x"},
                                   {0x80, nullptr, asn1_item_encode, 2, "y"},
                                   kEnd};
  Bytes x = H("AA"), y = H("BB");
  TkItem ix = Item(x), iy = Item(y);
  void *slots[] = {nullptr, &ix, &iy};
  // Each member takes three bytes, giving length 06. Slot numbers do not affect the order: y uses
  // slot 2 yet comes out first.
  EXPECT_EQ(Encode(set, slots).out, H("31 06 80 01 BB 81 01 AA"));

  // A pre-encoded member takes part in the sorting unchanged.
  const Asn1TemplateEntry raw[] = {{0x31, nullptr, nullptr, 0, "s"},
                                   {0x81, nullptr, asn1_item_encode, 1, "x"},
                                   {ASN1_T_ANY, nullptr, nullptr, 2, "pre"},
                                   kEnd};
  // A complete tag, length and content, so the ANY entry adds no header. Its universal tag 04
  // sorts before the context tag 81, and 4 + 3 bytes give the length 07.
  Bytes pre = H("04 02 01 02");
  TkItem ipre = Item(pre);
  void *s2[] = {nullptr, &ix, &ipre};
  EXPECT_EQ(Encode(raw, s2).out, H("31 07 04 02 01 02 81 01 AA"));
}

// SET OF / SEQUENCE OF: the handler is an iterator over a vector.
struct Iter {
  std::vector<Bytes> members;
  // Number of members handed out so far. It only moves forward, so an Iter must be reset before it
  // is encoded again.
  size_t next = 0;
  // The member entry's slot points here. Resetting by assignment, as the tests do, keeps this
  // address valid.
  TkItem current{};
  // The value of next at which the handler fails; -1 never matches, because next starts at 0 and
  // grows.
  int failAt = -1;
};
// Called to prepare the next member: it loads current, which the following template entry then
// encodes through its own slot. Queuing an ASN1_T_END item instead tells the encoder that the
// members are finished.
int IterHandler(Asn1Encoder *e, uint32_t, const uint8_t *, void *value) {
  Iter *it = static_cast<Iter *>(value);
  if (static_cast<int>(it->next) == it->failAt) return 524;
  if (it->next == it->members.size()) return der_add_item(e, ASN1_T_END, nullptr, nullptr, 0);
  it->current = Item(it->members[it->next++]);
  return 0;
}

TEST(DerEncode, SetOfAndSequenceOf) {
  Iter iter;
  void *slots[] = {&iter, &iter.current};
  const Asn1TemplateEntry setOf[] = {{0x31 | ASN1_T_REPEATED, nullptr, IterHandler, 0, "set"},
                                     {0x04, nullptr, asn1_item_encode, 1, "os"}};
  iter.members = {H("02"), H("01"), H("01 00"), H("01")};
  Encoded r = Encode(setOf, slots);
  ASSERT_EQ(r.rc, 0);
  // Ascending encodings; equal members both kept.
  EXPECT_EQ(r.out, H("31 0D 04 01 01 04 01 01 04 01 02 04 02 01 00"));

  const Asn1TemplateEntry seqOf[] = {{0x30 | ASN1_T_REPEATED, nullptr, IterHandler, 0, "seq"},
                                     {0x04, nullptr, asn1_item_encode, 1, "os"}};
  // The previous run left next at the end; without a reset the group would come out empty.
  iter = Iter{};
  iter.members = {H("02"), H("01")};
  EXPECT_EQ(Encode(seqOf, slots).out, H("30 06 04 01 02 04 01 01"));  // order kept

  iter = Iter{};
  EXPECT_EQ(Encode(seqOf, slots).out, H("30 00"));  // no members at all

  const Asn1TemplateEntry indef[] = {{0x30 | ASN1_T_REPEATED, nullptr, IterHandler, 0, "seq"},
                                     {0x04 | ASN1_T_INDEFINITE, nullptr, asn1_item_encode, 1, "os"}};
  iter = Iter{};
  // The flag sits on the member entry, yet it is the enclosing group that gets length 80 and the
  // closing 00 00, even with no members to write.
  EXPECT_EQ(Encode(indef, slots).out, H("30 80 00 00"));
  iter = Iter{};
  iter.members = {H("02"), H("01")};
  EXPECT_EQ(Encode(indef, slots).out, H("30 80 04 01 02 04 01 01 00 00"));

  // A handler failure while preparing member 2 is reported with its index.
  iter = Iter{};
  iter.members = {H("02"), H("01"), H("03")};
  // Two members are handed out first, which brings next to 2; the third call then returns 524, and
  // that code reaches the caller unchanged.
  iter.failAt = 2;
  r = Encode(seqOf, slots);
  EXPECT_EQ(r.rc, 524);
  EXPECT_EQ(r.path, "seq[1]");
  // A repeated entry needs its iterator.
  const Asn1TemplateEntry noIter[] = {{0x30 | ASN1_T_REPEATED, nullptr, nullptr, 0, "seq"},
                                      {0x04, nullptr, asn1_item_encode, 1, "os"}};
  void *noValue[] = {nullptr, &iter.current};
  EXPECT_EQ(Encode(noIter, noValue).rc, ASN1_E_BAD_TEMPLATE);
}

// The sizes sit on both sides of each change of form: up to 127 the length is one byte, from 128 a
// leading 81, 82, 83 or 84 gives the number of length bytes that follow.
TEST(DerEncode, LengthForms) {
  struct Case {
    size_t n;
    const char *header;
  } cases[] = {{0, "04 00"},          {127, "04 7F"},          {128, "04 81 80"},
               {255, "04 81 FF"},     {256, "04 82 01 00"},    {65535, "04 82 FF FF"},
               {65536, "04 83 01 00 00"}, {0x1000000, "04 84 01 00 00 00"}};
  const Asn1TemplateEntry t[] = {{0x04, nullptr, asn1_item_encode, 0, "os"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.n);
    Bytes content(c.n, 0x5A);
    TkItem item{content.data(), static_cast<int32_t>(c.n)};
    // An empty vector may return a null data pointer. Any non-null address will do instead, since
    // a length of 0 means nothing is read from it.
    if (c.n == 0) item.data = reinterpret_cast<uint8_t *>(&item);  // empty but present
    void *slots[] = {&item};
    Encoded r = Encode(t, slots);
    ASSERT_EQ(r.rc, 0);
    Bytes header = H(c.header);
    ASSERT_EQ(r.out.size(), header.size() + c.n);
    EXPECT_EQ(Bytes(r.out.begin(), r.out.begin() + static_cast<long>(header.size())), header);
    uint32_t size = 0;
    // With a null output pointer the function only counts, so size can be compared with the header
    // that was really written. The 1000 limits the header alone: contents far larger pass.
    EXPECT_EQ(der_write_header(nullptr, &size, 1000, 0x04, nullptr, nullptr,
                               static_cast<uint32_t>(c.n)),
              0);
    EXPECT_EQ(size, header.size());
  }
  uint32_t size = 0;
  // A length of 200 needs the header 04 81 C8, three bytes, which does not fit in 2.
  EXPECT_EQ(der_write_header(nullptr, &size, 2, 0x04, nullptr, nullptr, 200), ASN1_E_OUTPUT_SHORT);
}

// The first content byte holds the number of unused bits, and those bits are cleared in the last
// byte: FF with 3 unused becomes F8. A count of 8 is refused, as is a nonzero count without data.
TEST(DerEncode, BitStrings) {
  struct Case {
    const char *data;
    int unused;
    int rc;
    const char *out;
  } cases[] = {{"FF", 3, 0, "03 02 03 F8"},
               {"12 FF", 1, 0, "03 03 01 12 FE"},
               {"", 0, 0, "03 01 00"},
               {"AB CD", 0, 0, "03 03 00 AB CD"},
               {"FF", 8, ASN1_E_BAD_TEMPLATE, ""},
               {"", 2, ASN1_E_BAD_TEMPLATE, ""}};
  const Asn1TemplateEntry t[] = {{0x03, nullptr, asn1_bit_string_encode, 0, "bits"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    Bytes d = H(c.data);
    Asn1BitString bits{d.empty() ? nullptr : d.data(), static_cast<int32_t>(d.size()), c.unused};
    void *slots[] = {&bits};
    Encoded r = Encode(t, slots);
    ASSERT_EQ(r.rc, c.rc);
    if (!c.rc) EXPECT_EQ(r.out, H(c.out));
    else EXPECT_EQ(r.path, "bits");
  }
}

TEST(DerEncode, Wrappers) {
  // Optional explicit [0] around a primitive with a null slot: nothing.
  const Asn1TemplateEntry w[] = {{0x30, nullptr, nullptr, 0, "s"},
                                 {0xA0 | ASN1_T_OPTIONAL, nullptr, nullptr, 0, "w"},
                                 {0x02, nullptr, asn1_uint_encode, 1, "v"},
                                 {0x02, nullptr, asn1_uint_encode, 2, "z"},
                                 kEnd};
  Bytes z = H("01");
  TkItem iz = Item(z);
  // Slot 1 is null, so v has no value. v is not optional itself; the flag on the wrapper around it
  // lets both disappear, leaving just z.
  void *slots[] = {nullptr, nullptr, &iz};
  EXPECT_EQ(Encode(w, slots).out, H("30 03 02 01 01"));
  Bytes v = H("07");
  TkItem iv = Item(v);
  void *s2[] = {nullptr, &iv, &iz};
  // The wrapper adds two bytes around 02 01 07, so the total is 5 + 3 = 8.
  EXPECT_EQ(Encode(w, s2).out, H("30 08 A0 03 02 01 07 02 01 01"));
  // Around a SEQUENCE: written even when that SEQUENCE is empty.
  const Asn1TemplateEntry ws[] = {{0xA0 | ASN1_T_OPTIONAL, nullptr, nullptr, 0, "w"},
                                  {0x30, nullptr, nullptr, 0, "inner"},
                                  {0x02 | ASN1_T_OPTIONAL, nullptr, nullptr, 1, "v"},
                                  kEnd};
  // The inner member is absent, but the SEQUENCE still encodes as 30 00. That gives the optional
  // wrapper content, so it is kept.
  void *s3[] = {nullptr, nullptr};
  EXPECT_EQ(Encode(ws, s3).out, H("A0 02 30 00"));
}

TEST(DerEncode, HighTagNumbersNeedContinuation) {
  // All five low bits of 9F are set, which means the tag number follows in further bytes. The
  // entry supplies none, so it is rejected.
  const Asn1TemplateEntry t[] = {{0x9F, nullptr, asn1_item_encode, 0, "hi"}};
  Bytes d = H("AA");
  TkItem it = Item(d);
  void *slots[] = {&it};
  EXPECT_EQ(Encode(t, slots).rc, ASN1_E_BAD_TEMPLATE);
  // Items with continuation bytes are written with them.
  static const uint8_t cont[] = {0x81, 0x02};
  // The sink is set up by hand because Encode works from a template, while this part queues an
  // item directly. The two extra bytes stand for tag number 1 * 128 + 2 = 130.
  AppendSink sink{&kAppend, nullptr, 0};
  Bytes out;
  sink.out = &out;
  Asn1Encoder enc;
  ASSERT_EQ(der_encoder_init(&enc, reinterpret_cast<Asn1Sink *>(&sink)), 0);
  ASSERT_EQ(der_add_item(&enc, 0x9F, cont, d.data(), 1), 0);
  // der_add_item queues the item; the flush must come before the output is compared.
  ASSERT_EQ(der_flush(&enc), 0);
  der_encoder_destroy(&enc);
  EXPECT_EQ(out, H("9F 81 02 01 AA"));
}

TEST(DerEncode, Tlv) {
  uint8_t *out = nullptr;
  uint32_t len = 0;
  const uint8_t iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(der_encode_tlv(0x04, iv, 8, &out, &len), 0);
  EXPECT_EQ(Bytes(out, out + len), H("04 08 01 02 03 04 05 06 07 08"));
  // Each der_encode_tlv call returns a new buffer owned by the caller, so this one is released
  // before out is overwritten.
  tkmem_free(out);
  ASSERT_EQ(der_encode_tlv(0x05, nullptr, 0, &out, &len), 0);
  EXPECT_EQ(Bytes(out, out + len), H("05 00"));
  tkmem_free(out);
}

// The second write is refused rather than appended, so output that arrives in several pieces needs
// a sink like AppendSink.
TEST(DerEncode, GrowingSinkTakesOneWrite) {
  TkItem item{};
  Asn1GrowingSink sink;
  der_sink_growing_init(&sink, &item);
  const uint8_t b[2] = {1, 2};
  ASSERT_EQ(der_sink_growing_write(reinterpret_cast<Asn1Sink *>(&sink), b, 2), 0);
  EXPECT_EQ(der_sink_growing_write(reinterpret_cast<Asn1Sink *>(&sink), b, 2),
            ASN1_E_BAD_TEMPLATE);
  tkmem_free(item.data);
}

TEST(DerEncode, CopiesAreWipedOnEveryPath) {
  // A private-key-like number goes through the encoder's copies: whether the
  // encoding succeeds, or fails at any allocation, or fails on a missing
  // value after the copy was made, nothing is released unwiped or leaked.
  Bytes secret(300, 0xC3);
  TkItem is = Item(secret);
  Bytes small = H("05");
  TkItem ia = Item(small);
  void *slots[] = {nullptr, &is, &ia};
  tktest::ForEachAllocFailure([&](long) {
    // rc is not checked here, because a run may fail or succeed depending on which allocation is
    // refused. What matters is how memory is released.
    int rc = 0;
    Alloc(kPair, slots, &rc);
  });
  const Asn1TemplateEntry fails[] = {{0x30, nullptr, nullptr, 0, "pair"},
                                     {0x02, nullptr, asn1_uint_encode, 1, "a"},
                                     {0x02, nullptr, nullptr, 3, "b"},
                                     kEnd};
  // Entry b reads slot 3, which is null, so the failure comes after a has been handled.
  void *s2[] = {nullptr, &is, &ia, nullptr};
  tktest::ForEachAllocFailure([&](long) {
    int rc = 0;
    Alloc(fails, s2, &rc);
    // No run can succeed: either an allocation fails or the missing value is found.
    EXPECT_NE(rc, 0);
  });
}

}  // namespace
