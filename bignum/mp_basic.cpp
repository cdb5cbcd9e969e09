// Number record, memory discipline and the linear-time arithmetic.
#include <limits.h>
#include <string.h>

#include "bignum/mp_internal.h"
#include "bignum/mpint.h"

namespace {

using tkmp::LocalMp;

// The whole capacity is overwritten, not just length words, because an earlier, longer value can
// leave words above the current length. Resetting the fields makes a second release harmless.
void wipe_release(MpInt *x) {
  if (x->words != nullptr) {
    tkmem_fill(x->words, 0, static_cast<size_t>(x->capacity) * 4u);
    tkmem_free(x->words);
  }
  x->capacity = 0;
  x->length = 0;
  x->words = nullptr;
}

// The count is widened to size_t before the multiplication by 4, so a large word count does not
// overflow 32-bit arithmetic.
uint32_t *alloc_words(int32_t n) {
  return static_cast<uint32_t *>(tkmem_alloc(static_cast<size_t>(n) * 4u));
}

int top_bits(uint32_t w) {  // significant bits of a word, 0 and 1 count 1
  // __builtin_clz is undefined for 0, hence the separate case. For w = 0x100 it gives 23, so 9
  // bits.
  return w <= 1 ? 1 : 32 - __builtin_clz(w);
}

}  // namespace

