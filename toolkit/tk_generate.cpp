// Generation contexts: the class, the selection of a generation method, the
// attempt loop with fresh seed bytes, key pairs and generated values, the
// RSA key-generation type and the entry points.
#include <cstddef>
#include <cstdint>

#include "bignum/tkmem.h"
#include "toolkit/rsa_keygen.h"
#include "toolkit/tk.h"
#include "toolkit/tk_internal.h"

namespace {

// Attempts of one request before it gives up with TK_E_KEYGEN_FAILED: far
// more than a sound random source ever needs, and a bound however poor the
// source is.
constexpr int kMaxAttempts = 1000;

// For values returned by a generation method's slots. The loop in gen_run skips it, having already
// dealt with 0 there.
int map(int code) { return code == 0 ? 0 : tk_alg_error_to_api(code); }

// Steps back from the embedded selection to the context around it. If selection lay 24 bytes in, a
// sel of 0x1018 would give 0x1000. It is valid only for the selection of a TkGenContext, so
// gen_select_handler and gen_run must not be given any other.
TkGenContext *gen_of(TkSelection *sel) {
  return reinterpret_cast<TkGenContext *>(reinterpret_cast<char *>(sel) -
                                          offsetof(TkGenContext, selection));
}

// Generation methods use the common slots with other signatures, and these accessors hold the
// mapping: the size query is in context_size and the init in init. A method record for generation
// has to be filled in the same way.
TkGenQueryFn query_of(const TkMethod *m) {
  return reinterpret_cast<TkGenQueryFn>(m->context_size.other);
}
TkGenInitFn init_of(const TkMethod *m) { return reinterpret_cast<TkGenInitFn>(m->init.other); }
// The generating function sits in the update slot.
TkGenGenerateFn generate_of(const TkMethod *m) {
  return reinterpret_cast<TkGenGenerateFn>(m->update.other);
}
// The cleanup attachment is taken from the final slot, not from attach_cleanup as
// tk_method_select_handler does.
TkAttachCleanupFn attach_of(const TkMethod *m) {
  return reinterpret_cast<TkAttachCleanupFn>(m->final.other);
}

// The three buffers go first, since the fill erases the pointers to them.
void gen_destroy(void *context) {
  gen_context_destroy(context);
  tkmem_fill(context, 0, sizeof(TkGenContext));
}

// Wipes what the method holds of the last result and runs its init again;
// when that fails the context has no selection any more (next request 514).
void gen_refresh(TkGenContext *ctx, const TkCancel *cancel) {
  TkSelection &sel = ctx->selection;
  TkSecureBuffer &impl = sel.implContext;
  if (impl.data == nullptr || sel.method == nullptr) return;
  // Runs before the fill, because the cleanup may need the very pointers and lengths that the fill
  // erases.
  if (impl.cleanup != nullptr) impl.cleanup(impl.data);
  tkmem_fill(impl.data, 0, impl.length);
  // Repeats the init with the aux buffer, record and param kept from the selection, so no new walk
  // over the method list is needed.
  int rc = init_of(sel.method)(impl.data, ctx->auxBuffer.data, sel.param, ctx->record,
                               ctx->owner, ctx->reserved, cancel);
  if (rc != 0) {
    // The cleanup must not run over a context its init did not finish.
    if (impl.cleanup != nullptr) impl.cleanup(impl.data);
    impl.cleanup = nullptr;
    tkmem_fill(impl.data, 0, impl.length);
    sel.method = nullptr;
  }
}

// Puts a key back as it was before a failed key pair (it was empty).
void key_rollback(TkKey *key, uint32_t tag) {
  // Clears all that the key holds, which loses nothing of the caller's because gen_key_pair
  // refuses keys that already carry info.
  tk_alloc_list_reset(key);
  key->tag = tag;
}

// ---- the RSA key-generation type -------------------------------------------

int rsa_keygen_params_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  const auto *src = static_cast<const RsaKeyGenParams *>(info);
  // The length is signed, so negative values must go before the cast below: -1 would become
  // 4294967295.
  if (src == nullptr || src->exponent.length < 0 ||
      (src->exponent.length > 0 && src->exponent.data == nullptr))
    return TK_E_BAD_INFO;
  const auto len = static_cast<uint32_t>(src->exponent.length);
  RsaKeyGenParams *record = nullptr;
  // One block holds the record and a copy of the exponent behind it. For 65537 as the bytes 01 00
  // 01 that is the record size plus 3. The caller may change or free its own exponent afterwards.
  int rc = tk_alloc(alg, &record, static_cast<uint32_t>(sizeof(RsaKeyGenParams)) + len);
  if (rc != 0) return rc;
  record->bits = src->bits;
  record->count = src->count;
  // record + 1 is the first byte after the structure, where the extra len bytes begin. With an
  // empty exponent it points at the end of the block and must not be read.
  record->exponent.data = reinterpret_cast<uint8_t *>(record + 1);
  record->exponent.length = src->exponent.length;
  if (len != 0) tkmem_copy(record->exponent.data, src->exponent.data, len);
  return tk_info_push(alg, type, record);
}

