// Signature checks per second: RSA-2048, e = 65537, SHA-1 over a 1 KiB
// message, side by side with OpenSSL's EVP verify of the same signature.
//
//   BM_SigcheckVerifyHex   the whole front end with the built-in key (demo key
//                          builds: examples/sample.txt, 1024 bytes, and its
//                          shipped signature): hex decodes, key and algorithm
//                          objects, digest, RSA public operation, compare
//   BM_SigcheckVerify      sigcheck_verify with a ready key object, over a key
//                          and signature made by OpenSSL at start-up
//   BM_OpensslEvpVerify    EVP_DigestVerifyInit/Update/Final, same key,
//                          message and signature
//
// A summary line at the end gives ours/OpenSSL throughput (above 1 = ours faster).
#include <benchmark/benchmark.h>

#include "bench/rate_reporter.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tkcrypt_public_key.h"
#include "toolkit/rsa.h"
#include "toolkit/sigcheck.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#endif

namespace {

// Cuts the compile-time path of this source at its last /bench/ and joins the rest to rel:
// /src/bench/sigcheck.cpp and examples/sample.txt give /src/examples/sample.txt. The build must
// therefore pass the compiler a path that holds /bench/, and the source tree must still be there
// at run time.
std::string source_path(const std::string &rel) {
  std::string here = __FILE__;  // .../bench/sigcheck.cpp
  return here.substr(0, here.rfind("/bench/")) + "/" + rel;
}

// Binary mode keeps the bytes as they are on disk, which matters because the signature covers them
// exactly. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_SigcheckVerifyHex(benchmark::State &state) {
  if (!TKCRYPT_BUILTIN_KEY_IS_DEMO) {
    state.SkipWithError("the built-in key is not the demo key: no signature to check");
    return;
  }
  const std::string msg = read_file(source_path("examples/sample.txt"));
  std::string sig;
  // Line breaks are dropped so that the signature reaches the verifier as one unbroken run of
  // text.
  for (char c : read_file(source_path("examples/sample.sig")))
    if (c != '\n' && c != '\r') sig += c;
  const auto *m = reinterpret_cast<const uint8_t *>(msg.data());
  // One check ahead of the loop, where 0 means verified. Without it a missing file or a wrong
  // signature would time the failure path and report it as a rate.
  if (sigcheck_verify_hex(m, static_cast<int32_t>(msg.size()), sig.c_str()) != 0) {
    state.SkipWithError("the sample does not verify");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(sigcheck_verify_hex(m, static_cast<int32_t>(msg.size()), sig.c_str()));
  // One item is one verification, so the library's items per second reads as verifications per
  // second.
  state.SetItemsProcessed(state.iterations());
  state.counters["msg_bytes"] = static_cast<double>(msg.size());
}
BENCHMARK(BM_SigcheckVerifyHex);

#ifdef TKCRYPT_HAVE_OPENSSL

// Key, message and signature shared by the two benchmarks below. It owns pkey through a bare
// pointer, so a copy would free the key twice; pass it by reference.
struct Fixture {
  EVP_PKEY *pkey = nullptr;
  std::vector<uint8_t> n, e, msg, sig;
  Fixture() {
    pkey = EVP_RSA_gen(2048);
    // Both start null, which makes OpenSSL allocate the numbers; they then belong to this
    // constructor and are freed below.
    BIGNUM *bn = nullptr, *be = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &bn);
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_E, &be);
    // BN_bn2bin writes big-endian bytes without leading zeros, so the sizes must be set first: 256
    // bytes for a 2048-bit modulus, 3 bytes (1, 0, 1) for 65537.
    n.resize(BN_num_bytes(bn));
    e.resize(BN_num_bytes(be));
    BN_bn2bin(bn, n.data());
    BN_bn2bin(be, e.data());
    BN_free(bn);
    BN_free(be);
    msg.resize(1024);
    // A fixed pattern reduced to 8 bits: 7, 138, then 269 - 256 = 13. Every run signs the same
    // message, though the key is new each time.
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 131 + 7);
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    size_t len = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, pkey);
    EVP_DigestSignUpdate(md, msg.data(), msg.size());
    // With a null buffer this call only reports the size needed; the second call writes the
    // signature and sets the final length.
    EVP_DigestSignFinal(md, nullptr, &len);
    sig.resize(len);
    EVP_DigestSignFinal(md, sig.data(), &len);
    EVP_MD_CTX_free(md);
  }
  ~Fixture() { EVP_PKEY_free(pkey); }
};

