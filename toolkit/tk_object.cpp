// Algorithm and key objects: creation, handle checks, info, entry points.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "toolkit/tk.h"
#include "toolkit/tk_internal.h"

namespace {

// Creates, checks and destroys algorithm and key objects, stores typed information in them, and
// passes operations on to the context's class table. Setting information on an algorithm may also
// build its context; an init call then runs the class's init routine and sets the initialised
// flag, which update, final and generate require. The public entry points check the handles and
// then call a context-level form, which does not repeat that check. Derived information is kept in
// the object's info list, so later requests find it there.
constexpr uint32_t kKeyTagMask = 0x00FF0000u;
constexpr uint32_t kKeyKindMask = 0x000000FFu;
constexpr uint32_t kAddOnBits =
    TK_ALG_ALLOW_BLOCK8 | TK_ALG_ALLOW_LINKED | TK_ALG_ALLOW_CALLBACK | TK_ALG_ALLOW_BLOCK16;
// Handle checks read the class tag first, at an offset that lies inside
// every object record, and the self pointer only once the tag matched, so a
// record of the other kind is never read past its end.
static_assert(offsetof(TkAlgorithm, tag) + sizeof(uint32_t) <= sizeof(TkKey),
              "the algorithm tag must lie inside a key record");
static_assert(offsetof(TkKey, self) + sizeof(void *) <= sizeof(TkAlgorithm),
              "the key fields must lie inside an algorithm record");
// A context made by tk_null_context_make: {tk_cleanup_noop, owner, spare}.
constexpr size_t kNullContextBytes = 3 * sizeof(void *);

TkContextHead *head_of(void *context) { return static_cast<TkContextHead *>(context); }

// Releases a context through the routine in its first word and frees it.
void release_context(void *context) {
  // An object that never received a context is valid, so null is accepted.
  if (context == nullptr) return;
  // The first word doubles as class tag and destroy routine. It is read before the call because
  // the routine may wipe the context; freeing the record itself is left to this function.
  TkClassTag destroy = *static_cast<TkClassTag *>(context);
  if (destroy == tk_cleanup_noop) {
    tkmem_fill(context, 0, kNullContextBytes);
  } else if (destroy != nullptr) {
    destroy(context);
  }
  tkmem_free(context);
}

// Guards the lookup, derive and push of tk_key_get_info, so that threads
// sharing one key object may derive its cached forms at the same time.  One
// lock for all keys leaves the public key record as it is; it is recursive
// because derive handlers ask the same key for the form they start from.
std::recursive_mutex &key_info_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// Consulted once an algorithm already holds information. The type must be marked for any time, or
// share at least one of the four add-on bits with the algorithm's flags.
bool accepts_more_info(const TkAlgorithm *alg, const TkAlgInfoType *type) {
  const uint32_t addOn = type->methods->addOn;
  if (addOn == TK_ADDON_ANY_TIME) return true;
  return (addOn & kAddOnBits) != 0 && (alg->flags & addOn & kAddOnBits) != 0;
}

// Both directions run class slot 2; the key kind only steers the helper
// search.  The flag is cleared first: a failed init leaves the object
// uninitialised, whatever state the context was left in.
int ctx_init_direction(TkAlgorithm *alg, TkKey *key, TkMethodList methods,
                       const TkCancel *cancel, uint32_t keyKind) {
  int rc = tk_ctx_check(alg, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  alg->flags &= ~TK_ALG_INITIALISED;
  TkContextHead *ctx = head_of(alg->context);
  // Drops the choice of an earlier init, so that the test after the class's init sees only what
  // this run selected.
  ctx->selected = nullptr;
  // The flag is already cleared here, so even a refused call means that an object which was ready
  // must be initialised again.
  if (ctx->classMethods->init == nullptr) return TK_E_WRONG_KIND;
  rc = ctx->classMethods->init(ctx, key, methods, cancel);
  if (rc != 0) return rc;
  if (ctx->selected != nullptr) {
    // If the helper cannot be pushed, the whole init counts as failed and the flag stays clear.
    rc = tk_methods_push_helper(alg, ctx->selected->algType, keyKind, ctx->selected->method,
                                methods);
    if (rc != 0) return rc;
  }
  alg->flags |= TK_ALG_INITIALISED;
  return 0;
}

// The update path: the toolkit's own classes update through
// tk_method_update, which is called inline here.
inline int ctx_update(TkAlgorithm *alg, const uint8_t *in, uint32_t len, const TkCancel *cancel) {
  int rc = tkinternal::ctx_check_ready(alg, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  TkContextHead *ctx = head_of(alg->context);
  const TkCtxUpdateFn update = ctx->classMethods->update;
  // The shortcut must behave just as the call through the table would, so a change to either form
  // has to be made in both.
  if (update == tk_method_update) return tkinternal::method_update(ctx, in, len, cancel);
  if (update == nullptr) return TK_E_WRONG_KIND;
  return update(ctx, in, len, cancel);
}

}  // namespace

extern "C" {

// The tag and self pointer are set last, after the fields are cleared. On an allocation failure
// the caller's pointer is null.
int tk_alg_create(TkAlgorithm **alg) {
  if (alg == nullptr) return TK_E_BAD_ALGORITHM;
  auto *obj = static_cast<TkAlgorithm *>(tkmem_alloc(sizeof(TkAlgorithm)));
  *alg = obj;
  if (obj == nullptr) return TK_E_ALLOC;
  tk_alg_init_object(obj);
  obj->tag = TK_TAG_ALGORITHM;
  obj->self = obj;
  return 0;
}

// Leaves the tag and self pointer alone; a caller that needs a handle which passes tk_alg_check
// sets them itself.
void tk_alg_init_object(TkAlgorithm *alg) {
  tk_obj_clear_lists(alg);
  tk_owner_clear(&alg->owner);
  alg->owner.padOverride = nullptr;
  alg->context = nullptr;
  alg->flags = 0;
}

// The context goes before the allocation list because it can refer to parameters held there, as
// the random generator's selection does. The record itself is neither wiped nor freed.
void tk_alg_teardown(TkAlgorithm *alg) {
  tk_owner_destroy(&alg->owner);
  release_context(alg->context);
  alg->context = nullptr;
  tk_alloc_list_free(&alg->allocList);
  alg->infoList.count = 0;
  alg->infoList.entries = nullptr;
}

void tk_alg_destroy(TkAlgorithm **alg) {
  if (alg == nullptr) return;
  TkAlgorithm *obj = *alg;
  // A null or foreign handle is not touched, yet the caller's pointer is still nulled at the end.
  if (tk_alg_check(obj) == 0) {
    // Clearing the self pointer first makes the handle fail its check from here on, even while the
    // teardown is running.
    obj->self = nullptr;
    tk_alg_teardown(obj);
    tkmem_fill(obj, 0, sizeof(TkAlgorithm));
    tkmem_free(obj);
  }
  *alg = nullptr;
}

int tk_alg_check(const TkAlgorithm *alg) { return tkinternal::alg_check(alg); }

// A random object is optional, so null passes; callers that need one must test for null
// themselves.
int tk_random_check(const TkAlgorithm *random) {
  if (random == nullptr) return 0;
  return tk_alg_check(random) != 0 ? TK_E_BAD_RANDOM : 0;
}

int tk_key_create(TkKey **key) {
  if (key == nullptr) return TK_E_BAD_KEY;
  auto *obj = static_cast<TkKey *>(tkmem_alloc(sizeof(TkKey)));
  *key = obj;
  if (obj == nullptr) return TK_E_ALLOC;
  tk_obj_clear_lists(obj);
  tk_owner_clear(&obj->owner);
  obj->owner.padOverride = nullptr;
  obj->tag = TK_TAG_KEY;
  obj->self = obj;
  return 0;
}

void tk_key_destroy(TkKey **key) {
  // The null test is needed here because tk_key_check accepts a null key.
  if (key == nullptr || *key == nullptr) return;
  TkKey *obj = *key;
  if (tk_key_check(obj) == 0) {
    obj->self = nullptr;
    tk_owner_destroy(&obj->owner);
    tk_alloc_list_free(&obj->allocList);
    tkmem_fill(obj, 0, sizeof(TkKey));
    tkmem_free(obj);
  }
  *key = nullptr;
}

// Null passes because some operations run without a key. The mask leaves out the low kind byte, so
// keys of different kinds pass the same check.
int tk_key_check(const TkKey *key) {
  if (key == nullptr) return 0;
  if ((key->tag & kKeyTagMask) != TK_TAG_KEY || key->self != key) return TK_E_BAD_KEY;
  return 0;
}

int tk_alg_set_info(TkAlgorithm *alg, TkInfoGetter getter, const void *info) {
  int rc = tk_alg_check(alg);
  if (rc != 0) return rc;
  const void *type = nullptr;
  // Algorithm-info getters answer 0, so a key-info getter, which answers 1, is refused before its
  // descriptor is read as the wrong type.
  if (getter == nullptr || getter(&type) != 0 || type == nullptr) return TK_E_BAD_INFO_TYPE;
  return tk_alg_set_info_checked(alg, static_cast<const TkAlgInfoType *>(type), info);
}

int tk_alg_set_info_checked(TkAlgorithm *alg, const TkAlgInfoType *type, const void *info) {
  if (alg == nullptr) return TK_E_BAD_ALGORITHM;
  if (type == nullptr) return TK_E_BAD_INFO;
  const TkAlgInfoMethods *methods = type->methods;
  if (methods == nullptr || methods->set == nullptr) return TK_E_BAD_INFO_TYPE;
  if (alg->infoList.count != 0 && !accepts_more_info(alg, type)) return TK_E_INFO_LOCKED;
  int rc = methods->set(type, alg, info);
  if (rc != 0) return rc;
  if (methods->make_context == nullptr) return 0;
  void *context = methods->make_context(type, alg);
  if (context == nullptr) return TK_E_ALLOC;
  // A type that brings a context of its own replaces the current one; the
  // one it replaces is released rather than lost.
  if (context != alg->context) {
    release_context(alg->context);
    alg->context = context;
  }
  return 0;
}

int tk_alg_get_info(TkAlgorithm *alg, void **value, const TkAlgInfoType *type) {
  if (alg == nullptr) return TK_E_BAD_ALGORITHM;
  if (value == nullptr || type == nullptr) return TK_E_BAD_INFO;
  if (alg->infoList.count == 0) return TK_E_NO_INFO;
  void *found = nullptr;
  if (tk_info_find(alg, &found, type) == 0) {
    *value = found;
    return 0;
  }
  if (type->methods == nullptr || type->methods->get == nullptr) return TK_E_NOT_SUPPORTED;
  int rc = type->methods->get(type, &found, alg);
  if (rc != 0) return rc;
  rc = tk_info_push(alg, type, found);
  if (rc != 0) return rc;
  *value = found;
  return 0;
}

int tk_key_set_info(TkKey *key, TkInfoGetter getter, const void *info) {
  // Null is tested separately because tk_key_check lets it through.
  if (key == nullptr || tk_key_check(key) != 0) return TK_E_BAD_KEY;
  const void *descriptor = nullptr;
  if (getter == nullptr) return TK_E_BAD_INFO_TYPE;
  const int kind = getter(&descriptor);
  if (descriptor == nullptr) return TK_E_BAD_INFO_TYPE;
  // The getter's answer is the kind of its descriptor: only a key-info type
  // (kind 1) is a set/derive table.  The key's kind byte cannot tell: keys
  // holding a byte item or a private key leave it 0, the answer of every
  // algorithm-info getter.
  if (kind != 1) return TK_E_WRONG_KIND;
  // Once the key holds information, its kind byte must equal 1 as well: a private key with byte 0
  // is refused here.
  if (key->infoList.count != 0 && static_cast<uint32_t>(kind) != (key->tag & kKeyKindMask))
    return TK_E_KEY_INFO_SET;
  const auto *type = static_cast<const TkKeyInfoType *>(descriptor);
  if (type->set == nullptr) return TK_E_BAD_INFO_TYPE;
  return type->set(key, info);
}

int tk_key_set_info_strict(TkKey *key, const TkKeyInfoType *type, const void *info) {
  if (key == nullptr) return TK_E_BAD_KEY;
  if (type == nullptr) return TK_E_BAD_INFO;
  if (key->infoList.count != 0) return TK_E_KEY_INFO_SET;
  if (type->set == nullptr) return TK_E_BAD_INFO_TYPE;
  return type->set(key, info);
}

int tk_key_get_info(TkKey *key, void **value, const TkKeyInfoType *type) {
  if (key == nullptr) return TK_E_BAD_KEY;
  if (value == nullptr || type == nullptr) return TK_E_BAD_INFO;
  std::lock_guard<std::recursive_mutex> guard(key_info_lock());
  if (key->infoList.count == 0) return TK_E_KEY_EMPTY;
  void *found = nullptr;
  if (tk_info_find(key, &found, type) == 0) {
    *value = found;
    return 0;
  }
  if (type->derive == nullptr) return TK_E_KEY_INFO_FORM;
  int rc = type->derive(&found, key);
  if (rc != 0) return rc;
  rc = tk_info_push(key, type, found);
  if (rc != 0) return rc;
  *value = found;
  return 0;
}

int tk_ctx_check(const TkAlgorithm *alg, TkClassTag classTag) {
  return tkinternal::ctx_check(alg, classTag);
}

int tk_ctx_check_ready(const TkAlgorithm *alg, TkClassTag classTag) {
  return tkinternal::ctx_check_ready(alg, classTag);
}

int tk_verify_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  int rc = tk_alg_check(alg);
  if (rc != 0) return rc;
  rc = tk_key_check(key);
  if (rc != 0) return rc;
  return tk_ctx_verify_init(alg, key, methods, cancel);
}

// Expects a checked handle and key, as tk_verify_init provides.
int tk_ctx_verify_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods,
                       const TkCancel *cancel) {
  return ctx_init_direction(alg, key, methods, cancel, 0);
}

int tk_private_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  int rc = tk_alg_check(alg);
  if (rc != 0) return rc;
  rc = tk_key_check(key);
  if (rc != 0) return rc;
  return tk_ctx_private_init(alg, key, methods, cancel);
}

