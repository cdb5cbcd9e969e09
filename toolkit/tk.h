/* The toolkit's object framework.
 *
 * Object memory (allocation lists, info lists, secure buffers, the owner
 * record), the algorithm and key objects with their handle checks and info
 * types, the method contexts through which implementations are selected from
 * a method list and driven, and the two error tiers of the toolkit.
 *
 * Conventions
 * - Every function returns 0 on success or an interface-tier code (512..551),
 *   unless noted.  Implementations (TkMethod slots) answer algorithm-tier
 *   codes (1..20, and 21); the context layer maps them with
 *   tk_alg_error_to_api.
 * - An "object" is any record that begins with a TkAllocList immediately
 *   followed by a TkInfoList (TkAlgorithm, TkKey, or a local record of
 *   TkAlgorithm shape); functions taking `void *object` take such a record.
 * - Info-type descriptors, method tables, class tables and the fixed
 *   descriptors below are identities: they are compared by address.  Define
 *   each exactly once; never link with identical-code folding (--icf=all) or
 *   anything else that could fold two of them.
 * - All memory comes from tkmem_*; every block is filled with zeros before it
 *   goes back to the heap.
 * - Threads: one key object may be used by several threads at once for
 *   everything that only reads it: every init that takes the key, and
 *   tk_key_get_info with the forms it derives and caches on first use (a
 *   process-wide lock covers the lookup, the derive and the caching).  Each
 *   thread brings algorithm objects of its own.  Setting info on a key or
 *   destroying it while another thread uses it, and any use of one algorithm
 *   object by two threads at once, are the caller's to serialise.
 *
 * Fork: within one process a random-generator object is deterministic (the
 * same seeding gives the same bytes).  It remembers the process it was
 * initialised or last seeded from the system in; used through
 * tk_random_generate (and so by key generation and padding) in any other
 * process, such as a child after fork(), it first absorbs fresh bytes from
 * the system source, and answers TK_E_SYSTEM_RANDOM (548) when there are
 * none, so that no two processes continue one stream.
 */
#ifndef TKCRYPT_TOOLKIT_TK_H
#define TKCRYPT_TOOLKIT_TK_H

#include <stddef.h>
#include <stdint.h>

#include "bignum/tkcancel.h"
#include "bignum/tkmem.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* ==== error tiers =========================================================
 *
 * Results are plain ints, 0 for success.  The codes fall into tiers; the
 * README's "Error codes" section lists every code with its usual cause.
 *   256..269            big-number engine (bignum/mpint.h), mapped onto the
 *                       algorithm tier by mp_error_to_alg
 *   1..20 (and 21)      algorithm tier, below: answered by implementations
 *                       (TkMethod slots), mapped onto the interface tier by
 *                       tk_alg_error_to_api
 *   512..551            interface tier, below: answered by the tk_* entry
 *                       points and the info handlers
 *   2048..2057 and 600  ASN.1 codec (toolkit/asn1.h)
 *   0, -1..-5 and       the signature check's step codes (toolkit/sigcheck.h)
 *   -100..-103
 * The numbers never change: stored programs rely on them.  A name ending in
 * _RESERVED_n marks a code that nothing raises; the reserved names of codes
 * that were later given a meaning stay as aliases of their new names. */

/* Algorithm tier: answered by implementations (TkMethod slots). */
enum {
  /* the TkCancel hook asked to stop (exponentiation, key generation, prime search) */
  ALG_E_CANCELLED = 1,
  /* a null or unusable argument (null data, overlapping buffers, curve without operations) */
  ALG_E_BAD_ARGUMENT = 2,
  /* key generation: the public exponent is even */
  ALG_E_EVEN_EXPONENT = 3,
  /* key generation: the public exponent is below 2 bits or not shorter than the modulus */
  ALG_E_EXPONENT_SIZE = 4,
  /* data that does not check out: a value not below the modulus, a bad point, bad encoding */
  ALG_E_BAD_DATA = 5,
  /* input that ends inside a block (raw RSA, DES without padding), truncated ASN.1 */
  ALG_E_NOT_WHOLE_BLOCK = 6,
  /* a modulus or key size the implementation cannot take (RSA above 4096 bits, even n) */
  ALG_E_BAD_MODULUS = 7,
  /* one key-generation attempt failed; the generation context retries with fresh seed */
  ALG_E_KEYGEN_FAILED = 8,
  /* reserved; not raised */
  ALG_E_RESERVED_9 = 9,
  /* the output space is too small */
  ALG_E_OUTPUT_SHORT = 10,
  /* the context is not ready for the step (RC4 without a key, generator without seed) */
  ALG_E_BAD_STATE = 11,
  /* a key length the cipher does not take (RC4: 1 to 256 bytes) */
  ALG_E_BAD_KEY_LENGTH = 12,
  /* reserved; not raised */
  ALG_E_RESERVED_13 = 13,
  /* reserved; not raised */
  ALG_E_RESERVED_14 = 14,
  /* reserved; not raised */
  ALG_E_RESERVED_15 = 15,
  /* out of memory */
  ALG_E_ALLOC = 16,
  /* an RSA public exponent of 1 */
  ALG_E_EXPONENT_ONE = 17,
  /* reserved; not raised */
  ALG_E_RESERVED_18 = 18,
  /* reserved; not raised */
  ALG_E_RESERVED_19 = 19,
  /* reserved; not raised */
  ALG_E_RESERVED_20 = 20,
  /* outside the tier: key generation asked for a prime count its size does not allow */
  ALG_E_PRIME_COUNT = 21
};

