// The README's table of error codes against the headers that define them:
// every code defined in a header of bignum/ or toolkit/ is in the table with
// the same number and name, and the table holds nothing else.  A code that
// has several names is listed under the one defined by its number; the
// others must be aliases of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bignum/mpint.h"
#include "toolkit/asn1.h"
#include "toolkit/sigcheck.h"
#include "toolkit/tk.h"

// A typo in a header shows here at compile time, whatever the README says.
static_assert(MP_E_ALLOC == 256 && MP_E_NOT_INVERTIBLE == 267 && MP_E_NOT_APPLICABLE == 269);
static_assert(ALG_E_CANCELLED == 1 && ALG_E_BAD_DATA == 5 && ALG_E_PRIME_COUNT == 21);
static_assert(TK_E_BAD_DATA == 524 && TK_E_SIGNATURE == 540 && TK_E_SYSTEM_RANDOM == 548);
// This assert and the four below it tie a RESERVED name to the name that shares its number, so
// changing one of the two without the other stops the build.
static_assert(TK_E_CANCELLED == 519 && TK_E_RESERVED_519 == 519);
static_assert(TK_E_BAD_MODULUS == 528 && TK_E_RESERVED_528 == 528);
static_assert(TK_E_BAD_STATE == 533 && TK_E_RESERVED_533 == 533);
static_assert(TK_E_KEYGEN_FAILED == 547 && TK_E_RESERVED_547 == 547);
static_assert(TK_E_EXPONENT_ONE == 550 && TK_E_RESERVED_550 == 550);
static_assert(ASN1_E_TRUNCATED == 2048 && ASN1_E_NO_VALUE == 2057 && ASN1_E_LIST_ALLOC == 600);
static_assert(SIGCHECK_OK == 0 && SIGCHECK_E_FINAL == -5 && SIGCHECK_E_KEY_SET == -103);

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, not an error. An unreadable README
// therefore shows up later as every defined code missing from the table.
std::string read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trim(const std::string &s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  // Blank input has to return here: find_first_not_of gave npos, and substr would throw on that
  // position.
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Error-code names: PREFIX_E_WHAT, and the step code SIGCHECK_OK.
bool is_code_name(const std::string &name) {
  // The casts to unsigned char matter because isupper and isdigit are undefined for negative char
  // values.
  if (name.empty() || !std::isupper(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isupper(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c)) &&
        c != '_')
      return false;
  // In X_E_ONE the marker is found at 1, and 1 + 3 < 7 leaves text behind it, so the name counts.
  // X_KIND_A has no marker and no _OK ending, so it is passed over.
  const size_t e = name.find("_E_");
  if (e != std::string::npos && e > 0 && e + 3 < name.size()) return true;
  // The size test comes first: it keeps size() - 3 from wrapping round and demands something in
  // front of _OK.
  return name.size() > 3 && name.compare(name.size() - 3, 3, "_OK") == 0;
}

// Besides checking alias targets, this is called by parse() with a single character to find out
// whether "enum" is part of a longer word.
bool is_identifier(const std::string &s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Accepts a whole decimal number with an optional sign, such as -103. stol stops at the first
// character it cannot use, so for 0x10 it reads one character of four and the final comparison
// with the size rejects the text.
bool parse_int(const std::string &s, long *value) {
  if (s.empty()) return false;
  size_t used = 0;
  try {
    *value = std::stol(s, &used, 10);
  } catch (...) {
    // stol throws both when there are no digits and when the number does not fit a long; either
    // way the text is not a usable code.
    return false;
  }
  return used == s.size();
}

// Replaces a block comment with its line breaks and one space. The words on either side stay
// apart, and the line-by-line search for #define still sees the same lines.
std::string strip_comments(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      // For a comment that is never closed, end is npos; min() then limits the scan to the text,
      // and the rest of the input is dropped.
      for (size_t j = i; j < std::min(end, text.size()); ++j)
        if (text[j] == '\n') out += '\n';
      i = end == std::string::npos ? text.size() : end + 2;
      out += ' ';
    } else if (text.compare(i, 2, "//") == 0) {
      // The index stops on the newline itself, so the next round copies it and the line still ends
      // there.
      i = text.find('\n', i);
      if (i == std::string::npos) i = text.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The codes the headers define: by number for the names given a number, by
// target for the names defined as another name.
struct Definitions {
  // A name is held in at most one of the two maps, because add() looks in both before it stores
  // anything.
  std::map<std::string, long> numbered;
  std::map<std::string, std::string> aliases;
  // Parsing never stops at an error. Messages gather here, and compare() starts its own list with
  // them, so a header that cannot be read properly also fails the comparison.
  std::vector<std::string> problems;

  // Sorts one definition by its right-hand side: X_E_TWO = -2 goes to numbered, X_E_OLD_TWO =
  // X_E_TWO goes to aliases. On a repeated name the first definition stays and the second is
  // reported.
  void add(const std::string &where, const std::string &name, const std::string &expr) {
    if (numbered.count(name) != 0 || aliases.count(name) != 0) {
      problems.push_back(where + ": " + name + " is defined twice");
      return;
    }
    long value = 0;
    // Text cannot pass both tests, since an identifier may not begin with a digit or a sign. An
    // expression such as A + 1 passes neither and is reported, because nothing here evaluates it.
    if (parse_int(expr, &value))
      numbered[name] = value;
    else if (is_identifier(expr))
      aliases[name] = expr;
    else
      problems.push_back(where + ": " + name + " = '" + expr + "' is neither a number nor a name");
  }

  // Enumerators and #defines whose names are error-code names.
  void parse(const std::string &where, const std::string &header) {
    const std::string text = strip_comments(header);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      // For "#define X_E_THREE 3" the two words are read first and the rest of the line, " 3",
      // becomes the value once trimmed.
      std::istringstream words(line);
      std::string directive, name, value;
      words >> directive >> name;
      std::getline(words, value);
      if (directive == "#define" && is_code_name(name)) add(where, name, trim(value));
    }
    for (size_t at = text.find("enum"); at != std::string::npos; at = text.find("enum", at + 4)) {
      // Looks at the characters on both sides, so that "enum" inside a word like enumerate does
      // not count. The position tests come first to keep both lookups inside the text.
      const bool word = (at == 0 || !is_identifier(text.substr(at - 1, 1))) &&
                        (at + 4 < text.size() && !is_identifier(text.substr(at + 4, 1)));
      const size_t open = text.find('{', at);
      // A missing opening brace is passed on as npos, so the single test of close below covers
      // both braces.
      const size_t close = open == std::string::npos ? open : text.find('}', open);
      if (!word || close == std::string::npos) continue;
      std::istringstream body(text.substr(open + 1, close - open - 1));
      for (std::string item; std::getline(body, item, ',');) {
        // Without an equals sign eq is npos, and substr(0, npos) returns the whole item, which is
        // then the bare name.
        const size_t eq = item.find('=');
        const std::string name = trim(item.substr(0, eq));
        if (!is_code_name(name)) continue;
        // An implicit value depends on the enumerators before it, which are not tracked here, so
        // the definition is reported and not worked out.
        if (eq == std::string::npos)
          problems.push_back(where + ": " + name + " has no number written out");
        else
          add(where, name, trim(item.substr(eq + 1)));
      }
    }
  }

  // The numbered name an alias stands for, or "" when the chain ends nowhere.
  std::string resolve(std::string name) const {
    // The limit ends the walk when aliases point at each other in a circle. A chain of up to seven
    // aliases in front of a numbered name is still followed.
    for (int hops = 0; hops < 8; ++hops) {
      if (numbered.count(name) != 0) return name;
      const auto next = aliases.find(name);
      if (next == aliases.end()) return "";
      name = next->second;
    }
    return "";
  }
};

// One well-formed table row; the name is stored without its backticks so that it compares directly
// with the names from the headers.
struct TableRow {
  long code;
  std::string name;
};

// The rows of the table in the README's section "## Error codes": code, name
// in backticks, meaning.
std::vector<TableRow> parse_table(const std::string &readme, std::vector<std::string> *problems) {
  std::vector<TableRow> rows;
  std::istringstream lines(readme);
  bool inSection = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("## ", 0) == 0) {
      // The next heading of the same level switches the section off again. A "### " heading does
      // not match the prefix and leaves the state alone.
      inSection = line == "## Error codes";
      continue;
    }
    if (!inSection || line.rfind("|", 0) != 0) continue;
    std::vector<std::string> cells;
    // Dropping the first pipe avoids an empty leading cell, and getline gives no cell after a
    // final pipe, so "| 1 | `X_E_ONE` | first |" yields exactly three. Blanks after the last pipe
    // would add a fourth and make the row malformed.
    std::istringstream split(line.substr(1));
    for (std::string cell; std::getline(split, cell, '|');) cells.push_back(trim(cell));
    // Skips the column titles and the dashed rule below them, which are not rows of data.
    if (cells.empty() || cells[0] == "code" || cells[0].rfind("---", 0) == 0) continue;
    long code = 0;
    std::string name = cells.size() > 1 ? cells[1] : "";
    const bool quoted = name.size() > 2 && name.front() == '`' && name.back() == '`';
    if (cells.size() != 3 || !parse_int(cells[0], &code) || !quoted || cells[2].empty()) {
      problems->push_back("README row not of the form | code | `NAME` | meaning |: " + line);
      // A malformed row is not stored, so its code is also reported as missing if a header defines
      // it.
      continue;
    }
    rows.push_back({code, name.substr(1, name.size() - 2)});
  }
  return rows;
}

