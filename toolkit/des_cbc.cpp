// The CBC engine over either block function, the four DES methods, their
// method records and the DES key-info types.
#include <cstdint>
#include <cstring>

#include "bignum/tkmem.h"
#include "toolkit/des.h"
#include "toolkit/info_generic.h"

namespace {

// Encrypts and decrypts byte streams of any split in CBC mode, with the block function and key
// schedule passed in so that single and triple DES share the code. An init slot expands the key
// and loads the IV, updates emit whole blocks, and a final call settles what is left and rewinds
// the context to its IV. Between calls the context carries the chaining block and the bytes not
// yet processed. Decryption may keep back complete blocks as well, depending on the pad mode. The
// key-info functions at the end attach raw key bytes to a key object and hand them back to the
// methods.
inline void xor8(uint8_t *dst, const uint8_t *a, const uint8_t *b) {
  uint64_t x, y;
  std::memcpy(&x, a, 8);
  std::memcpy(&y, b, 8);
  x ^= y;
  std::memcpy(dst, &x, 8);
}

// Least number of bytes a decrypt update must keep back for the final call. With 24 bytes in the
// stream, mode 0 releases 24 and holds 0, mode 1 releases (24 - 1) & ~7 = 16 and holds 8, and mode
// 2 releases (24 - 9) & ~7 = 8 and holds 16.
uint32_t hold_for(uint32_t padMode) { return padMode == 0 ? 0u : padMode == 1 ? 1u : 9u; }

DesCbcContext *cbc(void *ctx) { return static_cast<DesCbcContext *>(ctx); }

// Output and input that share bytes without being the same buffer.
bool overlaps_partly(const uint8_t *out, uint32_t outBytes, const uint8_t *in, uint32_t inBytes) {
  // Equal pointers pass because run_blocks reads each input block before writing over it. An empty
  // range cannot collide with anything.
  if (out == in || outBytes == 0 || inBytes == 0) return false;
  // Compared as integers, since ordering pointers into unrelated arrays is unspecified in C++.
  const auto o = reinterpret_cast<uintptr_t>(out), i = reinterpret_cast<uintptr_t>(in);
  // Half-open ranges: for 16 input bytes at 100, output at 108 collides while output at 116 merely
  // touches and is accepted.
  return o < i + inBytes && i < o + outBytes;
}

// Runs `blocks` blocks of the byte stream held bytes ++ in through `step`
// (dst, 8 input bytes), writing block k to out + 8k, and keeps what is left
// of the stream in the buffer.  The output runs ahead of the input by the
// bytes held when the call began, so with out == in each write covers input
// not yet read: the next input block is read into `window` (behind the held
// bytes still due) before the block is written.
template <class Step>
void run_blocks(DesCbcContext *ctx, uint8_t *out, const uint8_t *in, uint32_t inLen,
                uint32_t blocks, Step step) {
  uint8_t window[24];  // held bytes still due (up to 16), then up to 8 input bytes
  uint8_t block[8];
  uint32_t have = ctx->buffered;
  // From here on the held bytes live in the window, which frees ctx->buffer to be rewritten at the
  // end.
  tkmem_copy(window, ctx->buffer, have);
  uint32_t pos = 0;
  for (uint32_t k = 0; k < blocks; ++k) {
    if (have == 0) {
      // Nothing held is due: the block comes whole from the input.
      std::memcpy(block, in + pos, 8);
      // With nothing held, pos is 8 * (k + 1) when block k is written, so an in-place write stays
      // behind the read position.
      pos += 8;
    } else {
      // The input can run out while held bytes still make up blocks, so the last takes may be
      // short or zero. With 5 held and 11 new bytes, the first block takes 8 and leaves 5 due; the
      // second takes the last 3, making exactly 8. The caller must pass a count with 8 * blocks no
      // greater than held plus new bytes, or a block would be built from stale window bytes.
      const uint32_t take = inLen - pos < 8 ? inLen - pos : 8;
      tkmem_copy(window + have, in + pos, take);
      pos += take;
      have += take;
      std::memcpy(block, window, 8);
      have -= 8;
      // The remaining held bytes slide to the front over a range that can overlap, hence a move
      // and not a copy.
      tkmem_move(window, window + 8, have);
    }
    step(out + 8u * k, block);
  }
  // The rest: held bytes not yet due, then the input not yet read.
  tkmem_fill(ctx->buffer, 0, sizeof ctx->buffer);
  // Older bytes go first, so the stream order survives into the next call.
  tkmem_copy(ctx->buffer, window, have);
  if (inLen != pos) tkmem_copy(ctx->buffer + have, in + pos, inLen - pos);
  ctx->buffered = have + (inLen - pos);
  // Window and block may contain plaintext, so they are wiped before the stack frame is given up.
  tkmem_fill(window, 0, sizeof window);
  tkmem_fill(block, 0, sizeof block);
}

// ---- method slots ----------------------------------------------------------------

int des_method_context_size(uint32_t *size, const void *, void *, const TkMethodRecord *,
                            TkOwnerRecord *) {
  *size = DES_CONTEXT_SIZE;
  return 0;
}
int des3_method_context_size(uint32_t *size, const void *, void *, const TkMethodRecord *,
                             TkOwnerRecord *) {
  *size = DES3_CONTEXT_SIZE;
  return 0;
}

int des_encrypt_init(void *ctx, const void *keyInfo, void *param, uint32_t mode,
                     const TkMethodRecord *, TkOwnerRecord *, const TkCancel *) {
  // keyInfo points at the 8 raw key bytes that des_key_info_derive yields, and param at the 8-byte
  // IV.
  des_key_schedule_encrypt(cbc(ctx)->schedule, static_cast<const uint8_t *>(keyInfo));
  des_cbc_init(cbc(ctx), static_cast<const uint8_t *>(param), mode);
  return 0;
}
int des_decrypt_init(void *ctx, const void *keyInfo, void *param, uint32_t mode,
                     const TkMethodRecord *, TkOwnerRecord *, const TkCancel *) {
  // Decryption uses the same block function as encryption; what differs is that the subkeys are
  // stored in reverse round order.
  des_key_schedule_decrypt(cbc(ctx)->schedule, static_cast<const uint8_t *>(keyInfo));
  des_cbc_init(cbc(ctx), static_cast<const uint8_t *>(param), mode);
  return 0;
}
int des3_encrypt_init(void *ctx, const void *keyInfo, void *param, uint32_t mode,
                      const TkMethodRecord *, TkOwnerRecord *, const TkCancel *) {
  const auto *k = static_cast<const uint8_t *>(keyInfo);
  // Three schedules of 32 words lie back to back, in the order des3_crypt_block runs them, so the
  // context needs room for 96 words.
  uint32_t *s = cbc(ctx)->schedule;
  des_key_schedule_encrypt(s, k);
  // The middle pass runs in the decrypt direction (encrypt, decrypt, encrypt). With three equal
  // 8-byte keys the first two passes cancel and the result equals single DES.
  des_key_schedule_decrypt(s + 32, k + 8);
  des_key_schedule_encrypt(s + 64, k + 16);
  des_cbc_init(cbc(ctx), static_cast<const uint8_t *>(param), mode);
  return 0;
}
int des3_decrypt_init(void *ctx, const void *keyInfo, void *param, uint32_t mode,
                      const TkMethodRecord *, TkOwnerRecord *, const TkCancel *) {
  const auto *k = static_cast<const uint8_t *>(keyInfo);
  uint32_t *s = cbc(ctx)->schedule;
  // Undoing E(k1) D(k2) E(k3) means starting from the last key: D(k3), E(k2), D(k1). Both the key
  // order and the directions must mirror des3_encrypt_init.
  des_key_schedule_decrypt(s, k + 16);
  des_key_schedule_encrypt(s + 32, k + 8);
  des_key_schedule_decrypt(s + 64, k);
  des_cbc_init(cbc(ctx), static_cast<const uint8_t *>(param), mode);
  return 0;
}

int des_encrypt_update(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                       const uint8_t *in, uint32_t inLen, const TkCancel *) {
  return des_cbc_encrypt_update(cbc(ctx), cbc(ctx)->schedule, des_crypt_block, out, outLen, maxOut,
                                in, inLen);
}
int des_decrypt_update(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                       const uint8_t *in, uint32_t inLen, const TkCancel *) {
  return des_cbc_decrypt_update(cbc(ctx), cbc(ctx)->schedule, des_crypt_block, out, outLen, maxOut,
                                in, inLen);
}
int des3_encrypt_update(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                        const uint8_t *in, uint32_t inLen, const TkCancel *) {
  return des_cbc_encrypt_update(cbc(ctx), cbc(ctx)->schedule, des3_crypt_block, out, outLen, maxOut,
                                in, inLen);
}
int des3_decrypt_update(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                        const uint8_t *in, uint32_t inLen, const TkCancel *) {
  return des_cbc_decrypt_update(cbc(ctx), cbc(ctx)->schedule, des3_crypt_block, out, outLen, maxOut,
                                in, inLen);
}

// Serves single and triple DES alike, because finishing an encryption runs no block function and
// writes no output.
int des_method_encrypt_final(void *ctx, uint8_t *, uint32_t *outLen, uint32_t, const TkCancel *) {
  *outLen = 0;
  return des_cbc_encrypt_final(cbc(ctx));
}
int des_decrypt_final(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                      const TkCancel *) {
  return des_cbc_decrypt_final(cbc(ctx), cbc(ctx)->schedule, des_crypt_block, out, outLen, maxOut);
}
int des3_decrypt_final(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                       const TkCancel *) {
  return des_cbc_decrypt_final(cbc(ctx), cbc(ctx)->schedule, des3_crypt_block, out, outLen, maxOut);
}

// Rounds up to whole blocks: 13 gives 16, 16 stays 16. This covers what one update can emit, since
// the bytes carried over exceed the required hold by at most 7: with 7 held in encryption, 9 new
// bytes give 16.
int des_method_output_size(void *, uint32_t *size, uint32_t inLen) {
  *size = (inLen + 7u) & ~7u;
  return 0;
}
int des_method_block_size(void *, uint32_t *size) {
  *size = 8;
  return 0;
}

// ---- key-info types ---------------------------------------------------------------

const TkKeyInfoType *byte_item_type() {
  const void *d = nullptr;
  tk_info_byte_item(&d);
  return static_cast<const TkKeyInfoType *>(d);
}

// Copies the caller's bytes through the key's allocator, wraps the copy as a byte item and pushes
// it under the given type. The first step that fails ends the call with its code. The caller must
// supply at least `length` readable bytes, as the size cannot be checked here.
int key_set(TkKey *key, const void *info, uint32_t length, const TkKeyInfoType *type) {
  if (info == nullptr) return TK_E_BAD_INFO;
  uint8_t *copy = nullptr;
  int rc = tk_alloc_copy(key, &copy, info, length);
  if (rc != 0) return rc;
  rc = tk_byte_item_store(key, copy, static_cast<int32_t>(length));
  if (rc != 0) return rc;
  return tk_info_push(key, type, copy);
}

// Finds the key's byte item and returns a pointer to the item's own data, not a copy, so the
// result must not outlive it or be freed by the caller.
int key_derive(void **out, TkKey *key, int32_t length) {
  TkItem *item = nullptr;
  int rc = tk_key_get_info(key, &item, byte_item_type());
  if (rc != 0) return rc;
  // The exact length match keeps a 24-byte key from being used as single DES, and an 8-byte one
  // from being read 16 bytes past its end by the triple DES init.
  if (item->length != length || item->data == nullptr) return TK_E_INFO_UNSUPPORTED;
  *out = item->data;
  return 0;
}

}  // namespace

