// The payments-received and failed-to-return windows over a real practice data file:
// rows and status, the filters, both HTML pages line for line, the CSV files read back
// by Python's csv, the saved and printed pages (PDF, read back with pdftotext) and the
// patient links of the preview.

#include "ReportsTestSupport.h"

#include "model/PaymentsUnit.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "reports/FailedToReturnFrm.h"
#include "reports/PaymentsReceivedFrm.h"
#include "store/Classes.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QAbstractTextDocumentLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextLayout>
#include <QTreeView>

#include <map>
#include <memory>

#include <gtest/gtest.h>

using namespace reportstest;

namespace {

// Caption first, then the sub-items, in the order of the columns.
QStringList rowTexts(const TBaseStaffReportForm& form, int row) {
  const TReportRow& texts = form.Rows()->Row(row);
  return QStringList{texts.Caption} + texts.SubItems;
}

// Gives empty bytes for a file that cannot be opened, so the comparisons that follow fail instead
// of stopping the run.
QByteArray readFile(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a Python program over a file; its standard output.
QString python(const QString& program, const QString& file) {
  // With -c the program's sys.argv[1] is the file. Standard error is added to the answer, so a
  // Python traceback shows up in the failed comparison.
  QProcess process;
  process.start("python3", {"-c", program, file});
  if (!process.waitForFinished(30000)) return "python3 did not finish";
  return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
}

QString pdfText(const QString& file) {
  QProcess process;
  // "-layout" keeps the text of a row side by side as on the page, and "-" sends it to standard
  // output. No answer in time, or no such program, gives an empty text.
  process.start("pdftotext", {"-layout", file, "-"});
  if (!process.waitForFinished(30000)) return {};
  return QString::fromUtf8(process.readAllStandardOutput());
}

// The cells of the page a viewer shows whose whole text (blanks and non-breaking
// spaces trimmed) matches `cells`, with the lines each takes when the page is laid
// out `width` pixels wide, narrower than the window's default size leaves it.
std::map<QString, int> cellLines(const QTextBrowser& viewer, qreal width, const QRegularExpression& cells) {
  // Works on a copy, since setting the width on the viewer's own document would change the page
  // shown.
  const std::unique_ptr<QTextDocument> page(viewer.document()->clone());
  page->setTextWidth(width);
  page->documentLayout()->documentSize();  // lays the whole page out
  std::map<QString, int> lines;
  for (QTextBlock block = page->begin(); block.isValid(); block = block.next()) {
    // The page pads its cells with non-breaking spaces, which would otherwise keep a date or an
    // amount from matching the whole-text patterns.
    const QString text = block.text().replace(QChar::Nbsp, u' ').trimmed();
    if (!cells.match(text).hasMatch()) continue;
    // A new entry starts at 0. Where several cells have the same text, as 30.00 in a row and in
    // the summary, the highest line count is kept, so one broken cell is not hidden by an unbroken
    // one.
    int& most = lines[text];
    most = std::max(most, block.layout()->lineCount());
  }
  return lines;
}

// A date, an amount (with a pound sign, and "Total " before it in a summary).
const QRegularExpression DateOrAmount(QStringLiteral("^(\\d\\d-[A-Z][a-z]{2}-\\d{4}|(Total )?\u00A3?-?\\d+\\.\\d\\d)$"));

// A printer set up to write a PDF file.
std::function<bool(QPrinter&)> printTo(const QString& file) {
  // The name is captured by value, because the function is called later, when the print dialog
  // would open.
  return [file](QPrinter& printer) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    return true;
  };
}

class PaymentsReceivedTest : public PracticeTest {
protected:
  // Sets up seven payments under three links, of which four belong in March's report: three for
  // Alice and one for Hugh.
  void SetUp() override {
    PracticeTest::SetUp();
    TStrings& names = mediator->prefs->GetFeeScaleNames();
    names.Clear();
    // Three names only, so that a fee scale number past them can be tried. Names are numbered from
    // 1: scale 2 is "B".
    for (const char* name : {"A", "B", "C"}) names.Add(QString::fromLatin1(name));
    // The surname holds an apostrophe, an ampersand and angle brackets, which the HTML has to
    // escape and the CSV must carry unchanged.
    annID = storePatient(newPatient("Ann", "O'Brien & <Sons>", 1));
    benID = storePatient(newPatient("Ben", "Brown", 2));
    // Alice (1): 12.50 cash, 30.00 credit card on fee type 2; Hugh (2): a 7.25
    // adjustment on fee type 7, beyond the names; the member who left (9): 5.00 by
    // cheque; one payment outside March.
    addPayments(annID, {{1, EncodeDate(2024, 3, 4), 12.5, 0, 0}, {1, EncodeDate(2024, 3, 20), 30.0, 2, 2}});
    addPayments(benID, {{2, EncodeDate(2024, 3, 4), 7.25, 7, 7},
                        {DepartedID, EncodeDate(2024, 3, 5), 5.0, 1, 0},
                        {1, EncodeDate(2024, 4, 1), 99.0, 0, 0}});
    // Payments whose patient is gone.
    addPayments(7777777, {{1, EncodeDate(2024, 3, 6), 1.0, 0, 0}});
  }
  struct Payment {
    int32_t staff;
    TDateTime date;
    double amount;
    int type;
    int feeScale;
  };
  // Puts all the items in one payments object linked to the patient by ID. The patient need not
  // exist, which is how the orphaned payment is made.
  void addPayments(int32_t patientID, std::initializer_list<Payment> items) {
    auto payments = std::make_shared<TPayments>();
    payments->SetLinkID(patientID);
    for (const Payment& item : items) {
      auto payment = payments->AddPayment();
      payment->SetStaffID(item.staff);
      payment->SetDate(item.date);
      payment->SetAmount(item.amount);
      // Types are given by number; the rows below show 0 as Cash, 2 as Credit Card and 7 as
      // Adjustment.
      payment->SetPaymentType(static_cast<TPaymentType>(item.type));
      payment->SetFeeScaleID(static_cast<uint8_t>(item.feeScale));
    }
    server->Save(payments, false);
  }
  // Ticks the whole staff through the button, which also fills the rows.
  std::unique_ptr<TPaymentsReceivedForm> allStaff() {
    auto form = NewReportForm<TPaymentsReceivedForm>();
    form->AllBtn()->click();
    return form;
  }
  int32_t annID = 0, benID = 0;
};

TEST_F(PaymentsReceivedTest, RowsPerMemberWithTypeAndFeeTypeNamesAndTheTotalInTheStatus) {
  auto form = allStaff();
  EXPECT_EQ(form->windowTitle(), "Payments Received");
  EXPECT_EQ(form->OKButton()->text(), "&Print...");
  EXPECT_TRUE(form->ListMode());
  ASSERT_EQ(form->RowCount(), 4);
  EXPECT_EQ(rowTexts(*form, 0), (QStringList{"AD", "4-Mar-2024", "Cash", "12.50", "NHS", "Ann O'Brien & <Sons>"}));
  // A payment whose patient cannot be found is still listed and counted in the total; only its
  // name is replaced.
  EXPECT_EQ(rowTexts(*form, 1), (QStringList{"AD", "6-Mar-2024", "Cash", "1.00", "NHS", "No patient info"}));
  EXPECT_EQ(rowTexts(*form, 2), (QStringList{"AD", "20-Mar-2024", "Credit Card", "30.00", "B", "Ann O'Brien & <Sons>"}));
  // Fee scale 7 has no name among the three and falls back to "NHS", as scale 0 does in the first
  // row.
  EXPECT_EQ(rowTexts(*form, 3), (QStringList{"HG", "4-Mar-2024", "Adjustment", "7.25", "NHS", "Ben Brown"}));
  EXPECT_EQ(form->StatusPanel(0), "4 payments");
  EXPECT_EQ(form->StatusPanel(1), "Total \u00A350.75");
  EXPECT_TRUE(form->SaveButton()->isEnabled());

  // One day; From after To gives no rows and no error.
  form->SetFromDate(EncodeDate(2024, 3, 4));
  // From and To on the same day cover that whole day: one payment of Alice's and one of Hugh's.
  form->SetToDate(EncodeDate(2024, 3, 4));
  EXPECT_EQ(form->RowCount(), 2);
  // From is now 10 March with To still 4 March, a reversed period, which must count as empty and
  // leave nothing to save.
  form->SetFromDate(EncodeDate(2024, 3, 10));
  EXPECT_EQ(form->RowCount(), 0);
  EXPECT_EQ(form->StatusPanel(0), "0 payments");
  EXPECT_FALSE(form->SaveButton()->isEnabled());

  // Types beyond the ten (no stored payment can hold one, but key rows are bytes).
  EXPECT_EQ(TPaymentsReceivedForm::PaymentTypeName(4), "StandingOrder");
  // The names run from 0 to 9, so 10 is the first without one, and 255 is the largest value a byte
  // can hold. Both give an empty text.
  EXPECT_EQ(TPaymentsReceivedForm::PaymentTypeName(10), "");
  EXPECT_EQ(TPaymentsReceivedForm::PaymentTypeName(255), "");
  // Scale 3 is the last of the three names; 4 is the first past them.
  EXPECT_EQ(form->FeeTypeName(3), "C");
  EXPECT_EQ(form->FeeTypeName(4), "NHS");
}

// Alice's subtotal is 12.50 + 1.00 + 30.00 = 43.50 and Hugh's 7.25. The summary groups the same
// rows by type: two cash payments make 13.50, and a type without a payment in the period, such as
// the cheque of the member who left, has no line.
TEST_F(PaymentsReceivedTest, ThePageLineForLineWithSubtotalsPerMemberAndTheSummary) {
  auto form = NewReportForm<TPaymentsReceivedForm>();
  form->AllBtn()->click();
  const QStringList expected = {
      "<html><head><title>Payments Received for period Friday, March 1 2024 to Sunday, March 31 2024</title></head>",
      "<body bgcolor=\"#FFFFFF\"><div align=\"left\">",
      "<strong>Payments Received for period Friday, March 1 2024 to Sunday, March 31 2024</strong>",
      "<p><table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" width=\"100%\">",
      "<tr><td colspan=\"7\" bgcolor=\"C2FEFE\"><strong>&nbsp;Alice Dent</strong></td></tr>",
      "<tr><td width=\"20%\">&nbsp;04-Mar-2024&nbsp;</td><td>&nbsp;Cash&nbsp;</td><td width=\"10%\" align=\"right\">&nbsp;12.50&nbsp;</td>"
      "<td width=\"5%\">&nbsp;</td><td width=\"10%\">&nbsp;NHS</td><td></td><td>Ann O'Brien &amp; &lt;Sons&gt;</td></tr>",
      "<tr><td width=\"20%\">&nbsp;06-Mar-2024&nbsp;</td><td>&nbsp;Cash&nbsp;</td><td width=\"10%\" align=\"right\">&nbsp;1.00&nbsp;</td>"
      "<td width=\"5%\">&nbsp;</td><td width=\"10%\">&nbsp;NHS</td><td></td><td>No patient info</td></tr>",
      "<tr><td width=\"20%\">&nbsp;20-Mar-2024&nbsp;</td><td>&nbsp;Credit Card&nbsp;</td><td width=\"10%\" align=\"right\">&nbsp;30.00&nbsp;</td>"
      "<td width=\"5%\">&nbsp;</td><td width=\"10%\">&nbsp;B</td><td></td><td>Ann O'Brien &amp; &lt;Sons&gt;</td></tr>",
      "<tr><td colspan=\"4\"><strong>&nbsp;Alice Dent Total \u00A343.50</strong></td><td>&nbsp;</td><td>&nbsp;</td></tr>"
      "<tr><td colspan=\"2\">&nbsp;</td></tr>",
      "<tr><td colspan=\"7\" bgcolor=\"C2FEFE\"><strong>&nbsp;Hugh Gene</strong></td></tr>",
      "<tr><td width=\"20%\">&nbsp;04-Mar-2024&nbsp;</td><td>&nbsp;Adjustment&nbsp;</td><td width=\"10%\" align=\"right\">&nbsp;7.25&nbsp;</td>"
      "<td width=\"5%\">&nbsp;</td><td width=\"10%\">&nbsp;NHS</td><td></td><td>Ben Brown</td></tr>",
      "<tr><td colspan=\"4\"><strong>&nbsp;Hugh Gene Total \u00A37.25</strong></td><td>&nbsp;</td><td>&nbsp;</td></tr>"
      "<tr><td colspan=\"2\">&nbsp;</td></tr>",
      "</table></p>",
      "<table border=\"0\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">",
      "<tr><th bgcolor=\"C2FEFE\" align=\"left\">Summary</th></tr>",
      "<tr><td>",
      "<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">",
      "<tr><th align=\"left\">Payment Type&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</th>",
      "<th align=\"right\">&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Items</th>",
      "<th align=\"right\">&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Subtotal</th></tr>",
      "<tr><td align=\"left\">Cash</td><td align=\"right\">2<td align=\"right\">13.50</td></tr>",
      "<tr><td align=\"left\">Credit Card</td><td align=\"right\">1<td align=\"right\">30.00</td></tr>",
      "<tr><td align=\"left\">Adjustment</td><td align=\"right\">1<td align=\"right\">7.25</td></tr>",
      "<tr><td align=\"left\"><strong>Total</strong></td><td align=\"right\"><strong>4</strong><td align=\"right\">"
      "<strong>\u00A350.75</strong></td></tr>",
      "</table></table>",
      "</div></body></html>"};
  const QStringList html = form->HtmlLines();
  // Stops here when the line counts differ, as the loop reads both lists by the same index.
  ASSERT_EQ(html.size(), expected.size());
  for (qsizetype i = 0; i < html.size(); ++i) EXPECT_EQ(html[i], expected[i]) << "line " << i;

  form->SetFromDate(EncodeDate(2024, 3, 4));
  form->SetToDate(EncodeDate(2024, 3, 4));
  // With From and To on one day the title says "on" that day instead of naming a period.
  EXPECT_EQ(form->HtmlLines()[0], "<html><head><title>Payments Received on Monday, March 4 2024</title></head>");
}

// Follows one form through printing, both kinds of saving, the preview and a cancelled print. It
// starts in list mode, so neither the print nor the first save can rely on a page already shown.
TEST_F(PaymentsReceivedTest, PreviewPrintAndSaveBuildThePageWhenStaleAndTheCsvReadsBack) {
  auto form = allStaff();
  // Printed and saved from list mode: the page is built for them.
  const QString pdf = path("payments.pdf");
  // Stands in for the print dialog: it directs the printer to the PDF file and answers OK.
  dialogs->print = printTo(pdf);
  form->OKButton()->click();
  EXPECT_EQ(dialogs->printCount, 1);
  // Reads the text back out of the PDF, which shows that the page really reached the printer with
  // its special characters readable.
  const QString printed = pdfText(pdf);
  for (const char* text : {"Payments Received for period", "Alice Dent Total", "O'Brien & <Sons>", "Summary", "50.75"})
    EXPECT_TRUE(printed.contains(QString::fromUtf8(text))) << text << "\n" << printed.toStdString();

  // Filter 1 saves the HTML page and filter 2, further down, the CSV file.
  dialogs->saveAnswer = {path("payments.htm"), 1};
  form->SaveButton()->click();
  const QByteArray page = readFile(path("payments.htm"));
  EXPECT_TRUE(page.startsWith("<html><head><title>Payments Received for period"));
  // The pound sign is the single byte A3. The literal is split after it because a hexadecimal
  // escape takes in all the hexadecimal digits that follow, so the 50 would become part of it.
  EXPECT_TRUE(page.contains("<strong>\xA3" "50.75</strong>"));  // Windows-1252
  EXPECT_EQ(dialogs->saveRequests.last().Title, "Save To");
  EXPECT_EQ(dialogs->saveRequests.last().FileName, "Payments Received.htm");
  EXPECT_TRUE(dialogs->saveRequests.last().OverwritePrompt);
  // The page parses as HTML and shows the names as typed.
  EXPECT_EQ(python("import html.parser,sys\n"
                   "class P(html.parser.HTMLParser):\n"
                   "  t=''\n"
                   "  def handle_data(s,d): s.t+=d\n"
                   "p=P(); p.feed(open(sys.argv[1],encoding='cp1252').read()); print(\"Ann O'Brien & <Sons>\" in p.t)",
                   path("payments.htm")),
            "True\n");

  // Must exist before the click, since it can hold only what is logged after it was created.
  testsupport::DebugLogCapture log;
  dialogs->saveAnswer = {path("payments.csv"), 2};
  form->SaveButton()->click();
  EXPECT_EQ(log.messages().back(), std::make_pair(24, "Save CSV to " + path("payments.csv")));
  EXPECT_EQ(ui->messages.back().text, "CSV report written to\r\n\r\n" + path("payments.csv"));
  // Texts with a blank are quoted, so "Credit Card" is and Cash is not. Dates are written day
  // first with slashes, unlike those in the list and on the page.
  EXPECT_EQ(readFile(path("payments.csv")),
            "Staff,Date,Type,Amount,FeeScale,Patient\r\n"
            "AD,04/03/2024,Cash,12.50,NHS,\"Ann O'Brien & <Sons>\"\r\n"
            "AD,06/03/2024,Cash,1.00,NHS,\"No patient info\"\r\n"
            "AD,20/03/2024,\"Credit Card\",30.00,B,\"Ann O'Brien & <Sons>\"\r\n"
            "HG,04/03/2024,Adjustment,7.25,NHS,\"Ben Brown\"\r\n");
  // Five rows are the header and four payments; the quoted fields must come back without their
  // quotes.
  EXPECT_EQ(python("import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline='',encoding='cp1252')))\n"
                   "print(len(rows), rows[3][2], rows[4][2], rows[1][5])",
                   path("payments.csv")),
            "5 Credit Card Adjustment Ann O'Brien & <Sons>\n");

  // The preview shows the page; unticked, the list again.
  form->CheckBox1()->click();
  // The box is ticked now, so the form has left list mode and the viewer holds the built page.
  EXPECT_FALSE(form->ListMode());
  EXPECT_TRUE(form->HTMLViewer()->toPlainText().contains("Hugh Gene Total"));
  form->CheckBox1()->click();
  EXPECT_TRUE(form->ListMode());

  // Cancelled print: nothing printed.
  QFile::remove(pdf);
  // Answering false plays Cancel. The earlier PDF was removed just before, so a file found
  // afterwards could only come from this click.
  dialogs->print = [](QPrinter&) { return false; };
  form->OKButton()->click();
  EXPECT_FALSE(QFileInfo::exists(pdf));
}

// In the viewer (and so on the printed page) the cells of dates, payment types,
// amounts and fee scales keep to one line however narrow the window ("12." over "50"
// no more), while the patients' names still wrap; the saved page keeps its bytes.
TEST_F(PaymentsReceivedTest, DatesTypesAmountsAndFeeScalesKeepToOneLineInTheViewer) {
  auto form = allStaff();
  form->CheckBox1()->click();
  // The fee scale texts and the ten payment type names are joined into one pattern. They go in
  // unescaped, so a name added here must hold no character special to regular expressions.
  QStringList names{"NHS", "A", "B", "C"};
  for (int type = 0; type < 10; ++type) names << TPaymentsReceivedForm::PaymentTypeName(type);
  // A cell matches as a date, as an amount, or by being exactly one of the names.
  const QRegularExpression cells(DateOrAmount.pattern() + "|^(" + names.join(u'|') + ")$");
  // Lays the page out 200 pixels wide, too narrow for the seven columns, so a cell free to wrap
  // would do so.
  const std::map<QString, int> lines = cellLines(*form->HTMLViewer(), 200, cells);
  // Checks first that these cells were found at all; the loop after it would pass on an empty map.
  for (const char* text : {"04-Mar-2024", "Credit Card", "Adjustment", "12.50", "30.00", "NHS", "B", "13.50",
                           "\u00A350.75"})
    EXPECT_EQ(lines.count(QString::fromUtf8(text)), 1u) << text;
  for (const auto& [text, count] : lines) EXPECT_EQ(count, 1) << text.toStdString();
  // The counter-check: a patient's name does wrap at this width, so the single lines above are not
  // just due to there being room enough.
  EXPECT_GT(cellLines(*form->HTMLViewer(), 200, QRegularExpression("^Ann O'Brien")).at("Ann O'Brien & <Sons>"), 1);
  // These are the lines for saving, which must not take over the viewer's style.
  EXPECT_FALSE(form->HtmlLines().join("").contains("nowrap"));
}

// Runs the failure for both the HTML page and the CSV file, as each has its own way of writing.
TEST_F(PaymentsReceivedTest, AFailedSaveRaisesAndSaysNothingWritten) {
  auto form = allStaff();
  for (int filter : {1, 2}) {
    dialogs->saveAnswer = {path("missing/payments.csv"), filter};
    // Calls the handler directly instead of clicking, so the exception reaches the check without
    // passing through Qt's signal delivery.
    EXPECT_THROW(form->SaveButtonClick(), Exception);
  }
  // No message may claim that a report was written, and saving must not create the missing folder.
  EXPECT_TRUE(ui->messages.empty());
  EXPECT_FALSE(QFileInfo::exists(path("missing")));
}

// --- failed to return

class FailedToReturnTest : public PracticeTest {
protected:
  // The patients cover the cases of the report: an old visit, a balance near zero, no visit
  // recorded, a credit, a visit too recent, a hygienist's patient and one whose dentist has left.
  void SetUp() override {
    PracticeTest::SetUp();
    mediator->prefs->SetFailedMonths(3);
    // March 2024, three months: the report starts on 1 December 2023.
    ann = add("Ann", "O'Brien & <Sons>", 1, EncodeDate(2023, 6, 1), 40.0, 40.0);
    // 0.04 counts as a zero balance and the -0.06 below does not, so the zero filter has a
    // tolerance and looks at the size, not the sign.
    zero = add("Zed", "Zero", 1, EncodeDate(2023, 7, 1), 0.04, 0.04);
    never = add("Nev", "Never", 1, 0, 10.0, 10.0);
    credit = add("Cred", "Credit", 1, EncodeDate(2023, 8, 1), -0.06, -0.06);
    // 10 January lies after the start of 1 December, so this patient appears under no combination
    // of the filters.
    recent = add("Rita", "Recent", 1, EncodeDate(2024, 1, 10), 50.0, 50.0);
    hugh = add("Hal", "Hygiene", 2, EncodeDate(2023, 5, 1), 12.5, 12.5);
    departed = add("Dot", "Departed", DepartedID, EncodeDate(2023, 4, 1), 3.0, 3.0);
  }
  // Takes the fee total for totals[1] and the amount owed for totals[3]. A last visit of 0 means
  // none recorded.
  int32_t add(const char* forename, const char* surname, int32_t dentist, TDateTime lastVisit, double fee, double owed) {
    auto patient = newPatient(QString::fromUtf8(forename), QString::fromUtf8(surname), dentist);
    patient->SetLastVisit(lastVisit);
    // One open course for each patient, so that the cases differ in their visit, balance and
    // dentist alone.
    patient->SetOpenCoursesCount(1);
    TPatientTotals totals{};
    totals[1] = fee;
    totals[3] = owed;
    patient->SetTotals(totals, 0);
    return storePatient(patient);
  }
  // A fresh window with the whole staff ticked; both excluding filters are on to begin with.
  std::unique_ptr<TFailedToReturnForm> form() {
    auto f = NewReportForm<TFailedToReturnForm>();
    f->AllBtn()->click();
    return f;
  }
  int32_t ann = 0, zero = 0, never = 0, credit = 0, recent = 0, hugh = 0, departed = 0;
};

TEST_F(FailedToReturnTest, StartsFailedMonthsBackAndTheFiltersLeaveOutUnrecordedAndZeroRows) {
  auto f = form();
  // From 15 March the three months lead to December, and the report starts on the first of that
  // month.
  EXPECT_EQ(f->From(), EncodeDate(2023, 12, 1));
  EXPECT_EQ(f->windowTitle(), "Failed To Return Report");
  EXPECT_FALSE(f->ToDatePicker()->isVisibleTo(f.get()));
  // Key order: dentist, then last visit.
  struct Case {
    bool excludeNotRecorded, excludeZero;
    std::vector<int32_t> ids;
  };
  // Runs the four combinations of the two filters. Nev comes first where he is listed, because his
  // missing visit is date 0 and sorts before Ann's; Hal comes last, being Hugh's.
  for (const Case& c : {Case{true, true, {ann, credit, hugh}}, Case{false, true, {never, ann, credit, hugh}},
                        Case{true, false, {ann, zero, credit, hugh}},
                        Case{false, false, {never, ann, zero, credit, hugh}}}) {
    // setChecked sends no clicked signal, so the rows are rebuilt explicitly below, once both
    // boxes are set.
    f->NotRecordedCheckBox()->setChecked(c.excludeNotRecorded);
    f->ZeroValuedCheckBox()->setChecked(c.excludeZero);
    f->Rebuild();
    std::vector<int32_t> ids;
    for (int i = 0; i < f->RowCount(); ++i) ids.push_back(f->RowObjectID(i));
    EXPECT_EQ(ids, c.ids) << c.excludeNotRecorded << c.excludeZero;
    EXPECT_EQ(f->StatusPanel(0), QString("%1 patients").arg(c.ids.size()));
  }
  // These rows are from the last case, with both filters off, where the patient without a visit
  // heads the list.
  EXPECT_EQ(rowTexts(*f, 0), (QStringList{"AD", "not recorded", "103", "Nev Never", "10.00"}));
  EXPECT_EQ(rowTexts(*f, 1), (QStringList{"AD", "01-Jun-2023", "101", "Ann O'Brien & <Sons>", "40.00"}));
  EXPECT_TRUE(f->SaveButton()->isEnabled());
}

// Goes through the page, the preview's links, the CSV and the print in turn on one form. The order
// matters: the filters are unticked halfway, so the page expected at the start leaves out two
// patients whom the CSV contains.
TEST_F(FailedToReturnTest, ThePageWithRunsPerDentistLinksOnlyInThePreviewAndTheCsv) {
  auto f = form();
  bool fired = false;
  int32_t opened = 0;
  // Records what would be opened; "fired" tells a call that should not have come from no call at
  // all.
  f->OnOpenPatient = [&](QObject*, int32_t id, bool&) {
    fired = true;
    opened = id;
  };
  // The argument false asks for the page as saved and printed, without links; true gives the
  // preview's.
  const QStringList html = f->HtmlLines(false);
  const QStringList expectedStart = {
      "<html><head><title>Failed to Return Report</title></head>", "<body bgcolor=\"#FFFFFF\">",
      "<p align=\"center\"><font size=\"5\">Failed to Return Report</font></p>",
      "<p align=\"center\">For patients who have not visited the practice since 01-Dec-2023", "<br>(excluding ",
      "patients with no last visit recorded", " or ", "patients who have a zero total fee balance)",
      "<p align=\"center\">Created on Friday, March 15, 2024, at 10:30 am</p>",
      "<p><table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" width=\"100%\">",
      "<tr><td width=\"15%\">&nbsp;</td><td width=10%>&nbsp;</td><td width=\"3%\">&nbsp;</td>",
      "<td>&nbsp;</td><td width=\"20%\">&nbsp;</td></tr>",
      "<tr><td colspan=\"5\" bgcolor=\"C2FEFE\"><strong>&nbsp;Alice Dent</strong></td></tr>",
      "<tr><th align=\"left\">&nbsp;Last Visit</th>", "<th align=\"right\">Code</th><th>&nbsp;</th>",
      "<th align=\"left\">Name</th><th align=\"right\">Patient Owes</th></tr>", "<tr>",
      "<td>&nbsp;01-Jun-2023</td><td align=\"right\">101</td><td>&nbsp;</td><td>Ann O'Brien &amp; &lt;Sons&gt;</td>"
      "<td align=\"right\">40.00</td>",
      "</tr>", "<tr>",
      "<td>&nbsp;01-Aug-2023</td><td align=\"right\">104</td><td>&nbsp;</td><td>Cred Credit</td><td align=\"right\">-0.06</td>",
      "</tr>", "<tr>",
      "<td colspan=\"3\" bgcolor=\"FEC2FE\"><strong>&nbsp;Alice Dent Summary</strong></td><td bgcolor=\"FEC2FE\">"
      "<strong>2 patients</strong></td><td align=\"right\" bgcolor=\"FEC2FE\"><strong>Total \u00A339.94</strong></td>",
      "</tr>"};
  // Only the start of the page is compared line for line, up to Alice's summary: 40.00 - 0.06 =
  // 39.94 for two patients. The size is checked first because the loop indexes both lists.
  ASSERT_GE(html.size(), expectedStart.size());
  for (qsizetype i = 0; i < expectedStart.size(); ++i) EXPECT_EQ(html[i], expectedStart[i]) << "line " << i;
  // Hugh has a single patient, so the word is in the singular.
  EXPECT_TRUE(html.join("").contains("<strong>&nbsp;Hugh Gene Summary</strong></td><td bgcolor=\"FEC2FE\"><strong>1 patient</strong>"));
  EXPECT_EQ(html.mid(html.size() - 2), (QStringList{"</table>", "</body></html>"}));
  EXPECT_FALSE(html.join("").contains("<a "));

  // The preview links the names; a click opens the patient; other targets are ignored.
  f->PreviewCheckBox()->click();
  EXPECT_TRUE(f->HTMLViewer()->isVisibleTo(f.get()));
  // The link's target is the bare patient ID, while the name inside it is escaped as in the plain
  // page.
  EXPECT_TRUE(f->HtmlLines(true).join("").contains(QString("<a HREF=\"%1\">Ann O'Brien &amp; &lt;Sons&gt;</a>").arg(ann)));
  EXPECT_TRUE(f->HTMLViewer()->toHtml().contains(QString("href=\"%1\"").arg(ann)));
  // Each target must be refused: negative, zero, digits followed by a letter, an address, a number
  // beyond 32 bits (the largest is 2147483647) and an empty text.
  for (const char* bad : {"-5", "0", "12x", "http://x", "99999999999", ""}) {
    f->HTMLViewerHotSpotClick(QString::fromLatin1(bad));
    EXPECT_FALSE(fired) << bad;
  }
  // Sends the signal a click on the link would send, so the connection between viewer and handler
  // is tried too.
  emit f->HTMLViewer()->anchorClicked(QUrl(QString::number(ann)));
  EXPECT_EQ(opened, ann);
  // Row 1 is Cred's, after Ann's. The double click opens the patient of the current row, so the
  // row is made current first.
  f->ListView()->setCurrentIndex(f->Rows()->index(1, 0));
  f->ListViewDblClick();
  EXPECT_EQ(opened, credit);
  f->OnOpenPatient = nullptr;
  f->HTMLViewerHotSpotClick(QString::number(ann));  // unassigned: nothing

  // Both boxes unticked: every row, no "(excluding" line.
  f->NotRecordedCheckBox()->click();
  // With both boxes off, nothing is left out and the note on exclusions must go entirely.
  f->ZeroValuedCheckBox()->click();
  EXPECT_FALSE(f->HtmlLines(false).join("").contains("(excluding"));

  const QString csv = path("failed.csv");
  // Saves without the dialog, filter 2 being the CSV file. Its six rows are the header and five
  // patients, Nev first and Ann second.
  f->SaveAs(csv, 2);
  EXPECT_EQ(python("import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline='',encoding='cp1252')))\n"
                   "print(len(rows)); print(rows[0]); print(rows[1]); print(rows[2][5])",
                   csv),
            QString("6\n['DentistNo', 'DentistInitials', 'DentistName', 'LastVisit', 'Code', 'Name', 'Fee']\n"
                    "['1', 'AD', 'Alice Dent', 'not recorded', '103', 'Nev Never', '10.00']\n"
                    "Ann O'Brien & <Sons>\n"));
  // The header's fields are all quoted here, even those without a blank, unlike the header of the
  // payments file.
  EXPECT_TRUE(readFile(csv).startsWith("\"DentistNo\",\"DentistInitials\",\"DentistName\",\"LastVisit\",\"Code\",\"Name\",\"Fee\"\r\n"));
  try {
    // The filter is checked before the file is touched: the exception names the range, and no file
    // may be left behind.
    f->SaveAs(path("x.htm"), 4);
    FAIL();
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "FilterIndex 4 out of range 1..3");
  }
  EXPECT_FALSE(QFileInfo::exists(path("x.htm")));

