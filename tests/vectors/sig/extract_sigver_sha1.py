#!/usr/bin/env python3
"""Copies the SHA-1 cases of NIST CAVP SigVer15_186-3.rsp (RSASSA-PKCS1-v1_5
signature verification) into SigVer15_186-3_SHA1.rsp: the header, the
[mod = ...] lines, the records whose SHAAlg is SHA1 and the n/p/q paragraph
in front of them, each unchanged.  Usage: extract_sigver_sha1.py PATH/SigVer15_186-3.rsp
"""
import os
import sys

src = open(sys.argv[1], newline="").read().replace("\r\n", "\n")
kept, pending = [], None
for p in src.split("\n\n"):
    body = p.lstrip("\n")
    if body.startswith("n = "):
        pending = p
    elif body.startswith("SHAAlg = "):
        if body.startswith("SHAAlg = SHA1\n"):
            if pending is not None:
                kept.append(pending)
                pending = None
            kept.append(p)
    else:
        kept.append(p)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "SigVer15_186-3_SHA1.rsp"), "w") as f:
    f.write("\n\n".join(kept) + "\n")
