#!/usr/bin/env python3
"""RSA private-key vectors: keys, raw private blocks, blinding pairs and
PKCS #1 v1.5 SHA-1 signatures made with the openssl command line.

Keys of two and three primes, and four primes at 4096 bits, come from
`openssl genpkey`; four-prime keys below 4096 bits (which genpkey refuses)
are built here from Python-made primes and written as DER RSAPrivateKey
(version 1, otherPrimeInfos) through `openssl asn1parse -genconf`.  Every
key's components are read back with `openssl pkey -text` and checked against
each other.  For each key the script writes (sign_keys.txt):

  the components in multi-prime order (n, e, d, count, prime/exponent per
  prime, coefficient per prime after the first);
  x/y pairs with y = pow(x, d, n) for x = 0, 1, n - 1 and a random x;
  the blinding pair of the private operation as modelled here (r drawn from
  the MD5 generator keyed by the first two primes), with r itself;
  msg/sig pairs: `openssl dgst -sha1 -sign`, each checked with
  `openssl dgst -sha1 -verify`.

Usage: python3 gen_sign_vectors.py [--regen]   (run in this folder)
  --regen makes fresh keys; without it the committed key files are read.
"""
import hashlib
import os
import random
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "modexp"), os.path.join(HERE, "..", "rsa")]
from gen_crt_vectors import components as pem_components  # noqa: E402
from gen_rsa_vectors import is_probable_prime  # noqa: E402

# (file, bits, primes, e, made by)
KEYS = [
    ("k512-2p-e65537.pem", 512, 2, 65537, "genpkey"),
    ("k1024-2p-e3.pem", 1024, 2, 3, "genpkey"),
    ("k1031-2p-e17.pem", 1031, 2, 17, "genpkey"),
    ("k2048-2p-e65537.pem", 2048, 2, 65537, "genpkey"),
    ("k3072-2p-e17.pem", 3072, 2, 17, "genpkey"),
    ("k4096-2p-e65537.pem", 4096, 2, 65537, "genpkey"),
    ("k1024-3p-e65537.pem", 1024, 3, 65537, "genpkey"),
    ("k2048-3p-e3.pem", 2048, 3, 3, "genpkey"),
    ("k3072-3p-e65537.pem", 3072, 3, 65537, "genpkey"),
    ("k4096-4p-e65537.pem", 4096, 4, 65537, "genpkey"),
    ("k1031-4p-e65537.der", 1031, 4, 65537, "asn1parse"),
    ("k1024-4p-e3.der", 1024, 4, 3, "asn1parse"),
    ("k2048-4p-e17.der", 2048, 4, 17, "asn1parse"),
]


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def make_prime(bits, e, rng):
    while True:
        c = rng.getrandbits(bits) | (1 << (bits - 1)) | (1 << (bits - 2)) | 1
        if (c - 1) % e != 0 and is_probable_prime(c):
            return c


