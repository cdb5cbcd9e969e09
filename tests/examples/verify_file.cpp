// The main job's program, run as a user runs it: exit status and the first
// words of its message for each kind of input, and the same verdict as
// sigcheck_verify_hex wherever the signature is hex text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tkcrypt_public_key.h"
#include "toolkit/sigcheck.h"

namespace {

// Both paths come from macros set at build time, so the tests don't depend on the directory they
// are started from.
const std::string kExe = VERIFY_FILE_EXE;
const std::string kSource = TKCRYPT_SOURCE_DIR;

// A file that cannot be opened reads as an empty string rather than failing here, so callers check
// the content.
std::string Slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a later line can start the program on it.
void Write(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}
// Keeps the shell from splitting or expanding a path; the string itself must not contain a single
// quote.
std::string Quote(const std::string &s) { return "'" + s + "'"; }

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs verify_file with args (already quoted) and stdin from `in` (or none).
Outcome RunIt(const std::string &dir, const std::string &args, const std::string &in = "/dev/null") {
  // Every run in a directory reuses these two files; the shell's > truncates them first, so no
  // text of an earlier run is left over.
  const std::string out = dir + "/out.txt", err = dir + "/err.txt";
  const std::string cmd = Quote(kExe) + " " + args + " < " + Quote(in) + " > " + Quote(out) +
                          " 2> " + Quote(err);
  const int raw = std::system(cmd.c_str());
  Outcome r;
  // std::system returns a wait status, not an exit code. An exit with 2 gives 2, and death by
  // signal 11 gives 128 + 11 = 139, so a crash cannot pass for one of the expected 0, 1 or 2.
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

std::string StripSpace(const std::string &s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') out += c;
  return out;
}

class VerifyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/tkcrypt_verify_file_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + Quote(dir_)).c_str()); }
  std::string dir_;
};

