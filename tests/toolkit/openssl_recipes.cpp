// The README's openssl recipes, run as written: the commands are read from
// the README section "Keys from the openssl command line", the key they make
// loads through the PKCS #8 and SubjectPublicKeyInfo types and signs byte for
// byte as `openssl dgst -sha1 -sign`, and what the library exports goes back
// through the README's own openssl lines.  Skipped without openssl.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/toolkit/keygen_test_util.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool HaveOpenssl() { return std::system("openssl version >/dev/null 2>&1") == 0; }

// The README's command lines of the recipe section, split at "Back from the
// library": to.first are the lines that make the key files, to.second the
// lines that read the library's output back.
struct Recipes {
  std::vector<std::string> toLibrary, fromLibrary;
};

Recipes ReadRecipes() {
  std::ifstream in(std::string(TKCRYPT_SOURCE_DIR) + "/README.md");
  Recipes r;
  bool inSection = false, back = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      inSection = line == "## Keys from the openssl command line";
      continue;
    }
    if (!inSection) continue;
    if (line.rfind("Back from the library", 0) == 0) back = true;
    if (line.rfind("    openssl ", 0) == 0) (back ? r.fromLibrary : r.toLibrary).push_back(line.substr(4));
  }
  return r;
}

using kgtest::Alg;
using kgtest::Key;
using kgtest::NewAlg;
using kgtest::NewKey;
using kgtest::ReadFile;
using kgtest::Sign;
using kgtest::TempDir;
using kgtest::WriteFile;

TEST(OpensslRecipes, KeyMadeAsWrittenLoadsSignsAndGoesBack) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl command line";
  const Recipes recipes = ReadRecipes();
  ASSERT_EQ(recipes.toLibrary.size(), 3u) << "README recipe section changed shape";
  ASSERT_EQ(recipes.fromLibrary.size(), 2u);
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const std::string &cmd : recipes.toLibrary) ASSERT_EQ(dir.Run(cmd), 0) << cmd;

  // The private key as PKCS #8 DER.
  Bytes p8 = ReadFile(dir.file("key.p8"));
  ASSERT_FALSE(p8.empty());
  Key key = NewKey();
  TkItem der{p8.data(), static_cast<int32_t>(p8.size())};
  ASSERT_EQ(tk_key_set_info(key.get(), tk_info_rsa_pkcs8, &der), 0);

  // Signs as openssl does with the PEM key it came from.
  const std::string text = "the recipe's message\n";
  {
    std::ofstream(dir.file("msg.txt"), std::ios::binary) << text;
  }
  ASSERT_EQ(dir.Run("openssl dgst -sha1 -sign key.pem -out msg.sig msg.txt"), 0);
  const Bytes expected = ReadFile(dir.file("msg.sig"));
  ASSERT_EQ(expected.size(), 256u);
  EXPECT_EQ(Sign(key.get(), Bytes(text.begin(), text.end())), expected);

  // The public half as openssl wrote it is the one the library exports.
  void *value = nullptr;
  ASSERT_EQ(tk_key_get_info(key.get(), &value, &rsa_spki_key_info_type), 0);
  const TkItem *spki = static_cast<const TkItem *>(value);
  EXPECT_EQ(Bytes(spki->data, spki->data + spki->length), ReadFile(dir.file("pub.der")));
  WriteFile(dir.file("ours-pub.der"), Bytes(spki->data, spki->data + spki->length));
  ASSERT_EQ(tk_key_get_info(key.get(), &value, &rsa_pkcs8_key_info_type), 0);
  const TkItem *p8out = static_cast<const TkItem *>(value);
  WriteFile(dir.file("ours.p8"), Bytes(p8out->data, p8out->data + p8out->length));

  // A key set from pub.der verifies the openssl signature.
  Bytes pub = ReadFile(dir.file("pub.der"));
  Key pubKey = NewKey();
  TkItem pubDer{pub.data(), static_cast<int32_t>(pub.size())};
  ASSERT_EQ(tk_key_set_info(pubKey.get(), tk_info_rsa_spki, &pubDer), 0);
  Alg alg = NewAlg();
  ASSERT_EQ(tk_alg_set_info(alg.get(), tk_info_sig_alg, nullptr), 0);
  ASSERT_EQ(tk_verify_init(alg.get(), pubKey.get(), tk_default_methods, nullptr), 0);
  ASSERT_EQ(tk_verify_update(alg.get(), reinterpret_cast<const uint8_t *>(text.data()),
                             static_cast<uint32_t>(text.size()), nullptr),
            0);
  EXPECT_EQ(tk_verify_final(alg.get(), expected.data(), static_cast<uint32_t>(expected.size()),
                            nullptr, nullptr),
            0);

  // The library's output goes back through the README's lines, and the key
  // openssl reads back is the one it started with.
  for (const std::string &cmd : recipes.fromLibrary) EXPECT_EQ(dir.Run(cmd), 0) << cmd;
  EXPECT_EQ(dir.Run("openssl pkey -in ours.pem -outform DER -out back.der"), 0);
  EXPECT_EQ(dir.Run("openssl pkey -in key.pem -outform DER -out orig.der"), 0);
  EXPECT_EQ(ReadFile(dir.file("back.der")), ReadFile(dir.file("orig.der")));
}

// What the README says is refused: PEM armour and the bare PKCS #1 forms
// answer 524 at the encoding types.
TEST(OpensslRecipes, PemAndBarePkcs1AreRefused) {
  if (!HaveOpenssl()) GTEST_SKIP() << "no openssl command line";
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(dir.Run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out k.pem"), 0);
  ASSERT_EQ(dir.Run("openssl pkey -in k.pem -outform DER -out bare.der"), 0);
  ASSERT_EQ(dir.Run("openssl rsa -in k.pem -RSAPublicKey_out -outform DER -out barepub.der"), 0);
  ASSERT_EQ(dir.Run("openssl pkey -in k.pem -pubout -out pub.pem"), 0);
  struct Case {
    const char *file;
    TkInfoGetter getter;
  } cases[] = {{"k.pem", tk_info_rsa_pkcs8},
               {"bare.der", tk_info_rsa_pkcs8},
               {"pub.pem", tk_info_rsa_spki},
               {"barepub.der", tk_info_rsa_spki}};
  for (const Case &c : cases) {
    Bytes data = ReadFile(dir.file(c.file));
    ASSERT_FALSE(data.empty()) << c.file;
    Key key = NewKey();
    TkItem item{data.data(), static_cast<int32_t>(data.size())};
    EXPECT_EQ(tk_key_set_info(key.get(), c.getter, &item), 524) << c.file;
  }
}

}  // namespace
