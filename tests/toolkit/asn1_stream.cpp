// Decoding from a stream through the reader: chunked delivery, window growth
// for streamed members, and sources that end early.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bignum/tkmem.h"
#include "toolkit/asn1.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A source over a byte vector; each read delivers at most `step` bytes
// (0: as much as the room takes).
struct MemSource {
  // Has to stay the first member: the struct is handed over as an Asn1Source by reinterpret_cast,
  // and MemRead casts the pointer back.
  const Asn1SourceMethods *methods;
  const Bytes *data;
  size_t offset;
  uint32_t step;
  int reads;
};
// The end of the data is no error here: the read still returns 0 and only *got tells, falling to 0
// once everything is delivered. A caller has to judge truncation from the count.
int MemRead(Asn1Source *src, uint8_t *dst, uint32_t *got, uint32_t room) {
  MemSource *s = reinterpret_cast<MemSource *>(src);
  // The subtraction cannot wrap, since offset advances by n, which is capped at the bytes that
  // remain.
  size_t n = std::min<size_t>(room, s->data->size() - s->offset);
  if (s->step) n = std::min<size_t>(n, s->step);
  if (n) std::copy(s->data->begin() + static_cast<long>(s->offset),
                   s->data->begin() + static_cast<long>(s->offset + n), dst);
  s->offset += n;
  *got = static_cast<uint32_t>(n);
  ++s->reads;
  return 0;
}
const Asn1SourceMethods kMem = {nullptr, MemRead};

// Ties a source and its reader together for one test. The reader is set up with the address of the
// member `source`, and the source keeps a pointer to the caller's bytes, so a Stream must not be
// copied or moved and the data must outlive it. A copy would also free the same window twice.
struct Stream {
  MemSource source;
  Asn1Reader reader;
  explicit Stream(const Bytes &data, uint32_t step = 0) : source{&kMem, &data, 0, step, 0} {
    asn1_reader_setup(&reader, reinterpret_cast<Asn1Source *>(&source));
  }
  ~Stream() { tkmem_free(reader.window); }
  int Decode(const Asn1TemplateEntry *t, void *const *slots, uint32_t *consumed) {
    // Starts as null and is freed whatever rc is, so the failing decodes release their path too.
    char *path = nullptr;
    int rc = asn1_decode_template(t, 0, nullptr, 0, &reader, consumed, slots, &path);
    tkmem_free(path);
    return rc;
  }
};

