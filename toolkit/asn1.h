/* ASN.1 codec of the toolkit: a template-driven BER decoder and DER encoder.
 *
 * A template is a flat array of Asn1TemplateEntry records describing one
 * structure.  Constructed entries (SEQUENCE, SET, implicit tags) open a group
 * of member entries closed by an ASN1_T_END entry; an explicit wrapper and a
 * repeated entry (SEQUENCE OF / SET OF) take the single entry that follows
 * them (with its group) as their member.  Each entry names a slot: an index
 * into the caller's array of value pointers.
 *
 * Decoding walks input and template together and hands each element to the
 * entry's decode handler (with the value pointer) or, without a handler,
 * stores {element start, element length} into the TkItem the slot points to.
 * Nothing is copied: delivered values point into the input.
 *
 * Encoding collects items, measures them and writes the DER output from back
 * to front into one scratch buffer; SET and SET OF members are placed in DER
 * order.  Copies of content bytes made for the encoder are wiped when they are
 * released.
 *
 * Failures carry an error path naming the template elements from the
 * outermost to the failing one ("outer.list[2].value").
 *
 * All functions return 0 on success or an error code: the ASN.1 tier
 * 2048..2057 and 600 below, or a handler's or source's own code.
 */
#ifndef TKCRYPT_TOOLKIT_ASN1_H
#define TKCRYPT_TOOLKIT_ASN1_H

#include <stddef.h>
#include <stdint.h>

#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* ---- error tier ---------------------------------------------------------- */

enum {
  ASN1_E_TRUNCATED = 2048,       /* input ends inside a header or element */
  ASN1_E_BAD_ENCODING = 2049,    /* bad length bytes or content; nesting too deep */
  ASN1_E_OUTPUT_SHORT = 2050,    /* output too small; length sum overflows */
  ASN1_E_ALLOC = 2051,           /* allocation failed */
  ASN1_E_BAD_TEMPLATE = 2052,    /* template or argument unusable */
  ASN1_E_MISSING = 2053,         /* required member missing */
  ASN1_E_LENGTH_MISMATCH = 2054, /* members do not fill the content */
  ASN1_E_UNEXPECTED_TAG = 2055,  /* identifier differs from a required entry */
  ASN1_E_NO_READER = 2056,       /* chunked element does not fit, no reader */
  ASN1_E_NO_VALUE = 2057,        /* encoder: no value for a required entry */
  /* Outside the range above (its number is kept: stored programs rely on it):
   * the encoder's allocation list could not get memory; asn1_error_to_api
   * gives 518, asn1_error_to_alg passes it on unchanged. */
  ASN1_E_LIST_ALLOC = 600
};

/* Deepest nesting of indefinite-length elements that is followed when an
 * element is stepped over whole; one level deeper answers ASN1_E_BAD_ENCODING. */
#define ASN1_MAX_DEPTH 64

/* Maps an ASN.1-tier code onto the algorithm tier / the interface tier; every
 * other code passes unchanged. */
int asn1_error_to_alg(int code);
int asn1_error_to_api(int code);

/* ---- templates ------------------------------------------------------------ */

/* Bits 0..8 of flags: the identifier byte, or one of these kinds. */
#define ASN1_T_ANY 0x100u             /* encoder: slot holds a complete encoding */
#define ASN1_T_ANY_CONSTRUCTED 0x102u /* decoder: any element, taken whole */
#define ASN1_T_END 0x103u             /* closes a member group */
/* Option bits. */
#define ASN1_T_OPTIONAL 0x200u
#define ASN1_T_REPEATED 0x400u   /* SEQUENCE OF / SET OF */
#define ASN1_T_CHUNKED 0x800u    /* content may reach the handler in pieces */
#define ASN1_T_IMPLICIT 0x1000u  /* tagged entry is itself the SEQUENCE/SET */
#define ASN1_T_SORTED 0x2000u    /* encoder: sort members (with IMPLICIT) */
#define ASN1_T_INDEFINITE 0x4000u /* encoder: indefinite length */
#define ASN1_T_STREAMED 0x8000u  /* reader: window refilled around element */

/* Content-continues bit of a decode record's tagWord / an encode item. */
#define ASN1_MORE 0x800u

