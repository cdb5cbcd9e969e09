#!/usr/bin/env python3
"""Makes the signature test vectors of tests/vectors/sig/.

  openssl_sigs.txt   keys of 1024, 2048, 3072 and 4096 bits made with the
                     openssl command line; messages signed with
                     `openssl dgst -sha1 -sign` (DigestInfo with NULL
                     parameters), plus per key one signature over a hand-built
                     type 1 block whose DigestInfo has no parameters (raw
                     private operation, Python's pow), and on the 1024-bit key
                     a signature whose first byte is 00.
  strict_blocks.txt  crafted type 1 blocks that a strict verifier must refuse,
                     each run through the raw private operation (or, for the
                     e = 3 forgeries, through an integer cube root that needs
                     no private key), with the controls that must verify.

Every case is checked against `openssl dgst -sha1 -verify` before it is
written: the valid ones must verify there and the crafted ones must not.
The private keys live in a temporary directory and are not kept.

File format: "[key NAME]" opens a key (lines "n = HEX", "e = HEX");
"case = LABEL" opens a case (lines "key", "msg", "sig", "result").  result
is the code the algorithm object's verify final gives: 0 verifies, 540 the
block holds something other than the DigestInfo of the message's digest,
524 the block is malformed or its value is not below n, 525 the signature
has the wrong length.  msg and sig are hex (msg may be empty).

Usage: python3 gen_sig_vectors.py   (writes next to itself)
"""
import hashlib
import os
import random
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SHA1_OID = bytes.fromhex("2b0e03021a")
SHA256_OID = bytes.fromhex("608648016503040201")


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw).stdout


def digest_info(digest, with_null=True, oid=SHA1_OID):
    alg = bytes([0x06, len(oid)]) + oid + (b"\x05\x00" if with_null else b"")
    body = bytes([0x30, len(alg)]) + alg + bytes([0x04, len(digest)]) + digest
    return bytes([0x30, len(body)]) + body


def type1_block(k, data, ff=None):
    """00 01 FF..FF 00 data; ff fixes the run length (block then need not be k)."""
    if ff is None:
        ff = k - 3 - len(data)
    return b"\x00\x01" + b"\xff" * ff + b"\x00" + data


class Key:
    def __init__(self, name, n, e, d=None, pem=None):
        self.name, self.n, self.e, self.d, self.pem = name, n, e, d, pem
        self.k = (n.bit_length() + 7) // 8

    def raw_sign(self, block):
        assert len(block) == self.k, (len(block), self.k)
        x = int.from_bytes(block, "big")
        assert x < self.n
        s = pow(x, self.d, self.n)
        assert pow(s, self.e, self.n) == x
        return s.to_bytes(self.k, "big")

    def sign(self, msg, with_null=True):
        return self.raw_sign(type1_block(self.k, digest_info(hashlib.sha1(msg).digest(), with_null)))


def openssl_key(tmp, name, bits, e=65537):
    pem = os.path.join(tmp, name + ".pem")
    run("openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}",
        "-pkeyopt", f"rsa_keygen_pubexp:{e}", "-out", pem)
    text = run("openssl", "pkey", "-in", pem, "-noout", "-text").decode()
    fields, cur = {}, None
    for line in text.splitlines():
        if not line.startswith(" ") and ":" in line:
            label, _, rest = line.partition(":")
            cur = label.strip()
            fields[cur] = rest.strip()
        elif cur is not None:
            fields[cur] += line.strip()
    hexnum = lambda s: int(s.replace(":", ""), 16)
    n, d = hexnum(fields["modulus"]), hexnum(fields["privateExponent"])
    pub = pem + ".pub"
    run("openssl", "pkey", "-in", pem, "-pubout", "-out", pub)
    key = Key(name, n, e, d, pub)
    assert key.n.bit_length() == bits
    return key, pem


def openssl_sign(pem, msg, tmp):
    path = os.path.join(tmp, "msg.bin")
    with open(path, "wb") as f:
        f.write(msg)
    return run("openssl", "dgst", "-sha1", "-sign", pem, path)


def openssl_verifies(key, msg, sig, tmp):
    if key.pem is None:
        return None  # below the sizes the openssl tools handle
    mpath, spath = os.path.join(tmp, "msg.bin"), os.path.join(tmp, "sig.bin")
    with open(mpath, "wb") as f:
        f.write(msg)
    with open(spath, "wb") as f:
        f.write(sig)
    r = subprocess.run(["openssl", "dgst", "-sha1", "-verify", key.pem, "-signature", spath, mpath],
                       capture_output=True)
    return r.returncode == 0


