// Shared by the private-key and signing tests: the reader of
// tests/vectors/sign/sign_keys.txt (see gen_sign_vectors.py there), key
// objects made from its records, and the RSA private method driven through
// its slots on a secure buffer, as a method context does.
#ifndef TKCRYPT_TESTS_TOOLKIT_SIGN_TEST_SUPPORT_H
#define TKCRYPT_TESTS_TOOLKIT_SIGN_TEST_SUPPORT_H

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/rsa.h"
#include "toolkit/tk.h"

namespace signtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Hex(std::string s) {
  // A leading zero completes an odd digit count, so "10001" is read as 010001 and gives the bytes
  // 01 00 01.
  if (s.size() % 2) s.insert(s.begin(), '0');
  Bytes out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint8_t>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
  return out;
}

// A number as the toolkit stores it: no leading zero bytes.
inline Bytes Num(const std::string &s) {
  // "00ff" becomes the single byte ff, and a number that is all zeros becomes an empty vector.
  Bytes b = Hex(s);
  size_t i = 0;
  while (i < b.size() && b[i] == 0) ++i;
  return Bytes(b.begin() + static_cast<long>(i), b.end());
}

// The item only borrows the bytes: `b` must outlive it and must not be resized meanwhile. The cast
// is there because TkItem holds a non-const pointer.
inline TkItem Item(const Bytes &b) {
  return TkItem{const_cast<uint8_t *>(b.data()), static_cast<int32_t>(b.size())};
}

struct SignKey {
  std::string name;
  int bits = 0;
  Bytes n, e, d;
  std::vector<Bytes> primes, exponents, coefficients;
  std::vector<std::pair<Bytes, Bytes>> blocks;  // x, y = x^d mod n (k bytes each)
  Bytes r, blinding, unblinding;               // k bytes each
  std::vector<std::pair<Bytes, Bytes>> sigs;    // message, openssl signature
  // Num has stripped leading zeros from n, so this is the true modulus length in bytes, 64 for a
  // 512-bit key.
  size_t k() const { return n.size(); }
};

// Pads on the left: {1, 2} with k = 4 gives {0, 0, 1, 2}. `v` must not be longer than k, because
// the unsigned subtraction would wrap to a huge size.
inline Bytes Fixed(const Bytes &v, size_t k) {
  Bytes out(k - v.size(), 0);
  out.insert(out.end(), v.begin(), v.end());
  return out;
}

// The file is read on the first call and kept for the rest of the program, so references into the
// list stay valid. If the file cannot be opened the call throws, and the next call tries again.
inline const std::vector<SignKey> &SignKeys() {
  static const std::vector<SignKey> keys = [] {
    const std::string path = std::string(TKCRYPT_VECTORS_DIR) + "/sign/sign_keys.txt";
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<SignKey> out;
    // These live across lines: an x waits for its y, and a msg for its sig. Either one stays
    // current until replaced, so several results may follow it.
    Bytes x, msg;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      const size_t eq = line.find(" = ");
      if (eq == std::string::npos) continue;
      const std::string k = line.substr(0, eq), v = line.substr(eq + 3);
      if (k == "key") {
        out.emplace_back();
        out.back().name = v;
        continue;
      }
      // Relies on the order of the file: a key line must come before any field, and n before x, y
      // and the blinding values, since they are padded to the length of n. Messages and signatures
      // go through Hex alone, so their leading zero bytes survive.
      SignKey &s = out.back();
      if (k == "bits") s.bits = std::stoi(v);
      else if (k == "n") s.n = Num(v);
      else if (k == "e") s.e = Num(v);
      else if (k == "d") s.d = Num(v);
      else if (k == "prime") s.primes.push_back(Num(v));
      else if (k == "exponent") s.exponents.push_back(Num(v));
      else if (k == "coefficient") s.coefficients.push_back(Num(v));
      else if (k == "x") x = Fixed(Num(v), s.k());
      else if (k == "y") s.blocks.emplace_back(x, Fixed(Num(v), s.k()));
      else if (k == "r") s.r = Fixed(Num(v), s.k());
      else if (k == "blinding") s.blinding = Fixed(Num(v), s.k());
      else if (k == "unblinding") s.unblinding = Fixed(Num(v), s.k());
      else if (k == "msg") msg = Hex(v);
      else if (k == "sig") s.sigs.emplace_back(msg, Hex(v));
    }
    return out;
  }();
  return keys;
}

