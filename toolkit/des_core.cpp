// DES: tables, key schedules, the single and triple block functions and the
// parity helpers.
//
// Internal arrangement shared by the schedule and the block functions: the
// two halves run rotated right by one bit, so that the eight 6-bit groups of
// the expansion of R sit in bits 7..2 of the bytes of R itself (groups 1, 3,
// 5, 7 from the top byte down) and of R rotated right by 4 more bits (groups
// 8, 2, 4, 6).  Each subkey is stored as the two words XORed onto those, and
// each group, masked with 0xFC in its byte, is a byte offset into a table of
// 64 words that combines one S-box with the permutation P (its output
// rotated the same way).
#include <cstdint>
#include <cstring>

#include "toolkit/des.h"

namespace {

constexpr uint8_t kSBox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0, 9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1, 2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9, 12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11},
};

// P, PC-1 and PC-2 of FIPS 46-3 (bit 1 is the most significant).
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                              23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                              41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                              44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Made by tests/vectors/des/gen_parity_table.py: bit b % 8 of byte b / 8 is
// set when the byte value b has an even number of one bits.
constexpr uint8_t kEvenParity[32] = {
    0x69, 0x96, 0x96, 0x69, 0x96, 0x69, 0x69, 0x96,
    0x96, 0x69, 0x69, 0x96, 0x69, 0x96, 0x96, 0x69,
    0x96, 0x69, 0x69, 0x96, 0x69, 0x96, 0x96, 0x69,
    0x69, 0x96, 0x96, 0x69, 0x96, 0x69, 0x69, 0x96};

constexpr uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32u - n)); }

struct SpTables {
  uint32_t t[8][64];
};

constexpr SpTables make_sp() {
  SpTables sp{};
  for (int box = 0; box < 8; ++box) {
    for (uint32_t v = 0; v < 64; ++v) {
      const uint32_t row = ((v >> 4) & 2u) | (v & 1u);
      const uint32_t col = (v >> 1) & 15u;
      const uint32_t s = kSBox[box][row * 16 + col];
      const uint32_t pre = s << (28 - 4 * box);
      uint32_t out = 0;
      for (int j = 0; j < 32; ++j) {
        const uint32_t bit = (pre >> (32 - kP[j])) & 1u;
        out |= bit << (31 - j);
      }
      sp.t[box][v] = rotr(out, 1);
    }
  }
  return sp;
}

constexpr SpTables kSp = make_sp();

inline uint32_t load_be(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}
inline void store_be(uint8_t *p, uint32_t v) {
  v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// A table entry by the byte offset of its masked group.
inline uint32_t sp_at(const uint32_t *table, uint32_t offset) {
  uint32_t v;
  std::memcpy(&v, reinterpret_cast<const uint8_t *>(table) + offset, 4);
  return v;
}

inline uint32_t round_f(uint32_t r, const uint32_t *k) {
  const uint32_t u = r ^ k[0];
  const uint32_t t = rotr(r, 4) ^ k[1];
  return sp_at(kSp.t[0], (u >> 24) & 0xFCu) ^ sp_at(kSp.t[2], (u >> 16) & 0xFCu) ^
         sp_at(kSp.t[4], (u >> 8) & 0xFCu) ^ sp_at(kSp.t[6], u & 0xFCu) ^
         sp_at(kSp.t[7], (t >> 24) & 0xFCu) ^ sp_at(kSp.t[1], (t >> 16) & 0xFCu) ^
         sp_at(kSp.t[3], (t >> 8) & 0xFCu) ^ sp_at(kSp.t[5], t & 0xFCu);
}

// Initial permutation by five masked swaps; l and r become L0 and R0.
inline void initial_permutation(uint32_t &l, uint32_t &r) {
  uint32_t t;
  t = ((l >> 4) ^ r) & 0x0F0F0F0Fu, r ^= t, l ^= t << 4;
  t = ((l >> 16) ^ r) & 0x0000FFFFu, r ^= t, l ^= t << 16;
  t = ((r >> 2) ^ l) & 0x33333333u, l ^= t, r ^= t << 2;
  t = ((r >> 8) ^ l) & 0x00FF00FFu, l ^= t, r ^= t << 8;
  t = ((l >> 1) ^ r) & 0x55555555u, r ^= t, l ^= t << 1;
}

// The inverse: the same swaps in reverse order.
inline void final_permutation(uint32_t &l, uint32_t &r) {
  uint32_t t;
  t = ((l >> 1) ^ r) & 0x55555555u, r ^= t, l ^= t << 1;
  t = ((r >> 8) ^ l) & 0x00FF00FFu, l ^= t, r ^= t << 8;
  t = ((r >> 2) ^ l) & 0x33333333u, l ^= t, r ^= t << 2;
  t = ((l >> 16) ^ r) & 0x0000FFFFu, r ^= t, l ^= t << 16;
  t = ((l >> 4) ^ r) & 0x0F0F0F0Fu, r ^= t, l ^= t << 4;
}

// 16 rounds on the rotated halves; afterwards a holds L16 and b R16.
#define TK_DES_TWO_ROUNDS(k)    \
  a ^= round_f(b, (k));         \
  b ^= round_f(a, (k) + 2)

inline void sixteen_rounds(uint32_t &a, uint32_t &b, const uint32_t *k) {
  TK_DES_TWO_ROUNDS(k + 0);
  TK_DES_TWO_ROUNDS(k + 4);
  TK_DES_TWO_ROUNDS(k + 8);
  TK_DES_TWO_ROUNDS(k + 12);
  TK_DES_TWO_ROUNDS(k + 16);
  TK_DES_TWO_ROUNDS(k + 20);
  TK_DES_TWO_ROUNDS(k + 24);
  TK_DES_TWO_ROUNDS(k + 28);
}
#undef TK_DES_TWO_ROUNDS

// The 16 subkeys of FIPS 46-3 in round order, as 48-bit values (bit 1 of
// the subkey is bit 47).
void subkeys(uint64_t k[16], const uint8_t key[8]) {
  uint64_t key64 = 0;
  for (int i = 0; i < 8; ++i) key64 = (key64 << 8) | key[i];
  uint64_t cd = 0;
  for (int i = 0; i < 56; ++i) cd = (cd << 1) | ((key64 >> (64 - kPC1[i])) & 1u);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0x0FFFFFFFu;
  uint32_t d = static_cast<uint32_t>(cd) & 0x0FFFFFFFu;
  for (int round = 0; round < 16; ++round) {
    const unsigned s = kShifts[round];
    c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFFu;
    d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFFu;
    const uint64_t both = (static_cast<uint64_t>(c) << 28) | d;
    uint64_t sub = 0;
    for (int i = 0; i < 48; ++i) sub = (sub << 1) | ((both >> (56 - kPC2[i])) & 1u);
    k[round] = sub;
  }
}

// Group g (1..8) of a 48-bit subkey, placed in bits 7..2 of byte `byte`.
inline uint32_t group_at(uint64_t sub, int g, int byte) {
  const uint32_t bits = static_cast<uint32_t>(sub >> (48 - 6 * g)) & 0x3Fu;
  return bits << (8 * byte + 2);
}

void store_subkey(uint32_t *words, uint64_t sub) {
  words[0] = group_at(sub, 1, 3) | group_at(sub, 3, 2) | group_at(sub, 5, 1) | group_at(sub, 7, 0);
  words[1] = group_at(sub, 8, 3) | group_at(sub, 2, 2) | group_at(sub, 4, 1) | group_at(sub, 6, 0);
}

}  // namespace

