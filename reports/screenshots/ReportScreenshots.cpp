// Draws the report windows as a user sees them, at the size they open at, over a small
// sample practice (a data file in a temporary folder): the payments list and its page,
// the failed-to-return list and its page, the recalls and the money due. Saves PNG
// files for people to look at.
//   reports_screenshots <folder>

#include "ui/Pictures.h"
#include "dataserver/TarvisServer.h"
#include "model/DentalPatient.h"
#include "model/PaymentsUnit.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "reports/FailedToReturnFrm.h"
#include "reports/MoneyDueFrm.h"
#include "reports/PaymentsReceivedFrm.h"
#include "reports/Recalls2Frm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// The ID given here is what a patient's dentist and a payment's staff ID refer to, so the numbers
// in fillPractice must agree.
void addMember(TStaffMember* member, int32_t id, const char* name, const char* initials) {
  member->ID = id;
  member->Name = QString::fromUtf8(name);
  member->SetInitials(QString::fromUtf8(initials));
}

// Gives the mediator its staff and preferences, then saves eight patients with two payments each.
// Dates count back from today, so the reports' periods find rows on whatever day the program runs.
void fillPractice(TTarvisLocalServer& server, testsupport::TFakeMediator& mediator) {
  auto staff = std::make_shared<TStaff>();
  addMember(staff->NewDentist(), 1, "Alice Dent", "AD");
  addMember(staff->NewDentist(), 3, "Bob Drill", "BD");
  addMember(staff->NewHygienist(), 2, "Hugh Gene", "HG");
  mediator.staff = staff;
  mediator.prefs->SetFailedMonths(3);
  TStrings& names = mediator.prefs->GetFeeScaleNames();
  names.Clear();
  names.Add(QStringLiteral("Private"));
  names.Add(QStringLiteral("Denplan"));
  const char* surnames[] = {"Adams", "O'Brien & <Sons>", "Campbell", "Douglas", "Fraser", "Grant", "Hamilton", "Irvine"};
  const TDateTime today = Date();
  int code = 1000;
  for (int i = 0; i < 8; ++i) {
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetTitle(i % 2 ? QStringLiteral("Mrs") : QStringLiteral("Mr"));
    patient->SetForename(QStringList{"Ann", "Ben", "Cath", "Dan"}[i % 4]);
    patient->SetSurname(QString::fromUtf8(surnames[i]));
    patient->SetCode(++code);
    // Patients 0 to 4 go to Alice (1) and 5 to 7 to Bob (3), so both dentists have rows.
    patient->SetDentist(static_cast<uint8_t>(i < 5 ? 1 : 3));
    // Patient 4 gets 0, a last visit not recorded. The others lie 150 (i = 0) to 290 days back (i
    // = 7), further than the three failed months set above reach.
    patient->SetLastVisit(i == 4 ? 0 : today - 150 - 20 * i);
    patient->SetOpenCoursesCount(1);
    patient->SetRecallFlags(1);
    patient->SetRecallDate(today + 30 + 3 * i);
    patient->SetDOB(EncodeDate(1950 + 5 * i, 1 + i, 10 + i));
    patient->SetHomePhone(QStringLiteral("0131 555 %1").arg(1000 + i));
    TPatientTotals totals{};
    totals[1] = 20.0 + 7.5 * i;
    totals[3] = 20.0 + 7.5 * i;
    patient->SetTotals(totals, 10.0 + 5 * i);
    // Saved before the payments are built, because they link to the patient by its ID.
    server.Save(patient, false);
    auto payments = std::make_shared<TPayments>();
    payments->SetLinkID(patient->GetID());
    for (int j = 0; j < 2; ++j) {
      auto payment = payments->AddPayment();
      // The first payment goes to the patient's own dentist, the second to the hygienist (2), who
      // has no patients of her own here.
      payment->SetStaffID(j == 0 ? patient->GetDentist() : 2);
      // The remainder keeps the dates recent: i = 3 gives 9 and 10 days ago, i = 4 starts again at
      // 0 and 1.
      payment->SetDate(today - (i * 3 + j) % 12);
      payment->SetAmount(12.5 + 10 * i + j);
      payment->SetPaymentType(static_cast<TPaymentType>((i + j) % 4));
      payment->SetFeeScaleID(static_cast<uint8_t>(j));
    }
    server.Save(payments, false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede QApplication, which picks its platform plugin when constructed. A platform
  // already set in the environment is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home, settings;
  // Both folders are temporary and vanish when main returns, so a run leaves the user's own data
  // and settings alone. They are set before the server asks for its data file name.
  qputenv("ARVALE_HOME", home.path().toLocal8Bit());
  qputenv("ARVALE_SETTINGS", settings.path().toLocal8Bit());
  QApplication app(argc, argv);
  QDir folder;
  // A code other than 0 ends the program with that code before any data file is made.
  if (const int code = OpenPicturesFolder(argc, argv, folder)) return code;
  RegisterTarvisServerClasses();
  QDir().mkpath(home.filePath(QStringLiteral("Server")));
  TTarvisServerOptions options;
  options.Version = QStringLiteral("1.0.0");
  auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
  SetDataServer(server);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  SetMediator(mediator);
  fillPractice(*server, *mediator);

  // Each save stands to the left of "&& ok", so a failed picture still lets the later ones be
  // drawn while the failure is remembered for the exit code.
  bool ok = true;
  {
    auto form = NewReportForm<TPaymentsReceivedForm>();
    form->AllBtn()->click();
    ok = SaveWindowPicture(*form, folder.filePath(QStringLiteral("report-payments-list.png"))) && ok;
    form->CheckBox1()->click();
    ok = SaveWindowPicture(*form, folder.filePath(QStringLiteral("report-payments-page.png"))) && ok;
  }
  {
    auto form = NewReportForm<TFailedToReturnForm>();
    form->AllBtn()->click();
    ok = SaveWindowPicture(*form, folder.filePath(QStringLiteral("report-failed-list.png"))) && ok;
    form->PreviewCheckBox()->click();
    ok = SaveWindowPicture(*form, folder.filePath(QStringLiteral("report-failed-page.png"))) && ok;
  }
  {
    auto form = NewReportForm<TRecalls2Form>();
    form->AllBtn()->click();
    ok = SaveWindowPicture(*form, folder.filePath(QStringLiteral("report-recalls.png"))) && ok;
  }
  {
    auto form = NewReportForm<TMoneyDueForm>();
    form->AllBtn()->click();
    ok = SaveWindowPicture(*form, folder.filePath(QStringLiteral("report-money-due.png"))) && ok;
  }
  // The forms have gone with their blocks by now. The global mediator and server are cleared
  // first, then the local reference is dropped, while the temporary folder still exists.
  SetMediator(nullptr);
  SetDataServer(nullptr);
  server.reset();
  return ok ? 0 : 1;
}
