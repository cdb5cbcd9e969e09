/* A plain C program built against the installed headers and library. */
#include <stdio.h>
#include <string.h>

#include "all_headers.h"
#include <tkcrypt.h>

int main(void) {
  MpInt a, b, product;
  uint8_t bytes[16];
  uint32_t written = 0;
  static const uint8_t message[] = "a message that carries no valid signature";
  char *p;

  /* Memory services. */
  p = (char *)tkmem_alloc(16);
  if (p == NULL) return 1;
  tkmem_str_copy(p, "tkcrypt");
  if (tkmem_str_length(p) != 7) return 2;
  tkmem_fill(p, 0, 16);
  tkmem_free(p);

  /* Big-number interface: 0xFFFFFFFF squared is FFFFFFFE00000001. */
  mp_init(&a);
  mp_init(&b);
  mp_init(&product);
  if (mp_set_word(0xFFFFFFFFu, &a) != 0 || mp_set_word(0xFFFFFFFFu, &b) != 0) return 3;
  if (mp_mul(&a, &b, &product) != 0) return 4;
  if (mp_to_bytes(&product, sizeof bytes, &written, bytes) != 0 || written != 8) return 5;
  if (bytes[0] != 0xFF || bytes[3] != 0xFE || bytes[7] != 0x01) return 6;
  mp_free(&a);
  mp_free(&b);
  mp_free(&product);

  /* The signature check: a well-formed but wrong signature is refused. */
  if (sigcheck_verify_hex(message, (int32_t)(sizeof message - 1), "00112233") >= 0) return 7;

  /* The version macros agree with themselves. */
  if (TKCRYPT_VERSION_NUMBER != TKCRYPT_VERSION_MAJOR * 10000 + TKCRYPT_VERSION_MINOR * 100 +
                                    TKCRYPT_VERSION_PATCH)
    return 8;

  puts("ok");
  return 0;
}
