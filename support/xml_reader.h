// Read-only, in-memory XML reader.
//
// An XmlReader keeps a whole document as one narrow text (documentText) and,
// once it is parsed, one XmlElementRecord per element: where its start and end
// tags lie and which elements are its parent, first child and next sibling.
// Names, attributes and text are read from the document on demand, with
// character and entity references resolved into UTF-8.  A cursor walks the
// tree (StepNext, StepDown, StepUp), and WriteXmlSubtree writes the current
// element and the children after the cursor's remembered one back out with
// '&', '<' and '>' escaped (RestartChildScan first writes them all).
//
// The parser checks little: text between elements and the inside of start
// tags are not examined, a start tag ends at its first '>', and anything after
// the document element is ignored.  The first zero byte of documentText ends
// the text.  Failures come back as false with a text in statusMessage.
//
// A reader belongs to one thread at a time; separate readers are independent.
#ifndef TKCRYPT_SUPPORT_XML_READER_H
#define TKCRYPT_SUPPORT_XML_READER_H

#include <cstdint>
#include <string>

#include "support/support_api.h"

// Records per full page of element records.
constexpr int32_t XML_PAGE_RECORDS = 65536;
// loadFlags bit: the last file read began with FF FE and was converted from UTF-16LE.
constexpr int32_t XML_LOADED_FROM_UTF16 = 1;
// Buffer sizes of the load summary and of a parse error text (with terminator).
constexpr int XML_LOAD_MESSAGE_MAX = 96;
constexpr int XML_MESSAGE_MAX = 300;
// WriteXmlSubtree writes an element of this name, with its whole subtree, as nothing.
constexpr char XML_WRITER_SKIP_NAME[] = "_omitted_";

// One element: byte offsets into documentText and element indices.
struct XmlElementRecord {
  int32_t tagStart;      // '<' of the start tag
  int32_t tagEnd;        // '>' of the start tag
  int32_t closeStart;    // '<' of the end tag; tagEnd - 1 for an empty element (<x/>)
  int32_t closeEnd;      // '>' that ends the element; tagEnd for an empty element
  int32_t spareWord;     // unused
  int32_t parentElement; // 0 = the virtual root
  int32_t firstChild;    // 0 = none
  int32_t nextSibling;   // 0 = none
};

// The tokenizer's working record (see LocateAttribute).
struct XmlTokenCursor {
  int32_t tokenStart;     // first character (after the quote for a quoted token)
  int32_t tokenEnd;       // last character, inclusive; tokenEnd < tokenStart: empty token
  int32_t scanPos;        // where the next token search starts
  const char *sourceText; // the document's characters
  uint8_t quoted;         // 1 when the last token was a quoted string
};

struct XmlReaderAccess;

class TK_SUPPORT_API XmlReader {
 public:
  // An empty document (the parse of the empty text has failed).
  XmlReader();
  virtual ~XmlReader();
  XmlReader(const XmlReader &) = delete;
  XmlReader &operator=(const XmlReader &) = delete;
  XmlReader(XmlReader &&other) noexcept;
  XmlReader &operator=(XmlReader &&other) noexcept;

  // Loads a file (a native path, handed to open() as it is) and parses it.
  // A regular file that starts with FF FE and has more than two bytes is
  // UTF-16LE and is converted to UTF-8; any other is taken as its bytes.
  // statusMessage becomes the load summary, followed by the parse error when
  // parsing fails.  When the file cannot be read (missing, not a regular
  // file, a read error, too large) the result is false, statusMessage tells
  // why, and the document, records, cursor and loadFlags stay as they were.
  bool ReadFromFile(const char *path);

  // Builds the element records from documentText and resets the cursor.
  // True when a document element was parsed; else statusMessage gains the
  // parse error (an empty text, or one whose first markup is an end tag,
  // fails without one).  A text longer than INT32_MAX - 1 bytes fails.
  bool ParseDocument();

  // Makes room for n records (0: half again the records in use).  Grows at
  // most to the end of the page after the current last page per call.
  // Always true; an allocation failure throws std::bad_alloc.
  bool EnsureRecordCapacity(int32_t n);

  // Cursor moves; each is false, with the cursor unchanged, when the move is
  // not possible.
  //
  // StepNext: to the next sibling of the current element, or, standing before
  // the first child of parentIndex (currentIndex 0), to that first child.
  // False after the last sibling and under an element without children.
  // Right after a parse the cursor stands before the document element.
  bool StepNext();
  // StepDown: into the current element, before its first child, or, when the
  // cursor came back out of it with StepUp, at the child it left (StepNext
  // then goes on with that child's next sibling).  True on a leaf too: the
  // cursor then stands before nothing, StepNext is false and StepUp returns.
  // False when the cursor is on no element.
  bool StepDown();
  // StepUp: onto parentIndex, which remembers the element left (childIndex;
  // 0 when the cursor stood before the first child).  False at the top
  // (parentIndex 0: on the document element, or before it).
  bool StepUp();
  // Forgets the remembered child: the next StepDown enters before the first
  // child.  Call it before WriteXmlSubtree to write every child.
  void RestartChildScan();