  // Printed: no links, the names and totals.
  const QString pdf = path("failed.pdf");
  // Prints with both filters still off; the page is built for the printer, not taken from the
  // preview with its links.
  dialogs->print = printTo(pdf);
  f->OKButton()->click();
  const QString printed = pdfText(pdf);
  for (const char* text : {"Failed to Return Report", "Alice Dent Summary", "O'Brien & <Sons>", "Last Visit", "Total"})
    EXPECT_TRUE(printed.contains(QString::fromUtf8(text))) << text << "\n" << printed.toStdString();
}

// In the viewer (and so on the printed page) the cells of dates and amounts keep to
// one line however narrow the window; the saved page keeps its bytes.
TEST_F(FailedToReturnTest, DatesAndAmountsKeepToOneLineInTheViewer) {
  auto f = form();
  f->PreviewCheckBox()->click();
  // The same 200 pixels as for the payments page; the pattern also covers the summary's "Total"
  // with its amount.
  const std::map<QString, int> lines = cellLines(*f->HTMLViewer(), 200, DateOrAmount);
  for (const char* text : {"01-Jun-2023", "01-Aug-2023", "40.00", "-0.06", "Total \u00A339.94"})
    EXPECT_EQ(lines.count(QString::fromUtf8(text)), 1u) << text;
  // No break is allowed, not even at the minus sign of -0.06 or the blank after "Total".
  for (const auto& [text, count] : lines) EXPECT_EQ(count, 1) << text.toStdString();
  EXPECT_FALSE(f->HtmlLines(false).join("").contains("nowrap"));
}

// Deletes Ann behind the form's back. Her row keeps its staff and last visit, which come from the
// key, and the other columns turn blank.
TEST_F(FailedToReturnTest, APatientGoneAfterTheRebuildShowsEmptyTextsAndCountsNothing) {
  auto f = form();
  server->Delete(ann);
  EXPECT_EQ(rowTexts(*f, 0), (QStringList{"AD", "01-Jun-2023", "", "", ""}));
  // Her 40.00 no longer counts, so Alice's total falls from 39.94 to -0.06, Cred's credit alone.
  EXPECT_TRUE(f->HtmlLines(false).join("").contains("Total \u00A3-0.06"));
}

}  // namespace
