// The June 2013 GP17 filled from a patient, a course and a dentist: the personal
// boxes, the course's boxes, the treatment sorter's groups, the totals, and what does
// not fit the form left blank or dropped and reported instead of printed wrong.

#include "claims/GP17June2013Unit.h"

#include "model/DentalPatient.h"
#include "model/PracticePrefs.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/Exceptions.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace {

using gp17::TOtherTreatment;
using gp17::TSingleCode;

// Feeds patients, courses and dentists to a TGP17June2013Layout through SetData and reads the
// filled form back without printing it: single boxes by name with Text and Checked, treatments
// with ClaimRows and OtherRows, and what was left out with Overflows. Patient, Course and AddItems
// build the input, and the two Rows functions flatten the result rows to one string so that a
// table can state them in a line. The last test alone paints, into an image whose pixels it
// examines.
std::shared_ptr<TDentalPatient> Patient() {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetForename(QStringLiteral("Anne"));
  patient->SetSurname(QStringLiteral("Smith"));
  patient->SetAddress(QStringLiteral("1 High Street\r\nArvale\r\nFife\r\nScotland"));
  patient->SetPostcode(QStringLiteral("KY1 2AB"));
  patient->SetDOB(EncodeDate(1990, 2, 1));
  patient->SetSex(sexFemale);
  patient->SetChiNumber(QStringLiteral("0102901240"));
  return patient;
}

std::shared_ptr<TTreatmentCourse> Course() {
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetDate(EncodeDate(2024, 3, 5));
  course->SetCompletionDate(EncodeDate(2024, 4, 9));
  return course;
}

struct Item {
  QString code;
  int tooth = 0;
  bool free = false;
  bool complete = true;
};

void AddItems(TTreatmentCourse& course, const std::vector<Item>& items) {
  for (const Item& i : items) {
    auto t = course.NewTreatment();
    t->SetFeeType(TTreatment::NhsFeeType);
    // The words after the code make sure that the code is read from the start of a longer text.
    t->SetText(i.code + QStringLiteral(" item"));
    TTreatmentStatus status{i.complete ? TTreatmentState::tsComplete : TTreatmentState::tsEstimate};
    if (i.free) status.Include(TTreatmentState::tsFreeReplacement);
    t->SetStatus(status);
    t->SetTooth(i.tooth);
  }
}

// Writes each row as code/value, with /X for a free replacement, so 1401/11/X is a free 1401 on
// tooth 11. A dash takes the value's place when it does not fit its boxes.
QString Rows(const std::vector<TOtherTreatment>& rows) {
  QStringList out;
  for (const auto& r : rows)
    out << QStringLiteral("%1/%2%3").arg(r.Code, r.ValueFits ? QString::number(r.Value) : QStringLiteral("-"),
                                         r.FreeReplacement ? QStringLiteral("/X") : QString());
  return out.join(u' ');
}

QString Rows(const std::vector<TSingleCode>& rows) {
  QStringList out;
  for (const auto& r : rows) {
    QStringList teeth;
    for (int t : r.Teeth) teeth << QString::number(t);
    out << r.Code + u':' + teeth.join(u',');
  }
  return out.join(u' ');
}

class GP17June2013Test : public ::testing::Test {
protected:
  void SetUp() override {
    mediator = std::make_shared<testsupport::TFakeMediator>();
    TStrings& address = mediator->prefs->GetPracticeAddress();
    address.Add(QStringLiteral("2 Shore Road"));
    previous = SetMediator(mediator);
  }
  void TearDown() override { SetMediator(previous); }
  std::shared_ptr<testsupport::TFakeMediator> mediator;
  std::shared_ptr<IMediator> previous;
};

