// The GP17 form used before June 2013: its items and their sizes, the filling from
// the course's priced lines (code grids, free replacements, other-code rows, totals),
// what does not fit left blank or dropped and reported, and the claim reference drawn
// for a course on a real data file.

#include "claims/GP17Unit.h"

#include "dataserver/TarvisServer.h"
#include "model/CoursePricing.h"
#include "model/DentalPatient.h"
#include "model/TreatmentCourse.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/TestSupport.h"
#include "store/ComponentStream.h"

#include <QBuffer>
#include <QDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One priced line as the tests write it. PricedCourse hands the fields to AddItem, so a table row
// such as {"0111", 3, 1} stands for one item of the course's pricing.
struct Line {
  const char* code;
  int count;
  // Counted within count, not on top of it: {"3850", 3, 1} has to come out as a row of 02 and a
  // free row of 01.
  int free = 0;
  bool gp17 = true;
};

// Builds a course whose completed pricing holds the given lines. It gets the reference 42 so that
// filling a form has no need to draw one, which lets most tests here run without a data server.
std::shared_ptr<TTreatmentCourse> PricedCourse(const std::vector<Line>& lines, double total = 0) {
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetDate(EncodeDate(2013, 5, 31));
  course->SetEDIRef(42);
  auto pricing = std::make_shared<TCoursePricing>(0, 0);
  bool first = true;
  for (const Line& l : lines) {
    // The total rides on the first line only. Put on every line it would be added up again for
    // each, and a case could no longer state the sum it wants printed.
    pricing->AddItem(QString::fromLatin1(l.code), l.count, {}, first ? total : 0, 0, l.free, nullptr, l.gp17);
    first = false;
  }
  // With no lines there is no item to carry the total, so one item without a code, kept off the
  // claim, carries it instead.
  if (lines.empty()) pricing->AddItem(QString(), 1, {}, total, 0, 0, nullptr, false);
  course->SetCompletedPricing(pricing);
  return course;
}

// Writes a component to memory and reads it back as a new object. The result has the base type, so
// callers cast it and thereby also check which class came back.
std::shared_ptr<TComponent> Reread(const TComponent& component) {
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  WriteComponentToStream(buffer, component);
  // Writing leaves the position at the end; without going back the reader would find nothing.
  buffer.seek(0);
  return ReadComponentFromStream(buffer);
}

std::shared_ptr<TDentalPatient> Patient() {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetSurname(QStringLiteral("Smith"));
  patient->SetForename(QStringLiteral("Anne"));
  patient->SetAddress(QStringLiteral("1 High Street\r\nArvale\r\nFife\r\nScotland"));
  patient->SetPostcode(QStringLiteral("KY1 2AB"));
  patient->SetSex(sexMale);
  return patient;
}