/* Interface tier: answered by the entry points and the info handlers. */
enum {
  /* tk_alg_set_info: the object already holds info that this type cannot join */
  TK_E_INFO_LOCKED = 512,
  /* a null argument the call needs, or an info value that is missing or out of range */
  TK_E_BAD_INFO = 513,
  /* the step needs a successful init first (or a failure used the message up) */
  TK_E_NOT_INITIALISED = 514,
  /* no algorithm type set on the object, or info that the call or the type needs is missing */
  TK_E_NO_INFO = 515,
  /* the algorithm-object handle is null or not an algorithm object */
  TK_E_BAD_ALGORITHM = 516,
  /* the object's type does not serve this call (sign on a random generator, verify on a cipher) */
  TK_E_WRONG_KIND = 517,
  /* out of memory (ends a method-list walk) */
  TK_E_ALLOC = 518,
  /* the TkCancel hook asked to stop (ends a method-list walk) */
  TK_E_CANCELLED = 519,
  /* internal error: an unknown implementation code, an unusable ASN.1 template or value */
  TK_E_INTERNAL = 520,
  /* key generation: the public exponent is even */
  TK_E_EVEN_EXPONENT = 521,
  /* key generation: the public exponent is below 2 bits or not shorter than the modulus */
  TK_E_EXPONENT_SIZE = 522,
  /* reserved; not raised (a method-list walk would end on it) */
  TK_E_RESERVED_523 = 523,
  /* data that does not check out: bad padding or encoding, a value not below the modulus */
  TK_E_BAD_DATA = 524,
  /* a length that cannot be right: truncated encoding, partial block, signature not k bytes */
  TK_E_BAD_LENGTH = 525,
  /* the key object already holds a key (a second set, key generation into a used key) */
  TK_E_KEY_INFO_SET = 526,
  /* the key cannot give the form asked for (a public key where a private key is needed) */
  TK_E_KEY_INFO_FORM = 527,
  /* a key size or modulus out of range (above 4096 bits, key generation's sizes and counts) */
  TK_E_BAD_MODULUS = 528,
  /* the key object holds nothing yet */
  TK_E_KEY_EMPTY = 529,
  /* the key handle is not a key object (or null where a key is required) */
  TK_E_BAD_KEY = 530,
  /* the info-type getter is null or fails, or its type cannot be set */
  TK_E_BAD_INFO_TYPE = 531,
  /* the step does not fit the state: a final after a completed final, an unseeded generator */
  TK_E_BAD_STATE = 533,
  /* a key length the cipher does not take (RC4: 1 to 256 bytes) */
  TK_E_BAD_KEY_LENGTH = 534,
  /* not offered: PKCS #1 with a modulus below 12 bytes, a form the object cannot derive */
  TK_E_NOT_SUPPORTED = 535,
  /* the output room is too small (the length out-parameter usually names the room needed) */
  TK_E_OUTPUT_SHORT = 536,
  /* tk_random_generate before tk_random_init */
  TK_E_RANDOM_NOT_READY = 538,
  /* the random object is null where one is needed, or not an algorithm object */
  TK_E_BAD_RANDOM = 539,
  /* the signature does not verify: the digest it holds is not the message's */
  TK_E_SIGNATURE = 540,
  /* an algorithm identifier of another algorithm than the type's */
  TK_E_BAD_ALG_ID = 541,
  /* a form this type does not take: another algorithm's key, another method's state */
  TK_E_INFO_UNSUPPORTED = 542,
  /* the method list offers no implementation for this type and key */
  TK_E_NO_METHOD = 545,
  /* rsa_keygen_self_test: the new key failed its check (key generation then tries again) */
  TK_E_SELF_TEST = 546,
  /* key generation gave up after its bounded number of attempts (about 1,000) */
  TK_E_KEYGEN_FAILED = 547,
  /* the system random source gave no bytes (seeding from the system, a forked child) */
  TK_E_SYSTEM_RANDOM = 548,
  /* an RSA public exponent of 1 */
  TK_E_EXPONENT_ONE = 550,
  /* reserved; not raised */
  TK_E_RESERVED_551 = 551
};

/* The reserved names of the codes above that now have a meaning. */
enum {
  TK_E_RESERVED_519 = TK_E_CANCELLED,
  TK_E_RESERVED_521 = TK_E_EVEN_EXPONENT,
  TK_E_RESERVED_522 = TK_E_EXPONENT_SIZE,
  TK_E_RESERVED_528 = TK_E_BAD_MODULUS,
  TK_E_RESERVED_533 = TK_E_BAD_STATE,
  TK_E_RESERVED_534 = TK_E_BAD_KEY_LENGTH,
  TK_E_RESERVED_547 = TK_E_KEYGEN_FAILED,
  TK_E_RESERVED_550 = TK_E_EXPONENT_ONE
};

/* Maps an algorithm-tier code onto the interface tier.  Codes 0..20 go
 * through this table; ALG_E_PRIME_COUNT (21) gives 528, and every other code
 * above 20 (compared unsigned, so negative codes too) gives 520:
 *
 *   alg code                  api code                 note
 *    0 success                0
 *    1 ALG_E_CANCELLED        519 TK_E_CANCELLED       ends the walk: no later record runs
 *    2 ALG_E_BAD_ARGUMENT     513 TK_E_BAD_INFO        a value handed over is missing or unusable
 *    3 ALG_E_EVEN_EXPONENT    521 TK_E_EVEN_EXPONENT
 *    4 ALG_E_EXPONENT_SIZE    522 TK_E_EXPONENT_SIZE
 *    5 ALG_E_BAD_DATA         524 TK_E_BAD_DATA
 *    6 ALG_E_NOT_WHOLE_BLOCK  525 TK_E_BAD_LENGTH
 *    7 ALG_E_BAD_MODULUS      528 TK_E_BAD_MODULUS     a later record may take the modulus
 *    8 ALG_E_KEYGEN_FAILED    547 TK_E_KEYGEN_FAILED   the generation context retries on 8 first
 *    9 ALG_E_RESERVED_9       520 TK_E_INTERNAL        not raised: reaching the map is an error
 *   10 ALG_E_OUTPUT_SHORT     536 TK_E_OUTPUT_SHORT
 *   11 ALG_E_BAD_STATE        533 TK_E_BAD_STATE
 *   12 ALG_E_BAD_KEY_LENGTH   534 TK_E_BAD_KEY_LENGTH  a later record may take the key length
 *   13 ALG_E_RESERVED_13      520 TK_E_INTERNAL        not raised
 *   14 ALG_E_RESERVED_14      520 TK_E_INTERNAL        not raised
 *   15 ALG_E_RESERVED_15      520 TK_E_INTERNAL        not raised
 *   16 ALG_E_ALLOC            518 TK_E_ALLOC           ends the walk
 *   17 ALG_E_EXPONENT_ONE     550 TK_E_EXPONENT_ONE    a later record may take the exponent
 *   18 ALG_E_RESERVED_18      520 TK_E_INTERNAL        not raised
 *   19 ALG_E_RESERVED_19      520 TK_E_INTERNAL        not raised
 *   20 ALG_E_RESERVED_20      520 TK_E_INTERNAL        not raised
 *   21 ALG_E_PRIME_COUNT      528 TK_E_BAD_MODULUS     as a key size out of range does
 *
 * Only 518 and 519 end a method-list walk among the mapped codes (523 is
 * never produced); every "does not fit" code lets the walk go on. */
int tk_alg_error_to_api(int code);

