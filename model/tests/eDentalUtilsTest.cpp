// The shared dental rules: teeth and surfaces, money, postcodes, periodontal values,
// message histories, CHI numbers, benefit recipients, exemption names, eDental
// transaction identifiers (GUID text <-> the 16 bytes in Windows byte order) and the
// settings of the EDI side.

#include "model/decl/EdiExceptions.h"
#include "model/decl/eDentalIntf.h"
#include "model/eDentalUtils.h"
#include "platform/Exceptions.h"
#include "platform/Registry.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/TestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// GUID texts with the bytes that uuid.UUID(t).bytes_le gives (fixtures/transaction_ids.py).
QList<QPair<QString, QByteArray>> pythonTable() {
  QList<QPair<QString, QByteArray>> table;
  QFile file(testsupport::fixturePath(QStringLiteral("model"), QStringLiteral("transaction_ids.txt")));
  // A fixture that cannot be opened gives an empty table and no error here. The tests that use the
  // table assert its size or that it is not empty, so a lost file still fails them instead of
  // letting their loops pass without a check.
  if (!file.open(QIODevice::ReadOnly)) return table;
  while (!file.atEnd()) {
    const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
    // Blank lines and lines without exactly two fields are skipped. The line is trimmed before the
    // split, so the line end does not stick to the second field.
    if (fields.size() == 2) table.append({QString::fromLatin1(fields[0]), QByteArray::fromHex(fields[1])});
  }
  return table;
}

// In Windows byte order the first three groups are stored with their bytes reversed and the last
// two as written. So 6B29FC40-CA47-1067-B31D-00DD010662DA becomes 40FC296B 47CA 6710 B31D
// 00DD010662DA in hex.
TEST(eDentalUtilsTest, TransactionIdsConvertInWindowsByteOrderBothWays) {
  const auto table = pythonTable();
  ASSERT_EQ(table.size(), 6);
  for (const auto& [text, bytes] : table) {
    SCOPED_TRACE(text.toStdString());
    // Both sides are compared as hex so that a failure prints readable digits instead of raw
    // bytes.
    EXPECT_EQ(TeDentalUtils::TransactionIdFromText(text).toHex(), bytes.toHex());
    EXPECT_EQ(TeDentalUtils::TransactionIdToText(bytes), text);
    // Hex digits of either case are read.
    EXPECT_EQ(TeDentalUtils::TransactionIdFromText(text.toLower()).toHex(), bytes.toHex());
  }
}

TEST(eDentalUtilsTest, EmptyAndOddValues) {
  // An empty text is not an error: it gives empty bytes, whereas the malformed texts of the next
  // test raise.
  EXPECT_EQ(TeDentalUtils::TransactionIdFromText(QString()), QByteArray());
  EXPECT_EQ(TeDentalUtils::EmptyTransactionIdText(), QStringLiteral("00000000-0000-0000-0000-000000000000"));
  // Bytes convert only at a length of 16. 15 and 17 lie on either side of it, and 36 is the length
  // of the text form, as if a text had been passed by mistake. Each gives the all-zero text
  // instead of raising.
  for (int length : {0, 1, 15, 17, 36}) {
    EXPECT_EQ(TeDentalUtils::TransactionIdToText(QByteArray(length, '\x81')), TeDentalUtils::EmptyTransactionIdText())
        << length;
  }
}

TEST(eDentalUtilsTest, TextThatIsNotAGuidRaises) {
  const char* texts[] = {
      "6B29FC40-CA47-1067-B31D-00DD010662D",     // one digit short
      "6B29FC40-CA47-1067-B31D-00DD010662DA0",   // one too many
      "6B29FC40CA47-1067-B31D-00DD010662DAA",    // hyphen moved
      "6B29FC40-CA47-1067-B31D-00DD010662DG",    // not hex
      "{6B29FC40-CA47-1067-B31D-00DD010662DA}",  // braces are added, not expected
      " 6B29FC40-CA47-1067-B31D-00DD010662D",
  };
  // Four of these six have the full 36 characters (moved hyphen, non-hex digit, and so on would
  // pass a length check), so the position of the hyphens and each digit must be checked too.
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    QByteArray out;
    // The Try form reports the same texts by returning false and raises nothing.
    EXPECT_FALSE(TeDentalUtils::TryTransactionIdFromText(QString::fromLatin1(text), out));
    try {
      TeDentalUtils::TransactionIdFromText(QString::fromLatin1(text));
      // Without this line a call that returned quietly would let the test pass.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      // The message puts its own braces round the text as given, so the entry that already has
      // braces is quoted with two pairs.
      EXPECT_EQ(e.message(), QStringLiteral("'{%1}' is not a valid GUID value").arg(QString::fromLatin1(text)));
    }
  }
}

// A date is a count of days, so seconds are divided by 86400: -43200 is half a day back, from
// 100.5 to 100.0. The comparison allows for rounding in the last bits.
TEST(eDentalUtilsTest, AddSecondsAddsFractionsOfADay) {
  EXPECT_DOUBLE_EQ(TeDentalUtils::AddSeconds(100.0, 86400), 101.0);
  EXPECT_DOUBLE_EQ(TeDentalUtils::AddSeconds(100.5, -43200), 100.0);
  EXPECT_DOUBLE_EQ(TeDentalUtils::AddSeconds(0, 600), 600.0 / 86400);
}


// ---------------------------------------------------------------------------------
// Teeth

