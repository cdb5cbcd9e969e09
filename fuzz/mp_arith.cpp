// Fuzzes the number arithmetic against identities that hold for every
// input, checked with the engine itself and with a plain word-by-word
// product written here: byte round trips, (a + b) - b = a, shifts undone,
// mp_mul and the fixed-size kernels against the schoolbook product, the
// multiply-add row, a = q*b + r with r < b, the word remainders, gcd and
// extended gcd, the modular inverse, modular add/sub/mul and the
// Montgomery reduction kernels.  Any violation aborts.
//
// Input: ctl, two shares, a shift byte, then the bytes of a, b and m.
// ctl bits 0-2 read a, b, m as one pattern byte per word (all ones, powers
// of two, top bit set, ...) instead of raw big-endian bytes; bits 3-5 pick
// one group of checks (6 and 7: all of them), which keeps an execution
// short.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bignum/kernels.h"
#include "bignum/mpint.h"
#include "fuzz/mp_fuzz_util.h"

namespace {

using Words = std::vector<uint32_t>;

constexpr size_t kMaxWords = 80;     // past the 72-word row unrolling
constexpr int32_t kGcdWords = 8;     // the gcd family runs on the low words

using tkfuzz::Normalised;
using tkfuzz::Num;
using tkfuzz::Print;

const MpInt *gA = nullptr;
const MpInt *gB = nullptr;
const MpInt *gM = nullptr;

[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "mp_arith: %s\n", what);
  Print("a", gA);
  Print("b", gB);
  Print("m", gM);
  std::abort();
}

void Check(bool ok, const char *what) {
  if (!ok) Fail(what);
}

void Ok(int rc, const char *what) {
  if (rc != 0) {
    std::fprintf(stderr, "status %d\n", rc);
    Fail(what);
  }
}

bool IsZero(const MpInt *x) { return x->length == 1 && x->words[0] == 0; }

// x holds exactly the value w (least significant word first).
bool Holds(const MpInt *x, Words w) {
  while (w.size() > 1 && w.back() == 0) w.pop_back();
  if (w.empty()) w.push_back(0);
  if (!Normalised(x) || static_cast<size_t>(x->length) != w.size()) return false;
  for (size_t i = 0; i < w.size(); ++i)
    if (x->words[i] != w[i]) return false;
  return true;
}

void Equal(const MpInt *x, const MpInt *y, const char *what) {
  if (!Normalised(x) || !Normalised(y) || mp_cmp(x, y) != 0) {
    Print("left", x);
    Print("right", y);
    Fail(what);
  }
}

Words WordsOf(const MpInt *x) { return Words(x->words, x->words + x->length); }

void Set(const Words &w, MpInt *x) {
  Ok(mp_reserve(static_cast<int32_t>(w.size()), x), "reserve");
  for (size_t i = 0; i < w.size(); ++i) x->words[i] = w[i];
  x->length = static_cast<int32_t>(w.size());
  mp_trim(x->length - 1, x);
}

// Plain schoolbook product of two word strings.
Words Schoolbook(const Words &a, const Words &b) {
  Words out(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); ++j) {
      const uint64_t t = uint64_t{a[i]} * b[j] + out[i + j] + carry;
      out[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    out[i + b.size()] = static_cast<uint32_t>(carry);
  }
  return out;
}

