// The payments page, the payment dialog and the opening-balance dialog over a real
// practice data file: what the list shows of each payment, payments and refunds added
// and cancelled, amounts refused, the money displays and their colours, the opening
// balance, and receipts printed to a PDF from the practice's template.

#include "PatientPagesTestSupport.h"

#include "patient/DefaultTemplates.h"
#include "model/Treatments.h"
#include "patient/DentalPatientFrm.h"
#include "patient/NoteDetailsFrm.h"
#include "patient/OpeningBalanceFrm.h"
#include "patient/PaymentDetailsFrm.h"
#include "patient/PaymentsFrm.h"
#include "patient/TreatmentObservers.h"
#include "platform/Windows1252.h"
#include "ui/NameControls.h"
#include "ui/StringGrid.h"
#include "ui/WindowsColors.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace {

using pagestest::PracticeTest;

// Runs the external pdftotext tool over a printed file and returns its text; "-" as the output
// name sends the text to standard output, and -layout keeps the lines as they stand on the page.
// The tool has to be on the path. If it cannot be started or takes over a minute, the result is an
// empty string, so the caller's search for an expected text fails.
QString pdfText(const QString& file) {
  QProcess process;
  process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file, QStringLiteral("-")});
  if (!process.waitForFinished(60000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The numbers are Windows colours, with red in the lowest byte: 0x0000FF is pure red and 0x008000
// is the half-bright green with components 0, 128, 0.
const QColor Red = ColorToQColor(0x0000FF);
const QColor Green = ColorToQColor(0x008000);

// One payment to be put in the store. The amount carries its sign, so a refund of 25 is written as
// -25. A staff ID of 0 means unallocated. The fee scale counts from 1 into the names added in
// SetUp, with 0 for none: 1 is Private, 2 is Denplan and 7 is past the end.
struct StoredPayment {
  TDateTime date;
  TPaymentType type;
  int32_t staffID;
  double amount;
  uint8_t feeScale;
  const char* comments;
};

// Adds fee scales, a practice address, a receipt template and a PDF printer to the practice, with
// helpers that store a patient and open the payments page over it. The usual path is to store,
// load a fresh bundle by the returned ID, build the page, and then press its buttons with
// RunDialog standing in for the modal dialog. Errors that reach the application's handler gather
// in handled, and questions put to the user in ui->messages.
class PaymentsPageTest : public PracticeTest {
protected:
  void SetUp() override {
    PracticeTest::SetUp();
    // The order counts: a payment's fee scale ID is the position in this list plus one, so Private
    // is 1 and Denplan is 2.
    TStrings& names = mediator->prefs->GetFeeScaleNames();
    names.Add(QStringLiteral("Private"));
    names.Add(QStringLiteral("Denplan"));
    // The ampersand and angle brackets are there for the receipts: placed unescaped in the HTML
    // page, "<High>" would be read as a tag and vanish from the print.
    TStrings& address = mediator->prefs->GetPracticeAddress();
    address.Add(QStringLiteral("Smile & Co Dental"));
    address.Add(QStringLiteral("12 <High> Street"));
    address.Add(QStringLiteral("Perth PH1 5AA"));
  }
  // A stored patient of dentist 1 with the payments, in stored order (none: no
  // payments container).
  int32_t storePatientWithPayments(std::initializer_list<StoredPayment> items, double openingBalance = 0) {
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
    patient->SetTitle(QStringLiteral("Mrs"));
    patient->SetForename(QStringLiteral("Ann"));
    patient->SetSurname(QStringLiteral("Smith & Jones"));
    // Markup characters, Windows line ends and two blank lines at the end, so that the receipt
    // tests can tell whether the address is escaped and split into its lines. Four lines have
    // text; the postcode is kept apart from them.
    patient->SetAddress(QStringLiteral("Flat <b>2</b>\r\n1 Tay Street\r\nc/o <Jones>\r\nPerth\r\n\r\n"));
    patient->SetPostcode(QStringLiteral("PH2 8AB"));
    patient->SetDentist(1);
    patient->SetOpeningBalance(openingBalance);
    // The ID is read after the save, because the bundle below finds the patient in the store by
    // that ID.
    server->Save(patient, false);
    const int32_t id = patient->GetID();
    // Leaving here keeps the patient without a payments container, which the page treats
    // differently from an empty one: the total paid is blank for the former and £0.00 for the
    // latter. A test that wants the empty container calls GetOrCreatePayments itself.
    if (items.size() == 0) return id;
    auto bundle = bundleOf(id);
    auto payments = bundle->GetOrCreatePayments();
    for (const StoredPayment& item : items) {
      auto payment = payments->AddPayment();
      payment->SetDate(item.date);
      payment->SetPaymentType(item.type);
      payment->SetStaffID(item.staffID);
      payment->SetAmount(item.amount);
      payment->SetFeeScaleID(item.feeScale);
      payment->SetComments(QString::fromUtf8(item.comments));
    }
    // Callers get the ID and not this bundle, so what they load afterwards is what the store kept
    // and not the objects filled in here.
    bundle->Save();
    return id;
  }
  // Builds the page without a parent, so the returned pointer is its owner, and gives it the
  // bundle afterwards. Several tests pass a temporary bundle, so the page has to keep its own
  // share of it for as long as it lives.
  std::unique_ptr<TPaymentsForm> pageOver(const std::shared_ptr<IPatientBundle>& bundle) {
    std::unique_ptr<TPaymentsForm> page(TPatientTabForm::CreateTabForm<TPaymentsForm>(nullptr, nullptr));
    page->SetBundle(bundle);
    return page;
  }
  // Reads a row through the model's display role, which is what the list view draws. ListViewData
  // is another way to the same texts, and the list test compares both.
  QStringList cellsOf(const TPaymentsForm& page, int row) const {
    QStringList cells;
    for (int column = 0; column < page.Rows().columnCount(); ++column)
      cells << page.Rows().data(page.Rows().index(row, column), Qt::DisplayRole).toString();
    return cells;
  }
  // This and fontColour read the palette, not the pixels, so they work on a page that was never
  // shown. Whether the colour is really painted is checked by TheWindowDrawsTheMoneyColours.
  static QColor background(const QLabel* panel) { return panel->palette().color(QPalette::Window); }
  static QColor fontColour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }
  // The match is exact and case-sensitive. An unknown text gives -1, which setCurrentIndex takes
  // as no selection, so a misspelt name in a test table clears the combo without an error here.
  static int comboIndexOf(const QComboBox* combo, const QString& text) { return combo->findText(text); }

  QString templatePath() const { return path(QStringLiteral("Templates/Receipts/Receipt.htm")); }
  // Creates the folder if needed and replaces a template already there. The assertion leaves this
  // helper and not the calling test, so after a failed open the test still runs on, with the
  // failure recorded.
  void writeTemplate(const QByteArray& bytes) {
    QDir().mkpath(path(QStringLiteral("Templates/Receipts")));
    QFile file(templatePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  // The practice's receipt in Windows-1252, with "£" and a doubled percent sign.
  void writeGoodTemplate() {
    // Nine values fill this page in order: the date, the patient's name, five lines for the
    // address and postcode, the amount, and the practice's address. The amount is the only one
    // that is a number, hence %.2f. The doubled percent sign must come out as "100%".
    writeTemplate(Windows1252::encode(QStringLiteral(
        "<html><body><p>Receipt of %s</p><p>%s</p><p>%s<br>%s<br>%s<br>%s<br>%s</p>"
        "<p>Received with thanks: \u00a3%.2f (100%% of the amount)</p><p>%s</p></body></html>")));
  }
  // The current printer is the PDF printer that wrote another document; the receipt's
  // own file, `name`, is the answer to its save dialog.
  QString printToPdf(const QString& name) {
    // Call this before the click that prints. The printer is left pointing at another file, so a
    // receipt found under the returned path got there through the save dialog's answer and not
    // through the printer's old setting.
    const QString pdf = path(name);
    CurrentPrinter().setOutputFormat(QPrinter::PdfFormat);
    CurrentPrinter().setOutputFileName(path(QStringLiteral("printed-before.pdf")));
    dialogs.dialogs->saveAnswer.FileName = pdf;
    return pdf;
  }
};

// ---------------------------------------------------------------------------------
// The list

TEST_F(PaymentsPageTest, TheListShowsEachStoredPaymentWithoutIndexingPastATable) {
  // Two payments share a date so that the list's order for equal dates shows as well; the expected
  // rows stand in the order in which the payments were stored.
  const TDateTime march5 = EncodeDate(2024, 3, 5);
  const int32_t id = storePatientWithPayments({
      {march5, TPaymentType::ptCreditCard, 1, 12.5, 0, "Card"},
      {march5, TPaymentType::ptRefund, 2, -25, 1, "Overpaid"},
      {EncodeDate(2024, 3, 6), TPaymentType::ptCash, 0, 40, 2, "Cash & change"},
      {EncodeDate(2024, 3, 7), TPaymentType::ptCheque, DepartedID, 1234.567, 7, ""},
  });
  // One the store would refuse, as an import might leave it in memory.
  auto bundle = bundleOf(id);
  // Added to the loaded bundle and never saved. Every field is at an edge: type 12 is past the ten
  // named types, 255 is the largest fee scale the byte can hold, and 0.004 rounds to nothing.
  auto odd = bundle->GetPayments()->AddPayment();
  odd->SetDate(0);
  odd->SetPaymentType(TPaymentType(12));
  odd->SetStaffID(3);
  odd->SetAmount(0.004);
  odd->SetFeeScaleID(255);
  odd->SetComments(QStringLiteral("Imported"));
  auto page = pageOver(bundle);
  ASSERT_EQ(page->Rows().rowCount(), 5);
  // Amounts are shown with two decimals, so 1234.567 becomes 1234.57 and 0.004 becomes 0.00, and a
  // refund keeps its minus sign. Staff ID 0 reads "Unallocated", while fee scale 0 is left blank.
  const QStringList expected[] = {
      {"05-Mar-2024", "Credit Card", "Alice Dent", "12.50", "", "Card"},
      {"05-Mar-2024", "Refund", "Hugh Gene", "-25.00", "Private", "Overpaid"},
      {"06-Mar-2024", "Cash", "Unallocated", "40.00", "Denplan", "Cash & change"},
      // A member since removed shows the ID; a fee scale past the names says so.
      {"07-Mar-2024", "Cheque", "*9", "1234.57", "<no fee scale 7>", ""},
      // A hidden member still has a name; a type past the names and a date of 0 are empty.
      {"", "", "Bob Drill", "0.00", "<no fee scale 255>", "Imported"},
  };
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(cellsOf(*page, row), expected[row]) << row;
    EXPECT_EQ(page->ListViewData(row), expected[row]) << row;
  }
  const QStringList headers = {"Date", "Payment Method", "Allocated to", "Amount", "Fee Scale", "Comments"};
  for (int column = 0; column < headers.size(); ++column)
    EXPECT_EQ(page->Rows().headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), headers[column]);
  // Column 3 is the amount, which is aligned to the right so that the decimal points line up.
  const QVariant alignment = page->Rows().data(page->Rows().index(0, 3), Qt::TextAlignmentRole);
  EXPECT_TRUE(alignment.value<Qt::Alignment>().testFlag(Qt::AlignRight));
  // The total adds the unrounded amounts and is rounded once for display: 12.5 - 25 + 40 +
  // 1234.567 + 0.004 = 1262.071, shown as 1262.07.
  EXPECT_EQ(page->TotalPaidLabel()->text(), "\u00a31262.07");
  EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();

  // Drawn as the user sees it: every row painted, nothing raised.
  page->resize(700, 300);
  page->show();
  // Lets the pending show and paint events run before the grab below, so that errors raised while
  // drawing have reached handled by the time it is checked again.
  QApplication::processEvents();
  (void)page->grab();
  EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
}

TEST_F(PaymentsPageTest, APatientWithoutPaymentsShowsAnEmptyListAndNoTotalPaid) {
  // ID 0 is loaded as well, without any patient having been stored for it, so the page must also
  // cope with a bundle that found nothing.
  for (const int32_t id : {storePatientWithPayments({}), int32_t(0)}) {
    auto page = pageOver(bundleOf(id));
    EXPECT_EQ(page->Rows().rowCount(), 0) << id;
    // Blank and not £0.00: without a payments container there is no total to show.
    EXPECT_TRUE(page->TotalPaidLabel()->text().isEmpty()) << id;
    // Nothing to print without a chosen row.
    page->PrintReceiptButton()->click();
    EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
  }
}

// ---------------------------------------------------------------------------------
// Adding payments and refunds

TEST_F(PaymentsPageTest, PaymentsAndRefundsThroughTheDialogAndTheAmountsItRefuses) {
  // The text of a failed number conversion; the case's error field supplies what replaces %1,
  // which is the input exactly as typed.
  const QString Conversion = QStringLiteral("'%1' is not a valid floating point value");
  // A case with empty cells is one the dialog refuses. The error field holds the whole message
  // when boxed is true, and just the offending text otherwise. The payment type is cast straight
  // to a combo index, so the enumeration and the combo must keep the same order.
  const struct Case {
    const char* amount;
    TPaymentType type;
    int32_t staffID;
    const char* feeScale;
    const char* error;    // what the user is told ("" for nothing)
    bool boxed;           // told in the dialog's own box, else through the handler
    double stored;        // the amount stored when accepted
    QStringList cells;    // the new row's cells when accepted
  } cases[] = {
      {"12.50", TPaymentType::ptCreditCard, 2, "Denplan", "", false, 12.5,
       {"15-Mar-2024", "Credit Card", "Hugh Gene", "12.50", "Denplan", "typed & kept"}},
      {" 25 ", TPaymentType::ptRefund, 1, "None", "", false, -25,
       {"15-Mar-2024", "Refund", "Alice Dent", "-25.00", "", "typed & kept"}},
      {"-25", TPaymentType::ptRefund, 1, "None", "Please enter the refund as a positive amount", true, 0, {}},
      {"abc", TPaymentType::ptCash, 1, "None", "abc", false, 0, {}},
      {"12,50", TPaymentType::ptCash, 1, "None", "12,50", false, 0, {}},
      {"1e999", TPaymentType::ptCash, 1, "None", "1e999", false, 0, {}},
      {"nan", TPaymentType::ptCash, 1, "None", "nan", false, 0, {}},
      {"inf", TPaymentType::ptCash, 1, "None", "inf", false, 0, {}},
      {"", TPaymentType::ptCash, 1, "None", "", false, 0, {}},
  };
  const int32_t id = storePatientWithPayments({{EncodeDate(2024, 1, 9), TPaymentType::ptCash, 1, 10, 0, "first"}});
  auto bundle = bundleOf(id);
  auto page = pageOver(bundle);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    handled.clear();
    // Messages and handled errors pile up from case to case, so both are emptied for the checks
    // below to see this case alone.
    ui->messages.clear();
    const int rowsBefore = page->Rows().rowCount();
    // The last ID is noted before the dialog because it rises even when the payment is refused.
    const int32_t lastIDBefore = std::dynamic_pointer_cast<TPayments>(bundle->GetPayments())->GetLastID();
    bool accepted = false;
    bool focusOnAmount = false;
    ui->answers = {MessageButton::No};  // no receipt
    // Takes the place of the modal run: the page hands over the dialog it has filled in and acts
    // on the returned code. The OK button is already enabled at this point, because the new
    // payment was set before the dialog was run.
    page->RunDialog = [&](QDialog& dialog) {
      auto& details = dynamic_cast<TPaymentDetailsForm&>(dialog);
      EXPECT_TRUE(details.OKButton()->isEnabled());
      EXPECT_EQ(details.StaffCombo()->currentData().toInt(), 1);  // the patient's dentist
      details.PaymentTypeCombo()->setCurrentIndex(int(c.type));
      details.StaffCombo()->setCurrentIndex(details.StaffCombo()->findData(c.staffID));
      details.FeeScaleCombo()->setCurrentIndex(comboIndexOf(details.FeeScaleCombo(), QString::fromLatin1(c.feeScale)));
      details.AmountEdit()->setText(QString::fromLatin1(c.amount));
      details.CommentsEdit()->setText(QStringLiteral("typed & kept"));
      // The focus is moved off the amount on purpose, so that finding it there after OK proves
      // that the refusal moved it back.
      details.CommentsEdit()->setFocus();
      details.OKButton()->click();
      accepted = details.result() == QDialog::Accepted;
      // A widget's focusWidget is the child that last asked for the focus, so this works although
      // the dialog is never shown.
      focusOnAmount = details.focusWidget() == details.AmountEdit();
      // A refused OK leaves the dialog open in real use. Here it has to end somehow, so anything
      // but an acceptance is returned as if the user then cancelled.
      return details.result() == QDialog::Accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    page->AddButtonClick();
    auto payments = bundle->GetPayments();
    // The payment is created, and its ID taken, before the dialog runs. A refusal removes the
    // payment but does not hand the ID back, so the count of IDs goes up by one in every case.
    EXPECT_EQ(std::dynamic_pointer_cast<TPayments>(payments)->GetLastID(), lastIDBefore + 1);
    if (c.cells.isEmpty()) {
      EXPECT_FALSE(accepted);
      EXPECT_EQ(payments->PaymentCount(), rowsBefore);
      EXPECT_EQ(page->Rows().rowCount(), rowsBefore);
      // A negative refund is turned down in a message box of the dialog, with the focus put on the
      // amount. Text that is no finite number, such as "12,50", "1e999" or "nan", raises a
      // conversion error that goes to the application's handler instead.
      if (c.boxed) {
        EXPECT_EQ(ui->messageTexts(), QStringList{QString::fromLatin1(c.error)});
        EXPECT_EQ(ui->messages[0].kind, MessageKind::Error);
        EXPECT_TRUE(handled.isEmpty());
        EXPECT_TRUE(focusOnAmount);
      } else {
        EXPECT_EQ(handled, QStringList{Conversion.arg(QString::fromLatin1(c.error))});
        EXPECT_TRUE(ui->messages.empty());
      }
      continue;
    }
    EXPECT_TRUE(accepted);
    ASSERT_EQ(payments->PaymentCount(), rowsBefore + 1);
    // Payments are numbered from 0 and new ones go to the end, so the count before the addition is
    // the index of the added payment.
    auto added = payments->GetPayment(rowsBefore);
    // A refund is typed as a positive amount and stored negated: " 25 " is trimmed and kept as
    // -25.
    EXPECT_EQ(added->GetAmount(), c.stored);
    EXPECT_EQ(added->GetPaymentType(), c.type);
    EXPECT_EQ(added->GetStaffID(), c.staffID);
    // The date comes from the fixed clock, without its time of 10:30.
    EXPECT_EQ(added->GetDate(), EncodeDate(2024, 3, 15));
    EXPECT_EQ(page->Rows().rowCount(), rowsBefore + 1);
    EXPECT_EQ(cellsOf(*page, rowsBefore), c.cells);
    EXPECT_EQ(ui->messageTexts(), QStringList{"Do you want to print a receipt?"});
    EXPECT_EQ(ui->messages[0].buttons, MessageButton::Yes | MessageButton::No);
    EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
  }
  // 10 + 12.50 - 25.
  EXPECT_EQ(page->TotalPaidLabel()->text(), "\u00a3-2.50");
  // What the patient owes is the opening balance less the payments: 0 - (-2.50) = 2.50. A positive
  // balance is money due, so the panel shows it without "CR".
  EXPECT_EQ(bundle->GetDentalPatient()->GetOutstandingBalance(), 2.5);
  EXPECT_EQ(page->BalancePanel()->text(), "\u00a32.50");
}

TEST_F(PaymentsPageTest, CancelLeavesNoPaymentButTheRaisedLastIDAndOKInTheWindowStoresTheAddedOne) {
  // The registry belongs to this test alone, so the patient window gets just this one tab.
  RegisterPaymentsTab(*tabs);
  ASSERT_EQ(tabs->Count(), 1);
  EXPECT_EQ(tabs->Items(0).Caption, "Payments");
  // A patient without payments: Add makes the container, Cancel empties it again.
  const int32_t id = storePatientWithPayments({});
  std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
  form->SetPatientID(id);
  // The action runs inside the window's modal loop. A failed assertion returns from the lambda
  // only; showAnd then closes the window with 9, and the check for mrOk below fails too.
  const int result = showAnd(*form, [&] {
    auto* page = dynamic_cast<TPaymentsForm*>(form->TabFormOf(QStringLiteral("Payments")));
    ASSERT_NE(page, nullptr);
    auto bundle = std::dynamic_pointer_cast<IDentalPatientBundle>(page->Bundle());
    page->RunDialog = [](QDialog&) { return int(QDialog::Rejected); };
    page->AddButton()->click();
    auto payments = std::dynamic_pointer_cast<TPayments>(bundle->GetPayments());
    ASSERT_NE(payments, nullptr);
    EXPECT_EQ(payments->PaymentCount(), 0);
    // The container is empty again but remembers that ID 1 was given out, so the ID of a cancelled
    // payment is not used a second time.
    EXPECT_EQ(payments->GetLastID(), 1);
    EXPECT_EQ(page->Rows().rowCount(), 0);

    page->RunDialog = [](QDialog& dialog) {
      // Neither the staff member nor the date is touched here; the stored payment is later
      // expected to carry dentist 1, the patient's own, as preselected by the page.
      auto& details = dynamic_cast<TPaymentDetailsForm&>(dialog);
      details.AmountEdit()->setText(QStringLiteral("30"));
      details.PaymentTypeCombo()->setCurrentIndex(int(TPaymentType::ptSwitch));
      // Called directly, without a click; it sets the dialog's result, which the page then reads
      // from the returned code.
      details.OKButtonClick();
      return details.result();
    };
    ui->answers = {MessageButton::No};
    page->AddButton()->click();
    EXPECT_EQ(page->Rows().rowCount(), 1);
    EXPECT_EQ(page->ListViewData(0).value(1), "Debit Card");
    form->OKButton()->click();
  });
  EXPECT_EQ(result, TPatientForm::mrOk);
  // Loaded afresh from the store, so the checks below show what the window's OK wrote and not what
  // the page held in memory.
  auto stored = std::dynamic_pointer_cast<TPayments>(bundleOf(id)->GetPayments());
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->PaymentCount(), 1);
  EXPECT_EQ(stored->GetPayment(0)->GetAmount(), 30);
  EXPECT_EQ(stored->GetPayment(0)->GetStaffID(), 1);
  EXPECT_EQ(stored->GetPayment(0)->GetPaymentType(), TPaymentType::ptSwitch);
  // ID 1 went to the cancelled payment and ID 2 to the kept one.
  EXPECT_EQ(stored->GetLastID(), 2);
  // Nothing was charged and 30 was paid, so the balance is 30 in the patient's favour, which is
  // stored as a negative number.
  EXPECT_EQ(bundleOf(id)->GetDentalPatient()->GetOutstandingBalance(), -30);
}

