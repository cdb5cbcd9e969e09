// Modular exponentiation: the exponent plan, the sliding window over a table
// of odd powers in Montgomery form, and the CRT recombination.
#include "bignum/modexp.h"

#include <utility>

namespace {

// Computes base^exp mod m, and joins results for several primes into one modulo their product.
// modexp_power answers exponents of at most one bit directly, then tries an offered alternative
// method, and otherwise has modexp_recode turn the exponent into (squarings, odd value) pairs that
// modexp_window_power runs over a table of odd powers. The plan omits the top exponent bit, which
// modexp_apply_plan supplies by starting from table[0]. modexp_crt runs modexp_power once per
// prime and combines the residues.
constexpr int ALG_CANCELLED = 1;

// Positions below 0 or past the stored words read as 0, so callers need no range check.
inline int exp_bit(const MpInt *e, int32_t pos) {
  const int32_t wi = pos >> 5;
  if (pos < 0 || wi >= e->length) return 0;
  return static_cast<int>((e->words[wi] >> (pos & 31)) & 1u);
}

// A zero exponent counts as one bit, which sends it to modexp_short_exponent.
int exp_bits(const MpInt *e) {
  const int b = mp_bit_length(e);
  return b < 1 ? 1 : b;
}

bool dispatched_size(int32_t L) {
  return L == 4 || L == 6 || L == 8 || L == 11 || L == 16 || L == 32;
}

// Releases a plan: all its words are wiped first.
void release_plan(int32_t *plan, int32_t words) {
  if (plan == nullptr) return;
  tkmem_fill(plan, 0, static_cast<size_t>(words) * sizeof(int32_t));
  tkmem_free(plan);
}

}  // namespace

