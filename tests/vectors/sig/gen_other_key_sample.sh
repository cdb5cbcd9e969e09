#!/bin/sh
# Signs examples/sample.txt with the 2048-bit test key rsa/openssl-2048.pem
# (not the demo key), for the tests that need a valid signature by another
# key over the shipped sample:
#   other_key_sample.sig      the signature as hex text (od, as the README says)
#   other_key_public.txt      that key's public half in the key-file format
# Run from the repository root: sh tests/vectors/sig/gen_other_key_sample.sh
set -eu
here=tests/vectors/sig
key=tests/vectors/rsa/openssl-2048.pem
tmp=$(mktemp)
openssl dgst -sha1 -sign "$key" -out "$tmp" examples/sample.txt
od -An -v -tx1 "$tmp" | tr -d ' \n' > "$here/other_key_sample.sig"
echo >> "$here/other_key_sample.sig"
{
  echo "# public half of tests/vectors/rsa/openssl-2048.pem (gen_other_key_sample.sh)"
  printf 'modulus = %s\n' "$(openssl rsa -in "$key" -noout -modulus | sed 's/^Modulus=//')"
  echo "exponent = 010001"
} > "$here/other_key_public.txt"
openssl dgst -sha1 -prverify "$key" -signature "$tmp" examples/sample.txt
rm -f "$tmp"
