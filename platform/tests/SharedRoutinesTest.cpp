#include "platform/SharedRoutines.h"

#include "platform/AppPaths.h"
#include "platform/CSIntf.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <clocale>
#include <vector>

// GoogleTest finds this overload through the argument's type, so it has to be in the global
// namespace, where QString is declared. Failed comparisons then print readable text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

TDateTime day(int y, int m, int d) { return EncodeDate(y, m, d); }

// ASSERT_TRUE returns from this helper only, so after a failed open the calling test continues
// without the file. The helper must return void for the macro to compile.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

}  // namespace

// ---------------------------------------------------------------------------------
// The debug log

TEST(SharedRoutines, LogByLevelSendsTheLevelsKind) {
  testsupport::DebugLogCapture debugLog;
  for (int level : {0, 1, 2, 3, 99, -1, -2, -5}) LogByLevel(QString::number(level), level);
  // The kinds are not the levels themselves: 0 gives 0, 1 gives 8, and 2, 3 and 99 all give 23.
  // Below zero, -1 gives 1, while -2 and -5 share 2.
  const std::vector<std::pair<int, QString>> expected = {
      {0, "0"}, {8, "1"}, {23, "2"}, {23, "3"}, {23, "99"}, {1, "-1"}, {2, "-2"}, {2, "-5"}};
  EXPECT_EQ(debugLog.messages(), expected);
}

// ---------------------------------------------------------------------------------
// Dates

TEST(SharedRoutinesDates, DisplayFormatsAndParsing) {
  // The added 0.75 is six in the evening and must not show in a plain date. Zero means no date and
  // gives empty text.
  EXPECT_EQ(FormatDisplayDate(day(2024, 3, 5) + 0.75), "05-Mar-2024");
  EXPECT_EQ(FormatDisplayDate(0), "");
  EXPECT_EQ(FormatDisplayDateTime(day(2024, 3, 5) + EncodeTime(18, 4, 0, 0)), "05-Mar-2024 18:04");
  EXPECT_EQ(FormatDisplayDateTime(0), "");

  // Text is read day first, so 05/03 is 5 March. Blank text is no date and gives 0, while another
  // layout or an impossible day throws.
  EXPECT_EQ(TrimmedTextToDate(u" 05/03/2024 "), day(2024, 3, 5));
  EXPECT_EQ(TrimmedTextToDate(u"   "), 0);
  EXPECT_THROW(TrimmedTextToDate(u"2024-03-05"), EConvertError);
  EXPECT_THROW(TrimmedTextToDate(u"30/02/2024"), EConvertError);
}

