// The June 2013 GP17 printed to PDF and read back by the independent checker: every
// character in its box, nothing else on the form, strikes and claim blocks as ink in
// exactly their cells, for the paper form, the EDI variant and the personal part.

#include "claims/GP17June2013Unit.h"
#include "claims/tests/GP17PdfCheck.h"

#include "model/DentalPatient.h"
#include "model/TreatmentCourse.h"
#include "model/Treatments.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/TestSupport.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// Fills one layout from a patient, a course and a dentist chosen to exercise the awkward cases,
// draws it to a PDF once for each combination of form type and parts, and hands each file to the
// checker with a JSON description of what it should hold. The descriptions share the personal
// texts and differ in the rest. The fixture's mediator supplies the practice address for the
// stamp, so it is installed before the layout is filled.
class GP17June2013PdfTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    mediator = std::make_shared<testsupport::TFakeMediator>();
    mediator->prefs->GetPracticeAddress().Add(QStringLiteral("2 Shore Road"));
    mediator->prefs->GetPracticeAddress().Add(QStringLiteral("Arvale"));
    previous = SetMediator(mediator);
  }
  void TearDown() override {
    SetMediator(previous);
    TempFolders::TearDown();
  }
  std::shared_ptr<testsupport::TFakeMediator> mediator;
  std::shared_ptr<IMediator> previous;
};

// Adds a completed NHS item. Tooth 0 means the item belongs to no tooth, and free adds a second
// state beside completion instead of replacing it.
void AddItem(TTreatmentCourse& course, const QString& code, int tooth, bool free = false) {
  auto t = course.NewTreatment();
  t->SetFeeType(TTreatment::NhsFeeType);
  t->SetText(code);
  TTreatmentStatus status{TTreatmentState::tsComplete};
  if (free) status.Include(TTreatmentState::tsFreeReplacement);
  t->SetStatus(status);
  t->SetTooth(tooth);
}

QJsonArray Row(const QString& code, const QJsonArray& teeth) { return QJsonArray{code, teeth}; }

