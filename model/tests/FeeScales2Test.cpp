// Dated fee scales of fee lines: look-ups, fee details, codes, the fee-scale file
// with its merge, the steps after reading and the stored form.

#include "model/FeeScales2.h"
#include "model/ModelClasses.h"
#include "model/tests/ModelTestSupport.h"
#include "platform/Windows1252.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "store/ComponentStream.h"
#include "store/JsonSerialization.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using modeltest::fixture;
using modeltest::hexOf;

// Checks TFeeScale2, a dated list of fee lines kept as comma-separated text. Lines are found by
// code or NHS code through look-ups that must follow each change of the list. The scale has two
// outside forms: a text file with three header lines before the fee lines, which can replace or
// merge, and the component stream, whose reading also fills in missing amounts and denture lines.
// The helpers put raw lines in, read them back and turn exceptions into strings, so that tables
// can hold results and refusals alike.
const QString DateError = QStringLiteral("Invalid fee scale file - first line should be the fee scale date");

// Adds the lines as raw text through GetFees, so their quoting stays as written. A date of 0 means
// undated.
std::shared_ptr<TFeeScale2> scaleWith(const QStringList& lines, TDateTime date = 0) {
  auto scale = std::make_shared<TFeeScale2>();
  scale->SetDate(date);
  for (const QString& line : lines) scale->GetFees().Add(line);
  return scale;
}

QStringList linesOf(IFeeScale2& scale) { return scale.GetFees().ToStringList(); }