// Everything in which the table and the definitions disagree.
std::vector<std::string> compare(const Definitions &defs, const std::vector<TableRow> &rows) {
  std::vector<std::string> problems = defs.problems;
  std::map<long, std::string> byNumber;
  for (const auto &[name, value] : defs.numbered) {
    // emplace keeps the first entry. Names arrive in alphabetical order, so with X_E_DUP = 3
    // beside X_E_THREE = 3 the former is kept, and a row naming X_E_THREE is reported as well.
    const auto [it, fresh] = byNumber.emplace(value, name);
    if (!fresh)
      problems.push_back(std::to_string(value) + " has two numbered names, " + it->second +
                         " and " + name + ": define one as an alias of the other");
  }
  // Aliases need only lead to a numbered name; they are not expected as rows of their own.
  for (const auto &[name, target] : defs.aliases)
    if (defs.resolve(name).empty())
      problems.push_back(name + " is an alias of " + target + ", which is not a defined code");
  std::map<long, std::string> table;
  for (const TableRow &row : rows) {
    if (!table.emplace(row.code, row.name).second)
      problems.push_back("the table lists " + std::to_string(row.code) + " twice");
    // Looked up by number, then compared by name. A row for -2 called X_E_OLD_TWO is reported
    // although that alias exists, because byNumber holds numbered names alone.
    const auto defined = byNumber.find(row.code);
    if (defined == byNumber.end())
      problems.push_back("the table lists " + std::to_string(row.code) + " " + row.name +
                         ", which no header defines");
    else if (defined->second != row.name)
      problems.push_back("the table names " + std::to_string(row.code) + " " + row.name +
                         "; its header names it " + defined->second);
  }
  for (const auto &[value, name] : byNumber)
    if (table.count(value) == 0)
      problems.push_back(name + " = " + std::to_string(value) + " is missing from the table");
  return problems;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string all;
  for (const std::string &line : lines) all += line + "\n";
  return all;
}

