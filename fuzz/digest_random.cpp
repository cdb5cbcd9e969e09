// The digest-based random generators on arbitrary parameters and requests.
//
// Input: byte 0 even: the MD5 engine; a series of ops (byte: low bit 0 =
// absorb of the next (byte >> 1) % 40 bytes, 1 = output of (byte >> 1)
// bytes); every output is also read in two pieces from a twin generator fed
// the same way, and the bytes must agree.  Byte 0 odd: the SHA-1 generator
// through its method slots; bytes 1 and 2 are the q and seed lengths
// (0..80, read from the input), then ops as above; a reduced output must lie
// in 1 .. q - 1, a failed one must be all zeros.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bignum/mpint.h"
#include "toolkit/random.h"
#include "toolkit/tk.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes the seed bytes of an absorb op: (op >> 1) % 40, at most what is left.
const uint8_t *take_absorb(uint8_t op, const uint8_t *&p, size_t &n, size_t *len) {
  *len = (static_cast<size_t>(op) >> 1) % 40;
  if (*len > n) *len = n;
  const uint8_t *data = p;
  p += *len;
  n -= *len;
  return data;
}

void Md5Engine(const uint8_t *p, size_t n) {
  Md5RandomContext a, b;
  md5_random_init(&a);
  md5_random_init(&b);
  while (n > 0) {
    const uint8_t op = *p++;
    --n;
    size_t len = op >> 1;
    if ((op & 1) == 0) {
      const uint8_t *data = take_absorb(op, p, n, &len);
      digest_random_absorb(&a.generator, data, static_cast<uint32_t>(len));
      digest_random_absorb(&b.generator, data, static_cast<uint32_t>(len));
    } else {
      Bytes x(len), y(len);
      digest_random_output(&a.generator, x.data(), static_cast<uint32_t>(len));
      const size_t cut = len / 3;
      digest_random_output(&b.generator, y.data(), static_cast<uint32_t>(cut));
      digest_random_output(&b.generator, y.data() + cut, static_cast<uint32_t>(len - cut));
      if (x != y) abort();
    }
  }
}

void Sha1Generator(const uint8_t *p, size_t n) {
  if (n < 2) return;
  size_t ql = p[0] % 81, sl = p[1] % 81;
  p += 2;
  n -= 2;
  if (ql + sl > n) return;
  Bytes q(p, p + ql), seed(p + ql, p + ql + sl);
  p += ql + sl;
  n -= ql + sl;
  Sha1RandomParams params{{q.data(), static_cast<int32_t>(ql)}, {seed.data(), static_cast<int32_t>(sl)}};
  uint32_t size = 0;
  sha1_random_method.context_size.plain(&size, nullptr, nullptr, nullptr);
  TkSecureBuffer buf;
  tk_secbuf_clear(&buf);
  if (tk_secbuf_resize(&buf, size) != 0) return;
  sha1_random_method.block_size.attach(&buf);
  const int init = sha1_random_method.init.random(buf.data, &params, nullptr, nullptr, nullptr, nullptr);
  const bool seedOk = sl == 0 || (sl >= 20 && sl <= 64);
  if ((init == 0) != seedOk) abort();
  MpInt mq;
  mp_init(&mq);
  if (ql > 0) mp_from_bytes(q.data(), static_cast<uint32_t>(ql), &mq);
  while (init == 0 && n > 0) {
    const uint8_t op = *p++;
    --n;
    size_t len = op >> 1;
    if ((op & 1) == 0) {
      const uint8_t *data = take_absorb(op, p, n, &len);
      sha1_random_method.update.stream(buf.data, data, static_cast<uint32_t>(len), nullptr);
      continue;
    }
    Bytes out(len + 1, 0xA5);
    const int rc = sha1_random_method.final.generate(buf.data, out.data(), static_cast<uint32_t>(len), nullptr);
    if (out[len] != 0xA5) abort();
    if (rc != 0) {
      for (size_t i = 0; i < len; ++i)
        if (out[i] != 0) abort();
      continue;
    }
    if (ql > 0 && len > 0) {
      MpInt x;
      mp_init(&x);
      mp_from_bytes(out.data(), static_cast<uint32_t>(len), &x);
      // 1 <= x < q
      if (mp_bit_length(&x) == 0 || mp_cmp(&x, &mq) >= 0) abort();
      mp_free(&x);
    }
  }
  mp_free(&mq);
  tk_secbuf_destroy(&buf);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) Md5Engine(data + 1, size - 1);
  else Sha1Generator(data + 1, size - 1);
  return 0;
}
