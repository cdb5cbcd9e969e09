// Modular sums and differences with a word-level path for operands already
// below the modulus (the field arithmetic of the curve code lives on them).
#include "bignum/mpint.h"

namespace {

// -1, 0, 1 as the L words at o compare with m's (o holds exactly L words).
inline int cmp_top_down(const uint32_t *o, const uint32_t *mw, int32_t L) {
  for (int32_t i = L - 1; i >= 0; --i) {
    if (o[i] != mw[i]) return o[i] > mw[i] ? 1 : -1;
  }
  return 0;
}

// True when x is a well-formed number below m (both normalised).
inline bool below(const MpInt *x, const MpInt *m) {
  if (x->words == nullptr || x->length < 1) return false;
  if (x->length != m->length) return x->length < m->length;
  return cmp_top_down(x->words, m->words, m->length) < 0;
}

// True when both operands are below m and out holds m's length plus one
// word; *rc carries a failed reservation.
inline bool word_path(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out, int *rc) {
  *rc = 0;
  if (m->words == nullptr || m->length < 1 || !below(a, m) || !below(b, m)) return false;
  if (out->capacity <= m->length) *rc = mp_reserve(m->length + 1, out);
  return true;
}

inline void sub_m_in_place(uint32_t *o, const uint32_t *mw, int32_t L) {
  uint64_t borrow = 0;
  for (int32_t i = 0; i < L; ++i) {
    const uint64_t d = static_cast<uint64_t>(o[i]) - mw[i] - borrow;
    o[i] = static_cast<uint32_t>(d);
    borrow = d >> 63;
  }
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
  if (a->length < b->length) {
    const MpInt *t = a;
    a = b;
    b = t;
  }
  const uint32_t *x = a->words, *y = b->words;
  const int32_t lx = a->length, ly = b->length;
  uint32_t *o = out->words;
  uint64_t c = 0;
  int32_t i = 0;
  for (; i < ly; ++i) {
    c += static_cast<uint64_t>(x[i]) + y[i];
    o[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  for (; i < lx; ++i) {
    c += x[i];
    o[i] = static_cast<uint32_t>(c);
    c >>= 32;
  }
  for (; i < L; ++i) {
    o[i] = static_cast<uint32_t>(c);
    c = 0;
  }
  // The sum is below 2m: subtract m once when it carried out of L words or
  // is not below m.
  if (c != 0 || cmp_top_down(o, m->words, L) >= 0) sub_m_in_place(o, m->words, L);
  normalise(L, out);
  return 0;
}

int mp_mod_sub_reduced(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out) {
  int rc = 0;
  if (!word_path(a, b, m, out, &rc)) return mp_mod_sub(a, b, m, out);
  if (rc != 0) return rc;
  const int32_t L = m->length;
  const uint32_t *x = a->words, *y = b->words;
  const int32_t la = a->length, lb = b->length;
  const int32_t both = la < lb ? la : lb;
  uint32_t *o = out->words;
  uint64_t borrow = 0;
  int32_t i = 0;
  for (; i < both; ++i) {
    const uint64_t d = static_cast<uint64_t>(x[i]) - y[i] - borrow;
    o[i] = static_cast<uint32_t>(d);
    borrow = d >> 63;
  }
  for (; i < la; ++i) {
    const uint64_t d = static_cast<uint64_t>(x[i]) - borrow;
    o[i] = static_cast<uint32_t>(d);
    borrow = d >> 63;
  }
  for (; i < lb; ++i) {
    const uint64_t d = 0u - static_cast<uint64_t>(y[i]) - borrow;
    o[i] = static_cast<uint32_t>(d);
    borrow = d >> 63;
  }
  for (; i < L; ++i) o[i] = borrow != 0 ? 0xFFFFFFFFu : 0u;
  if (borrow != 0) {  // a < b: add m back, the carry out cancels the borrow
    uint64_t c = 0;
    const uint32_t *mw = m->words;
    for (int32_t j = 0; j < L; ++j) {
      c += static_cast<uint64_t>(o[j]) + mw[j];
      o[j] = static_cast<uint32_t>(c);
      c >>= 32;
    }
  }
  normalise(L, out);
  return 0;
}

}  // extern "C"
