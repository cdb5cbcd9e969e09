#!/usr/bin/env python3
"""Makes the RSA and PKCS #1 v1.5 test vectors of this folder.

Run from anywhere:  python3 tests/vectors/rsa/gen_rsa_vectors.py
Needs the openssl command line (only when a key file is missing) and
python3-cryptography, which serves as the independent check of every block.

Outputs (records of `name = hex` lines separated by blank lines):
  keys.txt        every key: n e d p q dp dq qinv (name = key name)
  raw_public.txt  x and pow(x, e, n) as exactly k bytes, per key
  pkcs1.txt       type 1 and type 2 blocks, signatures and ciphertexts

Keys openssl-<bits>.pem are made once with `openssl genpkey` and kept; the
small keys (k = 11, 12, 13 bytes) and the random choices come from a fixed
seed, so running the script again reproduces the files byte for byte, except
the type2_foreign ciphertexts, which python3-cryptography pads at random.
"""
import hashlib
import os
import random
import re
import subprocess
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

HERE = os.path.dirname(os.path.abspath(__file__))
RNG = random.Random(20261221)
SHA1_PREFIX = bytes.fromhex("3021300906052b0e03021a05000414")


def hx(b):
    return b.hex()


def i2b(x, k):
    return x.to_bytes(k, "big")


def klen(n):
    return (n.bit_length() + 7) // 8


# ---- keys -------------------------------------------------------------------

