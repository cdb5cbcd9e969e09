#!/usr/bin/env python3
"""RSA key encodings: openssl keys and hand-made variants.

1. Keys of 1024/2, 2048/2, 2048/3, 3072/3 and 4096/4 bits/primes made with
   `openssl genpkey`, written as PKCS #8 (`openssl pkcs8 -topk8 -nocrypt
   -outform DER`, file openssl-<bits>-<k>p.pk8.der) and SubjectPublicKeyInfo
   (`openssl pkey -pubout -outform DER`, openssl-<bits>-<k>p.spki.der).
   openssl_keys.txt lists the numbers `openssl pkey -text` prints, in the
   PKCS #1 v2.1 order (n, e, d, primes, exponents, coefficients); every
   number is checked against the others before anything is written.
   openssl_sigs.txt: a PKCS #1 v1.5 SHA-1 signature of one message by each
   key (`openssl dgst -sha1 -sign`), checked with Python integers.
2. crafted/*.der: variants built here from those numbers with a small DER
   writer of this script (not the library's), each named in crafted.txt with
   the answer a reader must give and, for accepted ones, the openssl file its
   re-encoding equals.

Usage: python3 gen_key_encodings.py [--regen]   (run in this folder)
  --regen makes fresh keys; without it the committed .pk8.der files are read.
"""
import os
import subprocess
import sys

# The openssl text reader and the checked multi-prime order of the CRT vectors.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "modexp"))
from gen_crt_vectors import components, multi_prime  # noqa: E402

KEYS = [(1024, 2), (2048, 2), (2048, 3), (3072, 3), (4096, 4)]
RSA_OID = "2a864886f70d010101"
EA_RSA_OID = "55080101"
DSA_OID = "2a8648ce380401"
PSS_OID = "2a864886f70d01010a"


def run(args, data=None):
    return subprocess.run(args, input=data, check=True, capture_output=True).stdout


def name_of(bits, k):
    return f"openssl-{bits}-{k}p"


def genkey(bits, k):
    pem = run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}",
               "-pkeyopt", f"rsa_keygen_primes:{k}"])
    der = run(["openssl", "pkcs8", "-topk8", "-nocrypt", "-outform", "DER"], pem)
    with open(name_of(bits, k) + ".pk8.der", "wb") as f:
        f.write(der)


# ---- a small DER writer -----------------------------------------------------------

def length(n):
    if n < 128:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, content):
    return bytes([tag]) + length(len(content)) + content


def integer(v):
    n = (v.bit_length() + 8) // 8 if v >= 0 else ((-v - 1).bit_length() + 8) // 8
    return tlv(0x02, v.to_bytes(max(n, 1), "big", signed=True))


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def alg_id(oid_hex, params=b"\x05\x00"):
    return seq(tlv(0x06, bytes.fromhex(oid_hex)) + params)


def rsa_private_key(c, version, others_form="definite", member_hook=None):
    body = integer(version) + b"".join(integer(x) for x in
                                       [c["n"], c["e"], c["d"], c["primes"][0], c["primes"][1],
                                        c["exps"][0], c["exps"][1], c["coefs"][0]])
    infos = [seq(integer(p), integer(e), integer(t))
             for p, e, t in zip(c["primes"][2:], c["exps"][2:], c["coefs"][1:])]
    if member_hook:
        infos = member_hook(infos)
    if infos or others_form == "empty":
        content = b"".join(infos)
        if others_form == "indefinite":
            body += b"\x30\x80" + content + b"\x00\x00"
        else:
            body += tlv(0x30, content)
    return seq(body)


def pkcs8(inner, oid_hex=RSA_OID, attributes=b""):
    return seq(integer(0) + alg_id(oid_hex) + tlv(0x04, inner) + attributes)


def spki(c, oid_hex=RSA_OID, unused=0):
    key = seq(integer(c["n"]), integer(c["e"]))
    return seq(alg_id(oid_hex) + tlv(0x03, bytes([unused]) + key))