// The message and class of what the call raises; empty when it raises nothing.
QString failureOf(const std::function<void()>& call) {
  // Gives "Class: message" with the class of the object actually thrown. Only Exception and its
  // descendants are caught; anything else reaches GoogleTest as a failure.
  try {
    call();
  } catch (const Exception& e) {
    return QString::fromLatin1(e.className()) + QStringLiteral(": ") + e.message();
  }
  return QString();
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  // Opened without text mode, so the line breaks reach the disk exactly as given. The file is
  // closed when the function returns, before a test loads it.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

class FeeScales2Test : public ::testing::Test {
protected:
  void SetUp() override {
    // The classes have to be registered before a test reads a scale back from a component stream.
    RegisterModelClasses();
    ASSERT_TRUE(m_dir.isValid());
  }
  QString path(const char* name) const { return m_dir.filePath(QLatin1String(name)); }

  // A scale read from a fee-scale file with these bytes (no steps after reading).
  std::shared_ptr<TFeeScale2> loaded(const QByteArray& bytes) {
    // Each call overwrites the same file, so a test can load many contents one after another.
    writeFile(path("in.txt"), bytes);
    auto scale = std::make_shared<TFeeScale2>();
    scale->LoadFromFile(path("in.txt"), false);
    return scale;
  }

private:
  QTemporaryDir m_dir;
};

const QStringList Lines = {
    QStringLiteral("Exam,EXAM,\"Examination\",0101,12.50,10.00,20,21,30,31"),
    QStringLiteral("Scale,SCALE,Scale and polish,1011,15.00,12.00"),
    QStringLiteral("X,PX,Periapical,101102,5.00,4.00"),
    QStringLiteral("Dup,abc,First abc,0201,1,2"),
    QStringLiteral("Dup,ABC,Second abc,0202,3,4"),
    QStringLiteral("Accent,\xe9t\xe9,lower accented,0301"),
};

// ---------------------------------------------------------------------------
// Look-ups

TEST_F(FeeScales2Test, LookUpsFoldAsciiCaseAndFindTheFirstLine) {
  auto scale = scaleWith(Lines);
  // Each code is tried against both look-ups, and -1 means not found. EXAM is only a code and 0101
  // only an NHS code, so a mix-up of the two columns fails.
  const struct {
    const char* code;
    int32_t byCode;
    int32_t byNhsCode;
  } cases[] = {
      {"exam", 0, -1},
      {"0101", -1, 0},
      {"abc", 3, -1},   // two lines hold it: the first one
      {"AbC", 3, -1},
      {"1011", -1, 1},
      {"101102", -1, 2},
      {"  ", -1, -1},   // blank after trimming
      {"", -1, -1},
      {" exam", -1, -1},  // the look-up itself uses the untrimmed code
      {"\xc9T\xc9", -1, -1},  // only ASCII letters are folded
      {"\xe9t\xe9", 5, -1},
      {"nothing", -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // fromLatin1 turns each byte into one character; the plain conversion from char* would read
    // the accented bytes as UTF-8.
    const QString code = QString::fromLatin1(c.code);
    EXPECT_EQ(scale->IndexOfCode(code), c.byCode);
    EXPECT_EQ(scale->IndexOfAlternativeCode(code), c.byNhsCode);
  }
}

// Every change of the lines is seen by the next look-up.
TEST_F(FeeScales2Test, LookUpsSeeEveryChangeOfTheLines) {
  const struct {
    const char* name;
    std::function<void(TFeeScale2&)> change;
    const char* code;
    int32_t expected;
  } cases[] = {
      {"SetLine", [](TFeeScale2& s) { TStringList f({"", "NEW", "d", "9999"}); s.SetLine(1, f); }, "NEW", 1},
      {"SetLine drops the old code", [](TFeeScale2& s) { TStringList f({"", "NEW"}); s.SetLine(1, f); }, "SCALE", -1},
      {"InsertLine moves the lines after it", [](TFeeScale2& s) { s.InsertLine(0); }, "SCALE", 2},
      {"DeleteLine", [](TFeeScale2& s) { s.DeleteLine(0); }, "SCALE", 0},
      {"LoadFromLines",
       [](TFeeScale2& s) {
         // The three header lines are not fee lines, so SCALE, at index 4 of this list, ends at
         // index 1 of the scale.
         TStringList lines({"01/04/2019", "", "", "c,OTHER,d,1", "c,SCALE,d,2"});
         s.LoadFromLines(lines, false);
       },
       "SCALE", 1},
      {"GetFees Put", [](TFeeScale2& s) { s.GetFees().Put(0, "c,SCALE,d,1"); }, "SCALE", 0},
      {"GetFees Delete", [](TFeeScale2& s) { s.GetFees().Delete(0); }, "PX", 1},
      {"GetFees Insert", [](TFeeScale2& s) { s.GetFees().Insert(0, "c,ZZ"); }, "ZZ", 0},
      {"GetFees Clear", [](TFeeScale2& s) { s.GetFees().Clear(); }, "EXAM", -1},
      {"SetFees", [](TFeeScale2& s) { s.SetFees(TStringList({"c,Q"})); }, "Q", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The change alters the scale, so each row starts from a new one.
    auto scale = scaleWith(Lines);
    ASSERT_EQ(scale->IndexOfCode("SCALE"), 1);  // the look-ups are built
    c.change(*scale);
    EXPECT_EQ(scale->IndexOfCode(QString::fromLatin1(c.code)), c.expected);
  }
  // A scale loaded from its own lines.
  {
    auto own = scaleWith({"01/04/2019", "", "", "c,OWN,d,1"});
    // Source and target are the same list here, so loading must not clear the target before it has
    // taken the lines. Of the four lines the three header lines go and one stays.
    own->LoadFromLines(own->GetFees(), false);
    EXPECT_EQ(linesOf(*own), QStringList{"c,OWN,d,1"});
    EXPECT_EQ(own->IndexOfCode("own"), 0);
  }
  // NHS codes too.
  auto scale = scaleWith(Lines);
  // Builds the NHS look-up before the deletion, as was done for the codes above.
  ASSERT_EQ(scale->IndexOfAlternativeCode("1011"), 1);
  scale->DeleteLine(0);
  EXPECT_EQ(scale->IndexOfAlternativeCode("1011"), 0);
  EXPECT_EQ(scale->IndexOfAlternativeCode("0101"), -1);
}

// ---------------------------------------------------------------------------
// Lines

TEST_F(FeeScales2Test, FeeDetailsOfALine) {
  // Counting columns from 0, fee type 1 reads columns 4 and 5, type 2 reads 6 and 7, and type 3
  // reads 8 and 9. A column that is missing or not a number counts as 0.
  auto scale = scaleWith({QStringLiteral("Cat,CODE,\"Desc, long\",0101,20.00,16.00,30.5"),
                          QStringLiteral("c,x,d,n,\"12,50\",1e999,  7.25 ,abc,-3"),
                          QStringLiteral("only")});
  // Types 0 and -1 have no columns and give zero amounts, but the texts are still filled in. The
  // last row uses the largest 32-bit number, for which a column index worked out in 32 bits would
  // overflow.
  const struct {
    int32_t line, feeType;
    QString category, code, nhsCode, description;
    double fee, charge;
  } cases[] = {
      {0, 1, "Cat", "CODE", "0101", "Desc, long", 20.00, 16.00},
      {0, 2, "Cat", "CODE", "0101", "Desc, long", 30.5, 0},  // column 7 missing
      {0, 3, "Cat", "CODE", "0101", "Desc, long", 0, 0},
      {0, 0, "Cat", "CODE", "0101", "Desc, long", 0, 0},
      {0, -1, "Cat", "CODE", "0101", "Desc, long", 0, 0},
      {1, 1, "c", "x", "n", "d", 0, 0},        // a comma amount and one out of range
      {1, 2, "c", "x", "n", "d", 7.25, 0},     // blanks around are fine; "abc" is 0
      {1, 3, "c", "x", "n", "d", -3, 0},
      {2, 1, "only", "", "", "", 0, 0},
      {2, 0x7FFFFFFF, "only", "", "", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.line << " " << c.feeType);
    // The outputs start with values no row expects, so each one has to be written.
    QString category = "?", code = "?", nhsCode = "?", description = "?";
    double fee = -1, charge = -1;
    scale->GetFeeDetails(c.line, c.feeType, category, code, nhsCode, description, fee, charge);
    EXPECT_EQ(category, c.category);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(nhsCode, c.nhsCode);
    EXPECT_EQ(description, c.description);
    EXPECT_EQ(fee, c.fee);
    EXPECT_EQ(charge, c.charge);
  }
  QString s;
  double d;
  // Three lines make 3 the first bad index. The outputs may share variables, since only the error
  // is checked.
  EXPECT_EQ(failureOf([&] { scale->GetFeeDetails(3, 1, s, s, s, s, d, d); }),
            "EListError: List index out of bounds (3)");
}

TEST_F(FeeScales2Test, LinesAreSetInsertedAndDeletedByIndex) {
  auto scale = scaleWith({"a", "b"});
  TStringList one({""});
  scale->SetLine(0, one);
  // A single empty field is written as two quotes, so it can be told from a line with no text;
  // among several fields an empty one is written bare, as the next check shows.
  EXPECT_EQ(scale->GetFees().Get(0), "\"\"");
  TStringList fields({"", "C 1", "say \"hi\"", "x,y"});
  scale->SetLine(1, fields);
  // Fields with a blank, a quote or a comma are quoted, and inner quotes are doubled. GetLine must
  // undo exactly this.
  EXPECT_EQ(scale->GetFees().Get(1), ",\"C 1\",\"say \"\"hi\"\"\",\"x,y\"");
  TStringList back;
  scale->GetLine(1, back);
  EXPECT_EQ(back.ToStringList(), fields.ToStringList());

  // Deleting outside the list is ignored, while setting, reading and inserting there raise an
  // error.
  scale->DeleteLine(-1);
  scale->DeleteLine(2);
  EXPECT_EQ(scale->FeeCount(), 2);
  // An index equal to the count is allowed and appends an empty line.
  scale->InsertLine(2);
  EXPECT_EQ(scale->FeeCount(), 3);
  EXPECT_EQ(scale->GetFees().Get(2), "");
  EXPECT_EQ(failureOf([&] { scale->SetLine(3, fields); }), "EListError: List index out of bounds (3)");
  EXPECT_EQ(failureOf([&] { scale->GetLine(-1, back); }), "EListError: List index out of bounds (-1)");
  // Index 5 lies beyond the append position 3; the refused insert must leave the count alone.
  EXPECT_EQ(failureOf([&] { scale->InsertLine(5); }), "EListError: List index out of bounds (5)");
  EXPECT_EQ(scale->FeeCount(), 3);
}

// ---------------------------------------------------------------------------
// Codes

TEST_F(FeeScales2Test, NormaliseCodeReducesToTheNhsCode) {
  auto scale = scaleWith({QStringLiteral("c,SCALE,Scale,1011,1,1"), QStringLiteral("c,PX,X-ray,101102,1,1"),
                          QStringLiteral("c,EXAM,Exam,0101"), QStringLiteral(",2863b,Denture,2863b,41.85,33.48"),
                          QStringLiteral("c,NOCODE,Short,"), QStringLiteral("c,LONG,Long,12345X")});
  // A result keeps six characters only if they end in two digits, else it is cut to four: 010102
  // stays, 01010A becomes 0101. A code of the scale is first replaced by its NHS code, so LONG
  // goes through 12345X to 1234. XRAYS matches nothing and is cut to XRAY, which the strict call
  // refuses.
  const struct {
    const char* code;
    const char* result;
    bool strictFails;
  } cases[] = {
      {"0101", "0101", false},
      {"010102", "010102", false},
      {"2863b", "2863", false},   // an NHS code stays as given, then cut to 4
      {"2863B", "2863", false},
      {"SCALE", "1011", false},
      {"scale", "1011", false},
      {"PX", "101102", false},
      {"XRAYS", "XRAY", true},
      {"01010A", "0101", false},  // six characters, not ending in two digits
      {"LONG", "1234", false},
      {"NOCODE", "NOCO", true},   // a line of three fields: the code itself
      {"", "", true},             // an empty code is no NHS code
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    QString result = "?";
    scale->NormaliseCode(QString::fromLatin1(c.code), false, result);
    EXPECT_EQ(result, QString::fromLatin1(c.result));
    QString strict = "?";
    const QString failure = failureOf([&] { scale->NormaliseCode(QString::fromLatin1(c.code), true, strict); });
    // Where the strict call has to fail, only the error is compared and the output is left open.
    if (c.strictFails)
      EXPECT_EQ(failure, QStringLiteral("EFeeCodeError: \"%1\" is not, or does not have, a valid NHS code in the fee scale")
                             .arg(QString::fromLatin1(c.code)));
    else
      EXPECT_EQ(strict, QString::fromLatin1(c.result)) << failure.toStdString();
  }
  // The error is one of the program's own.
  try {
    // Catching it as EArvaleError shows the base class, while className still names the specific
    // one.
    QString r;
    scale->NormaliseCode("XRAYS", true, r);
    FAIL();
  } catch (const EArvaleError& e) {
    EXPECT_STREQ(e.className(), "EFeeCodeError");
  }
}

// ---------------------------------------------------------------------------
// After reading

TEST_F(FeeScales2Test, AfterReadingAmountsAndDentureLinesByDate) {
  // The exact text of the added lines: empty category, the same value as code and NHS code, and a
  // quoted description because it has blanks.
  const QString upper = QStringLiteral(",2863b,\"Maximum upper denture addition fee\",2863b,41.85,33.48");
  const QString lower = QStringLiteral(",2864b,\"Maximum lower denture addition fee\",2864b,41.85,33.48");
  const QString existingUpper = QStringLiteral("c,UPPER,Upper addition,2863B,40,32");
  // Two dates matter. From 1 April 1999 the default amounts are 348 and 230 instead of 340 and
  // 215, and from 1 April 2005 the two denture lines are added. An amount of 0 counts as not set,
  // so 400 or even 1 stays. An undated scale is treated like the earliest ones.
  const struct {
    const char* name;
    TDateTime date;
    double max, prior;
    QStringList lines;
    double expectedMax, expectedPrior;
    QStringList added;
  } cases[] = {
      {"31 March 1999", EncodeDate(1999, 3, 31), 0, 0, {}, 340.00, 215.00, {}},
      {"1 April 1999", EncodeDate(1999, 4, 1), 0, 0, {}, 348.00, 230.00, {}},
      {"stored amounts stay", EncodeDate(1999, 4, 1), 400, 250, {}, 400, 250, {}},
      {"undated", 0, 0, 0, {}, 340.00, 215.00, {}},
      {"31 March 2005", EncodeDate(2005, 3, 31), 0, 0, {}, 348.00, 230.00, {}},
      {"1 April 2005", EncodeDate(2005, 4, 1), 0, 0, {"c,EXAM,Exam,0101"}, 348.00, 230.00, {upper, lower}},
      {"1 April 2005 at noon", EncodeDate(2005, 4, 1) + 0.5, 1, 1, {}, 1, 1, {upper, lower}},
      {"2863B there", EncodeDate(2019, 4, 1), 0, 0, {existingUpper}, 348.00, 230.00, {lower}},
      {"both there", EncodeDate(2019, 4, 1), 0, 0, {upper, lower}, 348.00, 230.00, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = scaleWith(c.lines, c.date);
    stored->SetMaxPatientCharge(c.max);
    stored->SetPriorApproval(c.prior);
    // Writing and reading back is what runs these steps; a scale built in memory does not have
    // them yet.
    auto scale = modeltest::read<TFeeScale2>(ComponentToBytes(*stored));
    ASSERT_TRUE(scale);
    EXPECT_EQ(scale->GetMaxPatientCharge(), c.expectedMax);
    EXPECT_EQ(scale->GetPriorApproval(), c.expectedPrior);
    // The stored lines keep their places, and what is added comes after them, upper before lower.
    EXPECT_EQ(linesOf(*scale), c.lines + c.added);
    // The added lines are found at once.
    if (!c.added.isEmpty()) {
      // In each row that adds something, the lower denture line comes last. With one stored line
      // and two added ones it is at 1 + 2 - 1 = 2.
      EXPECT_EQ(scale->IndexOfAlternativeCode("2864B"), int32_t(c.lines.size() + c.added.size() - 1));
      EXPECT_EQ(scale->IndexOfCode("2864b"), int32_t(c.lines.size() + c.added.size() - 1));
    }
  }
}

// ---------------------------------------------------------------------------
// The fee-scale file

TEST_F(FeeScales2Test, SavedFileIsExactAndReadsBackTheSame) {
  // The second line is empty and must survive as an empty line. The third has characters that need
  // their single Windows-1252 bytes in the file.
  auto scale = scaleWith({QStringLiteral("Exam,EXAM,\"Exam, full\",0101,12.50,10.00"), QString(),
                          Windows1252::decode("\xa3,\x80uro,caf\xe9,0202")},
                         EncodeDate(2019, 4, 1));
  scale->SetMaxPatientCharge(384);
  scale->SetPriorApproval(390);
  scale->SaveToFile(path("scale.txt"));
  // The date, two empty header lines, then the fee lines, each ended by CR LF, the last one too.
  const QByteArray expected =
      "01/04/2019\r\n\r\n\r\nExam,EXAM,\"Exam, full\",0101,12.50,10.00\r\n\r\n\xa3,\x80uro,caf\xe9,0202\r\n";
  EXPECT_EQ(hexOf(readFile(path("scale.txt"))), hexOf(expected));

  auto back = std::make_shared<TFeeScale2>();
  // Different from the amounts of the saved scale, so it shows if loading touches them although
  // the file has none.
  back->SetMaxPatientCharge(1);
  back->SetPriorApproval(2);
  back->LoadFromFile(path("scale.txt"), false);
  EXPECT_EQ(back->GetDate(), scale->GetDate());
  EXPECT_EQ(linesOf(*back), linesOf(*scale));
  // The amounts are not in the written file.
  EXPECT_EQ(back->GetMaxPatientCharge(), 1);
  EXPECT_EQ(back->GetPriorApproval(), 2);
  back->SaveToFile(path("again.txt"));
  EXPECT_EQ(readFile(path("again.txt")), expected);
}

// A file without its date on the first line would not read back: an undated scale is
// refused before anything is written, whether the file is new or there already.
TEST_F(FeeScales2Test, AnUndatedScaleIsNotWrittenToAFile) {
  const QString refusal = "EArvaleError: A fee scale without a date cannot be written to a fee scale file";
  auto undated = scaleWith({"a"});
  // The refusal already comes from building the bytes, so no file has to be opened to find it out.
  EXPECT_EQ(failureOf([&] { undated->FileBytes(); }), refusal);
  EXPECT_EQ(failureOf([&] { undated->SaveToFile(path("new.txt")); }), refusal);
  const QByteArray old("01/04/2018\r\n\r\n\r\nold\r\n");
  writeFile(path("old.txt"), old);
  EXPECT_EQ(failureOf([&] { undated->SaveToFile(path("old.txt")); }), refusal);
  EXPECT_EQ(readFile(path("old.txt")), old);
  // Hidden and system files are listed too, so neither new.txt nor a left-over temporary file may
  // exist.
  EXPECT_EQ(QDir(path("")).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"old.txt"});
}

TEST_F(FeeScales2Test, FileLinesEndAtAnyBreakAndKeepEveryByte) {
  // The length is given because the constructor would otherwise stop at the NUL.
  const QByteArray nul("x\0y", 3);
  const QByteArray longLine(1 << 20, 'A');
  // CR LF is one break, but LF CR is two, so "a", LF, CR, "b" has an empty line between. A final
  // break adds no line, while a second one does. The 8-bit row includes 0x81 and 0x8D, to which
  // Windows-1252 assigns no character, and they still have to come back.
  const struct {
    const char* name;
    QByteArray bytes;
    QStringList lines;
  } cases[] = {
      {"CR LF", "01/04/2019\r\n\r\n\r\na\r\nb\r\n", {"a", "b"}},
      {"CR only", "01/04/2019\r\r\ra\rb\r", {"a", "b"}},
      {"LF only", "01/04/2019\n\n\na\nb", {"a", "b"}},
      {"mixed", "01/04/2019\r\n\n\ra\n\rb", {"a", "", "b"}},
      {"no final break", "01/04/2019\r\n\r\n\r\na", {"a"}},
      {"empty last line", "01/04/2019\r\n\r\n\r\na\r\n\r\n", {"a", ""}},
      {"three lines only", "01/04/2019\r\n\r\n\r\n", {}},
      {"8-bit bytes", "01/04/2019\r\n\r\n\r\n\x81\x8d\xa3\xff", {Windows1252::decode("\x81\x8d\xa3\xff")}},
      {"NUL kept", "01/04/2019\r\n\r\n\r\n" + nul + "\r\nz", {QString::fromLatin1(nul), "z"}},
      {"unbalanced quote", "01/04/2019\r\n\r\n\r\n\"a,b\r\nc", {"\"a,b", "c"}},
      {"1 MB line", "01/04/2019\r\n\r\n\r\n" + longLine, {QString::fromLatin1(longLine)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto scale = loaded(c.bytes);
    EXPECT_EQ(scale->GetDate(), EncodeDate(2019, 4, 1));
    EXPECT_EQ(linesOf(*scale), c.lines);
    // Written again, each line's bytes come back.
    const QByteArray written = scale->FileBytes();
    TStringList reread;
    reread.SetTextBytes(written);
    // The first three lines are the header, so the comparison starts after them.
    EXPECT_EQ(reread.ToStringList().mid(3), c.lines);
  }
  // A NUL ends the text that is split, not the line.
  const char text[] = "01/04/2019\r\n\r\n\r\nc,CODE\0,X,9999\r\nc,AFTER,d,0101";
  // Subtracting 1 drops the terminator of the literal but keeps the NUL inside it.
  auto scale = loaded(QByteArray(text, sizeof text - 1));
  ASSERT_EQ(scale->FeeCount(), 2);
  EXPECT_EQ(scale->IndexOfCode("CODE"), 0);
  EXPECT_EQ(scale->IndexOfAlternativeCode("9999"), -1);
  EXPECT_EQ(scale->IndexOfAlternativeCode("0101"), 1);
}

TEST_F(FeeScales2Test, FirstLineGivesTheDateAndTheAmountsThatAreNumbers) {
  // The scale starts with the amounts 1 and 2, so a 1 or 2 in the expected columns means that the
  // field was missing, empty, out of range or no number and left the amount alone. With an empty
  // date field the date becomes 0 and the amount after it is still read.
  const struct {
    const char* line;
    TDateTime date;
    double max, prior;
  } cases[] = {
      {"01/04/2019", EncodeDate(2019, 4, 1), 1, 2},
      {"01/04/2019,384.50,390", EncodeDate(2019, 4, 1), 384.5, 390},
      {"1/4/2019, 384.50 , 390 ", EncodeDate(2019, 4, 1), 384.5, 390},
      {",384", 0, 384, 2},
      {"01/04/2019,\"12,50\",1e999", EncodeDate(2019, 4, 1), 1, 2},
      {"01/04/2019,,7", EncodeDate(2019, 4, 1), 1, 7},
      {"01/04/2019,x", EncodeDate(2019, 4, 1), 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto scale = scaleWith({});
    scale->SetMaxPatientCharge(1);
    scale->SetPriorApproval(2);
    scale->LoadFromLines(TStringList({QString::fromLatin1(c.line), "", "", "x"}), false);
    EXPECT_EQ(scale->GetDate(), c.date);
    EXPECT_EQ(scale->GetMaxPatientCharge(), c.max);
    EXPECT_EQ(scale->GetPriorApproval(), c.prior);
  }
}

// A bad file is refused before anything changes.
TEST_F(FeeScales2Test, BadFilesChangeNothing) {
  // Raised when the first line has a valid date but the file has fewer than the three header
  // lines.
  const QString listError = QStringLiteral("EListError: List index out of bounds (0)");
  // The date is checked before the number of lines: the single line "x" gives the date error, not
  // the list error. A byte-order mark stands in front of the date and so makes it unreadable.
  const struct {
    const char* name;
    QByteArray bytes;
    QString failure;
  } cases[] = {
      {"empty file", "", "EArvaleError: " + DateError},
      {"empty first line", "\r\n\r\n\r\na", "EArvaleError: " + DateError},
      {"blank first line", "  \r\n\r\n\r\na", "EArvaleError: " + DateError},
      {"no date", "fees\r\n\r\n\r\na", "EArvaleError: " + DateError},
      {"no such day", "31/02/2019\r\n\r\n\r\na", "EArvaleError: " + DateError},
      {"byte-order mark", "\xef\xbb\xbf" "01/04/2019\r\n\r\n\r\na", "EArvaleError: " + DateError},
      {"one line, bad date", "x", "EArvaleError: " + DateError},
      {"one line", "01/04/2019,5,6", listError},
      {"two lines", "01/04/2019,5,6\r\nc,CODE,d,1111", listError},
      {"two lines, merge", "01/04/2019,5,6\r\nc,CODE,d,1111,1,1", listError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The scale starts with a date, amounts and lines that differ from the files, so a partly
    // applied load would show.
    auto scale = scaleWith(Lines, EncodeDate(2018, 4, 1));
    scale->SetMaxPatientCharge(384);
    scale->SetPriorApproval(390);
    writeFile(path("bad.txt"), c.bytes);
    // Both modes run on the same scale; the second relies on the first having changed nothing.
    for (bool merge : {false, true}) {
      EXPECT_EQ(failureOf([&] { scale->LoadFromFile(path("bad.txt"), merge); }), c.failure);
      EXPECT_EQ(scale->GetDate(), EncodeDate(2018, 4, 1));
      EXPECT_EQ(scale->GetMaxPatientCharge(), 384);
      EXPECT_EQ(scale->GetPriorApproval(), 390);
      EXPECT_EQ(linesOf(*scale), Lines);
    }
  }
  auto scale = scaleWith(Lines);
  // Only the start of the message is compared, so the text after the file name is left open.
  EXPECT_TRUE(failureOf([&] { scale->LoadFromFile(path("missing.txt"), false); })
                  .startsWith("EFOpenError: Cannot open file \"" + path("missing.txt") + "\". "));
  EXPECT_EQ(linesOf(*scale), Lines);
}

TEST_F(FeeScales2Test, MergeReplacesNhsFieldsAndAppendsNewCodes) {
  // Has to exist before the load, since it collects what is logged during it.
  testsupport::DebugLogCapture log;
  // The NHS code decides which lines belong together, not the code or the letter case. EXAM keeps
  // its category, code, description and its second pair 30 and 31, while 12.50 and 10.00 become
  // 20.00 and 16.00. KEEP stays as it was, because the only file line for 0303 has five fields.
  auto scale = scaleWith({QStringLiteral("Cat,EXAM,Examination,0101,12.50,10.00,30,31"),
                          QStringLiteral("Cat,SHORT,Short line,0202"),
                          QStringLiteral("Cat,KEEP,Keep,0303,1,1")},
                         EncodeDate(2018, 4, 1));
  TStringList file({"01/04/2019", "", "",
                    "new,new,New description,0101,20.00,16.00,99,99",   // fields 3 to 5 only
                    "n,n,n,0202,5,4",                                    // padded to six fields
                    "A,NEW1,New one,0404,7,6",                           // appended whole
                    "too,short,five,0303,9",                             // skipped, logged
                    "B,NEW1b,Again,0404,8,7",                            // merges into the appended line
                    "C,X,lower case,0101b,1,1",
                    "D,Y,upper case,0101B,2,2"});
  scale->LoadFromLines(file, true);
  EXPECT_EQ(scale->GetDate(), EncodeDate(2019, 4, 1));
  // Merged and appended lines are written anew from their fields, so descriptions with blanks gain
  // quotes. The last line also takes the NHS code in the file's spelling, 0101B.
  EXPECT_EQ(linesOf(*scale), (QStringList{
                                 "Cat,EXAM,Examination,0101,20.00,16.00,30,31",
                                 "Cat,SHORT,\"Short line\",0202,5,4",
                                 "Cat,KEEP,Keep,0303,1,1",
                                 "A,NEW1,\"New one\",0404,8,7",
                                 "C,X,\"lower case\",0101B,2,2",
                             }));
  EXPECT_EQ(log.startingWith("Line "), QStringList{"Line 3 too short - 5 columns (too,short,five,0303,9)"});
  EXPECT_EQ(scale->IndexOfAlternativeCode("0404"), 3);
  EXPECT_EQ(scale->IndexOfCode("new1"), 3);
  // NEW1b was merged into the line of NEW1, and a merge does not take over the code.
  EXPECT_EQ(scale->IndexOfCode("NEW1b"), -1);
}

// ---------------------------------------------------------------------------
// Stored form

TEST_F(FeeScales2Test, StoredFormRoundTripsAndHasJson) {
  auto scale = scaleWith({"a,B,c,0101,1.00", "\"\""}, EncodeDate(2019, 4, 1));
  scale->SetID(7);
  scale->SetMaxPatientCharge(384);
  const QByteArray bytes = ComponentToBytes(*scale);
  // The name is stored after its length, 12 or 0x0c, and the 1 opens a list. The literal is split
  // because F would otherwise be read as part of the hexadecimal escape.
  EXPECT_NE(bytes.indexOf("\x0c" "Fees.Strings\x01"), -1);
  EXPECT_EQ(bytes.indexOf("PriorApproval"), -1);  // 0 is left out
  auto back = modeltest::read<TFeeScale2>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetID(), 7);
  EXPECT_EQ(back->GetDate(), scale->GetDate());
  // Reading adds the denture lines; written again, the rest is as it was.
  EXPECT_EQ(linesOf(*back).mid(0, 2), linesOf(*scale));
  // The amount left out of the stream reads as 0, and the steps after reading fill in 230 for a
  // date in 2019.
  EXPECT_EQ(back->GetPriorApproval(), 230);

  auto factory = TJsonSerializationUtils::CreateSerializerFactory();
  const TJsonValue json = factory->GetSerializer(*scale)->Serialize(*scale, *factory);
  // The lines go out as raw text: the one empty field stays a string of two quotes.
  EXPECT_EQ(json["Fees"], TJsonValue::array({"a,B,c,0101,1.00", "\"\""})) << json.dump();
  EXPECT_EQ(json["MaxPatientCharge"], 384.0);
}

// ---------------------------------------------------------------------------
// Against Free Pascal's class library (fixtures/FeeScaleFixtures.pas)

// The fields of the fee lines the fixtures hold.
std::shared_ptr<TFeeScale2> fixtureScale() {
  // Given as fields rather than text, so that the quoting comes from SetLine. They cover a comma,
  // inner quotes, an empty amount, a line of one empty field, 8-bit characters, a tab and a
  // semicolon.
  const QList<QStringList> lines = {
      {"Exam", "EXAM", "Examination, full", "0101", "12.50", "10.00"},
      {"", "2863b", "Maximum upper denture addition fee", "2863b", "41.85", "33.48"},
      {"X", "PX", "say \"cheese\"", "101102", "", "4.00", "1", "2"},
      {""},
      {Windows1252::decode("\xa3" "5"), Windows1252::decode("caf\xe9"), Windows1252::decode("\x80uro")},
      {"Tab\tbed", "a;b", "end"},
  };
  auto scale = std::make_shared<TFeeScale2>();
  for (int i = 0; i < lines.size(); ++i) {
    // SetLine needs an existing line, so an empty one is first appended at the index equal to the
    // count.
    scale->InsertLine(i);
    scale->SetLine(i, TStringList(lines[i]));
  }
  return scale;
}

TEST_F(FeeScales2Test, FilesAndStreamsAgreeWithFreePascal) {
  auto scale = fixtureScale();
  scale->SetDate(EncodeDate(2019, 4, 1));
  scale->SaveToFile(path("ours.txt"));
  EXPECT_EQ(hexOf(readFile(path("ours.txt"))), hexOf(fixture("feescale-fpc.txt")));

  // Undated, the kinds agree: the same bytes.
  auto undated = fixtureScale();
  // These values also reappear in the dated stream below, so both fixtures describe one scale.
  undated->SetID(12);
  undated->SetRevision(3);
  undated->SetMaxPatientCharge(384);
  undated->SetPriorApproval(390.5);
  EXPECT_EQ(hexOf(ComponentToBytes(*undated)), hexOf(fixture("feescale2-undated.bin")));

  // Dated (an extended value there, a date here): the same values.
  auto dated = modeltest::read<TFeeScale2>(fixture("feescale2.bin"));
  ASSERT_TRUE(dated);
  EXPECT_EQ(dated->GetID(), 12);
  EXPECT_EQ(dated->GetRevision(), 3);
  EXPECT_EQ(dated->GetDate(), EncodeDate(2019, 4, 1));
  EXPECT_EQ(dated->GetMaxPatientCharge(), 384);
  // Both stored amounts are above 0, so the steps after reading leave them as they are.
  EXPECT_EQ(dated->GetPriorApproval(), 390.5);
  // Read from the store, the scale also gets the lower denture line it lacks.
  EXPECT_EQ(linesOf(*dated), linesOf(*scale) + QStringList{",2864b,\"Maximum lower denture addition fee\",2864b,41.85,33.48"});
}

}  // namespace