inline const SignKey &SignKeyNamed(const std::string &name) {
  for (const SignKey &k : SignKeys())
    if (k.name == name) return k;
  throw std::runtime_error("no key " + name);
}

struct KeyDeleter {
  void operator()(TkKey *k) const { tk_key_destroy(&k); }
};
using KeyPtr = std::unique_ptr<TkKey, KeyDeleter>;

// A multi-prime record over its own copies of the byte strings.
struct MultiPrimeRecord {
  // Three layers: these vectors own the bytes, the TkItem vectors point at them, and `info` points
  // at the items. The record must outlive every use of `info`.
  Bytes n, e, d;
  std::vector<Bytes> p, x, c;
  std::vector<TkItem> primes, exponents, coefficients;
  RsaMultiPrimeKeyInfo info{};
  MultiPrimeRecord(Bytes n_, Bytes e_, Bytes d_, std::vector<Bytes> p_, std::vector<Bytes> x_,
                   std::vector<Bytes> c_)
      : n(std::move(n_)), e(std::move(e_)), d(std::move(d_)), p(std::move(p_)), x(std::move(x_)),
        c(std::move(c_)) {
    // Runs in the body, after all byte strings have been moved into place, because the items store
    // the addresses of the final buffers.
    Point();
  }
  explicit MultiPrimeRecord(const SignKey &k)
      : MultiPrimeRecord(k.n, k.e, k.d, k.primes, k.exponents, k.coefficients) {}
  // Copies only the bytes and builds new items. A memberwise copy would leave items pointing into
  // the source record.
  MultiPrimeRecord(const MultiPrimeRecord &o)
      : n(o.n), e(o.e), d(o.d), p(o.p), x(o.x), c(o.c) {
    Point();
  }
  MultiPrimeRecord &operator=(const MultiPrimeRecord &) = delete;

 private:
  void Point() {
    for (const Bytes &b : p) primes.push_back(Item(b));
    for (const Bytes &b : x) exponents.push_back(Item(b));
    for (const Bytes &b : c) coefficients.push_back(Item(b));
    // Keeps info.coefficients pointing at a real, empty item when the caller gave none, as for the
    // one-prime key.
    if (coefficients.empty()) coefficients.push_back(TkItem{nullptr, 0});
    info.modulus = Item(n);
    info.publicExponent = Item(e);
    info.privateExponent = Item(d);
    // Only the primes are counted, so the other two lists travel without a length of their own.
    // Their data pointers are taken after the last push_back, which could have moved the arrays.
    info.count = static_cast<int32_t>(primes.size());
    info.primes = primes.data();
    info.exponents = exponents.data();
    info.coefficients = coefficients.data();
  }
};

// A consistent record with an even prime: primes 2 and q, n = 2q (even).
inline MultiPrimeRecord EvenModulusRecord(const SignKey &k) {
  const Bytes &q = k.primes[1];
  Bytes n(q.size() + 1, 0);
  unsigned carry = 0;
  // Doubles q from its last byte upwards. For q = 80 01 the last byte gives 02 with no carry, the
  // first gives 100 hex, stored as 00 with carry 1, and n becomes 01 00 02. Without a final carry
  // the spare front byte is dropped.
  for (size_t i = q.size(); i-- > 0;) {
    const unsigned v = 2u * q[i] + carry;
    n[i + 1] = static_cast<uint8_t>(v);
    carry = v >> 8;
  }
  n[0] = static_cast<uint8_t>(carry);
  if (n[0] == 0) n.erase(n.begin());
  return MultiPrimeRecord(n, k.e, k.d, {Bytes{2}, q}, {k.exponents[0], k.exponents[1]},
                          {k.coefficients[0]});
}

