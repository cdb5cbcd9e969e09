/* DES and triple DES in CBC mode, and the block-cipher algorithm class.
 *
 * DES (FIPS 46-3) with an 8-byte key and triple DES with a 24-byte key
 * k1 || k2 || k3 (encrypt-decrypt-encrypt with three keys: E(k3, D(k2,
 * E(k1, block)))), both in cipher block chaining mode with an 8-byte IV,
 * with optional PKCS #5 padding in the padded algorithm types.
 *
 * Kept for reading and writing old data only.  CBC with padding is not
 * authenticated: a decryption that answers 0 says nothing about who made
 * the ciphertext, and the padding answer (524 against 0) must not be shown to
 * anyone who can submit ciphertexts.  The block functions look up tables
 * indexed by key-dependent values, so on a machine shared with code that
 * can watch the caches, the key is open to cache-timing attacks.  Weak and
 * semi-weak DES keys are not refused, and the parity bits (the low bit of
 * every key byte) are never read; des_check_parity / des_set_odd_parity are
 * there for callers who want them.
 *
 * Use through the cipher family (tk.h):
 *
 *   info type             info                 method algorithm type  padding
 *   tk_info_des_cbc       8 IV bytes           itself                 none
 *   tk_info_des3_cbc      8 IV bytes           itself                 none
 *   tk_info_des_cbc_pad   none (marker); first tk_info_des_cbc        PKCS #5
 *                         tk_info_cipher_iv1
 *                         with the 8 IV bytes
 *   tk_info_des3_cbc_pad  none; first          tk_info_des3_cbc       PKCS #5
 *                         tk_info_cipher_iv2
 *
 *   A padded type set before its IV answers 515 and stores nothing: set the
 *   IV, then the type.
 *
 *   key types: tk_info_des_key (8 bytes), tk_info_des3_key (24 bytes); a
 *   key set through tk_info_byte_item (toolkit/info_generic.h) with 8 or 24
 *   bytes serves as well.
 *   methods: des_cbc_methods (null-terminated: DES and triple-DES
 *   encryption, key kind 0, and decryption, key kind 1, then RC4 for both
 *   kinds).
 *
 * Without padding every message must be a whole number of blocks (a final
 * with a partial block left answers 525 whatever its room); with padding
 * encryption appends 1 to 8 bytes of value n and decryption checks and
 * removes them (524 when they are wrong, 525 when the ciphertext is not a
 * whole number of blocks).  Each final ends the message; the next one starts
 * again from the IV.  A padded final whose room is short answers 536 with
 * outLen the size needed and keeps its data: the next final with that room
 * completes the message as if the short one had not been made (encryption
 * keeps the pending bytes and the chain, decryption the unpadded data).  An
 * update or an init gives such a kept message up (the update then begins a
 * new message from the IV); the destroy wipes it.
 *
 * Output room (tk_cipher_update, tk_cipher_final; "held" is what earlier
 * updates of the message left in the engine):
 *
 *   encryption update   held + inLen rounded down to a multiple of 8
 *                       (held is 0..7); short: 536, outLen the size needed,
 *                       nothing taken
 *   encryption final    padded: 8 (always one block); plain: 0 (writes
 *                       nothing)
 *   decryption update   plain: held + inLen rounded down to a multiple of 8
 *                       (held 0..7); padded: the last whole block waits for
 *                       the final, so held + inLen - 1 rounded down to a
 *                       multiple of 8 (held 0..8); short: 536 with outLen 0
 *                       (not the size needed, unlike encryption), nothing
 *                       taken
 *   decryption final    plain: 0 (writes nothing); padded: 0..7 (the last
 *                       block less its padding); short: 536, outLen the
 *                       size needed, kept for the retry
 *
 * inLen + 8 bytes of room are always enough for an update.
 *
 * In place: out == in works for every update, in any split, both
 * directions, padded or not.  Input and output that overlap without being
 * the same address answer 513 with outLen 0, nothing written and nothing
 * taken.
 *
 * IV write-back: after the IV type is set, tk_info_block8 (declared in
 * toolkit/info_generic.h) may be set with 8 new IV bytes at any time.  An IV
 * set that fails (518) stores nothing and grants no block type (but when
 * only the context of tk_info_des_cbc or tk_info_des3_cbc cannot be made,
 * the IV stays set without one, and the object takes no other IV, 512, nor
 * an init, 515: use a new object).  The message
 * in progress ends on its old chain; the next message (and a final with no
 * message in progress) starts from the new IV, which the next final or init
 * stores as the object's IV: the object's info list is rebuilt with the new
 * IV, the padded-type marker and the published method helper.  The new list
 * is built before the old one is released, so a store that fails (518)
 * leaves the object's entries as they were; the context keeps using the new
 * IV and the store is tried again by the next final (which does not fail
 * for it: its output is complete) and the next init (which answers 518).
 */
