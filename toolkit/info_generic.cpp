// Generic info handlers: byte-item keys, algorithm identifiers, parameter
// records and the add-on types.
#include "toolkit/info_generic.h"

#include "bignum/tkmem.h"
#include "toolkit/tk_internal.h"

namespace {

// Stops at the first difference, so its running time depends on the data; here it compares object
// identifiers and fixed parameter encodings. With n 0 it answers true without touching either
// pointer. Callers compare the lengths first, because only one length is passed.
bool same_bytes(const uint8_t *a, const uint8_t *b, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Works because methods is the first member of TkAlgIdType, so a handler reached through the
// general descriptor can get back to the larger one. The precondition is that type really is the
// head of a TkAlgIdType; nothing checks this at run time.
const TkAlgIdType *as_alg_id(const TkAlgInfoType *type) {
  return reinterpret_cast<const TkAlgIdType *>(type);
}

// The implementation memory of alg's method context, or null when there is
// no initialised method context whose memory can hold size bytes.
// The parameter fields at the start of the selected implementation's memory,
// for the implementations that the type lists as beginning with them.
// 514: no initialised method context; 542: this implementation's memory is
// not laid out that way (or the context is not a method context).
int param_fields(const TkAlgInfoType *type, TkAlgorithm *alg, TkParamFields **fields) {
  if (!alg->context) return TK_E_NOT_INITIALISED;
  const TkSelection *sel = tkinternal::context_selection(alg);
  // A null selection has two causes, told apart by the class tag: a method context with nothing
  // selected is reported as not initialised, while a context of another class can never carry
  // parameter fields and is reported as unsupported.
  if (!sel) {
    const TkContextHead *head = static_cast<const TkContextHead *>(alg->context);
    return head->classTag == tk_ctx_class_destroy ? TK_E_NOT_INITIALISED : TK_E_INFO_UNSUPPORTED;
  }
  if (!sel->method || !sel->implContext.data) return TK_E_NOT_INITIALISED;
  const TkParamType *t = reinterpret_cast<const TkParamType *>(type);
  bool listed = false;
  // Implementations are matched by the address of their TkMethod, not by content. A null list
  // counts as empty, so nothing matches and the answer is the unsupported code.
  for (const TkMethod *const *m = t->implementations; m && *m; ++m) listed = listed || *m == sel->method;
  // Both tests must pass before the cast below: being listed vouches for the layout, and the
  // length shows that the memory is large enough for all the fields.
  if (!listed || sel->implContext.length < sizeof(TkParamFields)) return TK_E_INFO_UNSUPPORTED;
  *fields = static_cast<TkParamFields *>(sel->implContext.data);
  return 0;
}

// Parameter copies are wiped before they go back to the heap.
void free_params(TkItem &params) {
  // The length test keeps a negative length from turning into a huge size_t in the fill. The item
  // is reset afterwards, so the caller is not left with a dangling pointer.
  if (params.data && params.length > 0) tkmem_fill(params.data, 0, static_cast<size_t>(params.length));
  tkmem_free(params.data);
  params.data = nullptr;
  params.length = 0;
}

// Guards the casts to TkChainContext and TkChain16Context in the block setters. It checks the
// class tag only; which of the two layouts applies is decided by the ALLOW flag that the setter
// tests.
bool is_method_context(const TkAlgorithm *alg) {
  return alg->context &&
         static_cast<const TkContextHead *>(alg->context)->classTag == tk_ctx_class_destroy;
}

}  // namespace

namespace {

// Fixed infos read by the add-ons: each set stores a zeroed copy of a word
// array (filled from info when given) in object memory.
template <uint32_t Words>
int word_array_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  // With Words 22 and 8-byte pointers this is a block of 176 bytes, and a non-null info must have
  // that many readable bytes. The array is pushed by pointer, so tk_linked_item_set can later find
  // this same block and write into it.
  void **words = nullptr;
  int rc = tk_alloc(alg, &words, Words * sizeof(void *));
  if (rc) return rc;
  if (info)
    tkmem_copy(words, info, Words * sizeof(void *));
  else
    tkmem_fill(words, 0, Words * sizeof(void *));
  return tk_info_push(alg, type, words);
}

// Copies only the record itself, the function pointer and the arg word. Whatever arg refers to
// stays the caller's and must remain valid for as long as the callback can run.
int callback_record_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  if (!info) return TK_E_BAD_INFO;
  TkCallbackInfo *copy = nullptr;
  int rc = tk_alloc_copy(alg, &copy, info, sizeof(TkCallbackInfo));
  if (rc) return rc;
  return tk_info_push(alg, type, copy);
}

}  // namespace

