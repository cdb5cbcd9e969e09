// UTF-8 to UTF-16: Python's surrogatepass decoder as the oracle on a table of
// edge cases and thousands of random strings, the chunk interface with small
// targets, and chunked conversions equal to one piece.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/utf8.h"
#include "support_test_util.h"

namespace {

using supporttest::FromHex;

// One row of the vector file. When error is true the conversion must fail and output stays empty;
// otherwise output holds the expected UTF-16 units.
struct Case {
  std::string name, input;
  bool error;
  std::u16string output;
};

// Reads the table on the first call and keeps it for later ones. A file that cannot be opened
// gives an empty table, not an error here, so a test that only loops over Cases() would pass
// without checking anything; the size assertion in AgreesWithPython is what reports it.
const std::vector<Case> &Cases() {
  static const std::vector<Case> cases = [] {
    std::vector<Case> out;
    std::ifstream in(std::string(TKCRYPT_VECTORS_DIR) + "/utf8/utf8_cases.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      Case c;
      std::string input, output;
      fields >> c.name >> input >> output;
      c.input = FromHex(input);
      // The third field is either the word ERROR or the expected UTF-16 in hex, low byte first,
      // with "-" for an empty result.
      c.error = output == "ERROR";
      if (!c.error) {
        const std::string le = FromHex(output);
        // Joins two bytes to one unit: 3D D8 becomes 0xD83D. The uint8_t casts matter where char
        // is signed, since a low byte of 0x80 or more would otherwise fill the high byte with
        // ones.
        for (size_t i = 0; i + 1 < le.size(); i += 2)
          c.output += static_cast<char16_t>(static_cast<uint8_t>(le[i]) | static_cast<uint8_t>(le[i + 1]) << 8);
      }
      out.push_back(c);
    }
    return out;
  }();
  return cases;
}

// Converts through ConvertUtf8Chunk with a target of `units` units, the
// source cut every `sourceStep` bytes (0: never), carrying what a cut left
// unconverted into the next piece.  False when it throws.
bool ConvertInPieces(const std::string &text, size_t units, size_t sourceStep, std::u16string *out) {
  // The target needs at least two units. With one, a four-byte form could never be written, no
  // call would advance, and valid text would be reported as a failure.
  std::vector<char16_t> buf(units);
  const char *p = text.data();
  const char *const end = p + text.size();
  try {
    while (p < end) {
      // A rest no longer than the step is taken up to the end, so the limit never passes the text.
      const char *limit = sourceStep == 0 || static_cast<size_t>(end - p) <= sourceStep ? end : p + sourceStep;
      Utf8ChunkResult r = ConvertUtf8Chunk(p, limit, buf.data(), buf.data() + units);
      // No progress before the real end means that the cut fell inside a sequence. For a
      // three-byte form a step of 1 grows to 2 and then 4, where the sequence fits. The wider step
      // stays for the rest of the string, and the doubling ends at the latest when the limit
      // reaches the end.
      if (r.sourceNext == p && limit != end) {
        // A sequence cut by the piece: widen the piece.
        sourceStep = sourceStep * 2;
        continue;
      }
      // ConvertUtf8Chunk does not throw for a sequence cut at its limit, it just stops before it.
      // Only the caller knows that no more bytes will follow, so the failure is decided here.
      if (r.sourceNext == p) return false;  // the text ends inside a sequence
      out->append(buf.data(), static_cast<size_t>(r.targetNext - buf.data()));
      p = r.sourceNext;
    }
  } catch (const Utf8ConversionError &) {
    return false;
  }
  return true;
}

TEST(Utf8ToWide, AgreesWithPython) {
  // Without this lower bound a missing file would let the loop below pass with no case run.
  ASSERT_GT(Cases().size(), 3000u) << "utf8_cases.txt missing or short";
  for (const Case &c : Cases()) {
    if (c.error) {
      // The exceptions are caught for each case, so that a failure names its case and the
      // remaining ones still run.
      try {
        Utf8ToWide(c.input);
        ADD_FAILURE() << c.name << ": converted what Python refuses";
      } catch (const Utf8ConversionError &e) {
        // Each refused input must carry this same text, whatever is wrong with it.
        EXPECT_STREQ(e.what(), UTF8_ERR_MALFORMED) << c.name;
      }
    } else {
      try {
        EXPECT_EQ(Utf8ToWide(c.input), c.output) << c.name;
      } catch (const Utf8ConversionError &e) {
        ADD_FAILURE() << c.name << ": refused what Python accepts (" << e.what() << ")";
      }
    }
  }
}

TEST(Utf8ToWide, ChunkedEqualsOnePiece) {
  // Two units is the smallest target that can hold a surrogate pair. With the odd sizes a pair can
  // meet a single free unit and has to wait for the next call.
  const size_t units[] = {2, 3, 7, 256};
  const size_t steps[] = {0, 1, 5};
  for (const Case &c : Cases()) {
    for (size_t u : units) {
      for (size_t s : steps) {
        std::u16string pieces;
        const bool ok = ConvertInPieces(c.input, u, s, &pieces);
        EXPECT_EQ(ok, !c.error) << c.name << " units " << u << " step " << s;
        // The units are compared only after success; a refused text may leave a converted prefix
        // in pieces.
        if (ok && !c.error) {
          EXPECT_EQ(pieces, c.output) << c.name << " units " << u << " step " << s;
        }
      }
    }
  }
}

TEST(Utf8ToWide, ChunkBoundaries) {
  // 300 ASCII characters: a full chunk of 256 and one of 44, as one piece.
  const std::string ascii(300, 'q');
  char16_t buf[UTF8_CHUNK_UNITS];
  // A full target is no error: the call returns both positions, and the next one goes on from
  // sourceNext with the buffer reused from its start, leaving 300 - 256 = 44 characters.
  Utf8ChunkResult r = ConvertUtf8Chunk(ascii.data(), ascii.data() + 300, buf, buf + UTF8_CHUNK_UNITS);
  EXPECT_EQ(r.sourceNext - ascii.data(), 256);
  EXPECT_EQ(r.targetNext - buf, 256);
  r = ConvertUtf8Chunk(r.sourceNext, ascii.data() + 300, buf, buf + UTF8_CHUNK_UNITS);
  EXPECT_EQ(r.targetNext - buf, 44);
  EXPECT_EQ(Utf8ToWide(ascii), std::u16string(300, u'q'));
  // A four-byte form where one unit is left moves whole to the next chunk.
  const std::string text = std::string(255, 'a') + "\xF0\x9F\x98\x80" + "z";
  // After 255 letters one of the 256 units is free, but the emoji needs two. Neither half may be
  // written and none of its four bytes consumed, so both positions stay at 255.
  r = ConvertUtf8Chunk(text.data(), text.data() + text.size(), buf, buf + UTF8_CHUNK_UNITS);
  EXPECT_EQ(r.sourceNext - text.data(), 255);
  EXPECT_EQ(r.targetNext - buf, 255);
  EXPECT_EQ(Utf8ToWide(text), std::u16string(255, u'a') + u"\U0001F600z");
}

// DecodeUtf8Run and ConvertUtf8Chunk with targets of 0, 1 and 2 units.
TEST(Utf8ToWide, SmallTargets) {
  const std::string four = "\xF0\x9F\x98\x80";
  const struct {
    const char *what;
    std::string input;
    size_t room;
    // The length announced by the lead byte is looked at before validity: F8 with three bytes
    // after it is incomplete, with four it is malformed.
    Utf8Status status;
    // Bytes before the stop. A sequence that is cut, refused or does not fit counts for nothing:
    // "ab" and two bytes of a three-byte form give 2.
    size_t consumed;
    std::u16string written;
  } cases[] = {
      {"no room", "a", 0, Utf8OutputFull, 0, u""},
      {"no room, empty input", "", 0, Utf8Done, 0, u""},
      {"one unit, ascii", "ab", 1, Utf8OutputFull, 1, u"a"},
      {"one unit, four-byte form", four, 1, Utf8OutputFull, 0, u""},
      {"two units, four-byte form", four, 2, Utf8Done, 4, u"\U0001F600"},
      {"two units, a then four-byte form", "a" + four, 2, Utf8OutputFull, 1, u"a"},
      {"two units, three-byte form", "\xE2\x82\xAC", 2, Utf8Done, 3, u"\u20AC"},
      {"cut sequence", "ab\xE2\x82", 2, Utf8InputIncomplete, 2, u"ab"},
      {"cut four-byte form", "a\xF0\x9F\x98", 2, Utf8InputIncomplete, 1, u"a"},
      {"F8 near the end", "a\xF8\x80\x80\x80", 2, Utf8InputIncomplete, 1, u"a"},
      {"F8 with its bytes", "a\xF8\x80\x80\x80\x80", 2, Utf8Malformed, 1, u"a"},
      {"FC near the end", "\xFC\x80\x80\x80\x80", 2, Utf8InputIncomplete, 0, u""},
      {"overlong", "ab\xC0\x80", 2, Utf8Malformed, 2, u"ab"},
      {"lone continuation", "a\x80", 2, Utf8Malformed, 1, u"a"},
      {"surrogate form", "\xED\xA0\x80", 1, Utf8Done, 3, u"\xD800"},
  };
  for (const auto &c : cases) {
    // One unit more than the decoder is told about. It must still hold '#' afterwards, and it
    // keeps the buffer non-empty when room is 0.
    std::vector<char16_t> buf(c.room + 1, u'#');
    const char *src = c.input.data();
    char16_t *dst = buf.data();
    // Both pointers are advanced in place, and their distance from the start gives the consumed
    // and written counts.
    const Utf8Status status = DecodeUtf8Run(&src, c.input.data() + c.input.size(), &dst, buf.data() + c.room);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(static_cast<size_t>(src - c.input.data()), c.consumed) << c.what;
    EXPECT_EQ(std::u16string(buf.data(), dst), c.written) << c.what;
    EXPECT_EQ(buf[c.room], u'#') << c.what << ": wrote past the target";

    // The same through ConvertUtf8Chunk: positions, or its two exceptions.
    dst = buf.data();
    try {
      const Utf8ChunkResult r =
          ConvertUtf8Chunk(c.input.data(), c.input.data() + c.input.size(), dst, buf.data() + c.room);
      // Returning normally is right for done, full and incomplete. Malformed input must throw even
      // when valid characters came before it.
      EXPECT_NE(c.status, Utf8Malformed) << c.what;
      // With no room at all the call could never advance, so it must throw, unless the input is
      // empty as well.
      EXPECT_FALSE(c.room == 0 && !c.input.empty()) << c.what;
      EXPECT_EQ(static_cast<size_t>(r.sourceNext - c.input.data()), c.consumed) << c.what;
      EXPECT_EQ(std::u16string(buf.data(), r.targetNext), c.written) << c.what;
    } catch (const Utf8ConversionError &e) {
      EXPECT_STREQ(e.what(), c.room == 0 ? UTF8_ERR_NO_ROOM : UTF8_ERR_MALFORMED) << c.what;
      EXPECT_TRUE(c.status == Utf8Malformed || c.room == 0) << c.what;
    }
  }
}

// The length argument decides how much is examined: the 0x80 bytes after 'a' must not spoil a
// sequence of length 1.
TEST(Utf8ToWide, CheckUtf8SequenceLengths) {
  const unsigned char a[] = {'a', 0x80, 0x80, 0x80, 0x80, 0x80};
  EXPECT_FALSE(CheckUtf8Sequence(a, 0));
  EXPECT_TRUE(CheckUtf8Sequence(a, 1));
  // The smallest value that needs five bytes, 0x200000, so it is not overlong. It must be refused
  // because the five-byte form itself is not accepted.
  const unsigned char five[] = {0xF8, 0x88, 0x80, 0x80, 0x80};
  EXPECT_FALSE(CheckUtf8Sequence(five, 5));
  EXPECT_FALSE(CheckUtf8Sequence(five, 4));
}

TEST(Utf8ToWide, ErrorIsACopyableRuntimeError) {
  static_assert(std::is_base_of_v<std::runtime_error, Utf8ConversionError>);
  try {
    Utf8ToWide("\xC0\x80");
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    // Caught as the base class, the object must still be the derived type, and its copy must keep
    // the message.
    const auto *u = dynamic_cast<const Utf8ConversionError *>(&e);
    ASSERT_NE(u, nullptr);
    const Utf8ConversionError copy(*u);
    EXPECT_STREQ(copy.what(), UTF8_ERR_MALFORMED);
  }
}

// Conversion is linear: 100 MB (20 MB under the sanitizers) of mixed text.
TEST(Utf8ToWide, LargeTextInOneCall) {
  const std::string unit = "ascii text, \xC3\xA9t\xC3\xA9, \xE6\xBC\xA2\xE5\xAD\x97, \xF0\x9F\x98\x80\n";  // 32 bytes
  // 100,000,000 / 32 gives 3,125,000 copies; each becomes 24 units, so 75,000,000 units are
  // expected.
  const size_t copies = (supporttest::kSanitized ? 20u : 100u) * 1000 * 1000 / unit.size();
  std::string text;
  text.reserve(copies * unit.size());
  for (size_t i = 0; i < copies; ++i) text += unit;
  // The expected length comes from converting a single unit. Beyond the total, only the last copy
  // is compared.
  const std::u16string one = Utf8ToWide(unit);
  const std::u16string all = Utf8ToWide(text);
  ASSERT_EQ(all.size(), copies * one.size());
  EXPECT_EQ(all.substr(all.size() - one.size()), one);
}

}  // namespace
