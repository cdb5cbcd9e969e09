// PKCS #1 v1.5 signatures over a DigestInfo (see pkcs1_sig.h).
#include "toolkit/pkcs1_sig.h"

#include "toolkit/asn1.h"
#include "toolkit/sha1.h"

namespace {

// A tkmem block wiped over its whole size and released on every path.
struct Scratch {
  uint8_t *data = nullptr;
  uint32_t size = 0;
  explicit Scratch(uint32_t n) : data(static_cast<uint8_t *>(tkmem_alloc(n))), size(n) {}
  ~Scratch() {
    if (data != nullptr) {
      tkmem_fill(data, 0, size);
      tkmem_free(data);
    }
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
};

// A digest buffer on the stack, wiped when it goes out of scope.
struct DigestBuffer {
  uint8_t bytes[PKCS1_SIG_DIGEST_MAX];
  uint32_t length = 0;
  ~DigestBuffer() { tkmem_fill(bytes, 0, sizeof bytes); }
};

Pkcs1SigContext *as_sig(void *ctx) { return static_cast<Pkcs1SigContext *>(ctx); }

const TkAlgIdType *identifier_type(const Pkcs1SigContext *ctx) {
  return reinterpret_cast<const TkAlgIdType *>(ctx->digestIdType);
}

bool equal_bytes(const uint8_t *a, const uint8_t *b, uint32_t n) {
  uint8_t diff = 0;
  for (uint32_t i = 0; i < n; ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// Slot 1 of the class: tk_alg_init_no_key hands over (key, cancel, methods).
int sign_init_adapter(void *ctx, TkKey *key, const void *a, const void *b) {
  return pkcs1_sig_sign_init(ctx, key, static_cast<TkMethodList>(b),
                             static_cast<const TkCancel *>(a));
}

const TkAlgInfoMethods kSigTypeMethods = {
    /* set */ tk_info_push_empty,
    /* make_context */ pkcs1_sig_make_context,
    /* get */ nullptr,
    /* addOn */ 0,
};

}  // namespace

extern "C" {

const TkContextMethods pkcs1_sig_class = {
    /* 0 */ pkcs1_sig_context_destroy,
    /* 1 */ sign_init_adapter,
    /* 2 */ pkcs1_sig_verify_init,
    /* 3 */ nullptr,
    /* 4 */ pkcs1_sig_update,
    /* 5 */ {.signFinal = pkcs1_sig_sign_final},
    /* 6 */ pkcs1_sig_verify_final,
    /* 7 */ nullptr,
    /* 8 */ nullptr,
};

const TkAlgIdType pkcs1_sha1_identifier_type = {
    &tk_alg_id_methods, {0, 0}, sha1_oid, SHA1_OID_LENGTH, &tk_fixed_params_handlers,
    &tk_sha1_info_type, &kNullParameters,
};

const Pkcs1SigInfoType pkcs1_sig_sha1_type = {
    &kSigTypeMethods,
    &tk_sha1_info_type,
    reinterpret_cast<const TkAlgInfoType *>(&pkcs1_sha1_identifier_type),
};

int tk_info_sig_alg(const void **descriptor) {
  *descriptor = &pkcs1_sig_sha1_type;
  return 0;
}

// ---- DER pieces --------------------------------------------------------------

int der_length_size(int32_t n) {
  if (n <= 127) return 1;
  if (n <= 255) return 2;
  if (n <= 65535) return 3;
  if (n <= 0xFFFFFF) return 4;
  return 5;
}

void der_length_write(uint8_t *out, int size, int32_t n) {
  uint32_t v = static_cast<uint32_t>(n);
  if (size <= 1) {
    out[0] = static_cast<uint8_t>(v & 0x7F);
    return;
  }
  out[0] = static_cast<uint8_t>(0x80 | (size - 1));
  for (int i = size - 1; i >= 1; --i, v >>= 8) out[i] = static_cast<uint8_t>(v);
}

int pkcs1_digest_info_build(uint32_t *outLen, uint8_t *dst, uint32_t dstLen, const uint8_t *oid,
                            uint32_t oidLength, const uint8_t *digest, uint32_t digestLength,
                            int withNull) {
  // The OID's length byte is written in the short form only.
  if (oidLength > 127 || digestLength > 0xFFFFFF) return 1;
  const int32_t l2 = static_cast<int32_t>(oidLength + 2 + (withNull ? 2 : 0));
  const int c = der_length_size(l2);
  const int d = der_length_size(static_cast<int32_t>(digestLength));
  const uint64_t l1 = 1u + static_cast<uint64_t>(c) + static_cast<uint64_t>(l2) + 1u +
                      static_cast<uint64_t>(d) + digestLength;
  if (l1 > 0x7FFFFFFF) return 1;
  const int a = der_length_size(static_cast<int32_t>(l1));
  const uint64_t total = 1u + static_cast<uint64_t>(a) + l1;
  if (total > dstLen) return 1;

  // The digest goes in first, at the end, then the header from the front.
  tkmem_move(dst + (total - digestLength), digest, digestLength);
  uint8_t *p = dst;
  *p++ = 0x30;
  der_length_write(p, a, static_cast<int32_t>(l1));
  p += a;
  *p++ = 0x30;
  der_length_write(p, c, l2);
  p += c;
  *p++ = 0x06;
  *p++ = static_cast<uint8_t>(oidLength);
  tkmem_copy(p, oid, oidLength);
  p += oidLength;
  if (withNull) {
    *p++ = 0x05;
    *p++ = 0x00;
  }
  *p++ = 0x04;
  der_length_write(p, d, static_cast<int32_t>(digestLength));
  *outLen = static_cast<uint32_t>(total);
  return 0;
}

namespace {
// DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }
const Asn1TemplateEntry kDigestInfoTemplate[] = {
    {0x30, nullptr, nullptr, 0, "DigestInfo"},
    {ASN1_T_ANY, nullptr, nullptr, 1, "digestAlgorithm"},
    {0x04, nullptr, asn1_item_encode, 2, "digest"},
    {ASN1_T_END, nullptr, nullptr, 0, nullptr},
};
}  // namespace

int pkcs1_digest_info_encode(uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                             const TkItem *algorithmIdentifier, const uint8_t *digest,
                             uint32_t digestLength) {
  TkItem digestItem = {const_cast<uint8_t *>(digest), static_cast<int32_t>(digestLength)};
  void *slots[3] = {nullptr, const_cast<TkItem *>(algorithmIdentifier), &digestItem};
  return asn1_error_to_api(der_encode_fixed(kDigestInfoTemplate, 0, slots, out, maxOut, outLen));
}

// ---- the context -------------------------------------------------------------

void *pkcs1_sig_make_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  const auto *sigType = reinterpret_cast<const Pkcs1SigInfoType *>(type);
  Pkcs1SigContext *ctx = pkcs1_sig_context_init(nullptr, &alg->owner, sigType->digestAlgorithmType,
                                                sigType->digestIdentifierType);
  if (ctx == nullptr) return nullptr;
  ctx->publicSide.base.mode = PKCS1_MODE;
  ctx->privateSide.base.mode = PKCS1_MODE;
  return ctx;
}

Pkcs1SigContext *pkcs1_sig_context_init(Pkcs1SigContext *ctx, TkOwnerRecord *owner,
                                        const TkAlgInfoType *digestAlgorithmType,
                                        const TkAlgInfoType *digestIdentifierType) {
  if (ctx == nullptr) {
    ctx = static_cast<Pkcs1SigContext *>(tkmem_alloc(sizeof(Pkcs1SigContext)));
    if (ctx == nullptr) return nullptr;
  }
  tkmem_fill(ctx, 0, sizeof *ctx);
  tk_ctx_set_class(ctx, owner);
  digest_context_init(&ctx->digest, owner, digestAlgorithmType, nullptr);
  pkcs1_set_public_class(pkcs1_public_context_init(&ctx->publicSide, owner));
  pkcs1_private_context_init(&ctx->privateSide, owner);
  ctx->classMethods = &pkcs1_sig_class;
  ctx->digestIdType = digestIdentifierType;
  return ctx;
}

void pkcs1_sig_context_destroy(void *context) {
  Pkcs1SigContext *ctx = as_sig(context);
  tk_method_context_release(&ctx->digest);
  pkcs1_context_destroy(&ctx->publicSide);
  pkcs1_context_destroy(&ctx->privateSide);
  // The record itself is freed by the object's teardown; it held pointers
  // into key memory and goes back wiped like every other block.
  tkmem_fill(ctx, 0, sizeof *ctx);
}

int pkcs1_sig_verify_init(void *context, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  Pkcs1SigContext *ctx = as_sig(context);
  ctx->selected = nullptr;
  ctx->finished = 0;
  int rc = digest_context_select(&ctx->digest, nullptr, methods, cancel);
  if (rc != 0) return rc;
  rc = pkcs1_init_public(&ctx->publicSide, key, methods, cancel);
  if (rc != 0) return rc;
  ctx->selected = &ctx->publicSide.base.selection;
  return 0;
}

int pkcs1_sig_sign_init(void *context, TkKey *key, TkMethodList methods, const TkCancel *cancel) {
  Pkcs1SigContext *ctx = as_sig(context);
  ctx->selected = nullptr;
  ctx->finished = 0;
  int rc = digest_context_select(&ctx->digest, nullptr, methods, cancel);
  if (rc == 0) rc = pkcs1_init_private(&ctx->privateSide, key, methods, cancel);
  if (rc != 0) {
    // A failed init, at whichever step, keeps no implementation context (nor
    // the key material an earlier init put there): both are wiped and freed.
    tk_method_context_release(&ctx->digest);
    tk_method_context_release(&ctx->privateSide.base);
    return rc;
  }
  ctx->selected = &ctx->privateSide.base.selection;
  return 0;
}

int pkcs1_sig_update(void *context, const uint8_t *in, uint32_t len, const TkCancel *cancel) {
  Pkcs1SigContext *ctx = as_sig(context);
  // After a completed final the digest belongs to no message: data would be
  // taken for a final that refuses.
  if (ctx->finished != 0 && len != 0) return TK_E_BAD_STATE;
  return tk_method_update(&ctx->digest, in, len, cancel);
}

int pkcs1_sig_verify_final(void *context, const uint8_t *signature, uint32_t signatureLength,
                           TkAlgorithm *, const TkCancel *cancel) {
  Pkcs1SigContext *ctx = as_sig(context);
  // The object's flag says an init ran, not which one: a final of the other
  // direction would drive a side that holds no implementation.
  if (ctx->selected != &ctx->publicSide.base.selection) return TK_E_NOT_INITIALISED;
  // One final per init: a second one would check a signature against the
  // digest of nothing.
  if (ctx->finished != 0) return TK_E_BAD_STATE;

  // The raw operation writes k bytes: the scratch holds a whole block for a
  // modulus of any size that the caller's method list takes.
  const uint32_t k = ctx->publicSide.blockSize;
  const uint32_t room = k > PKCS1_SIG_SCRATCH ? k : PKCS1_SIG_SCRATCH;
  Scratch q(room);
  if (q.data == nullptr) return TK_E_ALLOC;
  DigestBuffer digest;
  int rc = digest_context_final(&ctx->digest, digest.bytes, &digest.length, sizeof digest.bytes,
                                cancel);
  if (rc != 0) return rc;
  ctx->finished = 1;

  // Every signature is k bytes long: longer ones are refused by the
  // collection, shorter ones (an empty one too) here.
  if (signatureLength < k) return TK_E_BAD_LENGTH;
  uint32_t ignored = 0;
  rc = pkcs1_update(&ctx->publicSide, nullptr, &ignored, 0, signature, signatureLength, nullptr,
                    cancel);
  if (rc != 0) return rc;
  uint32_t opened = room;
  rc = pkcs1_final_unpad_in(&ctx->publicSide, q.data, &opened, room, nullptr, cancel);
  if (rc == TK_E_OUTPUT_SHORT) return TK_E_BAD_DATA;
  if (rc != 0) return rc;

  Scratch dst(room);
  if (dst.data == nullptr) return TK_E_ALLOC;
  const TkAlgIdType *id = identifier_type(ctx);
  for (int withNull = 1; withNull >= 0; --withNull) {
    uint32_t built = 0;
    if (pkcs1_digest_info_build(&built, dst.data, dst.size, id->oid, id->oidLength, digest.bytes,
                                digest.length, withNull) == 0 &&
        built == opened && equal_bytes(dst.data, q.data, opened))
      return 0;
  }
  return TK_E_SIGNATURE;
}

int pkcs1_sig_sign_final(void *context, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                         TkAlgorithm *, const TkCancel *cancel) {
  Pkcs1SigContext *ctx = as_sig(context);
  if (ctx->selected != &ctx->privateSide.base.selection) return TK_E_NOT_INITIALISED;
  // One final per init: a second one would sign the digest of nothing.
  if (ctx->finished != 0) return TK_E_BAD_STATE;
  // Too little room is refused before the digest is finished, so the caller
  // can retry with more: the message is still all there.
  if (maxOut < ctx->privateSide.blockSize) {
    *outLen = ctx->privateSide.blockSize;
    return TK_E_OUTPUT_SHORT;
  }

  Scratch r(PKCS1_SIG_SCRATCH);
  if (r.data == nullptr) return TK_E_ALLOC;
  // A short-lived local object on which the digest type states itself, so
  // that the identifier type can encode that digest's AlgorithmIdentifier.
  TkAlgorithm s;
  tk_alg_init_object(&s);
  s.tag = TK_TAG_ALGORITHM;
  s.self = &s;
  struct Teardown {
    TkAlgorithm *alg;
    ~Teardown() { tk_alg_teardown(alg); }
  } teardown{&s};

  DigestBuffer digest;
  int rc = digest_context_final(&ctx->digest, digest.bytes, &digest.length, sizeof digest.bytes,
                                cancel);
  if (rc == 0) {
    const auto *digestType = static_cast<const TkAlgInfoType *>(ctx->digest.selection.algType);
    rc = digestType->methods->set(digestType, &s, nullptr);
  }
  void *value = nullptr;
  if (rc == 0) rc = ctx->digestIdType->methods->get(ctx->digestIdType, &value, &s);
  uint32_t encoded = 0;
  if (rc == 0)
    rc = pkcs1_digest_info_encode(r.data, &encoded, r.size, static_cast<const TkItem *>(value),
                                  digest.bytes, digest.length);
  uint32_t ignored = 0;
  if (rc == 0)
    rc = pkcs1_update(&ctx->privateSide, nullptr, &ignored, 0, r.data, encoded, nullptr, cancel);
  if (rc == 0) rc = pkcs1_final_pad(&ctx->privateSide, out, outLen, maxOut, nullptr, cancel);
  if (rc != 0) {
    // The message's digest is gone: a retry would sign the digest of nothing,
    // after the DigestInfo still collected in the block.  Drop what was
    // collected and require a new init.
    if (ctx->privateSide.block != nullptr) tkmem_fill(ctx->privateSide.block, 0, ctx->privateSide.blockSize);
    ctx->privateSide.filled = 0;
    ctx->selected = nullptr;
    return rc;
  }
  ctx->finished = 1;
  return 0;
}

int pkcs1_sig_sign(TkAlgorithm *alg, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                   const TkCancel *cancel) {
  return tk_sign_final(alg, out, outLen, maxOut, nullptr, cancel);
}

}  // extern "C"
