// Shared by the raw RSA methods (not installed): the block buffer, its
// collection in the update slots and its handling at final.
#ifndef TKCRYPT_TOOLKIT_RSA_INTERNAL_H
#define TKCRYPT_TOOLKIT_RSA_INTERNAL_H

#include <cstdint>

#include "bignum/mpint.h"
#include "bignum/tkmem.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

namespace tkrsa {

// Completes a buffered partial block first, takes whole blocks straight
// from the input, buffers the rest; *outLen counts the bytes written.
// blockFn(out, &written, maxOut, in) runs one k-byte block and answers an
// algorithm-tier code, which ends the update.
template <class BlockFn>
int process_blocks(uint32_t k, uint8_t *block, int32_t *buffered, uint8_t *out, uint32_t *outLen,
                   uint32_t maxOut, const uint8_t *in, uint32_t inLen, BlockFn blockFn) {
  *outLen = 0;
  if (k == 0 || block == nullptr) return ALG_E_BAD_DATA;  // no key loaded
  const uint32_t held = static_cast<uint32_t>(*buffered);
  if (static_cast<uint64_t>(held) + inLen < k) {
    if (inLen > 0) tkmem_copy(block + held, in, inLen);
    *buffered = static_cast<int32_t>(held + inLen);
    return 0;
  }
  uint32_t written = 0;
  if (held > 0) {
    const uint32_t take = k - held;
    tkmem_copy(block + held, in, take);
    int rc = blockFn(out, &written, maxOut, block);
    if (rc != 0) return rc;
    out += written;
    maxOut -= written;
    *outLen += written;
    in += take;
    inLen -= take;
  }
  while (inLen >= k) {
    int rc = blockFn(out, &written, maxOut, in);
    if (rc != 0) return rc;
    out += written;
    maxOut -= written;
    *outLen += written;
    in += k;
    inLen -= k;
  }
  if (inLen > 0) tkmem_copy(block, in, inLen);
  *buffered = static_cast<int32_t>(inLen);
  return 0;
}

// Drops a partial block, wiping the buffered bytes.
inline void drop_buffered(uint8_t *block, int32_t *buffered) {
  if (block != nullptr && *buffered > 0) tkmem_fill(block, 0, static_cast<size_t>(*buffered));
  *buffered = 0;
}

// The final of both methods: 6 when a partial block was buffered; the
// partial block is dropped either way, so the next operation starts clean.
inline int final_drop(uint8_t *block, int32_t *buffered) {
  const int rc = *buffered != 0 ? ALG_E_NOT_WHOLE_BLOCK : 0;
  drop_buffered(block, buffered);
  return rc;
}

// A modulus item above the largest modulus the methods take.
inline bool modulus_too_large(const TkItem &modulus) {
  const uint32_t len = modulus.length > 0 ? static_cast<uint32_t>(modulus.length) : 0;
  return rsa_bit_length_of_bytes(modulus.data, len) > RSA_MAX_MODULUS_BITS;
}

// The block buffer of k = (bit length of n + 7) div 8 bytes; 16 without memory.
inline int alloc_block(const MpInt *modulus, int32_t *blockLength, uint8_t **block) {
  *blockLength = (mp_bit_length(modulus) + 7) / 8;
  *block = static_cast<uint8_t *>(tkmem_alloc(static_cast<size_t>(*blockLength)));
  if (*block != nullptr) return 0;
  *blockLength = 0;
  return ALG_E_ALLOC;
}

// Wipes and releases the block buffer.
inline void release_block(uint8_t **block, int32_t blockLength, int32_t *buffered) {
  if (*block != nullptr) {
    tkmem_fill(*block, 0, static_cast<size_t>(blockLength));
    tkmem_free(*block);
    *block = nullptr;
  }
  *buffered = 0;
}

// inLen rounded up to whole blocks of k; 6 when that does not fit 32 bits.
inline int output_size(uint32_t k, uint32_t inLen, uint32_t *size) {
  if (k == 0) return ALG_E_BAD_DATA;
  const uint64_t blocks = (static_cast<uint64_t>(inLen) + k - 1) / k;
  if (blocks * k > UINT32_MAX) return ALG_E_NOT_WHOLE_BLOCK;
  *size = static_cast<uint32_t>(blocks * k);
  return 0;
}

// A tkmem block, zeroed when it is had, wiped over its whole size and
// released on every path out of its scope (data is null when it could not
// be had).
struct WipedBlock {
  uint8_t *data;
  uint32_t size;
  explicit WipedBlock(uint32_t n) : data(static_cast<uint8_t *>(tkmem_alloc(n))), size(n) {
    if (data != nullptr) tkmem_fill(data, 0, size);
  }
  ~WipedBlock() {
    if (data != nullptr) {
      tkmem_fill(data, 0, size);
      tkmem_free(data);
    }
  }
  WipedBlock(const WipedBlock &) = delete;
  WipedBlock &operator=(const WipedBlock &) = delete;
};

}  // namespace tkrsa

#endif