int tk_ctx_private_init(TkAlgorithm *alg, TkKey *key, TkMethodList methods,
                        const TkCancel *cancel) {
  return ctx_init_direction(alg, key, methods, cancel, 1);
}

int tk_verify_update(TkAlgorithm *alg, const uint8_t *in, uint32_t len, const TkCancel *cancel) {
  int rc = tkinternal::alg_check(alg);
  if (rc != 0) return rc;
  if (in == nullptr && len != 0) return TK_E_BAD_INFO;
  return ctx_update(alg, in, len, cancel);
}

int tk_ctx_update(TkAlgorithm *alg, const uint8_t *in, uint32_t len, const TkCancel *cancel) {
  return ctx_update(alg, in, len, cancel);
}

int tk_verify_final(TkAlgorithm *alg, const uint8_t *buf, uint32_t len, TkAlgorithm *random,
                    const TkCancel *cancel) {
  int rc = tk_alg_check(alg);
  if (rc != 0) return rc;
  rc = tk_random_check(random);
  if (rc != 0) return rc;
  if (buf == nullptr && len != 0) return TK_E_BAD_INFO;
  return tk_ctx_final(alg, buf, len, random, cancel);
}

// The initialised flag is left set, so this function does not itself demand a new init before
// further updates.
int tk_ctx_final(TkAlgorithm *alg, const uint8_t *buf, uint32_t len, TkAlgorithm *random,
                 const TkCancel *cancel) {
  int rc = tk_ctx_check_ready(alg, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  TkContextHead *ctx = head_of(alg->context);
  if (ctx->classMethods->final == nullptr) return TK_E_WRONG_KIND;
  return ctx->classMethods->final(ctx, buf, len, random, cancel);
}

int tk_alg_init_no_key(TkAlgorithm *alg, TkKey *key, const void *a, const void *b) {
  int rc = tk_alg_check(alg);
  if (rc != 0) return rc;
  rc = tk_key_check(key);
  if (rc != 0) return rc;
  rc = tk_ctx_init_no_key(alg, key, a, b);
  // The mark is added only after a successful init without a key. Nothing here removes it when a
  // later init does use a key.
  if (rc == 0 && key == nullptr) alg->tag |= TK_TAG_KEYLESS;
  return rc;
}

int tk_ctx_init_no_key(TkAlgorithm *alg, TkKey *key, const void *a, const void *b) {
  int rc = tk_ctx_check(alg, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  alg->flags &= ~TK_ALG_INITIALISED;
  TkContextHead *ctx = head_of(alg->context);
  if (ctx->classMethods->init_no_key == nullptr) return TK_E_WRONG_KIND;
  rc = ctx->classMethods->init_no_key(ctx, key, a, b);
  // A random generator's stream is seeded, as far as its parameters seed
  // it, in the process that initialised it.
  if (rc == 0 && ctx->classMethods == &tk_random_class) rc = tkinternal::random_note_process(alg);
  if (rc != 0) return rc;
  alg->flags |= TK_ALG_INITIALISED;
  return 0;
}

int tk_random_generate(TkAlgorithm *random, uint8_t *out, uint32_t len, const TkCancel *cancel) {
  if (random == nullptr) return TK_E_BAD_RANDOM;
  int rc = tk_random_check(random);
  if (rc != 0) return rc;
  if (out == nullptr && len != 0) return TK_E_BAD_INFO;
  rc = tk_ctx_check(random, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  // The class before the state: an object of another class is refused as
  // such, initialised or not.
  TkContextHead *ctx = head_of(random->context);
  if (ctx->classMethods->generate == nullptr) return TK_E_WRONG_KIND;
  if ((random->flags & TK_ALG_INITIALISED) == 0) return TK_E_RANDOM_NOT_READY;
  if (ctx->classMethods == &tk_random_class) {
    rc = tkinternal::random_process_guard(random, cancel);
    if (rc != 0) return rc;
  }
  return ctx->classMethods->generate(ctx, out, len, cancel);
}

}  // extern "C"
