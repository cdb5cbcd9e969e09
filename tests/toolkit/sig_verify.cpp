// Signature verification against independent signers: signatures made with
// the openssl command line for 1024- to 4096-bit keys, crafted blocks that a
// strict verifier must refuse, the NIST CAVP SigVer SHA-1 cases and the
// RSA Laboratories PKCS #1 v1.5 examples.  Each case goes through the front
// end's sigcheck_verify and, where the case names one, the toolkit code of
// the verify final tells which check refused it.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/sig_vectors.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/rsa.h"
#include "toolkit/sha1.h"
#include "toolkit/sigcheck.h"

namespace {

using namespace sigtest;

TEST(SigVerify, OpensslSignaturesAndTheirMutations) {
  CaseFile f = load_cases("openssl_sigs.txt");
  ASSERT_GE(f.cases.size(), 25u);
  int seen[4097] = {};
  for (const SigCase &c : f.cases) {
    SCOPED_TRACE(c.label);
    const PublicKey &pk = f.keys.at(c.key);
    KeyHolder key(pk);
    ASSERT_EQ(key.set_rc(), 0);
    ASSERT_EQ(c.result, 0);
    seen[pk.n.size() * 8] = 1;

    EXPECT_EQ(front_verify(c.msg, c.sig, key.get()), 0);

    Bytes msg = c.msg;
    if (msg.empty()) msg.push_back(0); else msg[msg.size() / 2] ^= 0x01;
    StepResult r = verify_steps(key.get(), msg, c.sig);
    EXPECT_EQ(r.step, 5);
    EXPECT_EQ(r.code, TK_E_SIGNATURE) << "changed message byte";
    EXPECT_EQ(front_verify(msg, c.sig, key.get()), -5);

    Bytes sig = c.sig;
    sig[sig.size() - 1] ^= 0x10;  // one hex digit of the low byte
    EXPECT_EQ(front_verify(c.msg, sig, key.get()), -5) << "changed signature digit";

    sig = c.sig;
    sig.push_back(0);
    r = verify_steps(key.get(), c.msg, sig);
    EXPECT_EQ(r.code, TK_E_BAD_LENGTH) << "k + 1 bytes";
    EXPECT_EQ(front_verify(c.msg, sig, key.get()), -5);
    sig.pop_back();
    sig.insert(sig.begin(), 0);
    EXPECT_EQ(front_verify(c.msg, sig, key.get()), -5) << "k + 1 bytes, leading 00";
    EXPECT_EQ(verify_steps(key.get(), c.msg, Bytes{}).code, TK_E_BAD_LENGTH) << "empty";

    if (c.sig[0] == 0) {
      Bytes stripped(c.sig.begin() + 1, c.sig.end());
      r = verify_steps(key.get(), c.msg, stripped);
      EXPECT_EQ(r.code, TK_E_BAD_LENGTH) << "leading zero byte omitted";
      EXPECT_EQ(front_verify(c.msg, stripped, key.get()), -5);
    }
  }
  for (int bits : {1024, 2048, 3072, 4096}) EXPECT_TRUE(seen[bits]) << bits;
  bool leading = false;
  for (const SigCase &c : f.cases) leading |= c.sig[0] == 0;
  EXPECT_TRUE(leading) << "no case with a leading zero byte";
}

TEST(SigVerify, StrictBlocks) {
  CaseFile f = load_cases("strict_blocks.txt");
  ASSERT_GE(f.cases.size(), 20u);
  for (const SigCase &c : f.cases) {
    SCOPED_TRACE(c.label);
    KeyHolder key(f.keys.at(c.key));
    ASSERT_EQ(key.set_rc(), 0);
    StepResult r = verify_steps(key.get(), c.msg, c.sig);
    EXPECT_EQ(r.code, c.result);
    EXPECT_EQ(r.step, c.result == 0 ? 0 : 5);
    EXPECT_EQ(front_verify(c.msg, c.sig, key.get()), c.result == 0 ? 0 : -5);
  }
}

// The message may arrive in any number of updates; one signature object may
// verify one message after another, with a new init for each.
TEST(SigVerify, PiecewiseUpdatesAndReuse) {
  CaseFile f = load_cases("openssl_sigs.txt");
  const SigCase *big = nullptr, *small = nullptr;
  for (const SigCase &c : f.cases) {
    if (c.key != "rsa2048") continue;
    if (c.msg.size() == 1000) big = &c;
    if (c.msg.size() == 3) small = &c;
  }
  ASSERT_TRUE(big && small);
  KeyHolder key(f.keys.at("rsa2048"));
  TkAlgorithm *alg = nullptr;
  ASSERT_EQ(tk_alg_create(&alg), 0);
  ASSERT_EQ(tk_alg_set_info(alg, tk_info_sig_alg, nullptr), 0);
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(tk_verify_init(alg, key.get(), sigcheck_builtin_methods, nullptr), 0);
    size_t pos = 0;
    for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{0}, size_t{129}}) {
      ASSERT_EQ(tk_verify_update(alg, big->msg.data() + pos, static_cast<uint32_t>(piece), nullptr), 0);
      pos += piece;
    }
    ASSERT_EQ(tk_verify_update(alg, big->msg.data() + pos,
                               static_cast<uint32_t>(big->msg.size() - pos), nullptr),
              0);
    EXPECT_EQ(tk_verify_final(alg, big->sig.data(), static_cast<uint32_t>(big->sig.size()), nullptr,
                              nullptr),
              0);
    // One final per init: the next message needs a new init.
    EXPECT_EQ(tk_verify_update(alg, small->msg.data(), 3, nullptr), TK_E_BAD_STATE);
    EXPECT_EQ(tk_verify_final(alg, small->sig.data(), static_cast<uint32_t>(small->sig.size()),
                              nullptr, nullptr),
              TK_E_BAD_STATE);
    ASSERT_EQ(tk_verify_init(alg, key.get(), sigcheck_builtin_methods, nullptr), 0);
    ASSERT_EQ(tk_verify_update(alg, small->msg.data(), 3, nullptr), 0);
    EXPECT_EQ(tk_verify_final(alg, small->sig.data(), static_cast<uint32_t>(small->sig.size()),
                              nullptr, nullptr),
              0);
    // A refused final has used the message up too; a new init starts over.
    ASSERT_EQ(tk_verify_init(alg, key.get(), sigcheck_builtin_methods, nullptr), 0);
    ASSERT_EQ(tk_verify_update(alg, small->msg.data(), 3, nullptr), 0);
    EXPECT_EQ(tk_verify_final(alg, small->sig.data(), 5, nullptr, nullptr), TK_E_BAD_LENGTH);
    EXPECT_EQ(tk_verify_final(alg, small->sig.data(), static_cast<uint32_t>(small->sig.size()),
                              nullptr, nullptr),
              TK_E_BAD_STATE);
    ASSERT_EQ(tk_verify_init(alg, key.get(), sigcheck_builtin_methods, nullptr), 0);
    ASSERT_EQ(tk_verify_update(alg, small->msg.data(), 3, nullptr), 0);
    EXPECT_EQ(tk_verify_final(alg, small->sig.data(), static_cast<uint32_t>(small->sig.size()),
                              nullptr, nullptr),
              0);
  }
  tk_alg_destroy(&alg);
}