extern "C" {

// ---- byte-item key type -------------------------------------------------------

static int byte_item_derive(void **, TkKey *) { return TK_E_KEY_INFO_FORM; }

// A byte-item key can be set but not computed from another form of the key: the derive slot
// answers TK_E_KEY_INFO_FORM whatever key it is given.
static const TkKeyInfoType kByteItemType = {tk_byte_item_set, byte_item_derive};

int tk_info_byte_item(const void **descriptor) {
  *descriptor = &kByteItemType;
  // The return value is the kind, not an error code: 1 for this key-info getter, while the
  // algorithm-info getters further down return 0.
  return 1;
}

// Keeps the data pointer as it is; only the small TkItem around it is allocated here. That is why
// data must already belong to the object, as the copy made by tk_byte_item_set does.
int tk_byte_item_store(void *obj, uint8_t *data, int32_t length) {
  TkItem *item = nullptr;
  int rc = tk_alloc(obj, &item, sizeof(TkItem));
  if (rc) return rc;
  item->data = data;
  item->length = length;
  return tk_info_push(obj, &kByteItemType, item);
}

// An empty item is valid, even with null data. Negative lengths are refused before the cast to
// uint32_t, where -1 would become 4294967295.
int tk_byte_item_set(TkKey *key, const void *info) {
  const TkItem *src = static_cast<const TkItem *>(info);
  if (!src || src->length < 0 || (!src->data && src->length)) return TK_E_BAD_INFO;
  uint8_t *copy = nullptr;
  int rc = tk_alloc_copy(key, &copy, src->data, static_cast<uint32_t>(src->length));
  if (rc) return rc;
  return tk_byte_item_store(key, copy, src->length);
}

// ---- algorithm identifiers ---------------------------------------------------------

static const uint8_t kNullBytes[2] = {0x05, 0x00};
// The cast only satisfies the non-const data member of TkItem. The bytes are constant and shared,
// so nobody may write through this item or free it; tk_fixed_params_get hands out a copy instead.
const TkItem kNullParameters = {const_cast<uint8_t *>(kNullBytes), 2};

// The fourth column is the index into the slots array, so the arrays built in tk_alg_id_set and
// tk_alg_id_get must keep the order sequence, OID, parameters.
const Asn1TemplateEntry asn1_alg_id_template[] = {
    {0x30, nullptr, nullptr, 0, "algorithmIdentifier"},
    {0x06, asn1_item_copy, asn1_item_encode, 1, "algorithm"},
    {ASN1_T_ANY_CONSTRUCTED | ASN1_T_OPTIONAL, nullptr, nullptr, 2, "parameters"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};

// Decodes the identifier, checks that its OID is the one this descriptor stands for, then leaves
// the parameters to the descriptor's handler. That handler passes the result on to the related
// type, so the object ends up configured as if the related info had been set directly.
int tk_alg_id_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  const TkAlgIdType *t = as_alg_id(type);
  const TkItem *in = static_cast<const TkItem *>(info);
  if (!in || !in->data || in->length <= 0) return TK_E_BAD_INFO;
  TkItem oid{nullptr, 0}, params{nullptr, 0};
  void *slots[] = {nullptr, &oid, &params};
  int rc = asn1_decode(asn1_alg_id_template, 0, in->data, static_cast<uint32_t>(in->length),
                       nullptr, slots);
  if (rc) return asn1_error_to_api(rc);
  // The length comparison comes first, so same_bytes reads no further than either OID and a mere
  // prefix does not match: a 5-byte OID is refused by a 9-byte descriptor even if its bytes agree.
  if (static_cast<uint32_t>(oid.length) != t->oidLength ||
      !same_bytes(oid.data, t->oid, t->oidLength))
    return TK_E_BAD_ALG_ID;
  // When the optional element is missing, params is still the empty item it was initialised to,
  // and the handler decides whether that is acceptable.
  return t->paramHandlers->set(type, alg, &params);
}

// Passes on related instead of type, because the related type's function expects its own
// descriptor. A related type without a make_context keeps the current context.
void *tk_alg_id_make_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  const TkAlgInfoType *related = as_alg_id(type)->related;
  if (!related->methods->make_context) return alg->context;
  return related->methods->make_context(related, alg);
}

