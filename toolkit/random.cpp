// Digest-based random generators: the engine, its MD5 instance and the
// SHA-1 generator with its method slots.
#include "toolkit/random.h"

#include <cstdint>

#include "bignum/mp_internal.h"
#include "bignum/tkmem.h"

namespace {

using tkmp::LocalMp;

// block = (block + 1) mod 2^(8 len), big-endian.
void increment(uint8_t *block, uint32_t len) {
  for (uint32_t i = len; i-- > 0;) {
    // A byte that does not wrap to 0 absorbs the carry: 00 FF becomes 01 00, while a block of all
    // FF wraps to zero.
    if (++block[i] != 0) break;
  }
}

// a = (a + b + carryIn) mod 2^(8 aLen), big-endian; b (bLen <= aLen bytes)
// is added to the last bLen bytes of a and the carry runs up through a.
void add_into(uint8_t *a, uint32_t aLen, const uint8_t *b, uint32_t bLen, uint32_t carryIn) {
  uint32_t carry = carryIn;
  uint32_t j = bLen;
  for (uint32_t i = aLen; i-- > 0;) {
    uint32_t s = a[i] + carry;
    // The sum is at most 255 + 1 + 255 = 511, so the carry is 0 or 1. Adding 01 with carryIn 1 to
    // 01 FF gives 02 01.
    if (j > 0) s += b[--j];
    a[i] = static_cast<uint8_t>(s);
    carry = s >> 8;
    // With b used up and no carry left, the higher bytes cannot change.
    if (carry == 0 && j == 0) break;
  }
}

// ---- instance slots ----------------------------------------------------------

void sha1_slot_absorb(DigestRandomState *state, const void *data, uint32_t length) {
  // The cast holds because the engine record is the first member of the context; moving it would
  // break all four slot functions.
  sha1_update(&reinterpret_cast<Sha1RandomContext *>(state)->digest, data, length);
}
void sha1_slot_finish(DigestRandomState *state, uint8_t *out) {
  sha1_final(&reinterpret_cast<Sha1RandomContext *>(state)->digest, out);
}
void md5_slot_absorb(DigestRandomState *state, const void *data, uint32_t length) {
  md5_update(&reinterpret_cast<Md5RandomContext *>(state)->digest, data, length);
}
void md5_slot_finish(DigestRandomState *state, uint8_t *out) {
  md5_final(&reinterpret_cast<Md5RandomContext *>(state)->digest, out);
}

const DigestRandomSlots kSha1Slots = {sha1_slot_absorb, sha1_slot_finish};
const DigestRandomSlots kMd5Slots = {md5_slot_absorb, md5_slot_finish};

Sha1RandomContext *sha1_ctx(void *ctx) { return static_cast<Sha1RandomContext *>(ctx); }

// The reduction into 1 .. q - 1, in place over length bytes.
int reduce_output(const MpInt *q, uint8_t *out, uint32_t length) {
  LocalMp x, t, r;
  int rc = mp_from_bytes(out, length, &x);
  if (rc == 0) rc = mp_copy(q, &t);
  if (rc == 0) rc = mp_sub_word(1, &t);
  // x mod (q - 1) lies in 0 .. q - 2, so adding 1 rules out zero: q = 7, x = 20 gives 2, then 3.
  if (rc == 0) rc = mp_mod(&x, &t, &r);
  if (rc == 0) rc = mp_add_word(1, &r);
  uint32_t written = 0;
  // The result is padded to the full length. It can also fail to fit: one byte of 255 with q =
  // 1000 gives 256.
  if (rc == 0) rc = mp_to_bytes_fixed(&r, length, length, &written, out);
  return rc;
}

}  // namespace

