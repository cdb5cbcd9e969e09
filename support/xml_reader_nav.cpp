// XmlReader: the cursor, names, attributes and text, and the subtree writer.
#include <cstring>
#include <string>

#include "support/xml_reader.h"
#include "support/xml_reader_internal.h"

namespace {

// Appends code point v (1..0x10FFFF) in UTF-8.
void AppendUtf8(std::string &out, uint32_t v) {
  // One byte holds seven bits; each longer form below adds continuation bytes of six bits, so the
  // limits are 2^7, 2^11 and 2^16.
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    // U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | ((v >> 6) & 0x1F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | ((v >> 12) & 0xF));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    // U+1F600 becomes F0 9F 98 80.
    out += static_cast<char>(0xF0 | ((v >> 18) & 7));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

// Value of c as a digit of base (10 or 16), or -1.
int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16) {
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  }
  return -1;
}

// A cursor holding an empty, unquoted token, ready to scan from pos. It borrows the characters of
// text, so text must outlive it and stay unchanged while it is used.
XmlTokenCursor CursorAt(const std::string &text, int32_t pos) {
  return XmlTokenCursor{0, -1, pos, text.c_str(), 0};
}

}  // namespace

// ---------------------------------------------------------------- the cursor

bool XmlReader::StepNext() {
  int32_t next;
  if (currentIndex != 0) {
    if (!ValidElement(currentIndex)) return false;
    next = Record(currentIndex).nextSibling;
  } else {
    // Parent 0 is allowed here, unlike in ValidElement: record 0 is the virtual root, whose first
    // child is the document element.
    if (parentIndex < 0 || parentIndex >= usedRecords) return false;
    next = Record(parentIndex).firstChild;
  }
  // Index 0 means "none" and fails this test too. Nothing has been written yet, so a refused move
  // leaves the cursor as it was.
  if (!ValidElement(next)) return false;
  parentIndex = Record(next).parentElement;
  currentIndex = next;
  childIndex = 0;
  nodeKind = 1;
  return true;
}

// Shifts the three indices one level down without reading a record: parent 1, current 4, child 6
// becomes parent 4, current 6, child 0.
bool XmlReader::StepDown() {
  if (currentIndex == 0) return false;
  parentIndex = currentIndex;
  currentIndex = childIndex;
  childIndex = 0;
  nodeKind = currentIndex != 0;
  return true;
}

// The reverse shift. childIndex has to take currentIndex before that is overwritten, and the new
// parent comes from the record because the cursor keeps no stack.
bool XmlReader::StepUp() {
  if (!ValidElement(parentIndex)) return false;
  childIndex = currentIndex;
  currentIndex = parentIndex;
  parentIndex = Record(currentIndex).parentElement;
  nodeKind = 1;
  return true;
}

void XmlReader::RestartChildScan() {
  childIndex = 0;
  nodeKind = currentIndex != 0;
}

// ---------------------------------------------------------------- content

std::string XmlReader::CurrentName() const {
  return currentIndex == 0 ? std::string() : NameOfElement(currentIndex);
}

std::string XmlReader::CurrentText() const {
  return currentIndex == 0 ? std::string() : TextOf(currentIndex);
}

std::string XmlReader::CurrentAttribute(const char *name) const {
  return AttributeValueOf(currentIndex, name);
}

std::string XmlReader::AttributeNameAt(int32_t n) const {
  if (currentIndex == 0 || n < 0 || !ValidElement(currentIndex)) return std::string();
  const XmlElementRecord &rec = Record(currentIndex);
  // The offsets date from the last parse, while documentText may have been replaced by a shorter
  // text since; this keeps the scan from starting beyond its end.
  if (rec.tagEnd >= static_cast<int64_t>(documentText.size())) return std::string();
  XmlTokenCursor cursor = CursorAt(documentText, rec.tagStart + 1);
  // The cursor carries its scan position from round to round. In <e a="1" b="2"> round 0 skips e
  // and stops at a; round 1 skips '=', passes "1" and stops at b.
  for (int32_t i = 0; i <= n; ++i) {
    if (!LocateAttribute(cursor, nullptr)) return std::string();
  }
  return TokenString(cursor);
}

