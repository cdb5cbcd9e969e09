#!/usr/bin/python3
"""Writes set_order.txt: SETs and SET OFs whose members are given in an order
that is not DER's, with pyasn1's DER encoding of each as the expected bytes.

Each record: `case` (a name), `kind` (set or setof), one `member` line per
member in template order (the member's own DER encoding), and `der` (pyasn1's
DER of the whole SET).  Run: /usr/bin/python3 tests/vectors/asn1/gen_set_order.py
"""
import os

from pyasn1.codec.der import encoder
from pyasn1.type import namedtype, tag, univ

here = os.path.dirname(os.path.abspath(__file__))


def implicit(t, cls, number, constructed=False):
    fmt = tag.tagFormatConstructed if constructed else tag.tagFormatSimple
    return t.subtype(implicitTag=tag.Tag(cls, fmt, number))


def seq_of_int(v):
    s = univ.Sequence(componentType=namedtype.NamedTypes(namedtype.NamedType("x", univ.Integer())))
    s["x"] = v
    return s


def tagged_seq(cls, number, v):
    t = univ.Sequence(componentType=namedtype.NamedTypes(namedtype.NamedType("x", univ.Integer())))
    t = t.subtype(implicitTag=tag.Tag(cls, tag.tagFormatConstructed, number))
    t["x"] = v
    return t


CTX, APP, PRIV = tag.tagClassContext, tag.tagClassApplication, tag.tagClassPrivate

# Members as (pyasn1 value) in template order; the SET's DER is pyasn1's.
SETS = {
    # A constructed and a primitive member: whole-encoding order would put
    # the primitive [3] (0x83) before the constructed [2] (0xA2).
    "constructed_and_primitive": [implicit(univ.Integer(5), CTX, 3), tagged_seq(CTX, 2, 7)],
    "constructed_and_primitive_tag_order": [tagged_seq(CTX, 2, 7), implicit(univ.Integer(5), CTX, 3)],
    # Every class: universal, application, context, private.
    "classes": [
        implicit(univ.Integer(1), PRIV, 1),
        tagged_seq(APP, 3, 2),
        univ.Integer(3),
        implicit(univ.OctetString(b"\x04"), CTX, 0),
        univ.Boolean(True),
        tagged_seq(CTX, 30, 6),
    ],
    # High tag numbers: [300] primitive (9F 82 2C) against [200] constructed
    # (BF 81 48), [31] (9F 1F) and [30] (9E) below both.
    "high_tags": [
        implicit(univ.Integer(300), CTX, 300),
        tagged_seq(CTX, 200, 1),
        implicit(univ.Integer(31), CTX, 31),
        implicit(univ.Integer(30), CTX, 30),
    ],
}

SETOFS = {
    # Same tag, different lengths: ordered by their whole encodings.
    "octets": [univ.OctetString(b"\x02"), univ.OctetString(b"\x01\x01"), univ.OctetString(b"\x01"),
               univ.OctetString(b"\x01\x00")],
    "integers": [univ.Integer(256), univ.Integer(-1), univ.Integer(2), univ.Integer(1)],
}


def set_of(members):
    names = ["m%d" % i for i in range(len(members))]
    t = univ.Set(componentType=namedtype.NamedTypes(
        *[namedtype.NamedType(n, m.clone()) for n, m in zip(names, members)]))
    for n, m in zip(names, members):
        t[n] = m
    return t


with open(os.path.join(here, "set_order.txt"), "w") as f:
    f.write("# made by gen_set_order.py with pyasn1's DER encoder\n")
    for name, members in SETS.items():
        f.write("\ncase = %s\nkind = set\n" % name)
        for m in members:
            f.write("member = %s\n" % encoder.encode(m).hex())
        f.write("der = %s\n" % encoder.encode(set_of(members)).hex())
    for name, members in SETOFS.items():
        f.write("\ncase = %s\nkind = setof\n" % name)
        for m in members:
            f.write("member = %s\n" % encoder.encode(m).hex())
        t = univ.SetOf(componentType=members[0].clone())
        for i, m in enumerate(members):
            t[i] = m
        f.write("der = %s\n" % encoder.encode(t).hex())
