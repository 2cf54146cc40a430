// The EDIFACT reader over small files: splitting, the cursor, values with release
// characters, missing elements and components, finding segments, line breaks between
// segments and bad input.

#include "claims/EdifactParser.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>

#include <climits>
#include <functional>

#include <gtest/gtest.h>

namespace {

class EdifactParserTest : public testsupport::TempFolders {
protected:
  // A test that needs two files at once must give them different names, as the default name is
  // overwritten by each call.
  QString write(const QByteArray& bytes, const QString& name = QStringLiteral("response.rcv")) {
    const QString file = path(name);
    QFile out(file);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return file;
  }
};

// One request and what it answers: the segment index to stand on first (-1: stay).
struct Read {
  int segment;
  // Element 0 is the tag, so the data elements count from 1. Components count from 0.
  int element;
  int component;
  // Null marks the one value that cannot be written as a C string, because it contains a NUL byte.
  const char* value;
  bool elementMissing;
  bool componentMissing;
};

TEST_F(EdifactParserTest, ValuesOfSmallFiles) {
  struct Case {
    const char* what;
    QByteArray file;
    int segments;
    std::vector<Read> reads;
  };
  const QByteArray unb = "UNB+UNOA:1+A0DPD::+00123+240131:0930+000042++GP17'";
  // An empty part is not a missing one. In "ISP++:+'" elements 1 and 3 are empty and element 2 has
  // two empty components, but all of them exist; only element 4 is missing. A segment counts only
  // once its terminator is read, so "UNB+1'UNZ+1" has one.
  const std::vector<Case> cases = {
      {"one segment per terminator", "UNB+A'UNH+1'UNT+2+1'UNZ+1'", 4,
       {{0, 0, 0, "UNB", false, false},
        {1, 0, 0, "UNH", false, false},
        {2, 2, 0, "1", false, false},
        {3, 1, 0, "1", false, false}}},
      {"a released terminator", "FTX+IT?'S+B'UNT'", 2,
       {{0, 1, 0, "IT'S", false, false}, {-1, 2, 0, "B", false, false}, {1, 0, 0, "UNT", false, false}}},
      {"released release characters and separators", "NAD+??+AB?+C+X?:Y:Z'", 1,
       {{0, 1, 0, "?", false, false}, {-1, 2, 0, "AB+C", false, false}, {-1, 3, 0, "X:Y", false, false},
        {-1, 3, 1, "Z", false, false}}},
      {"an element past the last", "RFF+A+B+C'", 1,
       {{0, 5, 0, "", true, false}, {-1, 3, 0, "C", false, false}, {-1, 4, 0, "", true, false}}},
      {"a component of an element without components", "RFF+A+B+C'", 1,
       {{0, 2, 3, "", false, true}, {-1, 3, 0, "C", false, false}, {-1, 0, 1, "", false, true}}},
      {"element 4, then 2", unb, 1,
       {{0, 4, 0, "240131", false, false}, {-1, 4, 1, "0930", false, false}, {-1, 2, 0, "A0DPD", false, false},
        {-1, 2, 2, "", false, false}, {-1, 2, 3, "", false, true}, {-1, 5, 0, "000042", false, false},
        {-1, 0, 0, "UNB", false, false}, {-1, 1, 1, "1", false, false}}},
      {"empty elements and components", "ISP++:+'", 1,
       {{0, 1, 0, "", false, false}, {-1, 2, 1, "", false, false}, {-1, 3, 0, "", false, false},
        {-1, 4, 0, "", true, false}}},
      {"empty segments", "''UNZ+1''", 4, {{0, 0, 0, "", false, false}, {0, 1, 0, "", true, false},
                                         {2, 0, 0, "UNZ", false, false}, {3, 0, 0, "", false, false}}},
      {"bytes after the last terminator", "UNB+1'UNZ+1", 1, {{0, 1, 0, "1", false, false}}},
      {"a release character as the last byte", "UNB+1'UNZ?", 1, {{0, 1, 0, "1", false, false}}},
      {"a released terminator as the last bytes", "UNB+1'UNZ?'", 1, {{0, 1, 0, "1", false, false}}},
      {"8-bit and NUL bytes in a value", QByteArray("BUL+M\xe9L\0N\x80+1'", 13), 1,
       {{0, 1, 0, nullptr, false, false}, {-1, 2, 0, "1", false, false}}},
      {"negative and very large numbers", "RFF+A:B+C'", 1,
       {{0, -1, 0, "", true, false}, {-1, 1, 1, "B", false, false}, {-1, 1, -1, "", false, true},
        {-1, 2, 0, "C", false, false}, {-1, INT_MAX, 0, "", true, false}, {-1, 1, INT_MAX, "", false, true},
        {-1, INT_MIN, INT_MIN, "", true, false}, {-1, INT_MAX, INT_MAX, "", true, true}}},
      // Line breaks after a terminator (or at the start) belong to no segment.
      {"CR LF after every terminator", "\r\n" + unb + "\r\nUNH+1'\r\nUNT+2+1'\r\n\nUNZ+1+000042'\r\n", 4,
       {{0, 0, 0, "UNB", false, false}, {-1, 5, 0, "000042", false, false}, {1, 0, 0, "UNH", false, false},
        {2, 2, 0, "1", false, false}, {3, 2, 0, "000042", false, false}}},
      {"a line break inside a segment stays", "UNH+A\r\nB'", 1, {{0, 1, 0, "A\r\nB", false, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TEdifactParser parser(write(c.file));
    // Ends the test on a wrong count, because the reads below would then stand on the wrong
    // segments.
    ASSERT_EQ(parser.SegmentCount(), c.segments);
    EXPECT_EQ(parser.SegmentIndex(), 0);
    // The reads of a case share one parser and run in order, so going from element 4 back to 2, or
    // on after a missing element, also tests that the cursor recovers.
    for (const Read& r : c.reads) {
      SCOPED_TRACE(testing::Message() << "segment " << r.segment << " element " << r.element << " component "
                                      << r.component);
      if (r.segment >= 0) parser.SetSegmentIndex(r.segment);
      const QString value = parser.GetValue(r.element, r.component);
      // The 8-bit bytes are read as Windows-1252: E9 becomes é and 80 becomes the euro sign, where
      // Latin-1 would give a control character. The NUL stays in the value and does not end it.
      if (r.value)
        EXPECT_EQ(value, QString::fromLatin1(r.value));
      else
        EXPECT_EQ(value, QString::fromUtf8("M\u00e9L") + QChar(0) + QString::fromUtf8("N\u20ac"));
      // Both marks belong to the latest read only. Element INT_MAX with component INT_MAX sets
      // both, while INT_MIN with INT_MIN sets only the one for the element.
      EXPECT_EQ(parser.ElementMissing(), r.elementMissing);
      EXPECT_EQ(parser.ComponentMissing(), r.componentMissing);
    }
  }
}

TEST_F(EdifactParserTest, LineBreaksBetweenSegmentsReadAsWithout) {
  const QByteArray plain = "UNB+UNOA:1+A0DPD::+00123+240131:0930+000042'UNH+000001+BRDCST:1'BUL+7+1'UNT+3+000001'"
                           "UNZ+1+000042'";
  QByteArray broken = plain;
  // Puts a line break after every terminator. This works as a plain replacement because no
  // apostrophe in the text is released.
  broken.replace("'", "'\r\n");
  TEdifactParser a(write(plain, QStringLiteral("a.rcv")));
  TEdifactParser b(write(broken, QStringLiteral("b.rcv")));
  ASSERT_EQ(a.SegmentCount(), b.SegmentCount());
  for (int s = 0; s < a.SegmentCount(); ++s) {
    a.SetSegmentIndex(s);
    b.SetSegmentIndex(s);
    // The ranges go beyond what the segments hold, so missing elements and components are compared
    // too.
    for (int e = 0; e < 7; ++e)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(a.GetValue(e, c), b.GetValue(e, c)) << s << ' ' << e << ' ' << c;
  }
  b.SetSegmentIndex(0);
  EXPECT_TRUE(b.FindSegment(QStringLiteral("UNH")));
  EXPECT_EQ(b.SegmentIndex(), 1);
  // The length includes the terminator but not the line break before the segment: 20 characters
  // here.
  EXPECT_EQ(b.Segment(1).Length, qsizetype(std::strlen("UNH+000001+BRDCST:1'")));
}

TEST_F(EdifactParserTest, FindingSegments) {
  TEdifactParser parser(write("UNB+1'UNH+1'bul+7'UNT+2'UNH+2'UNT+2'UNZ+2'"));
  struct Case {
    int from;
    const char* tag;
    bool found;
    int at;
  };
  // The search starts at the current segment, goes forward only and ignores case. From 3, "bul" is
  // not found although it stands at 2, and the index is left on 6, the last segment. After a
  // failed search the index must be set again before searching from an earlier place.
  const Case cases[] = {
      {0, "UNB", true, 0},  // the current tag: no move
      {0, "unh", true, 1},  {2, "UNH", true, 4}, {1, "UNH", true, 1},
      {0, "BUL", true, 2},  {3, "bul", false, 6},  // no later match: the last segment
      {6, "UNZ", true, 6},  {0, "XYZ", false, 6}, {0, "", false, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    parser.SetSegmentIndex(c.from);
    EXPECT_EQ(parser.FindSegment(QString::fromLatin1(c.tag)), c.found);
    EXPECT_EQ(parser.SegmentIndex(), c.at);
  }
}

TEST_F(EdifactParserTest, SegmentIndexMovesAndResetsTheCursor) {
  TEdifactParser parser(write("RFF+A+B+C'UNT+2'"));
  EXPECT_EQ(parser.GetValue(5, 0), "");
  EXPECT_TRUE(parser.ElementMissing());
  parser.SetSegmentIndex(0);  // the same index: nothing changes
  EXPECT_TRUE(parser.ElementMissing());
  parser.SetSegmentIndex(1);
  // Moving to another segment clears the mark at once, before any value is read there.
  EXPECT_FALSE(parser.ElementMissing());
  EXPECT_EQ(parser.GetValue(1, 0), "2");
  parser.SetSegmentIndex(0);
  EXPECT_EQ(parser.GetValue(3, 0), "C");
  // Index 2 is the first one past the end, as there are two segments.
  for (const int index : {-1, 2, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(index);
    try {
      parser.SetSegmentIndex(index);
      ADD_FAILURE() << "no error";
    } catch (const EListError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("List index out of bounds (%1)").arg(index));
    }
    // A refused index leaves the parser on the segment where it was.
    EXPECT_EQ(parser.SegmentIndex(), 0);
  }
}

TEST_F(EdifactParserTest, FilesWithoutSegments) {
  // None of these has a terminator that counts: it is absent, or released as in "UNB?'". Line
  // breaks alone make no segment either.
  const QByteArray cases[] = {"", "U", "UNB+UNOA:1", "UNB?'", "\r\n", "?", "UNB+1?'\r\n"};
  for (const QByteArray& bytes : cases) {
    SCOPED_TRACE(bytes.toStdString());
    const QString file = write(bytes);
    try {
      TEdifactParser parser(file);
      ADD_FAILURE() << "no error";
    } catch (const EOSError& e) {
      // Failing to open the file would be a different fault from bad content, so it is told apart
      // from the expected error.
      ADD_FAILURE() << e.what();
    } catch (const Exception& e) {
      EXPECT_EQ(e.message(), file + " does not contain valid EDIFACT data");
    }
  }
  // A file that does not exist gives the system error, not the message about invalid data.
  EXPECT_THROW(TEdifactParser(path(QStringLiteral("missing.rcv"))), EOSError);
}

// Bytes over a range of a larger buffer: what follows the range would change the
// answer if any scan ran past its end.
TEST_F(EdifactParserTest, ScansStopAtTheDataEnd) {
  struct Case {
    const char* what;
    QByteArray range;
    QByteArray after;
    int segments;  // 0: the no-segment error
  };
  // In the first case a scan that ran on would take the apostrophe after the range as released,
  // find the next one and count a second segment. In "UNB+1" the apostrophe just outside would
  // complete a segment that must not exist.
  const std::vector<Case> cases = {
      {"a release character as the last byte", "UNB+1'UNZ?", "'X'", 1},
      {"a release character alone", "?", "''", 0},
      {"no terminator", "UNB+1", "'", 0},
      {"a terminator as the last byte", "UNB+1'", "UNZ'", 1},
      {"line breaks as the last bytes", "UNB+1'\r\n", "'", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QByteArray buffer = c.range + c.after;
    try {
      // The view covers the range only, while the buffer holds the bytes after it and stays alive
      // as long as the parser.
      TEdifactParser parser(QByteArrayView(buffer.constData(), c.range.size()), QStringLiteral("range"));
      ASSERT_EQ(parser.SegmentCount(), c.segments);
      parser.SetSegmentIndex(parser.SegmentCount() - 1);
      EXPECT_EQ(parser.GetValue(1, 0), "1");
      EXPECT_EQ(parser.GetValue(2, 0), "");
      EXPECT_TRUE(parser.ElementMissing());
    } catch (const Exception& e) {
      // An error is right only for the cases that expect no segment; for the others this reports
      // what was thrown.
      EXPECT_EQ(c.segments, 0) << e.what();
      EXPECT_EQ(e.message(), "range does not contain valid EDIFACT data");
    }
  }
}

TEST_F(EdifactParserTest, AMillionEmptySegments) {
  const QByteArray bytes(1000000, '\'');
  TEdifactParser parser(bytes, QStringLiteral("bytes"));
  ASSERT_EQ(parser.SegmentCount(), 1000000);
  // A search without a match passes over every segment and stops on the last one, index 999999.
  EXPECT_FALSE(parser.FindSegment(QStringLiteral("UNH")));
  EXPECT_EQ(parser.SegmentIndex(), 999999);
  // An empty segment has only its empty tag, so element 1000 is missing.
  EXPECT_EQ(parser.GetValue(1000, 1000), "");
  EXPECT_TRUE(parser.ElementMissing());
}

}  // namespace