// Builds x from the input (one word per byte in pattern mode) through
// mp_from_bytes, and checks that the byte forms give the string back.
void Build(const uint8_t *p, size_t n, bool pattern, MpInt *x) {
  const std::vector<uint8_t> bytes = tkfuzz::InputBytes(p, n, pattern, 4 * kMaxWords);
  const uint32_t len = static_cast<uint32_t>(bytes.size());
  if (len == 0) {
    Check(mp_from_bytes(p, 0, x) == MP_E_EMPTY, "empty string accepted");
    Ok(mp_set_word(0, x), "set_word");
    return;
  }
  Ok(mp_from_bytes(bytes.data(), len, x), "from_bytes");
  Check(Normalised(x), "from_bytes result not normalised");
  size_t lead = 0;
  while (lead + 1 < bytes.size() && bytes[lead] == 0) ++lead;
  const uint32_t minimal = len - static_cast<uint32_t>(lead);
  std::vector<uint8_t> out(len + 1, 0xA5);
  uint32_t written = 0;
  Ok(mp_to_bytes(x, len + 1, &written, out.data()), "to_bytes");
  Check(written == minimal, "to_bytes length");
  for (uint32_t i = 0; i < minimal; ++i) Check(out[i] == bytes[lead + i], "to_bytes content");
  Check(out[minimal] == 0xA5, "to_bytes wrote past its count");
  written = 0;
  Check(mp_to_bytes(x, minimal - 1, &written, out.data()) == MP_E_BUFFER_SHORT && written == minimal,
        "to_bytes into a short buffer");
  std::fill(out.begin(), out.end(), 0xA5);
  Ok(mp_to_bytes_fixed(x, len, len, &written, out.data()), "to_bytes_fixed");
  Check(written == len, "to_bytes_fixed length");
  for (uint32_t i = 0; i < len; ++i) Check(out[i] == bytes[i], "to_bytes_fixed content");
  const uint32_t bits = static_cast<uint32_t>(mp_bit_length(x));
  Check(mp_to_bytes_fixed(x, (bits + 7) / 8 - 1, len, &written, out.data()) == MP_E_LENGTH_SHORT,
        "to_bytes_fixed below the number's size");
}

void AddSub(const MpInt *a, const MpInt *b, const MpInt *m, int shift) {
  Num s, s2, back, t;
  Ok(mp_add(a, b, &s), "add");
  Ok(mp_add(b, a, &s2), "add swapped");
  Equal(&s, &s2, "a + b != b + a");
  Ok(mp_sub(&s, b, &back), "sub");
  Equal(&back, a, "(a + b) - b != a");
  Ok(mp_copy(b, &t), "copy");
  Ok(mp_add_into(a, &t), "add_into");
  Equal(&t, &s, "add_into != add");
  Ok(mp_sub_from(a, &t), "sub_from");
  Equal(&t, b, "(a + b) - a != b by sub_from");
  Num d;
  const int rc = mp_sub(a, b, &d);
  if (mp_cmp(a, b) < 0) {
    Check(rc == MP_E_NEGATIVE, "a - b with a < b");
    Ok(mp_copy(b, &t), "copy");
    Check(mp_sub_from(a, &t) == 0, "b - a by sub_from");  // b > a here
    Ok(mp_add_into(a, &t), "add_into");
    Equal(&t, b, "(b - a) + a != b");
  } else {
    Ok(rc, "sub");
    Ok(mp_add(&d, b, &t), "add");
    Equal(&t, a, "(a - b) + b != a");
  }
  // Word forms, with a word taken from m.
  const uint32_t w = m->words[0];
  Ok(mp_copy(a, &t), "copy");
  Ok(mp_add_word(w, &t), "add_word");
  Num wr;
  Ok(mp_set_word(w, &wr), "set_word");
  Ok(mp_add(a, &wr, &s), "add");
  Equal(&t, &s, "add_word != add");
  Ok(mp_sub_word(w, &t), "sub_word");
  Equal(&t, a, "(a + w) - w != a");
  // Shifts: a << k >> k = a, and a << k = a * 2^k.
  Ok(mp_copy(a, &t), "copy");
  Ok(mp_shl_bits(shift, &t), "shl_bits");
  Num pow, prod;
  Ok(mp_set_word(0, &pow), "set_word");
  Ok(mp_set_bit(shift, &pow), "set_bit");
  Ok(mp_mul(a, &pow, &prod), "mul");
  Equal(&t, &prod, "a << k != a * 2^k");
  int bit = 0;
  mp_test_bit(shift, &pow, &bit);
  Check(bit == 1 && mp_bit_length(&pow) == shift + 1, "set_bit / bit_length");
  Ok(mp_shr_bits(shift, &t), "shr_bits");
  Equal(&t, a, "(a << k) >> k != a");
  const int32_t wordsShift = shift / 32;
  Ok(mp_shl_words(wordsShift, &t), "shl_words");
  Ok(mp_copy(a, &s), "copy");
  Ok(mp_shl_bits(32 * wordsShift, &s), "shl_bits");
  Equal(&t, &s, "shl_words != shl_bits by whole words");
  Ok(mp_shr_words(wordsShift, &t), "shr_words");
  Equal(&t, a, "shr_words did not undo shl_words");
}