TEST_F(PaymentsPageTest, TheDialogListsTheStaffAndScalesAndShowsAPaymentAsStored) {
  TPaymentDetailsForm dialog;
  EXPECT_EQ(dialog.windowTitle(), "Payment Details");
  EXPECT_EQ(dialog.Pages()->tabText(0), "Payment");
  const auto texts = [](const QComboBox* combo) {
    QStringList list;
    for (int i = 0; i < combo->count(); ++i) list << combo->itemText(i);
    return list;
  };
  // The position in this list is the type's numeric value, from Cash at 0 to Other at 9, so a new
  // type must be placed at the same point in both.
  EXPECT_EQ(texts(dialog.PaymentTypeCombo()), (QStringList{"Cash", "Cheque", "Credit Card", "Debit Card",
                                                             "StandingOrder", "Direct Debit", "Voucher", "Adjustment",
                                                             "Refund", "Other"}));
  // The visible dentists, then the visible hygienists.
  EXPECT_EQ(texts(dialog.StaffCombo()), (QStringList{"Alice Dent", "Hugh Gene"}));
  // Each item carries the staff ID as its data. Selection goes by this ID and not by position,
  // since hidden members leave gaps in the numbering.
  EXPECT_EQ(dialog.StaffCombo()->itemData(1).toInt(), 2);
  // "None" takes index 0, which makes the combo index equal to the fee scale ID.
  EXPECT_EQ(texts(dialog.FeeScaleCombo()), (QStringList{"None", "Private", "Denplan"}));
  EXPECT_FALSE(dialog.OKButton()->isEnabled());
  dialog.OKButtonClick();  // nothing without a payment
  EXPECT_NE(dialog.result(), QDialog::Accepted);

  // The shown fields are the expected combo indexes, with -1 for no selection. A value the combo
  // does not list, such as the departed member 9, fee scale 7 or type 12, must clear the selection
  // and not fall back to the first item. A stored refund of -25 is shown as 25.00, the way the
  // user would type it.
  const struct {
    TPaymentType type;
    int32_t staffID;
    double amount;
    uint8_t feeScale;
    int typeShown, staffShown, feeScaleShown;
    const char* amountShown;
  } cases[] = {
      {TPaymentType::ptRefund, 2, -25, 1, 8, 1, 1, "25.00"},
      {TPaymentType::ptCheque, DepartedID, 12.345, 7, 1, -1, -1, "12.35"},
      {TPaymentType(12), 0, 0, 0, -1, -1, 0, "0.00"},
  };
  // The same dialog serves all the cases, so SetPayment has to overwrite every control; a
  // selection left over from the case before would show up as a wrong index.
  for (const auto& c : cases) {
    auto payment = std::make_shared<TPayment>();
    payment->SetDate(EncodeDate(2024, 3, 5));
    payment->SetPaymentType(c.type);
    payment->SetStaffID(c.staffID);
    payment->SetAmount(c.amount);
    payment->SetFeeScaleID(c.feeScale);
    payment->SetComments(QStringLiteral("as stored"));
    dialog.SetPayment(payment);
    SCOPED_TRACE(c.amountShown);
    EXPECT_EQ(dialog.DatePicker()->date(), QDate(2024, 3, 5));
    EXPECT_EQ(dialog.PaymentTypeCombo()->currentIndex(), c.typeShown);
    EXPECT_EQ(dialog.StaffCombo()->currentIndex(), c.staffShown);
    EXPECT_EQ(dialog.FeeScaleCombo()->currentIndex(), c.feeScaleShown);
    EXPECT_EQ(dialog.AmountEdit()->text(), c.amountShown);
    EXPECT_EQ(dialog.CommentsEdit()->text(), "as stored");
    EXPECT_TRUE(dialog.OKButton()->isEnabled());
  }
  // OK on the last: no type chosen keeps the stored one, no staff member stores 0,
  // no fee scale stores 0.
  auto payment = std::make_shared<TPayment>();
  payment->SetPaymentType(TPaymentType::ptOther);
  payment->SetStaffID(DepartedID);
  payment->SetFeeScaleID(7);
  // Staff member 9 and fee scale 7 are not in the lists, so both combos open without a selection,
  // and OK reads that state back below.
  dialog.SetPayment(payment);
  dialog.PaymentTypeCombo()->setCurrentIndex(-1);
  dialog.DatePicker()->setDate(QDate(2024, 2, 29));
  dialog.OKButtonClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(payment->GetPaymentType(), TPaymentType::ptOther);
  EXPECT_EQ(payment->GetStaffID(), 0);
  EXPECT_EQ(payment->GetFeeScaleID(), 0);
  EXPECT_EQ(payment->GetDate(), EncodeDate(2024, 2, 29));
  // Taking the payment away puts the dialog back in its opening state, where OK has nothing to
  // write to.
  dialog.SetPayment(nullptr);
  EXPECT_FALSE(dialog.OKButton()->isEnabled());
}

