// The XML reader on large inputs: a 100 MB document, a million nested
// elements on a small stack, and a 100 MB UTF-16 file.
#include <cstring>
#include <functional>
#include <string>

#include <pthread.h>

#include <gtest/gtest.h>

#include "support/support_test_util.h"
#include "support/xml_reader.h"
#include "support/xml_reader_internal.h"

namespace {

// Runs fn on a thread with a 1 MB stack, so that the outcome does not depend on ulimit -s.
void OnSmallStack(const std::function<void()> &fn) {
  // The assertions here return from this function only; a caller goes on with whatever its
  // variables hold.
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1 << 20), 0);
  pthread_t thread;
  auto body = [](void *arg) -> void * {
    (*static_cast<const std::function<void()> *>(arg))();
    return nullptr;
  };
  // Passing the address of fn is sound because the thread is joined before this function returns.
  // The const_cast only fits the void * parameter; the body casts back to const.
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()> *>(&fn)), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

TEST(XmlLarge, HundredMegabyteDocumentLoadsAndWalks) {
  // Record style: <table><row id=".." kind=".."><name>..</name><value>..</value></row>...</table>
  const size_t target = 100u << 20;
  std::string doc = "<?xml version=\"1.0\"?>\n<table>\n";
  // The loop may pass the target by one row, and the closing tag follows; the extra 256 bytes
  // leave space for both.
  doc.reserve(target + 256);
  long rows = 0;
  while (doc.size() < target) {
    std::string id = std::to_string(rows);
    doc += "  <row id=\"" + id + "\" kind='k&amp;" + id + "'><name>row " + id + "</name><value>" + id +
           " &lt; &#x3042;</value><empty/></row>\n";
    ++rows;
  }
  doc += "</table>\n";
  supporttest::ScratchDir dir;
  const std::string path = dir / "big.xml";
  supporttest::WriteFile(path, doc);
  // Taken before doc is emptied, since the status message is checked against it.
  const size_t size = doc.size();
  doc = std::string();

  XmlReader r;
  ASSERT_TRUE(r.ReadFromFile(path.c_str())) << r.statusMessage;
  EXPECT_EQ(r.statusMessage, std::to_string(size) + " bytes");
  // Each row adds four elements: row, name, value and empty. The other two records are the table
  // and the one that exists without any element, so 3 rows would give 14.
  ASSERT_EQ(r.usedRecords, 2 + 4 * rows);
  ASSERT_TRUE(r.StepNext());
  EXPECT_EQ(r.CurrentName(), "table");
  ASSERT_TRUE(r.StepDown());
  long seen = 0;
  // Collects the comparisons of a row into one flag that is asserted once at its end. After a
  // mismatch the && chain also skips the remaining steps, so the assertion has to come before the
  // next row.
  bool allGood = true;
  while (r.StepNext()) {
    const std::string id = std::to_string(seen);
    allGood = allGood && r.CurrentName() == "row" && r.CurrentAttribute("id") == id &&
              r.CurrentAttribute("kind") == "k&" + id;
    ASSERT_TRUE(r.StepDown());
    for (const char *child : {"name", "value", "empty"}) {
      allGood = allGood && r.StepNext() && r.CurrentName() == child;
      // Checks the decoded text on a sample of rows only: &lt; becomes '<' and &#x3042; its three
      // UTF-8 bytes.
      if (seen % 4096 == 0 && std::strcmp(child, "value") == 0) {
        EXPECT_EQ(r.CurrentText(), id + " < \xE3\x81\x82");
      }
    }
    // There must be no fourth child. StepUp then returns to the scan of the rows.
    allGood = allGood && !r.StepNext();
    ASSERT_TRUE(r.StepUp());
    ASSERT_TRUE(allGood) << "row " << seen;
    ++seen;
  }
  EXPECT_EQ(seen, rows);
}

TEST(XmlLarge, MillionNestedElementsOnASmallStack) {
  const int depth = 1000000;
  std::string doc;
  // Three bytes for each start tag and four for each end tag, 7,000,000 in all.
  doc.reserve(7u * depth);
  for (int i = 0; i < depth; ++i) doc += "<a>";
  // Copied before the end tags are added, so it holds the start tags alone.
  const std::string unclosed = doc;
  for (int i = 0; i < depth; ++i) doc += "</a>";

  bool parsed = false, unclosedFailed = false;
  int reached = 0;
  std::string written, unclosedMessage;
  int32_t used = 0, unclosedUsed = 0;
  // A stack of 1,048,576 bytes leaves about one byte for each level, so parsing, walking or
  // writing with a call per nested element would overflow it. The readers are also destroyed on
  // this thread. The results can be read afterwards because OnSmallStack joins it.
  OnSmallStack([&] {
    XmlReader r;
    r.documentText = doc;
    parsed = r.ParseDocument();
    used = r.usedRecords;
    // Down to the innermost element.
    while (r.StepNext()) {
      // Counted before stepping down: the innermost element is counted too, and the StepNext after
      // it finds nothing.
      ++reached;
      if (!r.StepDown()) break;
    }
    // Back to the top, then write it.
    while (r.StepUp()) {
    }
    r.RestartChildScan();
    WriteXmlSubtree(r, "a", written);

    XmlReader u;
    u.documentText = unclosed;
    unclosedFailed = !u.ParseDocument();
    unclosedMessage = u.statusMessage;
    unclosedUsed = u.usedRecords;
  });
  EXPECT_TRUE(parsed);
  EXPECT_EQ(used, depth + 1);
  EXPECT_EQ(reached, depth);
  // Compared as a bool, so that a failure prints two sizes and not two strings of 7 MB.
  EXPECT_TRUE(written == doc) << "written " << written.size() << " bytes, document " << doc.size();
  EXPECT_TRUE(unclosedFailed);
  EXPECT_EQ(unclosedMessage, std::string(XML_MESSAGE_SEPARATOR) + XML_ERR_NO_MARKUP);
  // A failed parse keeps none of the million elements; only the single record that belongs to no
  // element is left.
  EXPECT_EQ(unclosedUsed, 1);
}

