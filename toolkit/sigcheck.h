/* Signature check against the built-in public key.
 *
 * sigcheck_verify_hex decides whether a signature, given as hexadecimal text,
 * is a valid PKCS #1 v1.5 RSA signature (SHA-1 over a DigestInfo, with or
 * without NULL parameters) over a byte buffer, under the RSA public key the
 * library was built with (the TKCRYPT_PUBLIC_KEY_FILE setting of the build).
 * It answers 0 when the signature verifies and otherwise the negative code of
 * the step that refused it; the toolkit's own code is not passed on:
 *
 *     0     the signature verifies
 *   -100    message null, length at or below 0, or signature text null
 *   -101    a hex text decoded to no bytes, or its buffer could not be had
 *   -102    the key object could not be created
 *   -103    the public key could not be set on the key object
 *     -1    the algorithm object could not be created
 *     -2    the signature algorithm could not be set on it
 *     -3    verify init failed (no usable method, unusable key, memory)
 *     -4    verify update failed (sigcheck_verify: a negative length, or a
 *           null message with a length above 0)
 *     -5    verify final failed: the signature does not verify, its block is
 *           malformed, its value is not below the modulus, or its length is
 *           not the modulus length
 *
 * Hex texts are never refused: a character outside 0-9, a-f, A-F counts as
 * the digit 0, so a garbled signature text normally ends in -5, and a text
 * of odd length gets an implied leading zero digit.  The text must be hex
 * digits only, with no white space: the file examples/sample.sig read as it
 * is, with its trailing newline, answers -5 (one digit too many); strip the
 * white space first.  An empty message (length 0) answers -100 here;
 * sigcheck_verify takes one, and verify_file, which strips the white space
 * from a hex signature file itself, verifies empty files.  Every call is
 * self-contained (its own key and algorithm objects, its own buffers), so
 * calls may run on several threads at once.
 */
#ifndef TKCRYPT_TOOLKIT_SIGCHECK_H
#define TKCRYPT_TOOLKIT_SIGCHECK_H

#include <stdint.h>

#include "toolkit/tk.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

enum {
  SIGCHECK_OK = 0,
  SIGCHECK_E_ARGUMENT = -100,
  SIGCHECK_E_DECODE = -101,
  SIGCHECK_E_KEY_CREATE = -102,
  SIGCHECK_E_KEY_SET = -103,
  SIGCHECK_E_ALG_CREATE = -1,
  SIGCHECK_E_ALG_SET = -2,
  SIGCHECK_E_INIT = -3,
  SIGCHECK_E_UPDATE = -4,
  SIGCHECK_E_FINAL = -5
};

/* Checks signatureHex (NUL-terminated) over length bytes at message with the
 * built-in public key. */
int32_t sigcheck_verify_hex(const uint8_t *message, int32_t length, const char *signatureHex);

/* The same check on a decoded signature with a ready key object (an RSA
 * public key set on it); answers 0 or -1..-5.  A null key fails at init. */
int32_t sigcheck_verify(const uint8_t *message, int32_t length, const uint8_t *signature,
                        int32_t signatureLength, TkKey *key);

/* Decodes a hex text: the number of bytes (>= 0), -1 for a null text, -2 when
 * the buffer cannot be allocated.  On success *bytes is a block of at least
 * one byte from tkmem_alloc, owned by the caller (release it with tkmem_free;
 * wipe it first if it held secrets). */
int32_t sigcheck_hex_decode(const char *text, uint8_t **bytes);

/* Value 0..15 of a hex digit; any other character gives 0. */
int sigcheck_hex_digit(int ch);

/* The method list the check initialises its algorithm object with: the
 * SHA-1 digest method and the raw RSA public method. */
extern const TkMethodList sigcheck_builtin_methods;

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