extern "C" {

void mp_init(MpInt *x) {
  x->capacity = 0;
  x->length = 0;
  x->words = nullptr;
}

void mp_free(MpInt *x) { wipe_release(x); }

// Raises the capacity to at least n words while keeping the value, unlike mp_reserve. Words above
// the length are not cleared in the new block, so a caller that extends the length must write them
// first.
int mp_grow(int32_t n, MpInt *x) {
  if (x->capacity >= n) return 0;
  uint32_t *block = alloc_words(n);
  if (x->words == nullptr) {
    if (block == nullptr) {
      mp_init(x);
      return MP_E_ALLOC;
    }
    x->words = block;
    x->capacity = n;
    return 0;
  }
  if (block == nullptr) {  // the value is lost, the record left fresh
    wipe_release(x);
    return MP_E_ALLOC;
  }
  // Clamping keeps a negative length from turning into a huge size_t and keeps the copy inside the
  // old block.
  int32_t keep = x->length < 0 ? 0 : x->length;
  if (keep > x->capacity) keep = x->capacity;
  tkmem_copy(block, x->words, static_cast<size_t>(keep) * 4u);
  // wipe_release zeroes the length, so it is saved here and put back once the new block is
  // attached.
  int32_t length = x->length;
  wipe_release(x);
  x->words = block;
  x->capacity = n;
  x->length = length;
  return 0;
}

// For outputs about to be overwritten: when the block is too small the old value is wiped, not
// copied. When the capacity already suffices, value and length stay as they are, so callers set
// the length themselves.
int mp_reserve(int32_t n, MpInt *x) {
  if (x->capacity >= n) return 0;
  uint32_t *block = alloc_words(n);
  wipe_release(x);
  if (block == nullptr) return MP_E_ALLOC;
  x->words = block;
  x->capacity = n;
  x->length = 0;
  return 0;
}

/* ---- byte conversions ---------------------------------------------------- */

int mp_from_bytes(const uint8_t *bytes, uint32_t len, MpInt *x) {
  if (len == 0) return MP_E_EMPTY;
  uint32_t w = len / 4 + (len % 4 != 0 ? 1 : 0);
  if (w > static_cast<uint32_t>(INT32_MAX - 1)) return MP_E_ALLOC;
  if (x->capacity < static_cast<int32_t>(w)) {
    int rc = mp_reserve(static_cast<int32_t>(w) + 1, x);
    if (rc != 0) return rc;
  }
  // Input is big-endian while words[0] is the least significant word. Bytes 01 02 03 04 05 give
  // words[0] = 0x02030405 and words[1] = 0x01.
  const uint8_t *p = bytes + len;  // read from the end
  uint32_t full = len / 4;
  for (uint32_t i = 0; i < full; ++i) {
    p -= 4;
    x->words[i] = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                  (static_cast<uint32_t>(p[2]) << 8) | p[3];
  }
  if (full != w) {
    uint32_t top = 0;
    // After the full words, p stands just past the 1 to 3 leading bytes that are left; these form
    // the top word.
    for (const uint8_t *q = bytes; q < p; ++q) top = (top << 8) | *q;
    x->words[full] = top;
  }
  x->length = static_cast<int32_t>(w);
  // Leading zero bytes in the input would leave zero top words, which mp_cmp and mp_to_bytes do
  // not expect.
  mp_trim(x->length - 1, x);
  return 0;
}

int mp_to_bytes(const MpInt *x, uint32_t maxLen, uint32_t *written, uint8_t *buf) {
  if (x->length < 1 || x->words == nullptr) return MP_E_MALFORMED;
  uint32_t top = x->words[x->length - 1];
  // Counts the zero bytes at the front of the top word. A top word of 0x01 has 31 leading zero
  // bits, so lead is 3 and a two-word number takes 8 - 3 = 5 bytes. Zero is set to 3 so that it is
  // written as one byte.
  uint32_t lead = top == 0 ? 3u : static_cast<uint32_t>(__builtin_clz(top)) / 8u;
  uint32_t count = 4u * static_cast<uint32_t>(x->length) - lead;
  *written = count;
  if (top == 0) {
    if (x->length > 1) return MP_E_MALFORMED;
    if (maxLen < 1) return MP_E_BUFFER_SHORT;
    buf[0] = 0;
    return 0;
  }
  // The count has been stored by now, so a caller that gets this error can read the size it needs.
  if (count > maxLen) return MP_E_BUFFER_SHORT;
  uint8_t *p = buf;
  for (int shift = 8 * (3 - static_cast<int>(lead)); shift >= 0; shift -= 8)
    *p++ = static_cast<uint8_t>(top >> shift);
  for (int32_t i = x->length - 2; i >= 0; --i) {
    uint32_t w = x->words[i];
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
    p += 4;
  }
  return 0;
}

int mp_to_bytes_fixed(const MpInt *x, uint32_t outLen, uint32_t maxLen, uint32_t *written,
                      uint8_t *buf) {
  if (maxLen < outLen) return MP_E_LENGTH_SHORT;
  // mp_bit_length reports 1 for the value zero, so zero needs one byte here, in line with
  // mp_to_bytes.
  uint32_t c = (static_cast<uint32_t>(mp_bit_length(x)) + 7u) / 8u;
  if (c > outLen) return MP_E_LENGTH_SHORT;
  if (c == outLen) return mp_to_bytes(x, maxLen, written, buf);
  uint32_t pad = outLen - c;
  tkmem_fill(buf, 0, pad);
  *written = outLen;
  // The inner call reports only the significant bytes; a separate variable keeps the padded length
  // in the caller's count. With c = 3 and outLen = 5, two zero bytes precede three value bytes.
  uint32_t inner = 0;
  return mp_to_bytes(x, maxLen - pad, &inner, buf + pad);
}

/* ---- set, copy, compare -------------------------------------------------- */

int mp_set_word(uint32_t w, MpInt *x) {
  if (x->capacity < 1) {
    int rc = mp_reserve(2, x);
    if (rc != 0) return rc;
  }
  x->words[0] = w;
  x->length = 1;
  return 0;
}

// Exchanges the records including their block pointers, so no words are copied and no allocation
// can fail.
int mp_swap(MpInt *x, MpInt *y) {
  MpInt t = *x;
  *x = *y;
  *y = t;
  return 0;
}

int mp_copy(const MpInt *src, MpInt *dst) {
  if (dst->capacity < src->length) {
    int rc = mp_reserve(src->length, dst);
    if (rc != 0) return rc;
  }
  if (src->length > 0) tkmem_copy(dst->words, src->words, static_cast<size_t>(src->length) * 4u);
  dst->length = src->length;
  return 0;
}

// Comparing lengths first is right only for trimmed numbers: {9, 0} would rank above {12} although
// its value is smaller.
int mp_cmp(const MpInt *a, const MpInt *b) {
  if (a->length != b->length) return a->length > b->length ? 1 : -1;
  for (int32_t i = a->length - 1; i >= 0; --i) {
    if (a->words[i] != b->words[i]) return a->words[i] > b->words[i] ? 1 : -1;
  }
  return 0;
}

/* ---- addition ------------------------------------------------------------ */

int mp_add(const MpInt *a, const MpInt *b, MpInt *out) {
  if (a->length < b->length) {
    const MpInt *t = a;
    a = b;
    b = t;
  }
  int32_t L = a->length, S = b->length;
  if (out->capacity < L) {
    int rc = mp_reserve(L + 1, out);
    if (rc != 0) return rc;
  }
  const uint32_t *aw = a->words, *bw = b->words;
  uint32_t *o = out->words;
  uint64_t c = 0;
  int32_t i = 0;
  for (; i < S; ++i) {
    c += static_cast<uint64_t>(aw[i]) + bw[i];
    o[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  for (; i < L; ++i) {
    c += aw[i];
    o[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  out->length = L;
  if (c != 0) {
    // The sum is already in out, so mp_grow is used to keep it. The final carry can only be 1.
    int rc = mp_grow(L + 1, out);
    if (rc != 0) return rc;
    out->words[L] = 1;
    out->length = L + 1;
  }
  return 0;
}

// x must hold at least one word, since words[0] is read without a check.
int mp_add_word(uint32_t w, MpInt *x) {
  uint32_t *p = x->words;
  p[0] += w;
  // An unsigned sum smaller than the addend has wrapped: 0xFFFFFFFF + 1 gives 0, which is below 1,
  // so a carry goes on. A word that increments to nonzero absorbs it.
  if (p[0] >= w) return 0;
  for (int32_t i = 1; i < x->length; ++i) {
    if (++p[i] != 0) return 0;
  }
  int32_t L = x->length;
  if (x->capacity < L + 1) {
    int rc = mp_grow(L + 2, x);
    if (rc != 0) return rc;
  }
  x->words[L] = 1;
  x->length = L + 1;
  return 0;
}

int mp_add_into(const MpInt *a, MpInt *b) {
  int32_t La = a->length;
  if (b->capacity < La) {
    int rc = mp_grow(La + 1, b);
    if (rc != 0) return rc;
  }
  if (b->length < La) {
    // Words above the length hold leftover data and must be zero before they take part in the sum.
    for (int32_t i = b->length; i < La; ++i) b->words[i] = 0;
    b->length = La;
  }
  uint32_t *bw = b->words;
  const uint32_t *aw = a->words;
  uint64_t c = 0;
  for (int32_t i = 0; i < La; ++i) {
    c += static_cast<uint64_t>(bw[i]) + aw[i];
    bw[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  if (c == 0) return 0;
  for (int32_t i = La; i < b->length; ++i) {
    if (++bw[i] != 0) return 0;
  }
  int32_t L = b->length;
  int rc = mp_grow(L + 1, b);
  if (rc != 0) return rc;
  b->words[L] = 1;
  b->length = L + 1;
  return 0;
}

/* ---- subtraction --------------------------------------------------------- */

int mp_sub(const MpInt *a, const MpInt *b, MpInt *out) {
  if (a->length < b->length) return MP_E_NEGATIVE;
  int32_t L = a->length, S = b->length;
  if (out->capacity < L) {
    int rc = mp_reserve(L + 1, out);
    if (rc != 0) return rc;
  }
  const uint32_t *aw = a->words, *bw = b->words;
  uint32_t *o = out->words;
  uint32_t borrow = 0;
  int32_t i = 0;
  for (; i < S; ++i) {
    uint64_t d = static_cast<uint64_t>(aw[i]) - bw[i] - borrow;
    o[i] = static_cast<uint32_t>(d);
    // A negative difference wraps to near 2^64, which sets bit 63: 0 - 1 stores 0xFFFFFFFF and
    // borrows 1.
    borrow = static_cast<uint32_t>(d >> 63);
  }
  for (; i < L; ++i) {
    uint64_t d = static_cast<uint64_t>(aw[i]) - borrow;
    o[i] = static_cast<uint32_t>(d);
    borrow = static_cast<uint32_t>(d >> 63);
  }
  out->length = L;
  if (borrow != 0) return MP_E_NEGATIVE;
  mp_trim(L - 1, out);
  return 0;
}

int mp_sub_word(uint32_t w, MpInt *x) {
  uint32_t *p = x->words;
  if (p[0] >= w) {
    p[0] -= w;
    return 0;
  }
  p[0] -= w;
  for (int32_t i = 1; i < x->length; ++i) {
    // A zero word turns into 0xFFFFFFFF and passes the borrow on; the first nonzero word absorbs
    // it.
    if (p[i]-- != 0) {
      // Dropping one word is enough, as the words below the top were all left nonzero by the
      // borrow: {0, 0, 1} minus 1 becomes two words of 0xFFFFFFFF.
      if (i == x->length - 1 && p[i] == 0) x->length -= 1;
      return 0;
    }
  }
  return MP_E_NEGATIVE;
}

// Computes b - a in place. If a is longer, b is left alone, but a borrow out of the top word is
// found only after b has been overwritten.
int mp_sub_from(const MpInt *a, MpInt *b) {
  int32_t La = a->length, Lb = b->length;
  if (La > Lb) return MP_E_NEGATIVE;
  uint32_t *bw = b->words;
  const uint32_t *aw = a->words;
  uint32_t borrow = 0;
  for (int32_t i = 0; i < La; ++i) {
    uint64_t d = static_cast<uint64_t>(bw[i]) - aw[i] - borrow;
    bw[i] = static_cast<uint32_t>(d);
    borrow = static_cast<uint32_t>(d >> 63);
  }
  for (int32_t i = La; borrow != 0 && i < Lb; ++i) borrow = bw[i]-- == 0 ? 1u : 0u;
  if (borrow != 0) return MP_E_NEGATIVE;
  mp_trim(Lb - 1, b);
  return 0;
}

// Computes sa*A - sb*B for signs of 1 or -1 on unsigned magnitudes. Equal signs subtract the
// smaller magnitude from the larger, opposite signs add. With both signs 1, A = 3 and B = 5 give
// sign -1 and magnitude 2. A zero result carries sa.
int mp_signed_sub(const MpInt *A, int sa, const MpInt *B, int sb, MpInt *out, int *sign) {
  if (mp_cmp(A, B) >= 0) {
    *sign = sa;
    return sa == sb ? mp_sub(A, B, out) : mp_add(A, B, out);
  }
  *sign = -sb;
  return sa == sb ? mp_sub(B, A, out) : mp_add(A, B, out);
}

/* ---- bits ---------------------------------------------------------------- */

int mp_bit_length(const MpInt *x) {
  if (x->words == nullptr || x->length < 1) return 0;
  return (x->length - 1) * 32 + top_bits(x->words[x->length - 1]);
}

int mp_test_bit(int32_t bit, const MpInt *x, int *out) {
  int32_t idx = bit / 32;
  *out = (bit >= 0 && idx < x->length) ? static_cast<int>((x->words[idx] >> (bit % 32)) & 1u) : 0;
  return 0;
}

int mp_set_bit(int32_t bit, MpInt *x) {
  if (bit < 0) return 0;  // no such bit
  int32_t idx = bit / 32;
  uint32_t mask = 1u << (bit % 32);
  if (idx < x->length) {
    x->words[idx] |= mask;
    return 0;
  }
  if (x->capacity < idx + 1) {
    int rc = mp_grow(idx + 2, x);
    if (rc != 0) return rc;
  }
  // Everything above the old length is cleared, because the gap up to the new bit becomes part of
  // the value.
  for (int32_t i = x->length < 0 ? 0 : x->length; i < x->capacity; ++i) x->words[i] = 0;
  x->words[idx] = mask;
  mp_trim(idx, x);
  return 0;
}

int mp_clear_bit(int32_t bit, MpInt *x) {
  if (bit < 0) return 0;
  int32_t idx = bit / 32;
  if (idx < x->length) {
    x->words[idx] &= ~(1u << (bit % 32));
    // Clearing the highest set bit can empty the top word, and several zero words below it as
    // well.
    mp_trim(x->length - 1, x);
  }
  return 0;
}

/* ---- shifts -------------------------------------------------------------- */

int mp_shl_words(int32_t n, MpInt *x) {
  if (n <= 0) return 0;
  int32_t L = x->length;
  // Done in 64 bits so that the sum L + n + 1, used as a capacity below, cannot overflow int32_t.
  if (static_cast<int64_t>(L) + n + 1 > INT32_MAX) return MP_E_ALLOC;
  if (L + n <= x->capacity) {
    tkmem_move(x->words + n, x->words, static_cast<size_t>(L) * 4u);
    for (int32_t i = 0; i < n; ++i) x->words[i] = 0;
    mp_trim(L + n - 1, x);
    return 0;
  }
  // mp_reserve discards the contents, so the value is parked in a temporary and copied back n
  // words higher.
  LocalMp tmp;
  int rc = mp_copy(x, &tmp.v);
  if (rc != 0) return rc;  // x unchanged
  rc = mp_reserve(L + n + 1, x);
  if (rc != 0) return rc;  // x left fresh
  for (int32_t i = 0; i < n; ++i) x->words[i] = 0;
  tkmem_copy(x->words + n, tmp.v.words, static_cast<size_t>(L) * 4u);
  mp_trim(L + n - 1, x);
  return 0;
}

int mp_shl_bits(int32_t n, MpInt *x) {
  if (n <= 0) return 0;
  if (n >= 32) {
    int rc = mp_shl_words(n / 32, x);
    if (rc != 0) return rc;
  }
  int s = n % 32;
  // A shift by 32 - s with s = 0 would be undefined for 32-bit words. A shift by 64 is complete
  // after the word move.
  if (s == 0) return 0;
  int32_t L = x->length;
  // The bits leaving the top word are taken before the loop overwrites it.
  uint32_t spill = x->words[L - 1] >> (32 - s);
  if (spill != 0) {
    if (x->capacity < L + 1) {
      int rc = mp_grow(L + 2, x);
      if (rc != 0) return rc;
    }
    x->words[L] = spill;
    x->length = L + 1;
  }
  uint32_t *w = x->words;
  // Runs from the top down so that w[i - 1] still has its old value when its high bits are
  // borrowed.
  for (int32_t i = L - 1; i > 0; --i) w[i] = (w[i] << s) | (w[i - 1] >> (32 - s));
  w[0] <<= s;
  return 0;
}

int mp_shr_words(int32_t n, MpInt *x) {
  if (n <= 0) return 0;
  if (x->length - n <= 0) {
    // Shifting out every word leaves the value zero as one zero word, not an empty record.
    x->words[0] = 0;
    x->length = 1;
    return 0;
  }
  tkmem_move(x->words, x->words + n, static_cast<size_t>(x->length - n) * 4u);
  x->length -= n;
  return 0;
}

int mp_shr_bits(int32_t n, MpInt *x) {
  if (n <= 0) return 0;
  if (n >= 32) mp_shr_words(n / 32, x);
  int s = n % 32;
  if (s == 0) return 0;
  uint32_t *w = x->words;
  int32_t L = x->length;
  // Runs upward, the reverse of the left shift, because each word needs the unshifted word above
  // it.
  for (int32_t i = 0; i < L - 1; ++i) w[i] = (w[i] >> s) | (w[i + 1] << (32 - s));
  w[L - 1] >>= s;
  // At most one word can vanish: if a nonzero top word shifts to zero, its bits have moved into
  // the word below.
  if (w[L - 1] == 0 && L > 1) x->length = L - 1;
  return 0;
}

// Sets the length from index top downward, skipping zero words but stopping at index 0, so zero
// keeps one word. Every word up to top must have been written beforehand.
int mp_trim(int32_t top, MpInt *x) {
  int32_t i = top;
  while (i > 0 && x->words[i] == 0) --i;
  x->length = i + 1;
  return 0;
}

int mp_halve(MpInt *x) { return mp_shr_bits(1, x); }

// Parity is bit 0 of the least significant word, so the record must hold at least one word.
int mp_is_even(const MpInt *x) { return (x->words[0] & 1u) == 0 ? 1 : 0; }

// Folds many codes into a few: 256 and 1001 both become 16. A code without a case passes through
// unchanged, so a new code reaches callers as it is until it is listed here.
int mp_error_to_alg(int code) {
  switch (code) {
    case 0:
      return 0;
    case 256:
    case 1001:
      return 16;
    case 263:
      return 7;
    case 268:
    case 505:
    case 1008:
      return 10;
    case 100:
    case 101:
    case 257:
    case 258:
    case 259:
    case 260:
    case 261:
    case 262:
    case 264:
    case 265:
    case 266:
    case 267:
    case 500:
    case 501:
    case 503:
    case 504:
    case 507:
    case 1002:
    case 1007:
    case 1009:
    case 1010:
    case 1011:
    case 1012:
    case 1201:
    case 1202:
    case 1203:
      return 5;
    default:
      return code;
  }
}

}  // extern "C"