// ---------------------------------------------------------------------------------
// Money displays and the opening balance

TEST_F(PaymentsPageTest, TheMoneyDisplaysShowDueInRedAndCreditInGreen) {
  // A positive balance is owed by the patient and a negative one is credit, shown without its sign
  // and followed by "CR". The colour goes with the amount as rounded to pence: 0.004 is above zero
  // but reads 0.00 and stays green, while 0.01 is red.
  const struct {
    double opening;
    const char* text;
    QColor colour;
  } cases[] = {
      {0.004, "\u00a30.00", Green},
      {-12.5, "\u00a312.50 CR", Green},
      {0.01, "\u00a30.01", Red},
      {0, "\u00a30.00", Green},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // An empty payments container: the balances are worked out from the opening one.
    auto bundle = bundleOf(storePatientWithPayments({}, c.opening));
    bundle->GetOrCreatePayments();
    auto page = pageOver(bundle);
    EXPECT_EQ(page->TotalPaidLabel()->text(), "\u00a30.00");
    // With no payments to set against it, the opening balance is also the figure in both panels,
    // so one expected text serves for all three displays.
    for (QLabel* panel : {page->BalancePanel(), page->ClosedPanel()}) {
      EXPECT_EQ(panel->text(), c.text);
      EXPECT_EQ(background(panel), c.colour);
    }
    // The opening balance is a plain label that colours its text, whereas the panels colour their
    // background.
    EXPECT_EQ(page->OpeningBalanceLabel()->text(), c.text);
    EXPECT_EQ(fontColour(page->OpeningBalanceLabel()), c.colour);
  }
}