TEST_F(VerifyFile, ExitStatusAndMessageForEachInput) {
  // The rows expecting status 0 need the built-in key to be the one that matches the sample
  // signature.
  if (!TKCRYPT_BUILTIN_KEY_IS_DEMO) GTEST_SKIP() << "the build carries its own public key";
  const std::string sample = kSource + "/examples/sample.txt";
  const std::string hex = StripSpace(Slurp(kSource + "/examples/sample.sig"));
  // 512 digits are 256 bytes. This also stops the test when the file could not be read, and makes
  // index 300 below valid.
  ASSERT_EQ(hex.size(), 512u);
  // Signature files of every form.
  std::string wrong = hex;
  // Swaps one digit for another, so the text stays well-formed hex of the right length and must
  // end in status 1, not 2.
  wrong[300] = wrong[300] == '0' ? '1' : '0';
  std::string spaced;
  for (size_t i = 0; i < hex.size(); ++i) {
    spaced += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
    // A space follows each digit pair, and a newline replaces it after every 32 digits: i = 1 adds
    // a space, i = 31 a newline, i = 0 nothing.
    spaced += i % 32 == 31 ? "\n" : i % 2 ? " " : "";
  }
  std::string binary;
  for (size_t i = 0; i < hex.size(); i += 2)
    binary += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  const std::string d = dir_;
  Write(d + "/good.sig", hex + "\n");
  Write(d + "/wrong.sig", wrong);
  Write(d + "/spaced.sig", spaced);
  Write(d + "/binary.sig", binary);
  Write(d + "/nothex.sig", "zz" + hex);
  Write(d + "/empty.txt", "");
  const std::string other = kSource + "/tests/vectors/sig/other_key_sample.sig";

  // Status 0 is verified (or help shown), 1 is not verified, and 2 is an error that prevented a
  // verdict.
  struct Case {
    const char *what;
    std::string args, in;
    int status;
    const char *out;   // start of standard output ("" : nothing asked)
    const char *err;   // text standard error must hold ("" : nothing asked)
    std::string hexSig;  // hex text: the verdict must equal sigcheck_verify_hex's
    std::string message;
  };
  const std::string msg = Slurp(sample);
  // Rows with an empty hexSig skip the library comparison, among them the binary signature, which
  // is not hex text.
  const Case cases[] = {
      {"verified", Quote(sample) + " " + Quote(d + "/good.sig"), "/dev/null", 0,
       "", "", hex, msg},
      {"wrong signature", Quote(sample) + " " + Quote(d + "/wrong.sig"), "/dev/null", 1,
       "", "", wrong, msg},
      {"other key's signature", Quote(sample) + " " + Quote(other), "/dev/null", 1, "", "",
       StripSpace(Slurp(other)), msg},
      {"empty file", Quote(d + "/empty.txt") + " " + Quote(d + "/good.sig"), "/dev/null", 1,
       "", "", "", ""},
      {"standard input", "- " + Quote(d + "/good.sig"), sample, 0,
       "(standard input): signature verified", "", hex, msg},
      {"directory", Quote(d) + " " + Quote(d + "/good.sig"), "/dev/null", 2, "",
       "Is a directory", "", ""},
      {"missing file", Quote(d + "/missing.txt") + " " + Quote(d + "/good.sig"), "/dev/null", 2,
       "", "No such file or directory", "", ""},
      {"missing signature", Quote(sample) + " " + Quote(d + "/missing.sig"), "/dev/null", 2, "",
       "No such file or directory", "", ""},
      {"not hex", Quote(sample) + " " + Quote(d + "/nothex.sig"), "/dev/null", 2, "",
       "not a hex signature", "", ""},
      {"binary signature", Quote(sample) + " " + Quote(d + "/binary.sig"), "/dev/null", 0, "",
       "", "", ""},
      {"hex with spaces, newlines, upper case", Quote(sample) + " " + Quote(d + "/spaced.sig"),
       "/dev/null", 0, "", "", StripSpace(spaced), msg},
      {"no arguments", "", "/dev/null", 2, "", "usage:", "", ""},
      {"one argument", Quote(sample), "/dev/null", 2, "", "usage:", "", ""},
      {"--help", "--help", "/dev/null", 0, "usage:", "", "", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome r = RunIt(d, c.args, c.in);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    // Neither phrase contains the other, so a plain search tells the two verdicts apart.
    const char *verdict = c.status == 0 ? "signature verified" : "signature NOT verified";
    if (*c.out) {
      // rfind with position 0 can match only at the start, which makes this a prefix test.
      EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
    } else if (c.status != 2) {
      EXPECT_NE(r.out.find(verdict), std::string::npos) << r.out;
    }
    if (c.status == 2) {
      EXPECT_EQ(r.out, "") << "errors go to standard error";
      EXPECT_EQ(r.err.rfind("verify_file: ", 0), 0u) << r.err;
    }
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    if (!c.hexSig.empty()) {
      const int32_t front = sigcheck_verify_hex(reinterpret_cast<const uint8_t *>(c.message.data()),
                                                static_cast<int32_t>(c.message.size()),
                                                c.hexSig.c_str());
      // Only success is compared, since the library's nonzero codes need not equal the program's
      // exit status.
      EXPECT_EQ(front == 0, r.status == 0) << "sigcheck_verify_hex answered " << front;
    }
  }
}

// A sparse file above 4 GiB streams through in constant memory: the verdict
// is an ordinary "not verified" (the sample's signature), not a size error.
TEST_F(VerifyFile, FileLargerThanFourGiB) {
#if defined(TKCRYPT_SANITIZED)
  GTEST_SKIP() << "a SHA-1 of 4 GiB is too slow under the sanitizers";
#else
  const std::string big = dir_ + "/big.bin";
  {
    FILE *f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Extends the file without writing data; the new bytes read as zeros. The size is 4294967296 +
    // 4097, so a length cut to 32 bits would come out as 4097. The int64_t keeps the shift from
    // overflowing int.
    ASSERT_EQ(ftruncate(fileno(f), (int64_t{4} << 30) + 4097), 0);
    std::fclose(f);
  }
  // Needs no check for the demo key, because the expected verdict is a mismatch.
  const Outcome r = RunIt(dir_, Quote(big) + " " + Quote(kSource + "/examples/sample.sig"));
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("signature NOT verified"), std::string::npos) << r.out << r.err;
#endif
}

}  // namespace
