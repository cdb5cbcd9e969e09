// RSA signatures per second: PKCS #1 v1.5 with SHA-1 over a 1 KiB message,
// two-prime keys of 1024, 2048, 3072 and 4096 bits (e = 65537) made by
// OpenSSL at start-up, the same key for every library:
//
//   BM_TkSign/bits          tk_sign_init + tk_sign_update + tk_sign_final
//                           with tk_default_methods (CRT with blinding, the
//                           result checked against e)
//   BM_OpensslSign/bits     SHA-1 of the message, then EVP_PKEY_sign
//   BM_NettleSign/bits      rsa_sha1_sign_tr (when nettle is present)
//   BM_TkBlindingDerive/bits  the one-time cost per key object: the blinded
//                           key-info derive (a key set and its derive)
//
// Summary lines at the end: ratios ours/peer of THROUGHPUT (signatures per
// second; above 1 = ours faster), for the rows that ran.
#include <benchmark/benchmark.h>

#include "bench/rate_reporter.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "toolkit/pkcs1_sig.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#endif
#ifdef TKCRYPT_HAVE_NETTLE
#include <nettle/rsa.h>
#include <nettle/sha1.h>
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// The item only points into b and owns nothing, so b must outlive it and must not be resized
// meanwhile. The const_cast is there because the item's data pointer is not const.
TkItem item(const Bytes &b) {
  return {const_cast<uint8_t *>(b.data()), static_cast<int32_t>(b.size())};
}

#ifdef TKCRYPT_HAVE_OPENSSL

// One key in two forms: the OpenSSL object, which the destructor frees, and its components as
// big-endian bytes for the other libraries.
struct KeyFixture {
  EVP_PKEY *pkey = nullptr;
  Bytes n, e, d, p, q, dp, dq, qinv, msg;
  explicit KeyFixture(int bits) {
    pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    // names and dst run in parallel, so entry i of one must belong to entry i of the other; a
    // change of order in one list alone would put a component into the wrong vector.
    const char *names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,
                           OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
                           OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                           OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    Bytes *dst[] = {&n, &e, &d, &p, &q, &dp, &dq, &qinv};
    for (int i = 0; i < 8; ++i) {
      // Starts as null so that OpenSSL allocates the number, which is then freed in each pass.
      // BN_num_bytes leaves out leading zero bytes, so a 2048-bit modulus fills 256 bytes.
      BIGNUM *bn = nullptr;
      EVP_PKEY_get_bn_param(pkey, names[i], &bn);
      dst[i]->resize(static_cast<size_t>(BN_num_bytes(bn)));
      BN_bn2bin(bn, dst[i]->data());
      BN_free(bn);
    }
    msg.resize(1024);
    // A fixed pattern, the same for each key size: the first bytes are 7, 138 and 13 (2 * 131 + 7
    // = 269, less 256).
    for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 131 + 7);
  }
  ~KeyFixture() { EVP_PKEY_free(pkey); }
  // The returned items point into this fixture's vectors, so the result can be used only while the
  // fixture exists.
  RsaPrivateKeyInfo info() const {
    return {item(n), item(e), item(d), item(p), item(q), item(dp), item(dq), item(qinv)};
  }
};

// Makes a key at the first request for its size and never deletes it. The libraries therefore sign
// with the same key, and the items handed out by info() stay valid. The benchmarks call it before
// their loop, so key generation is not timed.
KeyFixture &fixture(int bits) {
  static std::map<int, KeyFixture *> keys;
  auto it = keys.find(bits);
  if (it == keys.end()) it = keys.emplace(bits, new KeyFixture(bits)).first;
  return *it->second;
}