// Builds an OCTET STRING whose length is in long form with four length bytes, even for small n, so
// the header is 6 bytes for each size used here. For n = 100000 it is 04 84 00 01 86 A0. The
// content pattern repeats only after 256 bytes, which makes shifted or swapped pieces show up.
Bytes OctetString(size_t n) {
  Bytes out(6 + n);
  out[0] = 0x04;
  out[1] = 0x84;
  for (int i = 0; i < 4; ++i) out[2 + i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  for (size_t i = 0; i < n; ++i) out[6 + i] = static_cast<uint8_t>(i * 7 + 3);
  return out;
}

struct Chunks {
  std::vector<uint32_t> tagWords;
  Bytes content;
};
// Runs once per piece, so it appends; the tag words are kept to check which pieces were flagged as
// having more to follow.
int CollectChunk(Asn1DecodeRecord *rec, void *value) {
  Chunks *c = static_cast<Chunks *>(value);
  c->tagWords.push_back(rec->tagWord);
  c->content.insert(c->content.end(), rec->content, rec->content + rec->contentLength);
  return 0;
}

// The fourth field is the index into the slots array passed to Decode, here 0 for the Chunks
// object.
const Asn1TemplateEntry kChunked[] = {{0x04 | ASN1_T_CHUNKED, CollectChunk, nullptr, 0, "big"}};

TEST(Asn1Stream, ChunkedDeliveryAddsUpToTheDeclaredLength) {
  const size_t n = 100000;
  Bytes data = OctetString(n);
  Stream s(data);
  Chunks got;
  void *slots[] = {&got};
  uint32_t consumed = 0;
  ASSERT_EQ(s.Decode(kChunked, slots, &consumed), 0);
  EXPECT_EQ(consumed, n + 6);
  ASSERT_GE(got.tagWords.size(), 4u);
  for (size_t i = 0; i + 1 < got.tagWords.size(); ++i) EXPECT_EQ(got.tagWords[i], 0x04u | ASN1_MORE);
  EXPECT_EQ(got.tagWords.back(), 0x04u);
  EXPECT_EQ(got.content, Bytes(data.begin() + 6, data.end()));  // first chunk without header
  EXPECT_EQ(s.reader.capacity, ASN1_READER_WINDOW);               // chunks never grow the window
}

TEST(Asn1Stream, SourceEndingEarlyIsTruncationNotSuccess) {
  // The stream stops while content is still owed; the last refill brings
  // nothing.  That must be reported as truncated.
  Bytes data = OctetString(100000);
  // The full element is 100006 bytes, so 100005 lacks just the last one.
  for (size_t keep : {size_t(50000), size_t(64000), size_t(32000), size_t(100005)}) {
    SCOPED_TRACE(keep);
    Bytes cut(data.begin(), data.begin() + static_cast<long>(keep));
    Stream s(cut);
    Chunks got;
    void *slots[] = {&got};
    uint32_t consumed = 0;
    EXPECT_EQ(s.Decode(kChunked, slots, &consumed), ASN1_E_TRUNCATED);
    // Pieces handed over before the end was noticed stay with the handler, so its content counts
    // only once the decode has returned 0.
    EXPECT_LE(got.content.size(), keep);
  }
  // Short reads mean the input ended: a 20-byte element behind 10-byte reads.
  Bytes small = OctetString(14);
  // The first read brings 10 of the 20 bytes, less than the room offered, and is taken as the end
  // although the source holds 10 more.
  Stream s(small, 10);
  Chunks got;
  void *slots[] = {&got};
  uint32_t consumed = 0;
  EXPECT_EQ(s.Decode(kChunked, slots, &consumed), ASN1_E_TRUNCATED);
  Bytes tiny = OctetString(3);
  // Here 6 + 3 = 9 bytes fit in a single read of 10, so the same step succeeds.
  Stream t(tiny, 10);
  EXPECT_EQ(t.Decode(kChunked, slots, &consumed), 0);
  EXPECT_EQ(consumed, 9u);
}

// rec ::= SEQUENCE { n INTEGER, blob OCTET STRING (streamed) }
struct Seen {
  TkItem n{};
  Bytes blob;
};
// Assigns instead of appending: a streamed member arrives whole in one call, and with several
// calls only the last piece would survive.
int CopyBlob(Asn1DecodeRecord *rec, void *value) {
  static_cast<Seen *>(value)->blob.assign(rec->content, rec->content + rec->contentLength);
  return 0;
}
const Asn1TemplateEntry kStreamed[] = {
    {0x30, nullptr, nullptr, 0, "rec"},
    {0x02, asn1_uint_decode, nullptr, 1, "n"},
    {0x04 | ASN1_T_STREAMED, CopyBlob, nullptr, 2, "blob"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};

// A nonzero declaredBlob overwrites the blob's length bytes but adds no content, giving a record
// that promises more than it holds.
Bytes Record(size_t blobLength, uint32_t declaredBlob = 0) {
  Bytes blob = OctetString(blobLength);
  if (declaredBlob) {
    blob[2] = static_cast<uint8_t>(declaredBlob >> 24);
    blob[3] = static_cast<uint8_t>(declaredBlob >> 16);
    blob[4] = static_cast<uint8_t>(declaredBlob >> 8);
    blob[5] = static_cast<uint8_t>(declaredBlob);
  }
  // The outer length follows the declared one, so both headers agree and only the end of the
  // stream exposes the lie. The 3 is the INTEGER; 0xFFFF0000 gives 0xFFFF0009, which still fits
  // the four length bytes.
  const uint64_t content = 3 + (declaredBlob ? declaredBlob + 6ull : blob.size());
  const uint8_t head[9] = {0x30, 0x84, static_cast<uint8_t>(content >> 24),
                           static_cast<uint8_t>(content >> 16), static_cast<uint8_t>(content >> 8),
                           static_cast<uint8_t>(content), 0x02, 0x01, 0x2A};
  Bytes out(sizeof head + blob.size());
  std::copy(head, head + sizeof head, out.begin());
  std::copy(blob.begin(), blob.end(), out.begin() + sizeof head);
  return out;
}

TEST(Asn1Stream, StreamedMemberGrowsTheWindowToItsSize) {
  const size_t n = 40000;
  Bytes data = Record(n);
  Stream s(data);
  Seen seen;
  void *slots[] = {nullptr, &seen.n, &seen};
  uint32_t consumed = 0;
  ASSERT_EQ(s.Decode(kStreamed, slots, &consumed), 0);
  EXPECT_EQ(consumed, data.size());
  // The whole element with its 6-byte header, plus the 50 spare bytes that growing adds: 40056.
  EXPECT_EQ(s.reader.capacity, n + 6 + 50);
  // The blob's content starts at 15: 6 bytes of SEQUENCE header, 3 of INTEGER, 6 of blob header.
  EXPECT_EQ(seen.blob, Bytes(data.begin() + 15, data.end()));
}

TEST(Asn1Stream, HostileDeclaredLengthDoesNotAllocateIt) {
  // The member claims almost 4 GiB but the stream holds 70000 bytes: the
  // window follows what the source delivers and the element is truncated.
  Bytes data = Record(70000, 0xFFFF0000u);
  Stream s(data);
  Seen seen;
  void *slots[] = {nullptr, &seen.n, &seen};
  uint32_t consumed = 0;
  EXPECT_EQ(s.Decode(kStreamed, slots, &consumed), ASN1_E_TRUNCATED);
  // The data is 70015 bytes, so the limit is 140130: room for a doubling window, far below the
  // declared size.
  EXPECT_LE(s.reader.capacity, 2 * data.size() + 100);
}

TEST(Asn1Stream, GrowRefusesToShrink) {
  Bytes data(1000, 0x05);
  Stream s(data);
  const uint8_t *p = nullptr;
  uint32_t l = 0;
  ASSERT_EQ(asn1_reader_fill(&s.reader, &p, &l), 0);
  EXPECT_EQ(l, 1000u);
  EXPECT_EQ(asn1_reader_grow(&s.reader, &p, &l, 900), ASN1_E_BAD_ENCODING);  // 950 < 1000
  // A request of 0 is a case of its own: by the size rule above, 0 + 50 would be refused as well.
  EXPECT_EQ(asn1_reader_grow(&s.reader, &p, &l, 0), 0);
  ASSERT_EQ(asn1_reader_grow(&s.reader, &p, &l, 2000), 0);
  EXPECT_EQ(s.reader.capacity, 2050u);
  // Growing keeps the 1000 bytes already held, and the drained source has none to add.
  EXPECT_EQ(l, 1000u);
}

}  // namespace