/* ==== shared shapes ======================================================= */

/* A routine of a shape that a table does not fix; stored cast to this type
 * and cast back to its true type before it is called. */
typedef void (*TkGenericFn)(void);

/* Byte item: byte strings and unsigned big-endian numbers. */
typedef struct TkItem {
  uint8_t *data;  /* first byte */
  int32_t length; /* number of bytes */
} TkItem;

typedef struct TkAlgorithm TkAlgorithm;
typedef struct TkKey TkKey;
typedef struct TkAlgInfoType TkAlgInfoType;
typedef struct TkMethodRecord TkMethodRecord;

/* A null-terminated array of method records, in order of preference. */
typedef const TkMethodRecord *const *TkMethodList;

/* ==== object memory ======================================================= */

typedef struct TkAllocEntry {
  void *block;                 /* the owned block; null once released or lost */
  uint32_t size;               /* bytes wiped on release */
  void (*cleanup)(void *block); /* set: release hands the block to it instead of wipe and free */
} TkAllocEntry;

typedef struct TkAllocList {
  uint32_t count;        /* entries in use */
  uint32_t capacity;     /* entries allocated */
  TkAllocEntry *entries; /* the entry array (not itself an entry) */
} TkAllocList;

typedef struct TkInfoEntry {
  const void *type; /* the info-type descriptor, used as an identity */
  void *value;      /* in object memory, or null for marker types */
} TkInfoEntry;

/* The entry array is object memory and holds exactly count entries. */
typedef struct TkInfoList {
  uint32_t count;
  TkInfoEntry *entries;
} TkInfoList;

typedef struct TkSecureBuffer {
  void *data;                  /* the buffer or null */
  uint32_t length;             /* its size in bytes */
  void (*cleanup)(void *data); /* run on the content before it is wiped, resized or released */
} TkSecureBuffer;

typedef struct TkOwnerRecord {
  uint32_t reserved;       /* 0; a cipher-family init's direction while it runs */
  TkGenericFn padOverride; /* padding-slot override an implementation init may store */
  TkSecureBuffer scratch;  /* destroyed with the object */
} TkOwnerRecord;

/* The head every object begins with. */
typedef struct TkObjectHead {
  TkAllocList allocList;
  TkInfoList infoList;
} TkObjectHead;

void tk_alloc_list_zero(TkAllocList *list);
void tk_obj_clear_lists(void *object);
/* Appends an entry, growing the array by 10 entries when full; 518 with the
 * list unchanged when it cannot grow. */
int tk_alloc_list_add(TkAllocList *list, void *block, uint32_t size, void (*cleanup)(void *));
/* Registers an existing block; on failure wipes and frees it, nulls *block, 518. */
int tk_alloc_adopt(void *object, void **block, uint32_t size);
int tk_alloc(void *object, void **block, uint32_t size);
int tk_alloc_copy(void *object, void **block, const void *source, uint32_t size);
/* First entry holding block; null block or none -> null. */
TkAllocEntry *tk_alloc_find(TkAllocList *list, const void *block);
/* Resizes an object block (content kept up to the smaller size; the old
 * block is wiped before it is released) or registers a new one.  Failure:
 * the old block is wiped and released, its entry lost, *block null, 518. */
int tk_realloc(void *object, void **block, uint32_t size);
/* Releases every block in registration order; the entry array is kept. */
void tk_alloc_list_release(TkAllocList *list);
/* Release, then wipes and frees the entry array. */
void tk_alloc_list_free(TkAllocList *list);
/* Release, then empties the info list: the object is empty and reusable. */
void tk_alloc_list_reset(void *object);
/* Appends (type, value).  On failure (518) the list is left as it was. */
int tk_info_push(void *object, const void *type, void *value);
/* Value of the first entry of type; 535 when absent (*value untouched). */
int tk_info_find(void *object, void **value, const void *type);
/* Set handler of marker types: tk_info_push(object, type, null); info is
 * not read.  Has the shape of the algorithm-info set slot. */
int tk_info_push_empty(const TkAlgInfoType *type, TkAlgorithm *object, const void *info);
/* Copies count TkItem fields of record src into record dst in object
 * memory, dropping leading zero bytes.  positions[i] is the address of item
 * i inside a reference record at base; the item lies at the same offset in
 * src and dst. */
int tk_copy_items(void *dst, const void *src, const void *base, const TkItem *const *positions,
                  uint32_t count, void *object);

void tk_secbuf_clear(TkSecureBuffer *buffer);
/* Runs cleanup (on a non-null buffer), wipes, frees; the record ends
 * {null, 0, null}. */
void tk_secbuf_destroy(TkSecureBuffer *buffer);
/* Runs and then drops cleanup (on a non-null buffer); same size: keeps the
 * block and bytes; else wipes and resizes.  Failure: {null, 0, null}, 518. */
int tk_secbuf_resize(TkSecureBuffer *buffer, uint32_t size);

void tk_owner_clear(TkOwnerRecord *owner);
void tk_owner_destroy(TkOwnerRecord *owner);

/* ==== info types ========================================================== */

/* Stores the descriptor's address and answers its kind: 0 for algorithm-info
 * types, the key kind (1 in this toolkit) for key-info types. */
typedef int (*TkInfoGetter)(const void **descriptor);

/* Add-on words of TkAlgInfoMethods.addOn: which types an object that already
 * holds info still accepts.  0: an ordinary type (only on an empty object);
 * one of the TK_ALG_ALLOW_* bits: accepted while the object's flags hold it;
 * TK_ADDON_ANY_TIME: accepted at any time. */
#define TK_ADDON_ANY_TIME 0x80000000u

typedef struct TkAlgInfoMethods {
  /* 0: validates info and stores its value on the object */
  int (*set)(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info);
  /* 1: builds the method context (null slot: the type builds none) */
  void *(*make_context)(const TkAlgInfoType *type, TkAlgorithm *alg);
  /* 2: derives the value when it is not stored */
  int (*get)(const TkAlgInfoType *type, void **value, TkAlgorithm *alg);
  /* add-on word (see TK_ADDON_ANY_TIME); 0 for ordinary types */
  uint32_t addOn;
} TkAlgInfoMethods;

/* An algorithm-info type descriptor: type-specific records begin with this
 * head (or with a methods pointer) and add their own words after it. */
struct TkAlgInfoType {
  const TkAlgInfoMethods *methods;
};

