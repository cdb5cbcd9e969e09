// Base64Decode: the RFC 4648 vectors, Python's decoder on random, cut and
// wrapped texts, the stop and white-space rules, and the stop at every other
// byte outside the alphabet in the C, a Latin-1 and a UTF-8 locale.
#include <clocale>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/base64.h"
#include "support_test_util.h"

namespace {

using supporttest::FromHex;

TEST(Base64Decode, Rfc4648Section10Vectors) {
  const struct {
    const char *text, *bytes;
  } cases[] = {{"", ""},         {"Zg==", "f"},         {"Zm8=", "fo"},         {"Zm9v", "foo"},
               {"Zm9vYg==", "foob"}, {"Zm9vYmE=", "fooba"}, {"Zm9vYmFy", "foobar"}};
  for (const auto &c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
}

TEST(Base64Decode, MatchesPythonOnTheAcceptedText) {
  std::ifstream in(std::string(TKCRYPT_VECTORS_DIR) + "/base64/base64_cases.txt");
  ASSERT_TRUE(in) << "base64_cases.txt missing";
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, text, bytes;
    fields >> name >> text >> bytes;
    EXPECT_EQ(Base64Decode(FromHex(text)), FromHex(bytes)) << name;
    ++cases;
  }
  EXPECT_GT(cases, 1800);
}

TEST(Base64Decode, StopAndWhiteSpaceRules) {
  const std::string line76(76, 'A');
  const struct {
    std::string text, bytes;
  } cases[] = {
      {"QUJD", "ABC"},
      {"=QUJD", ""},                      // '=' first: nothing
      {"Q=UJD", ""},                      // a lone character before the stop gives nothing
      {"QU=JD", "A"},
      {"QUJ=D", "AB"},
      {"QUJD=QUJD", "ABC"},               // text after the stop is ignored
      {"QUI", "AB"},                      // three characters: two bytes
      {"QU", "A"},                        // two characters: one byte
      {"Q", ""},                          // one character: nothing
      {"QUJDQ", "ABC"},
      {"QUJDQ==", "ABC"},
      {"QUJDQUI==", "ABCAB"},
      {std::string("QU\0JD", 5), "A"},    // a zero byte stops
      {"QUJD-_", "ABC"},                  // the URL-safe alphabet is not accepted
      // Space, tab, CR and LF are skipped anywhere, inside a group too.
      {"QUJD QUJD", "ABCABC"},
      {"SGVsbG8s\r\nIHdvcmxkIQ==", "Hello, world!"},
      {line76 + "\nQUJD\n", std::string(57, '\0') + "ABC"},
      {" Q\tU\rJ\nD ", "ABC"},
      {"QU\n\n\r\n\t JD", "ABC"},
      {"QQ\n==", "A"},
      {"QQ=\nQUJD", "A"},                 // the '=' still stops
      {" \r\n\t", ""},
      {"QUJD\n-QUJD", "ABC"},             // so does any other character
      {std::string("QU\n\0JD", 6), "A"},
  };
  for (const auto &c : cases) EXPECT_EQ(Base64Decode(c.text), c.bytes) << c.text;
}

bool InAlphabet(int b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '+' || b == '/';
}

bool IsSkipped(int b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

// Every byte outside the alphabet, at each place of a group, ends decoding,
// but for the four white-space bytes, which are passed over.
void ExpectEveryOutsiderStops(const char *where) {
  for (int b = 0; b < 256; ++b) {
    if (InAlphabet(b)) continue;
    const std::string c(1, static_cast<char>(b));
    const bool skipped = IsSkipped(b);
    SCOPED_TRACE(std::string(where) + " byte " + std::to_string(b));
    EXPECT_EQ(Base64Decode("QUJD" + c + "REVG"), skipped ? "ABCDEF" : "ABC");
    EXPECT_EQ(Base64Decode("QU" + c + "JDREVG"), skipped ? "ABCDEF" : "A");
    EXPECT_EQ(Base64Decode("QUJ" + c + "DREVG"), skipped ? "ABCDEF" : "AB");
    EXPECT_EQ(Base64Decode(c + "QUJD"), skipped ? "ABC" : "");
  }
}

class LocaleScope {
 public:
  LocaleScope() : saved_(std::setlocale(LC_ALL, nullptr)) {}
  ~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }

 private:
  std::string saved_;
};

TEST(Base64Decode, EveryOutsiderStopsInTheCLocale) {
  LocaleScope scope;
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  ExpectEveryOutsiderStops("C");
}

TEST(Base64Decode, EveryOutsiderStopsInAUtf8Locale) {
  LocaleScope scope;
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  ExpectEveryOutsiderStops("C.UTF-8");
}

// A Latin-1 locale counts 0xE9 as a letter; it is built for the test with
// localedef into a scratch LOCPATH.
TEST(Base64Decode, EveryOutsiderStopsInALatin1Locale) {
  supporttest::ScratchDir dir;
  const std::string command = "localedef -i en_US -f ISO-8859-1 '" + (dir / "en_US.ISO-8859-1") +
                              "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef could not build a Latin-1 locale";
  const char *old = std::getenv("LOCPATH");
  const std::string saved = old ? old : "";
  setenv("LOCPATH", dir.path().c_str(), 1);
  {
    LocaleScope scope;
    const bool ok = std::setlocale(LC_ALL, "en_US.ISO-8859-1") != nullptr;
    if (ok) {
      EXPECT_NE(std::isalnum(0xE9), 0) << "the locale should count 0xE9 as a letter";
      ExpectEveryOutsiderStops("en_US.ISO-8859-1");
    }
    if (old) setenv("LOCPATH", saved.c_str(), 1); else unsetenv("LOCPATH");
    if (!ok) GTEST_SKIP() << "the Latin-1 locale does not load";
  }
}

// Decoding is linear: 100 MB (20 MB under the sanitizers) in one call.
TEST(Base64Decode, LargeTextInOneCall) {
  const size_t groups = (supporttest::kSanitized ? 20u : 100u) * 1000 * 1000 / 4;
  std::string text;
  text.reserve(groups * 4);
  for (size_t i = 0; i < groups; ++i) text += "QUJD";
  const std::string out = Base64Decode(text);
  ASSERT_EQ(out.size(), groups * 3);
  EXPECT_EQ(out.substr(out.size() - 3), "ABC");
}

}  // namespace