const TkAlgInfoMethods rsa_keygen_info_methods = {
    .set = rsa_keygen_params_set,
    .make_context = gen_make_context,
    .get = nullptr,
    .addOn = 0,
};

}  // namespace

extern "C" {

// Generation takes no key, so only the keyless init is provided. The entry points recognise a
// generation context by the address of this table, which means a copy of it would be rejected.
const TkContextMethods tk_gen_class = {
    .destroy = gen_destroy,
    .init_no_key = tk_ctx_init_keyless,
    .init = nullptr,
    .generate = nullptr,
    .update = nullptr,
    .slot5 = {.other = nullptr},
    .final = nullptr,
    .cipherUpdate = nullptr,
    .cipherFinal = nullptr,
};

// Its address is what gen_make_context stores as algType, so method records for RSA key generation
// must refer to this object.
const TkAlgInfoType rsa_keygen_info_type = {&rsa_keygen_info_methods};

int tk_info_rsa_keygen(const void **descriptor) {
  *descriptor = &rsa_keygen_info_type;
  return 0;
}

TkGenContext *gen_context_init(TkGenContext *context, TkOwnerRecord *owner, const void *algType,
                               void *param) {
  if (context == nullptr) {
    context = static_cast<TkGenContext *>(tkmem_alloc(sizeof(TkGenContext)));
    if (context == nullptr) return nullptr;
  }
  tk_ctx_set_class(context, owner);
  context->selected = nullptr;
  context->classMethods = &tk_gen_class;
  context->selection.method = nullptr;
  context->selection.algType = algType;
  context->selection.param = param;
  // Goes together with gen_of: the handler finds the aux and seed buffers through the context
  // around the selection.
  context->selection.selectHandler = gen_select_handler;
  tk_secbuf_clear(&context->selection.implContext);
  tk_secbuf_clear(&context->auxBuffer);
  tk_secbuf_clear(&context->seedBuffer);
  // Both types stay null until a method's query fills them in; before that gen_key_pair and
  // gen_value answer TK_E_WRONG_KIND.
  context->outputType = nullptr;
  context->publicType = nullptr;
  context->seedLength = 0;
  context->reserved = 0;
  context->record = nullptr;
  return context;
}

void *gen_make_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  void *value = nullptr;
  // Unlike tk_info_make_method_context, a null value is refused as well, so a generation method
  // made this way has parameters to read.
  if (tk_info_find(alg, &value, type) != 0 || value == nullptr) return nullptr;
  return gen_context_init(nullptr, &alg->owner, type, value);
}

void gen_context_destroy(void *context) {
  auto *ctx = static_cast<TkGenContext *>(context);
  tk_secbuf_destroy(&ctx->auxBuffer);
  tk_secbuf_destroy(&ctx->seedBuffer);
  tk_secbuf_destroy(&ctx->selection.implContext);
}