void Products(const MpInt *a, const MpInt *b, int shift) {
  const Words wa = WordsOf(a), wb = WordsOf(b);
  const Words want = Schoolbook(wa, wb);
  Num p, p2;
  Ok(mp_mul(a, b, &p), "mul");
  Check(Holds(&p, want), "mul != schoolbook product");
  Ok(mp_mul(b, a, &p2), "mul swapped");
  Equal(&p, &p2, "a * b != b * a");
  Ok(mp_mul(a, a, &p2), "square");
  Check(Holds(&p2, Schoolbook(wa, wa)), "a * a != schoolbook square");

  // The kernels on the low words of a and b, zero-padded.
  struct Kernel {
    size_t n;
    void (*mul)(uint32_t *, const uint32_t *, const uint32_t *);
    void (*sqr)(uint32_t *, const uint32_t *);
  };
  static const Kernel kernels[] = {{4, mp_mul_4, mp_sqr_4},
                                   {6, mp_mul_6, mp_sqr_6},
                                   {8, mp_mul_8, mp_sqr_8},
                                   {11, mp_mul_11, mp_sqr_11},
                                   {16, mp_mul_16, mp_sqr_16}};
  for (const Kernel &k : kernels) {
    Words x(k.n, 0), y(k.n, 0), out(2 * k.n, 0);
    for (size_t i = 0; i < k.n && i < wa.size(); ++i) x[i] = wa[i];
    for (size_t i = 0; i < k.n && i < wb.size(); ++i) y[i] = wb[i];
    if (wa.size() < k.n) x[k.n - 1] = wb.back();  // keep the top word busy
    k.mul(out.data(), x.data(), y.data());
    Check(out == Schoolbook(x, y), "fixed-size product kernel");
    k.sqr(out.data(), x.data());
    Check(out == Schoolbook(x, x), "fixed-size square kernel");
  }

  // One multiply-add row: dst += w * a at word offset, carry stopping at a
  // spare top word.
  const int32_t offset = shift & 3;
  const uint32_t w = wb[0] ^ wb.back();
  const size_t room = wa.size() + static_cast<size_t>(offset) + 2;
  Words dst(room > wb.size() + 1 ? room : wb.size() + 1, 0);
  for (size_t i = 0; i < wb.size(); ++i) dst[i] = wb[i];
  Num row;
  Set(Words(dst.size(), 1), &row);
  for (size_t i = 0; i < dst.size(); ++i) row.v.words[i] = dst[i];
  mp_mul_add_word(w, a, 0, a->length, &row, offset);
  const Words scaled = Schoolbook(wa, Words{w});
  uint64_t carry = 0;
  for (size_t i = 0; i < dst.size(); ++i) {
    const size_t j = i - static_cast<size_t>(offset);
    const uint64_t add = (i >= static_cast<size_t>(offset) && j < scaled.size()) ? scaled[j] : 0;
    const uint64_t t = uint64_t{dst[i]} + add + carry;
    dst[i] = static_cast<uint32_t>(t);
    carry = t >> 32;
  }
  Check(carry == 0, "row fixture overflowed");
  for (size_t i = 0; i < dst.size(); ++i) Check(row.v.words[i] == dst[i], "mul_add_word row");

  // Vector addition over the common length, in place into a copy of a.
  const size_t common = wa.size() < wb.size() ? wa.size() : wb.size();
  Words sum(wa.begin(), wa.begin() + static_cast<std::ptrdiff_t>(common));
  const uint32_t out = mp_words_add(sum.data(), sum.data(), wb.data(), static_cast<int32_t>(common));
  carry = 0;
  for (size_t i = 0; i < common; ++i) {
    carry += uint64_t{wa[i]} + wb[i];
    Check(sum[i] == static_cast<uint32_t>(carry), "words_add");
    carry >>= 32;
  }
  Check(out == carry, "words_add carry");
}

