// verify_file: checks a file against an RSA signature (PKCS #1 v1.5 over
// SHA-1) with the library's built-in public key.
//
//   verify_file FILE SIGNATURE_FILE
//
// The file is read in 64 KiB pieces and fed through the toolkit's object
// interface (the same steps as sigcheck_verify_hex, without holding the file
// in memory), so files of any size work, standard input included.  See
// usage() for the signature formats and the exit status.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tkcrypt_public_key.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/rsa.h"
#include "toolkit/sigcheck.h"
#include "toolkit/tk.h"

namespace {

constexpr int kVerified = 0;
constexpr int kNotVerified = 1;
constexpr int kInputError = 2;
constexpr size_t kPiece = 64 * 1024;
// A signature file is at most a few kilobytes; more is not a signature.
constexpr size_t kMaxSignatureFile = 1 << 20;

const char *g_program = "verify_file";

void usage(FILE *to) {
  std::fprintf(to,
               "usage: %s FILE SIGNATURE_FILE\n"
               "\n"
               "Checks that SIGNATURE_FILE holds an RSA signature (PKCS #1 v1.5, SHA-1) of\n"
               "FILE under the public key built into this library.  FILE may be '-' for\n"
               "standard input; an empty file is a message like any other.\n"
               "\n"
               "SIGNATURE_FILE holds the signature as hexadecimal text (upper or lower\n"
               "case; spaces and line breaks are ignored), as written by\n"
               "  openssl dgst -sha1 -sign KEY.pem -out SIG FILE && od -An -v -tx1 SIG\n"
               "or the binary signature itself, as 'openssl dgst -sha1 -sign KEY.pem -out SIG'\n"
               "writes it (exactly as many bytes as the key's modulus).\n"
               "\n"
               "Exit status: 0 the signature verifies, 1 it does not, 2 usage or input error\n"
               "(a file that cannot be read, a signature file that is neither).\n",
               g_program);
}

int input_error(const char *path, const char *reason) {
  std::fprintf(stderr, "%s: %s: %s\n", g_program, path, reason);
  return kInputError;
}

// The built-in key's bytes (decoded once from the generated header).
struct BuiltinKey {
  uint8_t *modulus = nullptr;
  uint8_t *exponent = nullptr;
  int32_t modulusLength = -1;
  int32_t exponentLength = -1;
  BuiltinKey() {
    modulusLength = sigcheck_hex_decode(TKCRYPT_BUILTIN_MODULUS_HEX, &modulus);
    exponentLength = sigcheck_hex_decode(TKCRYPT_BUILTIN_EXPONENT_HEX, &exponent);
    // The block length k counts the modulus without leading zero bytes.
    while (modulusLength > 0 && modulus[0] == 0) {
      std::memmove(modulus, modulus + 1, static_cast<size_t>(--modulusLength));
    }
  }
  ~BuiltinKey() {
    tkmem_free(modulus);
    tkmem_free(exponent);
  }
  BuiltinKey(const BuiltinKey &) = delete;
  BuiltinKey &operator=(const BuiltinKey &) = delete;
};

bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
bool is_hex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads a whole (small) file; errno is set when it fails.
bool read_small_file(const char *path, std::string &out, bool &tooLarge) {
  tooLarge = false;
  int fd = std::strcmp(path, "-") == 0 ? dup(STDIN_FILENO) : open(path, O_RDONLY);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxSignatureFile) {
      tooLarge = true;
      break;
    }
  }
  close(fd);
  return true;
}

// The signature bytes from the file's text: hex digits with white space, or
// exactly k bytes of anything else (the binary form).  Hex is decoded the
// way sigcheck_verify_hex decodes it (an odd count gets a leading zero).
// Answers an empty string on success, else the reason.
std::string parse_signature(const std::string &text, size_t k, std::vector<uint8_t> &sig) {
  std::string digits;
  bool hexText = true;
  for (unsigned char c : text) {
    if (is_hex(c)) {
      digits += static_cast<char>(c);
    } else if (!is_space(c)) {
      hexText = false;
      break;
    }
  }
  if (!hexText) {
    if (text.size() == k) {
      sig.assign(text.begin(), text.end());
      return "";
    }
    return "not a hex signature (it holds other characters than hex digits and white space, "
           "and it is not a binary signature of " +
           std::to_string(k) + " bytes)";
  }
  if (digits.empty()) return "the signature file holds no hex digits";
  if (digits.size() % 2) digits.insert(digits.begin(), '0');
  sig.resize(digits.size() / 2);
  for (size_t i = 0; i < sig.size(); ++i)
    sig[i] = static_cast<uint8_t>(sigcheck_hex_digit(digits[2 * i]) << 4 |
                                  sigcheck_hex_digit(digits[2 * i + 1]));
  return "";
}

