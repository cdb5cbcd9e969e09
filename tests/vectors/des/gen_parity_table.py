#!/usr/bin/python3
"""Prints the 256-bit table of even-parity byte values used by
des_check_parity and des_set_odd_parity (toolkit/des_core.cpp): bit b of
byte b // 8 (least significant bit first) is set when byte value b has an
even number of one bits."""
table = [0] * 32
for b in range(256):
    if bin(b).count("1") % 2 == 0:
        table[b // 8] |= 1 << (b % 8)
rows = [", ".join("0x%02x" % v for v in table[i:i + 8]) for i in range(0, 32, 8)]
print("constexpr uint8_t kEvenParity[32] = {\n    " + ",\n    ".join(rows) + "};")
