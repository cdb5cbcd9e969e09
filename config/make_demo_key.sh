#!/bin/sh
# Makes the demo key pair of the default build and everything that depends on
# it:
#   config/demo_public_key.txt   the public half, in the key-file format that
#                                cmake/config.cmake reads (committed)
#   examples/sample.sig          hex signature of examples/sample.txt (committed)
#
# The private half lives in a temporary directory and is deleted when the
# script ends, unless --keep-private FILE asks to keep it (never commit it).
# Running the script again makes a new key: the committed files then change
# together and every build picks the new key up at its next configure.
#
# Needs the openssl command line.  Usage, from anywhere:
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

if [ -n "$keep" ]; then
  cp "$tmp/demo_private.pem" "$keep"
  chmod 600 "$keep"
  echo "private key kept in $keep (do not commit it)"
fi
echo "wrote config/demo_public_key.txt and examples/sample.sig"