extern "C" {

// ---- engine -----------------------------------------------------------------

void digest_random_init(DigestRandomState *state, uint32_t blockLength, uint8_t *blocks) {
  state->outputLeft = 0;
  // Counts the first two absorbs: at 2 the step value is still to be made, and at 0 the state
  // advances by that step instead of by 1.
  state->countdown = 2;
  state->blockLength = blockLength;
  state->pending = 0;
  state->stateBlock = blocks;
  state->outputBlock = blocks + blockLength;
  state->stepBlock = blocks + 2 * blockLength;
  // The other two blocks need no filling: outputLeft = 0 keeps the output block from being read,
  // and the first absorb writes the step block before it is used.
  tkmem_fill(state->stateBlock, 0, blockLength);
}

void digest_random_absorb(DigestRandomState *state, const void *data, uint32_t length) {
  const DigestRandomSlots *slots = state->digestSlots;
  if (state->countdown == 2) {
    // The step value: the digest of nothing, made odd.
    slots->absorb(state, nullptr, 0);
    slots->finish(state, state->stepBlock);
    // An odd step is coprime to 2^(8 blockLength), so repeated addition runs through every state
    // value before one recurs.
    state->stepBlock[state->blockLength - 1] |= 1u;
  }
  // An absorb of length 0 counts too. Two absorbs with no output between them feed one digest; the
  // state is chained in only when the digest starts afresh.
  if (state->countdown > 0) --state->countdown;
  // From the second absorb on, new material is chained onto the state.
  if (state->countdown == 0 && state->pending == 0)
    slots->absorb(state, state->stateBlock, state->blockLength);
  if (length > 0) slots->absorb(state, data, length);
  // Leaves the digest open, so that further absorbs extend it until output is next asked for.
  state->pending = 1;
}

void digest_random_output(DigestRandomState *state, uint8_t *out, uint32_t length) {
  const DigestRandomSlots *slots = state->digestSlots;
  const uint32_t b = state->blockLength;
  // Pending seed must be finished before any output block is made, since both use the same digest.
  // Unread bytes of the old stream are dropped.
  if (state->pending == 1) {
    state->pending = 0;
    state->outputLeft = 0;
    slots->finish(state, state->stateBlock);
  }
  // Unread bytes sit at the end of the output block. With 16-byte blocks and nothing left over, a
  // request for 20 copies one block whole, then 4 bytes of the next, leaving 12 for the next call.
  while (length > state->outputLeft) {
    const uint32_t left = state->outputLeft;
    if (left > 0) tkmem_copy(out, state->outputBlock + (b - left), left);
    out += left;
    length -= left;
    slots->absorb(state, state->stateBlock, b);
    slots->finish(state, state->outputBlock);
    // The state moves on only after it has been hashed, so the first block is the digest of the
    // state as seeded.
    state->outputLeft = b;
    if (state->countdown == 0)
      add_into(state->stateBlock, b, state->stepBlock, b, 0);
    else
      increment(state->stateBlock, b);
  }
  if (length > 0) tkmem_copy(out, state->outputBlock + (b - state->outputLeft), length);
  state->outputLeft -= length;
}

// ---- MD5 instance -------------------------------------------------------------

void md5_random_init(Md5RandomContext *ctx) {
  digest_random_init(&ctx->generator, MD5_DIGEST_LENGTH, ctx->blocks);
  md5_init(&ctx->digest);
  ctx->generator.digestSlots = &kMd5Slots;
}

// ---- SHA-1 instance -----------------------------------------------------------

int sha1_random_init(Sha1RandomContext *ctx, const Sha1RandomParams *params) {
  // These fields are set before any check can fail, so that sha1_random_destroy finds valid values
  // after an early return.
  mp_init(&ctx->q);
  ctx->seed = nullptr;
  ctx->seedLength = 0;
  ctx->absorbed = 0;
  // The engine first, so that a context refused below is still whole.
  digest_random_init(&ctx->generator, SHA1_DIGEST_LENGTH, ctx->blocks);
  sha1_init(&ctx->digest);
  ctx->generator.digestSlots = &kSha1Slots;
  if (params == nullptr) return 0;
  const int32_t qLen = params->q.length, sLen = params->seed.length;
  // The output folds 20 bytes into the seed and G pads it to one block.
  if (qLen < 0 || sLen < 0 ||
      (sLen != 0 && (static_cast<uint32_t>(sLen) < SHA1_RANDOM_SEED_MIN ||
                     static_cast<uint32_t>(sLen) > SHA1_RANDOM_SEED_MAX)))
    return ALG_E_BAD_ARGUMENT;
  if ((qLen > 0 && params->q.data == nullptr) || (sLen > 0 && params->seed.data == nullptr))
    return ALG_E_BAD_ARGUMENT;
  if (qLen > 0) {
    int rc = mp_from_bytes(params->q.data, static_cast<uint32_t>(qLen), &ctx->q);
    if (rc != 0) return mp_error_to_alg(rc);
  }
  if (sLen > 0) {
    // A private copy is needed because sha1_random_output changes the seed in place.
    auto *copy = static_cast<uint8_t *>(tkmem_alloc(static_cast<size_t>(sLen)));
    if (copy == nullptr) return ALG_E_ALLOC;
    tkmem_copy(copy, params->seed.data, static_cast<size_t>(sLen));
    ctx->seed = copy;
    ctx->seedLength = static_cast<uint32_t>(sLen);
  }
  return 0;
}

void sha1_random_absorb(Sha1RandomContext *ctx, const void *data, uint32_t length) {
  digest_random_absorb(&ctx->generator, data, length);
  const uint32_t room = SHA1_RANDOM_SEED_MIN - ctx->absorbed;
  // The count stops at SHA1_RANDOM_SEED_MIN, so it cannot wrap: 15 bytes counted and 10 more give
  // 20.
  ctx->absorbed += length < room ? length : room;
}

void sha1_g(Sha1Context *digest, const uint8_t *c, uint32_t n, uint8_t out[20]) {
  static const uint8_t kZeros[SHA1_BLOCK_LENGTH] = {};
  sha1_init(digest);
  sha1_update(digest, c, n);
  // Zeros fill the block to exactly 64 bytes, so one compression runs and hashWords holds its
  // result. n above 64 would make this length wrap.
  sha1_update(digest, kZeros, SHA1_BLOCK_LENGTH - n);
  for (int i = 0; i < 5; ++i) {
    const uint32_t w = digest->hashWords[i];
    out[4 * i] = static_cast<uint8_t>(w >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(w >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(w >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(w);
  }
  // Clears traces of the key from the digest and leaves it ready for the next absorb.
  sha1_init(digest);
}

int sha1_random_output(Sha1RandomContext *ctx, uint8_t *stateBlock, uint8_t *out,
                       uint32_t length) {
  // Returns before the state is folded into the seed, so an empty request does not move the
  // stream.
  if (length == 0) return 0;
  // Without a stored seed the key is the state block itself, so the additions below carry the
  // stream over to the next call.
  uint8_t *key = stateBlock;
  uint32_t keyLength = SHA1_DIGEST_LENGTH;
  if (ctx->seedLength > 0) {
    key = ctx->seed;
    keyLength = ctx->seedLength;
    // Changes the stored seed for good, and each later call folds the state in again. The seed
    // minimum of 20 bytes keeps key[i] in bounds.
    for (uint32_t i = 0; i < SHA1_DIGEST_LENGTH; ++i) key[i] ^= stateBlock[i];
  }
  uint8_t d[SHA1_DIGEST_LENGTH];
  uint8_t *p = out;
  // Counted on the bytes still wanted, so no length can wrap a block count.
  for (uint32_t wanted = length; wanted > 0;) {
    sha1_g(&ctx->digest, key, keyLength, d);
    // The unused tail of the last block is discarded: 50 bytes take 20, 20 and 10. Two calls for
    // 25 therefore do not give the same bytes as one for 50.
    const uint32_t take = wanted < SHA1_DIGEST_LENGTH ? wanted : SHA1_DIGEST_LENGTH;
    tkmem_copy(p, d, take);
    p += take;
    wanted -= take;
    // key = key + d + 1 modulo 2^(8 keyLength). It also runs after the last block, so the next
    // call does not start from a key already used.
    add_into(key, keyLength, d, SHA1_DIGEST_LENGTH, 1);
  }
  tkmem_fill(d, 0, sizeof d);
  if (ctx->q.length < 1) return 0;
  return reduce_output(&ctx->q, out, length);
}

int sha1_random_generate(Sha1RandomContext *ctx, uint8_t *out, uint32_t length) {
  int rc = 0;
  if (ctx->absorbed < SHA1_RANDOM_SEED_MIN && ctx->seedLength == 0) {
    // Unseeded, the stream would be the same fixed one everywhere.
    rc = ALG_E_BAD_STATE;
  } else {
    DigestRandomState &g = ctx->generator;
    if (g.pending == 1) {
      g.pending = 0;
      g.outputLeft = 0;
      // This has to come before sha1_random_output, because sha1_g reinitialises the same digest
      // and would lose the absorbed seed.
      sha1_final(&ctx->digest, g.stateBlock);
    }
    rc = sha1_random_output(ctx, g.stateBlock, out, length);
  }
  // A failed reduction may leave unreduced stream bytes in out; they are cleared here.
  if (rc != 0 && length > 0) tkmem_fill(out, 0, length);
  return rc;
}

void sha1_random_destroy(void *ctx) {
  Sha1RandomContext *c = sha1_ctx(ctx);
  mp_free(&c->q);
  if (c->seed != nullptr) {
    // The wipe needs seedLength, so it comes before the free and before the fields are cleared.
    tkmem_fill(c->seed, 0, c->seedLength);
    tkmem_free(c->seed);
  }
  c->seed = nullptr;
  c->seedLength = 0;
}

// ---- method slots ---------------------------------------------------------------

int sha1_random_slot_size(uint32_t *size, void *param, const TkMethodRecord *record,
                          TkOwnerRecord *owner) {
  (void)param;
  (void)record;
  (void)owner;
  *size = sizeof(Sha1RandomContext);
  return 0;
}

int sha1_random_slot_init(void *ctx, void *param, const TkMethodRecord *record,
                          TkOwnerRecord *owner, const TkCancel *cancel, TkMethodList methods) {
  (void)record;
  (void)owner;
  (void)cancel;
  (void)methods;
  return sha1_random_init(sha1_ctx(ctx), static_cast<const Sha1RandomParams *>(param));
}

int sha1_random_slot_seed(void *ctx, const uint8_t *data, uint32_t len, const TkCancel *cancel) {
  (void)cancel;
  // A call with len 0 passes and still counts as an absorb in the engine.
  if (data == nullptr && len > 0) return ALG_E_BAD_ARGUMENT;
  sha1_random_absorb(sha1_ctx(ctx), data, len);
  return 0;
}

int sha1_random_slot_generate(void *ctx, uint8_t *out, uint32_t len, const TkCancel *cancel) {
  (void)cancel;
  if (out == nullptr && len > 0) return ALG_E_BAD_ARGUMENT;
  return mp_error_to_alg(sha1_random_generate(sha1_ctx(ctx), out, len));
}

int sha1_random_slot_attach(TkSecureBuffer *implContext) {
  // Hands the release of q and the seed copy to the buffer that holds the context.
  implContext->cleanup = sha1_random_destroy;
  return 0;
}

// Slots are found by position, and the union member named in each must match the signature of its
// function.
const TkMethod sha1_random_method = {
    {.plain = sha1_random_slot_size},
    {.random = sha1_random_slot_init},
    {.stream = sha1_random_slot_seed},
    {.generate = sha1_random_slot_generate},
    {.other = nullptr},
    {.attach = sha1_random_slot_attach},
    {.other = nullptr},
};

}  // extern "C"