/* A key-info type descriptor is itself its two-slot table. */
typedef struct TkKeyInfoType {
  int (*set)(TkKey *key, const void *info);    /* 0 */
  int (*derive)(void **value, TkKey *key);     /* 1: this form from the stored one */
} TkKeyInfoType;

/* ==== objects ============================================================= */

#define TK_TAG_ALGORITHM 0x14000000u
#define TK_TAG_KEYLESS 0x00000D00u
#define TK_TAG_KEY 0x00150000u

#define TK_ALG_INITIALISED 0x01u
#define TK_ALG_ALLOW_BLOCK8 0x02u
#define TK_ALG_ALLOW_LINKED 0x04u
#define TK_ALG_ALLOW_CALLBACK 0x08u
#define TK_ALG_ALLOW_BLOCK16 0x10u

struct TkAlgorithm {
  TkAllocList allocList;
  TkInfoList infoList;
  TkOwnerRecord owner;
  void *context; /* method context (its first word is its class tag) or null */
  uint32_t flags;
  uint32_t tag;
  void *self;
};

struct TkKey {
  TkAllocList allocList;
  TkInfoList infoList;
  TkOwnerRecord owner;
  uint32_t tag; /* TK_TAG_KEY | kind byte */
  void *self;
};

int tk_alg_create(TkAlgorithm **alg);
void tk_alg_init_object(TkAlgorithm *alg);
void tk_alg_teardown(TkAlgorithm *alg);
void tk_alg_destroy(TkAlgorithm **alg);
int tk_alg_check(const TkAlgorithm *alg);
int tk_random_check(const TkAlgorithm *random);
int tk_key_create(TkKey **key);
void tk_key_destroy(TkKey **key);
int tk_key_check(const TkKey *key);

int tk_alg_set_info(TkAlgorithm *alg, TkInfoGetter getter, const void *info);
int tk_alg_set_info_checked(TkAlgorithm *alg, const TkAlgInfoType *type, const void *info);
int tk_alg_get_info(TkAlgorithm *alg, void **value, const TkAlgInfoType *type);
int tk_key_set_info(TkKey *key, TkInfoGetter getter, const void *info);
int tk_key_set_info_strict(TkKey *key, const TkKeyInfoType *type, const void *info);
/* The stored form of type, else derived from the key's info and cached in it;
 * safe to call from several threads on one key (see Threads above). */
int tk_key_get_info(TkKey *key, void **value, const TkKeyInfoType *type);

/* The class tag of method contexts: the routine in their first word. */
typedef void (*TkClassTag)(void *context);
int tk_ctx_check(const TkAlgorithm *alg, TkClassTag classTag);
int tk_ctx_check_ready(const TkAlgorithm *alg, TkClassTag classTag);

/* Entry points of the object interface (tk_verify_*, tk_private_init,
 * tk_random_generate, tk_alg_get_info, tk_key_get_info,
 * tk_alg_set_info_checked, tk_key_set_info_strict and the sign, random,
 * generation and saved-state entry points) check their handles
 * first (516 the object, 530 a key, 539 a random object; tk_alg_get_info,
 * tk_key_get_info, tk_alg_set_info_checked and tk_key_set_info_strict,
 * which the toolkit also calls on records of its own, test them for null
 * only, so hand them live handles), then answer 513
 * for a null argument they need: data or a signature with a non-zero
 * length, an output length, an output buffer with room, a value pointer, an
 * info type or a blob; the object is not touched.  (The cipher family
 * answers its 513 after its class and state checks, as its section says.)
 * A null method list counts as an empty one (545).
 * Info records: tk_alg_set_info and tk_key_set_info hand a null info to the
 * type's set handler, which answers 513 where the type takes a record and
 * takes it as "no parameters" where the type has none.
 *
 * A signature object (toolkit/pkcs1_sig.h) takes one final per init: after
 * a final that finished the digest (verify or sign), a further final, and
 * an update with data, answer 533 until the next init. */
int tk_verify_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel);
int tk_ctx_verify_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel);
int tk_private_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel);
int tk_ctx_private_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods,
                        const TkCancel *cancel);
int tk_verify_update(TkAlgorithm *alg, const uint8_t *in, uint32_t len, const TkCancel *cancel);
int tk_ctx_update(TkAlgorithm *alg, const uint8_t *in, uint32_t len, const TkCancel *cancel);
int tk_verify_final(TkAlgorithm *alg, const uint8_t *buf, uint32_t len, TkAlgorithm *random,
                    const TkCancel *cancel);
int tk_ctx_final(TkAlgorithm *alg, const uint8_t *buf, uint32_t len, TkAlgorithm *random,
                 const TkCancel *cancel);
/* a and b go to class slot 1 unchanged (the toolkit's own classes read a as
 * the cancel hook and b as the method list). */
int tk_alg_init_no_key(TkAlgorithm *alg, TkKey *key, const void *a, const void *b);
int tk_ctx_init_no_key(TkAlgorithm *alg, TkKey *key, const void *a, const void *b);
/* Class slot 3.  539 for a null or bad handle, 515 without a context, 517
 * for a context of a class without the slot (initialised or not), then 538
 * before an init; a random-generator object used in another process than
 * the one it was initialised or last seeded from the system in reseeds
 * first (548, see "Fork" above). */
int tk_random_generate(TkAlgorithm *random, uint8_t *out, uint32_t len, const TkCancel *cancel);

/* ==== method contexts ===================================================== */

typedef struct TkSelection TkSelection;
typedef struct TkMethod TkMethod;

/* Run for each candidate record of a method-list walk. */
typedef int (*TkSelectHandler)(TkSelection *sel, const void *keyInfo, uint32_t mode,
                               const TkMethodRecord *record, TkOwnerRecord *owner,
                               const TkCancel *cancel, TkMethodList methods);

struct TkSelection {
  const TkMethod *method;        /* the selected implementation */
  const void *algType;           /* identity that method records are matched against */
  void *param;                   /* handed to context_size and init */
  TkSelectHandler selectHandler; /* run for each candidate record */
  TkSecureBuffer implContext;    /* the implementation's context memory */
};

typedef struct TkContextMethods TkContextMethods;

/* The first four fields of every method context (extended contexts begin
 * with them). */
typedef struct TkContextHead {
  TkClassTag classTag; /* always tk_ctx_class_destroy */
  TkOwnerRecord *owner;
  TkSelection *selected; /* the selection chosen by the last init; cleared before each */
  const TkContextMethods *classMethods;
} TkContextHead;

typedef struct TkMethodContext {
  TkClassTag classTag;
  TkOwnerRecord *owner;
  TkSelection *selected;
  const TkContextMethods *classMethods;
  TkSelection selection;
  uint32_t mode; /* handed to the implementation's init */
} TkMethodContext;