// All headers feed one Definitions object, so an alias may point into another header and a name
// defined in two headers is noticed.
Definitions library_definitions() {
  Definitions defs;
  std::vector<fs::path> headers;
  // directory_iterator does not descend, so headers in subdirectories of these two are not read.
  for (const char *dir : {"bignum", "toolkit"})
    for (const auto &entry : fs::directory_iterator(fs::path(TKCRYPT_SOURCE_DIR) / dir))
      if (entry.path().extension() == ".h") headers.push_back(entry.path());
  // Directory order is unspecified. Sorting fixes which of two definitions counts as the second
  // one in the messages.
  std::sort(headers.begin(), headers.end());
  for (const fs::path &h : headers)
    defs.parse(h.parent_path().filename().string() + "/" + h.filename().string(), read_file(h));
  return defs;
}

TEST(ErrorCodeTable, ReadmeListsEveryDefinedCodeAndNothingElse) {
  const Definitions defs = library_definitions();
  // The parser reads what the compiler reads: a number, a moved #define and
  // an alias of each tier's kind.
  EXPECT_EQ(defs.numbered.at("MP_E_NOT_INVERTIBLE"), MP_E_NOT_INVERTIBLE);
  EXPECT_EQ(defs.numbered.at("ALG_E_PRIME_COUNT"), ALG_E_PRIME_COUNT);
  EXPECT_EQ(defs.numbered.at("TK_E_SYSTEM_RANDOM"), TK_E_SYSTEM_RANDOM);
  EXPECT_EQ(defs.numbered.at("ASN1_E_LIST_ALLOC"), ASN1_E_LIST_ALLOC);
  EXPECT_EQ(defs.numbered.at("SIGCHECK_E_KEY_SET"), SIGCHECK_E_KEY_SET);
  EXPECT_EQ(defs.resolve("TK_E_RESERVED_533"), "TK_E_BAD_STATE");

  std::vector<std::string> problems;
  const std::vector<TableRow> rows =
      parse_table(read_file(fs::path(TKCRYPT_SOURCE_DIR) / "README.md"), &problems);
  EXPECT_TRUE(problems.empty()) << joined(problems);
  const std::vector<std::string> mismatches = compare(defs, rows);
  EXPECT_TRUE(mismatches.empty()) << joined(mismatches);
}