def multi_prime_der(path, bits, count, e, rng):
    while True:
        sizes = [bits // count + (1 if i < bits % count else 0) for i in range(count)]
        primes = [make_prime(s, e, rng) for s in sizes]
        n = 1
        for p in primes:
            n *= p
        if n.bit_length() == bits and len(set(primes)) == count:
            break
    lam = 1
    for p in primes:
        lam = lam * (p - 1)
    d = pow(e, -1, lam)
    exps = [d % (p - 1) for p in primes]
    coefs = [pow(primes[1], -1, primes[0])]
    acc = primes[0] * primes[1]
    for p in primes[2:]:
        coefs.append(pow(acc, -1, p))
        acc *= p
    conf = ["asn1=SEQUENCE:rsakey", "[rsakey]", "version=INTEGER:1",
            f"n=INTEGER:0x{n:X}", f"e=INTEGER:0x{e:X}", f"d=INTEGER:0x{d:X}",
            f"p=INTEGER:0x{primes[0]:X}", f"q=INTEGER:0x{primes[1]:X}",
            f"dp=INTEGER:0x{exps[0]:X}", f"dq=INTEGER:0x{exps[1]:X}",
            f"qinv=INTEGER:0x{coefs[0]:X}", "other=SEQUENCE:others", "[others]"]
    conf += [f"r{i}=SEQUENCE:prime{i}" for i in range(3, count + 1)]
    for i in range(3, count + 1):
        conf += [f"[prime{i}]", f"prime=INTEGER:0x{primes[i - 1]:X}",
                 f"exponent=INTEGER:0x{exps[i - 1]:X}",
                 f"coefficient=INTEGER:0x{coefs[i - 2]:X}"]
    with tempfile.NamedTemporaryFile("w", suffix=".cnf", delete=False) as f:
        f.write("\n".join(conf) + "\n")
        cnf = f.name
    try:
        run(["openssl", "asn1parse", "-genconf", cnf, "-out", path, "-noout"])
    finally:
        os.unlink(cnf)


def components(path):
    if not path.endswith(".der"):
        return pem_components(path)
    with tempfile.TemporaryDirectory() as t:
        pem = os.path.join(t, "key.pem")
        run(["openssl", "pkey", "-inform", "DER", "-in", path, "-out", pem])
        return pem_components(pem)


def md5_stream(h2):
    """The MD5 generator after one absorb of h2: its byte stream."""
    step = bytearray(hashlib.md5(b"").digest())
    step[-1] |= 1  # made odd; used only from the second absorb on
    state = hashlib.md5(h2).digest()  # one absorb: no chaining, step by +1
    while True:
        yield from hashlib.md5(state).digest()
        state = ((int.from_bytes(state, "big") + 1) % (1 << 128)).to_bytes(16, "big")


def blinding_model(p, q, e, n):
    L = (n.bit_length() + 7) // 8
    qb = q.to_bytes((q.bit_length() + 7) // 8, "big")
    pb = p.to_bytes((p.bit_length() + 7) // 8, "big")
    h1 = hashlib.md5(qb + bytes(L - len(qb))).digest()
    h2 = hashlib.md5(pb + bytes(L - len(pb)) + h1).digest()
    s = md5_stream(h2)
    for _ in range(64):
        buf = bytearray(next(s) for _ in range(L))
        buf[0] = 0
        r = int.from_bytes(buf, "big")
        try:
            inv = pow(r, -1, n)
        except ValueError:
            continue
        return r, pow(r, e, n), inv
    raise RuntimeError("no blinding value")


def sign(path, msg):
    form = ["-keyform", "DER"] if path.endswith(".der") else []
    with tempfile.TemporaryDirectory() as t:
        m = os.path.join(t, "m")
        with open(m, "wb") as f:
            f.write(msg)
        sig = run(["openssl", "dgst", "-sha1", "-sign", path, *form, m]).stdout
        pub = os.path.join(t, "pub.pem")
        run(["openssl", "pkey", "-in", path, *(["-inform", "DER"] if form else []),
             "-pubout", "-out", pub])
        sf = os.path.join(t, "s")
        with open(sf, "wb") as f:
            f.write(sig)
        out = run(["openssl", "dgst", "-sha1", "-verify", pub, "-signature", sf, m],
                  text=True).stdout
        assert "Verified OK" in out
    return sig


def main():
    regen = "--regen" in sys.argv
    rng = random.Random(20261226)
    out = ["# RSA private-key vectors made by gen_sign_vectors.py (see its docstring).",
           "# Hex, big-endian; records separated by blank lines.", ""]
    for path, bits, count, e, how in KEYS:
        if regen or not os.path.exists(path):
            if how == "genpkey":
                run(["openssl", "genpkey", "-algorithm", "RSA",
                     "-pkeyopt", f"rsa_keygen_bits:{bits}",
                     "-pkeyopt", f"rsa_keygen_primes:{count}",
                     "-pkeyopt", f"rsa_keygen_pubexp:{e}", "-out", path])
            else:
                multi_prime_der(path, bits, count, e, rng)
        c = components(path)
        n, d = c["modulus"], c["privateExponent"]
        assert c["publicExponent"] == e
        primes = [c["prime1"], c["prime2"]] + [c[f"prime{i}"] for i in range(3, count + 1)]
        exps = [c["exponent1"], c["exponent2"]] + [c[f"exponent{i}"] for i in range(3, count + 1)]
        coefs = [c["coefficient"]] + [c[f"coefficient{i}"] for i in range(3, count + 1)]
        prod = 1
        for p in primes:
            prod *= p
        assert prod == n and n.bit_length() == bits, path
        for p, x in zip(primes, exps):
            assert x == d % (p - 1)
        assert coefs[0] == pow(primes[1], -1, primes[0])
        acc = primes[0] * primes[1]
        for i in range(2, count):
            assert coefs[i - 1] == pow(acc, -1, primes[i])
            acc *= primes[i]
        out += [f"key = {path}", f"bits = {bits}", f"n = {n:x}", f"e = {e:x}", f"d = {d:x}",
                f"count = {count}"]
        for p, x in zip(primes, exps):
            out += [f"prime = {p:x}", f"exponent = {x:x}"]
        out += [f"coefficient = {t:x}" for t in coefs]
        for x in (0, 1, n - 1, rng.randrange(n)):
            out += [f"x = {x:x}", f"y = {pow(x, d, n):x}"]
        r, bl, un = blinding_model(primes[0], primes[1], e, n)
        assert r * un % n == 1
        out += [f"r = {r:x}", f"blinding = {bl:x}", f"unblinding = {un:x}"]
        for msg in (b"", b"abc", bytes(rng.getrandbits(8) for _ in range(1000))):
            out += [f"msg = {msg.hex()}", f"sig = {sign(path, msg).hex()}"]
        out.append("")
    with open("sign_keys.txt", "w") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