// The reverse of tk_alg_id_set: the handler produces the parameters on the heap, they are encoded
// together with the descriptor's OID, and the result moves into object memory. *value is written
// only after every step has succeeded.
int tk_alg_id_get(const TkAlgInfoType *type, void **value, TkAlgorithm *alg) {
  const TkAlgIdType *t = as_alg_id(type);
  TkItem params{nullptr, 0};
  int rc = t->paramHandlers->get(type, &params, alg);
  if (rc) {
    // A handler may fail after it has already filled the item, so it is released on this path too.
    free_params(params);
    return rc;
  }
  TkItem *out = nullptr;
  rc = tk_alloc(alg, &out, sizeof(TkItem));
  if (rc == 0) {
    TkItem oid{const_cast<uint8_t *>(t->oid), static_cast<int32_t>(t->oidLength)};
    void *slots[] = {nullptr, &oid, &params};
    out->data = nullptr;
    out->length = 0;
    rc = der_encode_alloc(asn1_alg_id_template, 0, slots, out);
    // der_encode_alloc leaves a block of its own in out->data; adopting it ties the block to the
    // object, so the caller of the getter has nothing to free.
    if (rc == 0) rc = tk_alloc_adopt(alg, &out->data, static_cast<uint32_t>(out->length));
    if (rc == 0) *value = out;
  }
  free_params(params);
  return rc;
}

const TkAlgInfoMethods tk_alg_id_methods = {tk_alg_id_set, tk_alg_id_make_context, tk_alg_id_get,
                                            0};

int tk_fixed_params_set(const TkAlgInfoType *type, TkAlgorithm *alg, const TkItem *params) {
  const TkAlgIdType *t = as_alg_id(type);
  // Missing parameters are accepted even where the descriptor has a fixed encoding. With
  // kNullParameters both an absent element and 05 00 pass, while 04 00 is refused. A descriptor
  // without fixedParams accepts only the absent form.
  const bool absent = !params || params->length == 0 || !params->data;
  if (!absent) {
    const TkItem *fixed = t->fixedParams;
    if (!fixed || params->length != fixed->length ||
        !same_bytes(params->data, fixed->data, static_cast<uint32_t>(fixed->length)))
      return TK_E_BAD_DATA;
  }
  // The parameters carry no information beyond having matched, so the related type is set with a
  // null info.
  return t->related->methods->set(t->related, alg, nullptr);
}

int tk_fixed_params_get(const TkAlgInfoType *type, TkItem *params, TkAlgorithm *alg) {
  const TkAlgIdType *t = as_alg_id(type);
  void *value = nullptr;
  // The value itself is not used. The call only makes the export fail when the object cannot
  // supply the related info, so no identifier is produced for an algorithm the object was not set
  // to.
  int rc = tk_alg_get_info(alg, &value, t->related);
  if (rc) return rc;
  const TkItem *fixed = t->fixedParams;
  const uint32_t n = fixed ? static_cast<uint32_t>(fixed->length) : 0;
  // Asks for at least one byte, so that a null result can only mean a failed allocation and not an
  // empty parameter encoding.
  uint8_t *copy = static_cast<uint8_t *>(tkmem_alloc(n ? n : 1));
  if (!copy) return TK_E_ALLOC;
  if (n) tkmem_copy(copy, fixed->data, n);
  params->data = copy;
  params->length = static_cast<int32_t>(n);
  return 0;
}

const TkAlgIdParamHandlers tk_fixed_params_handlers = {tk_fixed_params_set, tk_fixed_params_get};

// Expects a complete OCTET STRING element: 04 08 followed by 8 bytes, 10 bytes in all. Absent
// parameters go to the decoder as zero bytes, so the decoder picks the error for them.
int tk_octet8_params_set(const TkAlgInfoType *type, TkAlgorithm *alg, const TkItem *params) {
  const TkAlgIdType *t = as_alg_id(type);
  TkItem content{nullptr, 0};
  const uint32_t n = params && params->data && params->length > 0
                         ? static_cast<uint32_t>(params->length)
                         : 0;
  int rc = asn1_decode_expect_tag(0x04, n ? params->data : nullptr, n, &content);
  if (rc) return asn1_error_to_api(rc);
  // The related type receives a bare pointer without a length, so the size has to be enforced
  // here.
  if (content.length != 8) return TK_E_BAD_DATA;
  return t->related->methods->set(t->related, alg, content.data);
}