// Checks the items by name and then sends two through the stream. The classes are registered first
// because Reread has to create a TGP17Item and a TGP17Date from what was written.
TEST(GP17LayoutItems, SizesFollowTheCellsAndSurviveStreaming) {
  RegisterGP17Classes();
  TGP17Layout layout;
  EXPECT_EQ(layout.GetID(), 0x7FFFFFFA);
  struct Case {
    const char* name;
    double width, height;
    bool checkbox;
  };
  const Case cases[] = {
      {"Surname", 69.0, 5.5, false},   {"Address", 89.0, 20.5, false}, {"SexMale", 4.0, 5.5, true},
      {"OtherCodes", 19.0, 84.25, false}, {"0101", 4.0, 5.5, true},    {"0201", 9.0, 5.5, false},
      {"UpperRight", 85.0, 18.0, false}, {"RightTeeth", 85.0, 11.3, false}, {"DOB", 49.0, 5.5, false},
      {"Bounds", 191.7, 278.2, false}, {"Dentist", 76.0, 35.0, false}, {"Total2", 9.0, 5.5, false},
  };
  for (const Case& c : cases) {
    // The names are looked up in lower case, so the test also holds Item to ignoring case. The
    // null check has to stop the test, since the next lines use the pointer.
    TGP17Item* item = layout.Item(QString::fromLatin1(c.name).toLower());
    ASSERT_NE(item, nullptr) << c.name;
    // The sizes are sums of decimal fractions, so a tiny rounding difference is allowed.
    EXPECT_NEAR(item->Width, c.width, 1e-9) << c.name;
    EXPECT_NEAR(item->Height, c.height, 1e-9) << c.name;
    EXPECT_EQ(item->Checkbox, c.checkbox) << c.name;
  }
  EXPECT_EQ(layout.Item(QStringLiteral("9999")), nullptr);
  // Width and Height are worked out again when an item is read.
  TGP17Item written(QStringLiteral("1401"), 110.0, 164.5, 2, 1, ctCode, poTreatment, TGP17Types{gp17_1});
  // Two cells across and one down give 9.0 by 5.5, the same size as the 0201 box in the table. A
  // cast to the wrong class gives null, which the next line catches.
  auto read = std::dynamic_pointer_cast<TGP17Item>(Reread(written));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ItemName, QStringLiteral("1401"));
  EXPECT_DOUBLE_EQ(read->Width, 9.0);
  EXPECT_DOUBLE_EQ(read->Height, 5.5);
  // A date is given its width directly instead of a number of cells, so 49.0 must come back from
  // the stream unchanged.
  TGP17Date date(QStringLiteral("DOB"), 25.6, 32.5, 49.0, poPersonal, TGP17Types{gp17_1, gp17PR});
  auto readDate = std::dynamic_pointer_cast<TGP17Date>(Reread(date));
  ASSERT_TRUE(readDate);
  EXPECT_DOUBLE_EQ(readDate->Width, 49.0);
  EXPECT_DOUBLE_EQ(readDate->Height, 5.5);
}

// Fills a new form for each row of the table. A row names just the values it cares about, but its
// overflow list is compared whole, so an empty list also demands that nothing was reported.
TEST(GP17LayoutFill, PricedLines) {
  struct Case {
    const char* what;
    std::vector<Line> lines;
    double total;
    std::vector<std::pair<const char*, const char*>> values;
    QStringList overflows;
  };
  // One more than the ten rows the form has for other codes: 3810 to 3819 are kept, 3820 is
  // dropped and reported as 1 row.
  const std::vector<Line> eleven{{"3810", 1}, {"3811", 1}, {"3812", 1}, {"3813", 1}, {"3814", 1}, {"3815", 1},
                                 {"3816", 1}, {"3817", 1}, {"3818", 1}, {"3819", 1}, {"3820", 1}};
  // Lines with the same code are added up: 2 and 1 give "03". Of three 0111 with one free, the box
  // gets its X and the free one goes to the other rows as 01 with an X. For 3850, which has no
  // box, 3 with 1 free makes two rows, 02 with a blank replacement and 01 with an X. A total of
  // 12.5 is split into "  12", padded to four cells, and "50". When the pounds do not fit, the
  // pence are left blank too, so that no half amount is printed.
  const Case cases[] = {
      {"0201 twice", {{"0201", 2}, {"0201", 1}}, 0, {{"0201", "03"}, {"OtherCodes", ""}}, {}},
      {"a check box with a free replacement", {{"0111", 3, 1}}, 0,
       {{"0111", "X"}, {"OtherCodes", "0111\r\n"}, {"OtherAmounts", "01\r\n"}, {"OtherReplacements", "X\r\n"}}, {}},
      {"no grid item, all free", {{"3850", 2, 2}}, 0,
       {{"OtherCodes", "3850\r\n"}, {"OtherAmounts", "02\r\n"}, {"OtherReplacements", "X\r\n"}}, {}},
      {"no grid item, some free", {{"3850", 3, 1}}, 0,
       {{"OtherCodes", "3850\r\n3850\r\n"}, {"OtherAmounts", "02\r\n01\r\n"}, {"OtherReplacements", "\r\nX\r\n"}},
       {}},
      {"a line not claimed", {{"0201", 2, 0, false}}, 0, {{"0201", ""}}, {}},
      {"an adjustment line", {{"", 1}}, 0, {{"OtherCodes", ""}, {"OtherAmounts", ""}}, {}},
      {"totals", {{"0101", 1}}, 12.5, {{"Total1", "  12"}, {"Total2", "50"}, {"0101", "X"}}, {}},
      {"pounds of five digits", {{"0101", 1}}, 12345.67, {{"Total1", ""}, {"Total2", ""}},
       {QStringLiteral("Total1 12345")}},
      // The boxes have no sign: -12.50 would print "-12" and "-5".
      {"a negative total", {{"0101", 1}}, -12.5, {{"Total1", ""}, {"Total2", ""}}, {QStringLiteral("Total1 -12.50")}},
      {"a negative total under a pound", {{"0101", 1}}, -0.5, {{"Total1", ""}, {"Total2", ""}},
       {QStringLiteral("Total1 -0.50")}},
      {"a count of 10 in one cell", {{"2801", 10}}, 0, {{"2801", ""}}, {QStringLiteral("2801 10")}},
      {"eleven other rows", eleven, 0,
       {{"OtherCodes", "3810\r\n3811\r\n3812\r\n3813\r\n3814\r\n3815\r\n3816\r\n3817\r\n3818\r\n3819\r\n"}},
       {QStringLiteral("Other treatments: 1 row")}},
  };
  for (const Case& c : cases) {
    // A new layout for each case keeps values and overflows of one case out of the next.
    TGP17Layout layout;
    layout.SetData(Patient(), PricedCourse(c.lines, c.total), nullptr, 0);
    // Both sides are turned into std::string so that the text is compared, and a failure shows it
    // readably.
    for (const auto& [name, value] : c.values)
      EXPECT_EQ(layout.ValueOf(QString::fromLatin1(name)).toStdString(), std::string(value)) << c.what << " " << name;
    EXPECT_EQ(layout.Overflows(), c.overflows) << c.what;
  }
}

