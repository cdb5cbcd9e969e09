// Text decoding throughput, side by side with peers in the same run:
//
//   Base64Decode   against OpenSSL's EVP_DecodeBlock, on texts that decode
//                  to 1 KiB, 64 KiB and 1 MiB, and against EVP_DecodeUpdate
//                  (which skips line breaks too) on 64 KiB wrapped at 76
//                  columns, as the base64 tool and MIME write it
//   Utf8ToWide     against glibc iconv (UTF-8 to UTF-16LE) and ICU's
//                  u_strFromUTF8, on 1 MiB of ASCII, European text, CJK and
//                  emoji
//
// Ours returns a fresh string per call (that is its interface); the peers
// write into a buffer made beforehand.  The summary at the end gives MB/s of
// input and the ratio ours/peer of THROUGHPUT (above 1 = ours faster) for
// every pair that ran.
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/base64.h"
#include "support/utf8.h"

#ifdef TKCRYPT_HAVE_OPENSSL
#include <openssl/evp.h>
#endif
#ifdef TKCRYPT_HAVE_ICU
#include <unicode/ustring.h>
#endif

namespace {

// Builds random-looking but repeatable text, so both sides decode identical input. It emits whole
// groups of four characters and no padding; bytes should be a multiple of 3, as the integer
// division drops any remainder.
std::string Base64Text(size_t bytes) {
  static const char *alphabet = BASE64_ALPHABET;
  std::string text;
  uint32_t x = 12345;
  for (size_t i = 0; i < bytes / 3 * 4; ++i) {
    x = x * 1103515245u + 12345u;
    // The index comes from bits 16 to 21, because the low bits of a generator modulo a power of
    // two repeat with short periods.
    text += alphabet[(x >> 16) & 63];
  }
  return text;
}

// The same text with a line break after every 76 characters.
std::string Wrapped(const std::string &text) {
  std::string out;
  // The last line may be short and still gets its break: 87384 characters make 1149 full lines and
  // one of 60, 88534 bytes in all.
  for (size_t i = 0; i < text.size(); i += 76) out += text.substr(i, 76) + "\n";
  return out;
}
// Rounds 64 KiB up to a multiple of 3 so that no padding is needed: 65536 % 3 is 1, giving 65536 -
// 1 + 3 = 65538 bytes, or 87384 characters.
const size_t kWrappedBytes = 65536 - 65536 % 3 + 3;

void BM_Base64_OursWrapped(benchmark::State &state) {
  const std::string text = Wrapped(Base64Text(kWrappedBytes));
  for (auto _ : state) benchmark::DoNotOptimize(Base64Decode(text));
  // Throughput counts input characters, here with the line breaks included, and the OpenSSL
  // counterpart counts the same way.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Each size is rounded up to a multiple of 3: 1026, 65538 and 1048578 bytes. Dividing by 1024 for
// the benchmark names still gives 1, 64 and 1024.
const size_t kBase64Sizes[] = {1024 - 1024 % 3 + 3, 65536 - 65536 % 3 + 3, 1048576 - 1048576 % 3 + 3};

void BM_Base64_Ours(benchmark::State &state, size_t bytes) {
  const std::string text = Base64Text(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(Base64Decode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

#ifdef TKCRYPT_HAVE_OPENSSL
void BM_Base64_OpenSSL(benchmark::State &state, size_t bytes) {
  const std::string text = Base64Text(bytes);
  // Three bytes for every four characters, plus a spare group: 1368 characters get 1029 bytes for
  // 1026 of output.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  for (auto _ : state)
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                             static_cast<int>(text.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Base64_OpenSSLWrapped(benchmark::State &state) {
  const std::string text = Wrapped(Base64Text(kWrappedBytes));
  // The size is taken from the wrapped length, line breaks included, so it exceeds the need: 88534
  // characters give 66402 bytes for 65538 of output.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
  for (auto _ : state) {
    int n = 0, last = 0;
    // The context carries decoding state from call to call, so each pass starts it afresh; the one
    // allocation stays outside the timed loop.
    EVP_DecodeInit(ctx);
    EVP_DecodeUpdate(ctx, out.data(), &n, reinterpret_cast<const unsigned char *>(text.data()),
                     static_cast<int>(text.size()));
    // The final call writes after the n bytes already produced, and the total length is n + last.
    EVP_DecodeFinal(ctx, out.data() + n, &last);
    benchmark::DoNotOptimize(n + last);
    // Makes the compiler treat the output buffer as read, so the stores into it count as needed
    // work.
    benchmark::ClobberMemory();
  }
  EVP_ENCODE_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
#endif

// 1 MiB of each kind of text, whole sequences only.
std::string Corpus(const std::string &kind) {
  // The European literal is split before "e" and "d" because a hex escape takes in every hex digit
  // that follows it; unsplit, those letters would become part of the escape. Any kind other than
  // the three named ones gets the emoji text.
  std::string unit;
  if (kind == "ascii")
    unit = "The quick brown fox jumps over the lazy dog; 0123456789 times, and then some more.\n";
  else if (kind == "european")
    unit = "Voil\xC3\xA0 un \xC3\xA9t\xC3\xA9 tr\xC3\xA8s chaud: Stra\xC3\x9F" "e, M\xC3\xBC" "ller, "
           "ni\xC3\xB1o, \xC3\xA6\xC3\xB8\xC3\xA5, \xC5\x82\xC3\xB3" "d\xC5\xBA, \xCE\xB1\xCE\xB2\xCE\xB3.\n";
  else if (kind == "cjk")
    unit = "\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA\xE4\xBA\xA4\xE3\x81\x98\xE3\x82\x8A\xE6\x96\x87"
           "\xED\x95\x9C\xEA\xB8\x80\xE4\xB8\xAD\xE6\x96\x87\xE3\x80\x82";
  else
    unit = "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x8E\x89\xF0\x9F\x9A\x80\xF0\x9F\x91\x8D\xF0\x9F\x8C\x8D";
  // Only whole units are appended, so no sequence is cut and the text may end just short of 1 MiB:
  // the 24-byte emoji unit fits 43690 times, 1048560 bytes.
  std::string text;
  while (text.size() + unit.size() <= (1u << 20)) text += unit;
  return text;
}

// Registration and the summary both walk this list, so a new kind needs its own branch in Corpus
// as well, or it would silently measure emoji.
const char *const kCorpora[] = {"ascii", "european", "cjk", "emoji"};

void BM_Utf8_Ours(benchmark::State &state, const char *kind) {
  const std::string text = Corpus(kind);
  for (auto _ : state) benchmark::DoNotOptimize(Utf8ToWide(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Utf8_Iconv(benchmark::State &state, const char *kind) {
  const std::string text = Corpus(kind);
  // ASCII is the worst case, one input byte becoming two of UTF-16; longer sequences need no more
  // than that per byte, since four bytes become one surrogate pair, also four bytes.
  std::vector<char> out(text.size() * 2 + 16);
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  // iconv_open reports failure as -1 cast to the handle type, not as null. The skipped run is
  // marked as an error, so RateReporter keeps no rate for it.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  for (auto _ : state) {
    // iconv advances both pointers and lowers both counts, so they are set again for every pass;
    // otherwise the second pass would find no input left.
    char *in = const_cast<char *>(text.data());
    size_t inLeft = text.size();
    char *o = out.data();
    size_t outLeft = out.size();
    // A call with null buffers returns the descriptor to its initial state, so passes do not
    // depend on each other.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

#ifdef TKCRYPT_HAVE_ICU
void BM_Utf8_ICU(benchmark::State &state, const char *kind) {
  const std::string text = Corpus(kind);
  // UTF-16 never needs more units than UTF-8 needs bytes, so one UChar per input byte is enough.
  std::vector<UChar> out(text.size() + 16);
  for (auto _ : state) {
    // ICU functions return at once when the error code passed in already holds a failure, so it
    // starts clean in every pass.
    UErrorCode err = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &err);
    benchmark::DoNotOptimize(length);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
#endif

// The names built here are the keys main uses to find the rates, so both must be changed together.
void Register() {
  for (size_t bytes : kBase64Sizes) {
    const std::string size = std::to_string(bytes / 1024) + "KiB";
    benchmark::RegisterBenchmark(("BM_Base64_Ours/" + size).c_str(), BM_Base64_Ours, bytes);
#ifdef TKCRYPT_HAVE_OPENSSL
    benchmark::RegisterBenchmark(("BM_Base64_OpenSSL/" + size).c_str(), BM_Base64_OpenSSL, bytes);
#endif
  }
  benchmark::RegisterBenchmark("BM_Base64_Ours/wrapped76", BM_Base64_OursWrapped);
#ifdef TKCRYPT_HAVE_OPENSSL
  benchmark::RegisterBenchmark("BM_Base64_OpenSSL/wrapped76", BM_Base64_OpenSSLWrapped);
#endif
  for (const char *kind : kCorpora) {
    // The benchmark keeps only the pointer in kind, which stays valid because it refers to a
    // string literal.
    benchmark::RegisterBenchmark((std::string("BM_Utf8_Ours/") + kind).c_str(), BM_Utf8_Ours, kind);
    benchmark::RegisterBenchmark((std::string("BM_Utf8_Iconv/") + kind).c_str(), BM_Utf8_Iconv, kind);
#ifdef TKCRYPT_HAVE_ICU
    benchmark::RegisterBenchmark((std::string("BM_Utf8_ICU/") + kind).c_str(), BM_Utf8_ICU, kind);
#endif
  }
}

// Keeps bytes per second of every run (the last repetition, or the mean).
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      auto it = r.counters.find("bytes_per_second");
      // Failed runs and runs without a byte count leave no entry, and main then skips their pair.
      if (r.error_occurred || it == r.counters.end()) continue;
      // The other aggregates, such as median and standard deviation, carry the same benchmark name
      // and would overwrite the mean.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      rates[r.run_name.function_name] = it->second;
    }
    // The base class still prints the usual console table; this override only copies the rates
    // first.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char **argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows, so anything left over is a mistyped or foreign argument
  // and ends the program before any benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bool header = false;  // a filtered run prints only what it ran
  // Prints one comparison when both rates exist. A peer that was not built in, was filtered out or
  // failed just leaves its line away.
  auto pair = [&](const std::string &ours, const std::string &peer, const char *peerName) {
    auto a = reporter.rates.find(ours), b = reporter.rates.find(peer);
    if (a == reporter.rates.end() || b == reporter.rates.end()) return;
    if (!header) std::printf("\nratio = ours/peer THROUGHPUT (above 1 = ours faster); MB/s of input\n");
    header = true;
    // Rates are bytes per second, so ours goes on top here: 800 MB/s against 400 MB/s prints 2.00.
    // MB means 1e6 bytes.
    std::printf("%-28s ours %9.1f MB/s  %-8s %9.1f MB/s  ratio %.2f\n", ours.c_str(), a->second / 1e6, peerName,
                b->second / 1e6, a->second / b->second);
  };
  for (size_t bytes : kBase64Sizes) {
    const std::string size = std::to_string(bytes / 1024) + "KiB";
    pair("BM_Base64_Ours/" + size, "BM_Base64_OpenSSL/" + size, "OpenSSL");
  }
  pair("BM_Base64_Ours/wrapped76", "BM_Base64_OpenSSL/wrapped76", "OpenSSL");
  for (const char *kind : kCorpora) {
    // Our rate appears in two lines for each kind of text, once against each peer, but it was
    // measured only once.
    pair(std::string("BM_Utf8_Ours/") + kind, std::string("BM_Utf8_Iconv/") + kind, "iconv");
    pair(std::string("BM_Utf8_Ours/") + kind, std::string("BM_Utf8_ICU/") + kind, "ICU");
  }
  return 0;
}
