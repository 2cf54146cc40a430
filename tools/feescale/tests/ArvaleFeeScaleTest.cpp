// arvale-feescale against files our fee scale wrote: Python's csv module reads them to
// the fields the tool prints; a bad file gives the message on standard error only.

#include "model/FeeScales2.h"
#include "platform/Windows1252.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// The exit code starts at -1, which differs from both codes the tests expect, 0 and 2.
struct ToolRun {
  int exitCode = -1;
  QByteArray out, err;
};

// Standard output and standard error are kept apart, since the tests check which of the two a text
// went to. The tool gets up to 60 seconds to finish.
ToolRun run(const QStringList& args) {
  QProcess process;
  process.start(QStringLiteral(ARVALE_FEESCALE_TOOL), args);
  EXPECT_TRUE(process.waitForFinished(60000));
  return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

// A field as a practice's fee file has them: codes, descriptions with blanks, commas,
// quotes and 8-bit letters, amounts, empty fields. No leading blanks (the comma text
// skips them), never ending a line empty (the comma text adds no field for a final
// comma).
QString randomField(QRandomGenerator& random) {
  static const QStringList pieces = {"0101", "EXAM", "Scale and polish", "\"Quoted\"", "a,b",
                                     "12.50", "\xa3" "5", "caf\xe9", "", "\x80uro", "x  y", "2863b"};
  QString field;
  // The upper bound is exclusive, so a field is made of one or two pieces, and pieces can join
  // into mixed text such as EXAMa,b.
  const int count = int(random.bounded(1, 3));
  for (int i = 0; i < count; ++i) field += Windows1252::decode(pieces[int(random.bounded(pieces.size()))].toLatin1());
  while (field.startsWith(u' ')) field.remove(0, 1);
  return field;
}

class ArvaleFeeScaleTest : public testsupport::TempFolders {};

// Compares three views of one file: the fields Python reads, the fields the tool prints, and the
// line texts of the scale in memory that wrote it.
TEST_F(ArvaleFeeScaleTest, PythonCsvReadsTheFieldsTheToolPrints) {
  // The fixed seed gives the same fields on each run, so a failure can be repeated.
  QRandomGenerator random(19);
  auto scale = std::make_shared<TFeeScale2>();
  scale->SetDate(EncodeDate(2019, 4, 1));
  for (int line = 0; line < 1500; ++line) {
    TStringList fields;
    // Gives 1 to 14 fields, as the upper bound is exclusive.
    const int count = int(random.bounded(1, 15));
    for (int i = 0; i < count; ++i) fields.Add(randomField(random));
    if (fields.Get(count - 1).isEmpty()) fields.Put(count - 1, QStringLiteral("end"));
    // Has to follow the replacement of an empty last field, which would otherwise turn this single
    // empty field into "end".
    if (line == 7) {  // one empty field: ""
      fields.Clear();
      fields.Add(QString());
    }
    scale->InsertLine(line);
    scale->SetLine(line, fields);
  }
  const QString file = path(QStringLiteral("scale.csv"));
  scale->SaveToFile(file);

  // With --raw the tool skips the steps after reading, which would add lines and break the match
  // with the 1500 written.
  const ToolRun tool = run({QStringLiteral("--raw"), file});
  ASSERT_EQ(tool.exitCode, 0) << tool.err.toStdString();
  const nlohmann::json printed = nlohmann::json::parse(tool.out.toStdString());
  EXPECT_EQ(printed["date"], "2019-04-01");

  // newline='' leaves line ends to the csv module. The first three rows are the date line and the
  // two lines after it; the reader returns blank lines as empty rows, so rows[3:] starts at the
  // first fee line.
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral("-c"),
                QStringLiteral("import csv, json, sys\n"
                               "with open(sys.argv[1], newline='', encoding='cp1252') as f:\n"
                               "    rows = list(csv.reader(f))\n"
                               "json.dump(rows[3:], sys.stdout)\n"),
                file});
  ASSERT_TRUE(python.waitForFinished(60000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const nlohmann::json rows = nlohmann::json::parse(python.readAllStandardOutput().toStdString());
  // Both counts are asserted before the loop, which indexes the two lists side by side.
  ASSERT_EQ(rows.size(), 1500u);
  ASSERT_EQ(printed["lines"].size(), 1500u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(printed["lines"][i]["fields"], rows[i]);
    EXPECT_EQ(QString::fromStdString(printed["lines"][i]["text"].get<std::string>()), scale->GetFees().Get(int(i)));
  }
}

// The base has CRLF line ends and two amounts after its date, the update has LF and a date alone.
// Their shared code 0101 shows what a merge changes, and 0202 what it adds.
TEST_F(ArvaleFeeScaleTest, ReadsMergesAndSaves) {
  const QString base = path(QStringLiteral("base.txt"));
  const QString update = path(QStringLiteral("update.txt"));
  const QString out = path(QStringLiteral("out.txt"));
  {
    // The inner block closes the file, so its text is on disk before the tool opens it.
    QFile f(base);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("01/04/2019,384,390\r\n\r\n\r\nc,EXAM,Exam,0101,10,8\r\n");
  }
  {
    QFile f(update);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("01/04/2020\n\n\nx,y,z,0101,12,9.6\nA,NEW,New,0202,1,1\n");
  }
  const ToolRun tool = run({QStringLiteral("--merge"), update, QStringLiteral("--save"), out, base});
  ASSERT_EQ(tool.exitCode, 0) << tool.err.toStdString();
  const nlohmann::json printed = nlohmann::json::parse(tool.out.toStdString());
  // The date comes from the update, but 384 and 390 stay as the base had them, because the
  // update's first line gives no amounts.
  EXPECT_EQ(printed["date"], "2020-04-01");
  EXPECT_EQ(printed["max_patient_charge"], 384.0);
  EXPECT_EQ(printed["prior_approval"], 390.0);
  std::vector<std::string> texts;
  for (const auto& line : printed["lines"]) texts.push_back(line["text"]);
  // The line for 0101 keeps the base's first three fields and takes only 12 and 9.6 from the
  // update; x, y and z are dropped. The code 0202 is new and comes last, after the two denture
  // lines, which are in neither input file.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "c,EXAM,Exam,0101,12,9.6",
                       ",2863b,\"Maximum upper denture addition fee\",2863b,41.85,33.48",
                       ",2864b,\"Maximum lower denture addition fee\",2864b,41.85,33.48",
                       "A,NEW,New,0202,1,1"}));
  QFile saved(out);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // The saved file has CRLF line ends although the update had LF.
  EXPECT_TRUE(saved.readAll().startsWith("01/04/2020\r\n\r\n\r\nc,EXAM,Exam,0101,12,9.6\r\n"));

  // Without the steps after reading, no amounts and no added lines.
  const ToolRun raw = run({QStringLiteral("--raw"), base});
  const nlohmann::json plain = nlohmann::json::parse(raw.out.toStdString());
  EXPECT_EQ(plain["lines"].size(), 1u);
  EXPECT_EQ(plain["lines"][0]["fields"], (nlohmann::json{"c", "EXAM", "Exam", "0101", "10", "8"}));
}

// Every failure must end with exit code 2 and nothing on standard output, so a caller that reads
// the JSON does not mistake a message for a result.
TEST_F(ArvaleFeeScaleTest, ErrorsGoToStandardErrorOnly) {
  const QString bad = path(QStringLiteral("bad.txt"));
  {
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Only the date line, without the two lines that precede the fees in a full file.
    f.write("01/04/2019\r\n");
  }
  const struct {
    const char* name;
    QStringList args;
    const char* message;
  } cases[] = {
      {"short file", {bad}, "List index out of bounds (0)"},
      {"missing file", {path("none.txt")}, "Cannot open file"},
      {"no file", {}, "usage: arvale-feescale"},
      {"unknown option", {"--fast", bad}, "usage: arvale-feescale"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun tool = run(c.args);
    EXPECT_EQ(tool.exitCode, 2);
    EXPECT_TRUE(tool.out.isEmpty());
    // Looks for a part of the text only, as the tool may print more around it.
    EXPECT_TRUE(tool.err.contains(c.message)) << tool.err.toStdString();
  }
}

}  // namespace