// A key object holding the private key; two-prime keys may go in through
// the two-prime getter.  *rc receives the set's code.
inline KeyPtr PrivateKeyObject(const SignKey &k, bool twoPrimeGetter = false, int *rc = nullptr) {
  TkKey *key = nullptr;
  int set = tk_key_create(&key);
  // With `rc` given, a failed create is returned to the caller, which lets allocation-failure
  // tests use this helper. Without it the failure is a test failure.
  if (set != 0 && rc != nullptr) {
    *rc = set;
    return KeyPtr(key);
  }
  EXPECT_EQ(set, 0);
  if (twoPrimeGetter) {
    RsaPrivateKeyInfo info = {Item(k.n),         Item(k.e),         Item(k.d),
                              Item(k.primes[0]), Item(k.primes[1]), Item(k.exponents[0]),
                              Item(k.exponents[1]), Item(k.coefficients[0])};
    set = tk_key_set_info(key, tk_info_rsa_private_key, &info);
  } else {
    // The record ends with this block while the key lives on, so the key must not need the record
    // after the set call.
    MultiPrimeRecord record(k);
    set = tk_key_set_info(key, tk_info_rsa_multiprime_key, &record.info);
  }
  if (rc != nullptr) *rc = set;
  else EXPECT_EQ(set, 0);
  return KeyPtr(key);
}

inline KeyPtr RecordKeyObject(const MultiPrimeRecord &record) {
  TkKey *key = nullptr;
  EXPECT_EQ(tk_key_create(&key), 0);
  // Records with unusable numbers must be accepted here as well, because the tests expect the
  // refusal later, at init or final.
  EXPECT_EQ(tk_key_set_info(key, tk_info_rsa_multiprime_key, &record.info), 0);
  return KeyPtr(key);
}

inline KeyPtr PublicKeyObject(const Bytes &n, const Bytes &e) {
  TkKey *key = nullptr;
  EXPECT_EQ(tk_key_create(&key), 0);
  RsaPublicKeyInfo info{Item(n), Item(e)};
  EXPECT_EQ(tk_key_set_info(key, tk_info_rsa_public_key, &info), 0);
  return KeyPtr(key);
}

// The private method on a key's blinded value, through its slots.
class PrivateOp {
 public:
  explicit PrivateOp(TkKey *key) {
    // Cleared before anything can fail, since the destructor destroys the buffer even when the
    // constructor returns early.
    tk_secbuf_clear(&buf_);
    rc_ = tk_key_get_info(key, &info_, &rsa_blinded_key_info_type);
    if (rc_ != 0) return;
    const TkMethod &m = rsa_priv_method;
    uint32_t size = 0;
    rc_ = m.context_size.keyed(&size, info_, nullptr, nullptr, nullptr);
    if (rc_ != 0) return;
    rc_ = tk_secbuf_resize(&buf_, size);
    if (rc_ != 0) return;
    // The cleanup goes on after the resize, which would run and drop an attached one, and before
    // init, so that a context left half built by a failing init is still cleaned up.
    m.attach_cleanup.attach(&buf_);
    rc_ = m.init.keyed(buf_.data, info_, nullptr, 0, nullptr, nullptr, nullptr);
  }
  ~PrivateOp() { tk_secbuf_destroy(&buf_); }
  PrivateOp(const PrivateOp &) = delete;
  PrivateOp &operator=(const PrivateOp &) = delete;
  int rc() const { return rc_; }
  RsaBlindedKeyInfo *info() const { return info_; }
  // Meaningful only when rc() is 0, because an earlier failure can leave the buffer without an
  // initialised context.
  RsaPrivateContext *ctx() const { return static_cast<RsaPrivateContext *>(buf_.data); }
  // One update; out gets exactly the bytes written.
  int update(const Bytes &in, Bytes &out, uint32_t room, const TkCancel *cancel = nullptr) {
    out.assign(room, 0xEE);
    uint32_t len = 0;
    int rc = rsa_priv_method.update.keyed(buf_.data, out.data(), &len, room, in.data(),
                                          static_cast<uint32_t>(in.size()), cancel);
    // The output is cut to the reported length whatever the return code, so callers can also check
    // how much a failing update claims to have written.
    out.resize(len);
    return rc;
  }
  int final() {
    // Starts at a non-zero value, so the 0 expected below must have been written by final. The
    // call passes no output buffer and no room.
    uint32_t len = 7;
    int rc = rsa_priv_method.final.keyed(buf_.data, nullptr, &len, 0, nullptr);
    EXPECT_EQ(len, 0u);
    return rc;
  }

 private:
  TkSecureBuffer buf_;
  RsaBlindedKeyInfo *info_ = nullptr;
  int rc_ = -1;
};

}  // namespace signtest

#endif
