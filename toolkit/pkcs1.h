/* PKCS #1 v1.5 block contexts.
 *
 * A Pkcs1Context is a method context extended with a block of k bytes, k the
 * modulus length of the RSA key.  It collects at most one block of input,
 * applies or removes PKCS #1 v1.5 block formatting (type 1: 00 01 FF..FF 00
 * data; type 2: 00 02 nonzero random bytes 00 data; at least eight padding
 * bytes either way) and runs exactly one raw RSA operation through the
 * implementation selected from the caller's method list.
 *
 *   side     selects                          pads (final_pad)    unpads (final_unpad*)
 *   public   raw RSA public type, key kind 0  type 2 (encryption) type 1 (verification)
 *   private  raw RSA private type, key kind 1 type 1 (signing)    type 2 (decryption)
 *
 * The collection limit follows the operation the context was initialised
 * for: k - 11 data bytes when it pads at final, k bytes (one whole block)
 * when it unpads.  The signature object initialises its public side for
 * verification (pkcs1_init_public) and its private side for signing
 * (pkcs1_init_private); the standalone contexts encrypt (pkcs1_init_encrypt)
 * or decrypt (pkcs1_init_decrypt).
 *
 * A final leaves the context ready for the next operation with the same key,
 * whether it succeeds or fails: a failed pad final keeps the collected data
 * (a retry produces the right block), a failed unpad final drops what was
 * collected (wiped) unless its room was short (see Output room below).
 *
 * Output room.  A pad final (encryption, signing) writes exactly k bytes:
 * room below k answers 536 with *outLen = k before anything is padded or
 * drawn from the random object, and the collected data stays for the retry.
 * A type 2 unpad final (decryption, the private side) with room below
 * k - 11, the most a block can hold, answers 536 with *outLen = k - 11
 * before the block is opened; the collected block stays for the retry.
 * With room of k - 11 or more every data length fits.  A type 1 unpad final
 * (pkcs1_final_unpad on the public side) whose room is below the data
 * length answers 536 with *outLen that length; the unpadded data then stays
 * in the block, and the next pkcs1_final_unpad with nothing collected
 * delivers it (again 536 while the room is short).  An update, an init or
 * the destroy wipes such pending data.
 *
 * Security of type 2 decryption.  A caller that lets anyone see whether a
 * decryption failed, or how long it took, hands them a padding oracle
 * (Bleichenbacher's attack recovers the plaintext, or forges a signature
 * with the key, from enough such answers).  The library gives such an
 * attacker as little as it can: one code (524) for every padding fault,
 * type 2 unpadding that examines every byte of the block whatever its
 * content and decides with one test at the end, and the room checked
 * before the block is looked at, so that the answer to short room is the
 * same for every block.  The caller must do the rest: never reveal to a
 * peer that a decryption failed, nor let its timing show it; for a key
 * transport, go on with a random key of the expected length instead.
 *
 * Results are interface-tier codes; codes of the selected implementation
 * are mapped with tk_alg_error_to_api.
 *
 * Class tables (TkContextMethods slots):
 *
 *   slot  pkcs1_class (standalone contexts)      pkcs1_public_class (signature object's public side)
 *   0     pkcs1_context_destroy, record wiped    the same
 *   1     x                                      x
 *   2     public side: pkcs1_init_encrypt;       pkcs1_init_public
 *         private side: pkcs1_init_decrypt
 *   3     x                                      x
 *   4     pkcs1_update (collects input)          pkcs1_update
 *   5     .signFinal: public side                .signFinal: pkcs1_final_unpad
 *         pkcs1_final_pad, private side
 *         pkcs1_final_unpad
 *   6     x                                      x
 *   7     pkcs1_update (cipher family update)    x
 *   8     as slot 5                              x
 *
 * (x: null slot, answers 517.)  Slot 2 of pkcs1_class answers 517 when the
 * cipher family asks for the other direction than the side serves:
 * tk_encrypt_init on a private-side context, tk_decrypt_init on a public-side
 * one.
 */
#ifndef TKCRYPT_TOOLKIT_PKCS1_H
#define TKCRYPT_TOOLKIT_PKCS1_H

#include <stdint.h>

#include "bignum/tkcancel.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Smallest modulus length the block formats work with, in bytes. */
#define PKCS1_MIN_BLOCK 12u
/* Fixed bytes of a block and the shortest padding string: k - 11 data bytes at most. */
#define PKCS1_OVERHEAD 11u
/* Mode word the makers of these contexts store in `mode`. */
#define PKCS1_MODE 241u

typedef struct Pkcs1Context Pkcs1Context;

/* Formats the `filled` data bytes of the block into a k-byte block in place.
 * On failure the collected data is left as it was. */
typedef int (*Pkcs1PadFn)(Pkcs1Context *ctx, TkAlgorithm *random, const TkCancel *cancel);
/* Checks the first len bytes of the block and sets *dataItem to the data. */
typedef int (*Pkcs1UnpadFn)(Pkcs1Context *ctx, TkItem *dataItem, uint32_t len);

typedef struct Pkcs1PadMethods {
  Pkcs1PadFn pad;     /* 0 */
  Pkcs1UnpadFn unpad; /* 1 */
} Pkcs1PadMethods;