// The static is built at the first call, so a run filtered to other benchmarks pays for no key
// generation. The library may enter a benchmark function several times, and each entry gets the
// same key.
Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_SigcheckVerify(benchmark::State &state) {
  Fixture &f = fixture();
  TkKey *key = nullptr;
  tk_key_create(&key);
  // The two views point into the fixture's vectors, which live until the program exits and are not
  // resized after construction.
  RsaPublicKeyInfo info = {{f.n.data(), static_cast<int32_t>(f.n.size())},
                           {f.e.data(), static_cast<int32_t>(f.e.size())}};
  tk_key_set_info(key, tk_info_rsa_public_key, &info);
  auto run = [&] {
    return sigcheck_verify(f.msg.data(), static_cast<int32_t>(f.msg.size()), f.sig.data(),
                           static_cast<int32_t>(f.sig.size()), key);
  };
  // The failure goes through an else branch, not a return, so that the key object is destroyed on
  // both paths.
  if (run() != 0) {
    state.SkipWithError("the OpenSSL signature does not verify");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(run());
    state.SetItemsProcessed(state.iterations());
  }
  tk_key_destroy(&key);
}
BENCHMARK(BM_SigcheckVerify);

void BM_OpensslEvpVerify(benchmark::State &state) {
  Fixture &f = fixture();
  EVP_MD_CTX *md = EVP_MD_CTX_new();
  auto run = [&] {
    // Each step must return exactly 1; OpenSSL reports a mismatch or an error with 0 or a negative
    // value, which a plain truth test could take for success.
    int ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, f.pkey) == 1 &&
             EVP_DigestVerifyUpdate(md, f.msg.data(), f.msg.size()) == 1 &&
             EVP_DigestVerifyFinal(md, f.sig.data(), f.sig.size()) == 1;
    // The reset clears the context for the next pass, so allocation stays out of the loop while
    // the set-up of digest and key is timed in each pass.
    EVP_MD_CTX_reset(md);
    return ok;
  };
  if (!run()) {
    state.SkipWithError("OpenSSL does not verify its own signature");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(run());
    state.SetItemsProcessed(state.iterations());
  }
  EVP_MD_CTX_free(md);
}
BENCHMARK(BM_OpensslEvpVerify);

#endif

}  // namespace

int main(int argc, char **argv) {
  tkbench::RateReporter reporter;
  if (!tkbench::RunWithRates(argc, argv, reporter)) return 1;
  auto rate = [&](const std::string &name) { return reporter.rate(name); };
  // Only what ran is printed.
  const double ossl = rate("BM_OpensslEvpVerify");
  const double hexRate = rate("BM_SigcheckVerifyHex"), bytesRate = rate("BM_SigcheckVerify");
  // A rate of 0 stands for a benchmark that gave no result, so its column is left out.
  if (hexRate > 0 || bytesRate > 0 || ossl > 0) {
    std::printf("\nverifications per second:");
    if (hexRate > 0) std::printf(" sigcheck_verify_hex %.0f", hexRate);
    if (bytesRate > 0) std::printf(" sigcheck_verify %.0f", bytesRate);
    if (ossl > 0) std::printf(" OpenSSL EVP %.0f", ossl);
    std::printf("\n");
  }
  // The ratio needs the OpenSSL rate as divisor, so it appears only when that benchmark ran beside
  // one of ours. For example, 30000 against 40000 per second prints 0.75.
  if (ossl > 0 && (hexRate > 0 || bytesRate > 0)) {
    std::printf("ours/OpenSSL throughput (above 1 = ours faster):");
    if (hexRate > 0) std::printf(" sigcheck_verify_hex %.2f", hexRate / ossl);
    if (bytesRate > 0) std::printf(" sigcheck_verify %.2f", bytesRate / ossl);
    std::printf("\n");
  }
  return 0;
}
