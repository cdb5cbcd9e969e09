#!/usr/bin/env python3
"""Multi-prime RSA keys and CRT exponentiation vectors.

Makes RSA keys of 2, 3 and 4 primes with the openssl command line, reads
their components back with `openssl pkey -text`, and writes crt.txt: for
each key the modulus, the private exponent, the primes in the multi-prime
order (p, q, r_3, ...), the CRT exponents d mod (prime - 1), the
coefficients (q^-1 mod p, then (p*q*...*r_(i-1))^-1 mod r_i), and inputs x
with y = pow(x, d, n) from Python integers.  The script checks every
component against the others before it writes anything.

Usage: python3 gen_crt_vectors.py [--regen]   (run in this folder)
  --regen makes fresh keys; without it the committed .pem files are read.
"""
import random
import re
import subprocess
import sys

KEYS = [("crt-2p-1024.pem", 1024, 2), ("crt-2p-2048.pem", 2048, 2),
        ("crt-3p-2048.pem", 2048, 3), ("crt-3p-3072.pem", 3072, 3),
        ("crt-4p-4096.pem", 4096, 4)]


def genkey(path, bits, primes):
    subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                    f"rsa_keygen_bits:{bits}", "-pkeyopt", f"rsa_keygen_primes:{primes}",
                    "-out", path], check=True, capture_output=True)


def components(path):
    text = subprocess.run(["openssl", "pkey", "-in", path, "-text", "-noout"], check=True,
                          capture_output=True, text=True).stdout
    fields, name = {}, None
    for line in text.splitlines():
        m = re.match(r"^(\w+):\s*(.*)$", line)
        if m:
            name = m.group(1)
            rest = m.group(2)
            mm = re.match(r"^(\d+)", rest)
            fields[name] = rest if not mm else hex(int(mm.group(1)))[2:]
            if mm:
                name = None
            continue
        if name and line.startswith(" "):
            fields[name] = fields.get(name, "") + line.strip().replace(":", "")
    return {k: int(v, 16) for k, v in fields.items() if re.fullmatch(r"[0-9a-fA-F]+", v or "")}


def multi_prime(c, bits, count):
    """n, d and the primes, exponents and coefficients in multi-prime order,
    from the fields of `components`; every number is checked against the
    others."""
    n, d = c["modulus"], c["privateExponent"]
    primes = [c["prime1"], c["prime2"]] + [c[f"prime{i}"] for i in range(3, count + 1)]
    exps = [c["exponent1"], c["exponent2"]] + [c[f"exponent{i}"] for i in range(3, count + 1)]
    coefs = [c["coefficient"]] + [c[f"coefficient{i}"] for i in range(3, count + 1)]
    prod = 1
    for p in primes:
        prod *= p
    assert prod == n and n.bit_length() == bits
    for p, e in zip(primes, exps):
        assert e == d % (p - 1)
    assert coefs[0] == pow(primes[1], -1, primes[0])
    acc = primes[0] * primes[1]
    for i in range(2, count):
        assert coefs[i - 1] == pow(acc, -1, primes[i]), "coefficient convention"
        acc *= primes[i]
    return n, d, primes, exps, coefs


def main():
    regen = "--regen" in sys.argv
    rng = random.Random(20261221)
    out = ["# CRT exponentiation vectors made by gen_crt_vectors.py from openssl keys.",
           "# Each key: n, d, count, then prime/exponent per prime, coefficient per",
           "# prime after the first, then x/y pairs (y = x^d mod n). Hex, big-endian.", ""]
    for path, bits, count in KEYS:
        if regen:
            genkey(path, bits, count)
        n, d, primes, exps, coefs = multi_prime(components(path), bits, count)
        out.append(f"key = {path}")
        out.append(f"n = {n:x}")
        out.append(f"d = {d:x}")
        out.append(f"count = {count}")
        for p, e in zip(primes, exps):
            out.append(f"prime = {p:x}")
            out.append(f"exponent = {e:x}")
        for t in coefs:
            out.append(f"coefficient = {t:x}")
        inputs = [0, 1, 2, n - 1, primes[0], primes[1] * 3, rng.randrange(n), rng.randrange(n)]
        for x in inputs:
            out.append(f"x = {x:x}")
            out.append(f"y = {pow(x, d, n):x}")
        out.append("")
    with open("crt.txt", "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