struct Pkcs1Context {
  TkMethodContext base; /* selection.algType: the raw RSA public or private type */
  uint8_t *block;       /* blockSize bytes; null before the first init */
  uint32_t blockSize;   /* k; 0 before the first init */
  uint32_t filled;      /* bytes collected */
  uint32_t limit;       /* largest value of filled */
  const Pkcs1PadMethods *padMethods; /* the side's table, or &localPadMethods */
  Pkcs1PadMethods localPadMethods;   /* the side's table with one slot overridden */
  uint32_t pendingStart;  /* unpadded data kept in the block after a 536 ... */
  uint32_t pendingLength; /* ... and its length (0: none) */
};

/* Side padding tables: public {pkcs1_pad_type2, pkcs1_unpad_type1},
 * private {pkcs1_pad_type1, pkcs1_unpad_type2}. */
extern const Pkcs1PadMethods pkcs1_public_pad_methods;
extern const Pkcs1PadMethods pkcs1_private_pad_methods;
/* Padding tables whose slots answer 535 (pkcs1_no_pad). */
extern const Pkcs1PadMethods pkcs1_no_pad_methods;

extern const TkContextMethods pkcs1_class;
extern const TkContextMethods pkcs1_public_class;

/* ---- construction -------------------------------------------------------- */

/* A null ctx allocates one with tkmem_alloc (null on failure). */
Pkcs1Context *pkcs1_public_context_init(Pkcs1Context *ctx, TkOwnerRecord *owner);
Pkcs1Context *pkcs1_private_context_init(Pkcs1Context *ctx, TkOwnerRecord *owner);
void pkcs1_context_init(Pkcs1Context *ctx, TkOwnerRecord *owner, const void *algorithmType);
Pkcs1Context *pkcs1_set_public_class(Pkcs1Context *ctx);
/* Wipes and releases the block, destroys the implementation context and
 * wipes the record (which is not freed). */
void pkcs1_context_destroy(Pkcs1Context *ctx);

/* ---- initialisation ------------------------------------------------------ */

/* Public side for verification: type 1 removed at final, limit k. */
int pkcs1_init_public(Pkcs1Context *ctx, TkKey *key, TkMethodList methods,
                      const TkCancel *cancel);
/* Private side for signing: type 1 applied at final, limit k - 11. */
int pkcs1_init_private(Pkcs1Context *ctx, TkKey *key, TkMethodList methods,
                       const TkCancel *cancel);
/* Public side for encryption: type 2 applied at final, limit k - 11. */
int pkcs1_init_encrypt(Pkcs1Context *ctx, TkKey *key, TkMethodList methods,
                       const TkCancel *cancel);
/* Private side for decryption: type 2 removed at final, limit k. */
int pkcs1_init_decrypt(Pkcs1Context *ctx, TkKey *key, TkMethodList methods,
                       const TkCancel *cancel);
/* Sizes the block from the implementation; padded: limit k - 11, else k.
 * k below 12 -> 535; 518 when the block cannot be had. */
int pkcs1_block_setup(Pkcs1Context *ctx, int padded);

/* ---- operations ---------------------------------------------------------- */

/* Collects input; nothing is written (*outLen = 0).  Beyond the limit -> 525
 * and nothing is taken. */
int pkcs1_update(Pkcs1Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                 const uint8_t *in, uint32_t inLen, void *spare, const TkCancel *cancel);
/* Pads, runs the raw operation and writes k bytes to out.  Room below k:
 * 536, *outLen = k, the collected data kept. */
int pkcs1_final_pad(Pkcs1Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                    TkAlgorithm *random, const TkCancel *cancel);
/* Raw operation on the collected block, unpads and copies the data to out.
 * Private side (type 2): room below k - 11 answers 536 with *outLen = k - 11
 * before the block is opened, the block kept.  Public side (type 1):
 * *outLen is set to the data length before the room test (536). */
int pkcs1_final_unpad(Pkcs1Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                      TkAlgorithm *random, const TkCancel *cancel);
/* As pkcs1_final_unpad, buf (at least k bytes) serving as scratch and output;
 * on failure its k bytes are wiped (not for the short-room 536 of the
 * private side, which writes nothing). */
int pkcs1_final_unpad_in(Pkcs1Context *ctx, uint8_t *buf, uint32_t *len, uint32_t maxOut,
                         TkAlgorithm *random, const TkCancel *cancel);

/* ---- padding routines ---------------------------------------------------- */

int pkcs1_pad_type1(Pkcs1Context *ctx);
int pkcs1_pad_type2(Pkcs1Context *ctx, TkAlgorithm *random, const TkCancel *cancel);
int pkcs1_unpad_type1(Pkcs1Context *ctx, TkItem *dataItem, uint32_t len);
/* Constant flow over the len bytes: *dataItem is always written ({block, 0}
 * on failure). */
int pkcs1_unpad_type2(Pkcs1Context *ctx, TkItem *dataItem, uint32_t len);
int pkcs1_no_pad(void);

/* ---- the selected implementation ---------------------------------------- */
/* ctx is any TkMethodContext (or a record that begins with one). */

int pkcs1_select_private(TkMethodContext *ctx, TkKey *key, TkMethodList methods,
                         const TkCancel *cancel);
int pkcs1_select_public(TkMethodContext *ctx, TkKey *key, TkMethodList methods,
                        const TkCancel *cancel);
int pkcs1_method_block_size(TkMethodContext *ctx, uint32_t *k);
int pkcs1_method_update(TkMethodContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                        const uint8_t *in, uint32_t inLen, void *spare, const TkCancel *cancel);
int pkcs1_method_final(TkMethodContext *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                       void *spare, const TkCancel *cancel);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
