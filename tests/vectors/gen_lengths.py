#!/usr/bin/env python3
"""Writes lengths.rsp and zeros.txt for each digest (md5/ and sha1/) with hashlib.

lengths.rsp: one message of every length 0..200 bytes (pseudo-random bytes
from a fixed seed), in the CAVP layout: Len in bits, Msg in hex ("00" for the
empty message), MD.
zeros.txt: the digest of 2^29 + 3 zero bytes, the size at which the bit count
of the message passes 2^32.

Usage: gen_lengths.py [md5|sha1 ...]   (default: both, into the folders
beside this script)
"""
import hashlib
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def write_digest(algo, outdir):
    rng = random.Random(20261221)
    with open(f"{outdir}/lengths.rsp", "w") as f:
        f.write(f"# {algo} of every length 0..200, made by gen_lengths.py with Python hashlib\n\n")
        for n in range(201):
            msg = bytes(rng.randrange(256) for _ in range(n))
            f.write(f"Len = {8 * n}\nMsg = {msg.hex() if n else '00'}\n")
            f.write(f"MD = {hashlib.new(algo, msg).hexdigest()}\n\n")

    size = (1 << 29) + 3
    h = hashlib.new(algo)
    chunk = bytes(1 << 20)
    left = size
    while left:
        take = min(left, len(chunk))
        h.update(chunk[:take])
        left -= take
    with open(f"{outdir}/zeros.txt", "w") as f:
        f.write(f"# {algo} of zero bytes, made by gen_lengths.py with Python hashlib\n")
        f.write(f"Bytes = {size}\nMD = {h.hexdigest()}\n")


for algo in sys.argv[1:] or ["md5", "sha1"]:
    write_digest(algo, os.path.join(HERE, algo))
