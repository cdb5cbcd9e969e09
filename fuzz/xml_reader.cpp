// Fuzz target for the XML reader.
//
// The input is the document: set as documentText, or, when it starts with
// FF FE, written to a temporary file and loaded with ReadFromFile (UTF-16LE).
// After the parse every element is visited with StepNext/StepDown/StepUp; its
// name, every attribute and its text are read, and the document element is
// written out.  Checked on the way: nodeKind = (currentIndex != 0), indices
// below usedRecords, and the record offsets ordered and inside the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "support/xml_reader.h"
#include "support/xml_reader_internal.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string &TempPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/fuzz_xml_reader_XXXXXX";
    int fd = mkstemp(pattern);
    Check(fd >= 0);
    close(fd);
    return std::string(pattern);
  }();
  return path;
}

void CheckCursor(const XmlReader &r) {
  Check(r.nodeKind == (r.currentIndex != 0 ? 1 : 0));
  Check(r.parentIndex >= 0 && r.parentIndex < r.usedRecords);
  Check(r.currentIndex >= 0 && r.currentIndex < r.usedRecords);
  Check(r.childIndex >= 0 && r.childIndex < r.usedRecords);
}

void CheckRecord(const XmlReader &r, int32_t index, int64_t textEnd) {
  const XmlElementRecord &e = XmlReaderAccess::Record(r, index);
  Check(e.tagStart < e.tagEnd);
  if (e.closeStart == e.tagEnd - 1) {
    Check(e.closeEnd == e.tagEnd);
  } else {
    Check(e.tagEnd < e.closeStart && e.closeStart < e.closeEnd);
  }
  Check(e.tagStart >= 0 && e.closeEnd < textEnd);
  Check(e.parentElement >= 0 && e.parentElement < index);
  Check(e.firstChild == 0 || (e.firstChild > index && e.firstChild < r.usedRecords));
  Check(e.nextSibling == 0 || (e.nextSibling > index && e.nextSibling < r.usedRecords));
}

void Visit(const XmlReader &r, int64_t textEnd) {
  CheckCursor(r);
  Check(r.nodeKind == 1);
  CheckRecord(r, r.currentIndex, textEnd);
  std::string name = r.CurrentName();
  Check(!name.empty());
  for (int32_t n = 0; n < 32; ++n) {
    std::string attr = r.AttributeNameAt(n);
    if (attr.empty()) break;
    (void)r.CurrentAttribute(attr.c_str());
  }
  (void)r.CurrentAttribute("");
  std::string text = r.CurrentText();
  Check(text.size() <= static_cast<size_t>(textEnd));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  XmlReader r;
  bool parsed;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
    FILE *f = std::fopen(TempPath().c_str(), "wb");
    Check(f != nullptr);
    Check(std::fwrite(data, 1, size, f) == size);
    Check(std::fclose(f) == 0);
    parsed = r.ReadFromFile(TempPath().c_str());
  } else {
    r.documentText.assign(reinterpret_cast<const char *>(data), size);
    parsed = r.ParseDocument();
  }
  CheckCursor(r);
  Check(r.currentIndex == 0 && r.parentIndex == 0);
  const int64_t textEnd = static_cast<int64_t>(std::strlen(r.documentText.c_str()));
  if (!parsed) {
    Check(r.usedRecords == 1);
    Check(!r.StepNext());
    return 0;
  }
  Check(r.usedRecords >= 2);
  for (int32_t i = 1; i < r.usedRecords; ++i) CheckRecord(r, i, textEnd);

  // Depth first over every element.
  int32_t visited = 0;
  Check(r.StepNext());
  Visit(r, textEnd);
  ++visited;
  for (;;) {
    Check(r.StepDown());
    CheckCursor(r);
    if (r.StepNext()) {
      Visit(r, textEnd);
      ++visited;
      continue;
    }
    Check(r.StepUp());
    bool more = true;
    while (more && !r.StepNext()) more = r.StepUp();
    if (!more) break;
    Visit(r, textEnd);
    ++visited;
  }
  Check(visited == r.usedRecords - 1);
  Check(r.currentIndex == 1);
  r.RestartChildScan();
  std::string out;
  Check(WriteXmlSubtree(r, r.CurrentName().c_str(), out) == 0);
  Check(r.currentIndex == 1);
  return 0;
}