// Every FDI tooth with its text: permanent teeth by digit, deciduous teeth by letter.
QList<QPair<int, QString>> fdiTeeth() {
  // The order matters: the prefix is picked by quadrant number, q - 1 for permanent quadrants 1 to
  // 4 and q - 5 for deciduous quadrants 5 to 8. Both 11 and 51 are therefore "UR", giving "UR1"
  // and "URA".
  const char* prefixes[] = {"UR", "UL", "LL", "LR"};
  QList<QPair<int, QString>> teeth;
  for (int q = 1; q <= 4; ++q)
    for (int p = 1; p <= 8; ++p) teeth.append({q * 10 + p, QString::fromLatin1(prefixes[q - 1]) + QString::number(p)});
  // Deciduous quadrants have five teeth, lettered A to E: for 85, q - 5 is 3 and p is 5, which
  // gives "LRE".
  for (int q = 5; q <= 8; ++q)
    for (int p = 1; p <= 5; ++p) teeth.append({q * 10 + p, QString::fromLatin1(prefixes[q - 5]) + QChar(u'A' + p - 1)});
  return teeth;
}

TEST(eDentalUtilsTest, EveryFdiToothParsesAndWritesBothWays) {
  const auto teeth = fdiTeeth();
  // 4 quadrants of 8 permanent teeth and 4 of 5 deciduous teeth make 52.
  ASSERT_EQ(teeth.size(), 52);
  for (const auto& [tooth, text] : teeth) {
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(TeDentalUtils::ToothText(tooth), text);
    EXPECT_EQ(TeDentalUtils::ParseTooth(text), tooth);
    // Blanks and tabs around the text and the case of its letters do not matter. Blanks inside it
    // do, as the next test shows.
    EXPECT_EQ(TeDentalUtils::ParseTooth(QStringLiteral(" \t") + text.toLower() + QStringLiteral(" ")), tooth);
    // The two-digit form is tried for the permanent teeth, 11 to 48.
    if (tooth < 50) {
      EXPECT_EQ(TeDentalUtils::ParseTooth(QString::number(tooth)), tooth);
    }
  }
}

TEST(eDentalUtilsTest, ParseToothGivesNoToothForTextsThatNameNone) {
  // The two notations have different limits. As digits, 19 and 49 are accepted although no
  // quadrant has a ninth tooth, while "UR9" is refused. Letters run up to H, beyond the five
  // deciduous teeth: H is the eighth letter, so "URH" is 50 + 8 = 58, and "URI" gives 0.
  const struct {
    const char16_t* text;
    int tooth;
  } cases[] = {
      {u"ur1", 11}, {u"LLA", 71}, {u"LR8", 48}, {u"19", 19}, {u"49", 49}, {u"URH", 58},
      // Not teeth: the third character or the quadrant is not one of the notation's.
      {u"UR9", 0}, {u"UR0", 0}, {u"URI", 0}, {u"URZ", 0}, {u"XX1", 0}, {u"RU1", 0},
      {u"U1", 0}, {u"50", 0}, {u"10", 0}, {u"05", 0}, {u"1A", 0},
      // Blanks inside, one or four characters, nothing at all.
      {u"", 0}, {u"   ", 0}, {u"1", 0}, {u"U", 0}, {u"UR11", 0}, {u"U R1", 0}, {u"UR 1", 0},
      // Non-ASCII letters and digits.
      {u"ÜR1", 0}, {u"UR\uFF11", 0}, {u"\u0661\u0661", 0}, {u"\uFF11\uFF11", 0}, {u"URı", 0},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(TeDentalUtils::ParseTooth(text), c.tooth) << text.toStdString();
  }
}