// In the patient window, which fills in the button colour, the colours are drawn.
TEST_F(PaymentsPageTest, TheWindowDrawsTheMoneyColours) {
  RegisterPaymentsTab(*tabs);
  // Tells whether any pixel of the image satisfies the condition, and stops at the first that
  // does.
  const auto holds = [](const QImage& image, const std::function<bool(const QColor&)>& wanted) {
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (wanted(image.pixelColor(x, y))) return true;
    return false;
  };
  for (const double opening : {0.01, -12.5}) {
    SCOPED_TRACE(opening);
    const QColor expected = opening > 0 ? Red : Green;
    // A payment of 0 gives the patient a payments container and a row in the list without moving
    // the balance away from the opening one.
    const int32_t id = storePatientWithPayments({{EncodeDate(2024, 3, 5), TPaymentType::ptCash, 1, 0, 0, ""}}, opening);
    std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
    form->SetPatientID(id);
    showAnd(*form, [&] {
      auto* page = dynamic_cast<TPaymentsForm*>(form->TabFormOf(QStringLiteral("Payments")));
      ASSERT_NE(page, nullptr);
      for (QLabel* panel : {page->BalancePanel(), page->ClosedPanel()}) {
        const QImage image = panel->grab().toImage();
        // The pixel is taken close to the corner so as to hit the panel's background and not its
        // text.
        EXPECT_EQ(image.pixelColor(4, 4), expected) << image.pixelColor(4, 4).name().toStdString();
      }
      // The opening balance's text in the colour.
      const QImage text = page->OpeningBalanceLabel()->grab().toImage();
      // The edges of drawn letters blend into the background, so the test looks for a pixel that
      // is clearly red or clearly green and does not ask for the exact colour.
      EXPECT_TRUE(holds(text, [&](const QColor& c) {
        return opening > 0 ? c.red() > 180 && c.green() < 90 && c.blue() < 90
                           : c.green() > 90 && c.red() < 60 && c.blue() < 60;
      }));
    });
  }
}