void BM_TkSign(benchmark::State &state) {
  KeyFixture &f = fixture(static_cast<int>(state.range(0)));
  TkKey *key = nullptr;
  TkAlgorithm *alg = nullptr;
  tk_key_create(&key);
  RsaPrivateKeyInfo info = f.info();
  tk_key_set_info(key, tk_info_rsa_private_key, &info);
  tk_alg_create(&alg);
  tk_alg_set_info(alg, tk_info_sig_alg, nullptr);
  // An RSA signature is as long as the modulus, so the size of n is the size of the buffer.
  Bytes sig(f.n.size());
  // One complete signature, from init to final. Each step runs only if the one before returned 0,
  // and the first error code is the result.
  auto run = [&] {
    uint32_t len = 0;
    int rc = tk_sign_init(alg, key, tk_default_methods, nullptr);
    if (rc == 0) rc = tk_sign_update(alg, f.msg.data(), static_cast<uint32_t>(f.msg.size()), nullptr);
    if (rc == 0)
      rc = tk_sign_final(alg, sig.data(), &len, static_cast<uint32_t>(sig.size()), nullptr, nullptr);
    return rc;
  };
  // A trial signature before the timing turns a setup problem into a reported error. The key
  // object stays the same from here on, so work done once per key falls into the trial and not
  // into the loop.
  if (run() != 0) {
    state.SkipWithError("signing failed");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(run());
    // This produces the items_per_second counter that RateReporter collects. Without it the run
    // would have no rate and its line in the summary would be missing.
    state.SetItemsProcessed(state.iterations());
  }
  tk_alg_destroy(&alg);
  tk_key_destroy(&key);
}

// Each pass creates a fresh key object, because a key that is kept would pay for the derive only
// once. The time therefore includes creating the key, setting its info and destroying it.
void BM_TkBlindingDerive(benchmark::State &state) {
  KeyFixture &f = fixture(static_cast<int>(state.range(0)));
  RsaPrivateKeyInfo info = f.info();
  auto run = [&] {
    TkKey *key = nullptr;
    tk_key_create(&key);
    tk_key_set_info(key, tk_info_rsa_private_key, &info);
    void *value = nullptr;
    int rc = tk_key_get_info(key, &value, &rsa_blinded_key_info_type);
    tk_key_destroy(&key);
    return rc;
  };
  if (run() != 0) {
    state.SkipWithError("derive failed");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(run());
    state.SetItemsProcessed(state.iterations());
  }
}

void BM_OpensslSign(benchmark::State &state) {
  // The context is prepared once and reused, so the loop measures only the hash and the signing.
  KeyFixture &f = fixture(static_cast<int>(state.range(0)));
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1());
  Bytes sig(f.n.size());
  auto run = [&] {
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(f.msg.data(), f.msg.size(), digest);
    // EVP_PKEY_sign reads the buffer size from len and overwrites it with the signature length, so
    // it is set again for each call.
    size_t len = sig.size();
    return EVP_PKEY_sign(ctx, sig.data(), &len, digest, sizeof digest);
  };
  if (run() != 1) {
    state.SkipWithError("EVP_PKEY_sign failed");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(run());
    state.SetItemsProcessed(state.iterations());
  }
  EVP_PKEY_CTX_free(ctx);
}

#ifdef TKCRYPT_HAVE_NETTLE
void nettle_random(void *, size_t length, uint8_t *dst) {
  // Blinding values only; a fixed stream is enough for timing.
  static uint8_t counter = 0;
  // The counter is shared by all calls and wraps at 256. As 167 is odd, 256 consecutive bytes are
  // all different; the first two are 180 and 91.
  for (size_t i = 0; i < length; ++i) dst[i] = static_cast<uint8_t>(++counter * 167u + 13u);
}