// Called by tk_methods_select for each matching record. Every attempt overwrites the seed length
// and the types, so values left by a record that failed are replaced by the next one's query.
int gen_select_handler(TkSelection *sel, const void *keyInfo, uint32_t mode,
                       const TkMethodRecord *record, TkOwnerRecord *owner,
                       const TkCancel *cancel, TkMethodList methods) {
  (void)keyInfo;
  (void)mode;
  (void)methods;
  TkGenContext *ctx = gen_of(sel);
  const TkMethod *method = record->method;
  if (method == nullptr || query_of(method) == nullptr || init_of(method) == nullptr ||
      generate_of(method) == nullptr)
    return TK_E_NOT_SUPPORTED;
  uint32_t contextSize = 0, auxSize = 0;
  // A single query yields both buffer sizes, the seed length and the info types under which the
  // results will be stored.
  int rc = query_of(method)(&contextSize, &auxSize, &ctx->seedLength, &ctx->outputType,
                            &ctx->publicType, sel->param, record, owner);
  if (rc != 0) return map(rc);
  rc = tk_secbuf_resize(&sel->implContext, contextSize);
  if (rc != 0) return rc;
  rc = tk_secbuf_resize(&ctx->auxBuffer, auxSize);
  if (rc != 0) return rc;
  rc = tk_secbuf_resize(&ctx->seedBuffer, ctx->seedLength);
  if (rc != 0) return rc;
  // A fresh context: the cleanup never sees bytes of an earlier one.
  if (sel->implContext.data != nullptr) tkmem_fill(sel->implContext.data, 0, contextSize);
  if (attach_of(method) != nullptr) {
    rc = attach_of(method)(&sel->implContext);
    if (rc != 0) return map(rc);
  }
  // Kept for gen_refresh, which needs the record to run the init again after each request.
  ctx->record = record;
  return map(init_of(method)(sel->implContext.data, ctx->auxBuffer.data, sel->param, record,
                             owner, ctx->reserved, cancel));
}

// Calls the method with fresh seed bytes until it succeeds. ALG_E_KEYGEN_FAILED is the one code
// that leads to another attempt; others are translated and returned. On success *value is the
// method's result, still to be stored by the caller.
int gen_run(TkSelection *sel, void *target, void *other, void **value, TkAlgorithm *random,
            const TkCancel *cancel) {
  TkGenContext *ctx = gen_of(sel);
  const TkMethod *method = sel->method;
  if (method == nullptr) return TK_E_NOT_INITIALISED;
  // A generator reducing its output mod q gives seeds that are zero but for
  // their last bytes: no attempt could ever succeed.
  if (tkinternal::random_has_modulus(random)) return TK_E_BAD_INFO;
  TkSecureBuffer &seed = ctx->seedBuffer;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    // Polled before each attempt, so a cancelled request stops even if the method itself never
    // looks at cancel.
    if (tk_cancel_poll(cancel) != 0) return TK_E_CANCELLED;
    // A method may ask for no seed at all; the random object is then not drawn from and seed.data
    // may be null.
    if (ctx->seedLength != 0) {
      int rc = tk_random_generate(random, static_cast<uint8_t *>(seed.data), ctx->seedLength,
                                  cancel);
      if (rc != 0) {
        // A failed draw may have written part of the seed already.
        tkmem_fill(seed.data, 0, seed.length);
        return rc;
      }
    }
    int rc = generate_of(method)(sel->implContext.data, target, other, value,
                                 static_cast<const uint8_t *>(seed.data), cancel);
    // The seed determines the result: it does not outlive the attempt.
    if (seed.data != nullptr) tkmem_fill(seed.data, 0, seed.length);
    if (rc == 0) return 0;
    if (rc != ALG_E_KEYGEN_FAILED) return tk_alg_error_to_api(rc);
  }
  return TK_E_KEYGEN_FAILED;
}

