// Comma text: the line parser of fee-scale files and importers, and the writer.

#include "model/decl/TarvisIntf.h"
#include "model/tests/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

// Parses under a watchdog: a parser that loops must fail the run, not hang it.
QStringList parse(const QString& text) {
  // The worker holds a reference to the promise, so this function may not return while the worker
  // runs; text is copied into it.
  std::promise<QStringList> done;
  std::future<QStringList> result = done.get_future();
  std::thread worker([&done, text] {
    TCommaStrings list;
    list.SetCommaText(text);
    done.set_value(list);
  });
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "SetCommaText did not finish on " << text.toStdString();
    // _Exit flushes no streams, so without this the failure message could be lost.
    std::fflush(nullptr);
    std::_Exit(1);  // the worker cannot be stopped
  }
  // The value can be ready a moment before the thread ends; joining keeps the promise alive until
  // then, and destroying a thread not joined would end the program.
  worker.join();
  return result.get();
}

// One row for either splitter; the name is printed when the row fails.
struct ParseCase {
  const char* name;
  QString text;
  QStringList lines;
};

TEST(CommaStrings, SetCommaTextSplitsFields) {
  const QString nul(QChar(u'\0'));
  // In the first row the comma ends "A B", the blank before the quote is skipped, and the blank
  // after the closing quote goes with its comma, so the next comma at once gives an empty line.
  // Blanks inside an unquoted field are kept, but a tab or line break ends it. A comma at the end
  // adds no line, yet one at the start does.
  const ParseCase cases[] = {
      {"four fields", QStringLiteral("A B, \"x,y\" ,,C"), {"A B", "x,y", "", "C"}},
      {"doubled quote", QStringLiteral("\"say \"\"hi\"\"\",b"), {"say \"hi\"", "b"}},
      {"inner and trailing blanks kept", QStringLiteral("a b  ,c"), {"a b  ", "c"}},
      {"leading blanks skipped", QStringLiteral("   a,  b"), {"a", "b"}},
      {"trailing comma adds nothing", QStringLiteral("a,b,"), {"a", "b"}},
      {"leading comma gives an empty first line", QStringLiteral(",a"), {"", "a"}},
      {"only a comma", QStringLiteral(","), {""}},
      {"empty text", QString(), {}},
      {"only blanks", QStringLiteral(" \t\r\n"), {}},
      {"tab ends a field", QStringLiteral("a\tb"), {"a", "b"}},
      {"line break ends a field", QStringLiteral("a\r\nb,c"), {"a", "b", "c"}},
      {"text after a closing quote is a field of its own", QStringLiteral("\"ab\"cd,e"),
       {"ab", "cd", "e"}},
      {"unterminated quote runs to the end", QStringLiteral("a,\"bc, d"), {"a", "bc, d"}},
      {"unterminated after a doubled quote", QStringLiteral("\"a\"\""), {"a\""}},
      {"empty quoted field", QStringLiteral("\"\",x"), {"", "x"}},
      {"NUL ends the text", QStringLiteral("a,b") + nul + QStringLiteral(",c"), {"a", "b"}},
      {"NUL inside a quoted field", QStringLiteral("\"a") + nul + QStringLiteral("b\",c"), {"a"}},
      {"NUL first", nul + QStringLiteral("a"), {}},
      {"NUL after a comma", QStringLiteral("a,") + nul, {"a"}},
      {"8-bit text", QStringLiteral("\u00a3 12.50,Caf\u00e9"), {"\u00a3 12.50", "Caf\u00e9"}},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(parse(c.text), c.lines) << c.name;
}

TEST(CommaStrings, SplitCommaTextSeparatesAtBlanksAndCommas) {
  const QString nul(QChar(u'\0'));
  // Here a blank ends a field, and blanks around a comma belong to that one separator. A comma as
  // the last character adds an empty field, but "a, " does not, since a blank follows the comma.
  const ParseCase cases[] = {
      {"blanks split like commas", QStringLiteral("1 SMITH ANNE"), {"1", "SMITH", "ANNE"}},
      {"quoted field keeps its blanks", QStringLiteral("\"MAC DONALD\",b"), {"MAC DONALD", "b"}},
      {"blanks around a comma make one separator", QStringLiteral("a , b"), {"a", "b"}},
      {"two commas give an empty field", QStringLiteral("a,,b"), {"a", "", "b"}},
      {"trailing comma adds an empty field", QStringLiteral("a,b,"), {"a", "b", ""}},
      {"trailing comma and blank add nothing more", QStringLiteral("a, "), {"a"}},
      {"leading comma gives an empty first field", QStringLiteral(",a"), {"", "a"}},
      {"leading blanks and controls skipped", QStringLiteral(" \t a"), {"a"}},
      {"doubled quote", QStringLiteral("\"say \"\"hi\"\"\" x"), {"say \"hi\"", "x"}},
      {"unterminated quote runs to the end", QStringLiteral("a,\"bc, d"), {"a", "bc, d"}},
      {"text after a closing quote is a field of its own", QStringLiteral("\"ab\"cd"), {"ab", "cd"}},
      {"empty text", QString(), {}},
      {"NUL ends the text", QStringLiteral("a b") + nul + QStringLiteral(" c"), {"a", "b"}},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(SplitCommaText(c.text), c.lines) << c.name;
}

TEST(CommaStrings, TheTwoSplittersSplitOneLineDifferently) {
  // A blank inside a field, and a comma at the end.
  const QString line = QStringLiteral("1,Mac Donald,Anne,");
  // The blank stays inside "Mac Donald" and the last comma adds nothing: three lines against five
  // fields below, so swapping the splitters would shift the columns.
  EXPECT_EQ(parse(line), QStringList({"1", "Mac Donald", "Anne"}));
  EXPECT_EQ(SplitCommaText(line), QStringList({"1", "Mac", "Donald", "Anne", ""}));
}

TEST(CommaStrings, SetCommaTextReplacesTheLines) {
  TCommaStrings list{"old", "lines"};
  list.SetCommaText(QStringLiteral("new"));
  EXPECT_EQ(list, QStringList{"new"});
}

TEST(CommaStrings, GetCommaTextQuotesAsTheClassLibrary) {
  // A field is quoted when it holds a blank, a tab, a comma or a quote, and quotes inside are
  // doubled. Empty fields stay bare between commas, but a list of one empty line is written as ""
  // to tell it from an empty list.
  const struct {
    QStringList lines;
    QString text;
  } cases[] = {
      {{}, QString()},
      {{""}, QStringLiteral("\"\"")},
      {{"", ""}, QStringLiteral(",")},
      {{"a", "b c", "d,e", "say \"hi\"", "", "x\ty"},
       QStringLiteral("a,\"b c\",\"d,e\",\"say \"\"hi\"\"\",,\"x\ty\"")},
      {{"0101", "Exam", "12.50"}, QStringLiteral("0101,Exam,12.50")},
  };
  for (const auto& c : cases) {
    TCommaStrings list(c.lines);
    EXPECT_EQ(list.GetCommaText(), c.text) << c.lines.join('|').toStdString();
  }
}

// The lists of ModelFixtures.pas, whose comma text Free Pascal wrote to commatext.txt.
TEST(CommaStrings, GetCommaTextAsFreePascalWritesIt) {
  // Order and content must match the lines of commatext.txt, one list to a line.
  const QList<QStringList> lists = {
      {"a", "b c", "d,e", "say \"hi\"", "", "x\ty"},
      {""},
      {"", ""},
      {"0101", "Exam", "12.50"},
      {" lead", "trail ", "\"", "semi;colon"},
  };
  // Skipping empty parts drops the piece after the last line break. It would also drop the line of
  // an empty list, so none is among the lists.
  const QStringList expected = QString::fromLatin1(modeltest::fixture("commatext.txt"))
                                   .split(u'\n', Qt::SkipEmptyParts);
  // Stops the test here on a mismatch, as the loop uses i on both.
  ASSERT_EQ(expected.size(), lists.size());
  for (qsizetype i = 0; i < lists.size(); ++i)
    EXPECT_EQ(TCommaStrings(lists[i]).GetCommaText(), expected[i]) << i;
}

TEST(CommaStrings, WrittenTextReadsBack) {
  // The empty line stands inside the list. At the end it would not come back: two empty lines are
  // written as ",", which reads as one.
  TCommaStrings written{"a", "b c", "d,e", "say \"hi\"", "", "last"};
  TCommaStrings read;
  read.SetCommaText(written.GetCommaText());
  EXPECT_EQ(read, written);
}

}  // namespace

namespace {

// Zero means no date and goes with empty text both ways. The format puts the day first, so 05/03
// is 5 March. A well-formed text for a day that does not exist raises the same error as plain
// words.
TEST(DateTexts, ShortDateFormatAndZero) {
  EXPECT_EQ(DateToText(0), QString());
  EXPECT_EQ(TextToDate(QString()), 0);
  EXPECT_EQ(DateToText(EncodeDate(2024, 3, 5)), "05/03/2024");
  EXPECT_EQ(TextToDate(QStringLiteral("05/03/2024")), EncodeDate(2024, 3, 5));
  EXPECT_THROW(TextToDate(QStringLiteral("31/02/2024")), EConvertError);
  EXPECT_THROW(TextToDate(QStringLiteral("soon")), EConvertError);
}

}  // namespace
