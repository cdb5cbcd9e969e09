// MD5 context: init, update and final around the compression routines.
#include "toolkit/md5.h"

#include <cstdint>

#include "bignum/cpu.h"
#include "bignum/tkmem.h"

namespace {

inline bool aligned4(const uint8_t *p) {
  return (reinterpret_cast<uintptr_t>(p) & 3u) == 0;
}

inline void store_le32(uint8_t *out, uint32_t x) {
  out[0] = static_cast<uint8_t>(x);
  out[1] = static_cast<uint8_t>(x >> 8);
  out[2] = static_cast<uint8_t>(x >> 16);
  out[3] = static_cast<uint8_t>(x >> 24);
}

}  // namespace

extern "C" {

Md5BlockFn md5_block_fn_for_class(int classCode) {
  return classCode == CPU_CLASS_AMD_FAMILY6 ? md5_blocks_amd_adapter : md5_blocks_generic;
}

void md5_init(Md5Context *ctx) {
  ctx->bitCountLow = 0;
  ctx->bitCountHigh = 0;
  ctx->buffered = 0;
  ctx->hashWords[0] = 0x67452301u;
  ctx->hashWords[1] = 0xEFCDAB89u;
  ctx->hashWords[2] = 0x98BADCFEu;
  ctx->hashWords[3] = 0x10325476u;
  ctx->blockFn = md5_block_fn_for_class(cpu_class());
}

void md5_update(Md5Context *ctx, const void *data, uint32_t len) {
  const uint8_t *in = static_cast<const uint8_t *>(data);
  uint32_t bits = len << 3;
  ctx->bitCountLow += bits;
  if (ctx->bitCountLow < bits) ctx->bitCountHigh += 1;
  ctx->bitCountHigh += len >> 29;

  // Compared as len < 64 - buffered: the sum would wrap for a length near
  // 2^32 and let the copy run past the block.
  if (len < 64 - ctx->buffered) {
    tkmem_copy(ctx->block + ctx->buffered, in, len);
    ctx->buffered += len;
    return;
  }
  if (ctx->buffered > 0) {
    uint32_t fill = 64 - ctx->buffered;
    tkmem_copy(ctx->block + ctx->buffered, in, fill);
    ctx->blockFn(ctx->hashWords, ctx->block, ctx->block, &ctx->blockArg);
    ctx->buffered = 0;
    in += fill;
    len -= fill;
  }
  uint32_t whole = len & ~uint32_t{63};
  if (whole >= 64) {
    if (aligned4(in)) {
      ctx->blockFn(ctx->hashWords, in, in + whole - 64, &ctx->blockArg);
    } else {
      // Unaligned input goes through the context's block one block at a
      // time, so that the routines always read aligned words.
      for (uint32_t off = 0; off < whole; off += 64) {
        tkmem_copy(ctx->block, in + off, 64);
        ctx->blockFn(ctx->hashWords, ctx->block, ctx->block, &ctx->blockArg);
      }
    }
    in += whole;
  }
  tkmem_copy(ctx->block, in, len % 64);
  ctx->buffered = len % 64;
}

void md5_final(Md5Context *ctx, uint8_t out[16]) {
  alignas(8) uint8_t pad[72] = {};
  uint32_t used = (ctx->bitCountLow >> 3) % 64;
  uint32_t padLength = used < 56 ? 56 - used : 120 - used;
  pad[0] = 0x80;
  store_le32(pad + padLength, ctx->bitCountLow);
  store_le32(pad + padLength + 4, ctx->bitCountHigh);

  md5_update(ctx, pad, padLength + 8);
  for (int i = 0; i < 4; ++i) store_le32(out + 4 * i, ctx->hashWords[i]);
  md5_init(ctx);
}

}  // extern "C"