#ifndef TKCRYPT_TOOLKIT_DES_H
#define TKCRYPT_TOOLKIT_DES_H

#include <stdint.h>

#include "bignum/tkcancel.h"
#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* ---- key schedules and block functions -------------------------------------- */

#define DES_SCHEDULE_WORDS 32u

void des_key_schedule_encrypt(uint32_t schedule[32], const uint8_t key[8]);
void des_key_schedule_decrypt(uint32_t schedule[32], const uint8_t key[8]);
/* One block with the schedule in stored order; out may equal in. */
void des_crypt_block(const uint32_t *schedule, uint8_t out[8], const uint8_t in[8]);
/* Three passes over schedules[0..31], [32..63], [64..95]. */
void des3_crypt_block(const uint32_t *schedules, uint8_t out[8], const uint8_t in[8]);
typedef void (*DesBlockFn)(const uint32_t *schedule, uint8_t out[8], const uint8_t in[8]);

void des_set_odd_parity(uint8_t key[8]);
int des_check_parity(const uint8_t key[8]); /* 1: every byte has odd parity */

/* ---- CBC engine ----------------------------------------------------------------- */

typedef struct DesCbcContext {
  uint8_t iv[8];       /* the chain restarts from it */
  uint8_t chain[8];    /* previous ciphertext block */
  uint8_t buffer[16];  /* input not yet processed */
  uint32_t buffered;
  uint32_t padMode;    /* 0, 1, 2: the decryption update holds back 0, 1, 9 bytes */
  uint32_t schedule[DES_SCHEDULE_WORDS]; /* once, or three times for triple DES */
} DesCbcContext;

#define DES_CONTEXT_SIZE 168u
#define DES3_CONTEXT_SIZE 424u

void des_cbc_init(DesCbcContext *ctx, const uint8_t iv[8], uint32_t padMode);
void des_cbc_reset(DesCbcContext *ctx);
/* Algorithm-tier codes: 10 with outLen the size needed and nothing taken;
 * 2 (outLen 0, nothing taken) when out and in overlap without being equal.
 * out == in works. */
int des_cbc_encrypt_update(DesCbcContext *ctx, const uint32_t *schedule, DesBlockFn blockFn,
                           uint8_t *out, uint32_t *outLen, uint32_t maxOut, const uint8_t *in,
                           uint32_t inLen);
/* 6 when bytes are buffered; resets either way and writes nothing. */
int des_cbc_encrypt_final(DesCbcContext *ctx);
/* 10 (outLen 0, nothing taken), 11 for a bad padMode, 2 as for encryption;
 * out == in works. */
int des_cbc_decrypt_update(DesCbcContext *ctx, const uint32_t *schedule, DesBlockFn blockFn,
                           uint8_t *out, uint32_t *outLen, uint32_t maxOut, const uint8_t *in,
                           uint32_t inLen);
/* Delivers the 8 or 16 bytes held back; 6 for any other non-zero count
 * whatever the room, else 10 when they do not fit; resets on every path. */
int des_cbc_decrypt_final(DesCbcContext *ctx, const uint32_t *schedule, DesBlockFn blockFn,
                          uint8_t *out, uint32_t *outLen, uint32_t maxOut);
void des_copy(void *destination, const void *source, uint32_t length);

/* ---- the four methods ------------------------------------------------------------ */

extern const TkMethod des_encrypt_method;
extern const TkMethod des_decrypt_method;
extern const TkMethod des3_encrypt_method;
extern const TkMethod des3_decrypt_method;

extern const TkMethodRecord des_encrypt_record;  /* tk_info_des_cbc, kind 0 */
extern const TkMethodRecord des_decrypt_record;  /* tk_info_des_cbc, kind 1 */
extern const TkMethodRecord des3_encrypt_record; /* tk_info_des3_cbc, kind 0 */
extern const TkMethodRecord des3_decrypt_record; /* tk_info_des3_cbc, kind 1 */
/* The four DES records, then the two RC4 records; null-terminated. */
extern const TkMethodRecord *const des_cbc_methods[];

/* ---- key-info types --------------------------------------------------------------- */

extern const TkKeyInfoType des_key_info_type;  /* named by the DES records */
extern const TkKeyInfoType des3_key_info_type; /* named by the triple-DES records */
/* Key-info getters (kind 1).  info points to the key bytes themselves (8 or
 * 24 of them), not to a TkItem; they are copied into key memory and also
 * stored as the key's byte item.  A get with &des_key_info_type
 * (&des3_key_info_type) gives a pointer to the bytes in key memory. */
