// The XML reader's element store, parser and file loading.
#include "support/xml_reader.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/support_test_util.h"
#include "support/xml_reader_internal.h"

namespace {

using Words = std::vector<int32_t>;

Words RecordWords(const XmlReader &r, int32_t i) {
  const XmlElementRecord &e = XmlReaderAccess::Record(r, i);
  return {e.tagStart, e.tagEnd, e.closeStart, e.closeEnd, e.spareWord, e.parentElement, e.firstChild, e.nextSibling};
}

std::string Named(const char *which, const std::string &name) {
  char buf[XML_MESSAGE_MAX];
  const int len = static_cast<int>(name.size());
  if (which == XML_ERR_NO_END_TAG) std::snprintf(buf, sizeof buf, XML_ERR_NO_END_TAG, len, name.c_str());
  if (which == XML_ERR_END_TAG_SLASH) std::snprintf(buf, sizeof buf, XML_ERR_END_TAG_SLASH, len, name.c_str());
  if (which == XML_ERR_END_TAG_NAME) std::snprintf(buf, sizeof buf, XML_ERR_END_TAG_NAME, len, name.c_str());
  if (which == XML_ERR_END_TAG_OPEN) std::snprintf(buf, sizeof buf, XML_ERR_END_TAG_OPEN, len, name.c_str());
  return buf;
}

// The units little-endian, after the byte-order mark FF FE.
std::string Utf16LeFile(const std::u16string &units) {
  std::string out = "\xFF\xFE";
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string BytesSummary(size_t n) { return std::to_string(n) + " bytes"; }

TEST(XmlStore, FreshReaderHoldsEightRecordsAndNoDocument) {
  XmlReader r;
  EXPECT_EQ(r.usedRecords, 1);
  EXPECT_EQ(XmlReaderAccess::RecordCapacity(r), 8);
  EXPECT_EQ(XmlReaderAccess::PageTableCapacity(r), 4);
  EXPECT_EQ(r.statusMessage, "");
  EXPECT_EQ(r.loadFlags, 0);
  EXPECT_EQ(RecordWords(r, 0), Words(8, 0));
  EXPECT_FALSE(r.ParseDocument());
  EXPECT_EQ(r.statusMessage, "");
}

struct RecordCase {
  const char *doc;
  std::vector<Words> records;  // from record 0: tagStart tagEnd closeStart closeEnd spare parent first next
};

TEST(XmlParse, RecordWords) {
  const RecordCase cases[] = {
      {"<a><b/><c></c></a>",
       {{0, 0, 0, 0, 0, 0, 1, 0}, {0, 2, 14, 17, 0, 0, 2, 0}, {3, 6, 5, 6, 0, 1, 0, 3}, {7, 9, 10, 13, 0, 1, 0, 0}}},
      // Text, a UTF-8 byte-order mark, a PI, a comment and a declaration are skipped;
      // whatever follows the document element is ignored.
      {"\xEF\xBB\xBFtx<?p?><!--c--><!DOCTYPE d [<!ELEMENT d ANY>]><d/>junk<e></f>",
       {{0, 0, 49, 0, 0, 0, 1, 0}, {49, 52, 51, 52, 0, 0, 0, 0}}},
      // Whitespace inside the end tag and tokens after its name.
      {"<a><b></ b ></a junk>", {{0, 0, 0, 0, 0, 0, 1, 0}, {0, 2, 12, 20, 0, 0, 2, 0}, {3, 5, 6, 11, 0, 1, 0, 0}}},
      // A '>' inside a quoted value ends the start tag; the rest is content.
      {"<a x=\"1>2\">t</a>", {{0, 0, 0, 0, 0, 0, 1, 0}, {0, 7, 12, 15, 0, 0, 0, 0}}},
      // The character before the first '>' is '/': an empty element, the rest follows it.
      {"<a x=\"y/>z\">", {{0, 0, 0, 0, 0, 0, 1, 0}, {0, 8, 7, 8, 0, 0, 0, 0}}},
      // The end-tag name is compared against the opening name's span.
      {"<a?>x</a>", {{0, 0, 0, 0, 0, 0, 1, 0}, {0, 3, 5, 8, 0, 0, 0, 0}}},
  };
  for (const RecordCase &c : cases) {
    SCOPED_TRACE(c.doc);
    XmlReader r;
    r.documentText = c.doc;
    ASSERT_TRUE(r.ParseDocument()) << r.statusMessage;
    EXPECT_EQ(r.statusMessage, "");
    ASSERT_EQ(r.usedRecords, static_cast<int32_t>(c.records.size()));
    for (size_t i = 0; i < c.records.size(); ++i) EXPECT_EQ(RecordWords(r, static_cast<int32_t>(i)), c.records[i]) << i;
  }
}

TEST(XmlParse, ZeroByteEndsTheText) {
  XmlReader r;
  r.documentText = std::string("<a>x</a>", 8);
  r.documentText.insert(4, 1, '\0');  // <a>x\0</a>
  EXPECT_FALSE(r.ParseDocument());
  EXPECT_EQ(r.statusMessage, std::string(XML_MESSAGE_SEPARATOR) + XML_ERR_NO_MARKUP);
  EXPECT_EQ(r.documentText.size(), 9u);
  r.documentText = std::string("<a/>\0<b>", 8);
  EXPECT_TRUE(r.ParseDocument());
}

// Growth across pages: every link valid afterwards, and full pages never move.
TEST(XmlStore, SiblingsAcrossPages) {
  for (int32_t n : {65536, 65537, 300000}) {
    SCOPED_TRACE(n);
    std::string doc = "<r>";
    for (int32_t i = 0; i < n; ++i) doc += i % 2 ? "<e/>" : "<f></f>";
    doc += "</r>";
    XmlReader r;
    r.documentText = doc;
    ASSERT_TRUE(r.ParseDocument()) << r.statusMessage;
    ASSERT_EQ(r.usedRecords, n + 2);
    const XmlElementRecord &root = XmlReaderAccess::Record(r, 1);
    EXPECT_EQ(root.firstChild, 2);
    EXPECT_EQ(root.closeStart, static_cast<int32_t>(doc.size()) - 4);
    int32_t offset = 3;
    for (int32_t i = 2; i < n + 2; ++i) {
      const XmlElementRecord &e = XmlReaderAccess::Record(r, i);
      ASSERT_EQ(e.parentElement, 1) << i;
      ASSERT_EQ(e.tagStart, offset) << i;
      ASSERT_EQ(e.nextSibling, i + 1 < n + 2 ? i + 1 : 0) << i;
      ASSERT_EQ(e.firstChild, 0);
      offset = e.closeEnd + 1;
    }
    // Grow further: the full pages keep their addresses and contents.
    const int32_t pagesBefore = (XmlReaderAccess::RecordCapacity(r) - 1) >> 16;
    std::vector<XmlElementRecord *> full(XmlReaderAccess::PageTable(r), XmlReaderAccess::PageTable(r) + pagesBefore);
    const Words last = RecordWords(r, n + 1);
    for (int k = 0; k < 4; ++k) {
      r.usedRecords = XmlReaderAccess::RecordCapacity(r);
      const int32_t capacity = r.usedRecords;
      ASSERT_TRUE(r.EnsureRecordCapacity(0));
      const int32_t grown = XmlReaderAccess::RecordCapacity(r);
      EXPECT_GT(grown, capacity);
      EXPECT_LE((grown - 1) >> 16, ((capacity - 1) >> 16) + 1);
      EXPECT_GT(XmlReaderAccess::PageTableCapacity(r), (grown - 1) >> 16);
    }
    for (int32_t p = 0; p < pagesBefore; ++p) EXPECT_EQ(XmlReaderAccess::PageTable(r)[p], full[p]) << p;
    EXPECT_EQ(RecordWords(r, n + 1), last);
    r.usedRecords = n + 2;
    EXPECT_TRUE(r.StepNext());
    EXPECT_EQ(r.CurrentName(), "r");
  }
}

TEST(XmlStore, CapacityGrowsOnePageAtMost) {
  XmlReader r;
  EXPECT_TRUE(r.EnsureRecordCapacity(5));  // below the capacity: nothing
  EXPECT_EQ(XmlReaderAccess::RecordCapacity(r), 8);
  EXPECT_TRUE(r.EnsureRecordCapacity(1000000));  // capped at the end of page 1
  EXPECT_EQ(XmlReaderAccess::RecordCapacity(r), 2 * XML_PAGE_RECORDS);
  EXPECT_EQ(XmlReaderAccess::PageTableCapacity(r), 4);
  XmlElementRecord *page0 = XmlReaderAccess::PageTable(r)[0];
  EXPECT_TRUE(r.EnsureRecordCapacity(2 * XML_PAGE_RECORDS + 10));
  EXPECT_EQ(XmlReaderAccess::RecordCapacity(r), 2 * XML_PAGE_RECORDS + 10);
  // Pages 3 and 4, one per call; page 4 needs a table of 2 * 4 + 4 entries.
  EXPECT_TRUE(r.EnsureRecordCapacity(1000000));
  EXPECT_EQ(XmlReaderAccess::RecordCapacity(r), 4 * XML_PAGE_RECORDS);
  EXPECT_EQ(XmlReaderAccess::PageTableCapacity(r), 4);
  EXPECT_TRUE(r.EnsureRecordCapacity(1000000));
  EXPECT_EQ(XmlReaderAccess::RecordCapacity(r), 5 * XML_PAGE_RECORDS);
  EXPECT_EQ(XmlReaderAccess::PageTableCapacity(r), 12);
  EXPECT_EQ(XmlReaderAccess::PageTable(r)[0], page0);
  r.documentText = "<a><b/></a>";
  EXPECT_TRUE(r.ParseDocument());
  EXPECT_EQ(r.usedRecords, 3);
}

// One document per error text the steps can reach; each is also rejected by
// xmllint.  The end-tag search failing to find '<' (XML_ERR_NO_END_TAG) and a
// first end-tag token without '/' (XML_ERR_END_TAG_SLASH) cannot happen: the
// end tag is read again where a child search has just found "</".
struct FailureCase {
  std::string doc;
  std::string error;  // "" for the silent failures
};

std::vector<FailureCase> FailureCases() {
  const std::string longName(200, 'n');
  std::string wide;
  for (int i = 0; i < 150; ++i) wide += "\xC3\xA9";  // é: two bytes each
  return {
      {"", ""},
      {"</a>", ""},
      {"<!--c--> </a><a/>", ""},
      {"plain text", XML_ERR_NO_MARKUP},
      {"<a>text", XML_ERR_NO_MARKUP},
      {"<a><b/>", XML_ERR_NO_MARKUP},
      {"<  \n", XML_ERR_NOTHING_AFTER_LT},
      {"<a><", XML_ERR_NOTHING_AFTER_LT},
      {"<\"a\">x</a>", XML_ERR_QUOTED_TAG},
      {"<?xml version='1.0'", XML_ERR_UNTERMINATED},
      {"<a><!-- no end</a>", XML_ERR_UNTERMINATED},
      {"<!--><a/>", XML_ERR_UNTERMINATED},      // the "-->" is looked for after "<!--"
      {"<a><!---></a>", XML_ERR_UNTERMINATED},
      {"<!DOCTYPE a [<!-- ]>--><a/>", XML_ERR_UNTERMINATED},  // a comment in the subset is one unit
      {"<!DOCTYPE a [<? ]> ?<a/>", XML_ERR_UNTERMINATED},
      {"<a><![CDATA[x</a>", XML_ERR_UNTERMINATED},
      {"<!DOCTYPE a [ <!ELEMENT a ANY> <a/>", XML_ERR_UNTERMINATED},
      {"<!", XML_ERR_UNTERMINATED},
      {"< ?x?><a/>", XML_ERR_UNTERMINATED},
      {"< !-- --><a/>", XML_ERR_UNTERMINATED},
      {"<a b='1'", XML_ERR_OPEN_START_TAG},
      {"<a></b>", Named(XML_ERR_END_TAG_NAME, "a")},
      {"<a><b></a>", Named(XML_ERR_END_TAG_NAME, "b")},
      {"<ab></a>", Named(XML_ERR_END_TAG_NAME, "ab")},
      {"<a></ab>", Named(XML_ERR_END_TAG_NAME, "a")},
      {"<a></a", Named(XML_ERR_END_TAG_OPEN, "a")},
      {"<a></a \"x>\"", Named(XML_ERR_END_TAG_OPEN, "a")},
      {std::string("<").append(longName).append("></x>"), Named(XML_ERR_END_TAG_NAME, longName)},
      {std::string("<").append(wide).append("></x>"), ""},  // checked apart: cut to fit
  };
}

TEST(XmlParse, FailuresFromFiles) {
  supporttest::ScratchDir dir;
  std::vector<FailureCase> cases = FailureCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    const FailureCase &c = cases[i];
    SCOPED_TRACE(c.doc);
    std::string path = (dir / std::string("f").append(std::to_string(i)).append(".xml"));
    supporttest::WriteFile(path, c.doc);
    XmlReader r;
    EXPECT_FALSE(r.ReadFromFile(path.c_str()));
    EXPECT_EQ(r.usedRecords, 1);
    EXPECT_EQ(RecordWords(r, 0), Words(8, 0));
    EXPECT_FALSE(r.StepNext());
    const std::string summary = BytesSummary(c.doc.size());
    if (i + 1 == cases.size()) {
      // A tag name too long for the message buffer: cut between characters.
      const std::string &m = r.statusMessage;
      const std::string text = m.substr(summary.size() + std::strlen(XML_MESSAGE_SEPARATOR));
      EXPECT_EQ(m.substr(0, summary.size()), summary);
      EXPECT_EQ(text.size() % 2, 0u) << text;  // "end tag does not match <" is 24 bytes
      EXPECT_LE(text.size(), static_cast<size_t>(XML_MESSAGE_MAX - 1));
      EXPECT_GE(text.size(), static_cast<size_t>(XML_MESSAGE_MAX - 3));
      EXPECT_EQ(text.substr(0, 24), "end tag does not match <");
      continue;
    }
    if (c.error.empty()) {
      EXPECT_EQ(r.statusMessage, summary);
    } else {
      EXPECT_EQ(r.statusMessage, summary + XML_MESSAGE_SEPARATOR + c.error);
    }
  }
}

TEST(XmlParse, FailureKeepsCallerMessageAndFreesRecords) {
  XmlReader r;
  std::string doc;
  for (int i = 0; i < 1000; ++i) doc += "<a>";
  r.documentText = doc;
  r.statusMessage = "mine";
  EXPECT_FALSE(r.ParseDocument());
  EXPECT_EQ(r.statusMessage, std::string("mine") + XML_MESSAGE_SEPARATOR + XML_ERR_NO_MARKUP);
  EXPECT_EQ(r.usedRecords, 1);
  EXPECT_GE(XmlReaderAccess::RecordCapacity(r), 1000);
  r.documentText = "<b/>";
  EXPECT_TRUE(r.ParseDocument());
  EXPECT_TRUE(r.StepNext());
  EXPECT_EQ(r.CurrentName(), "b");
}

// ---------------------------------------------------------------- files

class XmlFiles : public ::testing::Test {
 protected:
  supporttest::ScratchDir dir;
  // A reader holding a parsed document, its cursor on the document element.
  void Loaded(XmlReader &r) {
    r.documentText = "<k><l/></k>";
    ASSERT_TRUE(r.ParseDocument());
    ASSERT_TRUE(r.StepNext());
    r.loadFlags = XML_LOADED_FROM_UTF16;
  }
  // The failed load changed nothing but the message.
  void ExpectUnchanged(const XmlReader &r) {
    EXPECT_EQ(r.documentText, "<k><l/></k>");
    EXPECT_EQ(r.usedRecords, 3);
    EXPECT_EQ(r.currentIndex, 1);
    EXPECT_EQ(r.nodeKind, 1);
    EXPECT_EQ(r.loadFlags, XML_LOADED_FROM_UTF16);
    EXPECT_EQ(r.CurrentName(), "k");
  }
};

TEST_F(XmlFiles, UnreadablePathsChangeNothing) {
  XmlReader r;
  Loaded(r);
  EXPECT_FALSE(r.ReadFromFile((dir / "missing.xml").c_str()));
  EXPECT_EQ(r.statusMessage, std::strerror(ENOENT));
  ExpectUnchanged(r);

  EXPECT_FALSE(r.ReadFromFile(dir.path().c_str()));
  EXPECT_EQ(r.statusMessage, XML_ERR_NOT_REGULAR);
  ExpectUnchanged(r);

  // A FIFO without a writer: the open must not wait for one.
  std::string fifo = (dir / "fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(r.ReadFromFile(fifo.c_str()));
  EXPECT_EQ(r.statusMessage, XML_ERR_NOT_REGULAR);
  ExpectUnchanged(r);

  EXPECT_FALSE(r.ReadFromFile(nullptr));
  EXPECT_EQ(r.statusMessage, XML_ERR_NO_PATH);
  ExpectUnchanged(r);
}

TEST_F(XmlFiles, PermissionDenied) {
  std::string path = (dir / "secret.xml");
  supporttest::WriteFile(path, "<a/>");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  auto attempt = [&path]() {
    XmlReader r;
    return !r.ReadFromFile(path.c_str()) && r.statusMessage == std::strerror(EACCES) && r.documentText.empty();
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(attempt());
    return;
  }
  // As root, in a child that gives up root first.
  EXPECT_EQ(supporttest::RunInChild([&attempt] {
              if (setgid(65534) != 0 || setuid(65534) != 0) return 2;
              return attempt() ? 0 : 1;
            }),
            0);
}

TEST_F(XmlFiles, SizeIsWhatIsRead) {
  // /proc files show a size of 0 and are read to their end.
  XmlReader r;
  EXPECT_FALSE(r.ReadFromFile("/proc/self/status"));
  EXPECT_NE(r.documentText.find("Name:"), std::string::npos);
  EXPECT_EQ(r.statusMessage, BytesSummary(r.documentText.size()) + XML_MESSAGE_SEPARATOR + XML_ERR_NO_MARKUP);
  EXPECT_EQ(r.loadFlags, 0);

  // Exactly FF FE is taken as two bytes of text.
  std::string path = (dir / "bom.xml");
  supporttest::WriteFile(path, "\xFF\xFE");
  r.loadFlags = XML_LOADED_FROM_UTF16;
  EXPECT_FALSE(r.ReadFromFile(path.c_str()));
  EXPECT_EQ(r.documentText, "\xFF\xFE");
  EXPECT_EQ(r.statusMessage, BytesSummary(2) + XML_MESSAGE_SEPARATOR + XML_ERR_NO_MARKUP);
  EXPECT_EQ(r.loadFlags, 0);

  // An empty file: the summary alone.
  supporttest::WriteFile(path, "");
  EXPECT_FALSE(r.ReadFromFile(path.c_str()));
  EXPECT_EQ(r.statusMessage, BytesSummary(0));
}

struct Utf16Case {
  std::string file;      // whole file
  std::string text;      // documentText after loading
  long long units;       // units after the mark
  bool parses;
};

TEST_F(XmlFiles, Utf16FilesAreConverted) {
  const Utf16Case cases[] = {
      {Utf16LeFile(u"<a>\u00e9\u3042</a>"), "<a>\xC3\xA9\xE3\x81\x82</a>", 9, true},
      // A surrogate pair becomes one 4-byte sequence.
      {Utf16LeFile(u"<a>\U0001F600</a>"), "<a>\xF0\x9F\x98\x80</a>", 9, true},
      // An odd last byte is dropped.
      {Utf16LeFile(u"<a/>") + "x", "<a/>", 4, true},
      // A zero unit ends the converted text.
      {Utf16LeFile(std::u16string(u"<a/>\0<b>", 8)), "<a/>", 8, true},
      // Lone surrogates become U+FFFD and the next unit stands on its own.
      {Utf16LeFile(std::u16string(u"<a>") + char16_t(0xDC00) + u"A</a>"), "<a>\xEF\xBF\xBD" "A</a>", 9, true},
      {Utf16LeFile(std::u16string(u"<a>") + char16_t(0xD800) + u"</a>"), "<a>\xEF\xBF\xBD</a>", 8, true},
      {Utf16LeFile(std::u16string(u"<a/>") + char16_t(0xD800)), "<a/>\xEF\xBF\xBD", 5, true},
  };
  XmlReader r;
  std::string path = (dir / "wide.xml");
  for (const Utf16Case &c : cases) {
    SCOPED_TRACE(c.text);
    supporttest::WriteFile(path, c.file);
    r.loadFlags = 0;
    EXPECT_EQ(r.ReadFromFile(path.c_str()), c.parses) << r.statusMessage;
    EXPECT_EQ(r.documentText, c.text);
    EXPECT_EQ(r.loadFlags, XML_LOADED_FROM_UTF16);
    EXPECT_EQ(r.statusMessage, "UTF-16: " + std::to_string(c.units) + " units, " + std::to_string(c.text.size()) + " bytes");
  }
  // A byte file afterwards clears the flag; a UTF-8 byte-order mark stays in the text.
  supporttest::WriteFile(path, "\xEF\xBB\xBF<b/>");
  EXPECT_TRUE(r.ReadFromFile(path.c_str()));
  EXPECT_EQ(r.loadFlags, 0);
  EXPECT_EQ(r.documentText, "\xEF\xBB\xBF<b/>");
  EXPECT_EQ(r.statusMessage, BytesSummary(7));
  EXPECT_TRUE(r.StepNext());
  EXPECT_EQ(r.CurrentName(), "b");
}

// ---------------------------------------------------------------- UTF-16 to UTF-8

struct EncodeCase {
  std::u16string units;
  std::string utf8;  // the whole conversion
};

TEST(XmlEncode, MeasuredAndWrittenAgreeForEveryLimit) {
  const EncodeCase cases[] = {
      {u"", ""},
      {u"A\u00e9\u3042", "A\xC3\xA9\xE3\x81\x82"},
      {u"\U0001F600x", "\xF0\x9F\x98\x80x"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {std::u16string(1, char16_t(0xDC00)) + u"A", "\xEF\xBF\xBD" "A"},
      {std::u16string(1, char16_t(0xD800)) + u"<", "\xEF\xBF\xBD<"},
      {std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xD800), char16_t(0xD801), char16_t(0xDC00)}, "\xEF\xBF\xBD\xF0\x90\x90\x80"},
      {std::u16string{char16_t(0xDBFF), char16_t(0xDFFF), char16_t(0xDFFF)}, "\xF4\x8F\xBF\xBF\xEF\xBF\xBD"},
      {std::u16string{char16_t(0xFFFF), char16_t(0x7FF), char16_t(0x80), char16_t(0x7F)}, "\xEF\xBF\xBF\xDF\xBF\xC2\x80\x7F"},
  };
  for (const EncodeCase &c : cases) {
    SCOPED_TRACE(c.utf8);
    const int64_t measured = EncodeWideAsUtf8(nullptr, c.units.c_str(), 0);
    ASSERT_EQ(measured, static_cast<int64_t>(c.utf8.size()));
    // Sequence boundaries of the expected text.
    std::vector<size_t> ends = {0};
    for (size_t i = 1; i <= c.utf8.size(); ++i)
      if (i == c.utf8.size() || (static_cast<unsigned char>(c.utf8[i]) & 0xC0) != 0x80) ends.push_back(i);
    for (int64_t limit = 0; limit <= measured + 2; ++limit) {
      std::string out(static_cast<size_t>(measured) + 8, '\x55');
      const int64_t got = EncodeWideAsUtf8(out.data(), c.units.c_str(), limit);
      size_t fits = 0;
      for (size_t e : ends)
        if (static_cast<int64_t>(e) <= limit) fits = e;
      ASSERT_EQ(got, static_cast<int64_t>(fits)) << limit;
      EXPECT_EQ(out.substr(0, fits), c.utf8.substr(0, fits));
      // A zero byte only when there is room; nothing beyond.
      if (static_cast<int64_t>(fits) < limit) {
        EXPECT_EQ(out[fits], '\0');
      }
      for (size_t k = static_cast<size_t>(std::max<int64_t>(limit, got + 1)); k < out.size(); ++k) {
        ASSERT_EQ(out[k], '\x55') << limit;
      }
      if (static_cast<int64_t>(fits) == limit) {
        EXPECT_EQ(out[fits], '\x55');
      }
    }
  }
}

TEST(XmlEncode, LimitTwoBeforeAThreeByteCharacter) {
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(EncodeWideAsUtf8(out, u"\u3042", 2), 0);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(out[1], 'x');
}

}  // namespace