// The comparison catches each way in which table and headers drift apart.
TEST(ErrorCodeTable, EveryKindOfDriftIsReported) {
  // Holds a commented-out code behind a comma, a negative number, an alias with a trailing
  // comment, an enum without code names and a #define, so both passes of the parser are used.
  const std::string header =
      "enum {\n"
      "  /* one */ X_E_ONE = 1, /* two, in a comment: X_E_FAKE = 9 */\n"
      "  X_E_TWO = -2,\n"
      "  X_E_OLD_TWO = X_E_TWO  // the old name\n"
      "};\n"
      "enum { X_KIND_A, X_KIND_B };\n"
      "#define X_E_THREE 3\n";
  const std::string table =
      "## Error codes\n\n| code | name | meaning |\n|---|---|---|\n"
      "| 1 | `X_E_ONE` | first |\n| -2 | `X_E_TWO` | second |\n| 3 | `X_E_THREE` | third |\n"
      "## Next\n| 4 | `X_E_FOUR` | outside the section |\n";
  Definitions defs;
  defs.parse("fixture.h", header);
  std::vector<std::string> problems;
  std::vector<TableRow> rows = parse_table(table, &problems);
  ASSERT_TRUE(problems.empty()) << joined(problems);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(defs.numbered.size(), 3u) << "commented-out and non-code names are not codes";
  // The unchanged pair has to agree first; otherwise the cases below could report problems for a
  // reason other than their own change.
  EXPECT_TRUE(compare(defs, rows).empty()) << joined(compare(defs, rows));

  const struct {
    const char *what;
    std::string header;
    std::vector<TableRow> rows;
  } drifts[] = {
      {"a code missing from the table", header, {rows[0], rows[1]}},
      {"a row no header defines", header, {rows[0], rows[1], rows[2], {4, "X_E_FOUR"}}},
      {"a row under another name", header, {rows[0], {-2, "X_E_OLD_TWO"}, rows[2]}},
      {"a row with another number", header, {rows[0], {2, "X_E_TWO"}, rows[2]}},
      {"a row listed twice", header, {rows[0], rows[1], rows[2], rows[2]}},
      {"two numbered names for one code", header + "enum { X_E_DUP = 3 };\n", rows},
      {"an alias of nothing", header + "enum { X_E_LOST = X_E_GONE };\n", rows},
      {"a code without its number written out", header + "enum { X_E_BARE };\n", rows},
  };
  for (const auto &d : drifts) {
    // A new object for each case: parsing into a used one would report every name as defined
    // twice.
    Definitions changed;
    changed.parse("fixture.h", d.header);
    EXPECT_FALSE(compare(changed, d.rows).empty()) << d.what;
  }

  // Both rows are malformed, the first for want of backticks and the second for an empty meaning,
  // so two messages are due. The returned rows do not matter here.
  std::vector<std::string> rowProblems;
  parse_table("## Error codes\n| 5 | X_E_FIVE | no backticks |\n| 6 | `X_E_SIX` |  |\n",
              &rowProblems);
  EXPECT_EQ(rowProblems.size(), 2u) << joined(rowProblems);
}

}  // namespace
