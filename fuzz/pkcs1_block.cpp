// Arbitrary blocks through the PKCS #1 v1.5 unpad routines, and arbitrary
// key items through the raw RSA public method.
//
// Input: byte 0 selects the target.
//   even: the rest is a block (12..512 bytes); both unpad routines run over
//         it and the type 2 result must equal a plain reading of RFC 8017.
//   odd:  byte 1 is the modulus length m; the next m bytes are the modulus,
//         the next up to 4 bytes the exponent, the rest the input stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bignum/tkmem.h"
#include "toolkit/pkcs1.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

namespace {

// Type 2 read the obvious way: 00 02, at least eight nonzero bytes, 00.
int ReferenceType2(const uint8_t *b, uint32_t k, uint32_t *start) {
  if (b[0] != 0 || b[1] != 2) return TK_E_BAD_DATA;
  uint32_t i = 2;
  while (i < k && b[i] != 0) ++i;
  if (i == k || i < 10) return TK_E_BAD_DATA;
  *start = i + 1;
  return 0;
}

void Unpad(const uint8_t *data, size_t size) {
  if (size < PKCS1_MIN_BLOCK || size > 512) return;
  const uint32_t k = static_cast<uint32_t>(size);
  std::vector<uint8_t> block(data, data + size);
  Pkcs1Context ctx{};
  ctx.block = block.data();
  ctx.blockSize = k;
  TkItem item{};
  int rc = pkcs1_unpad_type2(&ctx, &item, k);
  uint32_t start = 0;
  int want = ReferenceType2(block.data(), k, &start);
  if (rc != want) abort();
  if (rc == 0 && (item.data != block.data() + start || item.length != static_cast<int32_t>(k - start)))
    abort();
  rc = pkcs1_unpad_type1(&ctx, &item, k);
  if (rc == 0 && (item.data < block.data() + 3 || item.data + item.length != block.data() + k))
    abort();
}

void Raw(const uint8_t *data, size_t size) {
  if (size < 2) return;
  const size_t m = data[1];
  const uint8_t *p = data + 2;
  size -= 2;
  if (size < m) return;
  std::vector<uint8_t> n(p, p + m);
  p += m;
  size -= m;
  const size_t el = size < 4 ? size : 4;
  std::vector<uint8_t> e(p, p + el);
  p += el;
  size -= el;
  RsaPublicKeyInfo info{{n.data(), static_cast<int32_t>(n.size())},
                        {e.data(), static_cast<int32_t>(e.size())}};
  uint32_t ctxSize = 0;
  const TkMethod &mth = rsa_raw_public_method;
  if (mth.context_size.keyed(&ctxSize, &info, nullptr, &rsa_raw_public_record, nullptr) != 0)
    return;
  TkSecureBuffer buf;
  tk_secbuf_clear(&buf);
  if (tk_secbuf_resize(&buf, ctxSize) != 0) return;
  mth.attach_cleanup.attach(&buf);
  if (mth.init.keyed(buf.data, &info, nullptr, 0, &rsa_raw_public_record, nullptr, nullptr) == 0) {
    uint32_t k = 0;
    mth.block_size.blockSize(buf.data, &k);
    std::vector<uint8_t> out(size + k);
    uint32_t outLen = 0;
    int rc = mth.update.keyed(buf.data, out.data(), &outLen, static_cast<uint32_t>(out.size()), p,
                              static_cast<uint32_t>(size), nullptr);
    if (outLen > out.size() || outLen % k != 0) abort();
    if (rc == 0 && outLen != size / k * k) abort();
    mth.final.keyed(buf.data, nullptr, &outLen, 0, nullptr);
  }
  tk_secbuf_destroy(&buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    Raw(data, size);
  else
    Unpad(data + 1, size - 1);
  return 0;
}
