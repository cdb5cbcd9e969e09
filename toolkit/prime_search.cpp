// Prime search for key generation: a window of 500 odd numbers struck out by
// the odd primes below 64515 (made per search by a segmented sieve), then a
// gcd with the public exponent and a Fermat test to four bases.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "bignum/modexp.h"
#include "bignum/mp_internal.h"
#include "bignum/mpint.h"
#include "bignum/tkmem.h"
#include "toolkit/rsa_internal.h"
#include "toolkit/rsa_keygen_internal.h"

namespace {

constexpr uint32_t kFermatBases = 4;

using Scratch = tkrsa::WipedBlock;
using Local = tkmp::LocalMp;

constexpr uint32_t kLanes = 8;

// search reads this switch once on entry, so a change made during a search affects only later
// ones.
std::atomic<bool> g_statsOn{false};
std::atomic<uint64_t> g_searches{0}, g_sieveNs{0}, g_fermatTests{0}, g_fermatNs{0};

uint64_t now_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Strikes from the candidate sieve every index i with p + 2i = 0 (mod q),
// r = p mod q.
void strike(uint32_t q, uint32_t r, uint8_t *sieve) {
  // Solves 2i = -r (mod q) for the smallest i; q must be odd. With q = 7, r = 3 gives i = 2 (3 + 4
  // = 7), and r = 4 gives i = 5 (4 + 10 = 14). The even case uses 2q - r because q - r would be
  // odd and not halve.
  uint32_t i0;
  if (r == 0) {
    i0 = 0;
  } else if ((r & 1u) != 0) {
    i0 = (q - r) / 2;
  } else {
    i0 = q - r / 2;
  }
  for (uint32_t i = i0; i < RSA_PRIME_WINDOW; i += q) sieve[i] = 1;
}

// The remainders of p by count (at most kLanes) primes below 2^16, the
// same as mp_mod_word gives, with the divisions of the primes interleaved
// so that they overlap.
void remainders(const MpInt *p, const uint32_t *q, uint32_t count, uint32_t *r) {
  uint64_t c[kLanes] = {};
  uint64_t d[kLanes];
  // Unused lanes divide by 1, so the inner loop keeps a fixed width and never divides by zero.
  for (uint32_t j = 0; j < kLanes; ++j) d[j] = j < count ? q[j] : 1;
  for (int32_t i = p->length - 1; i >= 0; --i) {
    const uint64_t w = p->words[i];
    // Words are taken from the most significant down. Each remainder stays below 2^16, so the
    // shifted value stays below 2^48 and fits in 64 bits.
    for (uint32_t j = 0; j < kLanes; ++j) c[j] = ((c[j] << 32) | w) % d[j];
  }
  for (uint32_t j = 0; j < count; ++j) r[j] = static_cast<uint32_t>(c[j]);
}

// Advances p in place to the first candidate that passes. p must be odd and sieve zeroed on entry,
// since strike only sets marks. On failure p is left wherever the walk stopped.
int search(MpInt *p, const MpInt *e, const TkCancel *cancel, uint8_t *sieve, uint8_t *segment,
           uint8_t *phases) {
  const bool stats = g_statsOn.load(std::memory_order_relaxed);
  const uint64_t t0 = stats ? now_ns() : 0;
  // Strike the window with every odd prime below 64515.
  uint32_t base = 3;
  for (uint32_t s = 0; s < RSA_PRIME_SEGMENTS; ++s) {
    const uint32_t limit = base + RSA_PRIME_SEGMENT;
    rsa_small_prime_segment(RSA_SMALL_PRIME_COUNT, base, limit, phases, segment);
    uint32_t q[kLanes], r[kLanes], n = 0;
    // Runs one step past the segment so that the last, partly filled batch is flushed; the last
    // flag keeps that step from reading segment out of bounds.
    for (uint32_t u = 0; u <= RSA_PRIME_SEGMENT; u += 2) {
      const bool last = u == RSA_PRIME_SEGMENT;
      if (!last && segment[u] == 0) q[n++] = base + u;
      if (n == kLanes || (last && n != 0)) {
        remainders(p, q, n, r);
        for (uint32_t j = 0; j < n; ++j) strike(q[j], r[j], sieve);
        n = 0;
      }
    }
    base = limit;
  }

  if (stats) {
    g_searches.fetch_add(1, std::memory_order_relaxed);
    g_sieveNs.fetch_add(now_ns() - t0, std::memory_order_relaxed);
  }
  Local a, g, one;
  int rc = mp_set_word(1, &one.v);
  if (rc != 0) return rc;
  uint32_t i = 0;
  // At the top of each pass p equals its starting value plus 2i. Struck candidates are gathered
  // into one addition: three in a row give step = 6.
  while (i < RSA_PRIME_WINDOW) {
    uint32_t step = 0;
    while (i < RSA_PRIME_WINDOW && sieve[i] != 0) {
      ++i;
      step += 2;
    }
    if (step != 0) {
      rc = mp_add_word(step, p);
      if (rc != 0) return rc;
    }
    if (i >= RSA_PRIME_WINDOW) return ALG_E_KEYGEN_FAILED;
    // The gcd is taken with p - 1, on a copy because p is still the candidate. The public exponent
    // has an inverse mod p - 1 only if it is 1.
    rc = mp_copy(p, &a.v);
    if (rc == 0) rc = mp_sub_word(1, &a.v);
    if (rc == 0) rc = mp_gcd(e, &a.v, &g.v);
    if (rc != 0) return rc;
    if (mp_cmp(&g.v, &one.v) == 0) {
      int found = 0;
      const uint64_t f0 = stats ? now_ns() : 0;
      rc = rsa_fermat_test(p, &found, cancel);
      if (stats) {
        g_fermatTests.fetch_add(1, std::memory_order_relaxed);
        g_fermatNs.fetch_add(now_ns() - f0, std::memory_order_relaxed);
      }
      if (rc != 0) return rc;
      if (found != 0) return 0;
    }
    rc = mp_add_word(2, p);
    if (rc != 0) return rc;
    ++i;
  }
  return ALG_E_KEYGEN_FAILED;
}

}  // namespace

