// Modular arithmetic, gcd, extended Euclid and inverses.
#include "bignum/mp_internal.h"
#include "bignum/mpint.h"

namespace {

using tkmp::LocalMp;

// The test holds only for trimmed numbers: zero must be a single zero word, since a zero with
// length 2 would count as nonzero here.
bool is_zero(const MpInt *x) { return x->length == 1 && x->words[0] == 0; }
// The null test matters because mp_mod_inverse asks about v even after its pass has failed,
// perhaps before v received a value.
bool is_one(const MpInt *x) { return x->words != nullptr && x->length == 1 && x->words[0] == 1; }
bool is_odd(const MpInt *x) { return (x->words[0] & 1u) != 0; }

}  // namespace

extern "C" {

// With a and b below m the sum is below 2m, so one subtraction is enough: for m = 7, 5 + 6 = 11
// becomes 4. Larger operands fall through to a real division.
int mp_mod_add(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out) {
  int rc = mp_add(a, b, out);
  if (rc != 0) return rc;
  if (mp_cmp(out, m) < 0) return 0;
  rc = mp_sub_from(m, out);
  if (rc != 0 || mp_cmp(out, m) < 0) return rc;
  LocalMp t;
  rc = mp_mod(out, m, &t);
  return rc != 0 ? rc : mp_copy(&t.v, out);
}

// Magnitudes carry no sign, so the comparison picks the order of subtraction. When a < b the
// result is m - (b - a): for m = 7, 2 - 5 gives 7 - 3 = 4.
int mp_mod_sub(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out) {
  if (mp_cmp(a, b) >= 0) {
    int rc = mp_sub(a, b, out);
    if (rc != 0 || mp_cmp(out, m) < 0) return rc;
    LocalMp t;
    rc = mp_mod(out, m, &t);
    return rc != 0 ? rc : mp_copy(&t.v, out);
  }
  LocalMp t;
  int rc = mp_sub(b, a, &t);
  if (rc != 0) return rc;
  if (mp_cmp(&t.v, m) <= 0) return mp_sub(m, &t.v, out);
  LocalMp rem;
  rc = mp_mod(&t.v, m, &rem);
  if (rc != 0) return rc;
  // A difference that is a multiple of m must give 0; subtracting the zero remainder from m would
  // return m itself, which is not reduced.
  if (is_zero(&rem.v)) return mp_set_word(0, out);
  return mp_sub(m, &rem.v, out);
}

int mp_mod_mul(const MpInt *a, const MpInt *b, const MpInt *m, MpInt *out) {
  LocalMp p;
  int rc = mp_mul(a, b, &p);
  return rc != 0 ? rc : mp_mod(&p.v, m, out);
}

// Halving modulo m needs an odd m, so even moduli go to the Euclidean routine. For a = 3, m = 7
// the pass ends with v = 1 and x2 = 5, and 3 * 5 = 15 is 1 mod 7.
int mp_mod_inverse(const MpInt *a, const MpInt *m, MpInt *out) {
  if (!is_odd(m)) return mp_mod_inverse_euclid(a, m, out);
  LocalMp u, v, x1, x2;
  // Binary extended algorithm: x1*a == u and x2*a == v (mod m).
  auto pass = [&]() -> int {
    int rc = mp_copy(a, &u);
    if (rc == 0) rc = mp_copy(m, &v);
    if (rc == 0) rc = mp_set_word(1, &x1);
    if (rc == 0) rc = mp_set_word(0, &x2);
    while (rc == 0 && !is_zero(&u.v)) {
      while (rc == 0 && !is_odd(&u.v)) {
        mp_halve(&u);
        // Adding the odd m makes an odd coefficient even without changing its residue, so the
        // halving is exact: for m = 7, 1 becomes 8, then 4, and 2 * 4 is 1 mod 7.
        if (is_odd(&x1.v)) rc = mp_add_into(m, &x1);
        if (rc == 0) mp_halve(&x1);
      }
      while (rc == 0 && !is_odd(&v.v)) {
        mp_halve(&v);
        if (is_odd(&x2.v)) rc = mp_add_into(m, &x2);
        if (rc == 0) mp_halve(&x2);
      }
      if (rc != 0) break;
      // Ties reduce u, so u is the one that reaches zero while v stays positive and ends as the
      // gcd.
      if (mp_cmp(&u.v, &v.v) >= 0) {
        rc = mp_sub_from(&v, &u);
        // m is added first so that the unsigned subtraction cannot go below zero.
        if (rc == 0 && mp_cmp(&x1.v, &x2.v) < 0) rc = mp_add_into(m, &x1);
        if (rc == 0) rc = mp_sub_from(&x2, &x1);
      } else {
        rc = mp_sub_from(&u, &v);
        if (rc == 0 && mp_cmp(&x2.v, &x1.v) < 0) rc = mp_add_into(m, &x2);
        if (rc == 0) rc = mp_sub_from(&x1, &x2);
      }
    }
    return rc != 0 ? rc : mp_mod(&x2.v, m, out);
  };
  int rc = pass();
  if (is_one(&v.v)) return rc;
  // No inverse (the gcd is v), or the pass failed: the Euclidean algorithm
  // decides and reports.
  return mp_mod_inverse_euclid(a, m, out);
}

int mp_mod_inverse_euclid(const MpInt *a, const MpInt *m, MpInt *out) {
  // A zero m also lands here, since no a is below it, and is told apart by its top word.
  if (mp_cmp(a, m) >= 0) return m->words[m->length - 1] == 0 ? MP_E_BAD_MODULUS : MP_E_NOT_REDUCED;
  LocalMp y, g;
  int rc = mp_ext_gcd(a, m, out, &y, &g);
  if (rc != 0) return rc;
  return is_one(&g.v) ? 0 : MP_E_NOT_INVERTIBLE;
}

// Remainders rotate through A, out and B, so a copy is needed only when the last nonzero one is
// not already in out. For 48 and 18, B = 12, A = 6, out = 0, and A is copied to out.
int mp_gcd(const MpInt *a, const MpInt *b, MpInt *out) {
  const bool a_larger = mp_cmp(a, b) >= 0;
  LocalMp A, B;
  int rc = mp_copy(a_larger ? a : b, &A);
  if (rc == 0) rc = mp_copy(a_larger ? b : a, out);
  if (rc != 0) return rc;
  if (is_zero(out)) return is_zero(&A.v) ? MP_E_GCD_OF_ZEROS : mp_copy(&A.v, out);
  for (;;) {
    rc = mp_mod(&A.v, out, &B);
    if (rc != 0 || is_zero(&B.v)) return rc;  // gcd = out
    rc = mp_mod(out, &B.v, &A);
    if (rc != 0) return rc;
    if (is_zero(&A.v)) return mp_copy(&B.v, out);
    rc = mp_mod(&B.v, &A.v, out);
    if (rc != 0) return rc;
    if (is_zero(out)) return mp_copy(&A.v, out);
  }
}

// Works on the larger and smaller operand and swaps the coefficients back at the end. Only the
// coefficient of the larger is tracked, in x with its sign apart; the other is derived from it
// after the loop.
int mp_ext_gcd(const MpInt *a, const MpInt *b, MpInt *x, MpInt *y, MpInt *g) {
  const bool swapped = mp_cmp(a, b) < 0;
  const MpInt *big = swapped ? b : a, *small = swapped ? a : b;
  LocalMp R0, R1, xPrev, t1, t2;
  int signPrev = 1, sign = 1;
  int rc = mp_copy(big, &R0);
  if (rc == 0) rc = mp_copy(small, &R1);
  if (rc == 0) rc = mp_set_word(1, &xPrev);
  if (rc == 0) rc = mp_set_word(0, x);
  if (rc != 0) return rc;

  if (is_zero(small)) {
    if (is_zero(big)) return MP_E_GCD_OF_ZEROS;
    rc = mp_copy(big, g);
    if (rc == 0) rc = mp_set_word(1, x);
    if (rc == 0) rc = mp_set_word(0, y);
    if (rc != 0) return rc;
    if (swapped) mp_swap(x, y);
    return 0;
  }

  rc = mp_divmod(&R0.v, &R1.v, y, g);
  if (rc != 0) return rc;
  if (is_zero(g)) {  // small divides big: g = small = 0*big + 1*small
    rc = mp_set_word(1, y);
    if (rc == 0) rc = mp_copy(small, g);
    if (rc != 0) return rc;
    if (swapped) mp_swap(x, y);
    return 0;
  }

  auto step = [&]() { return mp_ext_gcd_step(&t1, &t2, y, &signPrev, &sign, &xPrev, x); };
  for (;;) {
    // The step must use the quotient in y before the next division overwrites it. The quotient
    // that leaves remainder zero gets no step, so x still belongs to the gcd.
    if ((rc = step()) != 0) return rc;
    if ((rc = mp_divmod(&R1.v, g, y, &R0)) != 0) return rc;
    if (is_zero(&R0.v)) break;  // gcd in g
    if ((rc = step()) != 0) return rc;
    if ((rc = mp_divmod(g, &R0.v, y, &R1)) != 0) return rc;
    if (is_zero(&R1.v)) {
      if ((rc = mp_copy(&R0.v, g)) != 0) return rc;
      break;
    }
    if ((rc = step()) != 0) return rc;
    if ((rc = mp_divmod(&R0.v, &R1.v, y, g)) != 0) return rc;
    if (is_zero(g)) {
      if ((rc = mp_copy(&R1.v, g)) != 0) return rc;
      break;
    }
  }

  // g = big*x + small*t: the coefficient of small, made non-negative, and x
  // made non-negative modulo small.
  if ((rc = mp_mul(x, big, &t1)) != 0) return rc;
  // Making both coefficients non-negative adds big * small to the identity. For 7 and 3, x = 1
  // gives y = 7 - (7 - 1) / 3 = 5, and 7 * 1 + 3 * 5 = 1 + 21. For 7 and 5, x = 2 with negative
  // sign gives y = (14 + 1) / 5 = 3 and x = 5 - 2 = 3.
  if (sign > 0) {
    if ((rc = mp_sub(&t1.v, g, &t2)) != 0) return rc;
    if ((rc = mp_divmod(&t2.v, small, y, &t1)) != 0) return rc;
    if ((rc = mp_sub(big, y, &t1)) != 0) return rc;
    mp_swap(y, &t1);
  } else {
    if ((rc = mp_add(&t1.v, g, &t2)) != 0) return rc;
    if ((rc = mp_divmod(&t2.v, small, y, &t1)) != 0) return rc;
    if ((rc = mp_sub(small, x, &t1)) != 0) return rc;
    mp_swap(x, &t1);
  }
  if (swapped) mp_swap(x, y);
  return 0;
}

// Computes xPrev - q * x on magnitudes with separate signs: opposite signs add the magnitudes,
// equal signs take the difference, and the sign flips when q * x is the larger.
int mp_ext_gcd_step(MpInt *t1, MpInt *t2, const MpInt *q, int *signPrev, int *sign, MpInt *xPrev,
                    MpInt *x) {
  int rc = mp_mul(q, x, t2);
  if (rc != 0) return rc;
  const int sp = *signPrev, s = *sign;
  *signPrev = s;
  if (sp != s) {
    rc = mp_add(xPrev, t2, t1);
    *sign = -s;
  } else {
    int d = 1;
    rc = mp_abs_diff(xPrev, t2, &d, t1);
    *sign = d * s;
  }
  if (rc != 0) return rc;
  mp_swap(xPrev, x);  // xPrev = x
  mp_swap(x, t1);     // x = the new coefficient
  return 0;
}

int mp_abs_diff(const MpInt *a, const MpInt *b, int *sign, MpInt *out) {
  if (mp_cmp(a, b) < 0) {
    *sign = -1;
    return mp_sub(b, a, out);
  }
  *sign = 1;
  return mp_sub(a, b, out);
}

}  // extern "C"
