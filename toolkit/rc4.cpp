// RC4: key set-up, the byte and word keystream routines, the method and its
// records, and the algorithm-info type.
#include "toolkit/rc4.h"

#include <cstdint>
#include <cstring>

#include "bignum/cpu.h"
#include "bignum/tkmem.h"
#include "toolkit/des.h"
#include "toolkit/info_generic.h"

namespace {

// Encrypts and decrypts by XOR with the RC4 keystream, from one of two forms of the same cipher
// state. rc4_init keys both, and rc4_update picks the 32-bit table for the two AMD families tested
// here and the byte table otherwise. Only the form in use advances, so a stream must stay with one
// routine from start to end; mixing them would repeat keystream. The method functions wrap this
// for the toolkit: size check, init, updates, then a final that wipes the context.
bool uses_words(const Rc4Context *ctx) {
  return ctx->cpuClass == CPU_CLASS_AMD_FAMILY6 || ctx->cpuClass == CPU_CLASS_AMD_FAMILY15;
}

// Same buffer, or apart.
bool overlaps_partly(const uint8_t *out, const uint8_t *in, uint32_t len) {
  if (out == in) return false;
  // Half-open ranges are compared: with in at 100 and len 16, out at 108 overlaps and out at 116
  // does not. Equal pointers pass, as each input byte is read before its place is written.
  const auto o = reinterpret_cast<uintptr_t>(out), i = reinterpret_cast<uintptr_t>(in);
  return o < i + len && i < o + len;
}

// The checks both routines make, in one order: room, empty input, key,
// overlap.  1: go on.
int precheck(const Rc4Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
             const uint8_t *in, uint32_t inLen) {
  // *outLen is left untouched on this and the other error returns.
  if (inLen > maxOut) return ALG_E_OUTPUT_SHORT;
  // Empty input succeeds even without a key or with null buffers, because this comes before those
  // checks.
  if (inLen == 0) {
    *outLen = 0;
    return 0;
  }
  if (ctx->keyed == 0) return ALG_E_BAD_STATE;
  if (in == nullptr || out == nullptr || overlaps_partly(out, in, inLen)) return ALG_E_BAD_ARGUMENT;
  // A negative value tells the caller to go on; 0 and the error codes are returned to its own
  // caller as they are.
  return -1;
}

int rc4_method_context_size(uint32_t *size, const void *keyInfo, void *, const TkMethodRecord *,
                            TkOwnerRecord *) {
  const auto *key = static_cast<const TkItem *>(keyInfo);
  if (key == nullptr || key->data == nullptr) return ALG_E_BAD_KEY_LENGTH;
  // A negative length turns into a huge unsigned value and fails the range test. rc4_method_init
  // does not repeat these checks, so it depends on this function having accepted the key.
  const auto length = static_cast<uint32_t>(key->length);
  if (length < 1 || length > 256) return ALG_E_BAD_KEY_LENGTH;
  *size = sizeof(Rc4Context);
  return 0;
}

int rc4_method_init(void *ctx, const void *keyInfo, void *, uint32_t, const TkMethodRecord *,
                    TkOwnerRecord *, const TkCancel *) {
  rc4_init(static_cast<Rc4Context *>(ctx), static_cast<const TkItem *>(keyInfo));
  return 0;
}

int rc4_method_update(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut, const uint8_t *in,
                      uint32_t inLen, const TkCancel *) {
  return rc4_update(static_cast<Rc4Context *>(ctx), out, outLen, maxOut, in, inLen);
}

// The key ends here: nothing of it stays in the context.
int rc4_method_final(void *ctx, uint8_t *, uint32_t *outLen, uint32_t, const TkCancel *) {
  *outLen = 0;
  auto *c = static_cast<Rc4Context *>(ctx);
  // The reset comes first because the wipe clears keyed, which decides the result. Afterwards a
  // non-empty update or a second final gives ALG_E_BAD_STATE.
  const int rc = rc4_reset(c);
  tkmem_fill(c, 0, sizeof(Rc4Context));
  return rc;
}

int rc4_method_output_size(void *, uint32_t *size, uint32_t inLen) {
  *size = inLen;
  return 0;
}
int rc4_method_block_size(void *, uint32_t *size) {
  *size = 1;
  return 0;
}

int rc4_key_derive(void **out, TkKey *key) {
  const void *d = nullptr;
  tk_info_byte_item(&d);
  TkItem *item = nullptr;
  // Asks for the key as a plain byte item, the form to which the size and init functions cast
  // their keyInfo. out is written only on success.
  int rc = tk_key_get_info(key, &item, static_cast<const TkKeyInfoType *>(d));
  if (rc != 0) return rc;
  *out = item;
  return 0;
}

void *rc4_make_context(const TkAlgInfoType *type, TkAlgorithm *alg) {
  return cipher_context_init(nullptr, &alg->owner, type, nullptr, 0, nullptr);
}

const TkAlgInfoMethods kRc4Methods = {tk_info_push_empty, rc4_make_context, nullptr, 0};
const TkAlgInfoType kRc4Type = {&kRc4Methods};

}  // namespace