extern "C" {

// ---- CBC engine ----------------------------------------------------------------------

void des_cbc_init(DesCbcContext *ctx, const uint8_t iv[8], uint32_t padMode) {
  // The IV is kept apart from the chain, which changes with each block, so that des_cbc_reset can
  // restore it. The schedule is not touched, and padMode is stored unchecked;
  // des_cbc_decrypt_update rejects values above 2.
  tkmem_copy(ctx->iv, iv, 8);
  tkmem_copy(ctx->chain, iv, 8);
  tkmem_fill(ctx->buffer, 0, sizeof ctx->buffer);
  ctx->buffered = 0;
  ctx->padMode = padMode;
}

// Returns to the start of a message under the same key, IV and pad mode.
void des_cbc_reset(DesCbcContext *ctx) {
  tkmem_copy(ctx->chain, ctx->iv, 8);
  tkmem_fill(ctx->buffer, 0, sizeof ctx->buffer);
  ctx->buffered = 0;
}

int des_cbc_encrypt_update(DesCbcContext *ctx, const uint32_t *schedule, DesBlockFn blockFn,
                           uint8_t *out, uint32_t *outLen, uint32_t maxOut, const uint8_t *in,
                           uint32_t inLen) {
  // Summed in 64 bits: 7 held bytes plus an input near 4 GiB exceeds 32 bits, and the rounded
  // count may then not fit in outLen.
  const uint64_t total = static_cast<uint64_t>(ctx->buffered) + inLen;
  const uint64_t n = total & ~static_cast<uint64_t>(7);
  if (n > 0xFFFFFFFFu) {
    *outLen = 0;
    return ALG_E_BAD_ARGUMENT;
  }
  *outLen = static_cast<uint32_t>(n);
  // outLen already holds the size needed, and the context is unchanged, so the call can be
  // repeated with a larger buffer.
  if (n > maxOut) return ALG_E_OUTPUT_SHORT;
  if (overlaps_partly(out, static_cast<uint32_t>(n), in, inLen)) {
    *outLen = 0;
    return ALG_E_BAD_ARGUMENT;
  }
  // Less than a block in total: the bytes are appended and wait. Encryption thus carries at most 7
  // bytes between calls.
  if (total < 8) {
    if (inLen != 0) tkmem_copy(ctx->buffer + ctx->buffered, in, inLen);
    ctx->buffered = static_cast<uint32_t>(total);
    return 0;
  }
  run_blocks(ctx, out, in, inLen, static_cast<uint32_t>(n / 8),
             [&](uint8_t *dst, const uint8_t *block) {
               uint8_t x[8];
               xor8(x, block, ctx->chain);
               // The ciphertext is written straight into the chain, where it serves as the next
               // block's XOR input, and is then copied out.
               blockFn(schedule, ctx->chain, x);
               tkmem_copy(dst, ctx->chain, 8);
               tkmem_fill(x, 0, sizeof x);
             });
  return 0;
}

// No padding is added here: a message that is not a multiple of 8 bytes is refused. The context is
// reset in either case.
int des_cbc_encrypt_final(DesCbcContext *ctx) {
  const int rc = ctx->buffered != 0 ? ALG_E_NOT_WHOLE_BLOCK : 0;
  des_cbc_reset(ctx);
  return rc;
}

int des_cbc_decrypt_update(DesCbcContext *ctx, const uint32_t *schedule, DesBlockFn blockFn,
                           uint8_t *out, uint32_t *outLen, uint32_t maxOut, const uint8_t *in,
                           uint32_t inLen) {
  if (ctx->padMode > 2) {
    *outLen = 0;
    return ALG_E_BAD_STATE;
  }
  const uint32_t hold = hold_for(ctx->padMode);
  const uint64_t total = static_cast<uint64_t>(ctx->buffered) + inLen;
  // The comparison guards the unsigned subtraction: 5 bytes in total with a hold of 9 would
  // otherwise wrap to a huge count.
  const uint64_t n = total >= hold ? (total - hold) & ~static_cast<uint64_t>(7) : 0;
  // This also rejects a count of 2^32, which no 32-bit maxOut can reach, so the narrowing casts
  // below lose nothing.
  if (n > maxOut) {
    *outLen = 0;
    return ALG_E_OUTPUT_SHORT;
  }
  if (overlaps_partly(out, static_cast<uint32_t>(n), in, inLen)) {
    *outLen = 0;
    return ALG_E_BAD_ARGUMENT;
  }
  *outLen = static_cast<uint32_t>(n);
  // An earlier update leaves at most hold + 7 bytes, which rounds to no releasable block, so an
  // empty input has n = 0 and nothing to do.
  if (inLen == 0) return 0;
  run_blocks(ctx, out, in, inLen, static_cast<uint32_t>(n / 8),
             [&](uint8_t *dst, const uint8_t *block) {
               uint8_t plain[8];
               blockFn(schedule, plain, block);
               xor8(dst, plain, ctx->chain);
               // The chain must take the ciphertext after the XOR has used the previous one.
               // `block` is a private copy, so this holds even when dst has just overwritten the
               // input.
               tkmem_copy(ctx->chain, block, 8);
               tkmem_fill(plain, 0, sizeof plain);
             });
  return 0;
}

// Decrypts the one or two blocks held back and returns them whole; padding bytes are neither
// checked nor removed.
int des_cbc_decrypt_final(DesCbcContext *ctx, const uint32_t *schedule, DesBlockFn blockFn,
                          uint8_t *out, uint32_t *outLen, uint32_t maxOut) {
  *outLen = 0;
  const uint32_t held = ctx->buffered;
  int rc = 0;
  if (held == 0) {
    rc = 0;
  } else if (held != 8 && held != 16) {
    // A partial block is refused whatever the room.
    rc = ALG_E_NOT_WHOLE_BLOCK;
  } else if (held > maxOut) {
    // The reset below runs on this path too and drops the held bytes, so the call cannot be
    // repeated with more room.
    rc = ALG_E_OUTPUT_SHORT;
  } else {
    *outLen = held;
    blockFn(schedule, out, ctx->buffer);
    // In place is fine, as xor8 loads both operands before it stores.
    xor8(out, out, ctx->chain);
    if (held == 16) {
      blockFn(schedule, out + 8, ctx->buffer + 8);
      // The second block chains on the first held ciphertext block, still intact in the buffer.
      // ctx->chain need not be advanced, because the reset follows.
      xor8(out + 8, out + 8, ctx->buffer);
    }
  }
  des_cbc_reset(ctx);
  return rc;
}

void des_copy(void *destination, const void *source, uint32_t length) {
  tkmem_copy(destination, source, length);
}

// ---- methods, records, key types --------------------------------------------------------

const TkMethod des_encrypt_method = {{.keyed = des_method_context_size},
                                     {.keyed = des_encrypt_init},
                                     {.keyed = des_encrypt_update},
                                     {.keyed = des_method_encrypt_final},
                                     {.keyed = des_method_output_size},
                                     {.blockSize = des_method_block_size},
                                     {.attach = nullptr}};
// Shares the size and block slots with the encrypt record; init, update and final differ, the
// final here being able to write output.
const TkMethod des_decrypt_method = {{.keyed = des_method_context_size},
                                     {.keyed = des_decrypt_init},
                                     {.keyed = des_decrypt_update},
                                     {.keyed = des_decrypt_final},
                                     {.keyed = des_method_output_size},
                                     {.blockSize = des_method_block_size},
                                     {.attach = nullptr}};
const TkMethod des3_encrypt_method = {{.keyed = des3_method_context_size},
                                      {.keyed = des3_encrypt_init},
                                      {.keyed = des3_encrypt_update},
                                      {.keyed = des_method_encrypt_final},
                                      {.keyed = des_method_output_size},
                                      {.blockSize = des_method_block_size},
                                      {.attach = nullptr}};
const TkMethod des3_decrypt_method = {{.keyed = des3_method_context_size},
                                      {.keyed = des3_decrypt_init},
                                      {.keyed = des3_decrypt_update},
                                      {.keyed = des3_decrypt_final},
                                      {.keyed = des_method_output_size},
                                      {.blockSize = des_method_block_size},
                                      {.attach = nullptr}};

const TkKeyInfoType des_key_info_type = {des_key_info_set, des_key_info_derive};
const TkKeyInfoType des3_key_info_type = {des3_key_info_set, des3_key_info_derive};

// Returns 1 after storing the descriptor, unlike the method slots and the set and derive
// functions, where 0 means success.
int tk_info_des_key(const void **descriptor) {
  *descriptor = &des_key_info_type;
  return 1;
}
int tk_info_des3_key(const void **descriptor) {
  *descriptor = &des3_key_info_type;
  return 1;
}

int des_key_info_set(TkKey *key, const void *info) {
  return key_set(key, info, 8, &des_key_info_type);
}
int des3_key_info_set(TkKey *key, const void *info) {
  return key_set(key, info, 24, &des3_key_info_type);
}
int des_key_info_derive(void **out, TkKey *key) { return key_derive(out, key, 8); }
int des3_key_info_derive(void **out, TkKey *key) { return key_derive(out, key, 24); }

}  // extern "C"
