// Further info types: the (n, d) RSA key form, the typed blob, the
// standalone PKCS #1 v1.5 block contexts and three placeholder types.
#include <cstddef>
#include <cstdint>

#include "bignum/tkmem.h"
#include "toolkit/info_further.h"
#include "toolkit/info_generic.h"
#include "toolkit/pkcs1.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

namespace {

// Rounds up to a multiple of 8, so 13 gives 16 and 16 stays 16. Working in 64 bits keeps a 32-bit
// length from wrapping around.
constexpr uint64_t align8(uint64_t v) { return (v + 7u) & ~uint64_t{7}; }

const TkAlgInfoMethods typed_blob_methods = {tk_typed_blob_set, nullptr, nullptr, 0};
const TkAlgInfoMethods typed_blob_ref_methods = {tk_typed_blob_set_form2, nullptr, nullptr, 0};
const TkAlgInfoMethods pkcs1_public_methods = {tk_info_push_empty, pkcs1_public_make_context,
                                               nullptr, 0};
const TkAlgInfoMethods pkcs1_private_methods = {tk_info_push_empty, pkcs1_private_make_context,
                                                nullptr, 0};
// Setting any of these three types ends in tk_info_unsupported. They are separate objects, so each
// descriptor has its own address.
const TkAlgInfoMethods extra_methods_1 = {tk_info_unsupported, nullptr, nullptr, 0};
const TkAlgInfoMethods extra_methods_2 = {tk_info_unsupported, nullptr, nullptr, 0};
const TkAlgInfoMethods extra_methods_3 = {tk_info_unsupported, nullptr, nullptr, 0};

const TkAlgInfoType pkcs1_public_info_type = {&pkcs1_public_methods};
const TkAlgInfoType pkcs1_private_info_type = {&pkcs1_private_methods};
const TkAlgInfoType extra_type_1 = {&extra_methods_1};
const TkAlgInfoType extra_type_2 = {&extra_methods_2};
const TkAlgInfoType extra_type_3 = {&extra_methods_3};

// The mode is set only when the init call gave a context; otherwise the null result goes back to
// the caller as it is.
void *standalone_context(TkAlgorithm *alg, bool privateSide) {
  Pkcs1Context *ctx = privateSide ? pkcs1_private_context_init(nullptr, &alg->owner)
                                  : pkcs1_public_context_init(nullptr, &alg->owner);
  if (ctx != nullptr) ctx->base.mode = PKCS1_MODE;
  return ctx;
}

}  // namespace

