/* Info handlers shared by many info types.
 *
 * - the byte-item key type (a key that is just a byte string);
 * - algorithm-identifier types: accept and produce the AlgorithmIdentifier of
 *   a related algorithm-info type, with parameter handlers for fixed
 *   parameters and for an 8-byte OCTET STRING;
 * - saved state: export of an implementation's state as a tagged blob and
 *   restore of it into a fresh object (key-less and private-direction);
 * - parameter records kept in an implementation context;
 * - add-on types that complete an initialised object (8- or 16-byte block,
 *   linked item, callback);
 * - handlers that only answer a code, and a make_context keeping the context.
 *
 * Handlers have the argument orders of the slots they fill (tk.h) and answer
 * interface-tier codes.
 */
#ifndef TKCRYPT_TOOLKIT_INFO_GENERIC_H
#define TKCRYPT_TOOLKIT_INFO_GENERIC_H

#include <stddef.h>
#include <stdint.h>

#include "toolkit/asn1.h"
#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* ---- byte-item key type ------------------------------------------------ */

/* Key-info getter, kind 1: set with a TkItem (the bytes are copied); a get
 * with the getter's descriptor gives a TkItem in key memory. */
int tk_info_byte_item(const void **descriptor);
int tk_byte_item_set(TkKey *key, const void *item /* TkItem */);
/* Pushes a TkItem {data, length} (allocated in obj's memory) under the
 * byte-item type; data must already be object memory. */
int tk_byte_item_store(void *obj, uint8_t *data, int32_t length);

/* ---- algorithm identifiers ------------------------------------------------- */

typedef struct TkAlgIdParamHandlers {
  /* params: the whole parameters element, empty when absent */
  int (*set)(const TkAlgInfoType *type, TkAlgorithm *alg, const TkItem *params);
  /* params receives a tkmem_alloc'd encoding that the caller frees */
  int (*get)(const TkAlgInfoType *type, TkItem *params, TkAlgorithm *alg);
} TkAlgIdParamHandlers;

/* Algorithm-identifier type descriptor. */
typedef struct TkAlgIdType {
  const TkAlgInfoMethods *methods; /* &tk_alg_id_methods */
  uintptr_t unused[2];
  const uint8_t *oid;      /* content bytes of the OBJECT IDENTIFIER */
  uint32_t oidLength;
  const TkAlgIdParamHandlers *paramHandlers;
  const TkAlgInfoType *related; /* the algorithm-info type identified */
  const TkItem *fixedParams;    /* tk_fixed_params_*: the one parameter encoding */
} TkAlgIdType;

/* The NULL parameter item (05 00) shared by the identifiers whose parameters
 * are fixed to NULL. */
extern const TkItem kNullParameters;

/* AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER,
 * parameters ANY OPTIONAL }.  Slot 0 null, slot 1 the OID content (TkItem),
 * slot 2 the whole parameters element (TkItem; empty when absent). */
extern const Asn1TemplateEntry asn1_alg_id_template[];

int tk_alg_id_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info /* TkItem */);
void *tk_alg_id_make_context(const TkAlgInfoType *type, TkAlgorithm *alg);
/* *value: a TkItem in object memory holding the DER encoding. */
int tk_alg_id_get(const TkAlgInfoType *type, void **value, TkAlgorithm *alg);
extern const TkAlgInfoMethods tk_alg_id_methods;

int tk_fixed_params_set(const TkAlgInfoType *type, TkAlgorithm *alg, const TkItem *params);
int tk_fixed_params_get(const TkAlgInfoType *type, TkItem *params, TkAlgorithm *alg);
extern const TkAlgIdParamHandlers tk_fixed_params_handlers;

/* Related type's value: a pointer to 8 bytes. */
int tk_octet8_params_set(const TkAlgInfoType *type, TkAlgorithm *alg, const TkItem *params);
int tk_octet8_params_get(const TkAlgInfoType *type, TkItem *params, TkAlgorithm *alg);
extern const TkAlgIdParamHandlers tk_octet8_params_handlers;

/* ---- saved state --------------------------------------------------------------
 *
 * Blob: an 8-byte tag, then the n bytes of the implementation memory.  The
 * tag is 4 bytes naming the flavour and 4 bytes (big-endian) naming the
 * implementation, so a blob is only ever restored into the implementation
 * that wrote it, at the same size.  Only implementations listed with a
 * TkStateLayout can be exported and restored: a field holding a pointer
 * (for SHA-1 its block routine) is never taken from the blob; it keeps the
 * value that the restoring init derived, and exports carry zeros there. */

typedef struct TkStateLayout {
  const TkMethod *method; /* the implementation */
  uint32_t contextSize;   /* its implementation memory */
  uint32_t id;            /* nonzero; carried in the tag */
  uint32_t keepOffset;    /* re-derived field: offset and length (0: none) */
  uint32_t keepLength;
} TkStateLayout;

/* Saved-state type descriptor. */
typedef struct TkSavedStateType {
  const TkAlgInfoMethods *methods;
  uint8_t flavour[4];                 /* first half of the tag */
  const TkStateLayout *const *layouts; /* null-terminated */
} TkSavedStateType;

/* The built-in flavours; their layouts list SHA-1.  Algorithm-info getters
 * (kind 0) of marker types: set with null info (not read), a get gives null;
 * the state itself comes from tk_saved_state_get / tk_private_state_get. */
int tk_info_saved_state(const void **descriptor);         /* kind 0, key-less */
int tk_info_private_saved_state(const void **descriptor); /* kind 0, private */