struct Objects {
  TkKey *key = nullptr;
  TkAlgorithm *alg = nullptr;
  ~Objects() {
    tk_alg_destroy(&alg);
    tk_key_destroy(&key);
  }
};

}  // namespace

int main(int argc, char **argv) {
  if (argc > 0 && argv[0] != nullptr) {
    const char *slash = std::strrchr(argv[0], '/');
    g_program = slash != nullptr ? slash + 1 : argv[0];
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
  }
  if (argc != 3) {
    std::fprintf(stderr, "%s: expected FILE and SIGNATURE_FILE (--help tells more)\n", g_program);
    usage(stderr);
    return kInputError;
  }
  const char *path = argv[1];
  const char *sigPath = argv[2];
  if (std::strcmp(path, "-") == 0 && std::strcmp(sigPath, "-") == 0)
    return input_error(sigPath, "the file and the signature cannot both come from standard input");

  BuiltinKey builtin;
  if (builtin.modulusLength <= 0 || builtin.exponentLength <= 0)
    return input_error("built-in key", "cannot be decoded");

  // The signature first: it is small, and a bad one spares reading the file.
  std::string text;
  bool tooLarge = false;
  if (!read_small_file(sigPath, text, tooLarge)) return input_error(sigPath, std::strerror(errno));
  if (tooLarge) return input_error(sigPath, "too large to be a signature");
  std::vector<uint8_t> signature;
  const std::string bad =
      parse_signature(text, static_cast<size_t>(builtin.modulusLength), signature);
  if (!bad.empty()) return input_error(sigPath, bad.c_str());

  int fd = std::strcmp(path, "-") == 0 ? STDIN_FILENO : open(path, O_RDONLY);
  if (fd < 0) return input_error(path, std::strerror(errno));
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (fd != STDIN_FILENO) close(fd);
    return input_error(path, std::strerror(EISDIR));
  }

  if (TKCRYPT_BUILTIN_KEY_IS_DEMO)
    std::fprintf(stderr, "%s: note: this build carries the demo public key\n", g_program);

  // The steps of sigcheck_verify: key, signature object, init, updates, final.
  Objects o;
  RsaPublicKeyInfo info;
  info.modulus = {builtin.modulus, builtin.modulusLength};
  info.publicExponent = {builtin.exponent, builtin.exponentLength};
  int rc = tk_key_create(&o.key);
  if (rc == 0) rc = tk_key_set_info(o.key, tk_info_rsa_public_key, &info);
  if (rc == 0) rc = tk_alg_create(&o.alg);
  if (rc == 0) rc = tk_alg_set_info(o.alg, tk_info_sig_alg, nullptr);
  if (rc == 0) rc = tk_verify_init(o.alg, o.key, sigcheck_builtin_methods, nullptr);
  if (rc != 0) {
    if (fd != STDIN_FILENO) close(fd);
    std::fprintf(stderr, "%s: the verification could not start (toolkit code %d)\n", g_program,
                 rc);
    return kInputError;
  }
  std::vector<uint8_t> piece(kPiece);
  for (;;) {
    ssize_t n = read(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      if (fd != STDIN_FILENO) close(fd);
      return input_error(path, std::strerror(e));
    }
    if (n == 0) break;
    rc = tk_verify_update(o.alg, piece.data(), static_cast<uint32_t>(n), nullptr);
    if (rc != 0) {
      if (fd != STDIN_FILENO) close(fd);
      std::fprintf(stderr, "%s: %s: the digest failed (toolkit code %d)\n", g_program, path, rc);
      return kInputError;
    }
  }
  if (fd != STDIN_FILENO) close(fd);

  rc = tk_verify_final(o.alg, signature.data(), static_cast<uint32_t>(signature.size()), nullptr,
                       nullptr);
  const char *name = std::strcmp(path, "-") == 0 ? "(standard input)" : path;
  if (rc == 0) {
    std::printf("%s: signature verified\n", name);
    return kVerified;
  }
  const char *why = rc == TK_E_SIGNATURE ? "it signs other data or was made with another key"
                    : rc == TK_E_BAD_LENGTH
                        ? "its length is not the key's modulus length"
                        : "it is not a valid signature block under this key";
  std::printf("%s: signature NOT verified (%s)\n", name, why);
  return kNotVerified;
}