extern "C" {

int32_t modexp_window_width(int32_t bits) {
  if (bits >= 1020) return 6;
  if (bits >= 382) return 5;
  if (bits >= 80) return 4;
  if (bits >= 19) return 3;
  return 2;
}

// The exponent is 0 or 1 here, and modexp_power has already checked base < m, so a copy is fully
// reduced.
int modexp_short_exponent(const MpInt *base, const MpInt *exp, const MpInt * /*m*/, MpInt *out,
                          int32_t /*bits*/, const TkCancel * /*hook*/) {
  if (exp->words[0] == 0) return mp_set_word(1, out);
  return mp_copy(base, out);
}

// Skips zeros from pos downward, then takes up to w bits starting at a 1. With w = 2 and bits
// 0,1,1 from pos, consumed is 3 and value 3.
int modexp_scan_window(const MpInt *exp, int32_t pos, int32_t w, int32_t *consumed,
                       int32_t *value) {
  int32_t zeros = 0;
  int32_t p = pos;
  while (p >= 0 && exp_bit(exp, p) == 0) {
    ++zeros;
    --p;
  }
  if (p < 0) {
    *consumed = zeros;
    *value = 0;
    return 0;
  }
  int32_t low = p - w + 1;
  // Trimming trailing zeros makes the value odd; the loop stops at p at the latest, since that bit
  // is 1. The trimmed zeros are left for the next scan.
  if (low < 0) low = 0;
  while (exp_bit(exp, low) == 0) ++low;
  int32_t v = 0;
  for (int32_t k = p; k >= low; --k) v = (v << 1) | exp_bit(exp, k);
  *consumed = zeros + (p - low + 1);
  *value = v;
  return 0;
}

int modexp_recode(const MpInt *exp, int32_t *w, int32_t **plan, int32_t *planWords,
                  int32_t *largest) {
  // A plan already present is refused, since storing the new pointer would lose the old one.
  if (*plan != nullptr) {
    *largest = 0;
    return MP_E_MALFORMED;
  }
  const int32_t b = exp_bits(exp);
  *w = modexp_window_width(b);
  // Windows start at least w positions apart, so ceil((b-1)/w) pairs suffice, plus one for a
  // trailing zero run or the zero terminator. Exponent 6 (binary 110, w = 2) gives 4 words,
  // {1,1,1,0}, filled completely.
  const int32_t words = ((b + *w - 2) / *w) * 2 + 2;
  auto *p = static_cast<int32_t *>(tkmem_alloc(static_cast<size_t>(words) * sizeof(int32_t)));
  if (p == nullptr) {
    *planWords = 0;
    *largest = 0;
    return MP_E_ALLOC;
  }
  tkmem_fill(p, 0, static_cast<size_t>(words) * sizeof(int32_t));
  // Scanning starts below the top bit. Exponent 86 (1010110) yields {2,1,3,3,1,0,0,0}: 1, then
  // 1*4+1 = 5, 5*8+3 = 43, 43*2 = 86.
  int32_t big = 0, idx = 0, pos = b - 2;
  do {
    int32_t consumed = 0, value = 0;
    modexp_scan_window(exp, pos, *w, &consumed, &value);
    if (idx + 1 < words) {
      p[idx] = consumed;
      p[idx + 1] = value;
      idx += 2;
    }
    if (value > big) big = value;
    pos -= consumed;
  } while (pos >= 0);
  *plan = p;
  *planWords = words;
  *largest = big;
  return 0;
}

int modexp_apply_plan(MpInt *table, int32_t entries, const int32_t *plan, int32_t planWords,
                      uint32_t m_prime, MpInt *temp, const MpInt *m, MpInt *out, MontSqrOp sqr,
                      MontMulOp mul, const TkCancel *hook) {
  if (tk_cancel_poll(hook)) return ALG_CANCELLED;
  int rc = mp_copy(&table[0], temp);
  if (rc != 0) return rc;
  // The running power alternates between temp and out, so no operation writes over its own input.
  MpInt *cur = temp, *other = out;
  // Ends at a zero squaring count or at the end of the array, because a full plan has no
  // terminator.
  for (int32_t i = 0; i + 1 < planWords && plan[i] != 0; i += 2) {
    if (tk_cancel_poll(hook)) return ALG_CANCELLED;
    for (int32_t s = 0; s < plan[i]; ++s) {
      rc = sqr(cur, m, m_prime, other);
      if (rc != 0) return rc;
      std::swap(cur, other);
    }
    const int32_t v = plan[i + 1];
    if (v != 0) {
      // table[k] holds base^(2k+1), so value 5 selects table[2].
      const int32_t k = (v - 1) / 2;
      if (v < 0 || k >= entries) return MP_E_MALFORMED;
      rc = mul(&table[k], cur, m, m_prime, other);
      if (rc != 0) return rc;
      std::swap(cur, other);
    }
  }
  // Leaving Montgomery form also needs a separate destination; a power that ended in out goes
  // through temp.
  if (cur == temp) return mont_from_form(temp, m, m_prime, out);
  rc = mont_from_form(out, m, m_prime, temp);
  if (rc != 0) return rc;
  return mp_copy(temp, out);
}

int modexp_window_power(const MpInt *base, const int32_t *plan, int32_t planWords, int32_t w,
                        int32_t largest, const MpInt *m, uint32_t m_prime, MpInt *out,
                        const TkCancel *hook) {
  const bool fast = dispatched_size(m->length);
  const MontSqrOp sqr = fast ? mont_sqr : mont_sqr_generic;
  const MontMulOp mul = fast ? mont_mul : mont_mul_generic;
  const int32_t entries = 1 << (w - 1);
  auto *table = static_cast<MpInt *>(tkmem_alloc(static_cast<size_t>(entries) * sizeof(MpInt)));
  if (table == nullptr) return MP_E_ALLOC;
  // Every entry is initialised before anything can fail, so the cleanup below may free them all.
  for (int32_t k = 0; k < entries; ++k) mp_init(&table[k]);
  MpInt temp;
  mp_init(&temp);
  int rc = mont_to_form(base, m, &table[0]);
  // temp holds base^2, the step from one odd power to the next. Entries above largest stay
  // unfilled, as the plan never selects them.
  if (rc == 0 && largest != 1) {
    rc = sqr(&table[0], m, m_prime, &temp);
    if (rc == 0 && tk_cancel_poll(hook)) rc = ALG_CANCELLED;
    for (int32_t k = 1; rc == 0 && k < entries && 2 * k + 1 <= largest; ++k)
      rc = mul(&table[k - 1], &temp, m, m_prime, &table[k]);
  }
  if (rc == 0)
    rc = modexp_apply_plan(table, entries, plan, planWords, m_prime, &temp, m, out, sqr, mul, hook);
  for (int32_t k = 0; k < entries; ++k) mp_free(&table[k]);
  tkmem_fill(table, 0, static_cast<size_t>(entries) * sizeof(MpInt));
  tkmem_free(table);
  mp_free(&temp);
  return rc;
}

int modexp_power(const MpInt *base, const MpInt *exp, const MpInt *m, MpInt *out,
                 const TkCancel *hook) {
  if (tk_cancel_poll(hook)) return ALG_CANCELLED;
  if (mp_cmp(base, m) >= 0) return MP_E_NOT_REDUCED;
  const int32_t b = exp_bits(exp);
  if (b <= 1) return modexp_short_exponent(base, exp, m, out, b, hook);
  ModexpMethod method = nullptr;
  if (modexp_sse2_offer(&method, exp, m) != 0) {
    const int r = method(base, exp, m, out, hook);
    // Only this code falls through to the general route; any other result, errors included, is
    // final.
    if (r != MP_E_NOT_APPLICABLE) return r;
  }
  uint32_t m_prime = 0;
  int rc = mont_n0_inverse(m, &m_prime);
  if (rc != 0) return rc;
  int32_t w = 0, planWords = 0, largest = 0;
  int32_t *plan = nullptr;
  rc = modexp_recode(exp, &w, &plan, &planWords, &largest);
  if (rc == 0) rc = modexp_window_power(base, plan, planWords, w, largest, m, m_prime, out, hook);
  release_plan(plan, planWords);
  return rc;
}

// Needs count >= 2. coefficients[i-1] must be the inverse modulo P[i] of the product of the primes
// before it in the swapped order, so coefficients[0] is q^-1 mod p. in must not be out, which is
// written before in is reduced for the later primes.
int modexp_crt(const MpInt *in, int32_t count, MpInt *primes, MpInt *exponents,
               const MpInt *coefficients, MpInt *out, const TkCancel *hook) {
  // Work in the order (q, p, r_3, ...); the caller's order is restored on
  // every way out.
  std::swap(primes[0], primes[1]);
  std::swap(exponents[0], exponents[1]);
  struct Restore {
    MpInt *p, *e;
    ~Restore() {
      std::swap(p[0], p[1]);
      std::swap(e[0], e[1]);
    }
  } restore{primes, exponents};
  const MpInt *P = primes;
  const MpInt *D = exponents;

  if (tk_cancel_poll(hook)) return ALG_CANCELLED;
  auto **entry = static_cast<MpInt **>(tkmem_alloc(static_cast<size_t>(count) * sizeof(MpInt *)));
  if (entry == nullptr) return MP_E_ALLOC;
  // Null entries tell the cleanup which residues were never allocated.
  tkmem_fill(entry, 0, static_cast<size_t>(count) * sizeof(MpInt *));
  entry[0] = out;
  MpInt X, M;
  mp_init(&X);
  mp_init(&M);

  int rc = 0;
  for (int32_t i = 0; rc == 0 && i < count; ++i) {
    if (i >= 1) {
      entry[i] = static_cast<MpInt *>(tkmem_alloc(sizeof(MpInt)));
      if (entry[i] == nullptr) {
        rc = MP_E_ALLOC;
        break;
      }
      mp_init(entry[i]);
    }
    rc = mp_mod(in, &P[i], &X);
    if (rc == 0) rc = modexp_power(&X, &D[i], &P[i], entry[i], hook);
  }
  if (rc == 0) rc = mp_copy(&P[0], &M);
  MpInt *Y = entry[0];
  // Y is correct modulo M, the product of the primes handled so far. Each pass adds M*h, with h =
  // (E - Y) * coefficient mod P[i]. For q = 7, p = 5, Y = 6, E = 3, coefficient 3: the difference
  // -3 becomes 2, h = 6 mod 5 = 1, and Y = 13.
  for (int32_t i = 1; rc == 0 && i < count; ++i) {
    MpInt *E = entry[i];
    int s = 1;
    rc = mp_signed_sub(E, 1, Y, 1, &X, &s);
    if (rc != 0) break;
    if (s > 0) {
      std::swap(X, *E);
    } else if (mp_cmp(&P[i], &X) >= 0) {
      rc = mp_sub(&P[i], &X, E);
    } else {
      // Y may exceed P[i] by a lot, so the difference is reduced before it is negated.
      rc = mp_mod(&X, &P[i], E);
      if (rc == 0) rc = mp_sub(&P[i], E, &X);
      if (rc == 0) std::swap(X, *E);
    }
    if (rc == 0) rc = mp_mul(E, &coefficients[i - 1], &X);
    if (rc == 0) rc = mp_mod(&X, &P[i], E);
    if (rc == 0) rc = mp_mul(&M, E, &X);
    // With Y < M and h < P[i], the sum stays below M*P[i] and needs no final reduction.
    if (rc == 0) rc = mp_add_into(&X, Y);
    if (rc != 0 || i == count - 1) break;
    rc = mp_mul(&M, &P[i], &X);
    if (rc == 0) std::swap(M, X);
  }

  // Starts at 1 because entry[0] is the caller's out.
  for (int32_t i = 1; i < count; ++i) {
    if (entry[i] == nullptr) continue;
    mp_free(entry[i]);
    tkmem_free(entry[i]);
  }
  tkmem_fill(entry, 0, static_cast<size_t>(count) * sizeof(MpInt *));
  tkmem_free(entry);
  mp_free(&X);
  mp_free(&M);
  return rc;
}

int modexp_crt2(const MpInt *in, const MpInt *p, const MpInt *q, const MpInt *dP,
                const MpInt *dQ, const MpInt *qInv, MpInt *out, const TkCancel *hook) {
  // Local arrays take the swaps modexp_crt makes, leaving the caller's p, q, dP and dQ in place.
  MpInt primes[2] = {*p, *q};
  MpInt exponents[2] = {*dP, *dQ};
  return modexp_crt(in, 2, primes, exponents, qInv, out, hook);
}

}  // extern "C"