TEST_F(GP17June2013Test, PersonalAndCourseBoxes) {
  TGP17June2013Layout layout;
  EXPECT_EQ(layout.ItemCount(), 35);
  auto patient = Patient();
  auto course = Course();
  // Covers the special values: 10 prints as 0, 11 as a star, 0 as a blank and 7 as a dash.
  // Sextants 1 to 3 therefore read "10*" and sextants 4 to 6 " -5".
  course->SetCpitn(1, 1);
  course->SetCpitn(2, 10);
  course->SetCpitn(3, 11);
  course->SetCpitn(4, 0);
  course->SetCpitn(5, 7);
  course->SetCpitn(6, 5);
  course->SetArrangements(TTreatmentArrangements{taTrauma});
  course->SetXRaysAvailable(true);
  TDentist dentist;
  dentist.Name = QStringLiteral("J Brown");
  dentist.NHSNumber = QStringLiteral("12345");
  layout.SetData(patient, course, &dentist, 12.5);
  const std::pair<const char*, const char*> expected[] = {
      {"Surname", "Smith"},        {"Forename", "Anne"},          {"DOB", "01 02 1990"},
      {"SexFemale", "F"},          {"SexMale", ""},               {"ChiNumber", "0102901240"},
      {"Address1", "1 High Street"}, {"Address2", "Arvale"},      {"Address3", "Fife"},
      {"Postcode", "KY1  2AB"},    {"CpitnUpper", "10*"},         {"CpitnLower", " -5"},
      {"TotalPounds", "  12"},     {"TotalPence", "50"},          {"SmallRadiographs", ""},
  };
  // The layout keeps names in the case they were entered, as Smith here; capitals appear when the
  // form is drawn.
  for (const auto& [name, text] : expected) EXPECT_EQ(layout.Text(name), QString::fromLatin1(text)) << name;
  EXPECT_TRUE(layout.Checked("Trauma"));
  EXPECT_TRUE(layout.Checked("RadiographsAvailable"));
  EXPECT_FALSE(layout.Checked("ModelsAvailable"));
  EXPECT_FALSE(layout.Checked("SpecialNeeds"));
  EXPECT_TRUE(layout.Overflows().isEmpty());
}

// A hyphenated surname keeps the part after the hyphen, so Jones-Smith becomes Smith. A postcode
// is split before its last three characters whether or not it was typed with a space: EH12AB and
// EH1 2AB both fill the eight places as "EH1  2AB".
TEST_F(GP17June2013Test, NamesAndPostcodes) {
  struct Case {
    const char* surname;
    const char* postcode;
    const char* sex;  // the box that gets the letter
    const char* wantSurname;
    const char* wantPostcode;
  };
  const Case cases[] = {
      {"O'Neil", "EH1 2AB", "SexFemale", "O'Neil", "EH1  2AB"},
      {"Jones-Smith", "EH1 2AB", "SexFemale", "Smith", "EH1  2AB"},  // the shared prefix rule
      {"1234-Jones", "EH12AB", "SexFemale", "Jones", "EH1  2AB"},
      {"Grant", "G41 2AB", "SexMale", "Grant", "G41  2AB"},
  };
  for (const Case& c : cases) {
    TGP17June2013Layout layout;
    auto patient = Patient();
    patient->SetSurname(QString::fromLatin1(c.surname));
    patient->SetPostcode(QString::fromLatin1(c.postcode));
    if (QByteArray(c.sex) == "SexMale") patient->SetSex(sexMale);
    // A null course and a null dentist are accepted, and a total of 0 still prints as a
    // right-aligned 0, not as an empty box.
    layout.SetData(patient, nullptr, nullptr, 0);
    EXPECT_EQ(layout.Text("Surname"), QString::fromLatin1(c.wantSurname)) << c.surname;
    EXPECT_EQ(layout.Text("Postcode"), QString::fromLatin1(c.wantPostcode)) << c.postcode;
    EXPECT_EQ(layout.Text(c.sex), QString::fromLatin1(c.sex) == "SexMale" ? "M" : "F") << c.surname;
    EXPECT_EQ(layout.Text("TotalPounds"), QStringLiteral("   0"));
  }
}

TEST_F(GP17June2013Test, PrintableDropsOnlyCharactersOutsideTheBoxes) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("D\u00fcbois"), QStringLiteral("Dbois")},
      {QStringLiteral("O'Neil-Smith"), QStringLiteral("O'Neil-Smith")},
      {QStringLiteral("Caf\u00e9 Row 7"), QStringLiteral("Caf Row 7")},
      {QStringLiteral("a:b;c@d[e]"), QStringLiteral("abcde")},
      {QStringLiteral("\u4e00Lee"), QStringLiteral("Lee")},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(GP17Text::Printable(text), want) << text.toStdString();
  // A carriage return with a line feed counts as one break, a lone one of either also ends a line,
  // and the break at the end adds no empty line.
  EXPECT_EQ(GP17Text::PrintableLines(u"Flat \u00e91\r\nRue\rEnd\n"),
            (QStringList{QStringLiteral("Flat 1"), QStringLiteral("Rue"), QStringLiteral("End")}));
}

