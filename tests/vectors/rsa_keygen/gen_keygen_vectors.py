#!/usr/bin/env python3
"""Writes keygen_model.txt: two-prime RSA keys from fixed random-generator
seeds, made by a model of the key-generation road written from its
description (independent of the library):

  seed bytes    the SHA-1 random generator (the model of
                ../random/gen_random_vectors.py) draws max(2 bits,
                4 ((bits + 1) div 32) + 4) bytes before every attempt;
  candidate     w = ceil(b/16) units of 16 bits, unit k (seed bytes 2k,
                2k+1, high byte first) the k-th digit from the bottom; kept
                below 2^b; bits 0, b-2 and b-1 set.  b = bits div 2, the
                first prime one bit more for odd bits; the seed moves on by
                2 + 2 (bits div 2 div 16) bytes per prime;
  prime search  the first of p, p+2, ..., p+998 with no odd prime factor
                below 64515, gcd(e, x - 1) = 1 and b^x = b mod x for
                b = 3, 5, 7, 11; none, or a prime longer than b bits, or two
                equal primes, or no inverse: the attempt fails and fresh seed
                bytes are drawn;
  key           p > q, n = p q, d = e^-1 mod (p-1)(q-1), d mod (p-1),
                d mod (q-1), q^-1 mod p.

Record: name, bits, e, random (stored:<hex> or absorb:<hex>), attempts,
n, d, p, q, dp, dq, qinv (hex).

Run: /usr/bin/python3 tests/vectors/rsa_keygen/gen_keygen_vectors.py
"""
import math
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "random"))
from gen_random_vectors import Generator, self_check  # noqa: E402


def odd_primes_below(limit):
    sieve = bytearray([1]) * limit
    sieve[0:2] = b"\0\0"
    for i in range(2, int(limit ** 0.5) + 1):
        if sieve[i]:
            sieve[i * i::i] = bytearray(len(range(i * i, limit, i)))
    return [i for i in range(3, limit) if sieve[i]]


SMALL = odd_primes_below(64515)
assert len(SMALL) == 6453


def seed_to_number(seed, b):
    w = (b + 15) // 16
    return sum(((seed[2 * k] << 8) | seed[2 * k + 1]) << (16 * k) for k in range(w))


def search(p, e):
    struck = bytearray(500)
    for q in SMALL:
        r = p % q
        i0 = 0 if r == 0 else ((q - r) // 2 if r % 2 else q - r // 2)
        for i in range(i0, 500, q):
            struck[i] = 1
    for i in range(500):
        if struck[i]:
            continue
        x = p + 2 * i
        if math.gcd(e, x - 1) != 1:
            continue
        if all(pow(b, x, x) == b for b in (3, 5, 7, 11)):
            return x
    return None


def attempt(seed, bits, e):
    per, rem = divmod(bits, 2)
    primes = []
    off = 0
    for _ in range(2):
        b = per
        if rem:
            b, rem = per + 1, rem - 1
        x = seed_to_number(seed[off:], b) % (1 << b)
        x |= 1 | (1 << (b - 2)) | (1 << (b - 1))
        p = search(x, e)
        if p is None or p.bit_length() > b:
            return None
        primes.append(p)
        off += 2 + 2 * (per // 16)
    p, q = sorted(primes, reverse=True)
    if p == q:
        return None
    phi = (p - 1) * (q - 1)
    try:
        d = pow(e, -1, phi)
    except ValueError:
        return None
    n = p * q
    assert n.bit_length() == bits
    assert pow(pow(127, e, n), d, n) == 127
    return dict(n=n, d=d, p=p, q=q, dp=d % (p - 1), dq=d % (q - 1), qinv=pow(q, -1, p))


def generate(bits, e, random):
    kind, material = random.split(":")
    g = Generator("sha1", b"", bytes.fromhex(material) if kind == "stored" else b"")
    if kind == "absorb":
        g.absorb(bytes.fromhex(material))
    seed_len = max(2 * bits, 4 * ((bits + 1) // 32) + 4)
    attempts = 0
    while True:
        attempts += 1
        code, seed = g.sha1_generate(seed_len)
        assert code == 0
        key = attempt(seed, bits, e)
        if key is not None:
            return attempts, key


def main():
    self_check()
    fips = "bd029bbe7f51960bcf9edb2b61f06f0feb5a38b6"
    msg = b"tkcrypt key generation seed".hex()
    cases = [
        ("stored_512_f4", 512, 65537, "stored:" + fips),
        ("stored_767_e17", 767, 17, "stored:" + "5a" * 32),
        ("absorb_1024_f4", 1024, 65537, "absorb:" + msg),
        ("absorb_1025_e3", 1025, 3, "absorb:" + msg),
    ]
    lines = ["# Two-prime RSA keys of the key-generation model, written by",
             "# gen_keygen_vectors.py (see its docstring).", ""]
    for name, bits, e, random in cases:
        attempts, key = generate(bits, e, random)
        lines += [f"name = {name}", f"bits = {bits}", f"e = {e:x}", f"random = {random}",
                  f"attempts = {attempts}"]
        lines += [f"{k} = {key[k]:x}" for k in ("n", "d", "p", "q", "dp", "dq", "qinv")]
        lines.append("")
    (HERE / "keygen_model.txt").write_text("\n".join(lines))


if __name__ == "__main__":
    main()
