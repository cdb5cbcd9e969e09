/* Test seam of processor identification (not installed).
 *
 * The tests, benchmarks and fuzz targets describe any processor through
 * these functions and force the cache to a class and flags word.  They are
 * built with hidden visibility: the static library carries them, the shared
 * library does not export them.
 */
#ifndef TKCRYPT_BIGNUM_CPU_INTERNAL_H
#define TKCRYPT_BIGNUM_CPU_INTERNAL_H

#include <stdint.h>

#include "bignum/cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The raw answers identification reads, so that any processor can be
 * described to cpu_identify_from. */
typedef struct CpuIdLeaves {
  int probe;             /* flags-register probe result: 3, 4 or 5 */
  uint32_t leaf0[4];     /* EAX, EBX, ECX, EDX of leaf 0 */
  uint32_t leaf1[4];     /* leaf 1 */
  uint32_t ext0[4];      /* leaf 0x80000000 */
  uint32_t ext1[4];      /* leaf 0x80000001 */
  int sse_probe_faults;  /* nonzero: the SSE register move faults */
} CpuIdLeaves;

/* Identification from canned leaves; same contract as cpu_identify. */
int cpu_identify_from(const CpuIdLeaves *leaves, uint32_t *flags);

/* Fills leaves from this processor (what cpu_identify reads). */
void cpu_read_leaves(CpuIdLeaves *leaves);

/* Forces the cache to the given class and flags word, as if identification
 * had found them; later cpu_has / cpu_class calls answer from them. */
void cpu_test_force(int classCode, uint32_t flags);

/* Returns the cache to its load state: the next call identifies again. */
void cpu_test_reset(void);

/* Number of identifications the cache has run since load. */
long cpu_test_identify_count(void);

#ifdef __cplusplus
}
#endif

#endif