// Fills both keys or neither. The private key receives the generated value, and the public key
// receives what the private key yields when asked for publicType.
int gen_key_pair(TkGenContext *context, TkKey *publicKey, TkKey *privateKey, TkAlgorithm *random,
                 const TkCancel *cancel) {
  if (context->outputType == nullptr || context->publicType == nullptr) return TK_E_WRONG_KIND;
  if (publicKey == nullptr || privateKey == nullptr) return TK_E_BAD_KEY;
  if (publicKey->infoList.count != 0 || privateKey->infoList.count != 0)
    return TK_E_KEY_INFO_SET;
  // One object cannot be both halves: the second set would land on the key that already holds the
  // private value.
  if (publicKey == privateKey) return TK_E_BAD_INFO;
  void *value = nullptr;
  int rc = gen_run(&context->selection, privateKey, publicKey, &value, random, cancel);
  if (rc != 0) {
    // A stopped or failed run may leave a prime of its last attempt behind.
    if (rc != TK_E_NOT_INITIALISED) gen_refresh(context, cancel);
    return rc;
  }
  // Saved before the first set so that key_rollback can restore them.
  const uint32_t privateTag = privateKey->tag;
  const uint32_t publicTag = publicKey->tag;
  // Must come before gen_refresh, which wipes the method's context that value may point into.
  rc = tk_key_set_info_strict(privateKey,
                              static_cast<const TkKeyInfoType *>(context->outputType), value);
  void *pub = nullptr;
  if (rc == 0) rc = tk_key_get_info(privateKey, &pub, context->publicType);
  if (rc == 0) rc = tk_key_set_info_strict(publicKey, context->publicType, pub);
  // A failure at any of the three steps empties both keys, even when the private one had been set
  // correctly.
  if (rc != 0) {
    key_rollback(privateKey, privateTag);
    key_rollback(publicKey, publicTag);
  }
  // Runs after success and failure alike. It returns nothing, so a refresh that fails does not
  // spoil a finished pair; it shows up at the next request.
  gen_refresh(context, cancel);
  return rc;
}

int gen_value(TkGenContext *context, TkAlgorithm *alg, TkAlgorithm *random,
              const TkCancel *cancel) {
  if (context->outputType == nullptr) return TK_E_WRONG_KIND;
  void *value = nullptr;
  int rc = gen_run(&context->selection, alg, nullptr, &value, random, cancel);
  if (rc != 0) {
    // TK_E_NOT_INITIALISED means gen_run found no method, so there is nothing to wipe or restart.
    if (rc != TK_E_NOT_INITIALISED) gen_refresh(context, cancel);
    return rc;
  }
  // As with key pairs, the value is stored before the refresh wipes its source.
  rc = tk_alg_set_info_checked(alg, static_cast<const TkAlgInfoType *>(context->outputType),
                               value);
  gen_refresh(context, cancel);
  return rc;
}

int tk_generate_init(TkAlgorithm *alg, TkMethodList methods, const TkCancel *cancel) {
  int rc = tk_alg_check(alg);
  if (rc != 0) return rc;
  rc = tk_ctx_check(alg, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  // The tag check above accepts contexts of other classes too, so the class table itself has to be
  // compared.
  if (static_cast<TkContextHead *>(alg->context)->classMethods != &tk_gen_class)
    return TK_E_WRONG_KIND;
  // Here cancel precedes methods, the order in which tk_ctx_init_keyless reads its a and b.
  return tk_alg_init_no_key(alg, nullptr, cancel, methods);
}

int tk_generate_key_pair(TkAlgorithm *alg, TkKey *publicKey, TkKey *privateKey,
                         TkAlgorithm *random, const TkCancel *cancel) {
  int rc = tk_alg_check(alg);
  if (rc != 0) return rc;
  if (publicKey == nullptr || privateKey == nullptr) return TK_E_BAD_KEY;
  rc = tk_key_check(publicKey);
  if (rc == 0) rc = tk_key_check(privateKey);
  if (rc != 0) return rc;
  rc = tk_random_check(random);
  if (rc != 0) return rc;
  rc = tk_ctx_check(alg, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  // The cast is used only to read the class table at first; the fields specific to generation are
  // touched once that comparison has passed.
  auto *ctx = static_cast<TkGenContext *>(alg->context);
  if (ctx->classMethods != &tk_gen_class) return TK_E_WRONG_KIND;
  // Both tests are needed: a failed gen_refresh clears the method but leaves the object's flag
  // set. The object then needs another tk_generate_init.
  if ((alg->flags & TK_ALG_INITIALISED) == 0 || ctx->selection.method == nullptr)
    return TK_E_NOT_INITIALISED;
  return gen_key_pair(ctx, publicKey, privateKey, random, cancel);
}

}  // extern "C"
