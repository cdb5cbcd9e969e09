/* Benchmark seam of the RSA prime search (not installed).
 *
 * Built with hidden visibility: the static library carries it, the shared
 * library does not export it.
 */
#ifndef TKCRYPT_TOOLKIT_RSA_KEYGEN_INTERNAL_H
#define TKCRYPT_TOOLKIT_RSA_KEYGEN_INTERNAL_H

#include <stdint.h>

#include "toolkit/rsa_keygen.h"

#ifdef __cplusplus
extern "C" {
#endif

/* While switched on (process-wide, not for concurrent use),
 * rsa_prime_search adds up the time of its sieve (the segments and the
 * striking of the window) and of its Fermat tests.  out, when not null,
 * receives the sums so far and they restart from 0. */
typedef struct RsaPrimeSearchStats {
  uint64_t searches;
  uint64_t sieveNs;
  uint64_t fermatTests;
  uint64_t fermatNs;
} RsaPrimeSearchStats;
void rsa_prime_search_test_stats(int on, RsaPrimeSearchStats *out);

#ifdef __cplusplus
}
#endif

#endif