// NIST CAVP SigVer15 (SHA-1 records): P verifies, every F is refused.
TEST(SigVerify, CavpSigVer15Sha1) {
  Bytes n, e, msg, sig;
  int total = 0, passed = 0;
  for (const std::string &line : read_lines("SigVer15_186-3_SHA1.rsp")) {
    auto value = [&](const char *name) -> const char * {
      size_t len = std::char_traits<char>::length(name);
      return line.compare(0, len, name) == 0 ? line.c_str() + len : nullptr;
    };
    if (const char *v = value("n = ")) n = unhex(v);
    else if (const char *v2 = value("e = ")) e = unhex(v2);
    else if (const char *v3 = value("Msg = ")) msg = unhex(v3);
    else if (const char *v4 = value("S = ")) sig = unhex(v4);
    else if (const char *v5 = value("Result = ")) {
      bool pass = v5[0] == 'P';
      SCOPED_TRACE("case " + std::to_string(total) + ": " + line);
      KeyHolder key(n, e);
      ASSERT_EQ(key.set_rc(), 0);
      EXPECT_EQ(front_verify(msg, sig, key.get()), pass ? 0 : -5);
      ++total;
      passed += pass;
    }
  }
  EXPECT_EQ(total, 90);
  EXPECT_EQ(passed, 15);
}

