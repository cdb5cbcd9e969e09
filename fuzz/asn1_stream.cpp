// Fuzzes the decoder reading from a stream through the reader, with a source
// whose deliveries have sizes chosen by the input (a short delivery ends the
// input).  The input is: 1 byte template choice, 2 bytes of filler length
// (x 4), 8 bytes of delivery sizes, then the stream; the filler (repeated
// stream bytes) makes elements larger than the 32000-byte window cheap to
// describe.  Chunk deliveries must add up to the element, and a decode that
// succeeds must have consumed no more than the stream held.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bignum/tkmem.h"
#include "toolkit/asn1.h"

namespace {

struct FuzzSource {
  const Asn1SourceMethods *methods;
  const std::vector<uint8_t> *data;
  size_t offset;
  const uint8_t *sizes;  // 8 delivery sizes, cycled
  unsigned reads;
};

int FuzzRead(Asn1Source *src, uint8_t *dst, uint32_t *got, uint32_t room) {
  FuzzSource *s = reinterpret_cast<FuzzSource *>(src);
  // Size byte 255 delivers the whole room; others deliver size * 512 bytes.
  const uint8_t code = s->sizes[s->reads++ % 8];
  size_t n = code == 255 ? room : static_cast<size_t>(code) * 512;
  if (n > room) n = room;
  if (n > s->data->size() - s->offset) n = s->data->size() - s->offset;
  for (size_t i = 0; i < n; ++i) dst[i] = (*s->data)[s->offset + i];
  s->offset += n;
  *got = static_cast<uint32_t>(n);
  return 0;
}
const Asn1SourceMethods kFuzzSource = {nullptr, FuzzRead};

struct ChunkCheck {
  uint64_t sum;
  unsigned calls;
  bool last;
};
int CountChunk(Asn1DecodeRecord *rec, void *value) {
  ChunkCheck *c = static_cast<ChunkCheck *>(value);
  if (c->last) abort();  // nothing after the final chunk
  unsigned acc = 0;
  for (uint32_t i = 0; i < rec->contentLength; ++i) acc += rec->content[i];
  (void)acc;
  c->sum += rec->contentLength;
  ++c->calls;
  if (!(rec->tagWord & ASN1_MORE)) c->last = true;
  return 0;
}
int Touch(Asn1DecodeRecord *rec, void *) {
  unsigned acc = 0;
  if (rec->content)
    for (uint32_t i = 0; i < rec->contentLength; ++i) acc += rec->content[i];
  return acc == 0xFFFFFFFFu ? 1 : 0;
}
int Ignore(Asn1DecodeRecord *, void *) { return 0; }

const Asn1TemplateEntry kChunked[] = {{0x04 | ASN1_T_CHUNKED, CountChunk, nullptr, 0, "big"}};
const Asn1TemplateEntry kRecord[] = {
    {0x30, nullptr, nullptr, 1, "rec"},
    {0x02 | ASN1_T_OPTIONAL, asn1_uint_decode, nullptr, 2, "n"},
    {0x04 | ASN1_T_STREAMED, Touch, nullptr, 3, "blob"},
    {0x04 | ASN1_T_CHUNKED | ASN1_T_OPTIONAL, CountChunk, nullptr, 0, "chunks"},
    {0x30 | ASN1_T_REPEATED | ASN1_T_OPTIONAL, Ignore, nullptr, 3, "list"},
    {0x04 | ASN1_T_STREAMED, Touch, nullptr, 3, "member"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};
const Asn1TemplateEntry kIndefinite[] = {
    {0x30, nullptr, nullptr, 1, "rec"},
    {0x04 | ASN1_T_CHUNKED, CountChunk, nullptr, 0, "chunks"},
    {0xA0 | ASN1_T_OPTIONAL, nullptr, nullptr, 0, "w"},
    {0x04 | ASN1_T_STREAMED, Touch, nullptr, 3, "blob"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 11 || size > 65536) return 0;
  const uint8_t choice = data[0];
  const size_t filler = (static_cast<size_t>(data[1]) << 8 | data[2]) * 4;
  const uint8_t *sizes = data + 3;
  std::vector<uint8_t> stream(data + 11, data + size);
  const size_t head = stream.size();
  if (head) {
    stream.resize(head + filler);
    for (size_t i = 0; i < filler; ++i) stream[head + i] = stream[i % head];
  }

  FuzzSource source{&kFuzzSource, &stream, 0, sizes, 0};
  Asn1Reader reader;
  asn1_reader_setup(&reader, reinterpret_cast<Asn1Source *>(&source));
  const Asn1TemplateEntry *t = choice % 3 == 0 ? kChunked : choice % 3 == 1 ? kRecord : kIndefinite;
  ChunkCheck chunks{0, 0, false};
  TkItem whole{}, n{};
  int touched = 0;
  void *slots[] = {&chunks, &whole, &n, &touched};
  uint32_t consumed = 0;
  char *path = nullptr;
  const int rc = asn1_decode_template(t, 0, nullptr, 0, &reader, &consumed, slots, &path);
  tkmem_free(path);
  if (rc == 0) {
    if (consumed > stream.size()) abort();
    // Content delivered in chunks adds up to the element less its header.
    if (t == kChunked && (chunks.sum + 2 > consumed || chunks.sum + 6 < consumed || !chunks.last))
      abort();
  }
  if (reader.capacity > 2 * stream.size() + 64100) abort();  // window follows the input
  tkmem_free(reader.window);
  return 0;
}
