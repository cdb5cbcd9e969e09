// The XML reader's cursor, names, attributes, text and the subtree writer.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/xml_reader.h"
#include "support/xml_reader_internal.h"

namespace {

struct Cursor {
  int32_t parent, current, child, kind;
  bool operator==(const Cursor &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Cursor &c) {
  return os << "{" << c.parent << "," << c.current << "," << c.child << "," << c.kind << "}";
}
Cursor CursorOf(const XmlReader &r) { return {r.parentIndex, r.currentIndex, r.childIndex, r.nodeKind}; }

XmlReader Parsed(const std::string &doc) {
  XmlReader r;
  r.documentText = doc;
  EXPECT_TRUE(r.ParseDocument()) << doc << ": " << r.statusMessage;
  return r;
}

// <r><a><x/><y/></a><b/></r>: r 1, a 2, x 3, y 4, b 5.
TEST(XmlCursor, StateTable) {
  XmlReader r = Parsed("<r><a><x/><y/></a><b/></r>");
  enum Move { Next, Down, Up, Restart };
  struct Step {
    Move move;
    bool result;
    Cursor after;
    const char *name;
  };
  const Step steps[] = {
      {Down, false, {0, 0, 0, 0}, ""},  // on nothing at the top
      {Up, false, {0, 0, 0, 0}, ""},
      {Next, true, {0, 1, 0, 1}, "r"},  // the document element
      {Next, false, {0, 1, 0, 1}, "r"},
      {Up, false, {0, 1, 0, 1}, "r"},   // parent 0
      {Down, true, {1, 0, 0, 0}, ""},   // before r's first child
      {Down, false, {1, 0, 0, 0}, ""},
      {Next, true, {1, 2, 0, 1}, "a"},
      {Down, true, {2, 0, 0, 0}, ""},
      {Next, true, {2, 3, 0, 1}, "x"},
      {Down, true, {3, 0, 0, 0}, ""},   // into an element without children
      {Next, false, {3, 0, 0, 0}, ""},
      {Up, true, {2, 3, 0, 1}, "x"},    // from before the first child: remembers nothing
      {Next, true, {2, 4, 0, 1}, "y"},
      {Up, true, {1, 2, 4, 1}, "a"},    // remembers y
      {Down, true, {2, 4, 0, 1}, "y"},  // back at y
      {Up, true, {1, 2, 4, 1}, "a"},
      {Restart, true, {1, 2, 0, 1}, "a"},
      {Down, true, {2, 0, 0, 0}, ""},
      {Next, true, {2, 3, 0, 1}, "x"},
      {Up, true, {1, 2, 3, 1}, "a"},
      {Next, true, {1, 5, 0, 1}, "b"},
      {Next, false, {1, 5, 0, 1}, "b"},
      {Up, true, {0, 1, 5, 1}, "r"},
      {Up, false, {0, 1, 5, 1}, "r"},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    const Step &s = steps[i];
    bool got = true;
    switch (s.move) {
      case Next: got = r.StepNext(); break;
      case Down: got = r.StepDown(); break;
      case Up: got = r.StepUp(); break;
      case Restart: r.RestartChildScan(); break;
    }
    EXPECT_EQ(got, s.result) << "step " << i;
    EXPECT_EQ(CursorOf(r), s.after) << "step " << i;
    EXPECT_EQ(r.CurrentName(), s.name) << "step " << i;
  }
}

TEST(XmlCursor, NoDocumentAndMovedFrom) {
  XmlReader r;
  EXPECT_FALSE(r.StepNext());
  EXPECT_EQ(r.CurrentName(), "");
  EXPECT_EQ(r.CurrentText(), "");
  XmlReader a = Parsed("<a><b/></a>");
  ASSERT_TRUE(a.StepNext());
  XmlReader b(std::move(a));
  EXPECT_EQ(b.CurrentName(), "a");
  EXPECT_TRUE(b.StepDown() && b.StepNext());
  EXPECT_EQ(b.CurrentName(), "b");
  // The moved-from reader holds nothing and can parse again.
  EXPECT_FALSE(a.StepNext());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(a.NameOfElement(1), "");
  a.documentText = "<c/>";
  EXPECT_TRUE(a.ParseDocument());
  EXPECT_TRUE(a.StepNext());
  EXPECT_EQ(a.CurrentName(), "c");
  a = std::move(b);
  EXPECT_EQ(a.CurrentName(), "b");
}

// Element indices from the caller outside 1..usedRecords - 1 give "".
TEST(XmlContent, IndicesOutsideTheRecordsGiveNothing) {
  XmlReader r = Parsed("<a k=\"v\">t</a>");
  ASSERT_TRUE(r.StepNext());
  for (int32_t index : {-1, 0, 2, 8, 1 << 20, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(r.NameOfElement(index), "") << index;
    EXPECT_EQ(r.TextOf(index), "") << index;
    EXPECT_EQ(r.AttributeValueOf(index, "k"), "") << index;
  }
  EXPECT_EQ(r.TextOf(1), "t");
  EXPECT_EQ(r.AttributeValueOf(1, "k"), "v");
  XmlReader empty;
  EXPECT_EQ(empty.TextOf(0), "");
  EXPECT_EQ(empty.NameOfElement(0), "");
  EXPECT_EQ(r.DecodeReferences(-5, 100), "<a k=\"v\">t</a>");
  EXPECT_EQ(r.DecodeReferences(3, 2), "");
}

// A caller may replace documentText without parsing again: records that lie
// beyond the new text give "" and never read past it.  Assigning reuses the
// old buffer (whose old bytes a read past the end would find); a moved-in
// string is a fresh, short allocation.
TEST(XmlContent, RecordsBeyondAReplacedTextGiveNothing) {
  std::string doc = "<r>";
  for (int i = 0; i < 100; ++i) doc += "<pad>text</pad>";
  doc += "<e first=\"1\" second=\"2\">tail</e></r>";
  const std::string shorter = "<s one=\"1\" two=\"2\">x</s>";
  for (const bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "moved in" : "assigned");
    XmlReader r = Parsed(doc);
    ASSERT_TRUE(r.StepNext() && r.StepDown());
    for (int i = 0; i <= 100; ++i) ASSERT_TRUE(r.StepNext());
    ASSERT_EQ(r.AttributeNameAt(1), "second");
    const int32_t e = r.currentIndex;
    if (fresh) {
      r.documentText = std::string(shorter);
    } else {
      r.documentText = shorter;
    }
    for (int32_t n : {0, 1, 2}) EXPECT_EQ(r.AttributeNameAt(n), "") << n;
    EXPECT_EQ(r.NameOfElement(e), "");
    EXPECT_EQ(r.AttributeValueOf(e, "first"), "");
    EXPECT_EQ(r.TextOf(e), "");
    // Record 1 still lies inside the new text, which is read as it is.
    EXPECT_EQ(r.NameOfElement(1), "s");
  }
}

struct AttributeCase {
  const char *doc;
  std::vector<std::string> names;  // AttributeNameAt(0..), then "" after them
  std::vector<std::pair<const char *, std::string>> values;
};

TEST(XmlContent, AttributeQuirks) {
  const AttributeCase cases[] = {
      {"<e a=\"1\" b='2'/>", {"a", "b"}, {{"a", "1"}, {"b", "2"}, {"c", ""}, {"", "a"}}},
      // A valueless attribute hides the one after it from the count.
      {"<e a b=\"2\"/>", {"a"}, {{"b", "2"}, {"a", ""}}},
      // Unquoted values never match, and count as names.
      {"<e a=1/>", {"a", "1"}, {{"a", ""}}},
      // The unquoted value a is the remembered match for a.
      {"<e x=a a=\"1\"/>", {"x", "a"}, {{"a", ""}, {"x", ""}}},
      // Blanks around '='; a value holding the other quote and an '='; references.
      {"<e  a = \"it's=\"\tb='say \"hi\"' c=\"&lt;&#x41;&amp;\"/>",
       {"a", "b", "c"},
       {{"a", "it's="}, {"b", "say \"hi\""}, {"c", "<A&"}}},
      // Names: a prefix or an extension of an attribute name is not it.
      {"<e ab=\"1\" a=\"2\"/>", {"ab", "a"}, {{"a", "2"}, {"ab", "1"}, {"abc", ""}}},
      // An attribute name that goes on with a terminator matches its prefix.
      {"<e a=\"1\"/>", {"a"}, {{"a=", "1"}, {"a/x", "1"}}},
      // The search stops at '>' or '/'.
      {"<e>a=\"1\"</e>", {}, {{"a", ""}}},
      {"<e/>", {}, {{"", ""}}},
      {"<e a=\"\"/>", {"a"}, {{"a", ""}}},
  };
  for (const AttributeCase &c : cases) {
    SCOPED_TRACE(c.doc);
    XmlReader r = Parsed(c.doc);
    ASSERT_TRUE(r.StepNext());
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(r.AttributeNameAt(static_cast<int32_t>(i)), c.names[i]) << i;
    EXPECT_EQ(r.AttributeNameAt(static_cast<int32_t>(c.names.size())), "");
    EXPECT_EQ(r.AttributeNameAt(-1), "");
    for (const auto &[name, value] : c.values) EXPECT_EQ(r.CurrentAttribute(name), value) << name;
    EXPECT_EQ(r.CurrentAttribute(nullptr), "");
  }
  // No element under the cursor: nothing.
  XmlReader r = Parsed("<e a=\"1\"/>");
  EXPECT_EQ(r.CurrentAttribute("a"), "");
  EXPECT_EQ(r.AttributeValueOf(1, "a"), "");
  EXPECT_EQ(r.AttributeNameAt(0), "");
}

struct TextCase {
  std::string doc;
  std::string text;
};

TEST(XmlContent, TextAndReferences) {
  const TextCase cases[] = {
      {"<x>&lt;&#65;&#x42;&#12354;&#x1F600;&bogus;&#65</x>", "<AB\xE3\x81\x82\xF0\x9F\x98\x80&bogus;&#65"},
      {"<x>&gt;&amp;&apos;&quot;&lt</x>", ">&'\"&lt"},
      {"<x>&#x10FFFF;&#1114111;&#x7FF;&#128;&#127;&#x0041;</x>", "\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF\xDF\xBF\xC2\x80\x7F" "A"},
      // References that are not decoded: the '&' stands as it is.
      {"<x>&#0;|&#;|&#X41;|&#-191;|&#xD800;|&#xDFFF;|&#x110000;|&#1114112;|&# 65;|&#6 5;|&#+65;|&#x;</x>",
       "&#0;|&#;|&#X41;|&#-191;|&#xD800;|&#xDFFF;|&#x110000;|&#1114112;|&# 65;|&#6 5;|&#+65;|&#x;"},
      // Seven digits at most before the ';'.
      {"<x>&#0000065;&#00000065;&#x000041;&#x0000041;&#x00000041;</x>", "A&#00000065;" "AA" "&#x00000041;"},
      // The ';' must lie inside the content.
      {"<x>&#65</x>;", "&#65"},
      {"<x>&lt</x>;", "&lt"},
      {"<x>&amp</x>", "&amp"},
      // CDATA at the start: its content as it is; blanks before it and the tail dropped.
      {"<x>  <![CDATA[a<b&amp;]]> tail</x>", "a<b&amp;"},
      {"<x><![CDATA[]]></x>", ""},
      {"<x>\n<![CDATA[]]]]></x>", "]]"},
      // Not at the start: the raw content, CDATA markup included.
      {"<x>t<![CDATA[a]]></x>", "t<![CDATA[a]]>"},
      {"<x> <!-- c --> a </x>", " <!-- c --> a "},
      {"<x><y/>text</x>", ""},
      {"<x/>", ""},
      {"<x></x>", ""},
      {"<x> \t\n </x>", " \t\n "},
  };
  for (const TextCase &c : cases) {
    SCOPED_TRACE(c.doc);
    XmlReader r = Parsed(c.doc);
    ASSERT_TRUE(r.StepNext());
    EXPECT_EQ(r.CurrentText(), c.text);
  }
}

TEST(XmlWriter, SubtreeAndEscapes) {
  XmlReader r = Parsed("<a k=\"v\"><b>1&amp;2</b><c/></a>");
  ASSERT_TRUE(r.StepNext());
  std::string out = "pre:";
  EXPECT_EQ(WriteXmlSubtree(r, "a", out), 0);
  EXPECT_EQ(out, "pre:<a><b>1&amp;2</b><c></c></a>");
  EXPECT_EQ(CursorOf(r), (Cursor{0, 1, 3, 1}));  // on a, remembering its last child

  // The top element under the caller's name; text escaped; skipped subtrees;
  // only the children after the remembered one when it is set.
  r = Parsed(std::string("<r><p>x &lt;&gt; y</p><") + XML_WRITER_SKIP_NAME + "><q/></" + XML_WRITER_SKIP_NAME +
             "><!-- c --><s><t>&#x3042;</t></s><u>'\"</u></r>");
  ASSERT_TRUE(r.StepNext());
  out.clear();
  WriteXmlSubtree(r, "top", out);
  EXPECT_EQ(out, "<top><p>x &lt;&gt; y</p><s><t>\xE3\x81\x82</t></s><u>'\"</u></top>");
  r.RestartChildScan();
  EXPECT_TRUE(r.StepDown() && r.StepNext() && r.StepNext());  // the skipped element, index 3
  EXPECT_EQ(r.CurrentName(), XML_WRITER_SKIP_NAME);
  out.clear();
  WriteXmlSubtree(r, XML_WRITER_SKIP_NAME, out);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(r.StepNext());  // s
  ASSERT_TRUE(r.StepUp());
  EXPECT_EQ(CursorOf(r), (Cursor{0, 1, 5, 1}));
  out.clear();
  WriteXmlSubtree(r, "r", out);
  EXPECT_EQ(out, "<r><u>'\"</u></r>");
  EXPECT_EQ(CursorOf(r), (Cursor{0, 1, 7, 1}));

  // On nothing: the name alone; a null name writes nothing.
  XmlReader none;
  out.clear();
  EXPECT_EQ(WriteXmlSubtree(none, "n", out), 0);
  EXPECT_EQ(out, "<n></n>");
  EXPECT_EQ(WriteXmlSubtree(none, nullptr, out), -1);
  EXPECT_EQ(out, "<n></n>");
}

// The writer goes on from childIndex: after an ordinary walk (every child
// visited, then StepUp) the cursor remembers the last child and the element
// writes as its tags alone; after RestartChildScan it writes in full.  Either
// way the cursor ends on the element, remembering its last child.
TEST(XmlWriter, WritesTheChildrenAfterTheRememberedOne) {
  XmlReader r = Parsed("<r><a>1</a><b><c/></b></r>");
  ASSERT_TRUE(r.StepNext() && r.StepDown());
  while (r.StepNext()) {
  }
  ASSERT_TRUE(r.StepUp());
  std::string out;
  WriteXmlSubtree(r, "r", out);
  EXPECT_EQ(out, "<r></r>");
  EXPECT_EQ(CursorOf(r), (Cursor{0, 1, 3, 1}));
  r.RestartChildScan();
  out.clear();
  WriteXmlSubtree(r, "r", out);
  EXPECT_EQ(out, "<r><a>1</a><b><c></c></b></r>");
  EXPECT_EQ(CursorOf(r), (Cursor{0, 1, 3, 1}));
}

TEST(XmlWriter, AppendEscaped) {
  std::string out = "x";
  EXPECT_EQ(AppendXmlEscaped("a&b<c>d\"e'", out), 3);
  EXPECT_EQ(out, "xa&amp;b&lt;c&gt;d\"e'");
  EXPECT_EQ(AppendXmlEscaped("", out), 0);
  EXPECT_EQ(AppendXmlEscaped(nullptr, out), -1);
  EXPECT_EQ(out, "xa&amp;b&lt;c&gt;d\"e'");
}

}  // namespace
