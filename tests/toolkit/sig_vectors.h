// Readers for the signature vector files of tests/vectors/sig/ and helpers
// that run a signature check through the toolkit's object interface.
#ifndef TKCRYPT_TESTS_TOOLKIT_SIG_VECTORS_H
#define TKCRYPT_TESTS_TOOLKIT_SIG_VECTORS_H

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/rsa.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/sigcheck.h"
#include "toolkit/tk.h"

namespace sigtest {

using Bytes = std::vector<uint8_t>;

// Keeps only the hex digits of the text, so spaces and other separators drop out, and a text
// without digits gives an empty vector.
inline Bytes unhex(const std::string &s) {
  std::string digits;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  // An odd count gets a zero in front rather than at the end, which keeps the numeric value: "a1b"
  // becomes 0a 1b.
  if (digits.size() % 2) digits.insert(digits.begin(), '0');
  Bytes out(digits.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
  return out;
}

// Writes two lower-case digits for each byte, so leading zero bytes survive: 00 0a gives "000a".
inline std::string hex(const Bytes &b) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (uint8_t v : b) {
    s += d[v >> 4];
    s += d[v & 15];
  }
  return s;
}

inline std::string vector_path(const std::string &name) {
  return std::string(TKCRYPT_VECTORS_DIR) + "/sig/" + name;
}

// Takes a name relative to the vector directory. Blank lines are kept because the reader of the
// PKCS #1 examples ends a hex block at one.
inline std::vector<std::string> read_lines(const std::string &path) {
  std::ifstream in(vector_path(path));
  // Throwing fails the test at once; an empty list would let a loop over the lines pass without
  // checking anything.
  if (!in) throw std::runtime_error("cannot open " + vector_path(path));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    // getline leaves the carriage return of a CRLF file on the line, where it would hide blank
    // lines and end up in key names and labels.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct PublicKey {
  Bytes n, e;
};

struct SigCase {
  std::string label, key;
  Bytes msg, sig;
  int result = 0;  // code of the verify final: 0, 524, 525 or 540
};

// openssl_sigs.txt, strict_blocks.txt, demo_key_sigs.txt.
struct CaseFile {
  // Indexed by the name that SigCase::key holds.
  std::map<std::string, PublicKey> keys;
  std::vector<SigCase> cases;
};

// A small state machine: a "[key name]" line directs the following n and e to that key, a "case =
// " line directs the fields after it to a new case. At most one of key and c is set, and fields
// that fit neither are ignored.
inline CaseFile load_cases(const std::string &name) {
  CaseFile f;
  PublicKey *key = nullptr;
  SigCase *c = nullptr;
  for (const std::string &line : read_lines(name)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("[key ", 0) == 0) {
      // Cuts off the five characters of "[key " and the closing bracket: "[key rsa2048]" has 13
      // characters, so 7 are taken from position 5.
      key = &f.keys[line.substr(5, line.size() - 6)];
      c = nullptr;
      continue;
    }
    size_t eq = line.find(" = ");
    std::string k = line.substr(0, eq), v = eq == std::string::npos ? "" : line.substr(eq + 3);
    if (line.rfind("case = ", 0) == 0) {
      f.cases.emplace_back();
      // Taken afresh after each emplace_back, since growth of the vector invalidates earlier
      // pointers into it.
      c = &f.cases.back();
      c->label = v;
      key = nullptr;
    } else if (key != nullptr && k == "n") {
      key->n = unhex(v);
    } else if (key != nullptr && k == "e") {
      key->e = unhex(v);
    } else if (c != nullptr && k == "key") {
      c->key = v;
    } else if (c != nullptr && k == "msg") {
      c->msg = unhex(v);
    } else if (c != nullptr && k == "sig") {
      c->sig = unhex(v);
    } else if (c != nullptr && k == "result") {
      c->result = std::stoi(v);
    }
  }
  return f;
}

// A key object holding an RSA public key; destroyed with the holder.
class KeyHolder {
 public:
  // A constructor cannot use the ASSERT macros, so the result of setting the key is kept and tests
  // check set_rc() before they use the key.
  KeyHolder(const Bytes &n, const Bytes &e) {
    EXPECT_EQ(tk_key_create(&key_), 0);
    RsaPublicKeyInfo info;
    info.modulus = {const_cast<uint8_t *>(n.data()), static_cast<int32_t>(n.size())};
    info.publicExponent = {const_cast<uint8_t *>(e.data()), static_cast<int32_t>(e.size())};
    set_rc_ = tk_key_set_info(key_, tk_info_rsa_public_key, &info);
  }
  explicit KeyHolder(const PublicKey &k) : KeyHolder(k.n, k.e) {}
  ~KeyHolder() { tk_key_destroy(&key_); }
  // A copy would destroy the same key object a second time.
  KeyHolder(const KeyHolder &) = delete;
  KeyHolder &operator=(const KeyHolder &) = delete;
  TkKey *get() const { return key_; }
  int set_rc() const { return set_rc_; }

 private:
  TkKey *key_ = nullptr;
  int set_rc_ = -1;
};

// The toolkit code of each step of a verification on a fresh signature
// object: the first nonzero one, or 0 when every step passed.
struct StepResult {
  int step = 0;  // 0 all passed; 2 set info, 3 init, 4 update, 5 final
  int code = 0;
};

// The else-if chain stops at the first failing step and keeps its code in r.code, while
// tk_alg_destroy still runs whichever step failed.
inline StepResult verify_steps(TkKey *key, const Bytes &msg, const Bytes &sig,
                               TkMethodList methods = sigcheck_builtin_methods) {
  TkAlgorithm *alg = nullptr;
  StepResult r;
  // Without an object there is nothing to destroy, so this is the one early return, reported as
  // step 1.
  if (tk_alg_create(&alg) != 0) return {1, 518};
  if ((r.code = tk_alg_set_info(alg, tk_info_sig_alg, nullptr)) != 0) {
    r.step = 2;
  } else if ((r.code = tk_verify_init(alg, key, methods, nullptr)) != 0) {
    r.step = 3;
  } else if ((r.code = tk_verify_update(alg, msg.data(), static_cast<uint32_t>(msg.size()),
                                        nullptr)) != 0) {
    r.step = 4;
  } else if ((r.code = tk_verify_final(alg, sig.data(), static_cast<uint32_t>(sig.size()), nullptr,
                                       nullptr)) != 0) {
    r.step = 5;
  }
  tk_alg_destroy(&alg);
  return r;
}

inline int32_t front_verify(const Bytes &msg, const Bytes &sig, TkKey *key) {
  return sigcheck_verify(msg.data(), static_cast<int32_t>(msg.size()), sig.data(),
                         static_cast<int32_t>(sig.size()), key);
}

}  // namespace sigtest

#endif