extern "C" {

// The next prime is 257, and 257^2 = 66049 exceeds 64515, so these factors are enough to expose
// every odd composite in the sieved range. The first four entries are also the Fermat bases.
const uint8_t rsa_small_primes[RSA_SMALL_PRIME_COUNT] = {
    3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,
    71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157,
    163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251};

// Marks composites with 1; segment[j] stands for base + j. Calls must start at base 3 and continue
// with each base equal to the previous limit, because phases carries base mod q from one call to
// the next.
int rsa_small_prime_segment(uint32_t count, uint32_t base, uint32_t limit, uint8_t *phases,
                            uint8_t *segment) {
  const uint32_t n = limit - base;
  // Odd offsets are even numbers, as base is odd.
  for (uint32_t j = 0; j < n; ++j) segment[j] = static_cast<uint8_t>(j & 1u);
  const bool first = base == 3;
  if (first) {
    phases[0] = 0;
    // 3 mod q is 3 for every prime above 3.
    for (uint32_t k = 1; k < count; ++k) phases[k] = 3;
  }
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t q = rsa_small_primes[k];
    uint32_t j = phases[k] == 0 ? 0 : q - phases[k];
    for (; j < n; j += q) segment[j] = 1;
    // j is now the first multiple at or past the end, so this is limit mod q. For q = 5, n = 10
    // and j = 12 it gives 3: the next multiple lies 2 entries into the next segment.
    phases[k] = static_cast<uint8_t>(j == n ? 0 : q + n - j);
  }
  if (first) {
    // The first segment holds the sieving primes themselves, struck as their own multiples, so
    // they are restored here.
    for (uint32_t k = 0; k < count; ++k) segment[rsa_small_primes[k] - 3] = 0;
  }
  return 0;
}

int rsa_fermat_test(const MpInt *p, int *isPrime, const TkCancel *cancel) {
  *isPrime = 0;
  Local b, r;
  for (uint32_t k = 0; k < kFermatBases; ++k) {
    int rc = mp_set_word(rsa_small_primes[k], &b.v);
    if (rc == 0) rc = modexp_power(&b.v, p, p, &r.v, cancel);
    if (rc != 0) return mp_error_to_alg(rc);
    // For prime p, b^p mod p equals b. The comparison uses b unreduced, so p must exceed the
    // largest base, 11.
    if (mp_cmp(&r.v, &b.v) != 0) return 0;
  }
  *isPrime = 1;
  return 0;
}

int rsa_prime_search(MpInt *p, const MpInt *e, const TkCancel *cancel) {
  Scratch sieve(RSA_PRIME_WINDOW);
  Scratch segment(RSA_PRIME_SEGMENT);
  Scratch phases(RSA_SMALL_PRIME_COUNT);
  if (sieve.data == nullptr || segment.data == nullptr || phases.data == nullptr)
    return ALG_E_ALLOC;
  return mp_error_to_alg(search(p, e, cancel, sieve.data, segment.data, phases.data));
}

// Reading also resets the counters to zero; a null out only sets the switch.
void rsa_prime_search_test_stats(int on, RsaPrimeSearchStats *out) {
  if (out != nullptr) {
    out->searches = g_searches.exchange(0);
    out->sieveNs = g_sieveNs.exchange(0);
    out->fermatTests = g_fermatTests.exchange(0);
    out->fermatNs = g_fermatNs.exchange(0);
  }
  g_statsOn.store(on != 0);
}

}  // extern "C"
