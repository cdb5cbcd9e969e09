#!/usr/bin/python3
"""Writes tests/vectors/ec/mul_cases.txt: scalar multiplication answers.

Answers come from python3-cryptography (the Debian package, version 38) for
the curves it offers, and from plain affine arithmetic here for a small curve
of our own (a = 1, given with leading zero bytes).  The curve orders come from
the openssl command line through toolkit/gen_ec_curves.py.

python3-cryptography only derives k*G for 0 < k < n, so k*Q for Q = r*G is
(k*r mod n)*G, and scalars at or above n are reduced first (the point at
infinity when n divides k).

Lines (hex, "-" for an empty scalar, "inf" for the point at infinity):
    curve NAME ID                      a built-in curve (ID its id)
    small P A B G N H BITS             the small curve, explicit
    big P A B G N H BITS               a random curve over a 4096-bit prime field (N and
                                       H are placeholders: its order is not known)
    point NAME LABEL ENCODED           a second point (Q = r*G, T2 of order 2, X0 with x = 0)
    mul NAME LABEL K ENCODED           K * point LABEL (G or a point line)

Run: /usr/bin/python3 tests/vectors/ec/gen_ec_cases.py
"""
import os
import random
import sys

from cryptography.hazmat.primitives.asymmetric import ec

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "toolkit"))
import gen_ec_curves  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "rsa"))
import gen_rsa_vectors  # noqa: E402

CURVES = [
    ("secp256k1", ec.SECP256K1()),
    ("prime192v1", ec.SECP192R1()),
    ("secp224r1", ec.SECP224R1()),
    ("prime256v1", ec.SECP256R1()),
    ("secp384r1", ec.SECP384R1()),
    ("secp521r1", ec.SECP521R1()),
    ("brainpoolP256r1", ec.BrainpoolP256R1()),
    ("brainpoolP384r1", ec.BrainpoolP384R1()),
    ("brainpoolP512r1", ec.BrainpoolP512R1()),
]
# Random d -> Q cases per curve beyond the table of special scalars.
RANDOM_CASES = 6


def encode(point, field_bytes):
    if point is None:
        return "inf"
    x, y = point
    return "04" + x.to_bytes(field_bytes, "big").hex() + y.to_bytes(field_bytes, "big").hex()