extern "C" {

void des_key_schedule_encrypt(uint32_t schedule[32], const uint8_t key[8]) {
  uint64_t k[16];
  subkeys(k, key);
  for (int i = 0; i < 16; ++i) store_subkey(schedule + 2 * i, k[i]);
  std::memset(k, 0, sizeof k);
  __asm__ __volatile__("" : : "r"(k) : "memory");
}

void des_key_schedule_decrypt(uint32_t schedule[32], const uint8_t key[8]) {
  uint64_t k[16];
  subkeys(k, key);
  for (int i = 0; i < 16; ++i) store_subkey(schedule + 2 * i, k[15 - i]);
  std::memset(k, 0, sizeof k);
  __asm__ __volatile__("" : : "r"(k) : "memory");
}

void des_crypt_block(const uint32_t *schedule, uint8_t out[8], const uint8_t in[8]) {
  uint32_t l = load_be(in), r = load_be(in + 4);
  initial_permutation(l, r);
  uint32_t a = rotr(l, 1), b = rotr(r, 1);
  sixteen_rounds(a, b, schedule);
  // Pre-output R16 L16.
  l = rotr(b, 31);
  r = rotr(a, 31);
  final_permutation(l, r);
  store_be(out, l);
  store_be(out + 4, r);
}

void des3_crypt_block(const uint32_t *schedules, uint8_t out[8], const uint8_t in[8]) {
  uint32_t l = load_be(in), r = load_be(in + 4);
  initial_permutation(l, r);
  uint32_t a = rotr(l, 1), b = rotr(r, 1);
  // Between passes the halves change places, as a final permutation
  // followed by an initial one would leave them.
  sixteen_rounds(a, b, schedules);
  sixteen_rounds(b, a, schedules + 32);
  sixteen_rounds(a, b, schedules + 64);
  l = rotr(b, 31);
  r = rotr(a, 31);
  final_permutation(l, r);
  store_be(out, l);
  store_be(out + 4, r);
}

void des_set_odd_parity(uint8_t key[8]) {
  for (int i = 0; i < 8; ++i) {
    const uint8_t b = key[i];
    if ((kEvenParity[b >> 3] >> (b & 7)) & 1u) key[i] = static_cast<uint8_t>(b ^ 1u);
  }
}

int des_check_parity(const uint8_t key[8]) {
  for (int i = 0; i < 8; ++i) {
    const uint8_t b = key[i];
    if ((kEvenParity[b >> 3] >> (b & 7)) & 1u) return 0;
  }
  return 1;
}

}  // extern "C"