TEST(eDentalUtilsTest, ToothTextOfNumbersThatAreNotTeeth) {
  // The texts fit a quadrant of (tooth - 1) / 10 and a position of (tooth - 1) % 10 + 1. For 60
  // that is quadrant 5 and position 10, hence "UR" and the tenth letter, J. For 10 the quadrant
  // would be 0, so the text is empty. INT_MIN and INT_MAX make sure that such arithmetic does not
  // go wrong at the ends of the range.
  const struct {
    int tooth;
    const char* text;
  } cases[] = {
      {0, ""}, {95, ""}, {99, ""}, {300, ""}, {-1, ""}, {-11, ""}, {10, ""}, {1, ""},
      {INT_MIN, ""}, {INT_MAX, ""},
      // A last digit 0 counts as position 10 of the quadrant before.
      {20, "UR10"}, {50, "LR10"}, {60, "URJ"}, {49, "LR9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TeDentalUtils::ToothText(c.tooth), QString::fromLatin1(c.text)) << c.tooth;
}

TEST(eDentalUtilsTest, QuadrantPositionJawAndKindOfTeeth) {
  // Positions count 8 places per quadrant: 21 is 8 + 1 = 9, 48 is 24 + 8 = 32, and the deciduous
  // 75 takes the place of 35, 16 + 5 = 21. The kind follows the last digit: 1 gives 0, 3 gives 1,
  // 4 and 5 give 2, 8 gives 3.
  const struct {
    // The quadrant is not limited to 1-4, so callers must not use it as an index unchecked. 99
    // gives 9 - 4 = 5, 300 gives 30 - 4 = 26, and -16 gives -1 because integer division cuts
    // towards zero. The position is the value that turns to 0 for numbers that are not teeth.
    int tooth, quadrant, position;
    bool upper;
    int kind;
  } cases[] = {
      {11, 1, 1, true, 0},   {13, 1, 3, true, 1},   {18, 1, 8, true, 3},   {21, 2, 9, true, 0},
      {28, 2, 16, true, 3},  {31, 3, 17, false, 0}, {38, 3, 24, false, 3}, {44, 4, 28, false, 2},
      {48, 4, 32, false, 3},
      // Deciduous teeth take the places of the permanent ones; the upper ones
      // (quadrants 5 and 6) belong to the upper jaw.
      {51, 1, 1, true, 0},   {53, 1, 3, true, 1},   {55, 1, 5, true, 2},   {61, 2, 9, true, 0},
      {65, 2, 13, true, 2},  {71, 3, 17, false, 0}, {75, 3, 21, false, 2}, {81, 4, 25, false, 0},
      {85, 4, 29, false, 2},
      // Not teeth: no position outside 1-32, no kind for a negative number.
      {0, 0, 0, false, 0},   {-5, 0, 0, false, 0},  {-16, -1, 0, false, 0}, {99, 5, 0, false, 3},
      {300, 26, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tooth);
    EXPECT_EQ(TeDentalUtils::ToothQuadrant(c.tooth), c.quadrant);
    EXPECT_EQ(TeDentalUtils::ToothPosition(c.tooth), c.position);
    EXPECT_EQ(TeDentalUtils::IsUpperTooth(c.tooth), c.upper);
    EXPECT_EQ(TeDentalUtils::ToothKind(c.tooth), c.kind);
  }
  // The extreme values must come back as 0 too, not as the result of an overflow.
  EXPECT_EQ(TeDentalUtils::ToothPosition(INT_MIN), 0);
  EXPECT_EQ(TeDentalUtils::ToothPosition(INT_MAX), 0);
}

// ---------------------------------------------------------------------------------
// Surfaces

TSurfaces surfacesOf(const char* letters) {
  // The set is built here letter by letter and not with ParseSurfaces, so the expected values do
  // not depend on a function that is itself under test.
  TSurfaces set;
  for (const char* c = letters; *c; ++c) {
    switch (*c) {
      case 'B': set.Include(sfBuccal); break;
      case 'L': set.Include(sfLingual); break;
      case 'I': set.Include(sfIncisal); break;
      case 'P': set.Include(sfPalatal); break;
      case 'M': set.Include(sfMedial); break;
      case 'D': set.Include(sfDistal); break;
      case 'O': set.Include(sfOcclusal); break;
      // A mistyped letter in a test table fails the test instead of silently giving a smaller set.
      default: ADD_FAILURE() << *c;
    }
  }
  return set;
}

TEST(eDentalUtilsTest, SurfacesTextPutsTheCombinationsFirst) {
  // With O in the set, M and D are written around it first, as MOD, MO or DO, and the rest follows
  // in the order B, L, I, P. BLIPMDO gives MOD and then BLIP; LMO gives MO and then L. Without O
  // there is no combination to pull forward, and BLIPMD stays in that order with M and D last.
  const struct {
    const char* surfaces;
    const char* text;
  } cases[] = {
      {"", ""},          {"MDO", "MOD"},   {"BMO", "MOB"},   {"BDO", "DOB"},
      {"DB", "BD"},      {"MO", "MO"},     {"DO", "DO"},     {"MD", "MD"},
      {"O", "O"},        {"PIL", "LIP"},   {"BLIPMDO", "MODBLIP"},
      {"LMO", "MOL"},    {"PDO", "DOP"},   {"BLIPMD", "BLIPMD"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TeDentalUtils::SurfacesText(surfacesOf(c.surfaces)), QString::fromLatin1(c.text)) << c.surfaces;
}

TEST(eDentalUtilsTest, SurfaceTextWithFlagsNamesTheSurfacesOfEachJawAndTooth) {
  const struct {
    int tooth;
    const char* surfaces;
    const char* text;
  } cases[] = {
      {11, "LO", "IP"},  {36, "PI", "LO"},  {26, "LI", "PO"},  {41, "P", "L"},
      {23, "O", "I"},    {44, "I", "O"},    {16, "MODL", "MODP"},
      // Upper deciduous teeth are upper teeth: lingual is written palatal.
      {51, "L", "P"},    {55, "LO", "PO"},  {61, "LO", "IP"},  {65, "LMO", "MOP"},
      // Lower deciduous teeth: palatal is written lingual.
      {71, "PO", "LI"},  {85, "PID", "DOL"},
      // No tooth, or one not above 10: the surfaces as they are.
      {0, "PI", "IP"},   {10, "LO", "LO"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TeDentalUtils::SurfaceTextWithFlags(surfacesOf(c.surfaces), c.tooth), QString::fromLatin1(c.text))
        << c.tooth << " " << c.surfaces;
  }
}

TEST(eDentalUtilsTest, SwapSurfaceMovesOneWayByTheFlag) {
  TSurfaces s = surfacesOf("LO");
  // With true, the first surface is replaced by the second; the other surfaces in the set, here
  // occlusal, are left alone.
  TeDentalUtils::SwapSurface(s, true, sfLingual, sfPalatal);
  EXPECT_EQ(s, surfacesOf("PO"));
  TeDentalUtils::SwapSurface(s, true, sfLingual, sfPalatal);  // no lingual left: nothing
  EXPECT_EQ(s, surfacesOf("PO"));
  // With false the same pair is moved the other way, so callers can keep the argument order and
  // let the flag choose.
  TeDentalUtils::SwapSurface(s, false, sfLingual, sfPalatal);
  EXPECT_EQ(s, surfacesOf("LO"));
}

TEST(eDentalUtilsTest, ParseSurfacesReadsTheLettersOfEverySet) {
  // Every set of the seven surfaces comes back from its text.
  for (uint32_t bits = 0; bits < 128; ++bits) {
    // Seven surfaces make 2^7 = 128 sets, so counting the bits from 0 to 127 goes through every
    // one, the empty set included.
    const TSurfaces set = TSurfaces::FromBits(bits);
    const QString text = TeDentalUtils::SurfacesText(set);
    EXPECT_EQ(TeDentalUtils::ParseSurfaces(text), set) << text.toStdString();
    EXPECT_EQ(TeDentalUtils::ParseSurfaces(text.toLower()), set) << text.toStdString();
  }
  // Parsing picks surface letters out of any text and passes over the rest: "x1 -b" has just the
  // B, and separators such as the comma and semicolon are ignored. A text with no such letter
  // gives an empty set, not an error.
  const struct {
    const char16_t* text;
    const char* surfaces;
  } cases[] = {
      {u"x1 -b", "B"}, {u"M,O;D", "MOD"}, {u"", ""}, {u"?", ""},
      // Letters that upper-case to one of the surface letters outside ASCII.
      {u"ı", ""}, {u"\uFF2D\uFF2F\uFF24", ""}, {u"Ö", ""},
  };
  for (const auto& c : cases) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(TeDentalUtils::ParseSurfaces(text), surfacesOf(c.surfaces)) << text.toStdString();
  }
}

// ---------------------------------------------------------------------------------
// Values and texts

TEST(eDentalUtilsTest, MoneyTextShowsCreditsAndWhetherMoneyIsDue) {
  // Text and colour are decided separately. 0.009 is rounded to "£0.01" for display but is still
  // below a penny, so it is not due. -0.001 shows as "£0.00 CR" because the credit mark follows
  // the sign of the amount before rounding.
  const struct {
    double amount;
    const char16_t* text;
    uint32_t color;
  } cases[] = {
      {0, u"£0.00", clMoneyNotDue},      {-5, u"£5.00 CR", clMoneyNotDue},
      {0.01, u"£0.01", clMoneyDue},      {0.009, u"£0.01", clMoneyNotDue},
      {1234.5, u"£1234.50", clMoneyDue}, {-0.001, u"£0.00 CR", clMoneyNotDue},
  };
  for (const auto& c : cases) {
    // 1 is neither of the two colours, so a call that left the colour unset would be noticed.
    uint32_t color = 1;
    QString text;
    TeDentalUtils::MoneyText(c.amount, color, text);
    EXPECT_EQ(text, QString::fromUtf16(c.text)) << c.amount;
    EXPECT_EQ(color, c.color) << c.amount;
  }
  // The lowest byte holds red and the next one green, the order of a Windows colour value, not
  // that of HTML notation.
  EXPECT_EQ(clMoneyDue, 0x000000FFu);     // red
  EXPECT_EQ(clMoneyNotDue, 0x00008000u);  // green
}

TEST(eDentalUtilsTest, ExemptionNamesInTheirOrder) {
  const QStringList expected = {
      "No exemption", "Under 18", "Aged 18 in FT Education", "Expectant Mother",
      "Nursing Mother", "Income Support", "Tax Credit", "Pension Credit",
      "Job Seekers Allowance", "Full Exemption (HC2)", "Partial Exemption (HC3)", "IRESA",
      "Universal Credit"};
  // The list starts with an entry so that the size check below fails if the function adds to what
  // it is given instead of replacing it.
  TExemptionNameList list = {{QStringLiteral("left over"), etAG2}};
  TeDentalUtils::ListExemptionNames(list);
  ASSERT_EQ(list.size(), expected.size());
  for (int i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].first, expected[i]);
    // The value of the enumeration equals the place in the list, 0 to 12. A new exemption type put
    // in the middle, or a list in another order, breaks this.
    EXPECT_EQ(int(list[i].second), i);
    EXPECT_EQ(TeDentalUtils::ExemptionName(list[i].second), expected[i]);
  }
  EXPECT_EQ(TeDentalUtils::ExemptionName(etUniversalCredit), QStringLiteral("Universal Credit"));
  // 13 is the first value after the last name. Values outside the names give an empty text and do
  // not read past the end of a table.
  EXPECT_EQ(TeDentalUtils::ExemptionName(static_cast<TExemptionType>(13)), QString());
  EXPECT_EQ(TeDentalUtils::ExemptionName(static_cast<TExemptionType>(255)), QString());
}