def scalar_hex(k, length=None):
    if length is None:
        length = max(1, (k.bit_length() + 7) // 8)
    return k.to_bytes(length, "big").hex()


def special_scalars(n, bits, rng):
    """(hex, value) pairs: the table of scalars every routine must get right."""
    fb = (bits + 7) // 8
    out = [("00", 0), ("-", 0), ("000000", 0)]
    for k in (1, 2, 3, 4, n - 1, n, n + 1, 2 * n, 31, 63, (1 << bits) - 1, 5, 6, 8, 10, 14, 50):
        out.append((scalar_hex(k), k))
    r = rng.randrange(1, n)
    out.append(("0000" + scalar_hex(r), r))          # leading zero bytes
    out.append(("01" + "00" * (fb - 1), 1 << (8 * (fb - 1))))  # only the first byte nonzero
    long_k = rng.randrange(1 << (8 * fb + 16), 1 << (8 * fb + 24))
    out.append((scalar_hex(long_k), long_k))          # longer than the field
    out.append((scalar_hex(2 * n + 3), 2 * n + 3))
    return out


def crypto_mul(curve, n, k):
    k %= n
    if k == 0:
        return None
    pub = ec.derive_private_key(k, curve).public_key().public_numbers()
    return (pub.x, pub.y)


# ---- the small curve, plain affine arithmetic -------------------------------

SMALL_P = (1 << 17) - 1  # prime


def small_add(P, Q, a, p):
    if P is None:
        return Q
    if Q is None:
        return P
    (x1, y1), (x2, y2) = P, Q
    if x1 == x2 and (y1 + y2) % p == 0:
        return None
    if P == Q:
        lam = (3 * x1 * x1 + a) * pow(2 * y1, -1, p) % p
    else:
        lam = (y2 - y1) * pow(x2 - x1, -1, p) % p
    x3 = (lam * lam - x1 - x2) % p
    return (x3, (lam * (x1 - x3) - y1) % p)


def small_mul(k, P, a, p):
    R = None
    while k:
        if k & 1:
            R = small_add(R, P, a, p)
        P = small_add(P, P, a, p)
        k >>= 1
    return R


def is_prime(n):
    if n < 2:
        return False
    i = 2
    while i * i <= n:
        if n % i == 0:
            return False
        i += 1
    return True


def small_curve():
    """y^2 = x^3 + x + b over SMALL_P with a prime number of points."""
    p, a = SMALL_P, 1
    squares = [0] * p
    for y in range(1, p):
        squares[y * y % p] = 1
    for b in range(1, 200):
        if (4 * a ** 3 + 27 * b * b) % p == 0:
            continue
        count = 1  # the point at infinity
        for x in range(p):
            v = (x * x * x + a * x + b) % p
            count += 1 if v == 0 else (2 if squares[v] else 0)
        if is_prime(count):
            break
    x = 2
    while True:
        v = (x * x * x + a * x + b) % p
        y = pow(v, (p + 1) // 4, p)
        if y * y % p == v and y != 0:
            return b, (x, y), count
        x += 1


# ---- a root of x^3 + a*x + b mod p: the points (x0, 0) of order 2 -----------

def poly_mod(f, g, p):
    """f mod g; polynomials as coefficient lists, lowest first; g monic."""
    f = f[:]
    while len(f) >= len(g):
        c = f[-1]
        if c:
            for i in range(len(g)):
                f[len(f) - len(g) + i] = (f[len(f) - len(g) + i] - c * g[i]) % p
        f.pop()
    while f and f[-1] == 0:
        f.pop()
    return f


def poly_mul_mod(f, g, m, p):
    out = [0] * (len(f) + len(g) - 1) if f and g else []
    for i, x in enumerate(f):
        for j, y in enumerate(g):
            out[i + j] = (out[i + j] + x * y) % p
    return poly_mod(out, m, p)


def poly_pow_mod(base, e, m, p):
    result, b = [1], poly_mod(base, m, p)
    while e:
        if e & 1:
            result = poly_mul_mod(result, b, m, p)
        b = poly_mul_mod(b, b, m, p)
        e >>= 1
    return result


def poly_gcd(f, g, p):
    while g and g[-1] == 0:
        g = g[:-1]
    while g:
        inv = pow(g[-1], -1, p)
        g = [x * inv % p for x in g]
        f, g = g, poly_mod(f, g, p)
    return f


def cubic_root(a, b, p, rng):
    f = [b % p, a % p, 0, 1]
    xp = poly_pow_mod([0, 1], p, f, p)
    g = poly_gcd(f, [(c - d) % p for c, d in zip(xp + [0] * 4, [0, 1, 0, 0])], p)
    while len(g) > 2:  # split by a random shift
        d = rng.randrange(p)
        h = poly_pow_mod([d, 1], (p - 1) // 2, g, p)
        h = (h + [0] * len(g))[:len(g)]
        h[0] = (h[0] - 1) % p
        while h and h[-1] == 0:
            h.pop()
        s = poly_gcd(g[:], h, p) if h else g
        if 1 < len(s) < len(g):
            g = s
    inv = pow(g[1], -1, p)
    return (-g[0] * inv) % p


def order_two_point(name, rng):
    c = gen_ec_curves.curve_params(name)
    p = int.from_bytes(c["p"], "big")
    a = int.from_bytes(c["a"], "big")
    b = int.from_bytes(c["b"], "big")
    x0 = cubic_root(a, b, p, rng)
    assert (x0 ** 3 + a * x0 + b) % p == 0
    return (x0, 0), (c["bits"] + 7) // 8


# ---- a curve over a 4096-bit field, the largest size the parameters take ----

SMALL_PRIMES = [q for q in range(3, 2000) if is_prime(q)]


def probable_prime(n):
    """Trial division first (most candidates end there), then Miller-Rabin."""
    return not any(n % q == 0 for q in SMALL_PRIMES) and gen_rsa_vectors.is_probable_prime(n)


def big_curve(rng, bits=4096):
    while True:
        p = rng.getrandbits(bits) | (1 << (bits - 1)) | 1
        if probable_prime(p):
            break
    a = rng.randrange(p)
    g = (rng.randrange(p), rng.randrange(p))  # b follows from the point
    b = (g[1] * g[1] - g[0] ** 3 - a * g[0]) % p
    return p, a, b, g


def main():
    rng = random.Random(20261226)
    lines = ["# Generated by gen_ec_cases.py; see the docstring for the format."]
    for name, curve in CURVES:
        c = gen_ec_curves.curve_params(name)
        n = int.from_bytes(c["n"], "big")
        bits = c["bits"]
        fb = (bits + 7) // 8
        cid = 4096 + gen_ec_curves.CURVES.index(name)
        lines.append("curve %s %d" % (name, cid))
        r = rng.randrange(2, n)
        q = crypto_mul(curve, n, r)
        lines.append("point %s Q %s" % (name, encode(q, fb)))
        for khex, k in special_scalars(n, bits, rng):
            lines.append("mul %s G %s %s" % (name, khex, encode(crypto_mul(curve, n, k), fb)))
            lines.append("mul %s Q %s %s" % (name, khex, encode(crypto_mul(curve, n, k * r), fb)))
        for _ in range(RANDOM_CASES):
            k = rng.randrange(1, n)
            lines.append("mul %s G %s %s" % (name, scalar_hex(k), encode(crypto_mul(curve, n, k), fb)))
        # The point with x = 0 where b is a square (p = 3 mod 4 on these):
        # its multiples 1 and n + 1 are itself, with an all-zero X half.
        p = int.from_bytes(c["p"], "big")
        b = int.from_bytes(c["b"], "big")
        if name in ("prime256v1", "secp384r1") and pow(b, (p - 1) // 2, p) == 1:
            y = pow(b, (p + 1) // 4, p)
            x0 = encode((0, y), fb)
            lines.append("point %s X0 %s" % (name, x0))
            for k in (1, n + 1, 2 * n + 1):
                lines.append("mul %s X0 %s %s" % (name, scalar_hex(k), x0))
            lines.append("mul %s X0 %s inf" % (name, scalar_hex(n)))

    for name in ("secp112r2", "secp128r2"):
        t, fb = order_two_point(name, rng)
        cid = 4096 + gen_ec_curves.CURVES.index(name)
        lines.append("curve %s %d" % (name, cid))
        lines.append("point %s T2 %s" % (name, encode(t, fb)))
        for k in (1, 2, 3, 4, 5):
            lines.append("mul %s T2 %s %s" % (name, scalar_hex(k), encode(t if k % 2 else None, fb)))

    b, g, n = small_curve()
    p, a = SMALL_P, 1
    bits = p.bit_length()
    fb = (bits + 7) // 8
    lines.append("small %s %s %s %s %s 01 %d" % (
        scalar_hex(p), "00000001",  # a = 1 with leading zero bytes
        scalar_hex(b, fb), encode(g, fb), scalar_hex(n), bits))
    r = rng.randrange(2, n)
    q = small_mul(r, g, a, p)
    lines.append("point small Q %s" % encode(q, fb))
    for khex, k in special_scalars(n, bits, rng):
        lines.append("mul small G %s %s" % (khex, encode(small_mul(k, g, a, p), fb)))
        lines.append("mul small Q %s %s" % (khex, encode(small_mul(k, q, a, p), fb)))
    for _ in range(RANDOM_CASES):
        k = rng.randrange(1, n)
        lines.append("mul small G %s %s" % (scalar_hex(k), encode(small_mul(k, g, a, p), fb)))

    p, a, b, g = big_curve(random.Random(4096))
    fb = 512
    lines.append("big %s %s %s %s 01 01 4096" % (scalar_hex(p), scalar_hex(a, fb), scalar_hex(b, fb),
                                                encode(g, fb)))
    for k in (1, 2, 3, 5, 0xB7):
        lines.append("mul big G %s %s" % (scalar_hex(k), encode(small_mul(k, g, a, p), fb)))

    with open(os.path.join(HERE, "mul_cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