/* The digest sub-context: a TkMethodContext without mode.  The random-
 * generator context has the same shape. */
typedef struct TkDigestContext {
  TkClassTag classTag;
  TkOwnerRecord *owner;
  TkSelection *selected;
  const TkContextMethods *classMethods;
  TkSelection selection;
} TkDigestContext;

/* ---- class method table -------------------------------------------------
 * `context` is the method context record (TkMethodContext, TkDigestContext
 * or an extended context).  A null slot answers 517: the context offers no
 * such operation.
 *
 * Slot routing of the toolkit's classes (x = null slot, answers 517):
 *
 *   slot  entry point          generic (tk_generic_class)            digest (tk_digest_class)
 *   0     teardown             release implContext, wipe record      release implContext, wipe record
 *   1     tk_alg_init_no_key   select, key kind 0, the key if any,   select with key kind 0, no key,
 *                              mode, b = methods, a = cancel         b = methods, a = cancel
 *   2     verify/private init  select, key kind 0, key, mode         select with key kind 0 (the key is
 *                                                                    passed on; digest records name no
 *                                                                    key form)
 *   3     tk_random_generate   x                                     x
 *   4     tk_verify_update     tk_method_update (TkMethod slot 2,    tk_method_update (TkMethod slot 2,
 *                              .stream form)                         .stream form)
 *   5     none                 x                                     x
 *   6     tk_verify_final      x                                     digest check: TkMethod slot 3
 *                                                                    (.keyed final) into 64 bytes; equal
 *                                                                    to buf -> 0, else 540
 *
 * tk_generic_private_class is tk_generic_class selecting with key kind 1.
 * Every init that succeeds sets `selected` to the context's own selection.
 *
 *   7     tk_cipher_update     x                                     x
 *   8     tk_cipher_final      x                                     x
 *
 * Slots 7 and 8 are the cipher family's (see "cipher family" below); a class
 * serves the family when both are set.
 *
 * Classes filled later (by their own modules; listed so the slots agree):
 *   PKCS #1 block contexts: slot 0 destroy, slot 2 init (both directions),
 *     slot 4 update, slot 6 final as their module fixes.
 *   signature context: 0 destroy, 2 verify init, 4 update (digest), 6 verify
 *     final (the verification road); sign init and sign final go in slots 1
 *     and 5 (slot 5 .signFinal; slot 1 holds an init_no_key-shaped adapter).
 *   random-generator context: 0 destroy, 1 init (select keyless), 3 generate
 *     (tk_method_final), 4 seed (tk_method_update).
 *   generation context: 0 destroy, 1 init; its other slots are its own.
 */
typedef int (*TkCtxInitNoKeyFn)(void *context, TkKey *key, const void *a, const void *b);
typedef int (*TkCtxInitFn)(void *context, TkKey *key, TkMethodList methods,
                           const TkCancel *cancel);
typedef int (*TkCtxGenerateFn)(void *context, uint8_t *out, uint32_t len, const TkCancel *cancel);
typedef int (*TkCtxUpdateFn)(void *context, const uint8_t *in, uint32_t len,
                             const TkCancel *cancel);
typedef int (*TkCtxSignFinalFn)(void *context, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                                TkAlgorithm *random, const TkCancel *cancel);
typedef int (*TkCtxFinalFn)(void *context, const uint8_t *buf, uint32_t len, TkAlgorithm *random,
                            const TkCancel *cancel);
/* The cipher family's update: output as the input is taken. */
typedef int (*TkCtxCipherUpdateFn)(void *context, uint8_t *out, uint32_t *outLen,
                                   uint32_t maxOut, const uint8_t *in, uint32_t inLen,
                                   const TkCancel *cancel);

struct TkContextMethods {
  void (*destroy)(void *context); /* 0: releases what the context holds and wipes the record */
  TkCtxInitNoKeyFn init_no_key;   /* 1 */
  TkCtxInitFn init;               /* 2 */
  TkCtxGenerateFn generate;       /* 3 */
  TkCtxUpdateFn update;           /* 4 */
  union {                         /* 5: tk_sign_final (signature contexts) */
    TkCtxSignFinalFn signFinal;
    TkCtxInitFn init;
    TkGenericFn other;
  } slot5;
  TkCtxFinalFn final; /* 6 */
  TkCtxCipherUpdateFn cipherUpdate; /* 7: tk_cipher_update */
  TkCtxSignFinalFn cipherFinal;     /* 8: tk_cipher_final */
};

/* ---- implementation table ------------------------------------------------
 * ctx is always the data pointer of the selection's implContext.  Every slot
 * answers an algorithm-tier code.  Each slot is a union of the shapes in
 * which the toolkit's classes call it; an implementation fills the member of
 * the class it serves, and that class reads the same member:
 *
 *   slot  keyed class (.keyed)                   digest class             random class
 *   0     context_size(&size, keyInfo, param,    .plain(&size, param,     .plain
 *         record, owner)                         record, owner)
 *   1     init(ctx, keyInfo, param, mode,        .digest(ctx, param,      .random(..., cancel,
 *         record, owner, cancel)                 record, owner, cancel)   methods)
 *   2     update(ctx, out, &outLen, maxOut,      .stream(ctx, data,       .stream (seed)
 *         in, inLen, cancel)                     len, cancel)
 *   3     final(ctx, out, &outLen, maxOut,       .keyed (same shape)      .generate(ctx, out,
 *         cancel)                                                         len, cancel)
 *   4     output_size(ctx, &size, inLen)         .digest(ctx, &size)      -
 *   5     .blockSize(ctx, &size)                 -                        .attach(&implContext)
 *   6     attach_cleanup .attach(&implContext)   (not used)               -
 *
 * `other` holds a routine of a class's own shape (the generation class). */
typedef int (*TkKeyedSizeFn)(uint32_t *size, const void *keyInfo, void *param,
                             const TkMethodRecord *record, TkOwnerRecord *owner);
typedef int (*TkPlainSizeFn)(uint32_t *size, void *param, const TkMethodRecord *record,
                             TkOwnerRecord *owner);
typedef int (*TkKeyedInitFn)(void *ctx, const void *keyInfo, void *param, uint32_t mode,
                             const TkMethodRecord *record, TkOwnerRecord *owner,
                             const TkCancel *cancel);
typedef int (*TkDigestInitFn)(void *ctx, void *param, const TkMethodRecord *record,
                              TkOwnerRecord *owner, const TkCancel *cancel);