def main():
    if "--regen" in sys.argv:
        for bits, k in KEYS:
            genkey(bits, k)
    out = ["# RSA keys made with the openssl command line by gen_key_encodings.py.",
           "# Each key: file stem, bits, count, then n, e, d, every prime, every",
           "# exponent (d mod (prime - 1)) and every coefficient in PKCS #1 v2.1",
           "# order, as printed by `openssl pkey -text`. Hex, big-endian.", ""]
    keys = {}
    for bits, k in KEYS:
        stem = name_of(bits, k)
        pk8 = open(stem + ".pk8.der", "rb").read()
        pub = run(["openssl", "pkey", "-inform", "DER", "-pubout", "-outform", "DER"], pk8)
        with open(stem + ".spki.der", "wb") as f:
            f.write(pub)
        t = components(stem + ".pk8.der")
        n, d, primes, exps, coefs = multi_prime(t, bits, k)
        e = t["publicExponent"]
        c = {"n": n, "e": e, "d": d, "primes": primes, "exps": exps, "coefs": coefs}
        # The writer above reproduces openssl's own files byte for byte.
        assert pkcs8(rsa_private_key(c, 1 if k > 2 else 0)) == pk8, stem
        assert spki(c) == pub, stem
        keys[stem] = c
        out += [f"key = {stem}", f"bits = {bits}", f"count = {k}", f"n = {n:x}", f"e = {e:x}",
                f"d = {d:x}"]
        out += [f"prime = {p:x}" for p in primes]
        out += [f"exponent = {x:x}" for x in exps]
        out += [f"coefficient = {x:x}" for x in coefs]
        out.append("")
    with open("openssl_keys.txt", "w") as f:
        f.write("\n".join(out))

    # PKCS #1 v1.5 SHA-1 signatures by openssl with each key (deterministic).
    msg = b"RSA key encodings: a message signed with a decoded key."
    sigs = ["# openssl dgst -sha1 -sign <key>.pk8.der -keyform DER, by gen_key_encodings.py.",
            f"msg = {msg.hex()}", ""]
    for bits, k in KEYS:
        stem = name_of(bits, k)
        sig = run(["openssl", "dgst", "-sha1", "-sign", stem + ".pk8.der", "-keyform", "DER"], msg)
        c = keys[stem]
        sigint = int.from_bytes(sig, "big")
        assert len(sig) == bits // 8 and pow(sigint, c["e"], c["n"]) == int.from_bytes(
            bytes.fromhex("0001" + "ff" * (bits // 8 - 38) + "00" +
                          "3021300906052b0e03021a05000414" +
                          __import__("hashlib").sha1(msg).hexdigest()), "big")
        sigs += [f"key = {stem}", f"sig = {sig.hex()}", ""]
    with open("openssl_sigs.txt", "w") as f:
        f.write("\n".join(sigs))

    two, three = keys["openssl-1024-2p"], keys["openssl-2048-3p"]
    pss_params = seq()  # RSASSA-PSS with default parameters
    cases = [
        # name, bytes, expected code, openssl file whose encoding the re-encoding equals
        ("pk8-v1-two-prime", pkcs8(rsa_private_key(two, 1)), 0, "openssl-1024-2p.pk8.der"),
        ("pk8-v0-three-prime", pkcs8(rsa_private_key(three, 0)), 0, "openssl-2048-3p.pk8.der"),
        ("pk8-v2", pkcs8(rsa_private_key(three, 2)), 524, None),
        ("pk8-attributes", pkcs8(rsa_private_key(two, 0), attributes=tlv(0xA0, seq(
            tlv(0x06, bytes.fromhex("2a864886f70d010914")), tlv(0x31, tlv(0x1E, b"\x00k"))))),
         0, "openssl-1024-2p.pk8.der"),
        ("pk8-others-empty", pkcs8(rsa_private_key(two, 1, others_form="empty")), 0,
         "openssl-1024-2p.pk8.der"),
        ("pk8-others-outer-indefinite", pkcs8(rsa_private_key(three, 1, "indefinite")), 0,
         "openssl-2048-3p.pk8.der"),
        ("pk8-others-element-indefinite", pkcs8(rsa_private_key(three, 1, member_hook=lambda m: [
            b"\x30\x80" + integer(three["primes"][2]) + integer(three["exps"][2]) +
            integer(three["coefs"][1]) + b"\x00\x00"])), 524, None),
        ("pk8-other-two-members", pkcs8(rsa_private_key(three, 1, member_hook=lambda m: [
            seq(integer(three["primes"][2]), integer(three["exps"][2]))])), 524, None),
        ("pk8-other-not-sequence", pkcs8(rsa_private_key(three, 1, member_hook=lambda m: [
            integer(5)])), 524, None),
        ("pk8-negative-modulus", pkcs8(seq(integer(0) + integer(-two["n"]) + b"".join(
            integer(x) for x in [two["e"], two["d"], two["primes"][0], two["primes"][1],
                                 two["exps"][0], two["exps"][1], two["coefs"][0]]))), 524, None),
        ("pk8-dsa-identifier", pkcs8(rsa_private_key(two, 0), DSA_OID), 542, None),
        ("pk8-pss-identifier", pkcs8(rsa_private_key(two, 0), PSS_OID), 542, None),
        ("pk8-identifier-byte-changed", pkcs8(rsa_private_key(two, 0), RSA_OID[:-2] + "05"),
         542, None),
        ("pk8-ea-rsa-identifier", pkcs8(rsa_private_key(two, 0), EA_RSA_OID), 542, None),
        ("pk8-version-1", seq(integer(1) + alg_id(RSA_OID) + tlv(0x04, rsa_private_key(two, 0))),
         524, None),
        ("spki-unused-1", spki(two, unused=1), 524, None),
        ("spki-dsa-identifier", spki(two, DSA_OID), 542, None),
        ("spki-pss-identifier", seq(alg_id(PSS_OID, pss_params) + tlv(0x03, b"\x00" + seq(
            integer(two["n"]), integer(two["e"])))), 542, None),
        ("spki-identifier-byte-changed", spki(two, RSA_OID[:8] + "f8" + RSA_OID[10:]), 542, None),
        ("spki-ea-rsa", spki(two, EA_RSA_OID), 0, "openssl-1024-2p.spki.der"),
        ("spki-negative-modulus", seq(alg_id(RSA_OID) + tlv(0x03, b"\x00" + seq(
            integer(-two["n"]), integer(two["e"])))), 524, None),
    ]
    # Long-form lengths that are not minimal (BER): 4 length bytes everywhere.
    def long4(tag, content):
        return bytes([tag, 0x84]) + len(content).to_bytes(4, "big") + content
    key = long4(0x30, long4(0x02, b"\x00" + two["n"].to_bytes(128, "big")) +
                long4(0x02, two["e"].to_bytes(3, "big")))
    ber = long4(0x30, long4(0x30, long4(0x06, bytes.fromhex(RSA_OID)) + b"\x05\x00") +
                long4(0x03, b"\x00" + key))
    cases.append(("spki-ber-long-lengths", ber, 0, "openssl-1024-2p.spki.der"))
    # A declared length past the end of the input: the modulus claims 65535 bytes.
    good = pkcs8(rsa_private_key(two, 0))
    inner = rsa_private_key(two, 0)
    at = inner.index(integer(two["n"]))
    bad = bytearray(inner)
    assert inner[at + 1:at + 3] == b"\x81\x81"
    bad[at + 1:at + 3] = b"\x82\xff\xff"
    cases.append(("pk8-length-overrun", pkcs8(bytes(bad)), 525, None))
    assert good == open("openssl-1024-2p.pk8.der", "rb").read()

    os.makedirs("crafted", exist_ok=True)
    lines = ["# Hand-made encodings (gen_key_encodings.py): name, expected answer, and",
             "# for accepted ones the openssl file the re-encoding equals.", ""]
    for name, data, code, same in cases:
        with open(f"crafted/{name}.der", "wb") as f:
            f.write(data)
        # Everything but the cases about lengths must still be readable BER.
        if name not in ("pk8-length-overrun",):
            run(["openssl", "asn1parse", "-inform", "DER"], data)
        lines.append(f"{name} {code} {same or '-'}")
    with open("crafted.txt", "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