void Division(const MpInt *a, const MpInt *b, const MpInt *m) {
  Num q, r, t, u;
  const int rc = mp_divmod(a, b, &q, &r);
  if (IsZero(b)) {
    Check(rc == MP_E_DIVIDE_BY_ZERO, "division by zero accepted");
    Check(mp_mod(a, b, &t) == MP_E_DIVIDE_BY_ZERO, "mod by zero accepted");
    uint32_t rw = 0;
    Check(mp_mod_word(a, 0, &rw) == MP_E_BAD_MODULUS, "mod_word by zero accepted");
    return;
  }
  Ok(rc, "divmod");
  Check(Normalised(&q) && Normalised(&r), "divmod results not normalised");
  Check(mp_cmp(&r, b) < 0, "remainder not below the divisor");
  Ok(mp_mul(&q, b, &t), "mul");
  Ok(mp_add(&t, &r, &u), "add");
  Equal(&u, a, "q * b + r != a");
  Ok(mp_mod(a, b, &t), "mod");
  Equal(&t, &r, "mod != divmod remainder");
  // An exact quotient: (a * b) / b = a.
  Num p;
  Ok(mp_mul(a, b, &p), "mul");
  Ok(mp_divmod(&p, b, &q, &r), "divmod");
  Equal(&q, a, "(a * b) / b != a");
  Check(IsZero(&r), "(a * b) mod b != 0");
  // Remainders by one word, both routines, against the record division.
  for (uint32_t w : {m->words[0], m->words[0] & 0xFFFFu, b->words[b->length - 1]}) {
    if (w == 0) continue;
    Num wr;
    Ok(mp_set_word(w, &wr), "set_word");
    Ok(mp_mod(a, &wr, &t), "mod");
    uint32_t small = 0, large = 0;
    Ok(mp_mod_word(a, w, &small), "mod_word");
    Ok(mp_mod_word_large(a, w, &large), "mod_word_large");
    Check(small == t.v.words[0] && large == t.v.words[0], "word remainder");
  }
}

// Keeps the low kGcdWords words of x (the gcd family is quadratic and slow).
void Low(const MpInt *x, MpInt *out) {
  const int32_t n = x->length < kGcdWords ? x->length : kGcdWords;
  Set(Words(x->words, x->words + n), out);
}

