/*
 * Stores two patients with the same payments but different opening balances, then pictures the
 * payments page for both, two dialogs and a printed receipt. It sets up its own data server,
 * dental factory, fake mediator and tabs, which the helpers reach through the global accessors, so
 * they must be in place before a helper is called. The window pictures are taken from live forms.
 * The receipt goes a longer way: template file, PDF printer, then the pdftoppm program, which must
 * be installed.
 */
#include "patient/screenshots/PaymentsScreenshots.h"

#include "dataserver/TarvisServer.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/DentalPatientFrm.h"
#include "patient/OpeningBalanceFrm.h"
#include "patient/PaymentDetailsFrm.h"
#include "patient/PaymentReceipt.h"
#include "patient/PaymentsFrm.h"
#include "platform/Windows1252.h"
#include "ui/HtmlOutput.h"
#include "ui/Pictures.h"
#include "ui/testsupport/FakeReportDialogs.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>

#include <cstdio>

namespace {

// The sample practice's receipt, as a practice might keep it (Windows-1252).
const char* const ReceiptTemplate =
    "<html><body>\r\n"
    "<p align=\"right\">%8:s</p>\r\n"
    "<h2>Receipt</h2>\r\n"
    "<p>%0:s</p>\r\n"
    "<p>%1:s<br>%2:s<br>%3:s<br>%4:s<br>%5:s<br>%6:s</p>\r\n"
    "<p>Received with thanks: <b>\xA3%7:.2f</b></p>\r\n"
    "<p><i>100%% of this payment has been allocated to your account.</i></p>\r\n"
    "</body></html>\r\n";

// A positive opening balance is money owed and a negative one is credit. The & in the surname and
// the <2> in the address have a meaning in HTML, so a receipt that did not escape them would lose
// or garble text.
int32_t samplePatient(IDataServer& server, double openingBalance) {
  auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
  patient->SetTitle(QStringLiteral("Mrs"));
  patient->SetForename(QStringLiteral("Jean"));
  patient->SetSurname(QStringLiteral("Fraser & Son"));
  patient->SetAddress(QStringLiteral("Flat <2>\r\n14 Tay Street\r\nPerth"));
  patient->SetPostcode(QStringLiteral("PH1 5LQ"));
  patient->SetDentist(1);
  patient->SetOpeningBalance(openingBalance);
  server.Save(patient, false);
  return patient->GetID();
}

// The amounts come to 213.60, with the refund entered as -10. Taken off an opening balance of 250,
// that leaves 36.40 owing; from -15.50 the credit grows to 229.10. Larger payments could turn the
// first patient's debt into a credit, and the two page pictures would no longer differ as
// intended.
void addPayments(int32_t patientID) {
  TDentalPatientBundle bundle;
  bundle.LoadPatient(patientID);
  auto payments = bundle.GetOrCreatePayments();
  // Staff 9 and fee scale 0 in the last row match nothing: the practice below has staff 1 and 2,
  // and fee scales 1 (NHS) and 2 (Private). That row shows how the page deals with unknown
  // numbers.
  const struct {
    TDateTime date;
    TPaymentType type;
    int32_t staff;
    double amount;
    uint8_t feeScale;
    const char* comments;
  } items[] = {
      {EncodeDate(2023, 11, 6), TPaymentType::ptCash, 1, 20, 1, "Examination"},
      {EncodeDate(2023, 11, 20), TPaymentType::ptCreditCard, 1, 48.6, 1, "UR6 filling"},
      {EncodeDate(2024, 2, 20), TPaymentType::ptSwitch, 2, 35, 2, "Hygienist visit"},
      {EncodeDate(2024, 2, 27), TPaymentType::ptRefund, 2, -10, 2, "Overpaid"},
      {EncodeDate(2024, 3, 5), TPaymentType::ptCheque, 9, 120, 0, "Crown deposit"},
  };
  for (const auto& item : items) {
    auto payment = payments->AddPayment();
    payment->SetDate(item.date);
    payment->SetPaymentType(item.type);
    payment->SetStaffID(item.staff);
    payment->SetAmount(item.amount);
    payment->SetFeeScaleID(item.feeScale);
    payment->SetComments(QString::fromUtf8(item.comments));
  }
  // Needed because savePagePicture and saveReceiptPicture load the patient again by ID.
  bundle.Save();
}

// Opens the whole patient window on its payments page. The second row is selected once the window
// has been shown and its events handled, and just when there are at least two rows.
bool savePagePicture(int32_t patientID, const QDir& folder, const QString& name) {
  std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
  form->SetPatientID(patientID);
  form->resize(760, 420);
  form->ShowTab(TPaymentsForm::Caption);
  form->show();
  QApplication::processEvents();
  if (auto* page = dynamic_cast<TPaymentsForm*>(form->TabFormOf(TPaymentsForm::Caption)))
    if (page->Rows().rowCount() > 1) page->ListView()->setCurrentIndex(page->Rows().index(1, 0));
  const bool ok = SaveWindowPicture(*form, folder.filePath(name));
  form->hide();
  return ok;
}

// The receipt of the patient's fourth payment printed to a PDF, and its first page
// as a picture through pdftoppm.
bool saveReceiptPicture(int32_t patientID, const QDir& folder, const QString& home) {
  // QFile::open creates no folders, so the template's folder must exist by now; if the file can't
  // be opened, no receipt is made.
  QFile file(ReceiptTemplateFileName());
  if (!file.open(QIODevice::WriteOnly)) return false;
  // Writes the bytes as they are, up to the terminating null, so the pound sign stays the single
  // byte A3. The holders in the template carry argument numbers, which is why %8:s can stand first
  // on the page.
  file.write(ReceiptTemplate);
  file.close();
  TDentalPatientBundle bundle;
  bundle.LoadPatient(patientID);
  const QString pdf = home + QStringLiteral("/receipt.pdf");
  {
    // The PDF printer's file for the receipt is the one answered to its save dialog.
    testsupport::ScopedReportDialogs dialogs;
    dialogs.dialogs->saveAnswer.FileName = pdf;
    // The printer first gets a different file name. The receipt reaches receipt.pdf only if
    // printing takes up the name answered by the fake save dialog; otherwise pdftoppm finds no
    // such file and the picture fails.
    CurrentPrinter().setOutputFormat(QPrinter::PdfFormat);
    CurrentPrinter().setOutputFileName(home + QStringLiteral("/printed-before.pdf"));
    PrintReceipt(*bundle.GetPayments()->GetPayment(1), *bundle.GetDentalPatient(),
                 Mediator()->GetPracticePreferences()->GetPracticeAddress().ToStringList());
  }
  QProcess process;
  const QString stem = home + QStringLiteral("/receipt");
  // With -singlefile the output is the stem plus .png, without a page number, which is the name
  // copied below.
  process.start(QStringLiteral("pdftoppm"),
                {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("60"), QStringLiteral("-singlefile"),
                 pdf, stem});
  // Waits up to two minutes. waitForFinished also returns false when the program could not be
  // started, so a missing pdftoppm ends here too.
  if (!process.waitForFinished(120000) || process.exitCode() != 0) {
    std::fprintf(stderr, "patient_screenshots: pdftoppm did not make the receipt's picture\n");
    return false;
  }
  const QString target = folder.filePath(QStringLiteral("receipt.png"));
  // QFile::copy refuses to overwrite, so a picture from an earlier run has to be removed first.
  QFile::remove(target);
  if (!QFile::copy(stem + QStringLiteral(".png"), target)) return false;
  std::printf("%s\n", qPrintable(target));
  return true;
}

}  // namespace

