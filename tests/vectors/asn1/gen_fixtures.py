#!/usr/bin/env python3
"""Makes (or, with --check, verifies) the ASN.1 codec fixtures with pyasn1.

The fixtures are encodings of fixed values made by an independent encoder:
  record_full.der  Record with every member present (DER)
  record_min.der   Record with the DEFAULT member at its default, the
                   OPTIONAL member absent and empty SET OF / SEQUENCE OF (DER)
  record_full.cer  record_full in CER: indefinite lengths for constructed
                   elements (read by the BER decoder; equals our output when
                   every group is marked indefinite)
  attrs.der        the SET of two tagged INTEGERs alone, sorted by tag (DER)
The test tests/toolkit/asn1_fixtures.cpp holds the same values.  --check also
runs `openssl asn1parse` over the DER files when openssl is installed.

Record ::= SEQUENCE {
  version  INTEGER DEFAULT 0,
  id       OBJECT IDENTIFIER,
  name     [0] EXPLICIT OCTET STRING,
  flags    [1] IMPLICIT OCTET STRING OPTIONAL,
  attrs    SET { a [2] IMPLICIT INTEGER, b [1] IMPLICIT INTEGER },
  values   SET OF OCTET STRING,
  items    SEQUENCE OF INTEGER,
  inner    [3] IMPLICIT SEQUENCE { x INTEGER, y BIT STRING } }
"""
import os
import shutil
import subprocess
import sys

from pyasn1.codec.cer import encoder as cer
from pyasn1.codec.der import encoder as der
from pyasn1.type import namedtype, tag, univ

HERE = os.path.dirname(os.path.abspath(__file__))


def ctx(n, constructed=False):
    fmt = tag.tagFormatConstructed if constructed else tag.tagFormatSimple
    return tag.Tag(tag.tagClassContext, fmt, n)


class Attrs(univ.Set):
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('a', univ.Integer().subtype(implicitTag=ctx(2))),
        namedtype.NamedType('b', univ.Integer().subtype(implicitTag=ctx(1))))


class Values(univ.SetOf):
    componentType = univ.OctetString()


class Items(univ.SequenceOf):
    componentType = univ.Integer()


class Inner(univ.Sequence):
    tagSet = univ.Sequence.tagSet.tagImplicitly(ctx(3, True))
    componentType = namedtype.NamedTypes(
        namedtype.NamedType('x', univ.Integer()),
        namedtype.NamedType('y', univ.BitString()))


class Record(univ.Sequence):
    componentType = namedtype.NamedTypes(
        namedtype.DefaultedNamedType('version', univ.Integer(0)),
        namedtype.NamedType('id', univ.ObjectIdentifier()),
        namedtype.NamedType('name', univ.OctetString().subtype(explicitTag=ctx(0, True))),
        namedtype.OptionalNamedType('flags', univ.OctetString().subtype(implicitTag=ctx(1))),
        namedtype.NamedType('attrs', Attrs()),
        namedtype.NamedType('values', Values()),
        namedtype.NamedType('items', Items()),
        namedtype.NamedType('inner', Inner()))


def attrs(a, b):
    s = Attrs()
    s['a'] = a
    s['b'] = b
    return s


def record(full):
    r = Record()
    if full:
        r['version'] = 2
    r['id'] = univ.ObjectIdentifier('1.2.840.113549.1.1.1')
    r['name'] = univ.OctetString(b'tkcrypt').subtype(explicitTag=ctx(0, True))
    if full:
        r['flags'] = univ.OctetString(bytes([0x80, 0x01])).subtype(implicitTag=ctx(1))
    r['attrs'] = attrs(300, 5)
    vals = Values()
    items = Items()
    if full:
        # Given out of order: DER sorts the SET OF by encoding.
        for v in (b'\x02', b'\x01', b'\x01\x00', b'\x01'):
            vals.append(univ.OctetString(v))
        for v in (7, 128, 0, 65535):
            items.append(v)
    r['values'] = vals
    r['items'] = items
    inner = Inner()
    inner['x'] = 0x7FFFFFFF if full else 0
    # 5 bits 11111 (03 02 03 F8), or no bits at all (03 01 00).
    inner['y'] = univ.BitString(binValue='11111' if full else '')
    r['inner'] = inner
    return r


def record_sorted_values():
    # CER streams SET OF members in order; keep the values sorted here.
    r = record(True)
    vals = Values()
    for v in (b'\x01', b'\x01', b'\x02', b'\x01\x00'):
        vals.append(univ.OctetString(v))
    r['values'] = vals
    return r


def fixtures():
    return {
        'record_full.der': der.encode(record(True)),
        'record_min.der': der.encode(record(False)),
        'record_full.cer': cer.encode(record_sorted_values()),
        'attrs.der': der.encode(attrs(300, 5)),
    }


def main():
    check = '--check' in sys.argv
    status = 0
    for name, data in fixtures().items():
        path = os.path.join(HERE, name)
        if check:
            with open(path, 'rb') as f:
                if f.read() != data:
                    print('MISMATCH', name)
                    status = 1
            if name.endswith('.der') and shutil.which('openssl'):
                subprocess.run(['openssl', 'asn1parse', '-inform', 'DER', '-in', path],
                               check=True, stdout=subprocess.DEVNULL)
        else:
            with open(path, 'wb') as f:
                f.write(data)
        print(name, data.hex())
    return status


if __name__ == '__main__':
    sys.exit(main())
