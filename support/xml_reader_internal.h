// The XML reader's own texts, character sets and tokenizer, and the access the
// tests and fuzz targets use to look at the element records.  Not installed.
#ifndef TKCRYPT_SUPPORT_XML_READER_INTERNAL_H
#define TKCRYPT_SUPPORT_XML_READER_INTERNAL_H

#include <cstdint>
#include <string>

#include "support/xml_reader.h"

// Load summaries (formatted into XML_LOAD_MESSAGE_MAX bytes) and the separator
// put between the load summary and a parse error.
constexpr char XML_LOAD_FORMAT_UTF16[] = "UTF-16: %lld units, %lld bytes";
constexpr char XML_LOAD_FORMAT_BYTES[] = "%lld bytes";
constexpr char XML_MESSAGE_SEPARATOR[] = ": ";

// Character sets of the tokenizer.
constexpr char XML_WHITESPACE[] = " \t\r\n";
constexpr char XML_DELIMITERS[] = " \t\r\n/>=[]?";
constexpr char XML_NAME_TERMINATORS[] = " \t\r\n=/>";

// End markers of the markup the parser skips, and the CDATA opener.
constexpr char XML_PI_END[] = "?>";
constexpr char XML_CDATA_END[] = "]]>";
constexpr char XML_COMMENT_END[] = "-->";
constexpr char XML_CDATA_OPEN[] = "<![CDATA[";

// The predefined entities: name with its ';', the name's length, the character.
struct XmlEntity {
  const char *name;
  int32_t length;
  char character;
};
constexpr XmlEntity XML_ENTITIES[5] = {
    {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};

constexpr char XML_ESCAPE_AMP[] = "&amp;";
constexpr char XML_ESCAPE_LT[] = "&lt;";
constexpr char XML_ESCAPE_GT[] = "&gt;";

// Parse errors.  The first five are stored as they are; the last four are
// formats of the element's tag name (length, then characters).
constexpr char XML_ERR_NO_MARKUP[] = "no '<' where expected";
constexpr char XML_ERR_NOTHING_AFTER_LT[] = "nothing after the '<'";
constexpr char XML_ERR_QUOTED_TAG[] = "quoted text after '<'";
constexpr char XML_ERR_UNTERMINATED[] = "unterminated";
constexpr char XML_ERR_OPEN_START_TAG[] = "start tag has no '>'";
constexpr char XML_ERR_NO_END_TAG[] = "no end tag for <%.*s>";
constexpr char XML_ERR_END_TAG_SLASH[] = "no '/' in end tag of <%.*s>";
constexpr char XML_ERR_END_TAG_NAME[] = "end tag does not match <%.*s>";
constexpr char XML_ERR_END_TAG_OPEN[] = "end tag of <%.*s> is not closed";
static_assert(sizeof XML_ERR_NO_MARKUP - 1 == 21 && sizeof XML_ERR_NOTHING_AFTER_LT - 1 == 21 &&
              sizeof XML_ERR_QUOTED_TAG - 1 == 21 && sizeof XML_ERR_UNTERMINATED - 1 == 12 &&
              sizeof XML_ERR_OPEN_START_TAG - 1 == 20, "the fixed error texts keep their lengths");
static_assert(sizeof XML_ERR_NO_END_TAG <= 32 && sizeof XML_ERR_END_TAG_SLASH <= 32 &&
              sizeof XML_ERR_END_TAG_NAME <= 36 && sizeof XML_ERR_END_TAG_OPEN <= 40 &&
              sizeof XML_LOAD_FORMAT_UTF16 <= 32 && sizeof XML_LOAD_FORMAT_BYTES <= 12,
              "the formats stay within their bounds");
static_assert(sizeof XML_CDATA_OPEN == 10 && sizeof XML_WRITER_SKIP_NAME == 10, "nine characters each");
// ParseDocument's error for a text too long for 32-bit offsets.
constexpr char XML_ERR_TOO_LARGE[] = "document too large";
// ReadFromFile failures other than the system's own error texts.
constexpr char XML_ERR_NO_PATH[] = "no file path";
constexpr char XML_ERR_NOT_REGULAR[] = "not a regular file";
constexpr char XML_ERR_FILE_TOO_LARGE[] = "file too large";

// Ids that ReportParseFailure takes.
enum XmlParseError {
  XML_PARSE_NO_MARKUP,
  XML_PARSE_NOTHING_AFTER_LT,
  XML_PARSE_QUOTED_TAG,
  XML_PARSE_UNTERMINATED,
  XML_PARSE_OPEN_START_TAG,
  XML_PARSE_NO_END_TAG,
  XML_PARSE_END_TAG_SLASH,
  XML_PARSE_END_TAG_NAME,
  XML_PARSE_END_TAG_OPEN,
  XML_PARSE_TOO_LARGE,
};

// The longest text that 32-bit offsets (and the offset just past the end) allow.
constexpr int64_t XML_TEXT_MAX = INT32_MAX - 1;

// Tokenizer over a zero-terminated text (the first zero byte is the end).
bool ReadToken(XmlTokenCursor &cursor);
std::string TokenString(const XmlTokenCursor &cursor);
bool TokenEquals(const XmlTokenCursor &cursor, const char *name);
bool ScanToChar(char c, int32_t &offset, const char *text);
bool SkipBlanks(int32_t &offset, const char *text);
int SkipSpecialNode(XmlTokenCursor &cursor);

// UTF-16 to UTF-8 up to the first zero unit.  A surrogate that is not part of
// a high-low pair becomes U+FFFD.  With out, only whole sequences within the
// first limit bytes are written, and a zero byte follows when there is room;
// with a null out every sequence is counted.  Returns the bytes written or
// counted.
int64_t EncodeWideAsUtf8(char *out, const char16_t *text, int64_t limit);

// What the tests and fuzz targets may look at.
struct XmlReaderAccess {
  static const XmlElementRecord &Record(const XmlReader &reader, int32_t index) {
    return reader.Record(index);
  }
  static XmlElementRecord *const *PageTable(const XmlReader &reader) { return reader.pageTable; }
  static int32_t RecordCapacity(const XmlReader &reader) { return reader.recordCapacity; }
  static int32_t PageTableCapacity(const XmlReader &reader) { return reader.pageTableCapacity; }
};

#endif
