#!/usr/bin/python3
"""Writes arc4_lengths.txt: RC4 encryptions of data of several lengths under
keys of 1 to 256 bytes.  python3-cryptography's ARC4 takes only keys of 40,
56, 64, 80, 128, 160, 192 and 256 bits; the other lengths go through the
textbook RC4 below, which is first checked against ARC4 on every length ARC4
takes.  Records: key, plain, cipher.  Run: python3 tests/vectors/rc4/gen_arc4.py"""
import os
import random

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms

HERE = os.path.dirname(os.path.abspath(__file__))
ARC4_BYTES = (5, 7, 8, 10, 16, 20, 24, 32)


def textbook(key, data):
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256
        s[i], s[j] = s[j], s[i]
    i = j = 0
    c = bytearray()
    for b in data:
        i = (i + 1) % 256
        j = (j + s[i]) % 256
        s[i], s[j] = s[j], s[i]
        c.append(b ^ s[(s[i] + s[j]) % 256])
    return bytes(c)


def arc4(key, data):
    e = Cipher(algorithms.ARC4(key), mode=None).encryptor()
    return e.update(data) + e.finalize()


rng = random.Random(4242)
for klen in ARC4_BYTES:
    k = bytes(rng.getrandbits(8) for _ in range(klen))
    d = bytes(rng.getrandbits(8) for _ in range(300))
    assert textbook(k, d) == arc4(k, d)

out = ["# made by gen_arc4.py (python3-cryptography's ARC4 where it takes the key length)"]
for klen, dlen in ((1, 0), (1, 100), (2, 17), (5, 33), (7, 64), (13, 255), (16, 1000),
                   (32, 16), (100, 129), (255, 31), (256, 300), (256, 4096)):
    key = bytes(rng.getrandbits(8) for _ in range(klen))
    data = bytes(rng.getrandbits(8) for _ in range(dlen))
    c = arc4(key, data) if klen in ARC4_BYTES else textbook(key, data)
    out += ["", "key = " + key.hex(), "plain = " + data.hex(), "cipher = " + c.hex()]
with open(os.path.join(HERE, "arc4_lengths.txt"), "w") as f:
    f.write("\n".join(out) + "\n")