TEST_F(GP17June2013Test, TreatmentSorter) {
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<std::pair<const char*, const char*>> texts;
    std::vector<const char*> checked;
    const char* claimRows;
    const char* otherRows;
    QStringList overflows;
  };
  // Ten tooth items fit in the claim rows. Odd teeth get 1401 and even ones 1402, and tooth 33
  // comes last, so it is the eleventh and moves to the other rows as 1401/33, with the tooth as
  // its value.
  std::vector<Item> eleven;
  for (int tooth : {11, 12, 13, 14, 21, 22, 23, 24, 31, 32, 33})
    eleven.push_back({tooth % 2 ? QStringLiteral("1401") : QStringLiteral("1402"), tooth});
  // Added from 3509 down to 3500 to separate two rules: the first nine codes to arrive get the
  // rows, which drops 3500, and the rows kept are then listed in ascending order, from 3501 to
  // 3509.
  std::vector<Item> tenOthers;
  for (int i = 9; i >= 0; --i) tenOthers.push_back({QStringLiteral("35%1").arg(i, 2, 10, QChar(u'0'))});
  // Repeats without a tooth are counted into one row, as 3201/2, while tooth items keep a row
  // each. A free replacement does not tick its box but goes to the other rows, as 0101/1/X. In a
  // six-character code the last two digits are the value: 330107 becomes 3301/7, and a second one
  // leaves it at 7.
  const Case cases[] = {
      {"no completed NHS item", {{"0101", 0, false, false}, {"1401", 11, false, false}}, {{"SmallRadiographs", ""}}, {},
       "", "", {}},
      {"boxed codes", {{"0201"}, {"0201"}, {"0201"}, {"4600"}, {"0101"}, {"1001"}, {"2772"}, {"4701"}},
       {{"SmallRadiographs", "03"}, {"Referral", "01"}}, {"Exam", "ScaleAndPolish", "SpecialTraysLower", "Assessment"},
       "", "", {}},
      {"a free replacement of a boxed code", {{"0101", 0, true}}, {}, {}, "", "0101/1/X", {}},
      {"eleven tooth items", eleven, {}, {}, "1401:11,13,21,23,31 1402:12,14,22,24,32", "1401/33", {}},
      {"tooth items of one code stay apart",
       {{"1401", 11, true}, {"3201", 0}, {"1401", 12, true}, {"1401", 0}, {"3201", 0}}, {}, {},
       "", "1401/11/X 1401/12/X 1401/1 3201/2", {}},
      {"six-character code", {{"330107"}, {"330107"}, {"4401", 0, true}}, {}, {}, "", "3301/7 4401/1/X", {}},
      {"ten other rows", tenOthers, {}, {}, "", "3501/1 3502/1 3503/1 3504/1 3505/1 3506/1 3507/1 3508/1 3509/1",
       {QStringLiteral("Other treatments: 1 row")}},
  };
  for (const Case& c : cases) {
    TGP17June2013Layout layout;
    auto course = Course();
    AddItems(*course, c.items);
    layout.SetData(Patient(), course, nullptr, 0);
    for (const auto& [name, text] : c.texts) EXPECT_EQ(layout.Text(name), QString::fromLatin1(text)) << c.what;
    for (const char* name : {"Exam", "ExtensiveExam", "ScaleAndPolish", "Periodontal", "SpecialTraysUpper",
                             "SpecialTraysLower", "Assessment"}) {
      // Each box name is looked up in the case's list, so a box ticked without being listed fails
      // as well. The names are compared as QByteArray because comparing the pointers would not
      // compare the text.
      const bool want = std::find_if(c.checked.begin(), c.checked.end(),
                                     [&](const char* n) { return QByteArray(n) == name; }) != c.checked.end();
      EXPECT_EQ(layout.Checked(name), want) << c.what << " " << name;
    }
    EXPECT_EQ(Rows(layout.ClaimRows()), QString::fromLatin1(c.claimRows)) << c.what;
    EXPECT_EQ(Rows(layout.OtherRows()), QString::fromLatin1(c.otherRows)) << c.what;
    EXPECT_EQ(layout.Overflows(), c.overflows) << c.what;
  }
}