TEST(SharedRoutinesDates, WholeYearsAndAges) {
  struct Case {
    TDateTime earlier, later;
    int years;
  };
  const std::vector<Case> cases = {
      {day(2000, 3, 5), day(2024, 3, 5), 24},    // birthday on the day counts
      {day(2000, 3, 5), day(2024, 3, 4), 23},
      {day(2000, 3, 5), day(2024, 2, 28), 23},
      {day(2000, 2, 29), day(2023, 2, 28), 22},  // born on 29 February...
      {day(2000, 2, 29), day(2023, 3, 1), 23},   // ... a year older on 1 March
      {day(2000, 2, 29), day(2024, 2, 29), 24},
      {day(2000, 12, 31), day(2001, 1, 1), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WholeYearsBetween(c.earlier, c.later), c.years) << FormatDisplayDate(c.earlier).toStdString() << " "
                                                               << FormatDisplayDate(c.later).toStdString();

  // Today's age, whatever day the test runs on.
  const struct {
    // Some values of today carry 0.9999, a few seconds before midnight, to show that the time of
    // day neither rounds up to tomorrow nor changes the age.
    TDateTime today, born;
    int age;
  } ages[] = {
      {day(2024, 3, 5) + 0.9999, day(2014, 3, 5), 10},
      {day(2024, 3, 5), day(2014, 3, 6), 9},
      {day(2024, 12, 31) + 0.9999, day(2014, 1, 1), 10},
      {day(2025, 1, 1), day(2015, 1, 2), 9},
      {day(2023, 2, 28), day(2000, 2, 29), 22},
      {day(2024, 2, 29), day(2000, 2, 29), 24},
  };
  for (const auto& a : ages) {
    // The fixed clock lives for one turn of the loop, so each row sets its own day and the
    // previous one is undone first.
    testsupport::FixedClock clock(a.today);
    EXPECT_EQ(AgeToday(a.born), a.age) << FormatDisplayDateTime(a.today).toStdString() << " "
                                       << FormatDisplayDate(a.born).toStdString();
  }
}

TEST(SharedRoutinesDates, CenturyPivot) {
  const TDateTime noon = EncodeTime(12, 0, 0, 0);
  EXPECT_EQ(FixTwoDigitYearDate(day(1935, 3, 3)), day(2035, 3, 3));
  EXPECT_EQ(FixTwoDigitYearDate(day(1935, 3, 3) + noon), day(2035, 3, 3) + noon);
  // 1 January 1950 stays and the day before it moves to 2049, so the limit itself belongs to the
  // dates that are kept.
  EXPECT_EQ(FixTwoDigitYearDate(day(1950, 1, 1)), day(1950, 1, 1));
  EXPECT_EQ(FixTwoDigitYearDate(day(1949, 12, 31)), day(2049, 12, 31));
  // Both 1904 and 2004 are leap years, so 29 February survives the move.
  EXPECT_EQ(FixTwoDigitYearDate(day(1904, 2, 29)), day(2004, 2, 29));
  // No 29 February in 2100: the date stays as it is.
  EXPECT_EQ(ApplyCenturyPivot(day(2000, 2, 29) + noon, day(2050, 1, 1)), day(2000, 2, 29) + noon);
  // A date equal to the pivot is not moved: only earlier dates gain a hundred years.
  EXPECT_EQ(ApplyCenturyPivot(day(1911, 1, 1), day(1911, 1, 1)), day(1911, 1, 1));
  // 0 is "no date", not 30 December 1899: it stays 0.
  EXPECT_EQ(FixTwoDigitYearDate(0), 0);
}

TEST(SharedRoutinesDates, OrdinalSuffixes) {
  // 11, 12 and 13 take "th" although they end in 1, 2 and 3, whereas 21, 22 and 23 follow their
  // last digit.
  const std::vector<std::pair<int, const char*>> cases = {
      {1, "st"}, {2, "nd"}, {3, "rd"}, {4, "th"}, {11, "th"}, {12, "th"}, {13, "th"},
      {21, "st"}, {22, "nd"}, {23, "rd"}, {24, "th"}, {30, "th"}, {31, "st"},
  };
  for (const auto& [n, suffix] : cases) EXPECT_EQ(OrdinalSuffix(n), suffix) << n;
  // Late in the evening of the 22nd it is still the 22nd: the fraction must be cut off, not
  // rounded.
  EXPECT_EQ(DayOrdinalSuffix(day(2024, 3, 22) + 0.9), "nd");
}

// ---------------------------------------------------------------------------------
// Money

TEST(SharedRoutinesMoney, AmountsPoundsAndPence) {
  EXPECT_EQ(FormatAmount(12.5), "12.50");
  // An amount that rounds to nothing must not keep its minus sign and read "-0.00".
  EXPECT_EQ(FormatAmount(-0.001), "0.00");
  // Pounds and pence both carry the sign, so -1.5 splits into -1 and -50. Halves go to the even
  // penny: 0.125 and 0.375 are exact in binary, and 12.5 becomes 12 while 37.5 becomes 38.
  const std::vector<std::pair<double, PoundsPence>> cases = {
      {-1.5, {-1, -50}}, {12.34, {12, 34}}, {0.125, {0, 12}},  // 12.5 pence: to the even neighbour
      {0.375, {0, 38}},  {-0.005, {0, 0}},  {1e6, {1000000, 0}}, {0, {0, 0}},
  };
  for (const auto& [amount, expected] : cases) {
    EXPECT_EQ(SplitPoundsPence(amount), expected) << amount;
    // Because the two parts share a sign, they can simply be added: -1 * 100 + -50 is -150 pence.
    EXPECT_EQ(AmountToPence(amount), expected.pounds * 100 + expected.pence) << amount;
  }
  // Back in pounds, a sum of doubles is written as its pence.
  EXPECT_EQ(RoundToPence(10.10 + 10.10 + 10.10), 30.3);
  EXPECT_EQ(RoundToPence(0.125), 0.12);
  EXPECT_EQ(RoundToPence(-1.5), -1.5);
}

TEST(SharedRoutinesMoney, AmountGrids) {
  const TAmountGrid a{{{1.0, 2.0}, {3.0, 4.0}}};
  const TAmountGrid b{{{0.5, 0.25}, {1.0, -1.0}}};
  EXPECT_EQ(AddAmountGrid(a, b), (TAmountGrid{{{1.5, 2.25}, {4.0, 3.0}}}));
  EXPECT_EQ(SubtractAmountGrid(a, b), (TAmountGrid{{{0.5, 1.75}, {2.0, 5.0}}}));
  // Each cell is judged by its own size: 0.009 in either direction still counts as zero, but
  // 0.0091 does not. The cells are not summed, or opposite signs could hide a real amount.
  EXPECT_TRUE(IsAmountGridZero(TAmountGrid{{{0.009, -0.009}, {0.0, 0.004}}}));
  EXPECT_FALSE(IsAmountGridZero(TAmountGrid{{{0.0, 0.0}, {0.0, -0.0091}}}));
  // Comparison has a tolerance too: differences of 0.008 pass, and 0.0101 in a single cell is
  // enough to fail.
  EXPECT_TRUE(AmountGridsEqual(a, TAmountGrid{{{1.008, 2.0}, {3.0, 3.992}}}));
  EXPECT_FALSE(AmountGridsEqual(a, TAmountGrid{{{1.0, 2.0}, {3.0101, 4.0}}}));
  double v = 0;
  EXPECT_TRUE(TryTextToFloat(u" 12.5 ", v));
  EXPECT_EQ(v, 12.5);
  EXPECT_FALSE(TryTextToFloat(u"", v));
  // The decimal sign is a point whatever the machine's locale, so a comma is refused and not read
  // as 125.
  EXPECT_FALSE(TryTextToFloat(u"12,5", v));
}

// ---------------------------------------------------------------------------------
// Text

TEST(SharedRoutinesText, Capitalisation) {
  // A letter after anything that is not a letter is made a capital, which is why "2nd" becomes
  // "2Nd", and all other letters become small. Blanks at the ends are dropped, but a run of blanks
  // inside is kept.
  const std::vector<std::pair<const char*, const char*>> words = {
      {"  mcDONALD-smith  ", "Mcdonald-Smith"},
      {"o'brien", "O'Brien"},
      {"JOHN   smith", "John   Smith"},
      // Accented letters are letters (departure recorded in the project's decisions,
      // entry 41).
      {"jos\u00E9 mar\u00CDa", "Jos\u00E9 Mar\u00EDa"},
      {"\u00E9ric", "\u00C9ric"},
      {"2nd floor", "2Nd Floor"},
      {"", ""},
  };
  for (const auto& [text, expected] : words)
    EXPECT_EQ(CapitaliseWords(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
  // Only the first character changes here. The rest keeps its case, unlike in CapitaliseWords.
  EXPECT_EQ(CapitaliseFirst(u"smith jones"), "Smith jones");
  EXPECT_EQ(CapitaliseFirst(u"1st"), "1st");
  EXPECT_EQ(CapitaliseFirst(u""), "");
  EXPECT_EQ(PluralSuffix(1), "");
  EXPECT_EQ(PluralSuffix(0), "s");
  EXPECT_EQ(PluralSuffix(2), "s");
}

TEST(SharedRoutinesText, Lines) {
  struct Case {
    const char* text;
    const char* extra;
    int minimum;
    QStringList lines;
  };
  // Blank lines at the end are dropped until the minimum is reached, and short results are padded
  // up to it: the first row keeps its two empty lines because 3 are asked for. The extra text
  // becomes a last line of its own, and with empty text it is the only line.
  const std::vector<Case> cases = {
      {"a\r\n\r\n", "", 3, {"a", "", ""}},
      {"a\nb\n  \n\t", "", 0, {"a", "b"}},
      {"  \r\n  ", "", 0, {"  "}},  // the first line always stays
      {"a\rb", "extra", 0, {"a", "b", "extra"}},
      {"", "", 2, {"", ""}},
      {"", "x", 0, {"x"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextToLines(QString::fromUtf8(c.text), QString::fromUtf8(c.extra), c.minimum), c.lines) << c.text;

  EXPECT_EQ(FirstLineWithEllipsis({"", "  first  ", "second"}), "first...");
  EXPECT_EQ(FirstLineWithEllipsis({" only "}), "only");
  // The ellipsis says that another line follows, even an empty one. Blank lines before the chosen
  // one are skipped.
  EXPECT_EQ(FirstLineWithEllipsis({"only", ""}), "only...");
  EXPECT_EQ(FirstLineWithEllipsis({" ", ""}), "");
  // Only the pair \r\n turns into a blank. A lone \n is left in place.
  EXPECT_EQ(JoinLines("a\r\nb\nc\r\n"), "a b\nc ");
}

TEST(SharedRoutinesText, WrapText) {
  struct Case {
    QString text;
    int maxCol;
    QString wrapped;
  };
  // A line may break after a blank, a tab or a hyphen, and that character stays at the end of its
  // line. Nothing is removed, so taking out the inserted breaks gives the original text back. A
  // width of 0 turns wrapping off.
  const std::vector<Case> cases = {
      // "aaa bbb " would be 8 with its blank: the line ends before "bbb".
      {"aaa bbb ccc", 7, "aaa \r\nbbb ccc"},
      {"aaa bbb", 7, "aaa bbb"},
      // Quotes are ordinary characters.
      {"patient's teeth are \"fine\" now", 10, "patient's \r\nteeth are \r\n\"fine\" now"},
      {"well-known fact", 6, "well-\r\nknown \r\nfact"},
      {"a\tbb cc", 3, "a\t\r\nbb \r\ncc"},
      // A word longer than a line keeps its line; wrapping goes on after it.
      {"abcdefghij kl mn", 4, "abcdefghij \r\nkl \r\nmn"},
      // The text's own breaks start a line and are kept as they are.
      {"ab\ncd ef\r\ngh ij\rkl", 4, "ab\ncd \r\nef\r\ngh \r\nij\rkl"},
      {"", 5, ""},
      {"no break needed", 0, "no break needed"},
  };
  for (const Case& test : cases) EXPECT_EQ(WrapText(test.text, test.maxCol), test.wrapped) << test.text.toStdString();
}

// At the claims' 65 columns, a word ending in column 64, 65 or 66 and the blank after
// it: a line, with its break, is never longer than 65.
TEST(SharedRoutinesText, WrapTextAtTheLastColumn) {
  const QString first = QString(10, u'a') + u' ';  // columns 1-11
  const struct {
    int end;  // the column the second word ends in
    QString firstLine, rest;
  } cases[] = {
      {64, first + QString(53, u'b') + u' ', QStringLiteral("cc")},  // its blank in column 65
      {65, first, QString(54, u'b') + QStringLiteral(" cc")},          // its blank would be column 66
      {66, first, QString(55, u'b') + QStringLiteral(" cc")},
  };
  for (const auto& c : cases) {
    // The first word and its blank fill columns 1 to 11, so the second word needs end - 11
    // letters: 53 of them, columns 12 to 64, for the first row.
    const QString text = first + QString(c.end - 11, u'b') + QStringLiteral(" cc");
    const QString wrapped = WrapText(text, 65);
    EXPECT_EQ(wrapped, c.firstLine + QStringLiteral("\r\n") + c.rest) << c.end;
    for (const QString& line : wrapped.split(QStringLiteral("\r\n"))) EXPECT_LE(line.size(), 65) << c.end;
  }
  // A word of 65 characters is longer than a line: it keeps its blank.
  const QString word(65, u'w');
  // This is the one exception to the limit: the first line comes to 66 characters with its blank,
  // because moving the word to a new line would not make it fit.
  EXPECT_EQ(WrapText(word + QStringLiteral(" next"), 65), word + QStringLiteral(" \r\nnext"));
}

TEST(SharedRoutinesText, SplittingAndFiltering) {
  EXPECT_EQ(SplitAtFirstSpace("Mr  John Smith").first, "Mr");
  // The whole run of blanks at the split is swallowed, so the rest does not begin with one.
  EXPECT_EQ(SplitAtFirstSpace("Mr  John Smith").rest, "John Smith");
  // With no blank in the text, everything goes to rest and first is empty, not the other way
  // round.
  EXPECT_EQ(SplitAtFirstSpace("Smith").first, "");
  EXPECT_EQ(SplitAtFirstSpace("Smith").rest, "Smith");
  EXPECT_EQ(LeftText("abcdef", 3), "abc");
  EXPECT_EQ(LeftText("ab", 3), "ab");
  EXPECT_EQ(LeftText("ab", -1), "");
  // The second argument lists the characters to keep and the third those that end the scan. "c3"
  // is made of allowed characters but comes after the hyphen, so it is lost.
  EXPECT_EQ(FilterChars(u"a1b2-c3", u"abc123", u"-"), "a1b2");
  EXPECT_EQ(KeepLetters(u"O'Brien-Smith 2", u""), "OBrienSmith");
  // Digits are skipped, but the blank ends the scan, so "CD" is not reached.
  EXPECT_EQ(KeepLetters(u"AB12 CD", u" "), "AB");
  EXPECT_EQ(KeepLettersAndDigits(u"EH1 2AB (x)", u"("), "EH12AB");
  EXPECT_TRUE(IsAllDigits(u"0123"));
  // Empty text passes, so a caller that needs at least one digit must check for that separately.
  EXPECT_TRUE(IsAllDigits(u""));
  EXPECT_FALSE(IsAllDigits(u"12 3"));
  EXPECT_FALSE(IsAllDigits(u"\u0661"));  // only 0 to 9
  EXPECT_TRUE(IsBlank(u" \t\r\n"));
  EXPECT_FALSE(IsBlank(u" x "));
  EXPECT_TRUE(IsTrueText(u"TRUE"));
  EXPECT_FALSE(IsTrueText(u" true"));
  // Everything before the first capital goes, including the underscore in "ts_Open". Text without
  // a capital is returned whole and not emptied.
  EXPECT_EQ(StripLowerPrefix("ptCash"), "Cash");
  EXPECT_EQ(StripLowerPrefix("cash"), "cash");
  EXPECT_EQ(StripLowerPrefix("ts_Open"), "Open");
  EXPECT_EQ(StripLowerPrefix(""), "");
  constexpr std::array<const char*, 2> names = {"etUnder18", "etNone"};
  enum class E { a, b, c };
  EXPECT_EQ(EnumNameWithoutPrefix(names, E::a), "Under18");
  // E::c has index 2 but the table holds two names, so the lookup must check the range and answer
  // with empty text.
  EXPECT_EQ(EnumNameWithoutPrefix(names, E::c), "");
  EXPECT_EQ(HtmlEscape("a<b & c"), "a&lt;b &amp; c");
  // The ampersand of an existing entity is escaped again, so text that already looks like HTML is
  // shown literally. Only \r\n becomes a line break tag: the lone \n stays.
  EXPECT_EQ(HtmlEscape("&lt;\r\n>\n"), "&amp;lt;<br>&gt;\n");
}

// ---------------------------------------------------------------------------------
// Files, folders, settings

class SharedRoutinesFiles : public testsupport::TempFolders {};

TEST_F(SharedRoutinesFiles, ReadFileTextDecodesUtf8OrWindows1252) {
  writeFile(path("utf8.txt"), "\xEF\xBB\xBF\xC2\xA3 caf\xC3\xA9");
  // A byte A3 followed by a blank is not valid UTF-8, so the whole file is taken as Windows-1252,
  // where 80 is the euro sign. In the other file the leading byte order mark is dropped.
  writeFile(path("ansi.txt"), "\xA3 caf\xE9 \x80");
  EXPECT_EQ(ReadFileText(path("utf8.txt")), "\u00A3 caf\u00E9");
  EXPECT_EQ(ReadFileText(path("ansi.txt")), "\u00A3 caf\u00E9 \u20AC");
  EXPECT_THROW(ReadFileText(path("missing.txt")), EFileError);
}

TEST_F(SharedRoutinesFiles, OpenTextForAppend) {
  QFile file;
  OpenTextForAppend(file, path("a.txt"));
  file.write("one\n");
  // The file object is still open from the first call. Opening it again must not lose "one", which
  // may still be in its buffer.
  OpenTextForAppend(file, path("a.txt"));
  file.write("two\n");
  file.close();
  EXPECT_EQ(ReadFileText(path("a.txt")), "one\ntwo\n");
  EXPECT_THROW(OpenTextForAppend(file, path("no/such/folder/a.txt")), EFileError);
}

TEST_F(SharedRoutinesFiles, FileMatchExistsIgnoresCase) {
  writeFile(path("Letter1.DOC"), "x");
  EXPECT_TRUE(FileMatchExists(path("letter*.doc")));
  EXPECT_TRUE(FileMatchExists(path("*.*")));
  EXPECT_FALSE(FileMatchExists(path("letter*.txt")));
  // A folder that does not exist means no match, not an error.
  EXPECT_FALSE(FileMatchExists(path("missing/*.*")));
}

TEST_F(SharedRoutinesFiles, UniqueFileName) {
  const QString folder = home();
  // A free name is returned unchanged. Numbering starts at (2), so with "a.txt" and "a (2).txt"
  // taken the next is "a (3).txt".
  UniqueName u = UniqueFileName(folder, "a.txt");
  EXPECT_EQ(u.name, "a.txt");
  EXPECT_EQ(u.path, folder + "/a.txt");
  writeFile(path("a.txt"), "x");
  writeFile(path("a (2).txt"), "x");
  // A trailing slash on the folder must not be doubled in the returned path.
  u = UniqueFileName(folder + "/", "a.txt");
  EXPECT_EQ(u.name, "a (3).txt");
  EXPECT_EQ(u.path, folder + "/a (3).txt");
  writeFile(path("notes"), "x");
  EXPECT_EQ(UniqueFileName(folder, "notes").name, "notes (2)");
  writeFile(path("x.tar.gz"), "x");
  // The number goes before the last dot only, so "x.tar" counts as the name and "gz" as the
  // extension.
  EXPECT_EQ(UniqueFileName(folder, "x.tar.gz").name, "x.tar (2).gz");
  // Names that are empty, are dots or contain either kind of slash are refused, since they could
  // lead outside the given folder.
  for (const char* bad : {"", ".", "..", "../a.txt", "sub/a.txt", "sub\\a.txt"})
    EXPECT_THROW(UniqueFileName(folder, QString::fromUtf8(bad)), EArvaleError) << bad;
}

TEST_F(SharedRoutinesFiles, Folders) {
  EXPECT_TRUE(ForceFolder(path("x/y/z")));
  EXPECT_TRUE(QFileInfo(path("x/y/z")).isDir());
  writeFile(path("file"), "x");
  // A plain file stands in the way here, and the answer is false, not an exception.
  EXPECT_FALSE(ForceFolder(path("file/sub")));

  const QString templates = TemplatesFolder("Recall");
  EXPECT_EQ(templates, AppPaths::baseFolder() + "Templates/Recall");
  EXPECT_TRUE(QFileInfo(templates).isDir());
  // DataSubFolder changes its argument in place as well as creating the folder, so a copy is
  // passed and templates stays available for comparison.
  QString data = templates;
  EXPECT_TRUE(DataSubFolder(data));
  EXPECT_EQ(data, templates + "/Data");
  EXPECT_TRUE(QFileInfo(data).isDir());
  QString slashEnded = path("y/");
  EXPECT_TRUE(DataSubFolder(slashEnded));
  EXPECT_EQ(slashEnded, path("y/Data"));
}

TEST_F(SharedRoutinesFiles, RunProgramOpensThroughTheDesktopWithTheBusyCursor) {
  testsupport::ScopedUserInteraction ui;
  testsupport::ScopedShellOpen shell;
  EXPECT_TRUE(RunProgram("mailto:support@example.com"));
  EXPECT_EQ(shell->opened, QStringList({"mailto:support@example.com"}));
  EXPECT_EQ(ui->busyCalls, 1);
  // A depth of zero afterwards means the busy cursor was taken down as often as it was put up.
  EXPECT_EQ(ui->busyDepth, 0);
  shell->result = false;
  EXPECT_FALSE(RunProgram("x"));
}

TEST_F(SharedRoutinesFiles, Settings) {
  EXPECT_EQ(GetTemplateFileName("Recall", "Default.doc"), "Default.doc");
  SetTemplateFileName("Recall", "C:\\Templates\\Recall\\Chosen.doc");
  // Only the file name comes back, whether the stored path uses backslashes or slashes, and the
  // kind is matched without regard to case.
  EXPECT_EQ(GetTemplateFileName("recall", "Default.doc"), "Chosen.doc");
  SetTemplateFileName("Lapse", "/srv/templates/Lapsed letter.doc");
  EXPECT_EQ(GetTemplateFileName("Lapse", ""), "Lapsed letter.doc");

  EXPECT_EQ(GetAppPath(), AppPaths::baseFolder());
  TRegistry machine;
  machine.SetRootKey(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(machine.OpenKey("\\Software\\Arvale", true));
  machine.WriteString("AppPath", "  ");
  // A value made of blanks counts as not set and falls back to the base folder. Otherwise blanks
  // are trimmed and one closing slash is ensured, without doubling it if already there.
  EXPECT_EQ(GetAppPath(), AppPaths::baseFolder());
  machine.WriteString("AppPath", " /opt/arvale ");
  EXPECT_EQ(GetAppPath(), "/opt/arvale/");
  machine.WriteString("AppPath", "/opt/arvale/");
  EXPECT_EQ(GetAppPath(), "/opt/arvale/");

  const QString common = QDir(settings()).absolutePath() + "/CommonAppData";
  EXPECT_EQ(QDir(GetCommonAppDataPath()).absolutePath(), common);
  EXPECT_TRUE(QFileInfo(common).isDir());
  EXPECT_EQ(QDir(CommonAppDataFolder()).absolutePath(), common + "/Brindlewick/Arvale");

}

// ---------------------------------------------------------------------------------
// The computer

TEST(SharedRoutinesComputer, TheLocalAddressIsNeverALoopbackAddress) {
  constexpr std::uint32_t debianHost = 0x7F000101;  // 127.0.1.1
  constexpr std::uint32_t loopback = 0x7F000001;
  constexpr std::uint32_t lan = 0xC0A80105;        // 192.168.1.5
  constexpr std::uint32_t other = 0x0A000002;      // 10.0.0.2
  struct Case {
    std::vector<std::uint32_t> resolved, interfaces;
    const char* address;
  };
  const Case cases[] = {
      {{lan}, {other}, "192.168.1.5"},
      {{debianHost, lan}, {other}, "192.168.1.5"},
      {{debianHost}, {other}, "10.0.0.2"},
      {{debianHost, loopback}, {}, ""},
      {{}, {loopback, other}, "10.0.0.2"},
      {{}, {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseLocalIPAddress(c.resolved, c.interfaces), c.address) << c.address;
}

TEST(SharedRoutinesComputer, NameAndAddress) {
  EXPECT_FALSE(GetComputerNameText().isEmpty());
  EXPECT_LE(GetComputerNameText().size(), 260);
  const QString address = GetLocalIPAddress();
  // The result depends on the machine, so only its form is checked. Even with a network an empty
  // address is accepted.
  if (!IsNetworkPresent()) {
    EXPECT_EQ(address, "");
  } else if (!address.isEmpty()) {
    EXPECT_TRUE(QRegularExpression("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$").match(address).hasMatch())
        << address.toStdString();
    EXPECT_FALSE(address.startsWith("127.")) << address.toStdString();
  }
}

// ---------------------------------------------------------------------------------
// JSON

TEST(SharedRoutinesJson, FormatDate) {
  EXPECT_EQ(TJsonHelpers::FormatDate(0), "");
  EXPECT_EQ(TJsonHelpers::FormatDate(EncodeDate(2024, 3, 5)), "2024-03-05");
  // A time of day switches to the longer form, with milliseconds padded to three digits: 45
  // becomes 045.
  EXPECT_EQ(TJsonHelpers::FormatDate(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45)),
            "2024-03-05T14:07:09.045Z");
}

// ---------------------------------------------------------------------------------
// String library

TEST(SharedRoutinesStrings, ReplaceAllText) {
  struct Case {
    const char* text;
    const char* find;
    const char* replacement;
    const char* result;
    int count;
  };
  // Matches are taken from left to right without overlap, so "aaa" holds "aa" once and its last
  // letter remains. Inserted text is not searched again, or replacing "-" with "--" would not end.
  // An empty search text matches nothing.
  const std::vector<Case> cases = {
      {"aaaa", "aa", "b", "bb", 2},
      {"aaa", "aa", "b", "ba", 1},
      {"Abc abc", "abc", "x", "Abc x", 1},  // case counts
      {"a-b-c", "-", "", "abc", 2},
      {"a-b", "-", "--", "a--b", 1},
      {"abc", "", "x", "abc", 0},
      {"", "a", "x", "", 0},
      {"abc", "d", "x", "abc", 0},
  };
  for (const auto& c : cases) {
    QString text = QString::fromUtf8(c.text);
    // The text is changed in place and the return value is the number of replacements.
    EXPECT_EQ(ReplaceAllText(text, QString::fromUtf8(c.find), QString::fromUtf8(c.replacement)), c.count) << c.text;
    EXPECT_EQ(text, QString::fromUtf8(c.result)) << c.text;
  }
}

TEST(SharedRoutinesStrings, Crc32Update) {
  // Crc32Update does no inversion of its own: the caller starts with all bits set and inverts the
  // final value. Leaving this to the caller is what allows a checksum to be continued piece by
  // piece.
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, "abc", 3), 0x352441C2u);
  EXPECT_EQ(~Crc32Update(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
  // In pieces as in one go.
  EXPECT_EQ(Crc32Update(Crc32Update(0xFFFFFFFFu, "1234", 4), "56789", 5), Crc32Update(0xFFFFFFFFu, "123456789", 9));
  // A null pointer or a length of zero leaves the running value untouched.
  EXPECT_EQ(Crc32Update(0x12345678u, nullptr, 10), 0x12345678u);
  EXPECT_EQ(Crc32Update(0x12345678u, "abc", 0), 0x12345678u);
  // One step of the table by hand: crc 0, byte 0x01 gives table[1] = 0x77073096.
  EXPECT_EQ(Crc32Update(0, "\x01", 1), 0x77073096u);
}

TEST(SharedRoutinesStrings, ScrambleText) {
  QByteArray text("Hello");
  ScrambleText(text, "AB");
  EXPECT_EQ(text, testsupport::hex("f5 24 51 6d 72"));  // worked by hand from the rule
  // The same call undoes the scramble, so there is no separate function for reading the text back.
  ScrambleText(text, "AB");
  EXPECT_EQ(text, "Hello");

  const QByteArray feeKey("Qmtrw3hzkapeRVTX7dnsL52");
  QByteArray fee("\xA3 fee");
  // Copying a QByteArray shares the bytes until one side is written to. Writing through the shared
  // buffer would change this copy as well.
  const QByteArray shared = fee;  // the scramble works on its own copy
  ScrambleText(fee, feeKey);
  EXPECT_EQ(fee, testsupport::hex("e5 50 f7 07 fc"));
  EXPECT_EQ(shared, "\xA3 fee");
  ScrambleText(fee, feeKey);
  EXPECT_EQ(fee, shared);

  QByteArray empty;
  ScrambleText(empty, "AB");
  EXPECT_TRUE(empty.isEmpty());
  QByteArray unchanged("abc");
  ScrambleText(unchanged, "");
  EXPECT_EQ(unchanged, "abc");
}

// The run under the German locale (arvale_locale_test in cmake/Arvale.cmake): the
// machine's numbers really have a decimal comma there, and the program's own formats
// still do not follow it.
TEST(SharedRoutinesLocale, GermanLocaleTookEffectWhenAsked) {
  if (testsupport::RequestedLocale() != "de_DE") GTEST_SKIP() << "default locale run";
  // This is an ASSERT because the format checks below prove nothing if the decimal comma is not
  // really in force.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(QLocale::system().decimalPoint(), QStringLiteral(","));
  EXPECT_EQ(FormatDisplayDate(EncodeDate(2024, 3, 5)), "05-Mar-2024");
  EXPECT_EQ(FormatAmount(1234.5), "1234.50");
}
