#!/bin/sh
# Makes the demo key pair of the default build and everything that depends on
# it:
#   config/demo_public_key.txt   the public half, in the key-file format that
#                                cmake/config.cmake reads (committed)
#   examples/sample.sig          hex signature of examples/sample.txt (committed)
#   tests/vectors/sig/demo_key_sigs.txt
#                                further signatures under the demo key for the
#                                tests of the built-in key: one whose first
#                                byte is 00, one over a DigestInfo without NULL
#                                parameters (committed)
#
# The private half lives in a temporary directory and is deleted when the
# script ends, unless --keep-private FILE asks to keep it (never commit it).
# Running the script again makes a new key: the committed files then change
# together and every build picks the new key up at its next configure.
#
# Needs the openssl command line (and python3 for one hand-built block).  Usage, from anywhere:
#   config/make_demo_key.sh [--keep-private FILE]
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
keep=""
if [ "${1:-}" = "--keep-private" ]; then
  keep=${2:?"--keep-private needs a file name"}
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 \
  -pkeyopt rsa_keygen_pubexp:65537 -out "$tmp/demo_private.pem" 2>/dev/null

modulus=$(openssl rsa -in "$tmp/demo_private.pem" -noout -modulus | sed 's/^Modulus=//')
exponent=$(openssl rsa -in "$tmp/demo_private.pem" -noout -text |
  sed -n 's/^publicExponent: [0-9]* (0x\([0-9a-fA-F]*\))$/\1/p')
[ -n "$modulus" ] && [ -n "$exponent" ] || { echo "could not read the key" >&2; exit 1; }
# An even number of digits keeps the texts byte-aligned.
[ $((${#exponent} % 2)) -eq 0 ] || exponent="0$exponent"

cat > "$root/config/demo_public_key.txt" <<EOF
# Public half of the tkcrypt demo key (RSA, 2048 bits), made by
# config/make_demo_key.sh.  Its private half was discarded: a product build
# names its own key file with -DTKCRYPT_PUBLIC_KEY_FILE=<file> (same format).
#
# Format: "modulus = <hex>" and "exponent = <hex>", big-endian hexadecimal,
# one line each; blank lines and lines starting with # are ignored.
modulus = $modulus
exponent = $exponent
EOF

openssl dgst -sha1 -sign "$tmp/demo_private.pem" -out "$tmp/sample.bin" "$root/examples/sample.txt"
od -An -v -tx1 "$tmp/sample.bin" | tr -d ' \n' > "$root/examples/sample.sig"
echo >> "$root/examples/sample.sig"

# The signature must check out with openssl itself before it is shipped.
openssl rsa -in "$tmp/demo_private.pem" -pubout -out "$tmp/demo_public.pem" 2>/dev/null
openssl dgst -sha1 -verify "$tmp/demo_public.pem" -signature "$tmp/sample.bin" \
  "$root/examples/sample.txt" >/dev/null

# Test vectors under the demo key.
vec="$root/tests/vectors/sig/demo_key_sigs.txt"
{
  echo "# Signatures under the demo key of config/demo_public_key.txt, made by"
  echo "# config/make_demo_key.sh together with that key; do not edit."
  echo "# Same format as openssl_sigs.txt; the key is the built-in demo key."
  echo
} > "$vec"
hex() { od -An -v -tx1 "$1" | tr -d ' \n'; }
i=0
while :; do
  i=$((i + 1))
  printf 'leading zero byte %d' "$i" > "$tmp/msg.bin"
  openssl dgst -sha1 -sign "$tmp/demo_private.pem" -out "$tmp/sig.bin" "$tmp/msg.bin"
  if [ "$(hex "$tmp/sig.bin" | cut -c1-2)" = "00" ]; then break; fi
done
printf 'case = demo leading zero byte\nkey = demo\nmsg = %s\nsig = %s\nresult = 0\n\n' \
  "$(hex "$tmp/msg.bin")" "$(hex "$tmp/sig.bin")" >> "$vec"

# 00 01 FF..FF 00, then the SHA-1 DigestInfo without NULL parameters, through the
# raw private operation (a decryption without padding is exactly that).
printf 'DigestInfo without NULL parameters' > "$tmp/msg.bin"
digest=$(openssl dgst -sha1 -r "$tmp/msg.bin" | cut -c1-40)
python3 -c "import sys; k = 256; di = bytes.fromhex('301f300706052b0e03021a0414' + sys.argv[1]); \
sys.stdout.buffer.write(b'\x00\x01' + b'\xff' * (k - 3 - len(di)) + b'\x00' + di)" "$digest" > "$tmp/block.bin"
openssl pkeyutl -decrypt -inkey "$tmp/demo_private.pem" -pkeyopt rsa_padding_mode:none \
  -in "$tmp/block.bin" -out "$tmp/sig.bin"
openssl pkeyutl -encrypt -pubin -inkey "$tmp/demo_public.pem" -pkeyopt rsa_padding_mode:none \
  -in "$tmp/sig.bin" -out "$tmp/back.bin"
cmp -s "$tmp/block.bin" "$tmp/back.bin"
printf 'case = demo no NULL\nkey = demo\nmsg = %s\nsig = %s\nresult = 0\n' \
  "$(hex "$tmp/msg.bin")" "$(hex "$tmp/sig.bin")" >> "$vec"

if [ -n "$keep" ]; then
  cp "$tmp/demo_private.pem" "$keep"
  chmod 600 "$keep"
  echo "private key kept in $keep (do not commit it)"
fi
echo "wrote config/demo_public_key.txt, examples/sample.sig and tests/vectors/sig/demo_key_sigs.txt"
