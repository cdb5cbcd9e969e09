/* verify_with_key: the library from C, with a public key given at run time.
 *
 *   verify_with_key KEY_FILE FILE SIGNATURE_FILE
 *
 * KEY_FILE holds the RSA public key as two lines (the format of
 * TKCRYPT_PUBLIC_KEY_FILE; blank lines and lines starting with # ignored):
 *
 *     modulus = C262DB0980E4...B741
 *     exponent = 010001
 *
 * SIGNATURE_FILE holds a PKCS #1 v1.5 SHA-1 signature as hex text (white
 * space ignored), for example from
 *
 *     openssl dgst -sha1 -sign key.pem -out sig.bin FILE
 *     od -An -v -tx1 sig.bin | tr -d ' \n' > FILE.sig
 *
 * The program shows the two interfaces a C caller needs:
 *   1. the SHA-1 digest (toolkit/sha1.h): sha1_init, sha1_update, sha1_final,
 *      printed like `openssl dgst -sha1`;
 *   2. a key object made at run time: tk_key_create, then tk_key_set_info
 *      with tk_info_rsa_public_key and an RsaPublicKeyInfo (toolkit/tk.h,
 *      toolkit/rsa.h), then sigcheck_verify (toolkit/sigcheck.h), which
 *      runs the signature object's init, update and final over it.
 *
 * Exit status: 0 verified, 1 not verified, 2 usage or input error.
 */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tkcrypt.h>

#define MAX_INPUT 0x7FFFFFFFL

/* Reads a whole file into a malloc'd buffer (plus a NUL); 0 on success. */
static int read_file(const char *path, char **data, long *length) {
  FILE *f = fopen(path, "rb");
  char *buf = NULL;
  long used = 0, size = 0;
  if (f == NULL) {
    fprintf(stderr, "verify_with_key: %s: %s\n", path, strerror(errno));
    return 2;
  }
  for (;;) {
    size_t n;
    if (used + 65536 + 1 > size) {
      char *grown;
      if (size > MAX_INPUT / 2) {
        fprintf(stderr, "verify_with_key: %s: too large for sigcheck_verify\n", path);
        free(buf);
        fclose(f);
        return 2;
      }
      size = size ? size * 2 : 65536 * 2;
      grown = (char *)realloc(buf, (size_t)size);
      if (grown == NULL) {
        fprintf(stderr, "verify_with_key: %s: out of memory\n", path);
        free(buf);
        fclose(f);
        return 2;
      }
      buf = grown;
    }
    n = fread(buf + used, 1, 65536, f);
    used += (long)n;
    if (n < 65536) break;
  }
  if (ferror(f)) {
    fprintf(stderr, "verify_with_key: %s: %s\n", path, strerror(errno));
    free(buf);
    fclose(f);
    return 2;
  }
  fclose(f);
  buf[used] = '\0';
  *data = buf;
  *length = used;
  return 0;
}

/* Copies the hex digits of text (white space dropped) into a new string. */
static char *hex_digits(const char *text) {
  size_t n = strlen(text), i, j = 0;
  char *out = (char *)malloc(n + 1);
  if (out == NULL) return NULL;
  for (i = 0; i < n; ++i) {
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n') out[j++] = text[i];
  }
  out[j] = '\0';
  return out;
}

/* Finds "name = <hex>" in a key file; returns a new string of the digits. */
static char *key_field(const char *text, const char *name) {
  const char *line = text;
  size_t len = strlen(name);
  while (line != NULL && *line != '\0') {
    const char *end = strchr(line, '\n');
    size_t n = end ? (size_t)(end - line) : strlen(line);
    if (n > len && strncmp(line, name, len) == 0) {
      const char *p = line + len;
      while (*p == ' ' || *p == '\t') ++p;
      if (*p == '=') {
        char *copy = (char *)malloc(n + 1), *digits;
        if (copy == NULL) return NULL;
        memcpy(copy, p + 1, (size_t)(line + n - (p + 1)));
        copy[line + n - (p + 1)] = '\0';
        digits = hex_digits(copy);
        free(copy);
        return digits;
      }
    }
    line = end ? end + 1 : NULL;
  }
  return NULL;
}

int main(int argc, char **argv) {
  char *keyText = NULL, *message = NULL, *sigText = NULL, *modHex = NULL, *expHex = NULL,
       *sigHex = NULL;
  uint8_t *modulus = NULL, *exponent = NULL, *signature = NULL;
  int32_t modLength = 0, expLength = 0, sigLength = 0;
  long keyLength = 0, messageLength = 0, sigFileLength = 0;
  uint8_t digest[SHA1_DIGEST_LENGTH];
  Sha1Context sha;
  RsaPublicKeyInfo info;
  TkKey *key = NULL;
  int status = 2, rc, i;

  if (argc != 4) {
    fprintf(stderr, "usage: %s KEY_FILE FILE SIGNATURE_FILE\n", argc > 0 ? argv[0] : "verify_with_key");
    return 2;
  }
  if (read_file(argv[1], &keyText, &keyLength) != 0) goto done;
  if (read_file(argv[2], &message, &messageLength) != 0) goto done;
  if (read_file(argv[3], &sigText, &sigFileLength) != 0) goto done;

  /* 1. The digest interface: SHA-1 of the file. */
  sha1_init(&sha);
  sha1_update(&sha, message, (uint32_t)messageLength);
  sha1_final(&sha, digest);
  printf("SHA1(%s)= ", argv[2]);
  for (i = 0; i < SHA1_DIGEST_LENGTH; ++i) printf("%02x", digest[i]);
  printf("\n");

  /* 2. A key object holding the run-time public key. */
  modHex = key_field(keyText, "modulus");
  expHex = key_field(keyText, "exponent");
  sigHex = hex_digits(sigText);
  if (modHex == NULL || expHex == NULL || sigHex == NULL) {
    fprintf(stderr, "verify_with_key: %s: expected 'modulus = <hex>' and 'exponent = <hex>'\n",
            argv[1]);
    goto done;
  }
  modLength = sigcheck_hex_decode(modHex, &modulus);
  expLength = sigcheck_hex_decode(expHex, &exponent);
  sigLength = sigcheck_hex_decode(sigHex, &signature);
  if (modLength <= 0 || expLength <= 0 || sigLength <= 0) {
    fprintf(stderr, "verify_with_key: empty key field or signature\n");
    goto done;
  }
  info.modulus.data = modulus;
  info.modulus.length = modLength;
  info.publicExponent.data = exponent;
  info.publicExponent.length = expLength;
  rc = tk_key_create(&key);
  if (rc == 0) rc = tk_key_set_info(key, tk_info_rsa_public_key, &info);
  if (rc != 0) {
    fprintf(stderr, "verify_with_key: the key could not be set (toolkit code %d)\n", rc);
    goto done;
  }

  /* 3. The check: 0 verified; -3 the key does not serve (for example a
   *    modulus above 4096 bits); -5 the signature does not verify. */
  rc = sigcheck_verify((const uint8_t *)message, (int32_t)messageLength, signature, sigLength, key);
  if (rc == SIGCHECK_OK) {
    printf("%s: signature verified\n", argv[2]);
    status = 0;
  } else {
    printf("%s: signature NOT verified (step %d)\n", argv[2], rc);
    status = rc == SIGCHECK_E_FINAL ? 1 : 2;
  }

done:
  tk_key_destroy(&key);
  tkmem_free(modulus);
  tkmem_free(exponent);
  tkmem_free(signature);
  free(modHex);
  free(expHex);
  free(sigHex);
  free(keyText);
  free(message);
  free(sigText);
  return status;
}
