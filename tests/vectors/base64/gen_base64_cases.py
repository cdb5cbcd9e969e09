#!/usr/bin/python3
"""Writes base64_cases.txt: base64 texts and the bytes Python's decoder makes
of the part a decoder accepts that skips ASCII white space (space, tab, CR,
LF) and stops at the first other character outside the alphabet.

The white space is removed first; the accepted prefix of the rest loses a
final lone character (it carries no whole byte) and is padded with '=' to a
multiple of four for base64.b64decode, which refuses unpadded text.  Besides
random, cut, unpadded and interrupted texts there are wrapped ones: lines of
64 or 76 characters joined by LF or CR LF.  One case per line:

    <name> <text hex or -> <decoded hex or ->

Run: /usr/bin/python3 tests/vectors/base64/gen_base64_cases.py
"""
import base64
import os
import random

ALPHABET = b'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'


def expected(text):
    text = bytes(b for b in text if b not in b' \t\r\n')
    n = 0
    while n < len(text) and text[n] in ALPHABET:
        n += 1
    prefix = text[:n]
    if len(prefix) % 4 == 1:
        prefix = prefix[:-1]
    prefix += b'=' * (-len(prefix) % 4)
    return base64.b64decode(prefix, validate=True).hex() or '-'


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    rng = random.Random(4648)
    lines = ['# made by gen_base64_cases.py: name text(hex, - empty) decoded(hex, - empty)']
    stops = b'=\n\r \t\x00-_.*~\x7f\x80\xe9\xff'
    for i in range(1500):
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(60)))
        text = base64.b64encode(data)
        r = rng.randrange(4)
        if r == 1:    # cut anywhere
            text = text[:rng.randrange(len(text) + 1)]
        elif r == 2:  # a stop character somewhere, text after it
            i_ = rng.randrange(len(text) + 1)
            text = text[:i_] + bytes([rng.choice(stops)]) + text[i_:]
        elif r == 3:  # unpadded
            text = text.rstrip(b'=')
        lines.append('random%d %s %s' % (i, text.hex() or '-', expected(text)))
    # Wrapped: 64 (PEM) or 76 (MIME, the base64 tool) columns, LF or CR LF,
    # with or without a final line break; some with a stop character or
    # extra blanks put in.
    for i in range(400):
        data = bytes(rng.randrange(256) for _ in range(rng.randrange(400)))
        encoded = base64.b64encode(data)
        width = rng.choice([64, 76])
        eol = rng.choice([b'\n', b'\r\n'])
        text = eol.join(encoded[k:k + width] for k in range(0, len(encoded), width))
        if rng.randrange(2):
            text += eol
        r = rng.randrange(4)
        if r == 1:    # blanks anywhere
            for _ in range(rng.randrange(1, 4)):
                i_ = rng.randrange(len(text) + 1)
                text = text[:i_] + bytes([rng.choice(b' \t\r\n')]) + text[i_:]
        elif r == 2:  # a stop character somewhere
            i_ = rng.randrange(len(text) + 1)
            text = text[:i_] + bytes([rng.choice(stops)]) + text[i_:]
        lines.append('wrapped%d %s %s' % (i, text.hex() or '-', expected(text)))
    with open(os.path.join(here, 'base64_cases.txt'), 'w') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()
