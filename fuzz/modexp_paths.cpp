// Fuzzes the exponentiation paths against each other: modexp_power on the
// general window path (processor class forced to one without the SSE2
// method, Montgomery digit routines chosen by the input), modexp_power with
// the SSE2 method forced through the class seam, modexp_sse2 called
// directly, and a plain left-to-right square-and-multiply over mp_mul and
// mp_divmod.  Any difference aborts.
//
// Input: ctl, modulus share, exponent share, then the bytes of modulus,
// exponent and base in that order.  ctl bit 0 reads every number as one
// pattern byte per word (carry-heavy words: all ones, powers of two, ...)
// instead of raw big-endian bytes; bits 1-2 pick the digit routines; bit 3
// keeps the numbers as given (even or zero moduli, bases not below the
// modulus) so that only the documented error codes may come back; bit 7
// passes a cancellation hook that stops at poll 1 + bits 4-6.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bignum/cpu_internal.h"
#include "bignum/modexp.h"
#include "bignum/mont_internal.h"
#include "bignum/mpint.h"
#include "fuzz/mp_fuzz_util.h"

namespace {

// A processor the SSE2 exponentiation is offered to (family 15 with SSE2)
// and one it is not offered to.
constexpr uint32_t kSse2Flags =
    CPU_F_MMX | CPU_F_SSE | CPU_F_SSE2 | CPU_F_TSC | CPU_F_CMOV | CPU_CLASS_FAMILY15;
constexpr uint32_t kPlainFlags = CPU_F_MMX | CPU_F_TSC | CPU_F_CMOV | CPU_CLASS_FAMILY6;

constexpr size_t kMaxModulusBytes = 264;  // a little past 2048 bits: the offer must decline

using tkfuzz::Normalised;
using tkfuzz::Num;
using tkfuzz::Print;

[[noreturn]] void Fail(const char *what, const MpInt *b, const MpInt *e, const MpInt *m) {
  std::fprintf(stderr, "modexp_paths: %s\n", what);
  Print("base", b);
  Print("exp", e);
  Print("mod", m);
  std::abort();
}

void Check(bool ok, const char *what, const MpInt *b, const MpInt *e, const MpInt *m) {
  if (!ok) Fail(what, b, e, m);
}

bool Same(const MpInt *x, const MpInt *y) { return Normalised(x) && mp_cmp(x, y) == 0; }

// Builds x from at most maxBytes (raw) or maxBytes / 4 (pattern) input bytes,
// always through mp_from_bytes; no bytes at all give zero.
void Build(const uint8_t *p, size_t n, bool pattern, size_t maxBytes, MpInt *x) {
  const std::vector<uint8_t> bytes = tkfuzz::InputBytes(p, n, pattern, maxBytes);
  if (bytes.empty()) {
    if (mp_set_word(0, x) != 0) std::abort();
  } else if (mp_from_bytes(bytes.data(), static_cast<uint32_t>(bytes.size()), x) != 0) {
    std::abort();
  }
}

// x = 1, then for each exponent bit from the top: x = x^2, x = x*base,
// each product reduced by mp_divmod (records reused, so the model
// allocates almost nothing per step).  Exponent 0 leaves 1.
int Model(const MpInt *base, const MpInt *exp, const MpInt *m, MpInt *out) {
  Num t, q;
  int rc = mp_set_word(1, out);
  for (int32_t i = mp_bit_length(exp) - 1; rc == 0 && i >= 0; --i) {
    int bit = 0;
    mp_test_bit(i, exp, &bit);
    rc = mp_mul(out, out, &t);
    if (rc == 0) rc = mp_divmod(&t, m, &q, out);
    if (rc == 0 && bit) {
      rc = mp_mul(out, base, &t);
      if (rc == 0) rc = mp_divmod(&t, m, &q, out);
    }
  }
  return rc;
}

struct Hook {
  int polls = 0;
  int stopAt = 0;
  static int Poll(void *h) {
    auto *self = static_cast<Hook *>(h);
    return ++self->polls >= self->stopAt;
  }
};

// modexp_power under a forced processor class; with a stopping hook the
// call must either finish before the stop poll or return 1 at it.
int Power(uint32_t flags, int stopAt, const MpInt *b, const MpInt *e, const MpInt *m, MpInt *out,
          bool *cancelled) {
  cpu_test_force(static_cast<int>(flags & 0xFFu), flags);
  Hook counter;
  counter.stopAt = stopAt;
  const TkCancel hook{Hook::Poll, &counter};
  const int rc = modexp_power(b, e, m, out, stopAt != 0 ? &hook : nullptr);
  *cancelled = false;
  if (stopAt != 0) {
    if (rc == 1) {
      Check(counter.polls == stopAt, "returned 1 without the hook asking", b, e, m);
      *cancelled = true;
    } else {
      Check(counter.polls < stopAt, "went on after the hook asked to stop", b, e, m);
    }
  }
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  const uint8_t ctl = data[0];
  const bool pattern = (ctl & 1) != 0;
  const int variant = (ctl >> 1) & 3;
  const bool raw = (ctl & 8) != 0;
  const int stopAt = (ctl & 0x80) != 0 ? ((ctl >> 4) & 7) + 1 : 0;
  const uint8_t *p = data + 3;
  const size_t n = size - 3;
  const size_t lm = n * data[1] / 256;
  const size_t le = (n - lm) * data[2] / 256;
  const size_t lb = n - lm - le;

  Num m, e, b;
  Build(p, lm, pattern, kMaxModulusBytes, &m);
  if (!raw) {
    if (mp_set_bit(0, &m) != 0) std::abort();  // odd, at least 1
  }
  // Keep one iteration cheap: each path costs about bits(e) products of
  // words(m)^2 plus a fixed overhead.  1056 bits still reach the widest
  // window.
  const size_t words = static_cast<size_t>(m.v.length);
  size_t expBits = (size_t{1} << 16) / (words * words + 32);
  if (expBits > 1056) expBits = 1056;
  if (expBits < 16) expBits = 16;
  Build(p + lm, le, pattern, (expBits + 31) / 32 * 4, &e);
  const int32_t over = mp_bit_length(&e) - static_cast<int32_t>(expBits);
  if (over > 0 && mp_shr_bits(over, &e) != 0) std::abort();
  Build(p + lm + le, lb, pattern, kMaxModulusBytes + 8, &b);
  if (!raw && mp_cmp(&b, &m) >= 0) {
    Num r;
    if (mp_mod(&b, &m, &r) != 0 || mp_copy(&r, &b) != 0) std::abort();
  }
  const MpInt *B = &b, *E = &e, *M = &m;

  // What every path must answer.
  const int32_t ebits = mp_bit_length(E);
  int expected = 0;
  if (mp_cmp(B, M) >= 0) {
    expected = MP_E_NOT_REDUCED;
  } else if (ebits >= 2 && mp_is_even(M)) {
    expected = MP_E_BAD_MODULUS;
  }
  Num want;
  if (expected == 0) {
    int rc = 0;
    if (ebits <= 1) {
      // Exponents 0 and 1 give 1 and the base for any modulus.
      rc = (E->length == 1 && E->words[0] == 0) ? mp_set_word(1, &want) : mp_copy(B, &want);
    } else {
      rc = Model(B, E, M, &want);
    }
    if (rc != 0) std::abort();
  }

  const int previous = mont_test_digit_variant(variant);
  bool sse2Cancelled = false;
  for (const uint32_t flags : {kPlainFlags, kSse2Flags}) {
    Num out;
    bool cancelled = false;
    const int rc = Power(flags, stopAt, B, E, M, &out, &cancelled);
    if (cancelled) {
      sse2Cancelled = flags == kSse2Flags;
      continue;
    }
    const char *path = flags == kPlainFlags ? "general path" : "forced SSE2 class";
    if (rc != expected) {
      std::fprintf(stderr, "%s returned %d, expected %d\n", path, rc, expected);
      Fail("status differs", B, E, M);
    }
    if (rc == 0 && !Same(&out, &want)) {
      Print("got", &out);
      Print("want", &want);
      Fail(path, B, E, M);
    }
  }
  mont_test_digit_variant(previous);

  // The offer, and the method called directly (within its contract) when
  // the hook stopped the forced call before it got there.
  const int32_t mbits = mp_bit_length(M);
  cpu_test_force(CPU_CLASS_FAMILY15, kSse2Flags);
  ModexpMethod method = nullptr;
  const int offered = modexp_sse2_offer(&method, E, M);
  cpu_test_force(CPU_CLASS_FAMILY6, kPlainFlags);
  const int declined = modexp_sse2_offer(&method, E, M) == 0;
  Check(offered == (mbits <= 2048 ? 1 : 0) && (method == modexp_sse2) == (offered == 1) && declined,
        "offer does not follow the class and the modulus size", B, E, M);
  if (sse2Cancelled && mbits <= 2048 && ebits >= 2 && mp_cmp(B, M) < 0) {
    Num out;
    const int rc = modexp_sse2(B, E, M, &out, nullptr);
    if (mp_is_even(M)) {
      Check(rc == MP_E_BAD_MODULUS, "direct SSE2 call took an even modulus", B, E, M);
    } else {
      Check(rc == 0, "direct SSE2 call failed", B, E, M);
      if (!Same(&out, &want)) {
        Print("got", &out);
        Print("want", &want);
        Fail("direct SSE2 call", B, E, M);
      }
    }
  }
  return 0;
}
