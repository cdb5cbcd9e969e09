// Test helpers shared by the digest tests: hex conversion, the reader for
// "Key = value" vector files, and feeding a message in pieces.
#ifndef TKCRYPT_TESTS_COMMON_DIGEST_TEST_UTIL_H
#define TKCRYPT_TESTS_COMMON_DIGEST_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bignum/cpu_internal.h"

namespace tktest {

using Bytes = std::vector<uint8_t>;
using Record = std::map<std::string, std::string>;

inline std::string hex(const uint8_t *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline Bytes unhex(const std::string &s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

// "Key = value" records separated by blank lines; '#' and '[' lines skipped.
// `name` is relative to the vectors directory.
inline std::vector<Record> read_records(const std::string &name) {
  std::ifstream in(std::string(TKCRYPT_VECTORS_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  std::vector<Record> out;
  Record cur;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == '[') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
      continue;
    }
    auto eq = line.find(" = ");
    if (eq != std::string::npos) cur[line.substr(0, eq)] = line.substr(eq + 3);
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// A CAVP-style message: Len is in bits, the empty message is written "00".
inline Bytes message_of(const Record &r) {
  Bytes m = unhex(r.at("Msg"));
  m.resize(std::stoul(r.at("Len")) / 8);
  return m;
}

// Piece sizes of 0..70 bytes that together cover at least n bytes.
inline std::vector<size_t> random_pieces(std::mt19937 &rng, size_t n) {
  std::vector<size_t> pieces;
  std::uniform_int_distribution<size_t> size(0, 70);
  for (size_t used = 0; used < n;) {
    size_t s = size(rng);
    pieces.push_back(s);
    used += s;
  }
  return pieces;
}

// Calls absorb(ptr, len) over p[0..n) in pieces of the given sizes, as far
// as they fit, and then once more with the rest (possibly empty).
template <class Absorb>
void feed_in_pieces(const uint8_t *p, size_t n, const std::vector<size_t> &pieces, Absorb absorb) {
  size_t off = 0;
  for (size_t piece : pieces) {
    if (off + piece > n) break;
    absorb(p + off, static_cast<uint32_t>(piece));
    off += piece;
  }
  absorb(p + off, static_cast<uint32_t>(n - off));
}

// Every record of `records` through every variant (a struct with `name` and
// `fn`), fed whole, byte by byte, in random pieces, and from an odd address;
// digest_with(fn, p, n, pieces) returns the hex digest.
template <class Variants, class DigestWith>
void expect_every_split(const std::vector<Record> &records, const Variants &variants,
                        DigestWith digest_with) {
  std::mt19937 rng(5);
  for (const auto &v : variants) {
    for (const auto &r : records) {
      Bytes m = message_of(r);
      const std::string &want = r.at("MD");
      SCOPED_TRACE(std::string(v.name) + " length " + std::to_string(m.size()));
      EXPECT_EQ(digest_with(v.fn, m.data(), m.size(), std::vector<size_t>{}), want);
      EXPECT_EQ(digest_with(v.fn, m.data(), m.size(), std::vector<size_t>(m.size(), 1)), want);
      EXPECT_EQ(digest_with(v.fn, m.data(), m.size(), random_pieces(rng, m.size())), want);
      Bytes shifted(m.size() + 3);
      std::memcpy(shifted.data() + 3, m.data(), m.size());
      EXPECT_EQ(digest_with(v.fn, shifted.data() + 3, m.size(), std::vector<size_t>{}), want);
    }
  }
}

// Long random inputs, aligned and not, through every variant (a struct with
// `name`, `fn` and `classCode`; the first is the generic routine) called
// directly, whole and in random pieces, and through the selection of its
// processor class: all digests agree with each other and with reference(p, n)
// unless that is empty.  selected(fn, p, n) digests with a freshly started
// context, checking that it picked `fn`.
template <class Variants, class DigestWith, class Selected, class Reference>
void expect_routines_agree(const Variants &variants, DigestWith digest_with, Selected selected,
                           Reference reference) {
  std::mt19937 rng(11);
  for (size_t n : {64u, 128u, 1000u, 4096u, 4097u, 65536u + 17u}) {
    Bytes buf(n + 1);
    for (auto &b : buf) b = static_cast<uint8_t>(rng());
    for (size_t offset : {0u, 1u}) {
      const uint8_t *p = buf.data() + offset;
      std::string want = digest_with(variants[0].fn, p, n, std::vector<size_t>{});
      std::string ref = reference(p, n);
      if (!ref.empty()) {
        ASSERT_EQ(want, ref);
      }
      for (const auto &v : variants) {
        SCOPED_TRACE(std::string(v.name) + " n " + std::to_string(n) + " offset " +
                     std::to_string(offset));
        EXPECT_EQ(digest_with(v.fn, p, n, std::vector<size_t>{}), want);
        EXPECT_EQ(digest_with(v.fn, p, n, random_pieces(rng, 300)), want);
        cpu_test_force(v.classCode, static_cast<uint32_t>(v.classCode));
        EXPECT_EQ(selected(v.fn, p, n), want);
        cpu_test_reset();
      }
    }
  }
}

}  // namespace tktest

#endif  // TKCRYPT_TESTS_COMMON_DIGEST_TEST_UTIL_H