  // Content of the current element ("" when the cursor is on no element).
  std::string CurrentName() const;
  std::string CurrentText() const;
  std::string CurrentAttribute(const char *name) const;
  // Name of the n-th attribute (from 0); "" when there are not that many.
  // The count is of the unquoted words of the start tag up to a '>', '/' or
  // '?', with '=' and quoted values passed over, and each of the n + 1 steps
  // passes over the first token it meets (the tag name; then the '=' after
  // the name just found).  In a well-formed tag that gives the attributes in
  // order.  In one that is not, an unquoted value counts as a name, and an
  // attribute written without a value hides the one after it (<e a b="2">:
  // n = 0 gives "a", n = 1 gives "").  Every call scans the tag from its
  // start, so its cost grows linearly with n.
  std::string AttributeNameAt(int32_t n) const;

  // Content of element index (1..usedRecords - 1; any other index gives "").
  std::string NameOfElement(int32_t index) const;
  // The value of attribute name, references resolved; "" when not found, for
  // a null name, or when the cursor is on no element.  An empty name gives
  // the first attribute's name.
  std::string AttributeValueOf(int32_t index, const char *name) const;
  // The text of an element without child elements: a leading CDATA section's
  // content as it is, or else the whole content with references resolved.
  std::string TextOf(int32_t index) const;

  // Walks start-tag tokens from cursor.scanPos (set it to tagStart + 1 first);
  // true leaves the cursor on the attribute name (name null or empty) or on the
  // quoted value of the attribute called name.
  bool LocateAttribute(XmlTokenCursor &cursor, const char *name) const;
  // The characters first..last of documentText with character and entity
  // references resolved; "" when last < first.
  std::string DecodeReferences(int32_t first, int32_t last) const;

  // The document.  It may be set directly, then ParseDocument; until that
  // parse, elements of the old records that lie beyond the new text read as "".
  std::string documentText;
  std::string statusMessage;  // the outcome of the last load or parse
  int32_t loadFlags = 0;      // XML_LOADED_FROM_UTF16
  // The cursor: the element whose children are walked (0 = the virtual root),
  // the current one among them (0 = before the first), and where StepDown
  // enters the current element.  Move it with the Step functions only.
  int32_t parentIndex = 0;
  int32_t currentIndex = 0;
  int32_t childIndex = 0;
  int32_t usedRecords = 0;    // records in use, record 0 (the virtual root) included
  int32_t nodeKind = 0;       // 1 when currentIndex != 0

 private:
  friend struct XmlReaderAccess;
  XmlElementRecord &Record(int32_t index) const {
    return pageTable[index >> 16][index & (XML_PAGE_RECORDS - 1)];
  }
  bool ValidElement(int32_t index) const { return index > 0 && index < usedRecords; }
  void FreeRecordPages();
  int32_t ReadElement(int32_t parent);
  int32_t ReportParseFailure(int errorId, int32_t nameStart, int32_t nameLength);

  XmlElementRecord **pageTable = nullptr;
  int32_t recordCapacity = 0;
  int32_t pageTableCapacity = 0;
};

// Appends the current element of reader to out as XML under the given name:
// its start tag, its text escaped, then the children after childIndex, each
// under its own name with its whole subtree, and the end tag; no attributes,
// comments or whitespace.  The children written are all of them when the
// cursor came to the element by StepNext or after RestartChildScan; after a
// walk through its children and StepUp back, none (only the tags and text),
// so call RestartChildScan first.  The cursor ends on the same element with
// childIndex on its last child (0 when it has none).  The name
// XML_WRITER_SKIP_NAME writes nothing: given at the top, nothing is
// appended; below it, every element of that name is left out with its
// subtree.  On no element (an empty reader, or the cursor before a first
// child) it appends "<name></name>" and moves nothing.  Returns 0; -1 for a
// null name (nothing appended).
TK_SUPPORT_API int WriteXmlSubtree(XmlReader &reader, const char *name, std::string &out);

// Appends text to out with '&', '<' and '>' replaced by their entities;
// returns the number replaced, or -1 for a null text (nothing appended).
TK_SUPPORT_API int AppendXmlEscaped(const char *text, std::string &out);

#endif