TEST_F(PaymentsPageTest, ABalanceChangeOfThePatientRefreshesThePanelsOfThePageThatShowsIt) {
  const int32_t id = storePatientWithPayments({{EncodeDate(2024, 1, 9), TPaymentType::ptCash, 1, 10, 0, ""}});
  auto bundle = bundleOf(id);
  auto page = pageOver(bundle);
  EXPECT_EQ(page->BalancePanel()->text(), "\u00a310.00 CR");
  // Held across the reload below, so that the old patient object can still be changed once the
  // page should have let go of it.
  auto first = bundle->GetDentalPatient();
  // The payments change and the bundle works the balances out again: the patient
  // tells of it.
  bundle->GetPayments()->GetPayment(0)->SetAmount(-7);
  // The amount is changed on the payment alone, and the balances follow when the bundle works them
  // out: -(-7) = 7 now due, where 10 was in credit before.
  bundle->RecalculateBalance();
  EXPECT_EQ(page->BalancePanel()->text(), "\u00a37.00");
  EXPECT_EQ(background(page->BalancePanel()), Red);
  // A reload brings a new patient object: the page follows it, not the old one.
  bundle->Reload();
  auto second = bundle->GetDentalPatient();
  ASSERT_NE(second, first);
  const QString shown = page->BalancePanel()->text();
  // This setter changes the number without telling anyone, so the page now shows an older value
  // than its patient holds. If the page still listened to the old patient, the next line would
  // make it read 42 from the new one, and the check after it would fail.
  second->SetOutstandingBalance(42);  // untold
  first->SetTotals({0, 0, 0, -50}, -50);
  EXPECT_EQ(page->BalancePanel()->text(), shown);
  second->SetTotals({0, 0, 0, 3}, 3);
  EXPECT_EQ(page->BalancePanel()->text(), "\u00a33.00");
  // A page that is gone is told nothing.
  page.reset();
  // No expectation follows: were the deleted page still registered with either patient, these
  // calls would reach an object that no longer exists.
  second->SetTotals({0, 0, 0, 4}, 4);
  first->SetTotals({0, 0, 0, 5}, 5);
}

// The patient's window open while another desk stores a payment for the patient:
// told through the data server's change event (as the mediator passes it on), the
// window lists the payment with the new balance, and its own OK afterwards, with a
// change of its own, keeps it. Once the window is gone it follows nothing.
TEST_F(PaymentsPageTest, AWindowToldOfAnotherDesksPaymentShowsItAndItsOKKeepsIt) {
  RegisterPaymentsTab(*tabs);
  const int32_t id = storePatientWithPayments({{EncodeDate(2024, 1, 9), TPaymentType::ptCash, 1, 10, 0, ""}});
  QList<int32_t> passedOn;
  // Installed before the window is created, so that it stands for the handler the main window
  // already had. The window must pass each event on to it, and passedOn records what arrives. The
  // previous hook is kept to be put back at the end.
  const TObjectChangedEvent mainWindow = SetObjectChangedHook([&](IDataServer*, int32_t changed, uint8_t) {
    passedOn << changed;
  });
  std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
  form->SetPatientID(id);
  form->ShowTab(TPaymentsForm::Caption);
  const int result = showAnd(*form, [&] {
    auto* page = dynamic_cast<TPaymentsForm*>(form->TabFormOf(TPaymentsForm::Caption));
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->Rows().rowCount(), 1);
    EXPECT_EQ(page->BalancePanel()->text(), "\u00a310.00 CR");

    // A second bundle loaded from the same store plays the other desk. The open window's own
    // bundle knows nothing of it until the change event comes.
    auto other = bundleOf(id);
    other->GetPayments()->AddPayment()->SetAmount(4);
    // The balance is worked out before the save, so that the stored patient and the stored
    // payments agree.
    other->RecalculateBalance();
    other->Save();
    const QList<int32_t> saved = {id, other->GetDentalPatient()->GetPaymentsID()};
    // The events are raised by hand, one for the patient and one for its payments container, since
    // both records were written by the save.
    for (int32_t changed : saved) ObjectChangedHook()(server.get(), changed, 1);
    EXPECT_EQ(passedOn, saved);
    EXPECT_EQ(page->Rows().rowCount(), 2);
    // The payments are now 10 + 4 = 14 with nothing charged, so 14 is in credit.
    EXPECT_EQ(page->BalancePanel()->text(), "\u00a314.00 CR");

    // Gives the window something of its own to save. Its OK then writes over the store from the
    // window's bundle, which would bring back the old balance if the bundle had not taken in the
    // other desk's payment.
    form->DentalBundle()->GetPatient()->SetAddress(QStringLiteral("2 Harbour Road"));
    form->OKClick(nullptr);
  });
  EXPECT_EQ(result, TPatientForm::mrOk);
  form.reset();
  // Still two: the window's own OK sent nothing through this hook. The call after it, made with
  // the window gone, must add exactly one, which shows that the earlier hook is in place again and
  // reached once.
  EXPECT_EQ(passedOn.size(), 2);
  ObjectChangedHook()(server.get(), id, 1);
  EXPECT_EQ(passedOn.size(), 3);
  // The hook writes to a local list of this test, so it has to be taken out before the test ends.
  SetObjectChangedHook(mainWindow);

  auto stored = bundleOf(id);
  EXPECT_EQ(stored->GetPatient()->GetAddress(), "2 Harbour Road");
  EXPECT_DOUBLE_EQ(stored->GetPayments()->TotalAmount(), 14);
  EXPECT_DOUBLE_EQ(stored->GetDentalPatient()->GetOutstandingBalance(), -14);
}

