// Shared by the raw RSA methods (not installed): the block collection of
// their update slots.
#ifndef TKCRYPT_TOOLKIT_RSA_INTERNAL_H
#define TKCRYPT_TOOLKIT_RSA_INTERNAL_H

#include <cstdint>

#include "bignum/tkmem.h"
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

}  // namespace tkrsa

#endif