TEST(eDentalUtilsTest, StripCodePrefixKeepsTheTextAfterADashAndALetter) {
  // The dash must be followed directly by a letter: a digit, a blank or the end of the text leaves
  // everything as it was. In "a-b-c" the cut is made at the first dash, so "b-c" keeps its own.
  const struct {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"ABC-Def", "Def"}, {"12-x", "x"}, {"-X", "X"}, {"a-b-c", "b-c"},
      {"12-3", "12-3"},   {"12-", "12-"}, {"abc", "abc"}, {"", ""}, {"1- a", "1- a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TeDentalUtils::StripCodePrefix(QString::fromLatin1(c.text)), QString::fromLatin1(c.stripped)) << c.text;
}

TEST(eDentalUtilsTest, SplitPostcodeKeepsTheLastThreeAsTheInwardCode) {
  // With a blank, the inward code is the first three characters after it, so the X of "2ABX" is
  // dropped. Without one, the last three are split off, but only from texts of five characters or
  // more: "G12AB" becomes "G1" and "2AB", while "EH12" stays whole as an outward code. The case of
  // the letters is kept.
  const struct {
    const char* text;
    const char* outward;
    const char* inward;
  } cases[] = {
      {"EH1 2AB", "EH1", "2AB"},     {"  EH1   2AB  ", "EH1", "2AB"}, {"EH1 2ABX", "EH1", "2AB"},
      {"G1", "G1", ""},              {"EH12", "EH12", ""},            {"", "", ""},
      // Typed without the blank.
      {"EH12AB", "EH1", "2AB"},      {"G12AB", "G1", "2AB"},          {"SW1A1AA", "SW1A", "1AA"},
      {"eh12ab", "eh1", "2ab"},      {" G12AB ", "G1", "2AB"},
  };
  for (const auto& c : cases) {
    // Both results start with other text, so the cases with empty parts prove that the function
    // clears them.
    QString outward = QStringLiteral("x"), inward = QStringLiteral("y");
    TeDentalUtils::SplitPostcode(QString::fromLatin1(c.text), outward, inward);
    EXPECT_EQ(outward, QString::fromLatin1(c.outward)) << c.text;
    EXPECT_EQ(inward, QString::fromLatin1(c.inward)) << c.text;
  }
}

TEST(eDentalUtilsTest, PerioValuesAsTextAndBack) {
  // Each value takes at most one character: 10 is written "0", 11 "X" and anything from 12 up "-".
  // A value of 0 or less means nothing was recorded and shows as blank.
  const struct {
    int value;
    const char* text;
  } shown[] = {{INT_MIN, ""}, {-1, ""}, {0, ""}, {1, "1"}, {9, "9"}, {10, "0"}, {11, "X"}, {12, "-"}, {99, "-"}};
  for (const auto& c : shown) EXPECT_EQ(TeDentalUtils::PerioValueText(c.value), QString::fromLatin1(c.text)) << c.value;

  // The single digit 0 means 10, yet "00" reads as 0, and so does text that is not a whole ASCII
  // number or does not fit an int. "12" is accepted although it is shown as "-".
  const struct {
    const char16_t* text;
    int value;
  } read[] = {
      // What is shown reads back as the same value: "X" is 11, as "*" is.
      {u"0", 10}, {u"O", 10}, {u"o", 10}, {u"*", 11}, {u"-", 12}, {u"X", 11}, {u"x", 11},
      {u"5", 5},  {u"12", 12}, {u"00", 0}, {u"", 0}, {u"abc", 0}, {u"3a", 0}, {u"--", 0},
      {u"\u0663", 0}, {u"\uFF13", 0}, {u"99999999999", 0},
  };
  for (const auto& c : read) {
    const QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(TeDentalUtils::ParsePerioValue(text), c.value) << text.toStdString();
  }
  // The loop stops at 12 because larger values do not survive the trip: 99 is shown as "-", which
  // reads back as 12.
  for (int value = 0; value <= 12; ++value)
    EXPECT_EQ(TeDentalUtils::ParsePerioValue(TeDentalUtils::PerioValueText(value)), value) << value;
}

TEST(eDentalUtilsTest, MonthNumberCountsFromJanuary2000) {
  // The number is (year - 2000) * 12 + month, so December 2026 is 26 * 12 + 12 = 324. Earlier
  // dates give 0 and not a negative number, and so do NaN, infinity and day counts too large to be
  // a date.
  const struct {
    TDateTime date;
    int month;
  } cases[] = {
      {EncodeDate(2000, 1, 15), 1}, {EncodeDate(2026, 12, 12), 324}, {EncodeDate(1999, 12, 31), 0},
      {0, 0}, {-5, 0}, {1e12, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TeDentalUtils::MonthNumber(c.date), c.month) << c.date;
}

TEST(eDentalUtilsTest, StoredTransactionIdsOfOtherLengthsComeBackAsRead) {
  const auto table = pythonTable();
  ASSERT_FALSE(table.isEmpty());
  EXPECT_EQ(TeDentalUtils::TransactionIdFromStored(table[0].second), table[0].first);
  EXPECT_EQ(TeDentalUtils::StoredTransactionId(table[0].first), table[0].second);
  // Empty bytes give an empty text here, unlike TransactionIdToText, which answers with the
  // all-zero GUID. An identifier that was never set therefore stays empty on reading and on
  // writing back.
  EXPECT_EQ(TeDentalUtils::TransactionIdFromStored(QByteArray()), QString());
  EXPECT_EQ(TeDentalUtils::StoredTransactionId(QString()), QByteArray());
  // The length 3 is given because the first byte is zero and would otherwise end the string at
  // once. Neither value has 16 bytes, so neither is a GUID, but reading and storing it again must
  // not change a byte.
  for (const QByteArray& odd : {QByteArray("\x00\x81\xff", 3), QByteArray(17, '\x9d')})
    EXPECT_EQ(TeDentalUtils::StoredTransactionId(TeDentalUtils::TransactionIdFromStored(odd)).toHex(), odd.toHex());
}

TEST(eDentalUtilsTest, PrependMessagePutsTheNewestFirst) {
  // The time is passed in, so the stamp does not depend on the clock. The 45 seconds show that the
  // stamp is cut to the minute and not rounded up to 14:08.
  const TDateTime now = EncodeDate(2026, 3, 5) + EncodeTime(14, 7, 45, 0);
  // An empty message leaves the history as it is, without even a stamp. Otherwise a message that
  // already ends in a line feed gets one more line break before the old text, and one that does
  // not gets two, so a blank line parts the entries either way. With no old text, no break is
  // added.
  const struct {
    const char* existing;
    const char* message;
    bool stamp;
    const char* result;
  } cases[] = {
      {"", "", true, ""},
      {"old", "", true, "old"},
      {"", "new", false, "new"},
      {"old", "new", false, "new\r\n\r\nold"},
      {"old", "new\r\n", false, "new\r\n\r\nold"},
      {"old", "new\n", false, "new\n\r\nold"},
      {"", "new", true, "05-Mar-2026 14:07: new"},
      {"old", "new", true, "05-Mar-2026 14:07: new\r\n\r\nold"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TeDentalUtils::PrependMessage(QString::fromLatin1(c.existing), QString::fromLatin1(c.message),
                                            c.stamp, now),
              QString::fromLatin1(c.result))
        << c.existing << " | " << c.message;
  }
}

// ---------------------------------------------------------------------------------
// CHI numbers

// Ten-digit numbers and what python-stdnum's NHS number check makes of them
// (fixtures/chi_numbers.py): "male", "female" or "invalid".
QList<QPair<QString, QString>> judgedChiNumbers() {
  QList<QPair<QString, QString>> table;
  QFile file(testsupport::fixturePath(QStringLiteral("model"), QStringLiteral("chi_numbers.txt")));
  if (!file.open(QIODevice::ReadOnly)) return table;
  while (!file.atEnd()) {
    const QList<QByteArray> fields = file.readLine().trimmed().split(' ');
    // A line without both a number and a verdict is dropped; the count asserted by the test below
    // would then no longer match.
    if (fields.size() == 2) table.append({QString::fromLatin1(fields[0]), QString::fromLatin1(fields[1])});
  }
  return table;
}

TEST(eDentalUtilsTest, ChiNumberStateAgreesWithAnImplementationOfTheCheck) {
  const auto table = judgedChiNumbers();
  ASSERT_EQ(table.size(), 480);
  int seen[3] = {};
  for (const auto& [number, verdict] : table) {
    SCOPED_TRACE(number.toStdString());
    // The state is 0 for an invalid number, 2 for a valid one that fits the given sex, and 1 for a
    // valid one that belongs to the other sex.
    const int male = verdict == u"invalid" ? 0 : verdict == u"male" ? 2 : 1;
    // For a valid number the two answers are always 1 and 2 in some order, so 3 - male gives the
    // other one.
    const int female = male == 0 ? 0 : 3 - male;
    EXPECT_EQ(TeDentalUtils::ChiNumberState(number, sexMale), male);
    EXPECT_EQ(TeDentalUtils::ChiNumberState(number, sexFemale), female);
    ++seen[male];
  }
  // Valid numbers of both sexes and invalid ones were judged.
  EXPECT_GT(seen[0], 0);
  // Counting by the answer for a male, place 1 holds the female numbers and place 2 the male ones.
  // A fixture with one sort missing would otherwise pass while testing less.
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(seen[2], 0);
}

TEST(eDentalUtilsTest, ChiNumbersOfTheWrongShape) {
  // 9434765919 is valid for a male (checked by the table above).
  ASSERT_EQ(TeDentalUtils::ChiNumberState(QStringLiteral("9434765919"), sexMale), 2);
  // Blanks are not trimmed here, unlike in tooth texts. Several entries put a 9 from another
  // script where the ASCII 9 stood, so a digit test that accepts all Unicode digits would let them
  // through.
  const char16_t* texts[] = {
      u"943476591", u"94347659190", u" 9434765919", u"9434765919 ", u"943 476 5919",
      u"943476591A", u"\uFF19434765919", u"\u0669434765919", u"943476591\u0669", u"",
      u"943476591\uFF19", u"94347659-9",
  };
  for (const char16_t* t : texts) {
    const QString text = QString::fromUtf16(t);
    EXPECT_EQ(TeDentalUtils::ChiNumberState(text, sexMale), 0) << text.toStdString();
    EXPECT_EQ(TeDentalUtils::ChiNumberState(text, sexFemale), 0) << text.toStdString();
  }
}

// Runs the action and returns the message of the exception it raises. Classes derived from E are
// accepted as well. The handler for E has to come before the one for std::exception, which would
// otherwise catch it first.
template <class E>
QString raisedBy(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& e) {
    return e.message();
  } catch (const std::exception& e) {
    // The wrong class is reported here with its message, and the empty text returned next also
    // fails the caller's comparison.
    ADD_FAILURE() << "another class: " << e.what();
    return QString();
  }
  // This text matches none of the expected messages, so an action that raises nothing fails the
  // comparison.
  return QStringLiteral("<nothing raised>");
}

TEST(eDentalUtilsTest, CheckChiNumberRaisesTheGivenClassWithItsMessage) {
  // The first valid number of each sex from the judged table.
  QString male, female;
  for (const auto& [number, verdict] : judgedChiNumbers()) {
    if (verdict == u"male" && male.isEmpty()) male = number;
    if (verdict == u"female" && female.isEmpty()) female = number;
  }
  // Both stay empty if the fixture cannot be read. Stopping here avoids checking an empty number
  // below.
  ASSERT_FALSE(male.isEmpty());
  ASSERT_FALSE(female.isEmpty());

  // A valid number of the other sex gets a message that names the sex asked for; a number that is
  // invalid in itself gets the shorter message without one.
  EXPECT_EQ(raisedBy<EEdiValidationError>([&] { TeDentalUtils::CheckChiNumber<EEdiValidationError>(female, sexMale); }),
            QStringLiteral("CHI Number %1 is not valid for a male.").arg(female));
  EXPECT_EQ(raisedBy<EEdiValidationError>([&] { TeDentalUtils::CheckChiNumber<EEdiValidationError>(male, sexFemale); }),
            QStringLiteral("CHI Number %1 is not valid for a female.").arg(male));
  EXPECT_EQ(raisedBy<EEdiValidationError>([&] { TeDentalUtils::CheckChiNumber<EEdiValidationError>(QStringLiteral("123"), sexMale); }),
            QStringLiteral("CHI Number 123 is not valid."));
  // The text is an argument of the message, never a template.
  EXPECT_EQ(raisedBy<EArvaleError>([&] { TeDentalUtils::ValidateChiNumber(QStringLiteral("%s%d%0:s"), sexFemale); }),
            QStringLiteral("CHI Number %s%d%0:s is not valid."));
  // ValidateChiNumber takes no class from the caller, and its errors are caught here as
  // EArvaleError.
  EXPECT_EQ(raisedBy<EArvaleError>([&] { TeDentalUtils::ValidateChiNumber(female, sexMale); }),
            QStringLiteral("CHI Number %1 is not valid for a male.").arg(female));
  EXPECT_NO_THROW(TeDentalUtils::ValidateChiNumber(male, sexMale));
  EXPECT_NO_THROW(TeDentalUtils::CheckChiNumber<EEdiError>(female, sexFemale));
}

// ---------------------------------------------------------------------------------
// Benefit recipients

TEST(eDentalUtilsTest, BenefitRecipientsNeedBothNamesAndADateOfBirthOrNiNumber) {
  // Code 0 means nothing is wrong, 1 a missing forename, 2 a missing surname, 3 neither a date of
  // birth nor an NI number. Names that are blank count as missing. With both missing there is
  // taken to be no recipient, so the result is 0 even when the other details are filled in. The
  // names are judged first: "Smith" alone gives 1 whatever else is there.
  const struct {
    const char* forename;
    const char* surname;
    const char* niNumber;
    TDateTime dateOfBirth;
    int code;
  } cases[] = {
      {"", "", "", 0, 0},           {" ", "\t", "AB123456C", 30000, 0},
      {"", "Smith", "", 0, 1},      {"  ", "Smith", "AB123456C", 30000, 1},
      {"Ann", " ", "", 0, 2},       {"Ann", "", "AB123456C", 30000, 2},
      {"Ann", "Smith", "", 0, 3},   {"Ann", "Smith", "  ", 0, 3},
      {"Ann", "Smith", "AB123456C", 0, 0}, {"Ann", "Smith", "", 30000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TeDentalUtils::CheckBenefitRecipient(QString::fromLatin1(c.forename), QString::fromLatin1(c.surname),
                                                   QString::fromLatin1(c.niNumber), c.dateOfBirth),
              c.code)
        << c.forename << "|" << c.surname << "|" << c.niNumber << "|" << c.dateOfBirth;
  }

  const QString names = QStringLiteral("If there is a benefit recipient their forename and surname must both be provided.");
  const QString details = QStringLiteral("Benefit recipient's date of birth or national insurance number must be provided.");
  // Codes 1 and 2 share one message, since it asks for both names. Code 4 gives the same message
  // as 3.
  const struct {
    int code;
    QString message;
  } raised[] = {{1, names}, {2, names}, {3, details}, {4, details}};
  for (const auto& c : raised) {
    EXPECT_EQ(raisedBy<EEdiValidationError>(
                  [&] { TeDentalUtils::RaiseBenefitRecipientError<EEdiValidationError>(c.code); }),
              c.message)
        << c.code;
  }
  // Codes outside 1 to 4 raise nothing, so the result of the check can be handed on without
  // testing it for 0 first.
  for (int code : {-1, 0, 5, 100}) EXPECT_NO_THROW(TeDentalUtils::RaiseBenefitRecipientError<EArvaleError>(code));

  // ValidateBenefitRecipient joins the two steps: full names with no NI number and a date of 0
  // lead to code 3 and its message.
  EXPECT_EQ(raisedBy<EArvaleError>([] {
              TeDentalUtils::ValidateBenefitRecipient<EArvaleError>(QStringLiteral("Ann"), QStringLiteral("Smith"),
                                                                    QString(), 0);
            }),
            details);
  EXPECT_NO_THROW(TeDentalUtils::ValidateBenefitRecipient<EArvaleError>(QString(), QString(), QString(), 0));
}

// ---------------------------------------------------------------------------------
// Transaction identifiers

TEST(eDentalUtilsTest, NewTransactionIdsAreFreshGuidTexts) {
  const QString first = TeDentalUtils::NewTransactionId();
  const QString second = TeDentalUtils::NewTransactionId();
  EXPECT_NE(first, second);
  for (const QString& id : {first, second}) {
    // 36 characters are 32 hex digits and 4 hyphens, so there are no braces to strip before
    // storing.
    EXPECT_EQ(id.size(), 36);
    EXPECT_EQ(id, id.toUpper());
    QByteArray stored;
    // The check is an ASSERT because the bytes it fills in are used in the next line.
    ASSERT_TRUE(TeDentalUtils::TryTransactionIdFromText(id, stored)) << id.toStdString();
    EXPECT_EQ(TeDentalUtils::TransactionIdToText(stored), id);
  }
}

TEST(eDentalUtilsTest, BracesAndSameTransactionId) {
  // One pair of braces is removed, and only if both are there. A lone "{" is not taken for an
  // opening and a closing brace at once, and "{{A}}" keeps its inner pair.
  const struct {
    const char* text;
    const char* stripped;
  } braces[] = {{"{A}", "A"}, {"{A", "{A"}, {"A}", "A}"}, {"{}", ""}, {"{", "{"}, {"}", "}"}, {"{{A}}", "{A}"}, {"", ""}};
  for (const auto& c : braces)
    EXPECT_EQ(TeDentalUtils::StripBraces(QString::fromLatin1(c.text)), QString::fromLatin1(c.stripped)) << c.text;

  // Case and one outer pair of braces are ignored. An empty identifier equals just another empty
  // one: "{}" is not the same, although it strips to nothing. "{{a}}" and "{a}" differ because one
  // pair comes off each side, leaving "{a}" and "a".
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"", "", true},
      {"", "{}", false},
      {"6b29fc40-ca47-1067-b31d-00dd010662da", "{6B29FC40-CA47-1067-B31D-00DD010662DA}", true},
      {"{abc}", "ABC", true},
      {"abc", "", false},
      {"a", "b", false},
      {"{{a}}", "{a}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TeDentalUtils::SameTransactionId(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.same)
        << c.a << " " << c.b;
    // The answer must not depend on which identifier comes first, so each case is asked both ways
    // round.
    EXPECT_EQ(TeDentalUtils::SameTransactionId(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), c.same)
        << c.b << " " << c.a;
  }
}