std::string XmlReader::NameOfElement(int32_t index) const {
  if (!ValidElement(index)) return std::string();
  const XmlElementRecord &rec = Record(index);
  if (rec.tagEnd >= static_cast<int64_t>(documentText.size())) return std::string();
  XmlTokenCursor cursor = CursorAt(documentText, rec.tagStart + 1);
  if (!ReadToken(cursor)) return std::string();
  return TokenString(cursor);
}

std::string XmlReader::AttributeValueOf(int32_t index, const char *name) const {
  if (!ValidElement(index) || nodeKind != 1 || name == nullptr) return std::string();
  const XmlElementRecord &rec = Record(index);
  if (rec.tagEnd >= static_cast<int64_t>(documentText.size())) return std::string();
  XmlTokenCursor cursor = CursorAt(documentText, rec.tagStart + 1);
  if (!LocateAttribute(cursor, name)) return std::string();
  // For a="" the token's end lies before its start, which decodes to "".
  return DecodeReferences(cursor.tokenStart, cursor.tokenEnd);
}

std::string XmlReader::TextOf(int32_t index) const {
  if (!ValidElement(index)) return std::string();
  const XmlElementRecord &rec = Record(index);
  // The second test recognises <x/>, whose closeStart is tagEnd - 1. In <x></x> tagEnd is 2 and
  // closeStart 3, so that element goes on and ends as an empty range below.
  if (rec.firstChild != 0 || rec.tagEnd == rec.closeStart + 1) return std::string();
  if (rec.closeEnd >= static_cast<int64_t>(documentText.size())) return std::string();
  const char *text = documentText.c_str();
  int32_t pos = rec.tagEnd + 1;
  const size_t openLength = sizeof XML_CDATA_OPEN - 1;
  const size_t endLength = sizeof XML_CDATA_END - 1;
  // Blanks before the section are dropped only if it is one; otherwise they stay in the decoded
  // text. The opener and end marker need 12 characters: in <x><![CDATA[]]></x> pos is 3 and
  // closeStart 15, so 3 + 11 < 15 just passes.
  if (SkipBlanks(pos, text) && text[pos] == '<' && pos + 11 < rec.closeStart &&
      std::memcmp(text + pos, XML_CDATA_OPEN, openLength) == 0) {
    // A leading CDATA section whose end lies before the end tag: its content as it is.
    const char *from = text + pos + openLength;
    // The search stops at the end tag, so a "]]>" further on in the document cannot match. Content
    // after the first marker found is not returned.
    const void *end = memmem(from, static_cast<size_t>(text + rec.closeStart - from), XML_CDATA_END, endLength);
    if (end != nullptr) return std::string(from, static_cast<const char *>(end));
  }
  return DecodeReferences(rec.tagEnd + 1, rec.closeStart - 1);
}

// Tokens are numbered from 0 in each call. Looking for b in <e a="1" b="2">, the name b is token
// 4, '=' is 5 and the value 6, which is match + 2.
bool XmlReader::LocateAttribute(XmlTokenCursor &cursor, const char *name) const {
  const bool anyName = name == nullptr || name[0] == 0;
  const char *text = cursor.sourceText;
  int32_t number = -1;
  int32_t match = -1;
  while (ReadToken(cursor)) {
    ++number;
    if (cursor.quoted) {
      // A value: the one two tokens after the matched name is the result.
      if (match >= 0 && number == match + 2) return true;
      if (match >= 0 && number > match + 2) return false;
      continue;
    }
    // Quoted tokens were dealt with above, so a value such as "/tmp" is not mistaken for the end
    // of the tag.
    const char c = text[cursor.tokenStart];
    if (c == '>' || c == '/' || c == '?') return false;
    if (c == '=') continue;
    if (match >= 0) {
      // Anything but a quoted value where it belongs: not in this tag.
      if (number >= match + 2) return false;
      continue;
    }
    // Token 0 is the tag name when scanning starts at the tag. If it could match, id in <id
    // id="7"> would match there and the value would come too late.
    if (number == 0) continue;
    if (anyName) return true;
    if (TokenEquals(cursor, name)) match = number;
  }
  return false;
}