int tk_octet8_params_get(const TkAlgInfoType *type, TkItem *params, TkAlgorithm *alg) {
  const TkAlgIdType *t = as_alg_id(type);
  void *value = nullptr;
  int rc = tk_alg_get_info(alg, &value, t->related);
  if (rc) return rc;
  // The related value is read as exactly 8 bytes below, so a null value must be caught first.
  if (!value) return TK_E_BAD_INFO;
  uint32_t len = 0;
  rc = der_encode_tlv(0x04, static_cast<const uint8_t *>(value), 8, &params->data, &len);
  params->length = static_cast<int32_t>(len);
  return asn1_error_to_api(rc);
}

const TkAlgIdParamHandlers tk_octet8_params_handlers = {tk_octet8_params_set,
                                                        tk_octet8_params_get};

// ---- parameter records -----------------------------------------------------------------

int tk_param_pair_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  const TkParamPair *pair = static_cast<const TkParamPair *>(info);
  // Both limits are inclusive and belong to the record, so they are checked before the object is
  // looked at: a bad pair gives TK_E_BAD_INFO even on an uninitialised object.
  if (!pair || pair->value > 512 || pair->mode > 3) return TK_E_BAD_INFO;
  TkParamFields *f = nullptr;
  int rc = param_fields(type, alg, &f);
  if (rc) return rc;
  // 0 and 3 are the "keep" values, which lets a caller change one field alone: {256, 3} sets
  // pairValue to 256 and leaves pairMode as it was.
  if (pair->value != 0) f->pairValue = pair->value;
  if (pair->mode != 3) f->pairMode = pair->mode;
  return 0;
}

int tk_param_pair_get(const TkAlgInfoType *type, void **value, TkAlgorithm *alg) {
  TkParamFields *f = nullptr;
  int rc = param_fields(type, alg, &f);
  if (rc) return rc;
  TkParamPair *out = nullptr;
  rc = tk_alloc(alg, &out, sizeof(TkParamPair));
  if (rc) return rc;
  out->value = f->pairValue;
  out->mode = f->pairMode;
  *value = out;
  return 0;
}

int tk_param_record_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  const TkParamRecord *r = static_cast<const TkParamRecord *>(info);
  if (!r || r->count > 256 || r->flag < 0 || r->flag > 2 || r->flag2 > 2 || r->dataLength > 1023)
    return TK_E_BAD_INFO;
  TkParamFields *f = nullptr;
  int rc = param_fields(type, alg, &f);
  if (rc) return rc;
  // The count is only compared with the implementation's own limit and is not stored. With
  // recordMax 64, a count of 100 passes the general limit of 256 but is refused here.
  if (r->count > f->recordMax) return TK_E_BAD_INFO;
  if (r->flag != 2) {
    // Turning the flag off (0) is allowed on every listed implementation; turning it on (1) needs
    // recordSupport to be nonzero.
    if (r->flag != 0 && f->recordSupport == 0) return TK_E_BAD_INFO;
    f->recordFlag = r->flag;
  }
  if (r->dataLength > 0) {
    if (!r->data) return TK_E_BAD_INFO;
    // The first data gets a new block and later calls grow it. With 10 bytes held and 6 more
    // arriving, the block is resized to 16, the new bytes go to offset 10 and the length becomes
    // 16.
    if (!f->recordData) {
      f->recordDataLength = 0;
      rc = tk_alloc(alg, &f->recordData, r->dataLength);
    } else {
      rc = tk_realloc(alg, &f->recordData, f->recordDataLength + r->dataLength);
    }
    if (rc) {
      // After a failed allocation the accumulated length is dropped, so later calls do not count
      // on earlier bytes still being there.
      f->recordDataLength = 0;
      return rc;
    }
    tkmem_copy(f->recordData + f->recordDataLength, r->data, r->dataLength);
    f->recordDataLength += r->dataLength;
  }
  if (r->flag2 != 2) f->recordFlag2 = r->flag2;
  return 0;
}

