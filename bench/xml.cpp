// XML load-and-walk: parse a document held in memory, visit every element and
// read its name and its "id" attribute.  Side by side in the same run:
// pugixml (DOM), libxml2's DOM (xmlReadMemory) and expat (SAX: parse only,
// name and attribute read in the start handler).  Inputs: record-style
// documents of 1 MB and 100 MB, and 1,000,000 nested elements (7 MB).
//
// The summary prints MB/s per reader and the ratios ours/peer of THROUGHPUT
// (above 1 = ours faster).  A peer missing from the build is named and left
// out; a filtered run reports only what it ran.
//
// Run: bench_xml [--benchmark_filter=...] [--benchmark_repetitions=5]
//                [--benchmark_enable_random_interleaving=true]
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "support/xml_reader.h"

#ifdef TKCRYPT_HAVE_PUGIXML
#include <pugixml.hpp>
#endif
#ifdef TKCRYPT_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif
#ifdef TKCRYPT_HAVE_EXPAT
#include <expat.h>
#endif

namespace {

// Adds rows until the text reaches target, so the result runs over by at most one row and the
// closing tag; the 256 spare bytes cover that. Each row holds four elements, of which two carry an
// id, so readers meet both found and missing attributes.
std::string RecordDocument(size_t target) {
  std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<table>\n";
  doc.reserve(target + 256);
  for (long row = 0; doc.size() < target; ++row) {
    std::string id = std::to_string(row);
    doc += "  <row id=\"" + id + "\" kind=\"entry\">\n    <name first=\"x\">row " + id +
           "</name>\n    <value id=\"v" + id + "\">" + id + " &amp; more</value>\n    <flag/>\n  </row>\n";
  }
  doc += "</table>\n";
  return doc;
}

// Builds one chain in which each element is the only child of the one above. It has no siblings at
// all, so a walk goes down to the last level and then climbs all the way back.
std::string DeepDocument(int depth) {
  std::string doc;
  doc.reserve(7u * static_cast<size_t>(depth));
  for (int i = 0; i < depth; ++i) doc += "<a id=\"1\">";
  for (int i = 0; i < depth; ++i) doc += "</a>";
  return doc;
}

struct Input {
  const char *name;
  std::string text;
};

// Built once, at the first call. The registered benchmarks keep pointers to the text members, so
// the vector must not grow or shrink afterwards.
std::vector<Input> &Inputs() {
  static std::vector<Input> inputs = [] {
    std::vector<Input> v;
    v.push_back({"records-1MB", RecordDocument(1u << 20)});
    v.push_back({"records-100MB", RecordDocument(100u << 20)});
    v.push_back({"deep-1M", DeepDocument(1000000)});
    return v;
  }();
  return inputs;
}

void Ours(benchmark::State &state, const std::string *doc) {
  size_t elements = 0, attrBytes = 0;
  for (auto _ : state) {
    XmlReader r;
    // The copy of the document into the reader is part of the timed work.
    r.documentText = *doc;
    if (!r.ParseDocument()) {
      state.SkipWithError(r.statusMessage.c_str());
      return;
    }
    // Reset in each pass so that the counter shows the elements of one document. attrBytes keeps
    // adding up over all passes; it exists only to make the reads count as used.
    elements = 0;
    // Depth first with the cursor.
    bool more = r.StepNext();
    while (more) {
      ++elements;
      std::string name = r.CurrentName();
      attrBytes += r.CurrentAttribute("id").size() + name.size();
      // Goes down a level and tries for a first child there. If there is one, the loop carries on
      // with it; if not, StepUp undoes the descent and the search for a sibling begins.
      r.StepDown();
      if (r.StepNext()) continue;
      r.StepUp();
      // Looks for a next sibling and climbs one level whenever there is none. It ends with more
      // true on a new element, or false once there is nothing left to climb. After the last child
      // of one row this leads up to that row and on to the next one.
      while (!(more = r.StepNext()) && r.StepUp()) {
      }
    }
    benchmark::DoNotOptimize(attrBytes);
  }
  state.counters["elements"] = static_cast<double>(elements);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->size()));
}

