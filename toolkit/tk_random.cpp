// Random-generator contexts: the class, the generator parameters, the
// SHA-1 generator type and its method record, and the entry points.
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include <sys/random.h>
#include <unistd.h>

#include "bignum/tkmem.h"
#include "toolkit/random.h"
#include "toolkit/tk.h"
#include "toolkit/tk_internal.h"

namespace {

// Builds random generators on top of the digest context, giving it a class table and selection
// handler of its own. Setting the SHA-1 generator type copies the optional parameters into the
// algorithm and makes the context. tk_random_init must come next, since both seeding calls require
// the initialised flag; it leads to the handler, which sizes and starts the chosen method's state.
// Seed bytes then travel through the ordinary update path, and output comes from the class's
// generate slot.
constexpr uint32_t kSystemSeedBytes = 32;

// Translates codes returned by a method's own routines; toolkit codes are returned without it.
int map(int code) { return code == 0 ? 0 : tk_alg_error_to_api(code); }

// Wipes the context but does not free it, since release_context does that after calling the
// destroy routine.
void random_destroy(void *context) {
  tk_method_context_release(context);
  tkmem_fill(context, 0, sizeof(TkDigestContext));
}

bool bad_item(const TkItem &item) {
  return item.length < 0 || (item.length > 0 && item.data == nullptr);
}

// 539 for a bad handle, 515 / 517 for a missing or foreign context.
int random_object_check(const TkAlgorithm *random) {
  if (random == nullptr || tk_alg_check(random) != 0) return TK_E_BAD_RANDOM;
  int rc = tk_ctx_check(random, tk_ctx_class_destroy);
  if (rc != 0) return rc;
  const auto *head = static_cast<const TkContextHead *>(random->context);
  // The class tag is shared with other method contexts, so the class table's address is what
  // identifies a generator.
  return head->classMethods == &tk_random_class ? 0 : TK_E_WRONG_KIND;
}

int random_ready(const TkAlgorithm *random) {
  int rc = random_object_check(random);
  if (rc != 0) return rc;
  return tk_ctx_check_ready(random, tk_ctx_class_destroy);
}

// Absorbs kSystemSeedBytes from getrandom(2) (short reads and interruptions
// are retried); TK_E_SYSTEM_RANDOM when the system gives none.
int absorb_system_seed(TkAlgorithm *random, const TkCancel *cancel) {
  uint8_t seed[kSystemSeedBytes];
  uint32_t have = 0;
  while (have < kSystemSeedBytes) {
    const ssize_t n = getrandom(seed + have, kSystemSeedBytes - have, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    have += static_cast<uint32_t>(n);
  }
  const int rc = have == kSystemSeedBytes ? tk_ctx_update(random, seed, kSystemSeedBytes, cancel)
                                          : TK_E_SYSTEM_RANDOM;
  tkmem_fill(seed, 0, sizeof seed);
  return rc;
}

// The process a random object was last seeded in, kept in its info list
// under a type of its own that no getter hands out.  A forked child holds a
// copy of the parent's object and of this entry, and so tells itself apart.
struct SeedProcess {
  pid_t pid;
};
const TkAlgInfoMethods seed_process_methods = {nullptr, nullptr, nullptr, 0};
const TkAlgInfoType seed_process_type = {&seed_process_methods};

const TkAlgInfoMethods sha1_random_info_methods = {
    .set = random_params_set,
    .make_context = random_make_context,
    .get = nullptr,
    .addOn = 0,
};

}  // namespace

extern "C" {

// Generation reuses tk_method_final in the generate slot. The init and final slots are null, so
// the verify and private entry points refuse a generator as the wrong kind.
const TkContextMethods tk_random_class = {
    .destroy = random_destroy,
    .init_no_key = tk_ctx_init_keyless,
    .init = nullptr,
    .generate = tk_method_final,
    .update = tk_method_update,
    .slot5 = {.other = nullptr},
    .final = nullptr,
    .cipherUpdate = nullptr,
    .cipherFinal = nullptr,
};

const TkAlgInfoType tk_sha1_random_info_type = {&sha1_random_info_methods};

const TkMethodRecord sha1_random_record = {&tk_sha1_random_info_type, 0, nullptr,
                                           &sha1_random_method, nullptr};

int tk_info_sha1_random(const void **descriptor) {
  *descriptor = &tk_sha1_random_info_type;
  return 0;
}

int random_params_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  // No parameters: an entry with a null value (the generator then has no
  // modulus and no stored seed).
  if (info == nullptr) return tk_info_push(alg, type, nullptr);
  const auto *src = static_cast<const Sha1RandomParams *>(info);
  // Checked before anything is allocated, so a refused record leaves the algorithm unchanged.
  if (bad_item(src->q) || bad_item(src->seed)) return TK_E_BAD_INFO;
  const auto seedLength = static_cast<uint32_t>(src->seed.length);
  // Length 0 means no stored seed and is allowed; any other length must lie within the two limits,
  // both included.
  if (seedLength != 0 && (seedLength < SHA1_RANDOM_SEED_MIN || seedLength > SHA1_RANDOM_SEED_MAX))
    return TK_E_BAD_INFO;
  Sha1RandomParams *record = nullptr;
  int rc = tk_alloc(alg, &record, sizeof(Sha1RandomParams));
  if (rc != 0) return rc;
  // Both items start empty and receive a length only after their bytes are copied, so a failure
  // never leaves a length without data.
  record->q = {nullptr, 0};
  record->seed = {nullptr, 0};
  if (src->q.length > 0) {
    rc = tk_alloc_copy(alg, &record->q.data, src->q.data, static_cast<uint32_t>(src->q.length));
    if (rc != 0) return rc;
    record->q.length = src->q.length;
  }
  if (seedLength > 0) {
    rc = tk_alloc_copy(alg, &record->seed.data, src->seed.data, seedLength);
    if (rc != 0) return rc;
    record->seed.length = src->seed.length;
  }
  // The entry is pushed only once the record is complete. After an earlier failure, the blocks
  // made so far still belong to the algorithm and are freed with it.
  return tk_info_push(alg, type, record);
}

void *random_make_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  // An entry with a null value (no parameters) is present all the same.
  void *value = nullptr;
  if (tk_info_find(alg, &value, type) != 0) return nullptr;
  return random_context_init(nullptr, &alg->owner, type, value);
}