void BM_NettleSign(benchmark::State &state) {
  KeyFixture &f = fixture(static_cast<int>(state.range(0)));
  rsa_public_key pub;
  rsa_private_key priv;
  rsa_public_key_init(&pub);
  rsa_private_key_init(&priv);
  // Order 1 with one-byte words reads the big-endian bytes of the fixture.
  mpz_import(pub.n, f.n.size(), 1, 1, 0, 0, f.n.data());
  mpz_import(pub.e, f.e.size(), 1, 1, 0, 0, f.e.data());
  mpz_import(priv.d, f.d.size(), 1, 1, 0, 0, f.d.data());
  mpz_import(priv.p, f.p.size(), 1, 1, 0, 0, f.p.data());
  mpz_import(priv.q, f.q.size(), 1, 1, 0, 0, f.q.data());
  // nettle calls the CRT values a, b and c: d modulo p-1, d modulo q-1, and the inverse of q
  // modulo p, the same definitions as dp, dq and qinv.
  mpz_import(priv.a, f.dp.size(), 1, 1, 0, 0, f.dp.data());
  mpz_import(priv.b, f.dq.size(), 1, 1, 0, 0, f.dq.data());
  mpz_import(priv.c, f.qinv.size(), 1, 1, 0, 0, f.qinv.data());
  mpz_t s;
  mpz_init(s);
  // Must follow the imports, since the prepare functions check the numbers and derive the key size
  // from them.
  const bool ok = rsa_public_key_prepare(&pub) && rsa_private_key_prepare(&priv);
  // The hash context is local, so each signature hashes the whole message again, as in the other
  // benchmarks. The result is nonzero on success, the opposite of the tk calls.
  auto run = [&] {
    sha1_ctx h;
    sha1_init(&h);
    sha1_update(&h, f.msg.size(), f.msg.data());
    return rsa_sha1_sign_tr(&pub, &priv, nullptr, nettle_random, &h, s);
  };
  if (!ok || !run()) {
    state.SkipWithError("nettle signing failed");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(run());
    state.SetItemsProcessed(state.iterations());
  }
  mpz_clear(s);
  rsa_public_key_clear(&pub);
  rsa_private_key_clear(&priv);
}
BENCHMARK(BM_NettleSign)->Arg(1024)->Arg(2048)->Arg(3072)->Arg(4096);
#endif

// The sizes here must agree with the lists in main, which rebuilds the run names from them.
BENCHMARK(BM_TkSign)->Arg(1024)->Arg(2048)->Arg(3072)->Arg(4096);
BENCHMARK(BM_OpensslSign)->Arg(1024)->Arg(2048)->Arg(3072)->Arg(4096);
BENCHMARK(BM_TkBlindingDerive)->Arg(1024)->Arg(2048)->Arg(3072)->Arg(4096);

#endif

}  // namespace

int main(int argc, char **argv) {
  tkbench::RateReporter reporter;
  if (!tkbench::RunWithRates(argc, argv, reporter)) return 1;
  auto rate = [&](const std::string &name) { return reporter.rate(name); };
  bool header = false;
  for (int bits : {1024, 2048, 3072, 4096}) {
    const std::string b = "/" + std::to_string(bits);
    const double ours = rate("BM_TkSign" + b);
    // Without a rate of ours there is nothing to compare, so the size is skipped even if a peer
    // ran.
    if (ours <= 0) continue;
    std::string line;
    char buf[96];
    std::snprintf(buf, sizeof buf, "RSA-%d: tkcrypt %.0f/s", bits, ours);
    line += buf;
    for (const char *peer : {"Openssl", "Nettle"}) {
      // Puts together names such as "BM_OpensslSign/2048". A peer that was not built in or was
      // filtered out has rate 0 and is left out of the line.
      const double theirs = rate(std::string("BM_") + peer + "Sign" + b);
      if (theirs <= 0) continue;
      // These are rates, not times, so ours goes on top: 900 against 1200 per second prints 0.75x.
      std::snprintf(buf, sizeof buf, ", %s %.0f/s = %.2fx", peer, theirs, ours / theirs);
      line += buf;
    }
    if (!header) {
      std::printf("\nsignatures per second, ratio ours/peer THROUGHPUT (above 1 = ours faster):\n");
      header = true;
    }
    std::printf("%s\n", line.c_str());
  }
  for (int bits : {1024, 2048, 3072, 4096}) {
    const double derive = rate("BM_TkBlindingDerive/" + std::to_string(bits));
    // Turns the rate back into microseconds for one derive: 4000 per second gives 250 us.
    if (derive > 0)
      std::printf("blinding derive, once per key object, RSA-%d: %.1f us\n", bits, 1e6 / derive);
  }
  return 0;
}
