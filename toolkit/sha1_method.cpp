// The SHA-1 digest method and the SHA-1 algorithm-info type.
#include "toolkit/sha1.h"

namespace {

// Plugs SHA-1 into the toolkit: the info type identifies the algorithm on an object, and the
// method record ties that type's address to the function table. The functions forward to the sha1_
// routines on context memory the caller supplies, sized by the first slot and initialised before
// any update or final.
constexpr TkAlgInfoMethods kSha1InfoMethods = {
    tk_info_push_empty,
    digest_make_context,
    nullptr,  // the marker is always stored: nothing to derive
    0,
};

}  // namespace

extern "C" {

int sha1_method_context_size(uint32_t *size, void * /*param*/, const TkMethodRecord * /*record*/,
                             TkOwnerRecord * /*owner*/) {
  *size = sizeof(Sha1Context);
  return 0;
}

int sha1_method_init(void *ctx, void * /*param*/, const TkMethodRecord * /*record*/,
                     TkOwnerRecord * /*owner*/, const TkCancel * /*cancel*/) {
  sha1_init(static_cast<Sha1Context *>(ctx));
  return 0;
}

int sha1_method_update(void *ctx, const uint8_t *data, uint32_t len, const TkCancel * /*cancel*/) {
  sha1_update(static_cast<Sha1Context *>(ctx), data, len);
  return 0;
}

int sha1_method_final(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                      const TkCancel * /*cancel*/) {
  // Refuses before the hash or *outLen is touched, so the caller can retry on the same context
  // with more room.
  if (maxOut < SHA1_DIGEST_LENGTH) return ALG_E_OUTPUT_SHORT;
  *outLen = SHA1_DIGEST_LENGTH;
  sha1_final(static_cast<Sha1Context *>(ctx), out);
  return 0;
}

int sha1_method_output_size(void * /*ctx*/, uint32_t *size) {
  *size = SHA1_DIGEST_LENGTH;
  return 0;
}

// Slots are unions, so each must fill the member the digest class reads; final is .keyed although
// no key is involved.
const TkMethod sha1_method = {
    {.plain = sha1_method_context_size},
    {.digest = sha1_method_init},
    {.stream = sha1_method_update},
    {.keyed = sha1_method_final},
    {.digest = sha1_method_output_size},
    {.other = nullptr},
    {.other = nullptr},
};

const TkAlgInfoType tk_sha1_info_type = {&kSha1InfoMethods};

const TkMethodRecord sha1_method_record = {&tk_sha1_info_type, 0, nullptr, &sha1_method, nullptr};

int tk_info_sha1(const void **descriptor) {
  *descriptor = &tk_sha1_info_type;
  // Here 0 is also the kind: an algorithm-info type, not a key-info type.
  return 0;
}

const uint8_t sha1_oid[SHA1_OID_LENGTH] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};

}  // extern "C"
