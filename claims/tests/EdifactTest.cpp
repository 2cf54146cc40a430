// The EDIFACT writer: the text treatment against the level A character set (and an
// independent check of it in python3), pence, the date and time formats, and the
// segment writer's formatting.

#include "claims/tests/TestEdifactBuilder.h"
#include "platform/SysUtils.h"
#include "platform/Windows1252.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The characters written unchanged.
const QString Repertoire = QStringLiteral(" !\"%&()*,-./0123456789;<=>ABCDEFGHIJKLMNOPQRSTUVWXYZ");

TEST(EdifactEscape, TreatsTextAsTheLevelACharacterSetAllows) {
  struct Case {
    const char16_t* text;
    const char* written;
  };
  const Case cases[] = {
      {u"o'brien", "O?'BRIEN"},
      {u"Smith & Co: 50%?", "SMITH & CO?: 50%??"},
      {u"Flat 2#, Main St.", "FLAT 2, MAIN ST."},
      {u"1 High St\r\nArvale", "1 HIGH STARVALE"},  // the line break disappears
      {u"Caf\u00E9 \u00C9cole", "CAF COLE"},            // accented letters are dropped, not plain-lettered
      {u"a+b:c'd?e", "A?+B?:C?'D??E"},
      {u"#$@[\\]^_{}~`\t", ""},
      {u"\u00DF\u00FF\u0394\u20AC\U0001F600x", "X"},    // beyond ASCII: dropped, also beyond 16 bits
      {u"MIXED case 12", "MIXED CASE 12"},
      {u"", ""},
  };
  for (const Case& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(TEdifactBuilder::Escape(text), QString::fromLatin1(c.written)) << text.toStdString();
  }
}

TEST(EdifactEscape, KeepsEveryRepertoireCharacterAndReleasesEachServiceCharacter) {
  for (QChar c : Repertoire) EXPECT_EQ(TEdifactBuilder::Escape(QString(c)), QString(c)) << int(c.unicode());
  EXPECT_EQ(TEdifactBuilder::Escape(Repertoire), Repertoire);
  for (const char* service : {"'", "+", ":", "?"})
    EXPECT_EQ(TEdifactBuilder::Escape(QString::fromLatin1(service)), QStringLiteral("?") + QLatin1String(service));
  // Written through the builder, byte for byte.
  TTestEdifactBuilder builder;
  builder.WriteEscaped(Repertoire);
  EXPECT_EQ(builder.GetText(), Repertoire.toLatin1());
}

TEST(EdifactEscape, LongTextsOfEveryKind) {
  QString text;
  for (int i = 0; i < 5000; ++i) text += QChar(char16_t(i % 0x3000));
  const QString treated = TEdifactBuilder::Escape(text);
  qsizetype released = 0;
  for (qsizetype i = 0; i < treated.size(); ++i) {
    const QChar c = treated[i];
    if (c == u'?') {
      ASSERT_LT(i + 1, treated.size());
      ASSERT_TRUE(QStringLiteral("'+:?").contains(treated[i + 1])) << i;
      ++i;
      ++released;
    } else {
      ASSERT_TRUE(Repertoire.contains(c)) << int(c.unicode());
    }
  }
  EXPECT_GT(released, 0);
  EXPECT_EQ(TEdifactBuilder::Escape(QString(20000, u'a')), QString(20000, u'A'));
}

// The python3 check holds its own copy of the level A set (ISO 9735, UNOA) and reads
// the treated text of every byte value, one line per byte.
TEST(EdifactEscape, AnIndependentCheckFindsOnlyLevelACharactersForEveryByte) {
  QByteArray lines;
  for (int b = 0; b < 256; ++b) {
    const QString one(QChar(Windows1252::toUnicode(static_cast<unsigned char>(b))));
    lines += TEdifactBuilder::Escape(one + one + QStringLiteral("a")).toLatin1() + '\n';
  }
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("treated.txt"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(lines);
  }
  QProcess python;
  python.start(QStringLiteral("python3"),
               {QStringLiteral(ARVALE_SOURCE_DIR "/claims/tests/check_level_a.py"), file});
  ASSERT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString()
                                  << python.readAllStandardOutput().toStdString();
  EXPECT_EQ(python.readAllStandardOutput().trimmed(), QByteArray("256 lines of level A"));
}

TEST(EdifactValues, PenceHalvesGoToTheEvenPenny) {
  const std::pair<double, int64_t> cases[] = {
      {0.125, 12}, {0.375, 38}, {2.5, 250}, {-0.125, -12}, {0, 0}, {12.34, 1234}, {1e6, 100000000},
  };
  for (const auto& [pounds, pence] : cases) EXPECT_EQ(TEdifactBuilder::Pence(pounds), pence) << pounds;
}

TEST(EdifactValues, DatesAndTimes) {
  struct Case {
    TDateTime value;
    const char* longDate;
    const char* shortDate;
    const char* time;
  };
  const Case cases[] = {
      {0, "", "", "0000"},
      {EncodeDate(1999, 12, 31), "19991231", "991231", "0000"},
      {EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 30, 0), "20240229", "240229", "2359"},
      {EncodeDate(2000, 1, 1) + EncodeTime(7, 5, 0, 0), "20000101", "000101", "0705"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(TEdifactBuilder::LongDate(c.value), QLatin1String(c.longDate));
    EXPECT_EQ(TEdifactBuilder::ShortDate(c.value), QLatin1String(c.shortDate));
    EXPECT_EQ(TEdifactBuilder::TimeText(c.value), QLatin1String(c.time));
  }
}

TEST(EdifactWriter, SegmentsAndFormattedValues) {
  TTestEdifactBuilder builder;
  builder.BeginSegment(QStringLiteral("unh"));
  // Text arguments are treated once; the format is written as it stands and never read
  // again, so a "%" in a text stays one "%".
  builder.WriteFmt(u"%s:%.6d:%d'", {QStringLiteral("50% o'neil"), 42, -3});
  builder.BeginSegment(QStringLiteral("RFF"));
  builder.Write(u"1:");
  builder.ElementSeparator();
  builder.WriteFmt(u"%s%s", {QStringLiteral("%d%s"), QStringLiteral("?")});
  builder.EndSegment();
  EXPECT_EQ(builder.GetText(), QByteArray("UNH+50% O?'NEIL:000042:-3'RFF+1:+%D%S?" "?'"));
  EXPECT_EQ(builder.SegmentCount(), 2);
  builder.ResetSegmentCount();
  builder.BeginSegment(QStringLiteral("UNT"));
  EXPECT_EQ(builder.SegmentCount(), 1);
  EXPECT_FALSE(builder.GetText().contains('\n'));
}

}  // namespace