typedef int (*TkRandomInitFn)(void *ctx, void *param, const TkMethodRecord *record,
                              TkOwnerRecord *owner, const TkCancel *cancel, TkMethodList methods);
typedef int (*TkKeyedUpdateFn)(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                               const uint8_t *in, uint32_t inLen, const TkCancel *cancel);
typedef int (*TkStreamUpdateFn)(void *ctx, const uint8_t *data, uint32_t len,
                                const TkCancel *cancel);
typedef int (*TkKeyedFinalFn)(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                              const TkCancel *cancel);
typedef int (*TkGenerateFn)(void *ctx, uint8_t *out, uint32_t len, const TkCancel *cancel);
typedef int (*TkKeyedOutputSizeFn)(void *ctx, uint32_t *size, uint32_t inLen);
typedef int (*TkDigestOutputSizeFn)(void *ctx, uint32_t *size);
typedef int (*TkBlockSizeFn)(void *ctx, uint32_t *size);
typedef int (*TkAttachCleanupFn)(TkSecureBuffer *implContext);

struct TkMethod {
  union {
    TkKeyedSizeFn keyed;
    TkPlainSizeFn plain;
    TkGenericFn other;
  } context_size; /* 0 */
  union {
    TkKeyedInitFn keyed;
    TkDigestInitFn digest;
    TkRandomInitFn random;
    TkGenericFn other;
  } init; /* 1 */
  union {
    TkKeyedUpdateFn keyed;
    TkStreamUpdateFn stream;
    TkGenericFn other;
  } update; /* 2 */
  union {
    TkKeyedFinalFn keyed;
    TkGenerateFn generate;
    TkGenericFn other;
  } final; /* 3 */
  union {
    TkKeyedOutputSizeFn keyed;
    TkDigestOutputSizeFn digest;
    TkGenericFn other;
  } output_size; /* 4 */
  union {
    TkBlockSizeFn blockSize;
    TkAttachCleanupFn attach;
    TkGenericFn other;
  } block_size; /* 5 */
  union {
    TkAttachCleanupFn attach;
    TkGenericFn other;
  } attach_cleanup; /* 6 (optional) */
};

/* Fifth word `table`: in the helper-table record an array of words indexed
 * by list position; in other records a block of words whose sixth word's
 * address is what gets published. */
typedef struct TkMethodHelper {
  uintptr_t words[4]; /* not read here */
  const uintptr_t *table;
} TkMethodHelper;

struct TkMethodRecord {
  const void *algType;              /* algorithm type served */
  uint32_t keyKind;                 /* 0 public side or no key, 1 private side */
  const TkKeyInfoType *keyInfoType; /* the key form needed; null = none */
  const TkMethod *method;
  const TkMethodHelper *helper;     /* or null */
};

/* Fixed descriptors, used only as identities: the algType of the
 * helper-table record, and the info type under which a helper is published. */
typedef struct TkIdentity {
  const char *name; /* distinct per identity, so no two can be folded */
} TkIdentity;
extern const TkIdentity tk_helper_table_type;
extern const TkIdentity tk_method_helper_info_type;

/* The toolkit's class tables (slot routing above). */
extern const TkContextMethods tk_generic_class;
extern const TkContextMethods tk_generic_private_class;
extern const TkContextMethods tk_digest_class;

void tk_ctx_class_destroy(void *context);
void tk_ctx_set_class(void *context, TkOwnerRecord *owner);
TkMethodContext *tk_method_context_init(TkMethodContext *context, TkOwnerRecord *owner,
                                        const void *algType, void *param);
/* tk_secbuf_destroy of the context's implContext (TkMethodContext or
 * TkDigestContext); the record itself is not touched otherwise. */
void tk_method_context_release(void *context);
TkDigestContext *digest_context_init(TkDigestContext *context, TkOwnerRecord *owner,
                                     const void *algType, void *param);
int digest_context_select(TkDigestContext *context, TkKey *key, TkMethodList methods,
                          const TkCancel *cancel);
int digest_context_final(TkDigestContext *context, uint8_t *out, uint32_t *outLen,
                         uint32_t maxOut, const TkCancel *cancel);
/* The following take a TkMethodContext or a TkDigestContext and call the
 * selected implementation in one form: tk_method_update slot 2 .stream,
 * tk_method_final slot 3 .generate, tk_method_output_size slot 4 .digest.
 * A class uses them only over implementations filled in that form (the
 * members of a slot share storage, so the form cannot be told apart). */
int tk_method_update(void *context, const uint8_t *in, uint32_t len, const TkCancel *cancel);
int tk_method_final(void *context, uint8_t *out, uint32_t len, const TkCancel *cancel);
int tk_method_output_size(void *context, uint32_t *size);
int tk_ctx_select_keyless(void *context, TkMethodList methods, const TkCancel *cancel);
/* Class slot 1 of the key-less classes (digest, random generator,
 * generation): tk_ctx_select_keyless with a = cancel, b = methods; on
 * success `selected` is the context's own selection.  The key is not used. */
int tk_ctx_init_keyless(void *context, TkKey *key, const void *a, const void *b);
int tk_methods_select(void *context, TkSelection *sel, uint32_t keyKind, TkKey *key, uint32_t mode,
                      TkMethodList methods, const TkCancel *cancel);
int tk_method_select_handler(TkSelection *sel, const void *keyInfo, uint32_t mode,
                             const TkMethodRecord *record, TkOwnerRecord *owner,
                             const TkCancel *cancel, TkMethodList methods);
int digest_select_handler(TkSelection *sel, const void *keyInfo, uint32_t mode,
                          const TkMethodRecord *record, TkOwnerRecord *owner,
                          const TkCancel *cancel, TkMethodList methods);
int tk_methods_push_helper(TkAlgorithm *alg, const void *algType, uint32_t keyKind,
                           const TkMethod *method, TkMethodList methods);
void *tk_info_make_method_context(const TkAlgInfoType *type, TkAlgorithm *alg);
void *digest_make_context(const TkAlgInfoType *type, TkAlgorithm *alg);
void *tk_null_context_make(const TkAlgInfoType *type, TkAlgorithm *alg);
void tk_cleanup_noop(void *anything);