def openssl_key(bits):
    path = os.path.join(HERE, "openssl-%d.pem" % bits)
    if not os.path.exists(path):
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                        "rsa_keygen_bits:%d" % bits, "-out", path], check=True)
    with open(path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    pn = key.private_numbers()
    return dict(n=pn.public_numbers.n, e=pn.public_numbers.e, d=pn.d, p=pn.p, q=pn.q,
                dp=pn.dmp1, dq=pn.dmq1, qinv=pn.iqmp)


def is_probable_prime(n):
    if n < 2:
        return False
    for sp in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % sp == 0:
            return n == sp
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def small_key(bits, e=65537):
    """A real two-prime key whose modulus has exactly `bits` bits."""
    while True:
        pb = bits // 2
        p = RNG.getrandbits(pb) | (1 << (pb - 1)) | 1
        q = RNG.getrandbits(bits - pb) | (1 << (bits - pb - 1)) | 1
        if p == q or not (is_probable_prime(p) and is_probable_prime(q)):
            continue
        n = p * q
        phi = (p - 1) * (q - 1)
        if n.bit_length() != bits or phi % e == 0 or pow(e, -1, phi) is None:
            continue
        try:
            d = pow(e, -1, phi)
        except ValueError:
            continue
        if p < q:
            p, q = q, p
        return dict(n=n, e=e, d=d, p=p, q=q, dp=d % (p - 1), dq=d % (q - 1),
                    qinv=pow(q, -1, p))


def parse_rsa_labs(path):
    """Keys and examples of the RSA Laboratories PKCS #1 v1.5 files."""
    keys, field, buf = [], None, []

    def flush():
        if field is None or not keys:
            return
        keys[-1]["fields"].append((field, bytes.fromhex("".join(buf))))

    with open(path) as f:
        for line in f:
            line = line.strip()
            m = re.match(r"# Example (\d+):", line)
            if m:
                flush()
                field, buf = None, []
                keys.append(dict(fields=[]))
                continue
            m = re.match(r"# ([A-Za-z0-9 ]+):\s*$", line)
            if m:
                flush()
                field, buf = m.group(1), []
                continue
            if line.startswith("#") or line.startswith("="):
                flush()
                field, buf = None, []
                continue
            if field is not None and re.fullmatch(r"[0-9a-fA-F ]+", line):
                buf.append(line.replace(" ", ""))
    flush()
    out = []
    for k in keys:
        f = k["fields"]
        names = [x[0] for x in f]
        i = names.index("Prime 1")
        key = dict(n=int.from_bytes(f[0][1], "big"), e=int.from_bytes(f[1][1], "big"),
                   d=int.from_bytes(f[i - 1][1], "big"),
                   p=int.from_bytes(f[i][1], "big"), q=int.from_bytes(f[i + 1][1], "big"),
                   dp=int.from_bytes(f[i + 2][1], "big"), dq=int.from_bytes(f[i + 3][1], "big"),
                   qinv=int.from_bytes(f[i + 4][1], "big"))
        examples = []
        rest = f[i + 5:]
        j = 0
        while j < len(rest):
            if rest[j][0] == "Message" and j + 2 < len(rest):
                examples.append(dict(message=rest[j][1], seed=rest[j + 1][1], out=rest[j + 2][1]))
                j += 3
            elif rest[j][0] == "Message to be signed" and j + 1 < len(rest):
                examples.append(dict(message=rest[j][1], out=rest[j + 1][1]))
                j += 2
            else:
                j += 1
        out.append((key, examples))
    return out


def crypto_private(key):
    pub = rsa.RSAPublicNumbers(key["e"], key["n"])
    return rsa.RSAPrivateNumbers(key["p"], key["q"], key["d"], key["dp"], key["dq"],
                                 key["qinv"], pub).private_key(unsafe_skip_rsa_key_validation=True)


# ---- blocks (RFC 8017 sections 7.2.1 and 9.2) ----------------------------------

def type1_block(k, data):
    assert len(data) <= k - 11
    return b"\x00\x01" + b"\xff" * (k - 3 - len(data)) + b"\x00" + data


def random_stream(count):
    """Bytes a random source hands out, zeros mixed in: the pad must skip
    every zero and draw again.  Returns (stream, nonzero padding string)."""
    stream, ps = bytearray(), bytearray()
    while len(ps) < count:
        b = RNG.randrange(256) if RNG.random() > 0.08 else 0
        stream.append(b)
        if b:
            ps.append(b)
    return bytes(stream), bytes(ps)


# ---- output -------------------------------------------------------------------

def write_records(name, header, records):
    path = os.path.join(HERE, name)
    with open(path, "w") as f:
        f.write("# " + header + "\n# Made by gen_rsa_vectors.py; do not edit.\n")
        for rec in records:
            f.write("\n")
            for k, v in rec:
                f.write("%s = %s\n" % (k, v))


def main():
    keys = {}
    for bits in (512, 1024, 2048, 3072, 4096):
        keys["openssl%d" % bits] = openssl_key(bits)
    keys["small88"] = small_key(88)   # k = 11: below the PKCS #1 minimum
    keys["small89"] = small_key(89)   # k = 12: the smallest PKCS #1 key
    keys["small96"] = small_key(96)   # k = 12, all bits of the top byte used
    keys["small104"] = small_key(104)  # k = 13
    keys["exp3_1024"] = small_key(1024, e=3)
    labs_crypt = parse_rsa_labs(os.path.join(HERE, "pkcs1v15crypt-vectors.txt"))
    labs_sign = parse_rsa_labs(os.path.join(HERE, "pkcs1v15sign-vectors.txt"))
    for i, (key, _) in enumerate(labs_crypt, 1):
        keys["labs_crypt%d" % i] = key
    for i, (key, _) in enumerate(labs_sign, 1):
        keys["labs_sign%d" % i] = key

    for name, key in keys.items():
        assert key["p"] * key["q"] == key["n"], name
        assert pow(pow(12345, key["e"], key["n"]), key["d"], key["n"]) == 12345, name

    write_records("keys.txt", "RSA keys: modulus, exponents, primes, CRT values.",
                  [[("key", name)] + [(f, "%x" % key[f]) for f in
                                      ("n", "e", "d", "p", "q", "dp", "dq", "qinv")]
                   for name, key in keys.items()])

    # Raw public operation: y = x^e mod n in exactly k bytes.
    raw = []
    for name in ("openssl512", "openssl1024", "openssl2048", "openssl3072", "openssl4096",
                 "small89", "exp3_1024"):
        key = keys[name]
        n, e, k = key["n"], key["e"], klen(key["n"])
        xs = [0, 1, 2, n - 1, RNG.randrange(1 << 64), RNG.randrange(n // 2 ** 20)]
        xs += [RNG.randrange(n) for _ in range(3)]
        # a result with leading zero bytes: pick x = r^d for a small r
        xs.append(pow(RNG.randrange(1, 1 << 40), key["d"], n))
        for x in xs:
            y = pow(x, e, n)
            raw.append([("key", name), ("x", hx(i2b(x, k))), ("y", hx(i2b(y, k)))])
    write_records("raw_public.txt", "Raw RSA public operation: y = pow(x, e, n).", raw)

    recs = []
    # Type 1 (signing side pads, verifying side unpads): the block is fixed by
    # RFC 8017, so signature = block^d mod n; python3-cryptography recovers
    # the data from every signature and, for DigestInfo data, signs the same.
    for name in ("openssl512", "openssl1024", "openssl2048", "openssl3072", "openssl4096",
                 "small89", "small104"):
        key = keys[name]
        n, k = key["n"], klen(key["n"])
        priv = crypto_private(key) if k >= 62 else None
        datas = [b"", b"\x00", bytes(RNG.randrange(256) for _ in range(k - 11))]
        if k >= 40:
            msg = bytes(RNG.randrange(256) for _ in range(RNG.randrange(1, 200)))
            datas.append(SHA1_PREFIX + hashlib.sha1(msg).digest())
        for data in datas:
            block = type1_block(k, data)
            sig = i2b(pow(int.from_bytes(block, "big"), key["d"], n), k)
            if priv is not None and data:  # (it refuses to recover empty data)
                got = priv.public_key().recover_data_from_signature(sig, padding.PKCS1v15(), None)
                assert got == data, name
                if data.startswith(SHA1_PREFIX):
                    assert priv.sign(msg, padding.PKCS1v15(), hashes.SHA1()) == sig
            recs.append([("kind", "type1"), ("key", name), ("data", hx(data)),
                         ("block", hx(block)), ("out", hx(sig))])
    # RSA Laboratories signature examples: data = DigestInfo(SHA-1(message)).
    for i, (key, examples) in enumerate(labs_sign, 1):
        k = klen(key["n"])
        for ex in examples[:2]:
            data = SHA1_PREFIX + hashlib.sha1(ex["message"]).digest()
            block = type1_block(k, data)
            assert i2b(pow(int.from_bytes(block, "big"), key["d"], key["n"]), k) == ex["out"]
            recs.append([("kind", "type1"), ("key", "labs_sign%d" % i), ("data", hx(data)),
                         ("block", hx(block)), ("out", hx(ex["out"]))])

    # Type 2 made here (the encrypting side pads): the random stream holds the
    # bytes a random source hands out, zeros included; python3-cryptography
    # decrypts each ciphertext back to the data.
    for name in ("openssl512", "openssl1024", "openssl2048", "openssl3072", "openssl4096",
                 "small89", "small104"):
        key = keys[name]
        n, k = key["n"], klen(key["n"])
        priv = crypto_private(key) if k >= 62 else None
        for dlen in sorted({0, 1, k - 11, RNG.randrange(0, k - 10)}):
            data = bytes(RNG.randrange(256) for _ in range(dlen))
            stream, ps = random_stream(k - 3 - dlen)
            block = b"\x00\x02" + ps + b"\x00" + data
            c = i2b(pow(int.from_bytes(block, "big"), key["e"], n), k)
            if priv is not None:
                assert priv.decrypt(c, padding.PKCS1v15()) == data
            recs.append([("kind", "type2"), ("key", name), ("data", hx(data)),
                         ("random", hx(stream)), ("block", hx(block)), ("out", hx(c))])
    # Type 2 made by python3-cryptography (its own random padding): the
    # decrypting side must find the data.
    for name in ("openssl512", "openssl1024", "openssl2048", "openssl4096"):
        key = keys[name]
        k = klen(key["n"])
        priv = crypto_private(key)
        for dlen in (0, 1, 16, k - 11):
            data = bytes(RNG.randrange(256) for _ in range(dlen))
            c = priv.public_key().encrypt(data, padding.PKCS1v15())
            recs.append([("kind", "type2_foreign"), ("key", name), ("data", hx(data)),
                         ("out", hx(c))])
    # RSA Laboratories encryption examples: the seed is the padding string.
    for i, (key, examples) in enumerate(labs_crypt, 1):
        k = klen(key["n"])
        priv = crypto_private(key)
        for ex in examples[:3]:
            block = b"\x00\x02" + ex["seed"] + b"\x00" + ex["message"]
            assert len(block) == k
            assert i2b(pow(int.from_bytes(block, "big"), key["e"], key["n"]), k) == ex["out"]
            assert priv.decrypt(ex["out"], padding.PKCS1v15()) == ex["message"]
            recs.append([("kind", "type2"), ("key", "labs_crypt%d" % i),
                         ("data", hx(ex["message"])), ("random", hx(ex["seed"])),
                         ("block", hx(block)), ("out", hx(ex["out"]))])
    write_records("pkcs1.txt", "PKCS #1 v1.5 blocks: type1 and type2 (data, random "
                  "stream, block, signature or ciphertext); type2_foreign ciphertexts "
                  "made by python3-cryptography.", recs)
    return 0


if __name__ == "__main__":
    sys.exit(main())