// Checks the patient's items and the codes noted against tooth positions. The counts go into the
// pricing the course already holds, and must be there before SetData reads them.
TEST(GP17LayoutFill, PersonalItemsAndPositions) {
  TGP17Layout layout;
  auto course = PricedCourse({{"1401", 1}});
  auto pricing = course->GetCompletedPricing();
  pricing->CountCategory(11, QStringLiteral("1401"));
  pricing->CountCategory(11, QStringLiteral("1420"));
  pricing->CountCategory(11, QStringLiteral("1502"));
  // A fourth code for tooth 11. A position keeps three, so this one must be missing from the list
  // below.
  pricing->CountCategory(11, QStringLiteral("1503"));
  course->SetTrauma(true);
  layout.SetData(Patient(), course, nullptr, 0);
  EXPECT_EQ(layout.ValueOf("Address"), QStringLiteral("1 High Street\r\nArvale\r\nFife\r\nScotland"));
  EXPECT_EQ(layout.ValueOf("Postcode1"), QStringLiteral("KY1"));
  // The postcode is split at its blank: "KY1 2AB" fills one box with KY1 and the other with 2AB.
  EXPECT_EQ(layout.ValueOf("Postcode2"), QStringLiteral("2AB"));
  EXPECT_EQ(layout.ValueOf("SexMale"), QStringLiteral("M"));
  EXPECT_EQ(layout.ValueOf("ClaimRefNo"), QStringLiteral("000042"));
  EXPECT_EQ(layout.ValueOf("Trauma"), QStringLiteral("X"));
  // Tooth 11 is the first position, index 0. The code too many must not spill into index 1 either,
  // which the next line checks.
  EXPECT_EQ(layout.PositionCodes()[0], (QStringList{"1401", "1420", "1502"}));
  EXPECT_TRUE(layout.PositionCodes()[1].isEmpty());
}

// A course without a reference gets the practice's next one when the form is filled,
// and the course is marked modified so that the number printed is the one kept.
class GP17LayoutDataFileTest : public testsupport::TempFolders {};

