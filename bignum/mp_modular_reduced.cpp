// Modular sums and differences with a word-level path for operands already
// below the modulus (the field arithmetic of the curve code lives on them).
#include "bignum/mpint.h"

namespace {

// True when x is a well-formed number below m (both normalised).
inline bool below(const MpInt *x, const MpInt *m) {
  return x->words != nullptr && x->length >= 1 && mp_cmp(x, m) < 0;
}

// True when both operands are below m and out holds m's length plus one
// word; *rc carries a failed reservation.
inline bool word_path(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out, int *rc) {
  *rc = 0;
  if (m->words == nullptr || m->length < 1 || !below(a, m) || !below(b, m)) return false;
  if (out->capacity <= m->length) *rc = mp_reserve(m->length + 1, out);
  return true;
}

inline void normalise(int32_t L, MpInt *x) {
  int32_t i = L - 1;
  while (i > 0 && x->words[i] == 0) --i;
  x->length = i + 1;
}

}  // namespace

extern "C" {

int mp_mod_add_reduced(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out) {
  int rc = 0;
  if (!word_path(a, b, m, out, &rc)) return mp_mod_add(a, b, m, out);
  if (rc != 0) return rc;
  const int32_t L = m->length;
  const uint32_t *aw = a->words, *bw = b->words, *mw = m->words;
  const int32_t la = a->length, lb = b->length;
  uint32_t *o = out->words;
  uint64_t c = 0;
  for (int32_t i = 0; i < L; ++i) {
    c += static_cast<uint64_t>(i < la ? aw[i] : 0u) + (i < lb ? bw[i] : 0u);
    o[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  // The sum is below 2m: subtract m once when it carried out of L words or
  // is not below m.
  bool subtract = c != 0;
  if (!subtract) {
    subtract = true;  // equal counts as not below
    for (int32_t i = L - 1; i >= 0; --i) {
      if (o[i] != mw[i]) {
        subtract = o[i] > mw[i];
        break;
      }
    }
  }
  if (subtract) {
    int64_t borrow = 0;
    for (int32_t i = 0; i < L; ++i) {
      const int64_t d = static_cast<int64_t>(o[i]) - mw[i] + borrow;
      o[i] = static_cast<uint32_t>(d);
      borrow = d >> 32;
    }
  }
  normalise(L, out);
  return 0;
}

int mp_mod_sub_reduced(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out) {
  int rc = 0;
  if (!word_path(a, b, m, out, &rc)) return mp_mod_sub(a, b, m, out);
  if (rc != 0) return rc;
  const int32_t L = m->length;
  const uint32_t *aw = a->words, *bw = b->words, *mw = m->words;
  const int32_t la = a->length, lb = b->length;
  uint32_t *o = out->words;
  int64_t borrow = 0;
  for (int32_t i = 0; i < L; ++i) {
    const int64_t d = static_cast<int64_t>(i < la ? aw[i] : 0u) - (i < lb ? bw[i] : 0u) + borrow;
    o[i] = static_cast<uint32_t>(d);
    borrow = d >> 32;
  }
  if (borrow != 0) {  // a < b: add m back
    uint64_t c = 0;
    for (int32_t i = 0; i < L; ++i) {
      c += static_cast<uint64_t>(o[i]) + mw[i];
      o[i] = static_cast<uint32_t>(c);
      c >>= 32;
    }
  }
  normalise(L, out);
  return 0;
}

}  // extern "C"