extern "C" {

const TkKeyInfoType rsa_nd_key_info_type = {rsa_nd_key_info_set, rsa_nd_key_info_derive};
const TkAlgInfoType tk_typed_blob_info_type = {&typed_blob_methods};
const TkAlgInfoType tk_typed_blob_ref_info_type = {&typed_blob_ref_methods};

// The result is 1 for this key info type, while the algorithm info functions below return 0.
int tk_info_rsa_nd_key(const void **descriptor) {
  *descriptor = &rsa_nd_key_info_type;
  return 1;
}

int rsa_nd_key_info_set(TkKey *key, const void *info) {
  if (info == nullptr) return TK_E_BAD_INFO;
  RsaNdKeyInfo *record = nullptr;
  int rc = tk_alloc(key, &record, sizeof(RsaNdKeyInfo));
  if (rc != 0) return rc;
  // The addresses of the two items inside an empty record tell tk_copy_items where the items lie
  // in the structure. A new item in RsaNdKeyInfo needs an entry here and a higher count in the
  // call.
  static const RsaNdKeyInfo reference{};
  static const TkItem *const positions[2] = {&reference.modulus, &reference.privateExponent};
  rc = tk_copy_items(record, info, &reference, positions, 2, key);
  if (rc != 0) return rc;
  return tk_info_push(key, &rsa_nd_key_info_type, record);
}

// Builds the (n, d) form from the multi-prime info of the same key and fails if that cannot be
// had. The record is handed back through value, which is written only on success, and is not
// pushed here.
int rsa_nd_key_info_derive(void **value, TkKey *key) {
  RsaMultiPrimeKeyInfo *stored = nullptr;
  int rc = tk_key_get_info(key, &stored, &rsa_multiprime_key_info_type);
  if (rc != 0) return rc;
  RsaNdKeyInfo *record = nullptr;
  rc = tk_alloc(key, &record, sizeof(RsaNdKeyInfo));
  if (rc != 0) return rc;
  // Only the item structures are assigned, so both records point to the same number bytes. Those
  // bytes must stay in place and unchanged while the derived record is in use.
  record->modulus = stored->modulus;
  record->privateExponent = stored->privateExponent;
  *value = record;
  return 0;
}

int tk_info_typed_blob(const void **descriptor) {
  *descriptor = &tk_typed_blob_info_type;
  return 0;
}

int tk_info_typed_blob_ref(const void **descriptor) {
  *descriptor = &tk_typed_blob_ref_info_type;
  return 0;
}

int tk_typed_blob_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *blob) {
  (void)type;
  const auto *src = static_cast<const TkTypedBlob *>(blob);
  if (src == nullptr) return TK_E_BAD_INFO;
  const uint32_t n = src->blobLength;
  if (n != 0 && src->blobData == nullptr) return TK_E_BAD_INFO;
  const bool form2 = src->blobForm == 2;
  const uint64_t dataOffset = align8(sizeof(TkTypedBlob));
  const uint64_t refOffset = align8(dataOffset + n);
  const uint64_t total = form2 ? refOffset + sizeof(TkTypedBlobRef) : dataOffset + n;
  if (total > UINT32_MAX) return TK_E_BAD_INFO;
  uint8_t *block = nullptr;
  int rc = tk_alloc(alg, &block, static_cast<uint32_t>(total));
  if (rc != 0) return rc;
  auto *record = reinterpret_cast<TkTypedBlob *>(block);
  record->blobTag = src->blobTag;
  record->blobForm = src->blobForm;
  record->blobData = block + dataOffset;
  record->blobLength = n;
  if (n != 0) tkmem_copy(record->blobData, src->blobData, n);
  rc = tk_info_push(alg, &tk_typed_blob_info_type, record);
  if (rc != 0 || !form2) return rc;
  auto *ref = reinterpret_cast<TkTypedBlobRef *>(block + refOffset);
  ref->blobTag = src->blobTag;
  ref->blobData = record->blobData;
  ref->blobLength = n;
  rc = tk_info_push(alg, &tk_typed_blob_ref_info_type, ref);
  if (rc != 0) {
    // A failed set leaves nothing pushed: the record comes off the list
    // again, and its block (object memory, released with the object) is
    // wiped now that nothing refers to it.
    TkInfoList &info = alg->infoList;
    info.count -= 1u;
    tkmem_fill(&info.entries[info.count], 0, sizeof(TkInfoEntry));
    tkmem_fill(block, 0, static_cast<size_t>(total));
  }
  return rc;
}

int tk_typed_blob_set_form2(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  (void)type;
  const auto *src = static_cast<const TkTypedBlobRef *>(info);
  if (src == nullptr) return TK_E_BAD_INFO;
  // Form 2 makes the setter below push both records. This temporary may live on the stack because
  // the setter copies the fields and the data into its own block.
  const TkTypedBlob record = {src->blobTag, 2, src->blobData, src->blobLength};
  return tk_typed_blob_info_type.methods->set(&tk_typed_blob_info_type, alg, &record);
}

int tk_info_pkcs1_public(const void **descriptor) {
  *descriptor = &pkcs1_public_info_type;
  return 0;
}

int tk_info_pkcs1_private(const void **descriptor) {
  *descriptor = &pkcs1_private_info_type;
  return 0;
}

void *pkcs1_public_make_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  (void)type;
  return standalone_context(alg, false);
}

void *pkcs1_private_make_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  (void)type;
  return standalone_context(alg, true);
}

// Asking for the descriptor succeeds for the placeholder types too; it is setting the info that
// goes to tk_info_unsupported.
int tk_info_extra_type1(const void **descriptor) {
  *descriptor = &extra_type_1;
  return 0;
}

int tk_info_extra_type2(const void **descriptor) {
  *descriptor = &extra_type_2;
  return 0;
}

int tk_info_extra_type3(const void **descriptor) {
  *descriptor = &extra_type_3;
  return 0;
}

}  // extern "C"