std::string XmlReader::DecodeReferences(int32_t first, int32_t last) const {
  std::string out;
  const int64_t size = static_cast<int64_t>(documentText.size());
  if (first < 0) first = 0;
  // An empty document gives last = -1 here, and the next test returns.
  if (last >= size) last = static_cast<int32_t>(size - 1);
  if (last < first) return out;
  // No reference is shorter than its UTF-8 form, so this one reservation is enough.
  out.reserve(static_cast<size_t>(last - first + 1));
  const char *text = documentText.c_str();
  int32_t pos = first;
  while (pos <= last) {
    const char *amp = static_cast<const char *>(std::memchr(text + pos, '&', static_cast<size_t>(last - pos + 1)));
    if (amp == nullptr) {
      out.append(text + pos, static_cast<size_t>(last - pos + 1));
      break;
    }
    out.append(text + pos, static_cast<size_t>(amp - (text + pos)));
    pos = static_cast<int32_t>(amp - text);
    // Looking past last is within bounds: pos is inside the document, and c_str() ends with a zero
    // that stops each further look.
    if (text[pos + 1] == '#') {
      // A character reference: one to seven digits of the base and a ';' in range.
      int32_t digits = pos + 2;
      int base = 10;
      if (text[digits] == 'x') {
        ++digits;
        base = 16;
      }
      uint32_t value = 0;
      int32_t k = digits;
      int d;
      // Seven hex digits give at most 0x0FFFFFFF, so value cannot overflow. An eighth digit stands
      // where the ';' is expected, and the reference then stays as text.
      while (k < digits + 7 && k <= last && (d = DigitValue(text[k], base)) >= 0) {
        value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
        ++k;
      }
      if (k > digits && k <= last && text[k] == ';' && value >= 1 && value <= 0x10FFFF &&
          (value < 0xD800 || value > 0xDFFF)) {
        AppendUtf8(out, value);
        pos = k + 1;
        continue;
      }
      // Only the '&' is copied; the scan goes on at '#', so a malformed reference comes out as
      // written.
      out += '&';
      ++pos;
      continue;
    }
    bool matched = false;
    for (const XmlEntity &e : XML_ENTITIES) {
      // The length counts the ';', so pos + length is the entity's last character and must lie in
      // the range. Replaced text is not scanned again: &amp;lt; gives &lt;.
      if (pos + e.length <= last && std::memcmp(text + pos + 1, e.name, static_cast<size_t>(e.length)) == 0) {
        out += e.character;
        pos += e.length + 1;
        matched = true;
        break;
      }
    }
    if (!matched) {
      out += '&';
      ++pos;
    }
  }
  return out;
}

// ---------------------------------------------------------------- writing

int AppendXmlEscaped(const char *text, std::string &out) {
  if (text == nullptr) return -1;
  int replaced = 0;
  for (;;) {
    // strcspn stops at the terminating zero as well, so the last plain run is appended before the
    // loop ends. "a<b&c" gives "a&lt;b&amp;c" and 2.
    size_t plain = std::strcspn(text, "&<>");
    out.append(text, plain);
    text += plain;
    if (*text == 0) break;
    out += *text == '&' ? XML_ESCAPE_AMP : *text == '<' ? XML_ESCAPE_LT : XML_ESCAPE_GT;
    ++replaced;
    ++text;
  }
  return replaced;
}

int WriteXmlSubtree(XmlReader &reader, const char *name, std::string &out) {
  if (name == nullptr) return -1;
  if (std::strcmp(name, XML_WRITER_SKIP_NAME) == 0) return 0;
  out += '<';
  out += name;
  out += '>';
  // TextOf gives "" for an element with children, so text mixed with child elements is not
  // written.
  AppendXmlEscaped(reader.CurrentText().c_str(), out);
  if (reader.currentIndex != 0 && reader.nodeKind == 1) {
    // Depth-first over the cursor itself: the levels entered are counted, and
    // each element's name is read again for its end tag.
    reader.StepDown();
    long depth = 1;
    while (depth > 0) {
      if (reader.StepNext()) {
        std::string child = reader.CurrentName();
        // Without StepDown the cursor stays on the skipped element, and the next StepNext moves to
        // its sibling, past the whole subtree.
        if (child == XML_WRITER_SKIP_NAME) continue;
        out += '<';
        out += child;
        out += '>';
        AppendXmlEscaped(reader.CurrentText().c_str(), out);
        reader.StepDown();
        ++depth;
      } else {
        // The children are used up, so the cursor returns to their parent, whose end tag is due.
        // At depth 0 that is the starting element, closed after the loop with the name passed in.
        reader.StepUp();
        if (--depth > 0) {
          out += "</";
          out += reader.CurrentName();
          out += '>';
        }
      }
    }
  }
  out += "</";
  out += name;
  out += '>';
  return 0;
}