TEST(XmlLarge, HundredMegabyteUtf16File) {
  // <d> then a block of ASCII, two-byte, three-byte and paired units, repeated, then </d>.
  const std::u16string block = u"abc \u00e9\u3042\U0001F600&amp;";  // 8 + 1 + 1 + 2 + 5... units
  // With no target the call only measures: 4 + 2 + 3 + 4 + 5 = 18 bytes for the 13 units of the
  // block.
  int64_t blockUtf8 = EncodeWideAsUtf8(nullptr, block.c_str(), 0);
  const size_t repeats = (50u << 20) / block.size();
  // The byte order mark for little-endian UTF-16; put follows it by writing the low byte first.
  std::string file = "\xFF\xFE";
  file.reserve(2 * (repeats * block.size() + 16));
  auto put = [&file](char16_t u) {
    file += static_cast<char>(u & 0xFF);
    file += static_cast<char>(u >> 8);
  };
  for (char16_t u : std::u16string(u"<d>")) put(u);
  for (size_t i = 0; i < repeats; ++i)
    for (char16_t u : block) put(u);
  for (char16_t u : std::u16string(u"</d>")) put(u);
  supporttest::ScratchDir dir;
  const std::string path = dir / "wide.xml";
  supporttest::WriteFile(path, file);
  // The mark is not counted as a unit, hence the - 1.
  const long long units = static_cast<long long>(file.size() / 2 - 1);
  file = std::string();

  XmlReader r;
  ASSERT_TRUE(r.ReadFromFile(path.c_str())) << r.statusMessage;
  // The 7 bytes are <d> and </d>, which stay the same length in UTF-8.
  const long long bytes = 7 + static_cast<long long>(repeats) * blockUtf8;
  EXPECT_EQ(r.loadFlags, XML_LOADED_FROM_UTF16);
  EXPECT_EQ(r.statusMessage, "UTF-16: " + std::to_string(units) + " units, " + std::to_string(bytes) + " bytes");
  ASSERT_EQ(static_cast<long long>(r.documentText.size()), bytes);
  EXPECT_EQ(r.documentText.substr(3, static_cast<size_t>(blockUtf8)), "abc \xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80&amp;");
  ASSERT_TRUE(r.StepNext());
  // In the element's text each &amp; has become a single '&', four bytes less per block: 14 where
  // the document has 18.
  EXPECT_EQ(r.CurrentText().size(), static_cast<size_t>(bytes - 7 - 4 * static_cast<long long>(repeats)));
}

// Offsets are 32-bit: a text past INT32_MAX - 1 bytes is refused, not wrapped.
TEST(XmlLarge, TextTooLongForOffsets) {
  XmlReader r;
  // One byte above the limit. The start is valid markup, so the refusal can only come from the
  // length.
  r.documentText.assign(static_cast<size_t>(XML_TEXT_MAX) + 1, ' ');
  r.documentText[0] = '<';
  r.documentText[1] = 'a';
  r.documentText[2] = '>';
  // An earlier message must survive, with the error appended after the separator.
  r.statusMessage = "set";
  EXPECT_FALSE(r.ParseDocument());
  EXPECT_EQ(r.statusMessage, std::string("set") + XML_MESSAGE_SEPARATOR + XML_ERR_TOO_LARGE);
  EXPECT_EQ(r.usedRecords, 1);
  EXPECT_FALSE(r.StepNext());
  // Exactly the limit must still be accepted, and by the same reader that has just refused a text.
  r.documentText.resize(static_cast<size_t>(XML_TEXT_MAX));
  r.documentText.back() = '\0';
  // Completes <a></a> at the start; the spaces and the final zero byte behind it must not make the
  // parse fail.
  r.documentText[3] = '<';
  r.documentText[4] = '/';
  r.documentText[5] = 'a';
  r.documentText[6] = '>';
  EXPECT_TRUE(r.ParseDocument()) << r.statusMessage;
  EXPECT_TRUE(r.StepNext());
}

}  // namespace
