#!/usr/bin/python3
"""Writes cross.txt: DES-CBC and triple-DES-CBC encryptions made by the
openssl command line (single DES through the legacy provider), padded and
unpadded, for plaintext lengths 0..33, 64, 255 and 4096, with triple DES
checked again against python3-cryptography's TripleDES.

Records: cipher (des or des3), key, iv, plain, padded (PKCS #5 padded
ciphertext) and, for whole blocks, raw (the -nopad ciphertext).  Run from
anywhere: python3 tests/vectors/des/gen_cross.py"""
import os
import random
import subprocess

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))
LENGTHS = list(range(0, 34)) + [64, 255, 4096]
rng = random.Random(20161)


def openssl(cipher, key, iv, data, pad):
    cmd = ["openssl", "enc", "-e", "-" + cipher, "-K", key.hex(), "-iv", iv.hex()]
    if cipher == "des-cbc":
        cmd += ["-provider", "legacy", "-provider", "default"]
    if not pad:
        cmd.append("-nopad")
    return subprocess.run(cmd, input=data, capture_output=True, check=True).stdout


def python_des3(key, iv, data, pad):
    if pad:
        p = padding.PKCS7(64).padder()
        data = p.update(data) + p.finalize()
    e = Cipher(algorithms.TripleDES(key), modes.CBC(iv)).encryptor()
    return e.update(data) + e.finalize()


def main():
    out = ["# made by gen_cross.py: openssl enc (and python3-cryptography for des3)"]
    for name, cipher, keylen in (("des", "des-cbc", 8), ("des3", "des-ede3-cbc", 24)):
        for n in LENGTHS:
            key = bytes(rng.getrandbits(8) for _ in range(keylen))
            iv = bytes(rng.getrandbits(8) for _ in range(8))
            data = bytes(rng.getrandbits(8) for _ in range(n))
            padded = openssl(cipher, key, iv, data, True)
            raw = openssl(cipher, key, iv, data, False) if n % 8 == 0 else None
            if name == "des3":
                assert padded == python_des3(key, iv, data, True)
                if raw is not None:
                    assert raw == python_des3(key, iv, data, False)
            else:
                # Single DES is triple DES with k1 = k2 = k3.
                assert padded == python_des3(key * 3, iv, data, True)
            out += ["", "cipher = " + name, "key = " + key.hex(), "iv = " + iv.hex(),
                    "plain = " + data.hex(), "padded = " + padded.hex()]
            if raw is not None:
                out.append("raw = " + raw.hex())
    with open(os.path.join(HERE, "cross.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