bool SavePaymentsPictures(const QDir& folder) {
  // Declared outside the try block so that the folder outlives the server, whose data file lies in
  // it.
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("ARVALE_HOME");
  qputenv("ARVALE_HOME", home.path().toUtf8());
  QDir(home.path()).mkpath("Server");
  bool ok = true;
  try {
    RegisterTarvisServerClasses();
    TTarvisServerOptions options;
    options.Version = QStringLiteral("1.0.0");
    auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options);
    SetDataServer(server);
    // The factory of the pictures before (released with their mediator) is gone.
    const auto previousFactory = SetDentalFactory(std::make_shared<TDentalFactory>());
    auto mediator = std::make_shared<testsupport::TFakeMediator>();
    auto staff = std::make_shared<TStaff>();
    TStaffMember* dentist = staff->NewDentist();
    // The IDs are set by hand because the sample patients and payments refer to staff 1 and 2.
    dentist->ID = 1;
    dentist->Name = QStringLiteral("Ann Fraser");
    TStaffMember* hygienist = staff->NewHygienist();
    hygienist->ID = 2;
    hygienist->Name = QStringLiteral("Cara Stewart");
    mediator->staff = staff;
    mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
    mediator->prefs->SetPracticeAddress(
        TStringList(QStringList{"Tayside Dental Care", "3 South Street", "Perth PH2 8PG", "Tel. 01738 000000"}));
    const auto previousMediator = SetMediator(mediator);
    auto tabs = std::make_shared<TPatientTabs>();
    // The payments page is the one tab registered, so the patient window has no other page here.
    RegisterPaymentsTab(*tabs);
    const auto previousTabs = SetPatientTabs(tabs);

    // One patient who owes (red), one in credit (green).
    const int32_t owes = samplePatient(*server, 250);
    addPayments(owes);
    const int32_t inCredit = samplePatient(*server, -15.5);
    addPayments(inCredit);
    ok = savePagePicture(owes, folder, QStringLiteral("payments-page.png")) && ok;
    ok = savePagePicture(inCredit, folder, QStringLiteral("payments-page-credit.png")) && ok;
    {
      // The bundle is declared before the dialog and so is destroyed after it, keeping the
      // payment's owner alive while the dialog is open.
      TDentalPatientBundle bundle;
      bundle.LoadPatient(owes);
      TPaymentDetailsForm dialog;
      dialog.SetPayment(bundle.GetPayments()->GetPayment(3));
      ok = SaveWindowPicture(dialog, folder.filePath(QStringLiteral("payment-dialog.png"))) && ok;
    }
    {
      TOpeningBalanceForm dialog;
      // The same figure as the opening balance of the patient who owes.
      dialog.SetBalance(250);
      ok = SaveWindowPicture(dialog, folder.filePath(QStringLiteral("opening-balance-dialog.png"))) && ok;
    }
    // Comes after addPayments, as the receipt is made from a stored payment.
    ok = saveReceiptPicture(owes, folder, home.path()) && ok;
    SetPatientTabs(previousTabs);
    SetMediator(previousMediator);
    SetDentalFactory(previousFactory);
    SetDataServer(nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "patient_screenshots: payments: %s\n", e.what());
    ok = false;
  }
  // Runs after success and after a caught exception alike, so the next set of pictures does not
  // inherit this temporary folder.
  if (oldHome.isEmpty())
    qunsetenv("ARVALE_HOME");
  else
    qputenv("ARVALE_HOME", oldHome);
  return ok;
}