// Reports the limits and flags, not what was accumulated: count comes back as recordMax, and data
// is null with length 0 even after earlier calls appended bytes.
int tk_param_record_get(const TkAlgInfoType *type, void **value, TkAlgorithm *alg) {
  TkParamFields *f = nullptr;
  int rc = param_fields(type, alg, &f);
  if (rc) return rc;
  TkParamRecord *out = nullptr;
  rc = tk_alloc(alg, &out, sizeof(TkParamRecord));
  if (rc) return rc;
  *out = TkParamRecord{f->recordMax, f->recordFlag, nullptr, 0, f->recordFlag2};
  *value = out;
  return 0;
}

// ---- add-on types ----------------------------------------------------------------------------

void *tk_context_get(const TkAlgInfoType *, TkAlgorithm *alg) { return alg->context; }

int tk_block8_set(const TkAlgInfoType *, TkAlgorithm *alg, const void *block) {
  // The flag is tested together with the context class because the cast below relies on both. A
  // wrong state gives TK_E_NO_INFO before the block pointer is examined.
  if (!(alg->flags & TK_ALG_ALLOW_BLOCK8) || !is_method_context(alg)) return TK_E_NO_INFO;
  if (!block) return TK_E_BAD_INFO;
  TkChainContext *ctx = static_cast<TkChainContext *>(alg->context);
  tkmem_copy(ctx->ivBytes, block, 8);
  // Stores a back pointer to the object beside the block; the object must therefore stay at this
  // address while the context uses it.
  ctx->attachedObject = alg;
  return 0;
}

int tk_block16_set(const TkAlgInfoType *, TkAlgorithm *alg, const void *block) {
  if (!(alg->flags & TK_ALG_ALLOW_BLOCK16) || !is_method_context(alg)) return TK_E_NO_INFO;
  if (!block) return TK_E_BAD_INFO;
  // Same steps as in tk_block8_set, but the block lies in the 16-byte layout, so the two flags
  // must not be mixed up when a context is set up.
  TkChain16Context *ctx = static_cast<TkChain16Context *>(alg->context);
  tkmem_copy(ctx->block, block, 16);
  ctx->attachedObject = alg;
  return 0;
}

int tk_info_reject(const TkAlgInfoType *, TkAlgorithm *, const void *) { return TK_E_BAD_ALG_ID; }
int tk_info_unsupported(const TkAlgInfoType *, TkAlgorithm *, const void *) {
  return TK_E_INFO_UNSUPPORTED;
}

// The fields are set, make_context, get and the object flag that goes with the type. A null get
// means the info cannot be read back through the getter slot.
static const TkAlgInfoMethods kCallbackRecordMethods = {callback_record_set, nullptr, nullptr,
                                                        TK_ALG_ALLOW_CALLBACK};
static const TkAlgInfoMethods kLinkBaseMethods = {word_array_set<1>, nullptr, nullptr,
                                                  TK_ALG_ALLOW_LINKED};
// The array needs 22 words because tk_linked_item_set writes up to index 21.
static const TkAlgInfoMethods kLinkTargetMethods = {word_array_set<22>, nullptr, nullptr,
                                                    TK_ALG_ALLOW_LINKED};
static const TkAlgInfoType kCallbackRecordType = {&kCallbackRecordMethods};
static const TkAlgInfoType kLinkBaseType = {&kLinkBaseMethods};
static const TkAlgInfoType kLinkTargetType = {&kLinkTargetMethods};

int tk_info_callback_record(const void **d) {
  *d = &kCallbackRecordType;
  return 0;
}
int tk_info_link_base(const void **d) {
  *d = &kLinkBaseType;
  return 0;
}
int tk_info_link_target(const void **d) {
  *d = &kLinkTargetType;
  return 0;
}

static const TkAlgInfoMethods kLinkedItemMethods = {tk_linked_item_set, tk_context_get, nullptr,
                                                    TK_ALG_ALLOW_LINKED};
static const TkAlgInfoType kLinkedItemType = {&kLinkedItemMethods};