#ifdef TKCRYPT_HAVE_PUGIXML
void Pugi(benchmark::State &state, const std::string *doc) {
  size_t elements = 0, attrBytes = 0;
  for (auto _ : state) {
    pugi::xml_document d;
    // load_buffer parses a copy of its own, so the shared input stays intact for later passes and
    // the other readers.
    pugi::xml_parse_result res = d.load_buffer(doc->data(), doc->size());
    if (!res) {
      state.SkipWithError(res.description());
      return;
    }
    elements = 0;
    pugi::xml_node n = d.document_element();
    while (n) {
      ++elements;
      // A missing id is no special case: pugixml then returns an empty string, which adds 0.
      attrBytes += std::strlen(n.name()) + std::strlen(n.attribute("id").value());
      // Text nodes sit between the elements, so the walk skips along the siblings to the first
      // real element.
      pugi::xml_node next = n.first_child();
      while (next && next.type() != pugi::node_element) next = next.next_sibling();
      if (!next) {
        // Without a child element, climbs from n and takes the first element that follows it or
        // one of its ancestors. Being a loop and not recursion, it needs no deep stack for the
        // nested document.
        for (pugi::xml_node up = n; up && !next; up = up.parent()) {
          next = up.next_sibling();
          while (next && next.type() != pugi::node_element) next = next.next_sibling();
          // The root element is the last level to search; leaving here with next still null ends
          // the walk.
          if (up.parent() == d) break;
        }
      }
      n = next;
    }
    benchmark::DoNotOptimize(attrBytes);
  }
  state.counters["elements"] = static_cast<double>(elements);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->size()));
}
#endif

#ifdef TKCRYPT_HAVE_LIBXML2
// Returns n itself if it is already an element, so callers pass the first candidate (children or
// next), not the node they stand on. Null in gives null out.
xmlNode *NextElement(xmlNode *n) {
  while (n && n->type != XML_ELEMENT_NODE) n = n->next;
  return n;
}

void Libxml2(benchmark::State &state, const std::string *doc) {
  size_t elements = 0, attrBytes = 0;
  for (auto _ : state) {
    // XML_PARSE_HUGE lifts the parser's built-in size limits, which the large input needs, and
    // XML_PARSE_NONET forbids network access.
    xmlDoc *d = xmlReadMemory(doc->data(), static_cast<int>(doc->size()), "bench.xml", nullptr,
                              XML_PARSE_HUGE | XML_PARSE_NONET);
    if (d == nullptr) {
      state.SkipWithError("xmlReadMemory failed (libxml2 limits the nesting depth)");
      return;
    }
    elements = 0;
    xmlNode *root = xmlDocGetRootElement(d);
    xmlNode *n = root;
    while (n) {
      ++elements;
      // xmlGetProp returns a fresh copy, or null when the attribute is absent, hence the test
      // below and the xmlFree in each round.
      xmlChar *id = xmlGetProp(n, BAD_CAST "id");
      attrBytes += std::strlen(reinterpret_cast<const char *>(n->name)) +
                   (id ? std::strlen(reinterpret_cast<const char *>(id)) : 0);
      xmlFree(id);
      xmlNode *next = NextElement(n->children);
      // Climbs until some ancestor has a following element. It stops at root, so the walk never
      // steps onto the document node.
      for (xmlNode *up = n; !next && up && up != root; up = up->parent) next = NextElement(up->next);
      n = next;
    }
    // Freeing the tree belongs to the timed work, as the other readers also release theirs within
    // each pass.
    xmlFreeDoc(d);
    benchmark::DoNotOptimize(attrBytes);
  }
  state.counters["elements"] = static_cast<double>(elements);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->size()));
}
#endif

#ifdef TKCRYPT_HAVE_EXPAT
struct ExpatCount {
  size_t elements = 0, attrBytes = 0;
};

// expat calls this for each start tag during the parse, so there is no separate walk. attrs
// alternates names and values and ends with null, hence the step of 2.
void XMLCALL ExpatStart(void *user, const XML_Char *name, const XML_Char **attrs) {
  ExpatCount *c = static_cast<ExpatCount *>(user);
  ++c->elements;
  c->attrBytes += std::strlen(name);
  for (int i = 0; attrs[i]; i += 2) {
    if (std::strcmp(attrs[i], "id") == 0) {
      c->attrBytes += std::strlen(attrs[i + 1]);
      // Attribute names are unique within an element, so the search can stop at the first match.
      break;
    }
  }
}

