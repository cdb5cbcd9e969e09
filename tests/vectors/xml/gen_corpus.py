#!/usr/bin/python3
"""Writes the XML reader's oracle corpus: corpus/NNN.xml and expected.txt.

Run from anywhere: /usr/bin/python3 tests/vectors/xml/gen_corpus.py
Every document is checked with `xmllint --noout --huge` (libxml2-utils) and
the expected table comes from Python's expat (no namespace processing, only
the attributes written in the document).  The documents stay inside what the
reader matches exactly: no CR, no tab, newline or '>' in attribute values, a
leaf holds either text with references or one CDATA section with blanks
around it, and references have at most 7 digits.

expected.txt, one block per document (strings as UTF-8 hex, "-" when empty):
  doc NAME COUNT
  e PARENT NAME TEXT NATTR (ATTRNAME ATTRVALUE)...   one line per element, in document order
  w WRITTEN                                          WriteXmlSubtree of the document element
"""
import os
import random
import subprocess
import sys
import xml.parsers.expat

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus")
COUNT = 220
sys.setrecursionlimit(50000)

rng = random.Random(20261226)

NAMES = ["a", "b", "item", "row", "x-y", "n.1", "_u", "ns:tag", "data", "\u00e9l\u00e9ment", "\u6570\u636e",
         "Key", "v2", "long_element_name_with_parts"]
ATTRS = ["id", "k", "name", "x:lang", "value", "a-b", "\u00e9", "c.d", "t"]
PLAIN = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:!?-_=+*/()[]{}|~^%$#@"
WIDE = ["\u00e9", "\u00df", "\u6570", "\u3042", "\U0001F600", "\U00010348", "\u20ac"]


def ref_for(ch):
    cp = ord(ch)
    form = rng.randrange(4)
    if form == 0:
        return "&#%d;" % cp
    if form == 1:
        return "&#x%X;" % cp
    if form == 2:
        return "&#x%x;" % cp
    digits = "%d" % cp
    return "&#%s;" % digits.rjust(min(7, len(digits) + rng.randrange(3)), "0")


def text_piece(allow_newline, quote=None):
    """Returns (source, value) of a short run of character data."""
    src, val = [], []
    for _ in range(rng.randrange(1, 12)):
        r = rng.random()
        if r < 0.55:
            ch = rng.choice(PLAIN)
            src.append(ch)
            val.append(ch)
        elif r < 0.65:
            ch = rng.choice(WIDE)
            src.append(ch)
            val.append(ch)
        elif r < 0.8:
            name, ch = rng.choice([("lt", "<"), ("gt", ">"), ("amp", "&"), ("apos", "'"), ("quot", '"')])
            src.append("&%s;" % name)
            val.append(ch)
        elif r < 0.9:
            ch = rng.choice(["A", "\u00e9", "\u3042", "\U0001F600", "\U0010FFFF", "<", "&", ">", "\t", "\n"])
            src.append(ref_for(ch))
            val.append(ch)
        else:
            if quote is None:
                ch = rng.choice(["'", '"', ">"] + (["\n", "\t"] if allow_newline else []))
            else:
                ch = "'" if quote == '"' else '"'
            src.append(ch)
            val.append(ch)
    return "".join(src), "".join(val)


def attr_list():
    out = []
    names = rng.sample(ATTRS, rng.randrange(0, 4))
    for n in names:
        quote = rng.choice(['"', "'"])
        src, _ = text_piece(False, quote) if rng.random() < 0.9 else ("", "")
        eq = rng.choice(["=", " = ", "=", "= "])
        out.append(" %s%s%s%s%s" % (n, eq, quote, src, quote))
    return "".join(out) + rng.choice(["", "", " "])


def misc():
    return rng.choice(["<!-- note -->", "<?proc some data?>", "<!--x-->", "\n  ", " ", "<?p?>"])


def element(depth, max_depth):
    name = rng.choice(NAMES)
    attrs = attr_list()
    r = rng.random()
    if depth >= max_depth or r < 0.3:
        # A leaf: empty, text, or one CDATA section with blanks around it.
        kind = rng.randrange(4)
        if kind == 0:
            return "<%s%s/>" % (name, attrs)
        if kind == 1:
            return "<%s%s></%s>" % (name, attrs, name)
        if kind == 2:
            src = "".join(text_piece(True)[0] for _ in range(rng.randrange(1, 4)))
            return "<%s%s>%s</%s>" % (name, attrs, src, name)
        body = "".join(rng.choice(PLAIN + "<&>\n'\"") for _ in range(rng.randrange(0, 20)))
        body = body.replace("]]>", "")
        return "<%s%s>%s<![CDATA[%s]]>%s</%s>" % (name, attrs, rng.choice(["", " ", "\n  "]), body,
                                                  rng.choice(["", " ", "\n"]), name)
    parts = []
    for _ in range(rng.randrange(1, 5)):
        if rng.random() < 0.5:
            parts.append(rng.choice([misc(), text_piece(True)[0]]))
        parts.append(element(depth + 1, max_depth))
    if rng.random() < 0.5:
        parts.append(text_piece(True)[0])
    return "<%s%s>%s</%s%s>" % (name, attrs, "".join(parts), name, rng.choice(["", " ", "\n"]))


def deep(levels):
    name = rng.choice(["d", "deep", "n"])
    return "<%s>" % name * levels + "leaf &amp; end" + "</%s>" % name * levels


def prolog(encoding):
    parts = []
    if rng.random() < 0.7:
        enc = ""
        if rng.random() < 0.5:
            enc = ' encoding="%s"' % ("UTF-16" if encoding == "utf16" else "UTF-8")
        parts.append('<?xml version="1.0"%s?>\n' % enc if rng.random() < 0.5 else "<?xml version='1.0'%s?>" % enc)
    for _ in range(rng.randrange(0, 3)):
        parts.append(misc())
    return "".join(parts)


