#!/usr/bin/python3
"""Writes rsa8192.txt: an 8192-bit RSA public key and a PKCS #1 v1.5 SHA-1
signature over a short message, made with python3-cryptography and checked
with its verify.  Run: /usr/bin/python3 tests/vectors/sig/gen_rsa8192.py"""
import os

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import padding, rsa

here = os.path.dirname(os.path.abspath(__file__))
key = rsa.generate_private_key(public_exponent=65537, key_size=8192)
pub = key.public_key()
msg = b"a message signed with an 8192-bit key"
sig = key.sign(msg, padding.PKCS1v15(), hashes.SHA1())
pub.verify(sig, msg, padding.PKCS1v15(), hashes.SHA1())
n = pub.public_numbers().n
with open(os.path.join(here, "rsa8192.txt"), "w") as f:
    f.write("# made by gen_rsa8192.py (python3-cryptography); PKCS #1 v1.5, SHA-1\n")
    f.write("n = %0*x\n" % (2048, n))
    f.write("e = 010001\n")
    f.write("msg = %s\n" % msg.hex())
    f.write("sig = %s\n" % sig.hex())