// A reconciled course holds a completed schedule adjustment: it is not claimed on the
// form, and the form still fills.
TEST_F(GP17June2013Test, ScheduleAdjustmentIsLeftOut) {
  TGP17June2013Layout layout;
  auto course = Course();
  // The ordinary item beside the adjustment shows that the sorter passes over the adjustment and
  // still places the rest.
  AddItems(*course, {{"1401", 11}});
  course->AddScheduleAdjustment(-3.5, 0);
  EXPECT_NO_THROW(layout.SetData(Patient(), course, nullptr, 10));
  EXPECT_EQ(Rows(layout.ClaimRows()), QStringLiteral("1401:11"));
  EXPECT_EQ(Rows(layout.OtherRows()), QString());
}

TEST_F(GP17June2013Test, WhatDoesNotFitIsLeftBlankAndReported) {
  struct Case {
    const char* what;
    double total;
    std::vector<Item> items;
    std::vector<std::pair<const char*, const char*>> texts;
    const char* otherRows;
    QStringList overflows;
  };
  std::vector<Item> hundred(100, Item{QStringLiteral("0201")});
  std::vector<Item> twelve;
  // Makes eleven codes, 3600 to 3610. Nine get rows, so the report should speak of 2 rows left
  // over.
  for (int i = 0; i < 11; ++i) twelve.push_back({QStringLiteral("36%1").arg(i, 2, 10, QChar(u'0'))});
  // One code repeated needs a single row, but its count of 120 exceeds the two digits available:
  // the row stays, its value is marked as not fitting, and the count is reported.
  std::vector<Item> manyOfOne(120, Item{QStringLiteral("3601")});
  // When the pounds do not fit, the pence are blanked too, so no partial sum is printed. -0.50
  // needs its own case because its whole pounds are 0 and show no sign. 9999.99 is the largest
  // total that fits; as a double it lies slightly below that figure, so cutting off instead of
  // rounding would give 98 pence.
  const Case cases[] = {
      {"pounds of five digits", 12345.67, {}, {{"TotalPounds", ""}, {"TotalPence", ""}}, "",
       {QStringLiteral("TotalPounds 12345")}},
      // The boxes have no sign: -12.50 would print "-12" and "-5".
      {"a negative total", -12.5, {}, {{"TotalPounds", ""}, {"TotalPence", ""}}, "", {QStringLiteral("TotalPounds -12.50")}},
      {"a negative total under a pound", -0.5, {}, {{"TotalPounds", ""}, {"TotalPence", ""}}, "",
       {QStringLiteral("TotalPounds -0.50")}},
      {"pounds of four digits", 9999.99, {}, {{"TotalPounds", "9999"}, {"TotalPence", "99"}}, "", {}},
      {"a hundred radiographs", 0, hundred, {{"SmallRadiographs", ""}}, "",
       {QStringLiteral("SmallRadiographs 100")}},
      {"eleven other rows", 0, twelve, {}, "3600/1 3601/1 3602/1 3603/1 3604/1 3605/1 3606/1 3607/1 3608/1",
       {QStringLiteral("Other treatments: 2 rows")}},
      {"a count of three digits", 0, manyOfOne, {}, "3601/-", {QStringLiteral("OtherTreatments 3601 120")}},
  };
  for (const Case& c : cases) {
    TGP17June2013Layout layout;
    auto course = Course();
    AddItems(*course, c.items);
    layout.SetData(Patient(), course, nullptr, c.total);
    for (const auto& [name, text] : c.texts) EXPECT_EQ(layout.Text(name), QString::fromLatin1(text)) << c.what;
    EXPECT_EQ(Rows(layout.OtherRows()), QString::fromLatin1(c.otherRows)) << c.what;
    EXPECT_EQ(layout.Overflows(), c.overflows) << c.what;
  }
}