TEST_F(GP17LayoutDataFileTest, DrawnReferenceMarksTheCourseModified) {
  RegisterTarvisServerClasses();
  QDir().mkpath(path(QStringLiteral("Server")));
  SetDataServer(nullptr);
  TTarvisServerOptions options;
  options.Version = QStringLiteral("1.0.0");
  auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  SetDataServer(server);
  // Asking for the counter uses up a value, so the form must get the one after it. The test
  // therefore also fails if filling the form draws more than one number.
  const int32_t expected = server->NextCounterValue(ctEdiRef) + 1;
  auto course = PricedCourse({{"0101", 1}});
  // Takes away the 42 that PricedCourse sets; with a reference in place nothing would be drawn.
  course->SetEDIRef(0);
  ASSERT_FALSE(course->GetHasEdiRef());
  TGP17Layout layout;
  layout.SetData(Patient(), course, nullptr, 0);
  // The number is padded with zeros to six digits, as 42 is printed as 000042.
  EXPECT_EQ(layout.ValueOf("ClaimRefNo"), Format(u"%.6d", {expected}));
  EXPECT_EQ(course->GetEDIRef(), expected);
  EXPECT_TRUE(course->GetModified());
  // The test's own reference and the global one are both let go here, before the fixture is torn
  // down.
  server.reset();
  SetDataServer(nullptr);
}

}  // namespace

// ---- printed and read back by the independent checker --------------------------------

#include "claims/tests/GP17PdfCheck.h"

#include <QJsonArray>

namespace {

// Puts a fake mediator in place for each test, because the practice address on the stamp comes
// from its preferences, and puts the former one back afterwards.
class GP17LayoutPdfTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    mediator = std::make_shared<testsupport::TFakeMediator>();
    // This line is expected in the stamp between the dentist's name and number.
    mediator->prefs->GetPracticeAddress().Add(QStringLiteral("2 Shore Road"));
    previous = SetMediator(mediator);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the mediator first, then the folders.
    SetMediator(previous);
    TempFolders::TearDown();
  }
  std::shared_ptr<testsupport::TFakeMediator> mediator;
  std::shared_ptr<IMediator> previous;
};