TEST_F(PaymentsPageTest, TheOpeningBalanceDialogOpensAsGivenAndReadsTheSignedValue) {
  const QString Positive = QStringLiteral(
      "Please enter a positive balance.\r\n\r\nUse the options to select whether the patient owes you the "
      "entered amount,\r\nor is in credit by that amount.");
  // A balance that is zero or rounds to zero opens as credit, and neither -0.0 nor -0.001 may show
  // a minus sign. Otherwise the sign picks the radio button, and the edit shows the amount without
  // it.
  const struct {
    double given;
    bool owes;
    const char* shown;
  } opened[] = {{0, false, "0.00"}, {25, true, "25.00"}, {-10, false, "10.00"}, {-0.0, false, "0.00"},
                {-0.001, false, "0.00"}};
  for (const auto& c : opened) {
    TOpeningBalanceForm dialog;
    dialog.SetBalance(c.given);
    SCOPED_TRACE(c.given);
    EXPECT_EQ(dialog.windowTitle(), "Set Opening Balance");
    EXPECT_EQ(dialog.OwesRadio()->isChecked(), c.owes);
    EXPECT_EQ(dialog.CreditRadio()->isChecked(), !c.owes);
    EXPECT_EQ(dialog.BalanceEdit()->text(), c.shown);
    EXPECT_EQ(dialog.BalanceEdit()->palette().color(QPalette::Text), c.owes ? Red : Green);
    EXPECT_TRUE(dialog.OKButton()->isEnabled());
  }

  // The radio button supplies the sign: 10 in credit is read as -10, while 10.5 owed stays 10.5. A
  // typed minus is refused under either button. In the error field, "positive" is a short form for
  // the long message above.
  const struct {
    const char* typed;
    bool owes;
    double read;
    const char* error;
  } typed[] = {
      {"10", false, -10, ""},     {" 10.5 ", true, 10.5, ""},   {"0", false, 0, ""},
      {"-5", true, 0, "positive"}, {"-5", false, 0, "positive"}, {"ten", true, 0, "'ten' is not a valid floating point value"},
      {"1e999", true, 0, "'1e999' is not a valid floating point value"},
  };
  for (const auto& c : typed) {
    SCOPED_TRACE(c.typed);
    handled.clear();
    TOpeningBalanceForm dialog;
    // Starts each case on the owing side, so that a click on the credit button is a real change
    // and has to recolour the text.
    dialog.SetBalance(1);
    (c.owes ? dialog.OwesRadio() : dialog.CreditRadio())->click();
    EXPECT_EQ(dialog.BalanceEdit()->palette().color(QPalette::Text), c.owes ? Red : Green);
    dialog.BalanceEdit()->setText(QString::fromLatin1(c.typed));
    dialog.OKButton()->click();
    if (QByteArray(c.error).isEmpty()) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(dialog.Balance(), c.read);
      EXPECT_TRUE(handled.isEmpty());
    } else {
      EXPECT_NE(dialog.result(), QDialog::Accepted);
      EXPECT_EQ(handled, QStringList{QByteArray(c.error) == "positive" ? Positive : QString::fromLatin1(c.error)});
    }
  }
  // OK only while the trimmed text is not empty.
  TOpeningBalanceForm dialog;
  dialog.BalanceEdit()->setText(QStringLiteral("   "));
  EXPECT_FALSE(dialog.OKButton()->isEnabled());
  dialog.BalanceEdit()->setText(QStringLiteral(" 1"));
  EXPECT_TRUE(dialog.OKButton()->isEnabled());
}

TEST_F(PaymentsPageTest, ChangeStoresTheOpeningBalanceAndRefreshesTheBalances) {
  // The payment of 10 stays throughout, so each expected balance is the opening one less 10: 25 -
  // 10 = 15 due, and -10 - 10 = 20 in credit. The cancelled 99 must leave both figures as they
  // were. Each case starts from what the one before stored.
  const int32_t id = storePatientWithPayments({{EncodeDate(2024, 1, 9), TPaymentType::ptCash, 1, 10, 0, ""}});
  auto bundle = bundleOf(id);
  auto page = pageOver(bundle);
  const struct {
    bool accept;
    const char* typed;
    bool owes;
    double stored;
    const char* balance;
  } cases[] = {{true, "25", true, 25, "\u00a315.00"},
               {false, "99", true, 25, "\u00a315.00"},
               {true, "10", false, -10, "\u00a320.00 CR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    page->RunDialog = [&](QDialog& dialog) {
      auto& balance = dynamic_cast<TOpeningBalanceForm&>(dialog);
      (c.owes ? balance.OwesRadio() : balance.CreditRadio())->setChecked(true);
      balance.BalanceEdit()->setText(QString::fromLatin1(c.typed));
      // The dialog is cancelled after 99 has been typed, so the page must go by the returned code
      // and not by what the edit holds.
      if (!c.accept) return int(QDialog::Rejected);
      balance.OKActionExecute();
      return balance.result();
    };
    page->ChangeButton()->click();
    EXPECT_EQ(bundle->GetDentalPatient()->GetOpeningBalance(), c.stored);
    EXPECT_EQ(page->BalancePanel()->text(), c.balance);
  }
  EXPECT_EQ(page->OpeningBalanceLabel()->text(), "\u00a310.00 CR");
  EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
}

// ---------------------------------------------------------------------------------
// Receipts

