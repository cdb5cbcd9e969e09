// Method contexts: the generic and digest classes, the method-list walk,
// helper publication and the error map.
#include <cstdint>

#include "toolkit/tk.h"
#include "toolkit/tk_internal.h"

namespace {

// Every context record begins with the head and, for the toolkit's own
// classes, continues with the selection; TkDigestContext is that prefix.
TkDigestContext *prefix_of(void *context) { return static_cast<TkDigestContext *>(context); }

// Codes that stop the method walk in tk_methods_select at once. Any other failure only rules out
// the current record, so the next one still gets its turn. A method that reports cancellation with
// code 1 ends up here, because the table below turns 1 into TK_E_RESERVED_519.
bool ends_walk(int code) {
  return code == TK_E_ALLOC || code == TK_E_RESERVED_519 || code == TK_E_RESERVED_523;
}

// For results that come straight from a method's slots. Helpers such as tk_secbuf_resize are
// returned without it, since passing a toolkit code through the table a second time would distort
// it.
int map(int code) { return code == 0 ? 0 : tk_alg_error_to_api(code); }

// Indexed by a method's result code. The 21 entries cover 0 to 20, so the bound in
// tk_alg_error_to_api has to change together with the size here.
constexpr int kErrorTable[21] = {
    0,                   // 0 success
    TK_E_RESERVED_519,   // 1 cancelled: ends the walk
    TK_E_BAD_INFO,       // 2 bad argument
    TK_E_RESERVED_521,   // 3 even exponent
    TK_E_RESERVED_522,   // 4 exponent size
    TK_E_BAD_DATA,       // 5
    TK_E_BAD_LENGTH,     // 6
    TK_E_RESERVED_528,   // 7 modulus this implementation cannot take
    TK_E_RESERVED_547,   // 8 key generation failed
    TK_E_INTERNAL,       // 9 reserved
    TK_E_OUTPUT_SHORT,   // 10
    TK_E_RESERVED_533,   // 11 bad state
    TK_E_RESERVED_534,   // 12 key length the cipher rejects
    TK_E_INTERNAL,       // 13 reserved
    TK_E_INTERNAL,       // 14 reserved
    TK_E_INTERNAL,       // 15 reserved
    TK_E_ALLOC,          // 16
    TK_E_RESERVED_550,   // 17 exponent one
    TK_E_INTERNAL,       // 18 reserved
    TK_E_INTERNAL,       // 19 reserved
    TK_E_INTERNAL,       // 20 reserved
};

// ---- generic class --------------------------------------------------------

int generic_select(void *context, TkKey *key, TkMethodList methods, const TkCancel *cancel,
                   uint32_t keyKind) {
  auto *ctx = static_cast<TkMethodContext *>(context);
  int rc = tk_methods_select(ctx, &ctx->selection, keyKind, key, ctx->mode, methods, cancel);
  // Set on success alone. After a failed selection it is selection.method, nulled at the start of
  // the walk, that says nothing is selected.
  if (rc == 0) ctx->selected = &ctx->selection;
  return rc;
}

// The implementation context is released first because the fill erases the pointer to it. The
// record itself is not freed here. Zeroing also clears classMethods, so a second
// tk_ctx_class_destroy on the same memory finds no class and does nothing.
void generic_destroy(void *context) {
  tk_method_context_release(context);
  tkmem_fill(context, 0, sizeof(TkMethodContext));
}

// The two untyped arguments arrive in the opposite order to generic_init: a is the cancel object
// and b the method list. Swapping the casts would still compile.
int generic_init_no_key(void *context, TkKey *key, const void *a, const void *b) {
  return generic_select(context, key, static_cast<TkMethodList>(b),
                        static_cast<const TkCancel *>(a), 0);
}

int generic_init(void *context, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  return generic_select(context, key, methods, cancel, 0);
}

// Differs from the public pair in the key kind alone: 1 here, 0 there. The walk skips records
// whose keyKind is not equal to it, so this decides which implementations can be found.
int generic_private_init_no_key(void *context, TkKey *key, const void *a, const void *b) {
  return generic_select(context, key, static_cast<TkMethodList>(b),
                        static_cast<const TkCancel *>(a), 1);
}

int generic_private_init(void *context, TkKey *key, TkMethodList methods,
                         const TkCancel *cancel) {
  return generic_select(context, key, methods, cancel, 1);
}

// ---- digest class ---------------------------------------------------------

void digest_destroy(void *context) {
  tk_method_context_release(context);
  // The size must be that of TkDigestContext: the generic record carries a mode as well, and
  // clearing that much here could run past a digest record.
  tkmem_fill(context, 0, sizeof(TkDigestContext));
}

// The key goes into the walk, which fetches key info from it if a record names a keyInfoType, but
// digest_select_handler ignores the result.
int digest_init(void *context, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  auto *ctx = static_cast<TkDigestContext *>(context);
  int rc = digest_context_select(ctx, key, methods, cancel);
  if (rc == 0) ctx->selected = &ctx->selection;
  return rc;
}

// Finishes the digest and compares it with the expected bytes.
int digest_check_final(void *context, const uint8_t *buf, uint32_t len, TkAlgorithm *random,
                       const TkCancel *cancel) {
  (void)random;
  // The array size is passed on as maxOut, so 64 bytes is the largest digest this check can
  // handle.
  uint8_t digest[64];
  uint32_t digestLength = 0;
  int rc = digest_context_final(static_cast<TkDigestContext *>(context), digest, &digestLength,
                                sizeof digest, cancel);
  if (rc == 0) {
    // Lengths are settled before any byte is compared. With a 32-byte digest and len 20 the answer
    // is TK_E_SIGNATURE straight away, and the loop below never reads past either buffer. A null
    // buf is accepted only when both lengths are 0.
    if (digestLength > sizeof digest || digestLength != len || (len != 0 && buf == nullptr)) {
      rc = TK_E_SIGNATURE;
    } else {
      unsigned diff = 0;
      // Differences are gathered over the whole length instead of stopping at the first, so the
      // running time does not tell where the bytes part. For example 0x5A against 0x58 leaves bit
      // 0x02 set in diff, and later equal bytes cannot clear it.
      for (uint32_t i = 0; i < len; ++i) diff |= static_cast<unsigned>(digest[i] ^ buf[i]);
      if (diff != 0) rc = TK_E_SIGNATURE;
    }
  }
  // Reached on failure too, so the computed digest does not stay on the stack after a mismatch or
  // a failed final.
  tkmem_fill(digest, 0, sizeof digest);
  return rc;
}

}  // namespace