TkDigestContext *random_context_init(TkDigestContext *context, TkOwnerRecord *owner,
                                     const void *algType, void *param) {
  context = digest_context_init(context, owner, algType, param);
  if (context == nullptr) return nullptr;
  // Set after the digest set-up so that the generator's own class and handler are the ones that
  // remain.
  context->classMethods = &tk_random_class;
  context->selection.selectHandler = random_select_handler;
  return context;
}

int random_select_handler(TkSelection *sel, const void *keyInfo, uint32_t mode,
                          const TkMethodRecord *record, TkOwnerRecord *owner,
                          const TkCancel *cancel, TkMethodList methods) {
  (void)keyInfo;
  (void)mode;
  const TkMethod *method = record->method;
  // All three members are needed below; the block-size hook is optional and tested where it is
  // used.
  if (method == nullptr || method->context_size.plain == nullptr || method->init.random == nullptr)
    return TK_E_NOT_SUPPORTED;
  uint32_t size = 0;
  int rc = method->context_size.plain(&size, sel->param, record, owner);
  if (rc != 0) return map(rc);
  rc = tk_secbuf_resize(&sel->implContext, size);
  if (rc != 0) return rc;
  // The resize keeps old bytes when the size is unchanged, so a second init would otherwise start
  // from the previous state. The pointer can be null when the size is 0.
  if (sel->implContext.data != nullptr) tkmem_fill(sel->implContext.data, 0, size);
  if (method->block_size.attach != nullptr) {
    rc = method->block_size.attach(&sel->implContext);
    if (rc != 0) return map(rc);
  }
  return map(method->init.random(sel->implContext.data, sel->param, record, owner, cancel,
                                 methods));
}

int tk_random_init(TkAlgorithm *random, TkMethodList methods, const TkCancel *cancel) {
  int rc = random_object_check(random);
  if (rc != 0) return rc;
  // The null key marks the algorithm as keyless on success.
  return tk_alg_init_no_key(random, nullptr, cancel, methods);
}

int tk_random_seed(TkAlgorithm *random, const uint8_t *data, uint32_t len,
                   const TkCancel *cancel) {
  // The handle, then the argument, then the context.
  if (random == nullptr || tk_alg_check(random) != 0) return TK_E_BAD_RANDOM;
  if (data == nullptr && len != 0) return TK_E_BAD_INFO;
  int rc = random_ready(random);
  if (rc != 0) return rc;
  return tk_ctx_update(random, data, len, cancel);
}

int tk_random_seed_from_system(TkAlgorithm *random, const TkCancel *cancel) {
  int rc = random_ready(random);
  if (rc != 0) return rc;
  rc = absorb_system_seed(random, cancel);
  return rc != 0 ? rc : tkinternal::random_note_process(random);
}

}  // extern "C"

namespace tkinternal {

int random_note_process(TkAlgorithm *random) {
  SeedProcess *record = nullptr;
  if (tk_info_find(random, &record, &seed_process_type) != 0) {
    // A block left by a failed push is released with the object.
    int rc = tk_alloc(random, &record, sizeof(SeedProcess));
    if (rc == 0) rc = tk_info_push(random, &seed_process_type, record);
    if (rc != 0) return rc;
  }
  record->pid = getpid();
  return 0;
}

int random_process_guard(TkAlgorithm *random, const TkCancel *cancel) {
  SeedProcess *record = nullptr;
  if (tk_info_find(random, &record, &seed_process_type) == 0 && record->pid == getpid()) return 0;
  // Another process (a forked child): never continue the parent's stream.
  const int rc = absorb_system_seed(random, cancel);
  return rc != 0 ? rc : random_note_process(random);
}

bool random_has_modulus(TkAlgorithm *random) {
  if (random == nullptr || tk_alg_check(random) != 0) return false;
  Sha1RandomParams *params = nullptr;
  return tk_info_find(random, &params, &tk_sha1_random_info_type) == 0 && params != nullptr &&
         params->q.length > 0;
}

}  // namespace tkinternal