extern "C" {

// Fills the byte form only; rc4_init copies the result to the word form. The key length must be 1
// to 256: with 0, k would not return to the start and the reads would run past the key.
void rc4_key_schedule(Rc4Context *ctx, const TkItem *key) {
  const uint32_t len = static_cast<uint32_t>(key->length);
  ctx->x = 0;
  ctx->y = 0;
  ctx->keyed = 1;
  uint8_t *s = ctx->state;
  for (uint32_t i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint32_t j = 0, k = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t t = s[i];
    // With a first key byte of 5, round 0 gives j = 5 and swaps s[0] with s[5]. A 3-byte key is
    // read as 0, 1, 2, 0 and so on.
    j = (j + t + key->data[k]) & 0xFFu;
    s[i] = s[j];
    s[j] = t;
    if (++k == len) k = 0;
  }
}

void rc4_init(Rc4Context *ctx, const TkItem *key) {
  ctx->cpuClass = cpu_class();
  rc4_key_schedule(ctx, key);
  ctx->x32 = ctx->x;
  ctx->y32 = ctx->y;
  // Both forms start from the same permutation, so either routine gives the same output for a key.
  for (uint32_t i = 0; i < 256; ++i) ctx->state32[i] = ctx->state[i];
}

int rc4_update(Rc4Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut, const uint8_t *in,
               uint32_t inLen) {
  if (!uses_words(ctx)) return rc4_crypt_bytes(ctx, out, outLen, maxOut, in, inLen);
  const int rc = precheck(ctx, out, outLen, maxOut, in, inLen);
  if (rc >= 0) return rc;
  *outLen = inLen;
  rc4_crypt_words(Rc4WordState{&ctx->x32, &ctx->y32, ctx->state32}, inLen, in, out);
  return 0;
}

int rc4_crypt_bytes(Rc4Context *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                    const uint8_t *in, uint32_t inLen) {
  const int rc = precheck(ctx, out, outLen, maxOut, in, inLen);
  if (rc >= 0) return rc;
  *outLen = inLen;
  uint8_t *s = ctx->state;
  // Eight-bit indices wrap at 256 by themselves. They are stored back at the end, so that the next
  // call continues the stream.
  uint8_t x = static_cast<uint8_t>(ctx->x), y = static_cast<uint8_t>(ctx->y);
  auto next = [&]() -> uint32_t {
    x = static_cast<uint8_t>(x + 1);
    const uint8_t sx = s[x];
    y = static_cast<uint8_t>(y + sx);
    const uint8_t sy = s[y];
    s[x] = sy;
    s[y] = sx;
    // Indexes the table after the swap; the sum does not depend on the order of the two values.
    return s[static_cast<uint8_t>(sx + sy)];
  };
  // Four keystream bytes are gathered into a word and XORed onto four
  // input bytes at once (the input word is read before the output word is
  // written, so in place works the same way).
  uint32_t n = 0;
  for (; n + 4 <= inLen; n += 4) {
    uint32_t k = next();
    // Each call is a statement of its own because C++ does not fix the order in which the operands
    // of | are evaluated. Keystream bytes 01 02 03 04 gather to 0x04030201.
    k |= next() << 8;
    k |= next() << 16;
    k |= next() << 24;
    uint32_t w;
    // memcpy allows in and out to have any alignment.
    std::memcpy(&w, in + n, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    k = __builtin_bswap32(k);  // the first keystream byte goes with in[n]
#endif
    w ^= k;
    std::memcpy(out + n, &w, 4);
  }
  // Handles the last one to three bytes.
  for (; n < inLen; ++n) out[n] = static_cast<uint8_t>(in[n] ^ next());
  ctx->x = x;
  ctx->y = y;
  return 0;
}

// One keystream step on 32-bit entries, where the masks do the wrapping that byte types give for
// free. It works on the x, y, s, in and out of the function around it.
#define TK_RC4_WORD_STEP(i)                                      \
  do {                                                           \
    x = (x + 1) & 0xFFu;                                         \
    const uint32_t sx = s[x];                                    \
    y = (y + sx) & 0xFFu;                                        \
    const uint32_t sy = s[y];                                    \
    s[x] = sy;                                                   \
    s[y] = sx;                                                   \
    out[i] = static_cast<uint8_t>(in[i] ^ s[(sx + sy) & 0xFFu]); \
  } while (0)

// Makes no checks of its own: key, room and overlap must be settled first, as rc4_update does
// through precheck.
void rc4_crypt_words(Rc4WordState state, uint32_t length, const uint8_t *in, uint8_t *out) {
  uint32_t *s = state.state;
  uint32_t x = *state.x, y = *state.y;
  // A length of 37 takes two rounds of 16 and leaves 5 for the loop below, which counts from 0
  // because in and out have moved on.
  while (length >= 16) {
    TK_RC4_WORD_STEP(0);
    TK_RC4_WORD_STEP(1);
    TK_RC4_WORD_STEP(2);
    TK_RC4_WORD_STEP(3);
    TK_RC4_WORD_STEP(4);
    TK_RC4_WORD_STEP(5);
    TK_RC4_WORD_STEP(6);
    TK_RC4_WORD_STEP(7);
    TK_RC4_WORD_STEP(8);
    TK_RC4_WORD_STEP(9);
    TK_RC4_WORD_STEP(10);
    TK_RC4_WORD_STEP(11);
    TK_RC4_WORD_STEP(12);
    TK_RC4_WORD_STEP(13);
    TK_RC4_WORD_STEP(14);
    TK_RC4_WORD_STEP(15);
    in += 16;
    out += 16;
    length -= 16;
  }
  for (uint32_t i = 0; i < length; ++i) TK_RC4_WORD_STEP(i);
  *state.x = x;
  *state.y = y;
}
#undef TK_RC4_WORD_STEP

// Only drops the keyed mark; the tables stay until rc4_method_final wipes them.
int rc4_reset(Rc4Context *ctx) {
  const int rc = ctx->keyed == 0 ? ALG_E_BAD_STATE : 0;
  ctx->keyed = 0;
  return rc;
}

const TkMethod rc4_method = {{.keyed = rc4_method_context_size},
                             {.keyed = rc4_method_init},
                             {.keyed = rc4_method_update},
                             {.keyed = rc4_method_final},
                             {.keyed = rc4_method_output_size},
                             {.blockSize = rc4_method_block_size},
                             {.attach = nullptr}};

const TkKeyInfoType rc4_key_info_type = {nullptr, rc4_key_derive};
// The two records differ only in their second field, 0 here and 1 in the private one; type, key
// info and method are shared.
const TkMethodRecord rc4_record_public = {&kRc4Type, 0, &rc4_key_info_type, &rc4_method, nullptr};
const TkMethodRecord rc4_record_private = {&kRc4Type, 1, &rc4_key_info_type, &rc4_method, nullptr};
// The null entry ends the list.
const TkMethodRecord *const rc4_methods[] = {&rc4_record_public, &rc4_record_private, nullptr};

int tk_info_rc4(const void **descriptor) {
  *descriptor = &kRc4Type;
  return 0;
}

}  // extern "C"