// RSA Laboratories examples: 15 keys (1024 to 2048 bits, odd sizes among
// them), 20 messages each; all verify, and a changed message does not.
TEST(SigVerify, Pkcs1v15SignExamples) {
  std::vector<std::string> lines = read_lines("pkcs1v15sign-vectors.txt");
  auto block_after = [&](size_t &i) {  // hex lines up to the next blank line
    std::string text;
    for (++i; i < lines.size() && !lines[i].empty() && lines[i][0] != '#'; ++i) text += lines[i];
    return unhex(text);
  };
  Bytes n, e, msg;
  bool inPublic = false;
  int verified = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string &l = lines[i];
    if (l.rfind("# Public key", 0) == 0) inPublic = true;
    else if (l.rfind("# Private key", 0) == 0) inPublic = false;
    else if (inPublic && l.rfind("# Modulus:", 0) == 0) n = block_after(i);
    else if (inPublic && l.rfind("# Exponent:", 0) == 0) e = block_after(i);
    else if (l.rfind("# Message to be signed:", 0) == 0) msg = block_after(i);
    else if (l.rfind("# Signature:", 0) == 0) {
      Bytes sig = block_after(i);
      SCOPED_TRACE("signature " + std::to_string(verified));
      KeyHolder key(n, e);
      ASSERT_EQ(key.set_rc(), 0);
      EXPECT_EQ(front_verify(msg, sig, key.get()), 0);
      if (verified % 20 == 0) {
        msg[0] ^= 0x80;
        EXPECT_EQ(front_verify(msg, sig, key.get()), -5);
      }
      ++verified;
    }
  }
  EXPECT_EQ(verified, 300);
}

// A caller's raw public method without the built-in 4096-bit cap: the final
// must hold a whole k-byte block for any modulus it serves (an 8192-bit key
// here, k = 1024, twice the least scratch).
int UncappedSize(uint32_t *size, const void *, void *, const TkMethodRecord *, TkOwnerRecord *) {
  *size = sizeof(RsaRawContext);
  return 0;
}
TkMethod MakeUncapped() {
  TkMethod m = rsa_raw_public_method;
  m.context_size.keyed = UncappedSize;
  return m;
}
const TkMethod kUncapped = MakeUncapped();
const TkMethodRecord kUncappedRecord = {&rsa_raw_public_alg_type, 0, &rsa_public_key_info_type,
                                        &kUncapped, nullptr};
const TkMethodRecord kSha1Record = {&tk_sha1_info_type, 0, nullptr, &sha1_method, nullptr};
const TkMethodRecord *const kUncappedList[] = {&kSha1Record, &kUncappedRecord, nullptr};

TEST(SigVerify, LargerModulusThanTheBuiltInScratch) {
  std::map<std::string, std::string> v;
  for (const std::string &line : read_lines("rsa8192.txt")) {
    size_t eq = line.find(" = ");
    if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
    v[line.substr(0, eq)] = line.substr(eq + 3);
  }
  const Bytes n = unhex(v["n"]), e = unhex(v["e"]), msg = unhex(v["msg"]), sig = unhex(v["sig"]);
  ASSERT_EQ(n.size(), 1024u);
  KeyHolder key(n, e);
  ASSERT_EQ(key.set_rc(), 0);
  // The built-in list refuses the modulus at init.
  EXPECT_EQ(verify_steps(key.get(), msg, sig).step, 3);
  StepResult good = verify_steps(key.get(), msg, sig, kUncappedList);
  EXPECT_EQ(good.step, 0) << good.code;
  Bytes bad = sig;
  bad[500] ^= 0x01;  // opens to a block that is not type 1: the unpad's failure path
  StepResult r = verify_steps(key.get(), msg, bad, kUncappedList);
  EXPECT_EQ(r.step, 5);
  Bytes other = msg;
  other.push_back('!');
  r = verify_steps(key.get(), other, sig, kUncappedList);
  EXPECT_EQ(r.step, 5);
  EXPECT_EQ(r.code, TK_E_SIGNATURE);
}

}  // namespace