void Expat(benchmark::State &state, const std::string *doc) {
  ExpatCount count;
  for (auto _ : state) {
    count.elements = 0;
    // A parser that has taken its final chunk cannot start another document without a reset, so
    // each pass creates its own.
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_SetUserData(p, &count);
    XML_SetStartElementHandler(p, ExpatStart);
    // The last argument marks this as the final piece: the whole document goes in with one call.
    if (XML_Parse(p, doc->data(), static_cast<int>(doc->size()), 1) != XML_STATUS_OK) {
      // The error code is read from the parser, so this must come before the parser is freed.
      state.SkipWithError(XML_ErrorString(XML_GetErrorCode(p)));
      XML_ParserFree(p);
      return;
    }
    XML_ParserFree(p);
    benchmark::DoNotOptimize(count.attrBytes);
  }
  state.counters["elements"] = static_cast<double>(count.elements);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc->size()));
}
#endif

// The order sets the summary columns, and the strings must match the names main registers, or a
// peer shows up as not run.
const char *kPeers[] = {"pugixml", "libxml2", "expat"};

// Keeps the best bytes per second by benchmark name while printing as usual.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> rates;
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end() || r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      // A new name starts at 0, so the first valid run always replaces it. Only single runs are
      // compared; aggregates were filtered out above.
      double &best = rates[r.run_name.str()];
      if (it->second.value > best) best = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  std::string missing;
#ifndef TKCRYPT_HAVE_PUGIXML
  missing += " pugixml";
#endif
#ifndef TKCRYPT_HAVE_LIBXML2
  missing += " libxml2";
#endif
#ifndef TKCRYPT_HAVE_EXPAT
  missing += " expat";
#endif
  if (!missing.empty()) std::printf("peers not in this build:%s\n", missing.c_str());
  // The first use of Inputs builds all the documents here, before the library applies a filter.
  for (Input &in : Inputs()) {
    const std::string *doc = &in.text;
    // Registers under input/reader, such as records-1MB/tkcrypt. The summary joins the same two
    // parts to find the rate again.
    auto reg = [&](const char *who, void (*fn)(benchmark::State &, const std::string *)) {
      benchmark::RegisterBenchmark((std::string(in.name) + "/" + who).c_str(), fn, doc)->Unit(benchmark::kMillisecond);
    };
    reg("tkcrypt", Ours);
#ifdef TKCRYPT_HAVE_PUGIXML
    reg("pugixml", Pugi);
#endif
#ifdef TKCRYPT_HAVE_LIBXML2
    reg("libxml2", Libxml2);
#endif
#ifdef TKCRYPT_HAVE_EXPAT
    reg("expat", Expat);
#endif
  }
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  std::printf("\nLoad and walk, MB/s; ratios are ours/peer throughput (above 1 = ours faster).\n");
  std::printf("%-14s %9s", "input", "tkcrypt");
  for (const char *p : kPeers) std::printf(" %9s %7s", p, "ratio");
  std::printf("\n");
  for (const Input &in : Inputs()) {
    // Gives 0 for a benchmark that did not run or failed, which the tests below take as no result.
    auto rate = [&](const char *who) {
      auto it = collector.rates.find(std::string(in.name) + "/" + who);
      return it == collector.rates.end() ? 0.0 : it->second;
    };
    bool any = rate("tkcrypt") > 0;
    for (const char *p : kPeers) any = any || rate(p) > 0;
    // An input for which no reader has a rate gets no row.
    if (!any) continue;
    std::printf("%-14s %9.1f", in.name, rate("tkcrypt") / 1e6);
    for (const char *p : kPeers) {
      double r = rate(p);
      // A ratio needs both rates, which also rules out a division by zero. With ours at 300 MB/s
      // and the peer at 600 it prints 0.50.
      if (r > 0 && rate("tkcrypt") > 0) {
        std::printf(" %9.1f %7.2f", r / 1e6, rate("tkcrypt") / r);
      } else {
        std::printf(" %9s %7s", r > 0 ? "" : "-", "-");
      }
    }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
