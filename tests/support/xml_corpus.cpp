// The XML reader against documents checked by xmllint, with the element
// tables and written subtrees that Python's expat gives for them
// (tests/vectors/xml/gen_corpus.py).
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support_test_util.h"
#include "support/xml_reader.h"

namespace {

// Elements are stored in document order, and the reader numbers its records from 1, so record n is
// found at elements[n - 1]. The parent is such a record number.
struct Element {
  int32_t parent = 0;
  std::string name, text;
  std::vector<std::pair<std::string, std::string>> attributes;
};

// The expected table of one corpus file; written is what WriteXmlSubtree must give for its
// outermost element.
struct Document {
  std::string file;
  std::vector<Element> elements;
  std::string written;
};

// Each line starts with a tag: "doc" opens a document, while "e" and "w" add to the latest one, so
// a "doc" line has to come first. Other lines are skipped, and a missing file gives an empty list.
std::vector<Document> LoadExpected() {
  std::ifstream in(std::string(TKCRYPT_VECTORS_DIR) + "/xml/expected.txt");
  std::vector<Document> docs;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "doc") {
      docs.emplace_back();
      // The count only sizes the vector; the number of "e" lines decides.
      size_t count = 0;
      s >> docs.back().file >> count;
      docs.back().elements.reserve(count);
    } else if (tag == "e") {
      Element e;
      std::string name, text;
      size_t n = 0;
      s >> e.parent >> name >> text >> n;
      // An empty name or text is written as "-", since reading by fields cannot see an empty one.
      e.name = supporttest::FromHex(name);
      e.text = supporttest::FromHex(text);
      for (size_t i = 0; i < n; ++i) {
        std::string k, v;
        s >> k >> v;
        e.attributes.emplace_back(supporttest::FromHex(k), supporttest::FromHex(v));
      }
      docs.back().elements.push_back(std::move(e));
    } else if (tag == "w") {
      std::string w;
      s >> w;
      docs.back().written = supporttest::FromHex(w);
    }
  }
  return docs;
}

// Everything the reader says about the current element matches the table.
void ExpectElement(const XmlReader &r, const Document &doc, size_t &visited) {
  // Counting before the checks makes visited equal to the record number expected for this element.
  // A failed ASSERT leaves only this function, not the walk that called it.
  ++visited;
  ASSERT_LE(visited, doc.elements.size());
  ASSERT_EQ(r.currentIndex, static_cast<int32_t>(visited));
  ASSERT_EQ(r.nodeKind, 1);
  const Element &e = doc.elements[visited - 1];
  EXPECT_EQ(r.parentIndex, e.parent) << visited;
  EXPECT_EQ(r.CurrentName(), e.name) << visited;
  EXPECT_EQ(r.CurrentText(), e.text) << visited;
  for (size_t k = 0; k < e.attributes.size(); ++k) {
    EXPECT_EQ(r.AttributeNameAt(static_cast<int32_t>(k)), e.attributes[k].first) << visited << " #" << k;
    EXPECT_EQ(r.CurrentAttribute(e.attributes[k].first.c_str()), e.attributes[k].second)
        << visited << " " << e.attributes[k].first;
  }
  // The position after the last attribute must give an empty name, which shows that the reader
  // holds no surplus attributes.
  EXPECT_EQ(r.AttributeNameAt(static_cast<int32_t>(e.attributes.size())), "") << visited;
}

TEST(XmlCorpus, ReaderMatchesExpat) {
  const std::vector<Document> docs = LoadExpected();
  ASSERT_GE(docs.size(), 200u);
  size_t wide = 0, deepest = 0;
  for (const Document &doc : docs) {
    SCOPED_TRACE(doc.file);
    XmlReader r;
    const std::string path = std::string(TKCRYPT_VECTORS_DIR) + "/xml/corpus/" + doc.file;
    ASSERT_TRUE(r.ReadFromFile(path.c_str())) << r.statusMessage;
    wide += r.loadFlags & XML_LOADED_FROM_UTF16;
    // One record exists besides those of the elements, which start at index 1.
    ASSERT_EQ(r.usedRecords, static_cast<int32_t>(doc.elements.size() + 1));
    // Depth first with the three moves.
    size_t visited = 0, depth = 1;
    ASSERT_TRUE(r.StepNext());
    ExpectElement(r, doc, visited);
    for (;;) {
      // Tries the children first. In <a><b/><c/></a> the walk enters a and finds b; b has none, so
      // StepUp returns to the scan of a, where StepNext finds c.
      ASSERT_TRUE(r.StepDown());
      if (r.StepNext()) {
        ExpectElement(r, doc, visited);
        deepest = std::max(deepest, ++depth);
        continue;
      }
      // Undoes the StepDown into an element without children, so depth does not change.
      ASSERT_TRUE(r.StepUp());
      bool more = true;
      // Climbs until some level has another sibling. StepUp answers false at the top, which ends
      // the walk.
      while (more && !r.StepNext()) {
        more = r.StepUp();
        if (more) --depth;
      }
      if (!more) break;
      ExpectElement(r, doc, visited);
    }
    EXPECT_EQ(visited, doc.elements.size());
    EXPECT_EQ(r.currentIndex, 1);
    // The walk has used up the child scan, so it is set back before writing.
    r.RestartChildScan();
    std::string out;
    WriteXmlSubtree(r, r.CurrentName().c_str(), out);
    EXPECT_EQ(out, doc.written);
  }
  // These bounds make sure that the corpus really contained UTF-16 files and very deep nesting.
  EXPECT_GT(wide, 50u);
  EXPECT_GE(deepest, 3000u);
}

}  // namespace
