// Shared by the cipher tests: a reader for the known-answer files (NIST
// CAVP .rsp and the records of the cross-check scripts), hex helpers, and
// algorithm and key objects set up for the cipher family.
#ifndef TKCRYPT_TESTS_COMMON_CIPHER_TEST_UTIL_H
#define TKCRYPT_TESTS_COMMON_CIPHER_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/tk.h"

namespace ciphertest {

using Bytes = std::vector<uint8_t>;

struct Record {
  std::string section;  // the last [NAME] line before it, or ""
  std::map<std::string, std::string> fields;
  const std::string &at(const std::string &k) const { return fields.at(k); }
  bool has(const std::string &k) const { return fields.count(k) != 0; }
};

inline Bytes Hex(const std::string &s) {
  Bytes out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
  return out;
}

// "name = value" lines; blank lines end a record; '#' lines are comments.
inline std::vector<Record> ReadVectors(const std::string &relative) {
  const std::string path = std::string(TKCRYPT_VECTORS_DIR) + "/" + relative;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<Record> out;
  Record cur;
  std::string section, line;
  auto flush = [&] {
    if (!cur.fields.empty()) out.push_back(cur);
    cur = Record{};
    cur.section = section;
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      flush();
      section = line.substr(1, line.find(']') - 1);
      cur.section = section;
      continue;
    }
    const size_t eq = line.find(" =");
    if (eq == std::string::npos) continue;
    std::string value = eq + 3 <= line.size() ? line.substr(eq + 3) : "";
    cur.fields[line.substr(0, eq)] = value;
  }
  flush();
  return out;
}

// Owns an algorithm object and a key object.
class CipherObjects {
 public:
  CipherObjects() {
    EXPECT_EQ(tk_alg_create(&alg_), 0);
    EXPECT_EQ(tk_key_create(&key_), 0);
  }
  ~CipherObjects() {
    tk_alg_destroy(&alg_);
    tk_key_destroy(&key_);
  }
  CipherObjects(const CipherObjects &) = delete;
  CipherObjects &operator=(const CipherObjects &) = delete;
  TkAlgorithm *alg() const { return alg_; }
  TkKey *key() const { return key_; }

 private:
  TkAlgorithm *alg_ = nullptr;
  TkKey *key_ = nullptr;
};

// Feeds in through tk_cipher_update in pieces cut at the given lengths
// (the rest goes in one last piece), then the final; out holds everything
// written.  With inPlace every update works exactly in place: the piece is
// copied into a buffer with room for the output, which serves as in and out.
// Returns the first failing code, or 0.
inline int RunMessage(TkAlgorithm *alg, const Bytes &in, const std::vector<size_t> &pieces,
                      Bytes *out, bool inPlace = false) {
  out->assign(in.size() + 32, 0);
  size_t pos = 0, written = 0;
  auto feed = [&](size_t n) {
    uint32_t len = 0;
    const uint32_t room = static_cast<uint32_t>(out->size() - written);
    int rc;
    if (inPlace) {
      Bytes work(in.begin() + static_cast<ptrdiff_t>(pos),
                 in.begin() + static_cast<ptrdiff_t>(pos + n));
      work.resize(n + 24);
      rc = tk_cipher_update(alg, work.data(), &len, static_cast<uint32_t>(work.size()),
                            work.data(), static_cast<uint32_t>(n), nullptr);
      if (len != 0) std::memcpy(out->data() + written, work.data(), len);
    } else {
      rc = tk_cipher_update(alg, out->data() + written, &len, room, in.data() + pos,
                            static_cast<uint32_t>(n), nullptr);
    }
    pos += n;
    written += len;
    return rc;
  };
  for (size_t p : pieces) {
    if (pos + p > in.size()) break;
    int rc = feed(p);
    if (rc != 0) return rc;
  }
  int rc = feed(in.size() - pos);
  if (rc != 0) return rc;
  uint32_t len = 0;
  rc = tk_cipher_final(alg, out->data() + written, &len,
                       static_cast<uint32_t>(out->size() - written), nullptr, nullptr);
  written += len;
  out->resize(written);
  return rc;
}

// Random piece lengths covering n bytes (some of them empty).
inline std::vector<size_t> RandomPieces(std::mt19937 &rng, size_t n) {
  std::vector<size_t> pieces;
  size_t left = n;
  while (left > 0) {
    size_t p = std::uniform_int_distribution<size_t>(0, std::min<size_t>(left, 37))(rng);
    pieces.push_back(p);
    left -= p;
  }
  return pieces;
}

}  // namespace ciphertest

#endif
