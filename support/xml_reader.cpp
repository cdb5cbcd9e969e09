// XmlReader: the element store, loading a file, the parser and the tokenizer.
#include "support/xml_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/xml_reader_internal.h"

namespace {

// Character classes of the tokenizer, built from the three sets.
constexpr uint8_t kBlank = 1;      // XML_WHITESPACE
constexpr uint8_t kDelimiter = 2;  // XML_DELIMITERS
constexpr uint8_t kTerminator = 4; // XML_NAME_TERMINATORS
constexpr uint8_t kEnd = 8;        // the zero byte

// The four classes are separate bits, so a character that stands in more than one set carries all
// its classes in one byte. The constexpr constructor builds the table at compile time, and the
// tokenizer tests a character with one lookup and a mask.
struct CharClasses {
  uint8_t of[256] = {};
  constexpr CharClasses() {
    for (const char *p = XML_WHITESPACE; *p; ++p) of[static_cast<unsigned char>(*p)] |= kBlank;
    for (const char *p = XML_DELIMITERS; *p; ++p) of[static_cast<unsigned char>(*p)] |= kDelimiter;
    for (const char *p = XML_NAME_TERMINATORS; *p; ++p) of[static_cast<unsigned char>(*p)] |= kTerminator;
    // The loops above stop at the zero byte, so it gets this bit alone. It is therefore never
    // blank, and a loop that skips blanks halts at the end of the text without a separate test.
    of[0] |= kEnd;
  }
};
constexpr CharClasses kClasses;

// The cast matters where char is signed: byte 0xC3 would otherwise give the index -61.
inline uint8_t ClassOf(char c) { return kClasses.of[static_cast<unsigned char>(c)]; }

// The text of a system error number (both strerror_r variants).
[[maybe_unused]] const char *PickErrorText(int result, const char *buffer) {
  return result == 0 ? buffer : "unknown error";
}
// Which strerror_r the C library declares decides the overload: the POSIX form returns int and
// fills the buffer, the GNU form returns the text itself, perhaps without touching the buffer. The
// other overload stays unused in that build.
[[maybe_unused]] const char *PickErrorText(const char *result, const char *) { return result; }

std::string SystemErrorText(int error) {
  char buffer[256];
  buffer[0] = 0;
  return PickErrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

// One UTF-16 to UTF-8 routine for measuring and writing.  unitAt(i) gives
// unit i, or 0 past the end.
template <class UnitAt>
int64_t EncodeUnits(char *out, UnitAt unitAt, int64_t limit) {
  // With a null out nothing is stored and limit is not consulted, so the result is the full UTF-8
  // length. With a buffer the same loop stops at limit. Both passes share this code, so the
  // measured and the written length agree for the same units.
  if (limit < 0) limit = 0;
  int64_t written = 0;
  size_t i = 0;
  for (;;) {
    uint32_t u = unitAt(i);
    if (u == 0) break;
    ++i;
    uint32_t cp = u;
    // A high surrogate needs a low one right after it: D83D DE00 gives (0x3D << 10 | 0x200) +
    // 0x10000 = 0x1F600. When the next unit is something else, only the high one becomes U+FFFD,
    // and the next unit is left for the following round. A text that ends here reads 0 and takes
    // the same path.
    if ((u & 0xFC00) == 0xD800) {
      uint32_t v = unitAt(i);
      if ((v & 0xFC00) == 0xDC00) {
        cp = (((u & 0x3FF) << 10) | (v & 0x3FF)) + 0x10000;
        ++i;
      } else {
        cp = 0xFFFD;
      }
    } else if ((u & 0xFC00) == 0xDC00) {
      cp = 0xFFFD;
    }
    char seq[4];
    int len;
    if (cp < 0x80) {
      seq[0] = static_cast<char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      seq[0] = static_cast<char>(0xC0 | (cp >> 6));
      seq[1] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      seq[0] = static_cast<char>(0xE0 | (cp >> 12));
      seq[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      seq[2] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      seq[0] = static_cast<char>(0xF0 | ((cp >> 18) & 7));
      seq[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      seq[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      seq[3] = static_cast<char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    if (out != nullptr) {
      // A character goes in whole or not at all, so the output never ends in a cut sequence.
      if (written + len > limit) break;
      std::memcpy(out + written, seq, static_cast<size_t>(len));
    }
    written += len;
  }
  // The zero is added only when a byte is left over and is not counted. When the text fills limit
  // exactly there is none, so a caller must go by the returned length.
  if (out != nullptr && written < limit) out[written] = 0;
  return written;
}

// Cuts a formatted text that did not fit so that it does not end inside a
// lead-and-continuation sequence.
void TrimPartialSequence(std::string &s) {
  size_t n = s.size();
  size_t k = 0;  // continuation bytes at the end
  while (k < n && k < 3 && (static_cast<unsigned char>(s[n - 1 - k]) & 0xC0) == 0x80) ++k;
  // Only continuation bytes and no lead: nothing tells where a sequence began, so the text stays
  // as it is.
  if (k == n) return;
  unsigned char lead = static_cast<unsigned char>(s[n - 1 - k]);
  // The lead byte tells how long the sequence should be. For "ab" followed by E2 82, k is 1 and
  // need is 3; two bytes are present, so the text is cut back to "ab". A complete sequence or an
  // ASCII end is kept.
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need > 1 && k + 1 < need) s.resize(n - 1 - k);
}

// The offset just after the processing instruction or comment whose '<' is at
// lt, or -1 when its end marker does not follow.  A comment's marker is looked
// for after its four-character opener, so that "<!-->" and "<!--->" do not
// end where they begin.
int32_t EndOfPiOrComment(const char *t, int32_t lt) {
  const char *marker = XML_PI_END;
  int32_t from = lt;
  if (t[lt + 1] != '?') {
    marker = XML_COMMENT_END;
    // Steps over the opener one character at a time, so that a text ending after its third
    // character is not read past the zero byte.
    from = lt + 3;
    if (t[from] != 0) ++from;
  }
  const char *found = std::strstr(t + from, marker);
  return found == nullptr ? -1 : static_cast<int32_t>(found - t + std::strlen(marker));
}

}  // namespace

// ---------------------------------------------------------------- tokenizer

bool ReadToken(XmlTokenCursor &cursor) {
  const char *t = cursor.sourceText;
  int32_t p = cursor.scanPos;
  cursor.quoted = 0;
  while (ClassOf(t[p]) & kBlank) ++p;
  // At the end the token is placed on the zero byte and scanPos stays there, so further calls
  // answer false again.
  if (t[p] == 0) {
    cursor.tokenStart = cursor.tokenEnd = cursor.scanPos = p;
    return false;
  }
  if (t[p] == '"' || t[p] == '\'') {
    // The token is the text between the quotes; tokenEnd is inclusive, so an empty pair gives
    // tokenEnd = tokenStart - 1. Without a closing quote the token runs to the end of the text,
    // and scanPos stops on the zero byte instead of stepping past it.
    const char *close = strchrnul(t + p + 1, t[p]);
    int32_t e = static_cast<int32_t>(close - t);
    cursor.tokenStart = p + 1;
    cursor.tokenEnd = e - 1;
    cursor.scanPos = *close ? e + 1 : e;
    cursor.quoted = 1;
    return true;
  }
  int32_t s = p;
  while (!(ClassOf(t[p]) & (kDelimiter | kEnd))) ++p;
  // A delimiter where the token starts is a token of its own, one character long. This also
  // guarantees that each successful call moves scanPos forward.
  if (p == s) p = s + 1;
  cursor.tokenStart = s;
  cursor.tokenEnd = p - 1;
  cursor.scanPos = p;
  return true;
}

std::string TokenString(const XmlTokenCursor &cursor) {
  if (cursor.tokenEnd < cursor.tokenStart) return std::string();
  return std::string(cursor.sourceText + cursor.tokenStart,
                     static_cast<size_t>(cursor.tokenEnd - cursor.tokenStart + 1));
}

// The name need not end in a zero byte: it may point into a longer text, where a terminator
// character ends it as well. A token "item" thus matches a name that reads "item" and then a
// terminator, but not "items".
bool TokenEquals(const XmlTokenCursor &cursor, const char *name) {
  int32_t len = cursor.tokenEnd - cursor.tokenStart + 1;
  if (len < 0) len = 0;
  if (std::strncmp(cursor.sourceText + cursor.tokenStart, name, static_cast<size_t>(len)) != 0)
    return false;
  // Reading name[len] stays in bounds, because a name shorter than the token has already failed
  // the comparison at its zero byte.
  return name[len] == 0 || (ClassOf(name[len]) & kTerminator);
}

// Moves offset to the first c at or after it. On failure offset is left on the zero byte, not at
// its old value.
bool ScanToChar(char c, int32_t &offset, const char *text) {
  const char *p = strchrnul(text + offset, c);
  offset = static_cast<int32_t>(p - text);
  return *p != 0;
}

bool SkipBlanks(int32_t &offset, const char *text) {
  while (ClassOf(text[offset]) & kBlank) ++offset;
  return text[offset] != 0;
}

// Expects scanPos on the '<'. On success scanPos is just past the construct, where the caller goes
// on looking for markup; 0 means that it is not a special node or that its end is absent. scanPos
// has no set position after a failure.
int SkipSpecialNode(XmlTokenCursor &cursor) {
  const char *t = cursor.sourceText;
  int32_t lt = cursor.scanPos;
  cursor.tokenStart = lt;
  if (t[lt + 1] == 0 || t[lt + 2] == 0) return 0;
  if (t[lt + 1] == '?' || (t[lt + 1] == '!' && t[lt + 2] == '-')) {
    const int32_t after = EndOfPiOrComment(t, lt);
    if (after < 0) return 0;
    cursor.scanPos = after;
    return 1;
  }
  if (t[lt + 1] != '!') return 0;
  if (t[lt + 2] == '[') {
    // A CDATA section.
    const char *found = std::strstr(t + lt, XML_CDATA_END);
    if (found == nullptr) return 0;
    cursor.scanPos = static_cast<int32_t>(found - t + std::strlen(XML_CDATA_END));
    return 1;
  }
  // A declaration: ends at the first '>' outside brackets.  Inside them (the
  // internal subset) comments and processing instructions are skipped whole,
  // so that the brackets, quotes and '>' they hold count for nothing.
  int depth = 0;
  cursor.scanPos = lt;
  while (ReadToken(cursor)) {
    // A bracket or '>' inside a quoted literal is part of the literal and must not change the
    // depth or end the declaration.
    if (cursor.quoted) continue;
    const int32_t at = cursor.tokenStart;
    const char c = t[at];
    if (depth > 0 && c == '<' && (t[at + 1] == '?' || (t[at + 1] == '!' && t[at + 2] == '-'))) {
      const int32_t after = EndOfPiOrComment(t, at);
      if (after < 0) return 0;
      cursor.scanPos = after;
      continue;
    }
    if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth == 0) {
      return 1;
    }
  }
  return 0;
}

int64_t EncodeWideAsUtf8(char *out, const char16_t *text, int64_t limit) {
  return EncodeUnits(out, [text](size_t i) -> uint32_t { return text[i]; }, limit);
}

// ---------------------------------------------------------------- the object

XmlReader::XmlReader() {
  // With no text yet this only sets up the empty state: the first records are allocated, record 0
  // is blank and all positions are 0. The other methods can then count on record 0 being there.
  ParseDocument();
  loadFlags = 0;
}

XmlReader::~XmlReader() { FreeRecordPages(); }

XmlReader::XmlReader(XmlReader &&other) noexcept
    : documentText(std::move(other.documentText)),
      statusMessage(std::move(other.statusMessage)),
      loadFlags(other.loadFlags),
      parentIndex(other.parentIndex),
      currentIndex(other.currentIndex),
      childIndex(other.childIndex),
      usedRecords(other.usedRecords),
      nodeKind(other.nodeKind),
      pageTable(other.pageTable),
      recordCapacity(other.recordCapacity),
      pageTableCapacity(other.pageTableCapacity) {
  // The source keeps no pages: it holds no document until it parses again.
  other.documentText.clear();
  other.statusMessage.clear();
  other.loadFlags = other.parentIndex = other.currentIndex = other.childIndex = 0;
  other.usedRecords = other.nodeKind = 0;
  other.pageTable = nullptr;
  other.recordCapacity = other.pageTableCapacity = 0;
}

XmlReader &XmlReader::operator=(XmlReader &&other) noexcept {
  // Swapping hands this object's old pages to other, whose destructor frees them, so nothing is
  // released here and no page has two owners.
  if (this != &other) {
    std::swap(documentText, other.documentText);
    std::swap(statusMessage, other.statusMessage);
    std::swap(loadFlags, other.loadFlags);
    std::swap(parentIndex, other.parentIndex);
    std::swap(currentIndex, other.currentIndex);
    std::swap(childIndex, other.childIndex);
    std::swap(usedRecords, other.usedRecords);
    std::swap(nodeKind, other.nodeKind);
    std::swap(pageTable, other.pageTable);
    std::swap(recordCapacity, other.recordCapacity);
    std::swap(pageTableCapacity, other.pageTableCapacity);
  }
  return *this;
}

void XmlReader::FreeRecordPages() {
  if (pageTable != nullptr && recordCapacity > 0) {
    // The index of the last page comes from the last record: 65536 records end on page 0, 65537 on
    // page 1.
    for (int32_t i = 0; i <= (recordCapacity - 1) >> 16; ++i) delete[] pageTable[i];
  }
  delete[] pageTable;
  pageTable = nullptr;
  recordCapacity = 0;
  pageTableCapacity = 0;
}

// Records live in pages of 65536, found by the high bits of the index. Growth copies at most the
// last, partly filled page; full pages stay where they are. A reference into that last page is
// invalid afterwards. A count of 0 asks for half as many again as are in use.
bool XmlReader::EnsureRecordCapacity(int32_t count) {
  int64_t n = count == 0 ? int64_t{usedRecords} + usedRecords / 2 : count;
  if (recordCapacity >= n) return true;
  const int32_t lastPage = recordCapacity > 0 ? (recordCapacity - 1) >> 16 : 0;
  int64_t newLast = (n - 1) >> 16;
  // One call adds at most one page beyond the present last one, so a large request may be met only
  // in part. From an empty store, 200000 records would end on page 3; the call stops at page 1 and
  // 131072 records. ReadElement asks again when those are used up.
  if (newLast > lastPage + 1) {
    newLast = lastPage + 1;
    n = (int64_t{lastPage} + 2) << 16;
  }
  if (n > INT32_MAX) {
    n = INT32_MAX;
    newLast = (n - 1) >> 16;
  }
  if (pageTableCapacity <= newLast) {
    // Room for about twice the pages needed, so that the table itself is seldom copied. The new
    // entries are null until a page is put in.
    int32_t entries = static_cast<int32_t>(2 * newLast + 4);
    XmlElementRecord **table = new XmlElementRecord *[static_cast<size_t>(entries)]();
    if (recordCapacity > 0) std::memcpy(table, pageTable, sizeof(*table) * static_cast<size_t>(lastPage + 1));
    delete[] pageTable;
    pageTable = table;
    pageTableCapacity = entries;
  }
  const int32_t inLast = recordCapacity - (lastPage << 16);
  // A page that is no longer the last must be full size, since the index arithmetic assumes it.
  // Growing from 100000 to 150000 records first turns page 1, with its 34464 records, into a full
  // page, then adds page 2 with 18928.
  if (lastPage < newLast && inLast < XML_PAGE_RECORDS) {
    XmlElementRecord *full = new XmlElementRecord[XML_PAGE_RECORDS]();
    if (inLast > 0) {
      std::memcpy(full, pageTable[lastPage], sizeof(XmlElementRecord) * static_cast<size_t>(inLast));
      delete[] pageTable[lastPage];
    }
    pageTable[lastPage] = full;
  }
  const size_t inNew = static_cast<size_t>(n - (newLast << 16));
  XmlElementRecord *page = new XmlElementRecord[inNew]();
  // Growth within the same page: the old records move into the longer page before the short one is
  // freed. The rest is zeroed by the allocation.
  if (newLast == lastPage && inLast > 0) {
    std::memcpy(page, pageTable[lastPage], sizeof(XmlElementRecord) * static_cast<size_t>(inLast));
    delete[] pageTable[lastPage];
  }
  pageTable[newLast] = page;
  recordCapacity = static_cast<int32_t>(n);
  return true;
}

// ---------------------------------------------------------------- loading

bool XmlReader::ReadFromFile(const char *path) {
  // Failures up to the parse change only statusMessage, so the document held before stays as it
  // was.
  if (path == nullptr) {
    statusMessage = XML_ERR_NO_PATH;
    return false;
  }
  // Non-blocking, so that a FIFO without a writer does not hang the open.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    statusMessage = SystemErrorText(errno);
    return false;
  }
  struct stat st;
  // Asks about the open descriptor, not the path, so the answer concerns the very file that is
  // read below.
  if (fstat(fd, &st) != 0) {
    // close() may overwrite errno, so it is saved first.
    int error = errno;
    close(fd);
    statusMessage = SystemErrorText(error);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    statusMessage = XML_ERR_NOT_REGULAR;
    return false;
  }
  // Read to the end of the file; the size fstat reports serves only as the
  // first reservation.  A UTF-16 file may be up to twice as long as the
  // largest text, since its UTF-8 form is measured afterwards.
  const int64_t byteLimit = XML_TEXT_MAX;
  // Two bytes for each unit plus the byte-order mark: a UTF-16 file of plain ASCII shrinks to one
  // byte per unit and may just fill XML_TEXT_MAX.
  const int64_t wideLimit = 2 * XML_TEXT_MAX + 2;
  std::string bytes;
  int64_t first = st.st_size > 0 ? st.st_size : 0;
  if (first > wideLimit) first = wideLimit;
  // The spare byte lets the read that reports the end of the file happen without growing the
  // buffer: a file of 1000 bytes leaves one byte free for it.
  bytes.resize(static_cast<size_t>(first) + 1);
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      bool wide = used >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE';
      int64_t limit = wide ? wideLimit : byteLimit;
      // One byte past the limit is enough to know that the file is too large; the size checks
      // after the loop report it.
      if (static_cast<int64_t>(used) > limit) break;
      int64_t grown = static_cast<int64_t>(used) * 2;
      if (grown < 65536) grown = 65536;
      // The cap is limit + 1, not limit, so that an oversized file can be noticed. As used is at
      // most limit here, the buffer still grows by at least one byte.
      if (grown > limit + 1) grown = limit + 1;
      bytes.resize(static_cast<size_t>(grown));
    }
    ssize_t got = read(fd, &bytes[used], bytes.size() - used);
    if (got < 0) {
      // A signal interrupted the call before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      int error = errno;
      close(fd);
      statusMessage = SystemErrorText(error);
      return false;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  close(fd);
  bytes.resize(used);

  const int64_t size = static_cast<int64_t>(used);
  char summary[XML_LOAD_MESSAGE_MAX];
  if (size > 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    if (size > wideLimit) {
      statusMessage = XML_ERR_FILE_TOO_LARGE;
      return false;
    }
    // UTF-16LE after the byte-order mark; an odd last byte is dropped.
    const long long units = size / 2 - 1;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes.data()) + 2;
    // Units past the end read as 0, which is how EncodeUnits finds the end; a zero unit inside the
    // file ends the text in the same way. The low byte comes first: 41 00 gives 0x41.
    auto unitAt = [b, units](size_t i) -> uint32_t {
      return static_cast<long long>(i) < units ? static_cast<uint32_t>(b[2 * i] | b[2 * i + 1] << 8) : 0;
    };
    // Measured first, so that the limit is checked and the string allocated once at its exact
    // size.
    int64_t length = EncodeUnits(nullptr, unitAt, 0);
    if (length > XML_TEXT_MAX) {
      statusMessage = XML_ERR_FILE_TOO_LARGE;
      return false;
    }
    std::string text(static_cast<size_t>(length), '\0');
    EncodeUnits(text.data(), unitAt, length);
    std::snprintf(summary, sizeof summary, XML_LOAD_FORMAT_UTF16, units, static_cast<long long>(length));
    documentText = std::move(text);
    loadFlags |= XML_LOADED_FROM_UTF16;
  } else {
    if (size > byteLimit) {
      statusMessage = XML_ERR_FILE_TOO_LARGE;
      return false;
    }
    std::snprintf(summary, sizeof summary, XML_LOAD_FORMAT_BYTES, static_cast<long long>(size));
    documentText = std::move(bytes);
    loadFlags &= ~XML_LOADED_FROM_UTF16;
  }
  // ParseDocument takes this summary over and puts it in front of its own error, if there is one.
  statusMessage = summary;
  return ParseDocument();
}

// ---------------------------------------------------------------- parsing

bool XmlReader::ParseDocument() {
  // The earlier message is set aside so that an empty statusMessage after the parse means that the
  // parser reported nothing.
  std::string kept = std::move(statusMessage);
  parentIndex = currentIndex = childIndex = nodeKind = 0;
  // Index 0 belongs to the record above the root element, which is why 0 can stand for "none" in
  // the child and sibling links.
  usedRecords = 1;
  const int64_t size = static_cast<int64_t>(documentText.size());
  const bool tooLarge = size > XML_TEXT_MAX;
  // A first guess of one element per 64 bytes: 6400 bytes give 108 records. Adding 8 also keeps
  // the count from being 0, which would ask for growth by half. Pages of an earlier document are
  // reused, as the store never shrinks here.
  EnsureRecordCapacity(tooLarge ? 8 : static_cast<int32_t>(size / 64 + 8));
  statusMessage.clear();
  bool parsed = false;
  if (tooLarge) {
    ReportParseFailure(XML_PARSE_TOO_LARGE, 0, 0);
  } else if (size > 0) {
    // Clearing it sets closeStart to 0, and ReadElement starts its search at its parent's
    // closeStart, hence at the first byte.
    Record(0) = XmlElementRecord{};
    int32_t element = ReadElement(0);
    if (element > 0) {
      Record(0).firstChild = element;
      parsed = true;
    }
  }
  if (!parsed) {
    // Drops whatever part of the tree was built before the failure, so that no half-linked
    // elements can be reached.
    Record(0) = XmlElementRecord{};
    usedRecords = 1;
  }
  parentIndex = currentIndex = childIndex = nodeKind = 0;
  if (statusMessage.empty()) {
    statusMessage = std::move(kept);
  } else {
    statusMessage = kept + XML_MESSAGE_SEPARATOR + statusMessage;
  }
  return parsed;
}

// Leaves the message in statusMessage and returns -1, so that ReadElement can return the call
// directly. nameStart and nameLength matter only for the end-tag errors.
int32_t XmlReader::ReportParseFailure(int errorId, int32_t nameStart, int32_t nameLength) {
  // The name lies inside the document with no zero byte after it, so its length is passed along
  // with it to the format.
  const char *name = documentText.c_str() + nameStart;
  char buffer[XML_MESSAGE_MAX];
  int n = 0;
  switch (errorId) {
    case XML_PARSE_NO_MARKUP: n = std::snprintf(buffer, sizeof buffer, "%s", XML_ERR_NO_MARKUP); break;
    case XML_PARSE_NOTHING_AFTER_LT: n = std::snprintf(buffer, sizeof buffer, "%s", XML_ERR_NOTHING_AFTER_LT); break;
    case XML_PARSE_QUOTED_TAG: n = std::snprintf(buffer, sizeof buffer, "%s", XML_ERR_QUOTED_TAG); break;
    case XML_PARSE_UNTERMINATED: n = std::snprintf(buffer, sizeof buffer, "%s", XML_ERR_UNTERMINATED); break;
    case XML_PARSE_OPEN_START_TAG: n = std::snprintf(buffer, sizeof buffer, "%s", XML_ERR_OPEN_START_TAG); break;
    case XML_PARSE_NO_END_TAG: n = std::snprintf(buffer, sizeof buffer, XML_ERR_NO_END_TAG, nameLength, name); break;
    case XML_PARSE_END_TAG_SLASH: n = std::snprintf(buffer, sizeof buffer, XML_ERR_END_TAG_SLASH, nameLength, name); break;
    case XML_PARSE_END_TAG_NAME: n = std::snprintf(buffer, sizeof buffer, XML_ERR_END_TAG_NAME, nameLength, name); break;
    case XML_PARSE_END_TAG_OPEN: n = std::snprintf(buffer, sizeof buffer, XML_ERR_END_TAG_OPEN, nameLength, name); break;
    default: n = std::snprintf(buffer, sizeof buffer, "%s", XML_ERR_TOO_LARGE); break;
  }
  statusMessage.assign(buffer);
  // snprintf returns the length that the whole message would have had, so this value or more means
  // that it was cut, perhaps in the middle of a character of the tag name.
  if (n >= XML_MESSAGE_MAX) TrimPartialSequence(statusMessage);
  if (usedRecords > 1) --usedRecords;
  return -1;
}

// Parses the element that starts at or after parent's closeStart, with all its
// descendants, in one pass with an explicit stack of open elements.  Returns
// its index; 0 when an end tag stands there instead; -1 on error.
int32_t XmlReader::ReadElement(int32_t parent) {
  struct OpenElement {
    int32_t previousSibling;  // the open element's previous sibling (0: none)
    int32_t nameStart;        // its tag name, for the end-tag check
    int32_t nameLength;
  };
  const char *text = documentText.c_str();
  const int32_t top = parent;
  // Nesting depth costs heap memory here rather than call stack, so deeply nested documents do not
  // exhaust the stack.
  std::vector<OpenElement> open;
  int32_t previous = 0;  // last child of parent completed so far
  XmlTokenCursor cursor{0, -1, 0, text, 0};
  for (;;) {
    // A new element under parent.
    if (usedRecords == recordCapacity) EnsureRecordCapacity(0);
    const int32_t index = usedRecords++;
    // These references are taken after the capacity check, because growing may move the last page.
    // Nothing below grows the store before the next round.
    XmlElementRecord &rec = Record(index);
    XmlElementRecord &up = Record(parent);
    // While an element is open, its closeStart is the position up to which its content has been
    // read. It moves forward with each child and finally holds the '<' of the end tag.
    rec.tagStart = up.closeStart;
    rec.parentElement = parent;
    // The record may be left over from an end-tag probe or an earlier document, so old links must
    // be cleared.
    rec.firstChild = rec.nextSibling = 0;
    int32_t nameStart = 0, nameLength = 0;
    bool endTag = false;
    int32_t pos = rec.tagStart;
    for (;;) {
      if (!ScanToChar('<', pos, text)) return ReportParseFailure(XML_PARSE_NO_MARKUP, 0, 0);
      rec.tagStart = pos;
      up.closeStart = pos;
      cursor.scanPos = pos + 1;
      if (!ReadToken(cursor)) return ReportParseFailure(XML_PARSE_NOTHING_AFTER_LT, 0, 0);
      if (cursor.quoted) return ReportParseFailure(XML_PARSE_QUOTED_TAG, 0, 0);
      const char c = text[cursor.tokenStart];
      if (c == '?' || c == '!') {
        // SkipSpecialNode expects the cursor on the '<', while ReadToken has moved it past the
        // next token.
        cursor.scanPos = pos;
        if (!SkipSpecialNode(cursor)) return ReportParseFailure(XML_PARSE_UNTERMINATED, 0, 0);
        pos = cursor.scanPos;
        continue;
      }
      if (c == '/') {
        endTag = true;
        break;
      }
      nameStart = cursor.tokenStart;
      nameLength = cursor.tokenEnd - cursor.tokenStart + 1;
      int32_t gt = cursor.scanPos;
      if (!ScanToChar('>', gt, text)) return ReportParseFailure(XML_PARSE_OPEN_START_TAG, 0, 0);
      rec.tagEnd = gt;
      break;
    }

    int32_t done;  // the element just completed, a child of parent
    if (endTag) {
      // The child search of parent met its end tag.
      --usedRecords;
      // An end tag where a child of the starting record was expected: there is no element to
      // return. Deeper down it closes the innermost open element instead.
      if (parent == top) return 0;
      const OpenElement closing = open.back();
      XmlElementRecord &pr = Record(parent);
      int32_t lt = pr.closeStart;
      if (!ScanToChar('<', lt, text))
        return ReportParseFailure(XML_PARSE_NO_END_TAG, closing.nameStart, closing.nameLength);
      pr.closeStart = lt;
      cursor.scanPos = lt + 1;
      int tokens = 0;
      for (;;) {
        if (!ReadToken(cursor))
          return ReportParseFailure(XML_PARSE_END_TAG_OPEN, closing.nameStart, closing.nameLength);
        ++tokens;
        if (cursor.quoted) continue;
        const char c = text[cursor.tokenStart];
        if (tokens == 1 && c != '/')
          return ReportParseFailure(XML_PARSE_END_TAG_SLASH, closing.nameStart, closing.nameLength);
        // The first token is the '/', so the second must be the name. Later ones are passed over
        // until the '>'.
        if (tokens == 2) {
          // The opening name's span is the name; its end acts as the terminator.
          const int32_t len = cursor.tokenEnd - cursor.tokenStart + 1;
          bool same = len <= closing.nameLength &&
                      std::memcmp(text + cursor.tokenStart, text + closing.nameStart, static_cast<size_t>(len)) == 0 &&
                      (len == closing.nameLength || (ClassOf(text[closing.nameStart + len]) & kTerminator));
          if (!same) return ReportParseFailure(XML_PARSE_END_TAG_NAME, closing.nameStart, closing.nameLength);
        }
        if (c == '>') {
          if (tokens < 2)
            return ReportParseFailure(XML_PARSE_END_TAG_OPEN, closing.nameStart, closing.nameLength);
          pr.closeEnd = cursor.tokenStart;
          break;
        }
      }
      open.pop_back();
      done = parent;
      // Back on the outer level, the last completed child there is the one remembered when this
      // element was opened.
      previous = closing.previousSibling;
      parent = pr.parentElement;
    } else if (text[rec.tagEnd - 1] == '/') {
      // For an element without content, closeStart is the '/' and closeEnd the '>', so the step
      // past closeEnd below works as it does after an end tag.
      rec.closeStart = rec.tagEnd - 1;
      rec.closeEnd = rec.tagEnd;
      done = index;
    } else {
      // Its children come next.
      rec.closeStart = rec.tagEnd + 1;
      // The sibling position of the current level is saved before descending, and previous
      // restarts at 0 for the new element's children.
      open.push_back(OpenElement{previous, nameStart, nameLength});
      previous = 0;
      parent = index;
      continue;
    }

    // The root is complete, and the text after it is not examined. For "<a><b/></a>", a gets index
    // 1 and b index 2; the probe that meets "</a>" gives index 3 back, a closes at offset 10, and
    // 1 is returned. The caller links that index to record 0.
    if (parent == top) return done;
    XmlElementRecord &pr = Record(parent);
    // The first child hangs on the parent, later ones on the sibling before them, which keeps
    // document order without a search through the list.
    if (previous == 0) {
      pr.firstChild = done;
    } else {
      Record(previous).nextSibling = done;
    }
    // The next search starts just behind the finished child. In the example, b ends at offset 6,
    // so a's closeStart becomes 7, where "</a>" begins.
    pr.closeStart = Record(done).closeEnd + 1;
    previous = done;
  }
}