// ---------------------------------------------------------------------------------
// Settings of the EDI side

class EdiSettingsTest : public testsupport::TempFolders {
protected:
  void writeSetting(const QString& name, const std::function<void(TRegistry&)>& write) {
    TRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    // The root key has to be set before this, as the path is opened below it. The second argument
    // creates the key if it is not there yet.
    ASSERT_TRUE(registry.OpenKey(TeDentalUtils::EdiSettingsKey(), true));
    write(registry);
    // This catches a write under another name. Without it, a test that expects the default would
    // pass because nothing was stored. A failed ASSERT leaves only this helper; the test itself
    // goes on.
    ASSERT_TRUE(registry.ValueExists(name));
  }
};

TEST_F(EdiSettingsTest, ReadEdiSettingTakesPositiveIntegersAndWarns) {
  testsupport::DebugLogCapture log;
  EXPECT_EQ(TeDentalUtils::ReadEdiSetting(QStringLiteral("ScheduleSTTL"), 600), 600);  // no key at all
  writeSetting(QStringLiteral("ScheduleSTTL"), [](TRegistry& r) { r.WriteInteger(QStringLiteral("ScheduleSTTL"), 900); });
  EXPECT_EQ(TeDentalUtils::ReadEdiSetting(QStringLiteral("ScheduleSTTL"), 600), 900);
  // The name is found whatever its case; the warning names it as asked.
  EXPECT_EQ(TeDentalUtils::ReadEdiSetting(QStringLiteral("schedulesttl"), 600), 900);
  // Three reads were made but two warnings are expected: the first read found no value and used
  // the default without logging.
  const std::vector<std::pair<int, QString>> expected = {
      {csmWarning, QStringLiteral("WARNING! Setting ScheduleSTTL to 900 (default is 600) from registry "
                                  "HKCU\\Software\\Arvale\\EDI\\ScheduleSTTL")},
      {csmWarning, QStringLiteral("WARNING! Setting schedulesttl to 900 (default is 600) from registry "
                                  "HKCU\\Software\\Arvale\\EDI\\schedulesttl")}};
  EXPECT_EQ(log.messages(), expected);
  // The value that is the default: used, nothing logged.
  log.clear();
  // The same stored 900 is now also the default, so there is no departure from it to warn about.
  EXPECT_EQ(TeDentalUtils::ReadEdiSetting(QStringLiteral("ScheduleSTTL"), 900), 900);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(EdiSettingsTest, ValuesThatAreNotPositiveIntegersReadAsTheDefault) {
  // The type counts, not just the content: the text "900" and the float 900.0 are not converted.
  // The four binary bytes are as long as a 32-bit integer and would make a positive one, so the
  // length alone must not decide.
  const struct {
    const char* what;
    std::function<void(TRegistry&)> write;
  } cases[] = {
      {"0", [](TRegistry& r) { r.WriteInteger(QStringLiteral("ScheduleSTTL"), 0); }},
      {"-5", [](TRegistry& r) { r.WriteInteger(QStringLiteral("ScheduleSTTL"), -5); }},
      {"a text", [](TRegistry& r) { r.WriteString(QStringLiteral("ScheduleSTTL"), QStringLiteral("900")); }},
      {"a float", [](TRegistry& r) { r.WriteFloat(QStringLiteral("ScheduleSTTL"), 900.0); }},
      {"binary", [](TRegistry& r) { r.WriteBinaryData(QStringLiteral("ScheduleSTTL"), QByteArray(4, '\x01')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::DebugLogCapture log;
    // Every case writes to the same name and so replaces the value and the type left by the one
    // before.
    writeSetting(QStringLiteral("ScheduleSTTL"), c.write);
    EXPECT_EQ(TeDentalUtils::ReadEdiSetting(QStringLiteral("ScheduleSTTL"), 600), 600);
    // A refused value is passed over silently, because the warning is for values that take the
    // place of the default.
    EXPECT_TRUE(log.messages().empty());
  }
}

// Records the requests sent through it.
class RecordingTransport : public IeDentalTransport {
public:
  void Request(const QString& name, std::optional<TJsonValue> params) override {
    requests.emplace_back(name, params ? params->dump() : std::string("<none>"));
  }
  // Raw texts go into the same list under a name of their own, so their order among the requests
  // is kept and they cannot pass for one.
  void Send(const QString& text) override { requests.emplace_back(QStringLiteral("<send>"), text.toStdString()); }
  std::vector<std::pair<QString, std::string>> requests;
};

TEST_F(EdiSettingsTest, StartCheckingFeeFilesSendsTheCheckingInterval) {
  RecordingTransport transport;
  // Nothing is stored yet, so the default interval of 3600 seconds is sent. The second call below
  // sends 120, which shows that the setting is read anew on each call.
  TeDentalUtils::StartCheckingFeeFiles(transport);
  writeSetting(QStringLiteral("FeeScaleCheckingInterval"),
               [](TRegistry& r) { r.WriteInteger(QStringLiteral("FeeScaleCheckingInterval"), 120); });
  TeDentalUtils::StartCheckingFeeFiles(transport);
  const std::vector<std::pair<QString, std::string>> expected = {
      {QStringLiteral("startCheckingFeeFiles"), R"({"intervalInSeconds":3600})"},
      {QStringLiteral("startCheckingFeeFiles"), R"({"intervalInSeconds":120})"}};
  // Comparing the whole list also proves that each call sent exactly one request and nothing else.
  EXPECT_EQ(transport.requests, expected);
}

}  // namespace