void NumberTheory(const MpInt *a0, const MpInt *b0, const MpInt *m0) {
  Num a, b, m;
  Low(a0, &a);
  Low(b0, &b);
  Low(m0, &m);
  gA = &a;
  gB = &b;
  gM = &m;
  Num g, g2, t, x, y;
  const int rc = mp_gcd(&a, &b, &g);
  if (IsZero(&a) && IsZero(&b)) {
    Check(rc == MP_E_GCD_OF_ZEROS, "gcd(0, 0) accepted");
    Check(mp_ext_gcd(&a, &b, &x, &y, &g2) == MP_E_GCD_OF_ZEROS, "ext_gcd(0, 0) accepted");
  } else {
    Ok(rc, "gcd");
    Ok(mp_gcd(&b, &a, &g2), "gcd swapped");
    Equal(&g, &g2, "gcd(a, b) != gcd(b, a)");
    Num qa, qb, r;
    Ok(mp_divmod(&a, &g, &qa, &r), "divmod");
    Check(IsZero(&r), "gcd does not divide a");
    Ok(mp_divmod(&b, &g, &qb, &r), "divmod");
    Check(IsZero(&r), "gcd does not divide b");
    Ok(mp_gcd(&qa, &qb, &t), "gcd of cofactors");
    Check(Holds(&t, Words{1}), "gcd is not the greatest divisor");
    Ok(mp_ext_gcd(&a, &b, &x, &y, &g2), "ext_gcd");
    Equal(&g2, &g, "ext_gcd's g != gcd");
    Num lhs, rhs;
    for (int side = 0; side < 2; ++side) {
      const MpInt *c = side == 0 ? &x : &y;
      const MpInt *v = side == 0 ? &a : &b;
      const MpInt *mod = side == 0 ? &b : &a;
      if (IsZero(mod)) continue;
      Ok(mp_mod_mul(c, v, mod, &lhs), "mod_mul");
      Ok(mp_mod(&g, mod, &rhs), "mod");
      Equal(&lhs, &rhs, "ext_gcd coefficient");
    }
  }

  // Inverse of a modulo m, with the codes each failure must give.
  const bool zeroM = IsZero(&m);
  const bool reduced = mp_cmp(&a, &m) < 0;
  bool coprime = false;
  if (!zeroM) {
    if (IsZero(&a)) {
      coprime = Holds(&m, Words{1});
    } else {
      Ok(mp_gcd(&a, &m, &t), "gcd");
      coprime = Holds(&t, Words{1});
    }
  }
  int want = 0;
  if (zeroM) {
    want = MP_E_BAD_MODULUS;
  } else if (mp_is_even(&m)) {
    want = !reduced ? MP_E_NOT_REDUCED : (coprime ? 0 : MP_E_NOT_INVERTIBLE);
  } else {
    want = coprime ? 0 : (!reduced ? MP_E_NOT_REDUCED : MP_E_NOT_INVERTIBLE);
  }
  Num inv;
  const int irc = mp_mod_inverse(&a, &m, &inv);
  if (irc != want) {
    std::fprintf(stderr, "mod_inverse returned %d, expected %d\n", irc, want);
    Fail("mod_inverse status");
  }
  if (irc == 0) {
    Check(Normalised(&inv) && mp_cmp(&inv, &m) < 0, "inverse not below m");
    Num one;
    Ok(mp_mod_mul(&inv, &a, &m, &t), "mod_mul");
    Ok(mp_set_word(1, &one), "set_word");
    Ok(mp_mod(&one, &m, &x), "mod");
    Equal(&t, &x, "a * a^-1 != 1 mod m");
    Num ar;
    Ok(mp_mod(&a, &m, &ar), "mod");
    Ok(mp_mod_inverse_euclid(&ar, &m, &y), "mod_inverse_euclid");
    Equal(&y, &inv, "the two inverse routines differ");
  }
  gA = a0;
  gB = b0;
  gM = m0;
}

void Modular(const MpInt *a, const MpInt *b, const MpInt *m) {
  Num out, t, u, ar, br;
  if (IsZero(m)) {
    Check(mp_mod_add(a, b, m, &out) == MP_E_DIVIDE_BY_ZERO, "mod_add by zero");
    Check(mp_mod_mul(a, b, m, &out) == MP_E_DIVIDE_BY_ZERO, "mod_mul by zero");
    return;
  }
  Ok(mp_mod(a, m, &ar), "mod");
  Ok(mp_mod(b, m, &br), "mod");
  Ok(mp_add(a, b, &t), "add");
  Ok(mp_mod(&t, m, &u), "mod");
  Ok(mp_mod_add(a, b, m, &out), "mod_add");
  Equal(&out, &u, "mod_add");
  // (a - b) mod m = (ar + (m - br)) mod m.
  Ok(mp_sub(m, &br, &t), "sub");
  Ok(mp_add_into(&ar, &t), "add_into");
  Ok(mp_mod(&t, m, &u), "mod");
  Ok(mp_mod_sub(a, b, m, &out), "mod_sub");
  Equal(&out, &u, "mod_sub");
  Ok(mp_mul(a, b, &t), "mul");
  Ok(mp_mod(&t, m, &u), "mod");
  Ok(mp_mod_mul(a, b, m, &out), "mod_mul");
  Equal(&out, &u, "mod_mul");
}