typedef struct Asn1DecodeRecord {
  uint32_t tagWord;        /* first identifier byte (| ASN1_MORE mid-chunks) */
  const uint8_t *afterTag; /* byte after the first identifier byte */
  uintptr_t userContext;
  const uint8_t *content;
  uint32_t contentLength;
  const uint8_t *element;
  uint32_t elementLength;
  char *errorPath; /* a failing handler may leave a tkmem_alloc'd path */
} Asn1DecodeRecord;

typedef struct Asn1Encoder Asn1Encoder;

typedef int (*Asn1DecodeHandler)(Asn1DecodeRecord *record, void *value);
typedef int (*Asn1EncodeHandler)(Asn1Encoder *encoder, uint32_t tagWord,
                                 const uint8_t *tagContinuation, void *value);

typedef struct Asn1TemplateEntry {
  uint32_t flags;
  Asn1DecodeHandler decodeHandler;
  Asn1EncodeHandler encodeHandler;
  uint32_t slotIndex;
  const char *name;
} Asn1TemplateEntry;

/* Slot value meaning "this member is absent". Only its address is used. */
extern const uint8_t ASN1_OMITTED[1];
#define ASN1_OMITTED_SLOT ((void *)ASN1_OMITTED)

/* Number of entries that belong to entry (the entry with its group). */
int asn1_group_length(uint32_t *count, const Asn1TemplateEntry *entry);
/* 1 when the entry's group holds a chunked or streamed entry, else 0. */
int asn1_template_needs_stream(const Asn1TemplateEntry *entry);

/* ---- error paths ------------------------------------------------------------ */

/* Prefixes child with the entry's name (and "[index]" when index != -1) into
 * *out; returns code.  child is taken over (resized or passed on). */
int asn1_error_path(int code, const Asn1TemplateEntry *entry, char *child, int32_t index,
                    char **out);
/* Removes the first dotted component of *path (null when none remains). */
void asn1_error_path_drop_first(char **path);
/* Wipes and releases a path string (null ignored). */
void asn1_error_path_free(char *path);

/* ---- streamed input ----------------------------------------------------------- */

typedef struct Asn1Source Asn1Source;
typedef struct Asn1SourceMethods {
  void *reserved;
  /* Delivers at most room bytes into destination, their number into *got;
   * a delivery short of room means the input has ended. */
  int (*read)(Asn1Source *source, uint8_t *destination, uint32_t *got, uint32_t room);
} Asn1SourceMethods;
struct Asn1Source {
  const Asn1SourceMethods *methods;
};

typedef struct Asn1Reader Asn1Reader;
typedef struct Asn1ReaderMethods {
  int (*fill)(Asn1Reader *reader, const uint8_t **input, uint32_t *length);
} Asn1ReaderMethods;

#define ASN1_READER_WINDOW 32000u

struct Asn1Reader {
  const Asn1ReaderMethods *methods;
  uint8_t *window;    /* null until the first refill; owner frees it */
  int32_t endOfInput; /* 1 once the source delivered short */
  uint32_t capacity;
  uint32_t filled;
  uint32_t position; /* next unread byte */
  Asn1Source *source;
};

/* Method table whose fill slot is asn1_reader_fill. */
extern const Asn1ReaderMethods asn1_reader_methods;
/* Sets up a reader over source (window null, counters 0). */
void asn1_reader_setup(Asn1Reader *reader, Asn1Source *source);

int asn1_reader_fill(Asn1Reader *reader, const uint8_t **input, uint32_t *length);
int asn1_reader_grow(Asn1Reader *reader, const uint8_t **input, uint32_t *length, uint32_t need);

/* ---- decoding ------------------------------------------------------------------ */

/* Decodes the element described by the template's first entry from
 * input[0..length); consumed (optional) receives its total length.  Bytes
 * after the element are not examined. */
int asn1_decode(const Asn1TemplateEntry *tmpl, uintptr_t userContext, const uint8_t *input,
                uint32_t length, uint32_t *consumed, void *const *slots);

/* The recursive worker.  With a reader, pass input null and length 0.
 * *errorPath receives the path string or null; free it with tkmem_free. */
