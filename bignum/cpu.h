/* Processor identification.
 *
 * The processor is identified once per process (CPUID) and two results are
 * cached: a small class code naming the processor generation (and, for AMD,
 * the vendor) and a flags word of instruction-set features.  The class code
 * also sits in the low byte of the flags word, so a cpu_has mask may name
 * class bits: mask 0x407 is met only by classes 7 and 23 with SSE2 present.
 *
 * The cache is safe to read and fill from several threads at once.
 */
#ifndef TKCRYPT_BIGNUM_CPU_H
#define TKCRYPT_BIGNUM_CPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Feature bits of the flags word. */
#define CPU_F_MMX 0x100u
#define CPU_F_SSE 0x200u
#define CPU_F_SSE2 0x400u
#define CPU_F_MMX_EXT 0x800u
#define CPU_F_3DNOW 0x1000u
#define CPU_F_3DNOW_EXT 0x2000u
#define CPU_F_TSC 0x4000u
#define CPU_F_CMOV 0x8000u

/* Class codes. */
#define CPU_CLASS_386 3
#define CPU_CLASS_486 4
#define CPU_CLASS_FAMILY5 5
#define CPU_CLASS_FAMILY6 6
#define CPU_CLASS_FAMILY7 49
#define CPU_CLASS_FAMILY15 7
#define CPU_CLASS_FAMILY31 50
#define CPU_CLASS_AMD_FAMILY5 22
#define CPU_CLASS_AMD_FAMILY6 23
#define CPU_CLASS_AMD_FAMILY15 40

/* Identifies the processor on first use, then answers 1 when every bit of
 * mask is set in the cached flags word, else 0.  Mask 0 always gives 1. */
int cpu_has(uint32_t mask);

/* Identifies the processor on first use, then returns the cached class. */
int cpu_class(void);

/* Full identification of this processor; writes the flags word through
 * flags when it is not null and returns the class code.  Leaves the
 * process-wide cache alone. */
int cpu_identify(uint32_t *flags);

/* Leaf -1: the flags-register probe (3: no AC flag, 4: no ID flag, 5: CPUID
 * available), out untouched.  Any other leaf: CPUID with EAX = leaf, storing
 * EAX, EBX, ECX, EDX into out[0..3]; returns the leaf.  On a processor
 * without CPUID (any non-x86 build) the probe answers 3 and a leaf fills out
 * with zeros. */
int cpu_cpuid(int32_t leaf, uint32_t out[4]);

/* Leaves the MMX state (EMMS); does nothing where MMX does not exist. */
void cpu_mmx_leave(void);

/* The time-stamp counter; 0 where there is none. */
uint64_t cpu_read_tsc(void);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
