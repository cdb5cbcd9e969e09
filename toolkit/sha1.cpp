// SHA-1 context: reset, absorb and finish around the compression routines.
#include "toolkit/sha1.h"

#include <cstdint>

#include "bignum/cpu.h"
#include "bignum/tkmem.h"

namespace {

constexpr uint32_t kInitial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u,
                                  0xC3D2E1F0u};

inline bool aligned4(const uint8_t *p) {
  return (reinterpret_cast<uintptr_t>(p) & 3u) == 0;
}

inline void store_be32(uint8_t *out, uint32_t x) {
  out[0] = static_cast<uint8_t>(x >> 24);
  out[1] = static_cast<uint8_t>(x >> 16);
  out[2] = static_cast<uint8_t>(x >> 8);
  out[3] = static_cast<uint8_t>(x);
}

}  // namespace

extern "C" {

// Any class without a case of its own gets the generic routine, so the result is never null.
Sha1BlockFn sha1_block_fn_for_class(int classCode) {
  switch (classCode) {
    case CPU_CLASS_386:
      return sha1_blocks_386;
    case CPU_CLASS_FAMILY6:
    case CPU_CLASS_FAMILY15:
      return sha1_blocks_p6;
    case CPU_CLASS_AMD_FAMILY6:
    case CPU_CLASS_AMD_FAMILY15:
      return sha1_blocks_amd_adapter;
    default:
      return sha1_blocks_generic;
  }
}

int sha1_reset(Sha1Context *ctx) {
  ctx->blockFn = sha1_block_fn_for_class(cpu_class());
  for (int i = 0; i < 5; ++i) ctx->hashWords[i] = kInitial[i];
  ctx->byteCountHigh = 0;
  ctx->byteCountLow = 0;
  return 0;
}

int sha1_init(Sha1Context *ctx) { return sha1_reset(ctx); }

void sha1_absorb(Sha1Context *ctx, const void *data, uint32_t len, Sha1BlockFn fn) {
  const uint8_t *in = static_cast<const uint8_t *>(data);
  // Taken before the count moves on, since it is the number of bytes already waiting in block.
  uint32_t used = ctx->byteCountLow % 64;
  ctx->byteCountLow += len;
  // An unsigned sum smaller than an addend has wrapped: 0xFFFFFFF0 + 0x20 gives 0x10, and the
  // carry goes to the high word.
  if (ctx->byteCountLow < len) ctx->byteCountHigh += 1;

  if (used > 0) {
    // Compared as len < 64 - used: the sum would wrap for a length near
    // 2^32 and let the copy run past the block.
    if (len < 64 - used) {
      tkmem_copy(ctx->block + used, in, len);
      return;
    }
    uint32_t fill = 64 - used;
    tkmem_copy(ctx->block + used, in, fill);
    fn(ctx, ctx->block, ctx->block, &ctx->blockArg);
    in += fill;
    len -= fill;
  }

  uint32_t whole = len & ~uint32_t{63};
  // Without this test a whole of 0 would make the last pointer lie before in. For len 200, whole
  // is 192 and last is in + 128, the start of the third block.
  if (whole >= 64) {
    if (aligned4(in)) {
      fn(ctx, in, in + whole - 64, &ctx->blockArg);
    } else {
      // The routines read whole words: unaligned input goes through the
      // context's block one block at a time.
      for (uint32_t off = 0; off < whole; off += 64) {
        tkmem_copy(ctx->block, in + off, 64);
        fn(ctx, ctx->block, ctx->block, &ctx->blockArg);
      }
    }
    in += whole;
  }
  // Keeps the remainder for the next call; the count mod 64 already equals its length.
  tkmem_copy(ctx->block, in, len % 64);
}

void sha1_finish(Sha1Context *ctx, uint8_t out[20], Sha1BlockFn fn) {
  alignas(8) uint8_t pad[72] = {};
  uint32_t used = ctx->byteCountLow % 64;
  uint32_t padLength = 64 - used;
  // The 0x80 byte and the 8-byte length need at least 9 bytes. With used = 55 exactly 9 are left;
  // with used = 56 only 8 are, so the padding runs into another block and takes 72, the most pad
  // can hold.
  if (padLength <= 8) padLength = 128 - used;

  pad[0] = 0x80;
  // The count times 8, as a 64-bit value: the top three bits of the low word move into the high
  // word.
  uint32_t bitsHigh = (ctx->byteCountHigh << 3) | (ctx->byteCountLow >> 29);
  uint32_t bitsLow = ctx->byteCountLow << 3;
  store_be32(pad + padLength - 8, bitsHigh);
  store_be32(pad + padLength - 4, bitsLow);

  // The bit count was stored first because absorbing the padding changes the byte counts. The
  // padding ends on a block boundary, so hashWords is final afterwards.
  sha1_absorb(ctx, pad, padLength, fn);
  for (int i = 0; i < 5; ++i) store_be32(out + 4 * i, ctx->hashWords[i]);
  sha1_reset(ctx);
}

void sha1_update(Sha1Context *ctx, const void *data, uint32_t len) {
  sha1_absorb(ctx, data, len, ctx->blockFn);
}

int sha1_final(Sha1Context *ctx, uint8_t out[20]) {
  sha1_finish(ctx, out, ctx->blockFn);
  return 0;
}

}  // extern "C"