// mont_reduce_N: out * R = t (mod m) and out <= m, for t = x * y with x, y
// below an odd N-word modulus built from m's words.
void Reductions(const MpInt *a, const MpInt *b, const MpInt *m) {
  using Reduce = void (*)(uint32_t *, const uint32_t *, const uint32_t *, int32_t, uint32_t);
  static const struct {
    int32_t n;
    Reduce reduce;
  } kernels[] = {{4, mont_reduce_4},   {6, mont_reduce_6},   {8, mont_reduce_8},
                 {11, mont_reduce_11}, {16, mont_reduce_16}, {32, mont_reduce_32}};
  for (const auto &k : kernels) {
    const size_t n = static_cast<size_t>(k.n);
    Words mw(n, 0);
    for (size_t i = 0; i < n; ++i)
      mw[i] = i < static_cast<size_t>(m->length) ? m->words[i] : a->words[i % a->length];
    mw[0] |= 1;
    if (mw[n - 1] == 0) mw[n - 1] = 1;
    uint32_t inv = mw[0];  // Newton: inv = m^-1 mod 2^32
    for (int i = 0; i < 5; ++i) inv *= 2 - mw[0] * inv;
    Num mod, x, y, t;
    Set(mw, &mod);
    Ok(mp_mod(a, &mod, &x), "mod");
    Ok(mp_mod(b, &mod, &y), "mod");
    Ok(mp_mul(&x, &y, &t), "mul");
    Words tw = WordsOf(&t);
    tw.resize(2 * n, 0);
    Words out(n, 0);
    k.reduce(out.data(), tw.data(), mw.data(), k.n, 0u - inv);
    Num o, shifted, lhs, rhs;
    Set(out, &o);
    Check(mp_cmp(&o, &mod) <= 0, "Montgomery reduction above m");
    Ok(mp_copy(&o, &shifted), "copy");
    Ok(mp_shl_words(k.n, &shifted), "shl_words");
    Ok(mp_mod(&shifted, &mod, &lhs), "mod");
    Ok(mp_mod(&t, &mod, &rhs), "mod");
    Equal(&lhs, &rhs, "Montgomery reduction: out * R != t mod m");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const uint8_t ctl = data[0];
  const int shift = data[3];
  const uint8_t *p = data + 4;
  const size_t n = size - 4;
  const size_t la = n * data[1] / 256;
  const size_t lb = (n - la) * data[2] / 256;
  const size_t lm = n - la - lb;
  Num a, b, m;
  gA = &a;
  gB = &b;
  gM = &m;
  Build(p, la, (ctl & 1) != 0, &a);
  Build(p + la, lb, (ctl & 2) != 0, &b);
  Build(p + la + lb, lm, (ctl & 4) != 0, &m);

  const int group = (ctl >> 3) & 7;
  if (group == 0 || group >= 6) AddSub(&a, &b, &m, shift);
  if (group == 1 || group >= 6) Products(&a, &b, shift);
  if (group == 2 || group >= 6) Division(&a, &b, &m);
  if (group == 3 || group >= 6) Modular(&a, &b, &m);
  if (group == 4 || group >= 6) Reductions(&a, &b, &m);
  if (group == 5 || group >= 6) NumberTheory(&a, &b, &m);
  gA = gB = gM = nullptr;
  return 0;
}