def doctype(root):
    form = rng.randrange(3)
    if form == 0:
        return ""
    if form == 1:
        return "<!DOCTYPE %s>\n" % root
    return "<!DOCTYPE %s [\n  <!ELEMENT %s ANY>\n  <!-- subset note -->\n  <?pi in subset?>\n]>\n" % (root, root)


# Written by hand, after the random documents: comments that open with "-"
# or ">", and comments and processing instructions in an internal subset that
# hold brackets, quotes or '>'.  A comment stands only where its element has
# child elements, so that its text stays "".
FIXED = [
    "<r><!--><x/>--><y/></r>",
    "<r><!---><x/>--><y a='1'/></r>",
    "<!--><x/>--><r/>",
    "<!---><x/>--><!--->--><r><!--->-><--><y/></r>",
    "<!DOCTYPE r [<!-- [ -->]><r/>",
    "<!DOCTYPE r [<!-- 'x -->]><r/>",
    '<!DOCTYPE r [<!-- "x -->]><r/>',
    "<!DOCTYPE r [<!-- ] > -->]><r><!-- ]> --><x/></r>",
    "<!DOCTYPE r [\n  <!ELEMENT r ANY>\n  <!-- ' [ \" -->\n  <?pi [ 'x ?>\n  <?p ]>?>\n]>\n<r k='v'>t</r>",
    "<!DOCTYPE r [<!ATTLIST r a CDATA \"[ -->\"><!--]-->]><r><x/></r>",
]


def build(i):
    if i >= COUNT:
        return FIXED[i - COUNT].encode("utf-8")
    encoding = ["utf8", "utf8bom", "utf16"][i % 3]
    if i % 50 == 7:
        body = deep([1500, 2500, 3500, 4000, 3000][i // 50])
    else:
        body = element(0, rng.randrange(1, 6))
    root = body[1:].split(">")[0].split("/")[0].split(" ")[0]
    text = prolog(encoding) + doctype(root) + body + "".join(misc() for _ in range(rng.randrange(0, 3)))
    if encoding == "utf16":
        data = b"\xff\xfe" + text.encode("utf-16-le")
    elif encoding == "utf8bom":
        data = b"\xef\xbb\xbf" + text.encode("utf-8")
    else:
        data = text.encode("utf-8")
    return data


class Table:
    """The element table from expat events."""

    def __init__(self, data):
        self.elements = []  # [parent, name, attrs, segments, has_children]
        self.stack = [0]
        self.in_cdata = False
        p = xml.parsers.expat.ParserCreate()
        p.ordered_attributes = True
        p.specified_attributes = True
        p.StartElementHandler = self.start
        p.EndElementHandler = self.end
        p.CharacterDataHandler = self.chars
        p.StartCdataSectionHandler = self.cdata_start
        p.EndCdataSectionHandler = self.cdata_end
        p.Parse(data, True)

    def start(self, name, attrs):
        parent = self.stack[-1]
        if parent:
            self.elements[parent - 1][4] = True
        pairs = list(zip(attrs[0::2], attrs[1::2]))
        self.elements.append([parent, name, pairs, [], False])
        self.stack.append(len(self.elements))

    def end(self, name):
        self.stack.pop()

    def chars(self, data):
        top = self.stack[-1]
        if top:
            segs = self.elements[top - 1][3]
            if segs and segs[-1][0] == self.in_cdata:
                segs[-1][1] += data
            else:
                segs.append([self.in_cdata, data])

    def cdata_start(self):
        self.in_cdata = True
        top = self.stack[-1]
        self.elements[top - 1][3].append([True, ""])

    def cdata_end(self):
        self.in_cdata = False

    def text(self, e):
        _, _, _, segs, has_children = e
        if has_children:
            return ""
        first = [s for s in segs if not (not s[0] and s[1].strip(" \t\n") == "")]
        if first and first[0][0]:
            return first[0][1]
        return "".join(s[1] for s in segs)


def escape(s):
    return s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def written(table):
    children = {}
    for i, e in enumerate(table.elements, 1):
        children.setdefault(e[0], []).append(i)
    out = []
    # Iterative walk: (index, closing)
    todo = [(1, False)]
    while todo:
        i, closing = todo.pop()
        e = table.elements[i - 1]
        if closing:
            out.append("</%s>" % e[1])
            continue
        out.append("<%s>%s" % (e[1], escape(table.text(e))))
        todo.append((i, True))
        for c in reversed(children.get(i, [])):
            todo.append((c, False))
    return "".join(out)


def hx(s):
    return s.encode("utf-8").hex() if s else "-"


def main():
    os.makedirs(OUT, exist_ok=True)
    for f in os.listdir(OUT):
        os.remove(os.path.join(OUT, f))
    lines = []
    for i in range(COUNT + len(FIXED)):
        data = build(i)
        name = "%03d.xml" % i
        path = os.path.join(OUT, name)
        with open(path, "wb") as f:
            f.write(data)
        check = subprocess.run(["xmllint", "--noout", "--huge", path], capture_output=True)
        if check.returncode != 0:
            sys.exit("xmllint rejects %s: %s" % (name, check.stderr.decode()))
        table = Table(data)
        lines.append("doc %s %d" % (name, len(table.elements)))
        for e in table.elements:
            fields = ["e", str(e[0]), hx(e[1]), hx(table.text(e)), str(len(e[2]))]
            for k, v in e[2]:
                fields += [hx(k), hx(v)]
            lines.append(" ".join(fields))
        lines.append("w " + hx(written(table)))
    with open(os.path.join(HERE, "expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote %d documents" % (COUNT + len(FIXED)))


if __name__ == "__main__":
    main()
