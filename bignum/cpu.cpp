// Processor identification and its process-wide cache.
#include "bignum/cpu_internal.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#define TKCRYPT_X86 1
#else
#define TKCRYPT_X86 0
#endif

namespace {

// The cache.  Identification stores the flags word and the class code, then
// clears `pending` with release order; a reader that sees `pending` clear
// with acquire order finds both stored.
std::atomic<uint32_t> g_flags{0};
std::atomic<uint32_t> g_class{0};
std::atomic<uint32_t> g_pending{1};
std::atomic<long> g_identify_count{0};

constexpr uint32_t kAmdVendorEdx = 0x69746E65u;  // "enti"
constexpr uint32_t kSseBits = CPU_F_SSE | CPU_F_SSE2;

// Executes the guarded SSE2 register move.  On x86-64 SSE2 belongs to the
// ABI, so the move cannot fault and the probe always passes.
bool sse_probe_faults() {
#if TKCRYPT_X86 && defined(__SSE2__)
  volatile int v = 1;
  __m128i r = _mm_cvtsi32_si128(v);
  volatile int back = _mm_cvtsi128_si32(r);
  (void)back;
  return false;
#else
  return false;
#endif
}

int family_code(uint32_t leaf1_eax) {
  return static_cast<int>((((leaf1_eax >> 20) & 0xFFu) << 4) | ((leaf1_eax >> 8) & 0xFu));
}

}  // namespace

extern "C" {

int cpu_cpuid(int32_t leaf, uint32_t out[4]) {
  if (leaf == -1) {
#if TKCRYPT_X86
    // Every x86-64 processor lets both flags change and has CPUID.
    return 5;
#else
    return 3;
#endif
  }
#if TKCRYPT_X86
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(static_cast<unsigned>(leaf), 0u, a, b, c, d);
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
#else
  out[0] = out[1] = out[2] = out[3] = 0;
#endif
  return leaf;
}

void cpu_mmx_leave(void) {
#if TKCRYPT_X86
  __asm__ __volatile__("emms" ::: "memory");
#endif
}

uint64_t cpu_read_tsc(void) {
#if TKCRYPT_X86
  return __rdtsc();
#else
  return 0;
#endif
}

void cpu_read_leaves(CpuIdLeaves *L) {
  *L = CpuIdLeaves{};
  L->probe = cpu_cpuid(-1, L->leaf0);
  if (L->probe != 5) return;
  cpu_cpuid(0, L->leaf0);
  if (L->leaf0[0] < 1) return;
  cpu_cpuid(1, L->leaf1);
  cpu_cpuid(static_cast<int32_t>(0x80000000u), L->ext0);
  if (L->ext0[0] >= 0x80000001u) cpu_cpuid(static_cast<int32_t>(0x80000001u), L->ext1);
  L->sse_probe_faults = sse_probe_faults() ? 1 : 0;
}

int cpu_identify_from(const CpuIdLeaves *L, uint32_t *flags) {
  uint32_t fl = 0;
  int cls = CPU_CLASS_386;
  auto done = [&]() {
    if (flags) *flags = fl;
    return cls;
  };
  if (L->probe == 3) {
    fl = 3;
    return done();
  }
  if (L->probe == 4 || L->leaf0[0] < 1) {
    fl = 4;
    cls = CPU_CLASS_486;
    return done();
  }
  const uint32_t edx1 = L->leaf1[3];
  if (edx1 & (1u << 23)) fl |= CPU_F_MMX;
  if (edx1 & (1u << 25)) fl |= CPU_F_SSE;
  if (edx1 & (1u << 26)) fl |= CPU_F_SSE2;
  if (edx1 & (1u << 4)) fl |= CPU_F_TSC;
  if (edx1 & (1u << 15)) fl |= CPU_F_CMOV;
  if (fl != 0 && L->sse_probe_faults) fl &= ~kSseBits;
  // (The MMX state is left by the live probe itself, and only when MMX
  // exists: EMMS would fault on a processor without it.)
  const int fam = family_code(L->leaf1[0]);
  if (L->leaf0[3] == kAmdVendorEdx) {
    switch (fam) {
      case 4: cls = CPU_CLASS_486; break;
      case 5: cls = CPU_CLASS_AMD_FAMILY5; break;
      case 6: cls = CPU_CLASS_AMD_FAMILY6; break;
      case 15: cls = CPU_CLASS_AMD_FAMILY15; break;
      default: break;
    }
    if (cls != CPU_CLASS_386) fl |= static_cast<uint32_t>(cls);
    if (L->ext0[0] >= 0x80000001u) {
      const uint32_t edx = L->ext1[3];
      if (edx & (1u << 22)) fl |= CPU_F_MMX_EXT;
      if (edx & (1u << 30)) fl |= CPU_F_3DNOW_EXT;
      if (edx & (1u << 31)) fl |= CPU_F_3DNOW;
      fl &= ~kSseBits;
    }
  } else {
    switch (fam) {
      case 4: cls = CPU_CLASS_486; break;
      case 5: cls = CPU_CLASS_FAMILY5; break;
      case 6: cls = CPU_CLASS_FAMILY6; break;
      case 7: cls = CPU_CLASS_FAMILY7; break;
      case 15: cls = CPU_CLASS_FAMILY15; break;
      case 31: cls = CPU_CLASS_FAMILY31; break;
      default: break;
    }
    if (cls != CPU_CLASS_386) fl |= static_cast<uint32_t>(cls);
  }
  return done();
}

int cpu_identify(uint32_t *flags) {
  CpuIdLeaves leaves;
  cpu_read_leaves(&leaves);
  if (leaves.leaf1[3] & (1u << 23)) cpu_mmx_leave();
  return cpu_identify_from(&leaves, flags);
}

int cpu_has(uint32_t mask) {
  if (g_pending.load(std::memory_order_acquire) != 0) {
    uint32_t fl = 0;
    const int cls = cpu_identify(&fl);
    g_flags.store(fl, std::memory_order_relaxed);
    g_class.store(static_cast<uint32_t>(cls), std::memory_order_relaxed);
    g_identify_count.fetch_add(1, std::memory_order_relaxed);
    g_pending.store(0, std::memory_order_release);
  }
  return (mask & ~g_flags.load(std::memory_order_relaxed)) == 0 ? 1 : 0;
}

int cpu_class(void) {
  if (g_pending.load(std::memory_order_acquire) != 0) cpu_has(0);
  return static_cast<int>(g_class.load(std::memory_order_relaxed));
}

void cpu_test_force(int classCode, uint32_t flags) {
  g_flags.store(flags, std::memory_order_relaxed);
  g_class.store(static_cast<uint32_t>(classCode), std::memory_order_relaxed);
  g_pending.store(0, std::memory_order_release);
}

void cpu_test_reset(void) { g_pending.store(1, std::memory_order_release); }

long cpu_test_identify_count(void) { return g_identify_count.load(std::memory_order_relaxed); }

}  // extern "C"