def is_probable_prime(n, rng):
    if n < 4:
        return n in (2, 3)
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(40):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def small_key(name, bits, rng, e=65537):
    """A key below openssl's smallest size: primes with the top two bits set."""
    half = bits // 2
    while True:
        ps = []
        while len(ps) < 2:
            c = rng.getrandbits(half) | (3 << (half - 2)) | 1
            if is_probable_prime(c, rng) and (c - 1) % e != 0:
                ps.append(c)
        p, q = ps
        n = p * q
        if p != q and n.bit_length() == bits:
            d = pow(e, -1, (p - 1) * (q - 1) // __import__("math").gcd(p - 1, q - 1))
            return Key(name, n, e, d)


def icbrt_ceil(x):
    lo, hi = 0, 1 << ((x.bit_length() + 2) // 3 + 1)
    while lo < hi:
        mid = (lo + hi) // 2
        if mid ** 3 < x:
            lo = mid + 1
        else:
            hi = mid
    return lo


def cube_root_forgery(key, prefix):
    """s with s^3 < n whose k-byte big-endian form starts with prefix."""
    assert key.e == 3
    garbage_bits = 8 * (key.k - len(prefix))
    target = int.from_bytes(prefix, "big") << garbage_bits
    s = icbrt_ceil(target)
    v = s ** 3
    assert v < key.n and (v >> garbage_bits) == int.from_bytes(prefix, "big")
    return s.to_bytes(key.k, "big")


class Writer:
    def __init__(self, path, title):
        self.path, self.lines, self.keys = path, [f"# {title}", "# Made by gen_sig_vectors.py; do not edit.", ""], set()

    def key(self, key):
        if key.name in self.keys:
            return
        self.keys.add(key.name)
        self.lines += [f"[key {key.name}]", f"n = {key.n:X}", f"e = {key.e:X}", ""]

    def case(self, label, key, msg, sig, result, tmp, openssl_ok=None):
        """openssl_ok: what openssl's verify says, when it differs from ours
        (it refuses the DigestInfo without NULL parameters)."""
        self.key(key)
        ok = openssl_verifies(key, msg, sig, tmp)
        if ok is not None:
            assert ok == (result == 0 if openssl_ok is None else openssl_ok), (label, ok, result)
        self.lines += [f"case = {label}", f"key = {key.name}", f"msg = {msg.hex()}",
                       f"sig = {sig.hex()}", f"result = {result}", ""]

    def save(self):
        with open(self.path, "w") as f:
            f.write("\n".join(self.lines))


def main():
    rng = random.Random(20261221)
    tmp = tempfile.mkdtemp()
    try:
        messages = [b"", b"abc", b"\x00", bytes(range(55)), bytes(range(64)),
                    bytes(rng.getrandbits(8) for _ in range(1000))]

        out = Writer(os.path.join(HERE, "openssl_sigs.txt"),
                     "Signatures made with `openssl dgst -sha1 -sign`, and raw ones over a DigestInfo without NULL.")
        keys = {}
        for bits in (1024, 2048, 3072, 4096):
            key, pem = openssl_key(tmp, f"rsa{bits}", bits)
            keys[bits] = key
            for i, msg in enumerate(messages):
                sig = openssl_sign(pem, msg, tmp)
                assert sig == key.sign(msg)  # our model of the block is openssl's
                out.case(f"rsa{bits} openssl message {i}", key, msg, sig, 0, tmp)
            msg = b"DigestInfo without NULL parameters"
            out.case(f"rsa{bits} no NULL", key, msg, key.sign(msg, with_null=False), 0, tmp,
                     openssl_ok=False)

        # A valid signature whose first byte is 0: stripping it gives k - 1 bytes.
        k1024 = keys[1024]
        for i in range(100000):
            msg = b"leading zero byte %d" % i
            sig = k1024.sign(msg)
            if sig[0] == 0:
                out.case("rsa1024 leading zero byte", k1024, msg, sig, 0, tmp)
                break
        out.save()

        strict = Writer(os.path.join(HERE, "strict_blocks.txt"),
                        "Crafted signature blocks: the strict verifier refuses all but the controls.")
        a, _ = openssl_key(tmp, "strict2048", 2048)
        b, _ = openssl_key(tmp, "strict2048e3", 2048, e=3)
        msg = b"strict verification"
        h = hashlib.sha1(msg).digest()
        di, di_bare = digest_info(h), digest_info(h, with_null=False)
        k = a.k

        def raw(label, block, result, key=a):
            strict.case(label, key, msg, key.raw_sign(block), result, tmp)

        raw("control: DigestInfo with NULL", type1_block(k, di), 0)
        strict.case("control: DigestInfo without NULL", a, msg, a.raw_sign(type1_block(k, di_bare)), 0, tmp,
                    openssl_ok=False)
        strict.case("control: e = 3 key, genuine signature", b, msg, b.sign(msg), 0, tmp)

        # e = 3 cube-root forgeries (no private key): the DigestInfo right after
        # a short padding run, garbage after it where a lax parser stops looking.
        strict.case("e = 3 forgery: 00 01 FF 00 DigestInfo garbage", b, msg,
                    cube_root_forgery(b, b"\x00\x01\xff\x00" + di), 524, tmp)
        strict.case("e = 3 forgery: eight FF, DigestInfo, garbage", b, msg,
                    cube_root_forgery(b, b"\x00\x01" + b"\xff" * 8 + b"\x00" + di), 540, tmp)

        # The eight-byte minimum of the padding run, on keys sized so that the
        # DigestInfo fills the block exactly: k = 45 leaves room for seven FF.
        c45, c46 = small_key("small360", 360, rng), small_key("small368", 368, rng)
        assert c45.k == 45 and c46.k == 46
        raw("seven FF bytes", type1_block(45, di), 524, key=c45)
        raw("control: eight FF bytes", type1_block(46, di), 0, key=c46)
        raw("seven FF bytes, DigestInfo and zero fill (2048-bit key)", type1_block(k, di + b"\x00", ff=7) +
            b"\x00" * (k - 10 - len(di) - 1), 524)

        raw("trailing 00 after the DigestInfo", type1_block(k, di + b"\x00"), 540)
        raw("trailing 00 after the DigestInfo without NULL", type1_block(k, di_bare + b"\x00"), 540)
        raw("leading 00 before the DigestInfo", type1_block(k, b"\x00" + di), 540)
        raw("long-form outer length 30 81 21", type1_block(k, b"\x30\x81\x21" + di[2:]), 540)
        raw("long-form length of the digest 04 81 14",
            type1_block(k, b"\x30\x22" + di[2:15] + b"\x04\x81\x14" + h), 540)
        raw("long-form length of the algorithm 30 81 09",
            type1_block(k, b"\x30\x22\x30\x81\x09" + di[4:]), 540)
        raw("NULL written as 05 81 00",
            type1_block(k, b"\x30\x22\x30\x0a" + di[4:11] + b"\x05\x81\x00" + di[13:]), 540)
        raw("indefinite outer length 30 80 ... 00 00", type1_block(k, b"\x30\x80" + di[2:] + b"\x00\x00"), 540)
        raw("SHA-256 identifier over the SHA-1 digest",
            type1_block(k, digest_info(h, oid=SHA256_OID)), 540)
        raw("DigestInfo of another digest", type1_block(k, digest_info(hashlib.sha1(b"other").digest())), 540)
        raw("digest one byte short", type1_block(k, digest_info(h[:19])), 540)
        raw("empty data after the separator", type1_block(k, b""), 540)
        raw("block type 2", b"\x00\x02" + b"\x5a" * (k - 3 - len(di)) + b"\x00" + di, 524)
        raw("block type 0", b"\x00\x00" + b"\xff" * (k - 3 - len(di)) + b"\x00" + di, 524)
        raw("run stops at FE", b"\x00\x01" + b"\xff" * 10 + b"\xfe" + b"\xff" * (k - 14 - len(di)) + b"\x00" + di,
            524)
        raw("no separator", b"\x00\x01" + b"\xff" * (k - 2), 524)

        for label, value in (("value equal to n", a.n), ("value n + 1", a.n + 1),
                             ("value 2^(8k) - 1", (1 << (8 * k)) - 1)):
            strict.case(label, a, msg, value.to_bytes(k, "big"), 524, tmp)
        good = a.raw_sign(type1_block(k, di))
        strict.case("k + 1 bytes: 00 in front of a valid signature", a, msg, b"\x00" + good, 525, tmp)
        strict.save()
    finally:
        subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    main()