int asn1_decode_template(const Asn1TemplateEntry *entry, uintptr_t userContext,
                         const uint8_t *input, uint32_t length, Asn1Reader *reader,
                         uint32_t *consumed, void *const *slots, char **errorPath);

/* One header: total (0 when indefinite), first identifier byte, number of
 * further identifier bytes, content item. */
int asn1_read_header(uint32_t *total, uint32_t *tag, uint32_t *extraTagBytes, TkItem *content,
                     const uint8_t *input, uint32_t length);
/* One definite-length element whose identifier is tag; content into content. */
int asn1_decode_expect_tag(uint32_t tag, const uint8_t *input, uint32_t length, TkItem *content);
/* Total length of the element at input, indefinite lengths included. */
int asn1_skip_indefinite(uint32_t *total, const uint8_t *input, uint32_t length);

/* Bit string value. */
typedef struct Asn1BitString {
  const uint8_t *data;
  int32_t length;
  int32_t unusedBits;
} Asn1BitString;

/* Decode handlers (value types in the comments); the _api twins map the
 * result with asn1_error_to_api. */
int asn1_item_copy(Asn1DecodeRecord *record, void *value); /* TkItem: content */
int asn1_item_copy_api(Asn1DecodeRecord *record, void *value);
int asn1_uint_decode(Asn1DecodeRecord *record, void *value); /* TkItem: magnitude */
int asn1_uint_decode_api(Asn1DecodeRecord *record, void *value);
int asn1_uint_decode_fixed(Asn1DecodeRecord *record, void *value); /* TkItem {buffer, size} */
int asn1_uint16_decode(Asn1DecodeRecord *record, void *value);     /* uint16_t */
int asn1_uint16_decode_api(Asn1DecodeRecord *record, void *value);
int asn1_uint16_expect(Asn1DecodeRecord *record, void *value); /* uint16_t expected */
int asn1_uint16_expect_api(Asn1DecodeRecord *record, void *value);
int asn1_bit_string_decode(Asn1DecodeRecord *record, void *value); /* Asn1BitString */
int asn1_bit_string_decode_api(Asn1DecodeRecord *record, void *value);

/* ---- encoding -------------------------------------------------------------------- */

typedef struct Asn1EncodeItem {
  const uint8_t *data;
  uint32_t length;
  uint32_t tagWord;
  const uint8_t *tagContinuation;
} Asn1EncodeItem;

typedef struct Asn1AllocEntry {
  void *block;
  uint32_t size;
  void (*cleanup)(void *block);
} Asn1AllocEntry;

typedef struct Asn1AllocList {
  uint32_t count;
  uint32_t capacity;
  Asn1AllocEntry *entries;
} Asn1AllocList;

typedef struct Asn1Sink Asn1Sink;
typedef struct Asn1SinkMethods {
  int (*write)(Asn1Sink *sink, const uint8_t *data, uint32_t length);
} Asn1SinkMethods;
struct Asn1Sink {
  const Asn1SinkMethods *methods;
};

/* Sink that allocates the result (one write). */
typedef struct Asn1GrowingSink {
  const Asn1SinkMethods *methods;
  TkItem *out;
} Asn1GrowingSink;
/* Sink into a caller buffer (one write). */
typedef struct Asn1FixedSink {
  const Asn1SinkMethods *methods;
  uint8_t *buffer;
  uint32_t *outLength;
  uint32_t capacity;
} Asn1FixedSink;

void der_sink_growing_init(Asn1GrowingSink *sink, TkItem *out);
int der_sink_growing_write(Asn1Sink *sink, const uint8_t *data, uint32_t length);
void der_sink_fixed_init(Asn1FixedSink *sink, uint8_t *buffer, uint32_t *outLength,
                         uint32_t capacity);
int der_sink_fixed_write(Asn1Sink *sink, const uint8_t *data, uint32_t length);

struct Asn1Encoder {
  Asn1AllocList *allocList;
  uint32_t itemCount;
  uint32_t itemCapacity;
  Asn1EncodeItem **items;
  uint32_t scratchSize;
  uint8_t *scratch;
  char *handlerErrorPath;
  Asn1Sink *sink;
};