TEST_F(PaymentsPageTest, AReceiptPrintsTheTemplateFilledInWithNamesAndAddressesAsTyped) {
  writeGoodTemplate();
  const int32_t id = storePatientWithPayments({
      {EncodeDate(2024, 3, 5), TPaymentType::ptCreditCard, 1, 12.5, 0, ""},
      {EncodeDate(2024, 3, 6), TPaymentType::ptRefund, 1, -25, 0, ""},
  });
  auto page = pageOver(bundleOf(id));
  const struct {
    int row;
    const char* date;
    const char* amount;
  } cases[] = {{0, "5 March 2024", "\u00a312.50 (100% of the amount)"},
               {1, "6 March 2024", "\u00a3-25.00 (100% of the amount)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    // The receipt is that of the list's current row; without one the print button does nothing.
    page->ListView()->setCurrentIndex(page->Rows().index(c.row, 0));
    // A file of its own for each row, so that the second check cannot read the first receipt.
    const QString pdf = printToPdf(QStringLiteral("receipt%1.pdf").arg(c.row));
    page->PrintReceiptButton()->click();
    EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
    const QString text = pdfText(pdf);
    // The names and addresses are looked for with their markup characters: "Flat <b>2</b>" would
    // come out as "Flat 2" if it went into the page unescaped. The line break after "Perth" sets
    // the patient's town apart from the practice's line "Perth PH1 5AA", which would match a bare
    // "Perth".
    for (const QString& expected :
         {QStringLiteral("Receipt of %1").arg(QString::fromLatin1(c.date)), QStringLiteral("Mrs Ann Smith & Jones"),
          QStringLiteral("Flat <b>2</b>"), QStringLiteral("1 Tay Street"), QStringLiteral("c/o <Jones>"),
          QStringLiteral("Perth\n"), QStringLiteral("PH2 8AB"), QString::fromUtf8(c.amount),
          QStringLiteral("Smile & Co Dental"), QStringLiteral("12 <High> Street"), QStringLiteral("Perth PH1 5AA")})
      EXPECT_TRUE(text.contains(expected)) << expected.toStdString() << "\n" << text.toStdString();
  }
}

// Add asks whether to print the new payment's receipt: No prints nothing, Yes prints it.
TEST_F(PaymentsPageTest, AddOffersTheReceiptOfTheNewPayment) {
  writeGoodTemplate();
  const int32_t id = storePatientWithPayments({{EncodeDate(2024, 3, 5), TPaymentType::ptCash, 1, 5, 0, ""}});
  auto page = pageOver(bundleOf(id));
  // Only the amount is filled in; the rest stays as the page proposed it. The same function
  // answers both additions below.
  page->RunDialog = [](QDialog& dialog) {
    auto& details = dynamic_cast<TPaymentDetailsForm&>(dialog);
    details.AmountEdit()->setText(QStringLiteral("77.25"));
    details.OKButtonClick();
    return details.result();
  };
  // No: the question, and nothing printed.
  const QString declined = printToPdf(QStringLiteral("declined.pdf"));
  ui->answers = {MessageButton::No};
  page->AddButton()->click();
  EXPECT_EQ(ui->messageTexts(), QStringList{"Do you want to print a receipt?"});
  // The save dialog had an answer ready, so a receipt printed despite the No would have left this
  // file.
  EXPECT_FALSE(QFile::exists(declined));
  // Yes: the question, then the receipt.
  ui->messages.clear();
  const QString pdf = printToPdf(QStringLiteral("added.pdf"));
  ui->answers = {MessageButton::Yes};
  page->AddButton()->click();
  ASSERT_EQ(ui->messageTexts(), QStringList{"Do you want to print a receipt?"});
  EXPECT_EQ(ui->messages[0].kind, MessageKind::Confirmation);
  EXPECT_EQ(ui->messages[0].buttons, MessageButton::Yes | MessageButton::No);
  EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
  const QString text = pdfText(pdf);
  // The new payment is dated by the fixed clock. The older one of 5 March is in the list too, so
  // this date shows that the added payment was printed.
  EXPECT_TRUE(text.contains(QStringLiteral("Receipt of 15 March 2024"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\u00a377.25"))) << text.toStdString();
}

// A payment added on a computer without a printer: Yes to the receipt says that no
// printer is available and writes nothing. On the PDF printer that last wrote the
// estimate, the receipt's file is asked for (a free name proposed beside it) and the
// estimate stays as it was; the save dialog cancelled prints nothing.
TEST_F(PaymentsPageTest, AReceiptThatCannotGoWhereThePrinterLastPrintedSaysSoOrAsks) {
  writeGoodTemplate();
  const int32_t id = storePatientWithPayments({{EncodeDate(2024, 3, 5), TPaymentType::ptCash, 1, 5, 0, ""}});
  auto page = pageOver(bundleOf(id));
  page->RunDialog = [](QDialog& dialog) {
    auto& details = dynamic_cast<TPaymentDetailsForm&>(dialog);
    details.AmountEdit()->setText(QStringLiteral("20.00"));
    details.OKButtonClick();
    return details.result();
  };
  const QString estimate = path(QStringLiteral("estimate.pdf"));
  // The name the program is expected to propose, in the folder of the file the printer last wrote;
  // the test's dialog answers with the same path.
  const QString receipt = path(QStringLiteral("Receipt.pdf"));
  const struct {
    const char* name;
    bool printer;      // the PDF printer that wrote the estimate; else none installed
    bool saveAnswers;  // the save dialog's answer
    QStringList errors;
    bool printed;
  } cases[] = {
      {"no printer", false, true, {QStringLiteral("No printer is available to print the receipt")}, false},
      {"the PDF printer, the file chosen", true, true, {}, true},
      {"the PDF printer, cancelled", true, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handled.clear();
    dialogs.dialogs->saveRequests.clear();
    // The second case leaves a receipt behind. Were it still there, the third would be offered a
    // different free name, and the check that nothing was printed would find the old file.
    QFile::remove(receipt);
    {
      // The inner block closes the file, so its content is on disk before anything is printed.
      QFile file(estimate);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write("the estimate");
    }
    // The format has to come after the file name, because an empty name switches a QPrinter back
    // to its native format. The case without a printer is thus a printer set to PDF with no file
    // to write to.
    CurrentPrinter().setOutputFileName(c.printer ? estimate : QString());
    CurrentPrinter().setOutputFormat(QPrinter::PdfFormat);
    // When false, the dialog counts as cancelled although its file name is still filled in, so the
    // program has to respect the answer and not just look at the name.
    dialogs.dialogs->saveAnswers = c.saveAnswers;
    dialogs.dialogs->saveAnswer.FileName = receipt;
    ui->answers = {MessageButton::Yes};
    page->AddButton()->click();
    EXPECT_EQ(handled, c.errors);
    // Without a printer the error comes before any file is asked for.
    EXPECT_EQ(dialogs.dialogs->saveRequests.size(), c.printer ? 1 : 0);
    if (c.printer && !dialogs.dialogs->saveRequests.isEmpty())
      EXPECT_EQ(dialogs.dialogs->saveRequests[0].FileName, receipt);
    QFile file(estimate);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "the estimate");
    EXPECT_EQ(QFile::exists(receipt), c.printed);
    if (c.printed) {
      const QString text = pdfText(receipt);
      EXPECT_TRUE(text.contains(QStringLiteral("\u00a320.00"))) << text.toStdString();
    }
    // The receipt's file is used for that one print; afterwards the printer still points where it
    // did before.
    EXPECT_EQ(CurrentPrinter().outputFileName(), c.printer ? estimate : QString());
  }
}

// A new practice has no page of its own: the program's default is put in place at
// start, and the receipt prints from it.
TEST_F(PaymentsPageTest, ANewPracticePrintsItsReceiptFromTheDefaultPage) {
  ASSERT_FALSE(QFile::exists(templatePath()));
  // The returned list names the templates put in place, and the receipt's has to be among them,
  // since the check above found none.
  EXPECT_TRUE(InstallDefaultTemplates().contains(templatePath()));
  const int32_t id = storePatientWithPayments({{EncodeDate(2024, 3, 5), TPaymentType::ptCash, 1, 18.5, 0, ""}});
  auto page = pageOver(bundleOf(id));
  page->ListView()->setCurrentIndex(page->Rows().index(0, 0));
  const QString pdf = printToPdf(QStringLiteral("default-receipt.pdf"));
  page->PrintReceiptButton()->click();
  EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
  // The default page's layout is not this test's concern, so runs of spaces and line breaks are
  // folded into single spaces before the search.
  const QString text = pdfText(pdf).simplified();
  for (const char* expected : {"Receipt", "5 March 2024", "Mrs Ann Smith & Jones", "1 Tay Street", "PH2 8AB",
                               "Received with thanks: \u00a318.50", "Smile & Co Dental", "12 <High> Street"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(expected))) << expected << "\n" << text.toStdString();
}

TEST_F(PaymentsPageTest, ATemplateThatCannotBeUsedGivesItsErrorAndPrintsNothing) {
  const int32_t id = storePatientWithPayments({{EncodeDate(2024, 3, 5), TPaymentType::ptCash, 1, 5, 0, ""}});
  auto page = pageOver(bundleOf(id));
  page->ListView()->setCurrentIndex(page->Rows().index(0, 0));
  // The receipt supplies nine values, numbered from 0 to 8, so "%9:s" asks for one past the last.
  // "%d" wants an integer where the amount is a fraction. A percent sign meant as text must be
  // doubled, so "100% sure" and a lone sign at the end are both refused.
  const struct {
    const char* name;
    const char* bytes;  // nullptr: no template
    const char* error;  // what the message starts with
  } cases[] = {
      {"missing", nullptr, "Cannot open file"},
      {"bare percent", "<p>%s %s %s %s %s %s %s 100% sure %s</p>", "Invalid format specifier"},
      {"percent at the end", "<p>%s %s %s %s %s %s %s %.2f %s %</p>", "Invalid format specifier"},
      {"integer amount", "<p>%s %s %s %s %s %s %s %d %s</p>", "Invalid argument index"},
      {"index past nine", "<p>%s %9:s</p>", "Invalid argument index"},
      {"printf's own", "<p>%n %s %s</p>", "Invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handled.clear();
    // Clears the template of the case before, so that the case with no bytes really runs without
    // one.
    QFile::remove(templatePath());
    if (c.bytes) writeTemplate(c.bytes);
    const QString pdf = printToPdf(QStringLiteral("%1.pdf").arg(QString::fromLatin1(c.name)));
    page->PrintReceiptButton()->click();
    // An assertion and not an expectation, because the next line reads the first element.
    ASSERT_EQ(handled.size(), 1);
    EXPECT_TRUE(handled[0].startsWith(QString::fromLatin1(c.error))) << handled[0].toStdString();
    if (!c.bytes) {
      EXPECT_TRUE(handled[0].contains(templatePath())) << handled[0].toStdString();
    }
    // The page must be filled in completely before the printer is opened, or a failed receipt
    // would leave a file here.
    EXPECT_FALSE(QFile::exists(pdf));
  }
  // The folders are made when missing.
  EXPECT_TRUE(QDir(path(QStringLiteral("Templates/Receipts"))).exists());
}

// ---------------------------------------------------------------------------------
// The keyboard

TEST_F(PaymentsPageTest, EnterAndEscapeAnswerBothDialogs) {
  const int32_t id = storePatientWithPayments({});
  auto bundle = bundleOf(id);
  auto page = pageOver(bundle);
  ui->answers.clear();
  // The expected figures carry over from case to case: Escape leaves the payments at 0, Return
  // adds one of 8, and the last two cases do the same with the opening balance while the payment
  // stays.
  const struct {
    Qt::Key key;
    bool balance;  // the opening-balance dialog, else the payment dialog
    int payments;
    double opening;
  } cases[] = {{Qt::Key_Escape, false, 0, 0},
               {Qt::Key_Return, false, 1, 0},
               {Qt::Key_Escape, true, 1, 0},
               {Qt::Key_Return, true, 1, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.balance);
    ui->answers = {MessageButton::No};
    // Unlike in the other tests the dialog really runs here, since its own handling of Enter and
    // Escape is what is tested. The timer fires once the dialog's loop is running, and exec does
    // not return before the dialog closes, so the captured references stay valid.
    page->RunDialog = [&](QDialog& dialog) {
      QTimer::singleShot(0, &dialog, [&] {
        if (auto* details = dynamic_cast<TPaymentDetailsForm*>(&dialog)) {
          details->AmountEdit()->setText(QStringLiteral("8"));
          details->AmountEdit()->setFocus();
        } else if (auto* balance = dynamic_cast<TOpeningBalanceForm*>(&dialog)) {
          balance->OwesRadio()->setChecked(true);
          balance->BalanceEdit()->setText(QStringLiteral("8"));
          balance->BalanceEdit()->setFocus();
        }
        // The key goes to the focused edit, as it would from a real keyboard, and reaches the
        // dialog from there. If nothing has the focus, it is sent to the dialog itself.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dialog, c.key);
        // Ends the loop when the key did not close the dialog. The code 7 is neither accepted nor
        // rejected, and without this line the test would hang.
        if (dialog.isVisible()) dialog.done(7);
      });
      return dialog.exec();
    };
    if (c.balance)
      page->OpeningBalanceBtnClick();
    else
      page->AddButtonClick();
    // The container exists even after the cancelled first case, because Add creates it before the
    // dialog opens.
    EXPECT_EQ(bundle->GetPayments()->PaymentCount(), c.payments);
    EXPECT_EQ(bundle->GetDentalPatient()->GetOpeningBalance(), c.opening);
  }
  EXPECT_TRUE(handled.isEmpty()) << handled.join(u'|').toStdString();
}

TEST_F(PaymentsPageTest, ArrowsWalkTheListAndTabAndTheAcceleratorReachTheButtons) {
  const int32_t id = storePatientWithPayments({
      {EncodeDate(2024, 3, 5), TPaymentType::ptCash, 1, 5, 0, ""},
      {EncodeDate(2024, 3, 6), TPaymentType::ptCash, 1, 6, 0, ""},
      {EncodeDate(2024, 3, 7), TPaymentType::ptCash, 1, 7, 0, ""},
  });
  auto page = pageOver(bundleOf(id));
  page->resize(700, 300);
  page->show();
  page->activateWindow();
  // Keyboard focus is given to an active window only, so the keys below would go nowhere without
  // this wait.
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.get(), 60000));
  page->ListView()->setFocus();
  page->ListView()->setCurrentIndex(page->Rows().index(0, 0));
  QTest::keyClick(page->ListView(), Qt::Key_Down);
  QTest::keyClick(page->ListView(), Qt::Key_Down);
  EXPECT_EQ(page->ListView()->currentIndex().row(), 2);
  QTest::keyClick(page->ListView(), Qt::Key_Up);
  EXPECT_EQ(page->ListView()->currentIndex().row(), 1);
  // The selection has to move along with the current row, since the current row is what gets
  // printed and the selected one is what the user sees marked.
  EXPECT_EQ(page->ListView()->selectionModel()->selectedRows().value(0).row(), 1);

  // The order in which Tab visits the buttons, starting from the list, which has the focus at this
  // point.
  const QList<QWidget*> order = {page->AddButton(), page->PrintReceiptButton(), page->ChangeButton()};
  for (QWidget* expected : order) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), expected) << expected->metaObject()->className();
  }
  // The focused tool button prints with the space bar: the template is missing.
  page->PrintReceiptButton()->setFocus();
  QTest::keyClick(page->PrintReceiptButton(), Qt::Key_Space);
  // This test writes no template, so the one error shows that the button acted. It is waited for,
  // and not checked at once, because the click may be handled after the key call returns.
  EXPECT_TRUE(QTest::qWaitFor([&] { return handled.size() == 1; }, 60000));

  // Counts the dialogs the page asks for; within this test it hides the fixture's member of the
  // same name.
  int dialogs = 0;
  page->RunDialog = [&](QDialog&) {
    ++dialogs;
    return int(QDialog::Rejected);
  };
  // The key is sent to the page and not to a button, so it is the accelerator of Add that must
  // pick it up.
  QTest::keyClick(page.get(), Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs == 1; }, 60000));
  page->ChangeButton()->setFocus();
  QTest::keyClick(page->ChangeButton(), Qt::Key_Space);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs == 2; }, 60000));
}

