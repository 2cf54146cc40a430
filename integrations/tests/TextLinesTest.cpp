// The piecewise line reader gives the lines of the whole text as ReadFileText decodes
// it, whatever falls on a piece's edge: a CR LF split between two reads, a UTF-8
// sequence, a line longer than a piece, an unterminated last line.

#include "integrations/TextLines.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

class TextLinesTest : public testsupport::TempFolders {};

QStringList wholeLines(const QString& path) {
  QStringList lines = ReadFileText(path).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
  if (lines.last().isEmpty()) lines.removeLast();
  return lines;
}

TEST_F(TextLinesTest, PiecesGiveTheLinesOfTheWholeText) {
  constexpr int64_t Piece = TTextLineReader::PieceSize;
  const QByteArray utf8Name = "M\xc3\xbcller";
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // A CR LF whose CR ends the first read, an LF alone there, a CR alone there.
  const QByteArray filler(Piece - 1, 'a');
  const Case cases[] = {
      {"CR LF across the first read's end", filler + "\r\nb\r\n"},
      {"CR alone at the first read's end", filler + "\rb\r"},
      {"LF at the first read's end", QByteArray(Piece - 1, 'a') + "\nb"},
      {"a line longer than a piece", QByteArray(Piece * 2 + 5, 'x') + "\r\n\r\ny"},
      {"UTF-8 across many pieces", (utf8Name + "\n").repeated(int(Piece / 7 * 3))},
      {"Windows-1252 after the first piece", QByteArray(Piece + 10, 'a') + "\nM\xfcller\n"},
      {"a byte-order mark", "\xef\xbb\xbf" + utf8Name + "\r\n\r\n"},
      {"no line end", "abc"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile file(path(QStringLiteral("lines.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    file.close();
    TTextLineReader reader(file.fileName());
    for (int pass = 0; pass < 2; ++pass) {  // and again after Rewind
      QStringList read;
      QString line;
      while (reader.Next(line)) read.append(line);
      EXPECT_EQ(read, wholeLines(file.fileName()));
      EXPECT_EQ(reader.Position(), reader.Size());
      reader.Rewind();
    }
  }
}

}  // namespace
