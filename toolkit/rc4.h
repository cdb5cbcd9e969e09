/* The RC4 stream cipher.
 *
 * Kept for reading and writing old data only: RC4's keystream is biased
 * and it offers no integrity; nothing new should be encrypted with it.
 *
 * Use through the cipher family (tk.h): an algorithm object with
 * tk_info_rc4 (info: none, pass null), a key object holding the key as a
 * byte item (tk_key_set_info with tk_info_byte_item, 1 to 256 bytes), the
 * method list des_cbc_methods (des.h) or rc4_methods, and tk_encrypt_init or
 * tk_decrypt_init (the same operation).  A key of 0 or more than 256 bytes
 * is refused at init with 534.  Updates continue one keystream: any split
 * of the data gives the same bytes.  The final ends the key (the state is
 * wiped); updates with data and a second final then answer 533 until the
 * next init.  Input and output must be the same buffer or not overlap at
 * all; any other overlap answers 513 and nothing is written.
 *
 * Two keystream routines give the same bytes: one over the 256-byte state,
 * one over a copy of it held one entry per 32-bit word (AMD processor
 * classes 23 and 40), chosen at key set-up from cpu_class.
 */
#ifndef TKCRYPT_TOOLKIT_RC4_H
#define TKCRYPT_TOOLKIT_RC4_H

#include <stdint.h>

#include "toolkit/info_generic.h" /* tk_info_byte_item */
#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

typedef struct Rc4Context {
  int32_t keyed;          /* 1 after key set-up, 0 before it and after the final */
  uint32_t x, y;          /* indices of the byte state */
  uint8_t state[256];     /* the permutation */
  int32_t cpuClass;       /* cpu_class() at key set-up */
  uint32_t x32, y32;      /* indices of the word state */
  uint32_t state32[256];  /* the permutation, one entry per word */
} Rc4Context;

/* The state's parts the word routine works on. */
typedef struct Rc4WordState {
  uint32_t *x;
  uint32_t *y;
  uint32_t *state;
} Rc4WordState;

void rc4_init(Rc4Context *ctx, const TkItem *key);
void rc4_key_schedule(Rc4Context *ctx, const TkItem *key);
/* Algorithm-tier codes, in this order on both routines: 10 room below
 * inLen, 0 for an empty input, 11 without a key, 2 for a partial overlap. */
int rc4_update(Rc4Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
               const uint8_t *in, uint32_t inLen);
int rc4_crypt_bytes(Rc4Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                    const uint8_t *in, uint32_t inLen);
void rc4_crypt_words(Rc4WordState state, uint32_t length, const uint8_t *in, uint8_t *out);
/* 11 without a key, else 0; the key is gone either way. */
int rc4_reset(Rc4Context *ctx);

extern const TkMethod rc4_method;
extern const TkKeyInfoType rc4_key_info_type; /* the byte item, 1..256 bytes checked at init */
extern const TkMethodRecord rc4_record_public;  /* tk_info_rc4, kind 0 */
extern const TkMethodRecord rc4_record_private; /* tk_info_rc4, kind 1 */
extern const TkMethodRecord *const rc4_methods[];

/* Algorithm-info getter (kind 0) of a marker type: null info (not read); a
 * get with the descriptor it yields gives null. */
int tk_info_rc4(const void **descriptor);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