/* ==== generation contexts ================================================= */
/* A generation context produces a key pair (or a value) through a generation
 * method: it draws fresh seed bytes from a random object before every
 * attempt, calls the method, and tries again with fresh bytes while the
 * method answers ALG_E_KEYGEN_FAILED (8), for at most 1,000 attempts; then
 * the request answers TK_E_KEYGEN_FAILED (547), so no random source,
 * however poor, keeps it running.  The cancel hook is asked before each
 * attempt (519 when it stops the run) and the seed bytes are wiped after
 * each.  A random-generator object whose parameters carry a modulus q (its
 * output reduced mod q cannot seed a key) is refused with 513 before
 * anything is drawn.
 *
 * Generation-method table: a TkMethod whose slots 0..3 hold, in their
 * .other members, routines of these shapes (algorithm-tier results). */
typedef int (*TkGenQueryFn)(uint32_t *contextSize, uint32_t *auxSize, uint32_t *seedLength,
                            const void **outputType, const TkKeyInfoType **publicType,
                            void *param, const TkMethodRecord *record, TkOwnerRecord *owner);
typedef int (*TkGenInitFn)(void *ctx, void *aux, void *param, const TkMethodRecord *record,
                           TkOwnerRecord *owner, uintptr_t reserved, const TkCancel *cancel);
/* On success *value is the generated value (for a key pair the private
 * key-info value). */
typedef int (*TkGenGenerateFn)(void *ctx, void *target, void *other, void **value,
                               const uint8_t *seed, const TkCancel *cancel);
/* slot 3 (optional): TkAttachCleanupFn. */

typedef struct TkGenContext {
  TkClassTag classTag;
  TkOwnerRecord *owner;
  TkSelection *selected;
  const TkContextMethods *classMethods; /* &tk_gen_class */
  TkSelection selection;                /* param: the generation parameters */
  const void *outputType;               /* type the generated value is stored under */
  const TkKeyInfoType *publicType;      /* public form of a generated key; null for values */
  TkSecureBuffer auxBuffer;             /* second buffer the method may ask for */
  TkSecureBuffer seedBuffer;            /* fresh seed bytes for each attempt */
  uint32_t seedLength;                  /* bytes drawn per attempt; 0 = no seed */
  uintptr_t reserved;                   /* passed to the method's init; not read */
  const TkMethodRecord *record;         /* the selected record (its init runs again after a key pair) */
} TkGenContext;

/* Slot 0 destroy, slot 1 init (select keyless; a = cancel, b = methods). */
extern const TkContextMethods tk_gen_class;

TkGenContext *gen_context_init(TkGenContext *context, TkOwnerRecord *owner, const void *algType,
                               void *param);
void *gen_make_context(const TkAlgInfoType *type, TkAlgorithm *alg);
void gen_context_destroy(void *context);
int gen_select_handler(TkSelection *sel, const void *keyInfo, uint32_t mode,
                       const TkMethodRecord *record, TkOwnerRecord *owner,
                       const TkCancel *cancel, TkMethodList methods);
/* The attempt loop over the selection of a TkGenContext. */
int gen_run(TkSelection *sel, void *target, void *other, void **value, TkAlgorithm *random,
            const TkCancel *cancel);
/* Both keys must be given (530), empty (526) and distinct (513); this is
 * checked before any seed is drawn.  A failure leaves both keys as they
 * were.  After every run (stored, failed or stopped) what the method holds
 * of it, the private key included, is wiped and the method is initialised
 * afresh (when that fails, the next request answers 514). */
int gen_key_pair(TkGenContext *context, TkKey *publicKey, TkKey *privateKey, TkAlgorithm *random,
                 const TkCancel *cancel);
int gen_value(TkGenContext *context, TkAlgorithm *alg, TkAlgorithm *random,
              const TkCancel *cancel);

/* Entry points.  Handle checks first (516 object, 530 key, 539 random
 * object); 515 without a context, 517 for a context of another class, 514
 * before an init. */
int tk_generate_init(TkAlgorithm *alg, TkMethodList methods, const TkCancel *cancel);
/* random must be a seeded random-generator object without a q (null: 539;
 * with a q: 513; nothing drawn either way); 547 once the attempts are used
 * up.  The keys and the run as for gen_key_pair: after every run, stored or
 * not, the generation method is initialised afresh, and when that fails the
 * object answers 514 to every request until the next successful
 * tk_generate_init. */
int tk_generate_key_pair(TkAlgorithm *alg, TkKey *publicKey, TkKey *privateKey,
                         TkAlgorithm *random, const TkCancel *cancel);

/* ==== random-generator contexts =========================================== */
/* A random-generator object: tk_alg_set_info(random, tk_info_sha1_random,
 * params or null) with a Sha1RandomParams (toolkit/random.h: q and a stored
 * seed, both optional, copied into object memory; a seed length other than 0
 * and 20..64, a negative length or a null pointer with a length -> 513),
 * then tk_random_init, then any number of tk_random_seed and
 * tk_random_generate calls.  The SHA-1 generator refuses to generate (533)
 * until it has absorbed 20 bytes of seed material or holds a stored seed.
 * Entry points: 539 for a random handle that is null or fails the object
 * check, 515 without a context, 517 for a context of another class, 514
 * before tk_random_init (tk_random_generate answers 538 there).  Used in
 * another process than the one it was initialised or last seeded from the
 * system in, the object absorbs fresh system bytes before it generates (see
 * "Fork" at the top); when the system source fails it answers
 * TK_E_SYSTEM_RANDOM (548). */

/* Slot 0 destroy, 1 init (select keyless), 3 generate (tk_method_final),
 * 4 seed (tk_method_update). */
extern const TkContextMethods tk_random_class;
/* The SHA-1 random-generator type (identity) and its getter (kind 0: set
 * with a Sha1RandomParams or null; a get with &tk_sha1_random_info_type
 * gives the copy in object memory, null after a set with null); its method
 * record offers sha1_random_method of toolkit/random.h. */
extern const TkAlgInfoType tk_sha1_random_info_type;
extern const TkMethodRecord sha1_random_record;
int tk_info_sha1_random(const void **descriptor);

int random_params_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info);
void *random_make_context(const TkAlgInfoType *type, TkAlgorithm *alg);
TkDigestContext *random_context_init(TkDigestContext *context, TkOwnerRecord *owner,
                                     const void *algType, void *param);
int random_select_handler(TkSelection *sel, const void *keyInfo, uint32_t mode,
                          const TkMethodRecord *record, TkOwnerRecord *owner,
                          const TkCancel *cancel, TkMethodList methods);

int tk_random_init(TkAlgorithm *random, TkMethodList methods, const TkCancel *cancel);
int tk_random_seed(TkAlgorithm *random, const uint8_t *data, uint32_t len,
                   const TkCancel *cancel);