// Fills one layout, draws it as two kinds of form and lets the checker read each PDF. The accented
// letters test the printed character set: they are dropped and the rest is put in capitals, so the
// surname comes out as DBOIS.
TEST_F(GP17LayoutPdfTest, PrintedFormPassesTheChecker) {
  auto patient = Patient();
  patient->SetSurname(QStringLiteral("D\u00fcbois"));
  patient->SetAddress(QStringLiteral("1 High St\u00e9\r\nArvale\r\nFife\r\nScotland"));
  patient->SetDOB(EncodeDate(1950, 7, 3));
  // Covers the kinds of line together. 0201 adds up to 03; 0111 gives an X and a free row of 01;
  // 3850 is wholly free and gives a row of 02; the line without a code prints nothing. The row for
  // 3850 is expected above that for 0111, although its line comes later.
  auto course = PricedCourse({{"0201", 2}, {"0201", 1}, {"0111", 3, 1}, {"1401", 2}, {"3850", 2, 2}, {"", 1}}, 84.2);
  course->SetCompletionDate(EncodeDate(2013, 6, 20));
  course->SetTrauma(true);
  auto pricing = course->GetCompletedPricing();
  pricing->CountCategory(16, QStringLiteral("1401"));
  pricing->CountCategory(16, QStringLiteral("1502"));
  pricing->CountCategory(36, QStringLiteral("1420"));
  for (int tooth = 11; tooth <= 48; ++tooth) course->SetToothType(tooth, 3);
  // Two teeth differ from the rest, so a chart that shifts or mirrors the teeth wrongly no longer
  // matches the expected data.
  course->SetToothType(17, 0);
  course->SetToothType(24, 1);
  // Declared before the layout, which is given its address, so it outlives every drawing below.
  TDentist dentist;
  dentist.Name = QStringLiteral("J Brown");
  dentist.NHSNumber = QStringLiteral("12345");
  TGP17Layout layout;
  layout.SetData(patient, course, &dentist, 0);

  QJsonArray teeth;
  // The cast to an unsigned byte comes first: where char is signed, a value above 127 would
  // otherwise reach the checker as a negative number.
  for (char b : course->GetTeethData()) teeth.append(static_cast<int>(static_cast<uint8_t>(b)));
  const QJsonObject names{{"Surname", "DBOIS"}, {"Forename", "ANNE"}, {"DOB", "03071950"}};
  QJsonObject paperTexts = names;
  // Texts expected on the paper form only. Dates are day, month and year without separators, so 31
  // May 2013 is 31052013, and 84.2 becomes "  84" and "20". The address is expected without its
  // fourth line, which ValueOf does keep.
  const std::pair<const char*, const char*> more[] = {
      {"SexMale", "M"}, {"Address", "1 HIGH ST\nARVALE\nFIFE"}, {"Postcode1", "KY1"}, {"Postcode2", "2AB"},
      {"RegistrationDate", "31052013"}, {"CompletionDate", "20062013"}, {"0201", "03"}, {"0111", "X"},
      {"1401", "02"}, {"OtherCodes", "3850\n0111"}, {"OtherAmounts", "02\n01"}, {"OtherReplacements", "X\nX"},
      {"Trauma", "X"}, {"Total1", "  84"}, {"Total2", "20"}};
  for (const auto& [name, text] : more) paperTexts[name] = text;
  // Position 6 (tooth 16) is column 3 of the mirrored upper-right chart, its codes from
  // the bottom row up; position 22 (tooth 36) is column 6 of the lower-left chart, from
  // the top row down.
  const QJsonObject paper{{"layout", "before2013"},
                          {"texts", paperTexts},
                          {"stamp", QJsonArray{"J Brown", "2 Shore Road", "12345"}},
                          {"codes", QJsonArray{QJsonArray{"UpperRight", 3, 3, "1401"},
                                               QJsonArray{"UpperRight", 2, 3, "1502"},
                                               QJsonArray{"LowerLeft", 1, 6, "1420"}}},
                          {"teeth", teeth}};
  // The GP17PR is asked for all parts, yet just the names, the claim reference and the stamp are
  // expected on it.
  QJsonObject ediTexts = names;
  ediTexts["ClaimRefNo"] = "000042";
  const QJsonObject edi{{"layout", "before2013"}, {"texts", ediTexts},
                        {"stamp", QJsonArray{"J Brown", "2 Shore Road", "12345"}}};
  struct Case {
    const char* what;
    TGP17Type type;
    TGP17PrintOptions parts;
    QJsonObject expect;
  };
  const Case cases[] = {
      {"everything on the GP17-1", gp17_1, TGP17PrintOptions{poPersonal, poStamp, poTreatment}, paper},
      {"the GP17PR", gp17PR, GP17AllParts, edi},
  };
  for (const Case& c : cases) {
    const QString pdf = path(QString::fromLatin1(c.what).replace(u' ', u'_') + QStringLiteral(".pdf"));
    // The painter and the writer are destroyed when this call returns, which completes the PDF
    // before the tools below open it.
    gp17test::PrintToPdf(pdf, [&](QPainter& painter) {
      // A known size is set first so that the check after Draw has something to compare with.
      painter.setFont(QFont(QStringLiteral("Arial"), 12));
      layout.Draw(painter, c.type, c.parts, gp17test::PdfScaling);
      EXPECT_EQ(painter.font().pointSize(), 12) << "the smaller size of the charts is restored";
    });
    // The skip leaves the whole test, including the cases still to come. It is also taken when
    // pdffonts cannot be run, as its output is then empty.
    if (!gp17test::UsesLiberationSans(pdf)) GTEST_SKIP() << "the text is not in Liberation Sans";
    const QString faults = gp17test::Check(pdf, c.expect);
    EXPECT_TRUE(faults.isEmpty()) << c.what << ":\n" << faults.toStdString();
  }
}

}  // namespace
