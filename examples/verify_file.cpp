// verify_file: checks a file against a hex signature with the library's
// built-in public key.
//
//   verify_file FILE SIGNATURE_FILE
//
// SIGNATURE_FILE holds the signature as hexadecimal text; white space in it
// (line breaks included) is ignored.  Prints the result and exits with 0 when
// the signature verifies, otherwise with the check's step code (a negative
// number, which the shell shows modulo 256: -5 becomes 251), or 2 when a
// file cannot be read.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "tkcrypt_public_key.h"
#include "toolkit/sigcheck.h"

namespace {

bool read_file(const char *path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

const char *describe(int32_t code) {
  switch (code) {
    case SIGCHECK_E_ARGUMENT: return "the file is empty";
    case SIGCHECK_E_DECODE: return "the signature text is empty";
    case SIGCHECK_E_KEY_CREATE: return "the key object could not be created";
    case SIGCHECK_E_KEY_SET: return "the built-in public key could not be set";
    case SIGCHECK_E_ALG_CREATE: return "the algorithm object could not be created";
    case SIGCHECK_E_ALG_SET: return "the signature algorithm could not be set";
    case SIGCHECK_E_INIT: return "verification could not start";
    case SIGCHECK_E_UPDATE: return "the file could not be digested";
    case SIGCHECK_E_FINAL: return "the signature does not match the file";
    default: return "unexpected result";
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE SIGNATURE_FILE\n", argc > 0 ? argv[0] : "verify_file");
    return 2;
  }
  std::string message, text;
  if (!read_file(argv[1], message)) {
    std::fprintf(stderr, "verify_file: cannot read %s\n", argv[1]);
    return 2;
  }
  if (!read_file(argv[2], text)) {
    std::fprintf(stderr, "verify_file: cannot read %s\n", argv[2]);
    return 2;
  }
  if (message.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    std::fprintf(stderr, "verify_file: %s is too large\n", argv[1]);
    return 2;
  }
  std::string hex;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') hex += c;

  int32_t rc = sigcheck_verify_hex(reinterpret_cast<const uint8_t *>(message.data()),
                                   static_cast<int32_t>(message.size()), hex.c_str());
  if (TKCRYPT_BUILTIN_KEY_IS_DEMO)
    std::printf("note: this build carries the demo public key\n");
  if (rc == 0) {
    std::printf("%s: signature verified\n", argv[1]);
    return 0;
  }
  std::printf("%s: signature NOT verified (step %d: %s)\n", argv[1], static_cast<int>(rc),
              describe(rc));
  return rc;
}