TEST_F(GP17June2013PdfTest, PrintedFormPassesTheChecker) {
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetForename(QStringLiteral("Anne-marie"));
  // The form has no box character for the u with its umlaut, so it is dropped, not replaced, and
  // the surname is expected in capitals as DBOIS.
  patient->SetSurname(QStringLiteral("D\u00fcbois"));
  patient->SetAddress(QStringLiteral("1 High Street\r\nArvale"));
  patient->SetPostcode(QStringLiteral("KY1 2AB"));
  patient->SetDOB(EncodeDate(1990, 2, 1));
  patient->SetSex(sexFemale);
  patient->SetChiNumber(QStringLiteral("0102901240"));
  patient->SetMaidenName(QStringLiteral("Grant"));
  auto course = std::make_shared<TTreatmentCourse>();
  course->SetDate(EncodeDate(2024, 3, 5));
  course->SetCompletionDate(EncodeDate(2024, 4, 9));
  course->SetArrangements(TTreatmentArrangements{taSpecialNeeds});
  course->SetModelsAvailable(true);
  // Sextant 2 gets 11 and the others their own number, so the boxes should read 1*3 and 45-: 11
  // prints as a star and 6 as a dash.
  for (int sextant = 1; sextant <= 6; ++sextant) course->SetCpitn(sextant, sextant == 2 ? 11 : sextant);
  for (int tooth = 11; tooth <= 48; ++tooth) course->SetToothType(tooth, 3);
  // These exceptions must follow the loop, which would otherwise overwrite them with 3.
  course->SetToothType(17, 0);
  course->SetToothType(24, 1);
  course->SetToothType(33, 0);
  AddItem(*course, QStringLiteral("0101"), 0);
  AddItem(*course, QStringLiteral("0201"), 0);
  AddItem(*course, QStringLiteral("0201"), 0);
  // The two 1401 items share one claim row listing teeth 16 and 21. Free replacements go to the
  // other rows instead: 1502 shows its tooth, 36, while 4401, which has none, shows a count of 01.
  AddItem(*course, QStringLiteral("1401"), 16);
  AddItem(*course, QStringLiteral("1401"), 21);
  AddItem(*course, QStringLiteral("1420"), 64);  // deciduous: marked at the permanent cell of 24
  AddItem(*course, QStringLiteral("1420"), 83);
  AddItem(*course, QStringLiteral("3601"), 0);
  AddItem(*course, QStringLiteral("3601"), 0);
  AddItem(*course, QStringLiteral("4401"), 0, true);
  AddItem(*course, QStringLiteral("1502"), 36, true);
  course->AddScheduleAdjustment(-2, 0);
  TDentist dentist;
  dentist.Name = QStringLiteral("J Brown");
  dentist.NHSNumber = QStringLiteral("12345");

  TGP17June2013Layout layout;
  layout.SetData(patient, course, &dentist, 84.2);

  QJsonArray teeth;
  // The cast through uint8_t keeps a byte above 127 from becoming a negative number in the JSON.
  for (char b : course->GetTeethData()) teeth.append(static_cast<int>(static_cast<uint8_t>(b)));
  const QJsonObject personal{
      {"Surname", "DBOIS"}, {"Forename", "ANNE-MARIE"}, {"DOB", "01 02 1990"}, {"SexFemale", "F"},
      {"ChiNumber", "0102901240"}, {"PreviousSurname", "GRANT"}, {"Address1", "1 HIGH STREET"},
      {"Address2", "ARVALE"}, {"Postcode", "KY1  2AB"}};
  QJsonObject paperTexts = personal;
  const std::pair<const char*, const char*> course_[] = {
      {"RegistrationDate", "05032024"}, {"CompletionDate", "09042024"}, {"CpitnUpper", "1*3"},
      {"CpitnLower", "45-"}, {"SmallRadiographs", "02"}, {"TotalPounds", "  84"}, {"TotalPence", "20"}};
  for (const auto& [name, text] : course_) paperTexts[name] = text;
  const QJsonObject paper{
      {"layout", "june2013"},
      {"texts", paperTexts},
      {"checks", QJsonArray{"SpecialNeeds", "Exam", "ModelsAvailable"}},
      {"stamp", QJsonArray{"J Brown", "2 Shore Road", "Arvale", "12345"}},
      {"claimRows", QJsonArray{Row("1401", {16, 21}), Row("1420", {64, 83})}},
      {"otherRows", QJsonArray{QJsonArray{"1502", "36", true}, QJsonArray{"3601", "02", false},
                               QJsonArray{"4401", "01", true}}},
      {"teeth", teeth}};
  // The GP17PR case is drawn with all parts chosen and should still show no more than these three
  // texts, so the form type limits what the parts allow.
  const QJsonObject edi{{"layout", "june2013"},
                        {"texts", QJsonObject{{"Surname", "DBOIS"}, {"Forename", "ANNE-MARIE"}, {"DOB", "01 02 1990"}}}};
  QJsonObject personalOnly{{"layout", "june2013"},
                           {"texts", personal},
                           {"checks", QJsonArray{"SpecialNeeds", "Exam", "ModelsAvailable"}}};
  struct Case {
    const char* what;
    TGP17Type type;
    TGP17PrintOptions parts;
    QJsonObject expect;
  };
  const Case cases[] = {
      {"everything on the GP17-1", gp17_1, TGP17PrintOptions{poPersonal, poStamp, poTreatment}, paper},
      {"the GP17PR", gp17PR, GP17AllParts, edi},
      {"personal details only", gp17_1, TGP17PrintOptions{poPersonal}, personalOnly},
  };
  for (const Case& c : cases) {
    const QString pdf = path(QString::fromLatin1(c.what).replace(u' ', u'_') + QStringLiteral(".pdf"));
    gp17test::PrintToPdf(pdf, [&](QPainter& painter) {
      layout.Draw(painter, c.type, c.parts, gp17test::PdfScaling);
    });
    // GTEST_SKIP returns from the whole test, so the cases after this one are not drawn or checked
    // either.
    if (!gp17test::UsesLiberationSans(pdf)) GTEST_SKIP() << "the text is not in Liberation Sans";
    const QString faults = gp17test::Check(pdf, c.expect);
    EXPECT_TRUE(faults.isEmpty()) << c.what << ":\n" << faults.toStdString();
  }
}

}  // namespace