/* Export: item {blob in object memory, n + 8}; the same block is refilled
 * (and resized when the implementation's size changed) by later exports. */
int tk_saved_state_get(TkAlgorithm *alg, TkItem *item);
int tk_private_state_get(TkAlgorithm *alg, TkItem *item);
/* Restore into a fresh object: sets the saved-state type, initialises with
 * the method list last, then takes the blob.  Failure after the init leaves
 * the object uninitialised. 513: blob not of this flavour, implementation or
 * size; 542: the selected implementation cannot be restored. */
int tk_alg_restore_state(TkAlgorithm *alg, const void *ignored, const TkItem *blob,
                         TkMethodList last);
int tk_alg_restore_private_state(TkAlgorithm *alg, const void *ignored, const TkItem *blob,
                                 TkMethodList last);
/* The same with an explicit saved-state descriptor (getter of its own). */
int tk_saved_state_export(TkAlgorithm *alg, const TkSavedStateType *type, TkItem *item);
int tk_saved_state_restore(TkAlgorithm *alg, TkInfoGetter getter, const TkItem *blob,
                           TkMethodList last);

/* ---- parameter records ----------------------------------------------------------
 * The parameter pair and record types write into the start of the selected
 * implementation's memory, which must begin with TkParamFields.  A type
 * descriptor lists the implementations laid out that way (as the saved-state
 * types list their layouts); on any other implementation, or on a context
 * that is not a method context, their set and get answer 542.  No
 * implementation of this library uses these fields, so the built-in types
 * (tk_info_param_pair, tk_info_param_record) list none; an implementation
 * that does defines a TkParamType of its own with the handlers below. */

typedef struct TkParamPair {
  uint32_t value; /* 0..512; 0 keeps the current one */
  uint32_t mode;  /* 0..3; 3 keeps the current one */
} TkParamPair;

typedef struct TkParamRecord {
  uint32_t count;      /* at most 256 (and at most recordMax) */
  int32_t flag;        /* 0..2; 2 keeps */
  const uint8_t *data; /* appended to the accumulated data */
  uint32_t dataLength; /* at most 1023 */
  uint32_t flag2;      /* 0..2; 2 keeps */
} TkParamRecord;

typedef struct TkParamFields {
  uint32_t pairValue;
  uint32_t pairMode;
  uint32_t recordMax;
  uint32_t recordSupport;
  int32_t recordFlag;
  uint8_t *recordData; /* object memory */
  uint32_t recordDataLength;
  uint32_t recordFlag2;
} TkParamFields;

/* Parameter type descriptor: accepted at any time (TK_ADDON_ANY_TIME). */
typedef struct TkParamType {
  const TkAlgInfoMethods *methods;
  const TkMethod *const *implementations; /* null-terminated */
} TkParamType;

int tk_param_pair_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *pair);
int tk_param_pair_get(const TkAlgInfoType *type, void **value, TkAlgorithm *alg);
int tk_param_record_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *record);
int tk_param_record_get(const TkAlgInfoType *type, void **value, TkAlgorithm *alg);
/* Algorithm-info getters (kind 0), accepted at any time: set with a
 * TkParamPair / TkParamRecord; on every built-in object set and get answer
 * 542 (514 before an init). */
int tk_info_param_pair(const void **descriptor);
int tk_info_param_record(const void **descriptor);

/* ---- add-on types ------------------------------------------------------------------ */

/* Contexts that take the 8- or 16-byte block: a TkMethodContext followed by
 * the attached object and the block. */
typedef struct TkChainContext {
  TkMethodContext base;
  TkAlgorithm *attachedObject;
  uint8_t ivBytes[8];
} TkChainContext;
typedef struct TkChain16Context {
  TkMethodContext base;
  TkAlgorithm *attachedObject;
  uint8_t block[16];
} TkChain16Context;

typedef struct TkCallbackInfo {
  uintptr_t arg;
  int (*fn)(void *context, uintptr_t arg, const void *info);
} TkCallbackInfo;

void *tk_context_get(const TkAlgInfoType *type, TkAlgorithm *alg);
int tk_block8_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *block);
int tk_block16_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *block);
int tk_linked_item_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *item);
int tk_callback_info_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info);
int tk_info_reject(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info);      /* 541 */
int tk_info_unsupported(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info); /* 542 */

/* Add-on getters (kind 0).  Their sets write into the object's context and
 * keep no value, so a get answers 535.  block8: 8 bytes, the next message's
 * IV, on a DES object holding its IV; block16 (16 bytes), linked item (a
 * TkItem) and callback (what the callback record's function reads): no
 * built-in object allows them (515). */
int tk_info_block8(const void **descriptor);      /* while TK_ALG_ALLOW_BLOCK8 */
int tk_info_block16(const void **descriptor);     /* while TK_ALG_ALLOW_BLOCK16 */
int tk_info_linked_item(const void **descriptor); /* while TK_ALG_ALLOW_LINKED */
int tk_info_callback(const void **descriptor);    /* while TK_ALG_ALLOW_CALLBACK */
/* The fixed infos the add-ons read: the callback record (value a
 * TkCallbackInfo, copied in), the linked item's base (value: a word array
 * whose first word receives the item) and its second info (value: a word
 * array of at least 22 words; null info gives zeros).  Getters of kind 0;
 * a get with the getter's descriptor gives the copy in object memory. */
int tk_info_callback_record(const void **descriptor);
int tk_info_link_base(const void **descriptor);
int tk_info_link_target(const void **descriptor);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