TEST_F(GP17June2013Test, BadInputRaisesThePartsErrors) {
  TGP17June2013Layout layout;
  auto course = Course();
  AddItems(*course, {{"1401", 11}, {"12345"}});
  EXPECT_THROW(layout.SetData(Patient(), course, nullptr, 0), EArvaleError);
  // SetData is not all or nothing: after it raises, the boxes filled earlier keep their new
  // contents. Here the five-character code 12345 stops it once the personal boxes are done.
  EXPECT_EQ(layout.Text("Surname"), QStringLiteral("Smith"));  // filled before the code reader failed
  try {
    layout.SetText(QStringLiteral("Nowhere"), {});
    ADD_FAILURE();
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("There is no GP17 item named Nowhere"));
  }
  try {
    // The item is called Exam, so getting the complaint about its kind, and not the one about an
    // unknown name, shows that the lookup ignores case.
    layout.SetText(QStringLiteral("exam"), {});
    ADD_FAILURE();
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("GP17 item exam is not a string"));
  }
}

TEST_F(GP17June2013Test, StampFromDentistAndPracticeAddress) {
  // Without a course the course items stay empty; the stamp is the dentist's: the
  // name, the practice's address line by line, the dentist's list number.
  mediator->prefs->GetPracticeAddress().Add(QStringLiteral("Arvale"));
  TGP17June2013Layout layout;
  EXPECT_EQ(layout.StampLines(), QStringList());
  TDentist dentist;
  dentist.Name = QStringLiteral("J Brown");
  dentist.NHSNumber = QStringLiteral("12345");
  layout.SetData(Patient(), nullptr, &dentist, 0);
  EXPECT_EQ(layout.StampLines(), (QStringList{"J Brown", "2 Shore Road", "Arvale", "12345"}));
  EXPECT_EQ(layout.Text("CpitnUpper"), QString());
  EXPECT_EQ(Rows(layout.ClaimRows()), QString());
  // Without a dentist there is no stamp.
  TGP17June2013Layout unstamped;
  // Uses a layout of its own, since the one above already holds stamp lines.
  unstamped.SetData(Patient(), nullptr, nullptr, 0);
  EXPECT_EQ(unstamped.StampLines(), QStringList());
}

}  // namespace

namespace {

// Teeth data shorter than the 40 bytes of teeth 11-50, and claim rows naming teeth off
// the chart: nothing is read past the data and nothing off the chart is drawn.
TEST(GP17BadTeeth, ShortTeethDataAndTeethOffTheChart) {
  TGP17June2013Layout june;
  // Ten bytes cover teeth 11 to 20, one byte for each number counted from 11, so quadrants 2, 3
  // and 4 have no data at all.
  june.SetTeethData(QByteArray(10, '\0'));
  june.AddClaimDetails({{QStringLiteral("1401"), 87}, {QStringLiteral("1401"), 9}, {QStringLiteral("1402"), 49}});
  // At 3.78 pixels to the millimetre this is about 212 by 296 mm, close to an A4 page.
  QImage image(800, 1120, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the image's pixels are read.
    QPainter painter(&image);
    painter.setPen(Qt::black);
    june.Draw(painter, gp17_1, GP17AllParts, TPrinterScaling{0, 0, 3.78, 3.78});
  }
  // Only the strikes of teeth 11-18 and 19-20 of the data given: quadrant 1 alone.
  auto inkIn = [&](double l, double t, double w, double h) {
    // Takes the rectangle in millimetres and uses the same 3.78 scale as the drawing, so the two
    // must change together. A left edge of 17.5 becomes pixel column 66, and any pixel darker than
    // mid-grey counts as ink.
    for (int y = int(t * 3.78); y < int((t + h) * 3.78); ++y)
      for (int x = int(l * 3.78); x < int((l + w) * 3.78); ++x)
        if (qGray(image.pixel(x, y)) < 128) return true;
    return false;
  };
  EXPECT_TRUE(inkIn(17.5, 96.3, 40, 6)) << "quadrant 1 struck";
  // The height of 13 spans both rows of teeth, where the checks of quadrants 1 and 4 use 6 for a
  // single row.
  EXPECT_FALSE(inkIn(59.5, 96.3, 40, 13)) << "quadrants 2 and 3 have no data";
  EXPECT_FALSE(inkIn(17.5, 103.3, 40, 6)) << "quadrant 4 has no data";
  // 87, 9 and 49 are no teeth (a deciduous tooth ends at 5): no blocks.
  EXPECT_FALSE(inkIn(29.0, 124.5, 70, 12)) << "no claim block drawn";
}

}  // namespace