/* Absorbs 32 bytes from getrandom(2) (short reads and interruptions are
 * retried); TK_E_SYSTEM_RANDOM when the system gives none. */
int tk_random_seed_from_system(TkAlgorithm *random, const TkCancel *cancel);

/* ==== signing ============================================================= */

/* Signing with an RSA private key through a signature object (the signature
 * type, tk_info_sig_alg of toolkit/pkcs1_sig.h, set on it):
 *
 *   tk_key_set_info(key, tk_info_rsa_private_key or tk_info_rsa_multiprime_key, &record);
 *   tk_sign_init(alg, key, tk_default_methods, cancel);
 *   tk_sign_update(alg, message, length, cancel);      any number of times
 *   tk_sign_final(alg, signature, &length, room, random, cancel);
 *
 * Each checks its handles first: 516 the object, 530 the key (a null key
 * too), 539 a random object that fails the object check (null is taken; the
 * signature needs none).  Then 513 for a null argument: update data with a
 * non-zero length, the final's outLen, or its out with room above 0.  Then
 * 515 when the object has no context and 517 unless it is a signature
 * object.  Update and final answer 514 unless the last init of the object
 * was a sign init.  Sign init runs the key-less init (class slot 1,
 * tk_alg_init_no_key(alg, key, cancel, methods)); a key without a private
 * part gives 527.  Final: room for fewer than k bytes (the modulus length)
 * gives 536 with *outLen = k and the message kept for a retry; any later
 * failure uses the message up (514 until a new init).  On success exactly k
 * bytes are written, and the final is the init's last: a second final, and
 * an update with data, answer 533 until the next init.  A failed sign init,
 * whichever step fails, keeps no implementation context: what an earlier
 * init left (the last key's private context among it) is wiped and
 * released. */
int tk_sign_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel);
int tk_sign_update(TkAlgorithm *alg, const uint8_t *in, uint32_t len, const TkCancel *cancel);
int tk_sign_final(TkAlgorithm *alg, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                  TkAlgorithm *random, const TkCancel *cancel);

/* The toolkit's method list, null-terminated: the SHA-1 digest, the raw RSA
 * public method and the RSA private method with blinding (toolkit/rsa.h),
 * the SHA-1 random generator (sha1_random_record) and RSA key generation
 * (rsa_keygen_record, toolkit/rsa_keygen.h). */
extern const TkMethodRecord *const tk_default_methods[];

/* ==== cipher family ======================================================
 *
 * One family of entry points for every encryption type (the PKCS #1 type 2
 * contexts and the ciphers alike):
 *
 *   tk_encrypt_init / tk_decrypt_init (alg, key, methods, cancel)
 *     516 bad algorithm object, 530 bad key (a null key passes), 515 no
 *     context, 517 a context whose class does not serve the family or not
 *     the direction asked for.  Encryption selects key kind 0, decryption
 *     key kind 1.  Both run class slot 2 with the requested direction in
 *     the owner record's `reserved` word (TK_CIPHER_ENCRYPT or
 *     TK_CIPHER_DECRYPT; 0 again when the init returns, and 0 on the roads of
 *     tk_verify_init and tk_private_init).  A failed init leaves the object
 *     uninitialised.
 *   tk_cipher_update (alg, out, &outLen, maxOut, in, inLen, cancel)
 *     class slot 7; outLen is the number of bytes written.
 *   tk_cipher_final (alg, out, &outLen, maxOut, random, cancel)
 *     class slot 8; random may be null (the ciphers never read it; a PKCS #1
 *     type 2 encryption final needs one and answers 539 without), else it
 *     must pass tk_random_check (539).
 *   Both: 516, 515, 517 as above, 514 before a successful init, 513 for a
 *   null outLen or a null out with maxOut above 0 (and for the update, a
 *   null in with inLen above 0).  Codes of the implementations reach the caller mapped
 *   (tk_alg_error_to_api): 6 -> 525, 10 -> 536, 11 -> 533, 12 -> 534,
 *   2 -> 513. */
#define TK_CIPHER_ENCRYPT 1u
#define TK_CIPHER_DECRYPT 2u

int tk_encrypt_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel);
int tk_decrypt_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel);
int tk_cipher_update(TkAlgorithm *alg, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                     const uint8_t *in, uint32_t inLen, const TkCancel *cancel);
int tk_cipher_final(TkAlgorithm *alg, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                    TkAlgorithm *random, const TkCancel *cancel);
/* The direction a class init was asked for: TK_CIPHER_ENCRYPT,
 * TK_CIPHER_DECRYPT, or 0 outside the cipher family. */
uint32_t tk_cipher_direction(const void *context);

#pragma GCC visibility pop

#ifdef __cplusplus
}

/* C++ conveniences: typed out-pointers for the void ** parameters. */
template <class T>
inline int tk_alloc(void *object, T **block, uint32_t size) {
  void *p = nullptr;
  int rc = tk_alloc(object, &p, size);
  *block = static_cast<T *>(p);
  return rc;
}
template <class T>
inline int tk_alloc_copy(void *object, T **block, const void *source, uint32_t size) {
  void *p = nullptr;
  int rc = tk_alloc_copy(object, &p, source, size);
  *block = static_cast<T *>(p);
  return rc;
}
template <class T>
inline int tk_alloc_adopt(void *object, T **block, uint32_t size) {
  void *p = *block;
  int rc = tk_alloc_adopt(object, &p, size);
  *block = static_cast<T *>(p);
  return rc;
}
template <class T>
inline int tk_realloc(void *object, T **block, uint32_t size) {
  void *p = *block;
  int rc = tk_realloc(object, &p, size);
  *block = static_cast<T *>(p);
  return rc;
}
template <class T>
inline int tk_info_find(void *object, T **value, const void *type) {
  void *p = nullptr;
  int rc = tk_info_find(object, &p, type);
  if (rc == 0) *value = static_cast<T *>(p);
  return rc;
}
template <class T>
inline int tk_alg_get_info(TkAlgorithm *alg, T **value, const TkAlgInfoType *type) {
  void *p = nullptr;
  int rc = tk_alg_get_info(alg, &p, type);
  if (rc == 0) *value = static_cast<T *>(p);
  return rc;
}
template <class T>
inline int tk_key_get_info(TkKey *key, T **value, const TkKeyInfoType *type) {
  void *p = nullptr;
  int rc = tk_key_get_info(key, &p, type);
  if (rc == 0) *value = static_cast<T *>(p);
  return rc;
}
#endif

#endif