// The patient windows that list or name staff take a mebibyte name cut to
// MaxShownName characters, so that it is not laid out whole, and show a name of usual
// length whole.
class StaffNamesShownTest : public PracticeTest {};

TEST_F(StaffNamesShownTest, AMebibyteNameIsShownCutAndAUsualOneWhole) {
  // The title takes three characters and the rest is filled up, which makes 1,048,576 characters
  // in all.
  const QString huge = QStringLiteral("Dr ") + QString((1 << 20) - 3, u'F');
  mediator->staff->GetByID(1)->Name = huge;
  // The cut name ends in one ellipsis character, so it is MaxShownName + 1 long; that is also the
  // upper limit for every text checked below.
  const QString cut = huge.left(MaxShownName) + QChar(0x2026);
  TStringGrid grid{TTreatmentGridObserver::ColumnCount, 2};
  TTreatmentGridObserver observer(grid);
  // Asks the observer for the staff cell of a treatment that has nothing but its staff ID set; the
  // observer writes the text into the variable passed to it.
  const auto gridStaff = [&](int32_t staffID) {
    const auto item = std::make_shared<TTreatment>();
    item->SetStaffID(staffID);
    QString text;
    observer.GetCellText(*item, TTreatmentGridObserver::ColStaff, text);
    return text;
  };
  // The texts are produced by functions so that each window is built within its own turn of the
  // loop, where the trace names it if something fails.
  const struct {
    const char* name;
    std::function<QStringList()> texts;  // what the window shows for dentist 1 and hygienist 2
  } windows[] = {
      {"payment details", [] {
         TPaymentDetailsForm form;
         QStringList texts;
         for (int i = 0; i < form.StaffCombo()->count(); ++i) texts << form.StaffCombo()->itemText(i);
         return texts;
       }},
      {"note details", [] {
         TNoteDetailsForm form;
         QStringList texts;
         for (int i = 0; i < form.StaffList()->count(); ++i) texts << form.StaffList()->item(i)->text();
         return texts;
       }},
      {"treatment grid", [&] { return QStringList{gridStaff(1), gridStaff(2)}; }},
  };
  for (const auto& w : windows) {
    SCOPED_TRACE(w.name);
    const QStringList texts = w.texts();
    // A failure prints the number of texts, and the check below prints the first 40 characters, so
    // that an uncut name does not flood the log.
    EXPECT_TRUE(texts.contains(cut)) << texts.size();
    EXPECT_TRUE(texts.contains(QStringLiteral("Hugh Gene")));
    for (const QString& text : texts) EXPECT_LE(text.size(), cut.size()) << text.left(40).toStdString();
  }
}

}  // namespace
