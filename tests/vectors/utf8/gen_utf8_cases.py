#!/usr/bin/python3
"""Writes utf8_cases.txt: UTF-8 inputs and the UTF-16LE that Python makes of them.

Python's decoder with 'surrogatepass' accepts exactly the well-formed UTF-8 of
at most four bytes up to U+10FFFF, with the three-byte forms of the
surrogates; anything it refuses is written as ERROR.  One case per line:

    <name> <input hex or -> <UTF-16LE hex, - for empty, or ERROR>

Run: /usr/bin/python3 tests/vectors/utf8/gen_utf8_cases.py
"""
import os
import random


def expected(data):
    try:
        return data.decode('utf-8', 'surrogatepass').encode('utf-16-le', 'surrogatepass').hex() or '-'
    except UnicodeDecodeError:
        return 'ERROR'


def fixed_cases():
    four = bytes.fromhex('f09f9880')  # U+1F600
    cases = [
        ('empty', b''),
        ('ascii', b'Hello, world'),
        ('nul', b'a\x00b'),
        ('two_byte', 'é'.encode()),
        ('three_byte', '€'.encode()),
        ('four_byte', four),
        ('max_code_point', bytes.fromhex('f48fbfbf')),
        ('above_max_f490', bytes.fromhex('f4908080')),
        ('lead_f5', bytes.fromhex('f5808080')),
        ('surrogate_d800', bytes.fromhex('eda080')),
        ('surrogate_dfff', bytes.fromhex('edbfbf')),
        ('surrogate_pair_cesu', bytes.fromhex('eda080edb080')),
        ('overlong_c080', bytes.fromhex('c080')),
        ('overlong_c1bf', bytes.fromhex('c1bf')),
        ('overlong_e08080', bytes.fromhex('e08080')),
        ('overlong_e09fbf', bytes.fromhex('e09fbf')),
        ('overlong_f08080', bytes.fromhex('f0808080')),
        ('overlong_f08fbfbf', bytes.fromhex('f08fbfbf')),
        ('lone_continuation', b'\x80'),
        ('lone_continuation_bf', b'a\xbfb'),
        ('bad_continuation_f441', bytes.fromhex('f4418080')),
        ('bad_continuation_e241', bytes.fromhex('e24141')),
        ('bad_third_byte', bytes.fromhex('e282') + b'A'),
        ('five_byte', bytes.fromhex('f888808080')),
        ('six_byte', bytes.fromhex('fc8480808080')),
        ('byte_fe', b'a\xfe' + b'bcdefg'),
        ('byte_ff', b'\xff' + b'abcdef'),
        ('truncated_e2_end', b'abc\xe2'),
        ('truncated_e282_end', b'abc\xe2\x82'),
        ('truncated_c3_end', b'\xc3'),
        ('truncated_f09f_end', b'x\xf0\x9f'),
        ('truncated_f09f98_end', b'x\xf0\x9f\x98'),
        ('f8_last_four', b'ab\xf8\x80\x80'),
        ('fc_last_five', b'ab\xfc\x80\x80\x80\x80'),
        ('fb_then_ascii', b'\xfb' + b'abcdefgh'),
    ]
    for n in (255, 256, 511, 512):
        cases.append(('ascii%d_then_four' % n, b'a' * n + four))
        cases.append(('ascii%d_then_three' % n, b'b' * n + '€'.encode()))
    cases.append(('ascii300', bytes(range(32, 127)) * 3 + b'abcdefghijklmno'))
    cases.append(('cjk', '漢字かな交じり文'.encode() * 40))
    cases.append(('emoji', ''.join(chr(0x1F600 + i) for i in range(80)).encode()))
    return cases


def random_case(rng):
    kind = rng.randrange(4)
    if kind == 0:  # random bytes, mostly high
        return bytes(rng.randrange(256) for _ in range(rng.randrange(12)))
    # valid text of mixed lengths, possibly damaged
    out = bytearray()
    for _ in range(rng.randrange(1, 300 if rng.randrange(8) == 0 else 12)):
        r = rng.randrange(10)
        if r < 3:
            cp = rng.randrange(0x80)
        elif r < 5:
            cp = rng.randrange(0x80, 0x800)
        elif r < 7:
            cp = rng.randrange(0x800, 0x10000)
        else:
            cp = rng.randrange(0x10000, 0x110000)
        out += chr(cp).encode('utf-8', 'surrogatepass')
    if kind >= 2 and out:
        for _ in range(rng.randrange(1, 3)):
            if not out:
                break
            op = rng.randrange(3)
            i = rng.randrange(len(out))
            if op == 0:
                out[i] = rng.randrange(256)
            elif op == 1:
                del out[i]
            else:
                out = out[:i]
    return bytes(out)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    rng = random.Random(20261226)
    lines = ['# made by gen_utf8_cases.py: name input(hex, - empty) utf16le(hex, - empty, or ERROR)']
    for name, data in fixed_cases():
        lines.append('%s %s %s' % (name, data.hex() or '-', expected(data)))
    for i in range(3000):
        data = random_case(rng)
        lines.append('random%d %s %s' % (i, data.hex() or '-', expected(data)))
    with open(os.path.join(here, 'utf8_cases.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
