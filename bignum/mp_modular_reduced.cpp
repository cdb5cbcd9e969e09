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

namespace {

using u32 = uint32_t;
using u64 = uint64_t;

// x = x / 2 mod m for x < m (m odd): x + m when x is odd, then halved.
inline void half_mod(u32 *x, const u32 *mw, int32_t L) {
  u32 top = 0;
  if (x[0] & 1u) {
    u64 c = 0;
    for (int32_t i = 0; i < L; ++i) {
      c += static_cast<u64>(x[i]) + mw[i];
      x[i] = static_cast<u32>(c);
      c >>= 32;
    }
    top = static_cast<u32>(c);
  }
  for (int32_t i = 0; i + 1 < L; ++i) x[i] = (x[i] >> 1) | (x[i + 1] << 31);
  x[L - 1] = (x[L - 1] >> 1) | (top << 31);
}

// x = x - y mod m for x, y < m.
inline void sub_mod(u32 *x, const u32 *y, const u32 *mw, int32_t L) {
  u64 borrow = 0;
  for (int32_t i = 0; i < L; ++i) {
    const u64 d = static_cast<u64>(x[i]) - y[i] - borrow;
    x[i] = static_cast<u32>(d);
    borrow = d >> 63;
  }
  if (borrow != 0) {
    u64 c = 0;
    for (int32_t i = 0; i < L; ++i) {
      c += static_cast<u64>(x[i]) + mw[i];
      x[i] = static_cast<u32>(c);
      c >>= 32;
    }
  }
}

// u >>= 1 over n words, n kept normalised (at least 1).
inline void shr1(u32 *u, int32_t *n) {
  for (int32_t i = 0; i + 1 < *n; ++i) u[i] = (u[i] >> 1) | (u[i + 1] << 31);
  u[*n - 1] >>= 1;
  if (*n > 1 && u[*n - 1] == 0) --*n;
}

inline int cmp_n(const u32 *u, int32_t un, const u32 *v, int32_t vn) {
  if (un != vn) return un > vn ? 1 : -1;
  return cmp_top_down(u, v, un);
}

// u -= v for u >= v, u kept normalised.
inline void sub_n(u32 *u, int32_t *un, const u32 *v, int32_t vn) {
  u64 borrow = 0;
  int32_t i = 0;
  for (; i < vn; ++i) {
    const u64 d = static_cast<u64>(u[i]) - v[i] - borrow;
    u[i] = static_cast<u32>(d);
    borrow = d >> 63;
  }
  for (; borrow != 0 && i < *un; ++i) {
    const u64 d = static_cast<u64>(u[i]) - borrow;
    u[i] = static_cast<u32>(d);
    borrow = d >> 63;
  }
  while (*un > 1 && u[*un - 1] == 0) --*un;
}

}  // namespace

extern "C" int mp_mod_inverse_words(const MpInt *a, const MpInt *m, MpInt *out) {
  const bool fast = m->words != nullptr && m->length >= 1 && (m->words[0] & 1u) != 0 &&
                    (m->length > 1 || m->words[0] > 1) && a->words != nullptr && a->length >= 1 &&
                    (a->length > 1 || a->words[0] != 0) && below(a, m);
  if (!fast) return mp_mod_inverse(a, m, out);
  const int32_t L = m->length;
  const size_t bytes = 4u * static_cast<size_t>(L) * sizeof(u32);
  auto *block = static_cast<u32 *>(tkmem_alloc(bytes));
  if (block == nullptr) return MP_E_ALLOC;
  u32 *u = block, *v = block + L, *x1 = block + 2 * L, *x2 = block + 3 * L;
  tkmem_fill(block, 0, bytes);
  tkmem_copy(u, a->words, static_cast<size_t>(a->length) * sizeof(u32));
  tkmem_copy(v, m->words, static_cast<size_t>(L) * sizeof(u32));
  int32_t un = a->length, vn = L;
  x1[0] = 1;
  // x1*a == u and x2*a == v (mod m) throughout; v ends as gcd(a, m).
  while (un > 1 || u[0] != 0) {
    while ((u[0] & 1u) == 0) {
      shr1(u, &un);
      half_mod(x1, m->words, L);
    }
    while ((v[0] & 1u) == 0) {
      shr1(v, &vn);
      half_mod(x2, m->words, L);
    }
    if (cmp_n(u, un, v, vn) >= 0) {
      sub_n(u, &un, v, vn);
      sub_mod(x1, x2, m->words, L);
    } else {
      sub_n(v, &vn, u, un);
      sub_mod(x2, x1, m->words, L);
    }
  }
  int rc = 0;
  if (vn != 1 || v[0] != 1) {
    rc = mp_mod_inverse(a, m, out);  // no inverse: the general routine reports it
  } else {
    rc = out->capacity >= L ? 0 : mp_reserve(L + 1, out);
    if (rc == 0) {
      tkmem_copy(out->words, x2, static_cast<size_t>(L) * sizeof(u32));
      normalise(L, out);
    }
  }
  tkmem_fill(block, 0, bytes);
  tkmem_free(block);
  return rc;
}