int tk_info_des_key(const void **descriptor);  /* kind 1: 8 key bytes */
int tk_info_des3_key(const void **descriptor); /* kind 1: 24 key bytes */
int des_key_info_set(TkKey *key, const void *info);
int des3_key_info_set(TkKey *key, const void *info);
/* 542 unless the key's byte item holds exactly 8 (24) bytes. */
int des_key_info_derive(void **out, TkKey *key);
int des3_key_info_derive(void **out, TkKey *key);

/* ---- the block-cipher algorithm class ----------------------------------------- */

/* Begins with the fields of TkChainContext (info_generic.h). */
typedef struct CipherContext {
  TkMethodContext base;          /* parameter word: the IV value */
  TkAlgorithm *attachedObject;   /* receiver of the IV write-back, or null */
  uint8_t ivBytes[8];            /* the IV to restart from and to write back */
  const TkAlgInfoType *ivType;   /* the IV parameter's info type */
  uint32_t ivForm;               /* 1: the 8 IV bytes; 0: no IV handling */
  uint32_t direction;            /* TK_CIPHER_ENCRYPT / _DECRYPT after an init, else 0 */
  uint32_t inMessage;            /* 1 from the first taken byte to the final */
} CipherContext;

typedef struct CipherPaddedContext {
  CipherContext cipher;  /* mode word 1 */
  uint32_t padCount;     /* bytes taken in this message, modulo 8 */
  uint32_t pendingLength;
  uint8_t pending[16];   /* unpadded data of a final whose room was short */
  uint32_t finalKept;    /* 1: a pad final whose room was short keeps the message */
} CipherPaddedContext;

extern const TkContextMethods cipher_class;
extern const TkContextMethods cipher_padded_class;

CipherContext *cipher_context_init(CipherContext *ctx, TkOwnerRecord *owner, const void *algType,
                                   void *param, uint32_t ivForm, const TkAlgInfoType *ivType);
CipherPaddedContext *cipher_padded_context_init(CipherPaddedContext *ctx, TkOwnerRecord *owner,
                                                const void *algType, void *param,
                                                uint32_t ivForm, const TkAlgInfoType *ivType);
void *cipher_make_context(const TkAlgInfoType *type, TkAlgorithm *alg);
int cipher_iv_info_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info);
int cipher_select_private(CipherContext *ctx, TkKey *key, TkMethodList methods,
                          const TkCancel *cancel);
int cipher_select_public(CipherContext *ctx, TkKey *key, TkMethodList methods,
                         const TkCancel *cancel);
int cipher_update(CipherContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                  const uint8_t *in, uint32_t inLen, const TkCancel *cancel);
int cipher_final(CipherContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                 void *spare, const TkCancel *cancel);
int cipher_padded_select_private(CipherPaddedContext *ctx, TkKey *key, TkMethodList methods,
                                 const TkCancel *cancel);
int cipher_padded_select_public(CipherPaddedContext *ctx, TkKey *key, TkMethodList methods,
                                const TkCancel *cancel);
int cipher_padded_update(CipherPaddedContext *ctx, uint8_t *out, uint32_t *outLen,
                         uint32_t maxOut, const uint8_t *in, uint32_t inLen,
                         const TkCancel *cancel);
int cipher_pad_final(CipherPaddedContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                     void *spare, const TkCancel *cancel);
int cipher_unpad_final(CipherPaddedContext *ctx, uint8_t *out, uint32_t *outLen,
                       uint32_t maxOut, void *spare, const TkCancel *cancel);
/* Stores ivBytes as the attached object's IV; 0 with nothing attached. */
int cipher_iv_write_back(CipherContext *ctx);

/* ---- algorithm-info types ---------------------------------------------------------- */

/* Algorithm-info getters (kind 0); a get takes the descriptor the getter
 * yields.  The IV types (des_cbc, des3_cbc, cipher_iv1, cipher_iv2) take a
 * pointer to the 8 IV bytes, and a get gives a pointer to the copy in object
 * memory; the padded types take null (not read) after their IV type, and a
 * get gives null. */
int tk_info_des_cbc(const void **descriptor);
int tk_info_des3_cbc(const void **descriptor);
int tk_info_des_cbc_pad(const void **descriptor);
int tk_info_des3_cbc_pad(const void **descriptor);
int tk_info_cipher_iv1(const void **descriptor); /* the IV of tk_info_des_cbc_pad */
int tk_info_cipher_iv2(const void **descriptor); /* the IV of tk_info_des3_cbc_pad */

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