extern "C" {

// These identities are recognised by address, not by their text: tk_methods_push_helper compares a
// record's algType with this object's address.
const TkIdentity tk_helper_table_type = {"helper table"};
const TkIdentity tk_method_helper_info_type = {"method helper"};

// For keys of kind 0. The empty cipher slots make check_cipher_class refuse such a context with
// TK_E_WRONG_KIND.
const TkContextMethods tk_generic_class = {
    .destroy = generic_destroy,
    .init_no_key = generic_init_no_key,
    .init = generic_init,
    .generate = nullptr,
    .update = tk_method_update,
    .slot5 = {.other = nullptr},
    .final = nullptr,
    .cipherUpdate = nullptr,
    .cipherFinal = nullptr,
};

// Shares everything with the generic class except the two inits, which look for records of key
// kind 1.
const TkContextMethods tk_generic_private_class = {
    .destroy = generic_destroy,
    .init_no_key = generic_private_init_no_key,
    .init = generic_private_init,
    .generate = nullptr,
    .update = tk_method_update,
    .slot5 = {.other = nullptr},
    .final = nullptr,
    .cipherUpdate = nullptr,
    .cipherFinal = nullptr,
};

// The final slot verifies against expected bytes and does not hand out the digest;
// digest_context_final is the one that writes it to a caller's buffer.
const TkContextMethods tk_digest_class = {
    .destroy = digest_destroy,
    .init_no_key = tk_ctx_init_keyless,
    .init = digest_init,
    .generate = nullptr,
    .update = tk_method_update,
    .slot5 = {.other = nullptr},
    .final = digest_check_final,
    .cipherUpdate = nullptr,
    .cipherFinal = nullptr,
};

int tk_alg_error_to_api(int code) {
  // Negative codes become very large here, -1 turning into 4294967295, so the single upper bound
  // below also keeps them away from the table.
  const auto u = static_cast<uint32_t>(code);
  // Key generation's prime count: a size the implementation cannot take.
  if (code == ALG_E_PRIME_COUNT) return TK_E_RESERVED_528;
  if (u > 20u) return TK_E_INTERNAL;
  return kErrorTable[u];
}

// Runs the destroy of whichever class the context carries. Its address doubles as the class tag:
// tk_ctx_set_class stores it and the entry points pass it to tk_ctx_check, so contexts of
// different classes share one tag and must be told apart by classMethods.
void tk_ctx_class_destroy(void *context) {
  const TkContextMethods *cls = static_cast<TkContextHead *>(context)->classMethods;
  if (cls != nullptr && cls->destroy != nullptr) cls->destroy(context);
}

// Fills in the tag and the owner but leaves classMethods alone; the caller has to set that before
// the context is used or destroyed.
void tk_ctx_set_class(void *context, TkOwnerRecord *owner) {
  auto *head = static_cast<TkContextHead *>(context);
  head->classTag = tk_ctx_class_destroy;
  head->owner = owner;
}

// Works on the caller's storage, or allocates a record when context is null; null is returned only
// when that allocation fails. The param pointer is stored as given and handed to the method later,
// so what it points to must outlive the context's use.
TkMethodContext *tk_method_context_init(TkMethodContext *context, TkOwnerRecord *owner,
                                        const void *algType, void *param) {
  if (context == nullptr) {
    context = static_cast<TkMethodContext *>(tkmem_alloc(sizeof(TkMethodContext)));
    if (context == nullptr) return nullptr;
  }
  tk_ctx_set_class(context, owner);
  context->selected = nullptr;
  // The key kind 0 class is the default. A context meant for private keys needs classMethods
  // replaced after this call.
  context->classMethods = &tk_generic_class;
  context->selection.method = nullptr;
  context->selection.algType = algType;
  context->selection.param = param;
  context->selection.selectHandler = tk_method_select_handler;
  tk_secbuf_clear(&context->selection.implContext);
  context->mode = 0;
  return context;
}

// Serves both the generic and the digest record, because the selection sits at the same place in
// each. Only the implementation context is released, not the record around it.
void tk_method_context_release(void *context) {
  tk_secbuf_destroy(&prefix_of(context)->selection.implContext);
}

TkDigestContext *digest_context_init(TkDigestContext *context, TkOwnerRecord *owner,
                                     const void *algType, void *param) {
  if (context == nullptr) {
    context = static_cast<TkDigestContext *>(tkmem_alloc(sizeof(TkDigestContext)));
    if (context == nullptr) return nullptr;
  }
  tk_ctx_set_class(context, owner);
  context->selected = nullptr;
  context->classMethods = &tk_digest_class;
  context->selection.method = nullptr;
  context->selection.algType = algType;
  context->selection.param = param;
  // This handler reads the method's slots in their digest form, without key info or mode, so it
  // must go with records that describe digests.
  context->selection.selectHandler = digest_select_handler;
  tk_secbuf_clear(&context->selection.implContext);
  return context;
}

// Does not set context->selected; digest_init does that itself once this succeeds.
int digest_context_select(TkDigestContext *context, TkKey *key, TkMethodList methods,
                          const TkCancel *cancel) {
  return tk_methods_select(context, &context->selection, 0, key, 0, methods, cancel);
}

int digest_context_final(TkDigestContext *context, uint8_t *out, uint32_t *outLen,
                         uint32_t maxOut, const TkCancel *cancel) {
  const TkMethod *method = context->selection.method;
  // The method is null until a selection has succeeded, and again after a later one fails, so a
  // final cannot run on a half-prepared context.
  if (method == nullptr) return TK_E_NOT_INITIALISED;
  if (method->final.keyed == nullptr) return TK_E_WRONG_KIND;
  return map(method->final.keyed(context->selection.implContext.data, out, outLen, maxOut,
                                 cancel));
}

int tk_method_update(void *context, const uint8_t *in, uint32_t len, const TkCancel *cancel) {
  return tkinternal::method_update(context, in, len, cancel);
}

// Uses the final slot in its generate form, where the caller fixes the length beforehand and no
// output length comes back, unlike digest_context_final.
int tk_method_final(void *context, uint8_t *out, uint32_t len, const TkCancel *cancel) {
  TkSelection &sel = prefix_of(context)->selection;
  const TkMethod *method = sel.method;
  if (method == nullptr) return TK_E_NOT_INITIALISED;
  if (method->final.generate == nullptr) return TK_E_WRONG_KIND;
  return map(method->final.generate(sel.implContext.data, out, len, cancel));
}

int tk_method_output_size(void *context, uint32_t *size) {
  TkSelection &sel = prefix_of(context)->selection;
  const TkMethod *method = sel.method;
  if (method == nullptr) return TK_E_NOT_INITIALISED;
  if (method->output_size.digest == nullptr) return TK_E_WRONG_KIND;
  return map(method->output_size.digest(sel.implContext.data, size));
}

// The init_no_key of both the digest and the generation class. It touches only the shared prefix,
// so it suits either record. As in the generic variant, a is the cancel object and b the method
// list.
int tk_ctx_init_keyless(void *context, TkKey *key, const void *a, const void *b) {
  (void)key;
  TkDigestContext *ctx = prefix_of(context);
  int rc = tk_ctx_select_keyless(ctx, static_cast<TkMethodList>(b),
                                 static_cast<const TkCancel *>(a));
  if (rc == 0) ctx->selected = &ctx->selection;
  return rc;
}

int tk_ctx_select_keyless(void *context, TkMethodList methods, const TkCancel *cancel) {
  return tk_methods_select(context, &prefix_of(context)->selection, 0, nullptr, 0, methods,
                           cancel);
}

// Tries the records in list order and stops at the first whose handler succeeds, so the order of
// the list is the order of preference. Each matching record reuses the same sel->implContext,
// which is why sel->method is filled in only after success.
int tk_methods_select(void *context, TkSelection *sel, uint32_t keyKind, TkKey *key, uint32_t mode,
                      TkMethodList methods, const TkCancel *cancel) {
  // The selection is being redone: until a record succeeds there is none.
  sel->method = nullptr;
  if (methods == nullptr || methods[0] == nullptr) return TK_E_NO_METHOD;
  TkOwnerRecord *owner = static_cast<TkContextHead *>(context)->owner;
  // Keeps the latest failure of a matching record. If the only match fails with TK_E_NOT_SUPPORTED
  // and the rest do not match, that code is returned; TK_E_NO_METHOD means that no record matched
  // at all.
  int result = TK_E_NO_METHOD;
  for (TkMethodList r = methods; *r != nullptr; ++r) {
    const TkMethodRecord *record = *r;
    // algType is compared by address, so the list must name the very descriptor object the context
    // was made with.
    if (record->algType != sel->algType || record->keyKind != keyKind) continue;
    void *keyInfo = nullptr;
    if (record->keyInfoType != nullptr) {
      int rc = tk_key_get_info(key, &keyInfo, record->keyInfoType);
      if (rc != 0) {
        if (ends_walk(rc)) return rc;
        // This record cannot use the key's form, but a later one for the same algorithm may ask
        // for another keyInfoType.
        result = rc;
        continue;
      }
    }
    result = sel->selectHandler(sel, keyInfo, mode, record, owner, cancel, methods);
    if (result == 0) {
      sel->method = record->method;
      return 0;
    }
    if (ends_walk(result)) return result;
  }
  return result;
}

// Prepares a keyed method in a fixed order: ask for the context size, resize the buffer, attach
// the cleanup, run the init. Each step depends on the one before, since attach and init both need
// the buffer at its final size.
int tk_method_select_handler(TkSelection *sel, const void *keyInfo, uint32_t mode,
                             const TkMethodRecord *record, TkOwnerRecord *owner,
                             const TkCancel *cancel, TkMethodList methods) {
  (void)methods;
  const TkMethod *method = record->method;
  if (method == nullptr || method->context_size.keyed == nullptr || method->init.keyed == nullptr)
    return TK_E_NOT_SUPPORTED;
  uint32_t size = 0;
  int rc = method->context_size.keyed(&size, keyInfo, sel->param, record, owner);
  if (rc != 0) return map(rc);
  rc = tk_secbuf_resize(&sel->implContext, size);
  if (rc != 0) return rc;
  // Optional. It is given the whole secure buffer and not just the data, so that it can register a
  // cleanup there.
  if (method->attach_cleanup.attach != nullptr) {
    rc = method->attach_cleanup.attach(&sel->implContext);
    if (rc != 0) return map(rc);
  }
  return map(method->init.keyed(sel->implContext.data, keyInfo, sel->param, mode, record, owner,
                                cancel));
}

// The digest counterpart of tk_method_select_handler: no key info, no mode and no cleanup to
// attach.
int digest_select_handler(TkSelection *sel, const void *keyInfo, uint32_t mode,
                          const TkMethodRecord *record, TkOwnerRecord *owner,
                          const TkCancel *cancel, TkMethodList methods) {
  (void)keyInfo;
  (void)mode;
  (void)methods;
  const TkMethod *method = record->method;
  if (method == nullptr || method->context_size.plain == nullptr || method->init.digest == nullptr)
    return TK_E_NOT_SUPPORTED;
  uint32_t size = 0;
  int rc = method->context_size.plain(&size, sel->param, record, owner);
  if (rc != 0) return map(rc);
  rc = tk_secbuf_resize(&sel->implContext, size);
  if (rc != 0) return rc;
  return map(method->init.digest(sel->implContext.data, sel->param, record, owner, cancel));
}

// Publishes the helper block of the record that was selected. A return of 0 also covers the cases
// with nothing to publish, so callers cannot tell from it whether anything was pushed.
int tk_methods_push_helper(TkAlgorithm *alg, const void *algType, uint32_t keyKind,
                           const TkMethod *method, TkMethodList methods) {
  if (methods == nullptr) return 0;
  const TkMethodRecord *match = nullptr;
  uint32_t position = 0;
  for (uint32_t i = 0; methods[i] != nullptr; ++i) {
    const TkMethodRecord *record = methods[i];
    // The first helper table ends the search, and it counts only when it stands after the match.
    // In a list of A, B and a table, with B selected, position is 1 and table[1] decides; a zero
    // there means no helper. The table needs an entry for each list position up to the match.
    if (record->algType == &tk_helper_table_type) {
      if (match == nullptr) return 0;
      const TkMethodHelper *table = record->helper;
      if (table == nullptr || table->table == nullptr || table->table[position] == 0) return 0;
      // A matched record without a helper block has nothing to publish.
      if (match->helper == nullptr || match->helper->table == nullptr) return 0;
      return tk_info_push(alg, &tk_method_helper_info_type,
                          const_cast<uintptr_t *>(&match->helper->table[5]));
    }
    // The first match wins: once match is set, a duplicate record further on changes neither it
    // nor position.
    if (match == nullptr && record->algType == algType && record->keyKind == keyKind &&
        record->method == method) {
      match = record;
      position = i;
    }
  }
  return 0;
}

void *tk_info_make_method_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  void *value = nullptr;
  if (tk_info_find(alg, &value, type) != 0) return nullptr;
  // The type's address becomes the algType that the walk looks for, and the value found on the
  // object becomes the method's param.
  return tk_method_context_init(nullptr, &alg->owner, type, value);
}

void *digest_make_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  return digest_context_init(nullptr, &alg->owner, type, nullptr);
}

// A placeholder for types without a method: three pointers holding a tag, the owner and null.
void *tk_null_context_make(const TkAlgInfoType *type, TkAlgorithm *alg) {
  (void)type;
  auto **record = static_cast<void **>(tkmem_alloc(3 * sizeof(void *)));
  if (record == nullptr) return nullptr;
  TkClassTag noop = tk_cleanup_noop;
  // Copied as bytes because C++ does not guarantee a cast from a function pointer to void *.
  tkmem_copy(&record[0], &noop, sizeof noop);
  record[1] = &alg->owner;
  record[2] = nullptr;
  return record;
}

void tk_cleanup_noop(void *anything) { (void)anything; }

}  // extern "C"