int tk_linked_item_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  const TkItem *item = static_cast<const TkItem *>(info);
  void *present = nullptr;
  // An object takes one linked item. Once the type is present, a further set succeeds without
  // looking at the new item and without changing anything.
  if (tk_info_find(alg, &present, type) == 0) return 0;
  void **base = nullptr;
  // The base array must have been set beforehand, since its first word receives the item. This is
  // checked before the item, so a missing base gives TK_E_NO_INFO whatever the item is.
  if (tk_info_find(alg, &base, &kLinkBaseType) != 0 || !base) return TK_E_NO_INFO;
  if (!item || item->length < 0 || (!item->data && item->length)) return TK_E_BAD_INFO;
  TkItem *linked = nullptr;
  int rc = tk_alloc(alg, &linked, sizeof(TkItem));
  if (rc) return rc;
  linked->length = item->length;
  linked->data = nullptr;
  base[0] = linked;
  rc = tk_alloc_copy(alg, &linked->data, item->data, static_cast<uint32_t>(item->length));
  if (rc) return rc;
  // Closes the window for linked infos now that the item is in place; the base and target types
  // depend on the same flag.
  alg->flags &= ~TK_ALG_ALLOW_LINKED;
  void **target = nullptr;
  // The target array is optional, and the item is still pushed without it.
  if (tk_info_find(alg, &target, &kLinkTargetType) == 0 && target) {
    // Word 16 is filled only if it is still null, so a value supplied with the target info wins.
    // Word 21 is overwritten whenever the item's first byte is 0x02. Both point at the object's
    // copy, not at the caller's data.
    if (!target[16]) target[16] = linked->data;
    if (item->length > 0 && item->data[0] == 0x02) target[21] = linked->data;
  }
  return tk_info_push(alg, type, linked);
}

// Stores nothing itself: it looks up the record pushed earlier by callback_record_set and hands it
// the current context and the new info. The callback's return value becomes the result of the set.
int tk_callback_info_set(const TkAlgInfoType *, TkAlgorithm *alg, const void *info) {
  if (!(alg->flags & TK_ALG_ALLOW_CALLBACK)) return TK_E_NO_INFO;
  TkCallbackInfo *cb = nullptr;
  int rc = tk_info_find(alg, &cb, &kCallbackRecordType);
  if (rc) return rc;
  if (!cb->fn) return TK_E_BAD_INFO;
  return cb->fn(alg->context, cb->arg, info);
}

static const TkAlgInfoMethods kBlock8Methods = {tk_block8_set, tk_context_get, nullptr,
                                                TK_ALG_ALLOW_BLOCK8};
static const TkAlgInfoMethods kBlock16Methods = {tk_block16_set, tk_context_get, nullptr,
                                                 TK_ALG_ALLOW_BLOCK16};
static const TkAlgInfoMethods kCallbackMethods = {tk_callback_info_set, tk_context_get, nullptr,
                                                  TK_ALG_ALLOW_CALLBACK};
// Not tied to an ALLOW flag, unlike the other add-ons; param_fields decides on each call whether
// the object can take the parameters.
static const TkAlgInfoMethods kParamPairMethods = {tk_param_pair_set, tk_context_get,
                                                   tk_param_pair_get, TK_ADDON_ANY_TIME};
static const TkAlgInfoMethods kParamRecordMethods = {tk_param_record_set, tk_context_get,
                                                     tk_param_record_get, TK_ADDON_ANY_TIME};
static const TkAlgInfoType kBlock8Type = {&kBlock8Methods};
static const TkAlgInfoType kBlock16Type = {&kBlock16Methods};
static const TkAlgInfoType kCallbackType = {&kCallbackMethods};
// No implementation of this library begins its memory with the parameter
// fields: the built-in types list none and answer 542 on every object.
static const TkMethod *const kNoParamImplementations[] = {nullptr};
// A TkParamType can serve as a TkAlgInfoType because its first member is the methods pointer;
// param_fields casts back to reach the list.
static const TkParamType kParamPairType = {&kParamPairMethods, kNoParamImplementations};
static const TkParamType kParamRecordType = {&kParamRecordMethods, kNoParamImplementations};

int tk_info_block8(const void **d) {
  *d = &kBlock8Type;
  return 0;
}
int tk_info_block16(const void **d) {
  *d = &kBlock16Type;
  return 0;
}
int tk_info_linked_item(const void **d) {
  *d = &kLinkedItemType;
  return 0;
}
int tk_info_callback(const void **d) {
  *d = &kCallbackType;
  return 0;
}
int tk_info_param_pair(const void **d) {
  *d = &kParamPairType;
  return 0;
}
int tk_info_param_record(const void **d) {
  *d = &kParamRecordType;
  return 0;
}

}  // extern "C"