/* Markers of group starts and sorted group ends (used by address).  A group
 * end marked ASN1_SORTED_MARKER (SET OF) orders its members by their whole
 * encodings, as octet strings; one marked ASN1_SET_MARKER (SET) orders them
 * by tag: class, then tag number (high tag numbers decoded), the constructed
 * bit ignored.  The decoder reads a SET's members in template order, so a
 * template that is to read DER back lists a SET's members in tag order. */
extern const uint8_t ASN1_GROUP_MARKER[1];
extern const uint8_t ASN1_SORTED_MARKER[1];
extern const uint8_t ASN1_SET_MARKER[1];

/* Encodes into a new block (item receives it; free with tkmem_free).
 * Interface-tier result. userContext is not used. */
int der_encode_alloc(const Asn1TemplateEntry *tmpl, uintptr_t userContext, void *const *slots,
                     TkItem *item);
/* Encodes into buffer; ASN.1-tier result. */
int der_encode_fixed(const Asn1TemplateEntry *tmpl, uintptr_t userContext, void *const *slots,
                     uint8_t *buffer, uint32_t capacity, uint32_t *outLength);
/* One element (low tag number) into a new block. */
int der_encode_tlv(uint32_t tag, const uint8_t *data, uint32_t length, uint8_t **out,
                   uint32_t *outLength);
/* Writes (or, with a null destination, measures) identifier, continuation
 * bytes, DER length and optionally the content. */
int der_write_header(uint8_t *destination, uint32_t *size, uint32_t room, uint32_t tagWord,
                     const uint8_t *tagContinuation, const uint8_t *content,
                     uint32_t contentLength);

int der_encoder_init(Asn1Encoder *encoder, Asn1Sink *sink);
void der_encoder_destroy(Asn1Encoder *encoder);
int der_encode_template(Asn1Encoder *encoder, const Asn1TemplateEntry *entry, void *const *slots,
                        char **errorPath);

int der_add_item(Asn1Encoder *encoder, uint32_t tagWord, const uint8_t *tagContinuation,
                 const uint8_t *data, uint32_t length);
int der_add_item_copy(Asn1Encoder *encoder, uint32_t tagWord, const uint8_t *tagContinuation,
                      const uint8_t *data, uint32_t length);
int der_open_group(Asn1Encoder *encoder, uint32_t tagWord, const Asn1TemplateEntry *entry);
int der_close_group(Asn1Encoder *encoder);
int der_flush(Asn1Encoder *encoder);
int der_measure(uint32_t *total, uint32_t *count, Asn1EncodeItem *const *items);
int der_write_backwards(uint8_t *destination, uint32_t *written, uint32_t room, uint32_t *count,
                        Asn1EncodeItem *const *items, uint32_t last);
int der_set_find_position(uint32_t *position, const uint8_t *element, uint32_t elementLength,
                          const uint8_t *placed, uint32_t placedLength);
/* The same by tag order (SET): the offset of the first placed element whose
 * tag is not below the element's. */
int der_set_find_tag_position(uint32_t *position, const uint8_t *element, uint32_t elementLength,
                              const uint8_t *placed, uint32_t placedLength);

/* Allocation list of the encoder (600 on every allocation failure). */
int asn1_alloc_list_new(Asn1AllocList **head);
int asn1_alloc_list_free(Asn1AllocList **holder);
void asn1_alloc_list_release(Asn1AllocList *head, int wipe);
int asn1_alloc(Asn1AllocList *head, uint32_t size, void **block);
int asn1_alloc_copy(Asn1AllocList *head, uint32_t size, const void *source, void **block);
int asn1_alloc_list_add0(Asn1AllocList *head, uint32_t size, void *block);
int asn1_alloc_list_add(Asn1AllocList *head, uint32_t size, void *block, void (*cleanup)(void *));

/* Encode handlers; the _api twins map the result with asn1_error_to_api. */
int asn1_item_encode(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value);
int asn1_item_encode_api(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value);
int asn1_uint_encode(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value);
int asn1_uint_encode_api(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value);
int asn1_uint16_encode(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value);
int asn1_uint16_encode_api(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value);
int asn1_bit_string_encode(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value);
int asn1_bit_string_encode_api(Asn1Encoder *e, uint32_t tagWord, const uint8_t *tc, void *value);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
