/*
 * Shows the payments of the chosen staff as a list or as an HTML page, and prints or saves them.
 * List, page and CSV read the same result through descriptors that RowsChanged binds, and the
 * values come from the row the cursor stands on, so SetPosition must come before reading. Rebuild
 * marks both cached pages stale, and HtmlLines builds one again when it is next asked for. Patient
 * names are looked up once and cached until the result is dropped.
 */
#include "reports/PaymentsReceivedFrm.h"

#include "model/PaymentsUnit.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/CSIntf.h"
#include "platform/SharedRoutines.h"
#include "platform/UserInteraction.h"
#include "reports/ReportOutput.h"
#include "reports/ReportProgress.h"
#include "store/DataObjects.h"
#include "ui/Fonts.h"
#include "ui/HtmlOutput.h"
#include "ui/NameControls.h"
#include "ui/ReportDialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTreeView>
#include <QVBoxLayout>

#include <array>
#include <limits>

namespace {

// Upper bound for the trailing key parts in QueryRows.
constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();
// Types 0 to 9 have names; the same number is the index of the extra summary slot for the rest.
constexpr int PaymentTypes = 10;
// The debug log's message type of the CSV save.
constexpr int CsvSaveLogType = 24;

}  // namespace

TPaymentsReceivedForm::TPaymentsReceivedForm(QWidget* parent) : TRawStaffReportForm(parent) {
  setWindowTitle(QStringLiteral("Payments Received"));
  PreviewLabel()->hide();
  OKButton()->setText(QStringLiteral("&Print..."));
  m_saveButton = new QPushButton(QStringLiteral("S&ave..."), ButtonRow());
  // Without auto-default, pressing Enter in a dialog does not pick this button.
  m_saveButton->setAutoDefault(false);
  // Stays disabled until Rebuild finds rows.
  m_saveButton->setEnabled(false);
  auto* row = static_cast<QHBoxLayout*>(ButtonRow()->layout());
  row->insertWidget(row->indexOf(OKButton()), m_saveButton);
  m_checkBox1 = new QCheckBox(QStringLiteral("Print preview (slower)"), this);
  RightLayout()->insertWidget(RightLayout()->indexOf(ListView()), m_checkBox1);
  m_htmlViewer = new QTextBrowser(this);
  // A click on a link does not take the viewer away from the report.
  m_htmlViewer->setOpenLinks(false);
  QFont font(MappedFontFamily(QStringLiteral("Times New Roman")));
  m_htmlViewer->document()->setDefaultFont(font);
  m_htmlViewer->hide();
  // Placed straight after the list, whose space it takes over: showDisplay shows one of the two
  // and hides the other.
  RightLayout()->insertWidget(RightLayout()->indexOf(ListView()) + 1, m_htmlViewer, 1);
  SetColumns({{QStringLiteral("Staff"), 40},
              {QStringLiteral("Date"), 80},
              {QStringLiteral("Type"), 70},
              {QStringLiteral("Amount"), 55, Qt::AlignRight},
              {QStringLiteral("Fee Scale"), 70},
              {QStringLiteral("Patient"), 300}});
  // The clicked signal comes from the user and not from setChecked, so SetListMode can set the box
  // without being called again. Ticked means page, hence the negation.
  connect(m_checkBox1, &QCheckBox::clicked, this, [this](bool ticked) { SetListMode(!ticked); });
  connect(m_saveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
}

void TPaymentsReceivedForm::Initialise() {
  TRawStaffReportForm::Initialise();
  m_listMode = true;
  // Cleared first so that a second call does not double the names. If the preferences cannot be
  // had the list stays empty, and FeeTypeName then answers "NHS" for any ID.
  m_feeTypeNames.clear();
  const auto mediator = Mediator();
  if (const auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr) {
    const TStrings& names = prefs->GetFeeScaleNames();
    for (int i = 0; i < names.Count(); ++i) m_feeTypeNames << names.Get(i);
  }
  showDisplay();
}

void TPaymentsReceivedForm::QueryRows(int32_t staffID, std::shared_ptr<IRawKeyData>& rows, TDateTime from,
                                      TDateTime to) {
  // Both bounds name the same staff ID, so the range covers one member. The last two key parts run
  // from 0 to MaxInt, so that payments dated exactly at either end are not cut off by those parts.
  rows = DataServer()->QueryRawKeyData(QStringLiteral("PaymentByStaffDate"), {staffID, from, 0, 0},
                                       {staffID, to, MaxInt, MaxInt}, -1, 0);
}

void TPaymentsReceivedForm::RowsChanged() {
  const auto& rows = ResultRows();
  // A later member's rows are appended to the same result, whose descriptors read
  // through its own cursor: they stay bound. A new result always follows a dropped one.
  if (rows && rows.get() == m_boundRows) return;
  // Kept for comparison, not ownership. Dropping the result sets it and the descriptors to null,
  // so the next result is bound afresh even if it is created at the same address.
  m_boundRows = rows.get();
  // The names go with the result, so a rebuild reads them from the patients again.
  m_patientTexts.clear();
  m_staffID = rows ? &rows->PropertyByName(QStringLiteral("StaffID")) : nullptr;
  m_date = rows ? &rows->PropertyByName(QStringLiteral("Date")) : nullptr;
  m_paymentType = rows ? &rows->PropertyByName(QStringLiteral("PaymentType")) : nullptr;
  m_amount = rows ? &rows->PropertyByName(QStringLiteral("Amount")) : nullptr;
  m_feeScaleID = rows ? &rows->PropertyByName(QStringLiteral("FeeScaleID")) : nullptr;
}

QString TPaymentsReceivedForm::ItemWord(bool singular) const {
  return singular ? QStringLiteral("payment") : QStringLiteral("payments");
}

// Adds up the amounts row by row, which moves the result's cursor; a caller must not count on the
// position it had set. With no result RowCount is 0, so the null rows are not touched.
void TPaymentsReceivedForm::UpdateStatus() {
  TRawStaffReportForm::UpdateStatus();
  double total = 0;
  const auto& rows = ResultRows();
  for (int i = 0; i < RowCount(); ++i) {
    rows->SetPosition(i);
    total += ReportOutput::RawNumber(m_amount);
  }
  SetStatusPanel(1, Format(u"Total %m", {total}));
}

void TPaymentsReceivedForm::Rebuild() {
  // The rows must be complete first, as the page and the button below depend on them.
  TRawStaffReportForm::Rebuild();
  m_html = {};
  m_htmlStale = {true, true};
  // In list mode no page is built here; that waits until one is shown, printed or saved.
  if (!m_listMode) showDisplay();
  m_saveButton->setEnabled(RowCount() > 0);
}

QString TPaymentsReceivedForm::PaymentTypeName(int32_t type) {
  // The range check guards the array index: type 9 is the last with a text, while 10 or -1 gives
  // an empty string.
  return type >= 0 && type < PaymentTypes ? QString::fromLatin1(PaymentTypeTexts[static_cast<size_t>(type)]) : QString();
}

QString TPaymentsReceivedForm::FeeTypeName(int32_t feeScaleID) const {
  // IDs count from 1 and the names from 0: with three names, ID 1 takes the first and ID 3 the
  // last, while 0 and 4 fall back to "NHS".
  return feeScaleID >= 1 && feeScaleID <= m_feeTypeNames.size() ? m_feeTypeNames[feeScaleID - 1] : QStringLiteral("NHS");
}

// Goes from the payments object to the patient named by its link ID, which takes two loads. The
// answer is cached, the fallback text included, so filling the same row again or building a page
// costs no further loads.
QString TPaymentsReceivedForm::PatientText(int32_t paymentsID) {
  auto found = m_patientTexts.find(paymentsID);
  if (found != m_patientTexts.end()) return found->second;
  QString text = QStringLiteral("No patient info");
  if (const auto server = DataServer()) {
    // The casts give null for an object that is absent or of another kind, and the fallback text
    // then stays.
    if (auto payments = std::dynamic_pointer_cast<IPayments>(server->Load(paymentsID)))
      if (auto patient = std::dynamic_pointer_cast<IPatient>(server->Load(payments->GetLinkID())))
        text = patient->GetFullName();
  }
  m_patientTexts.emplace(paymentsID, text);
  return text;
}

void TPaymentsReceivedForm::FillRow(int row, TReportRow& texts) {
  const auto& rows = ResultRows();
  if (!rows || row < 0 || row >= RowCount()) return;
  // The values below are read from this row, so the cursor has to be set first.
  rows->SetPosition(row);
  texts.Caption = StaffInitials(static_cast<int32_t>(ReportOutput::RawNumber(m_staffID)));
  texts.SubItems << FormatDateTime(u"d-mmm-yyyy", ReportOutput::RawNumber(m_date))
                 << PaymentTypeName(static_cast<int32_t>(ReportOutput::RawNumber(m_paymentType)))
                 << Format(u"%.2f", {ReportOutput::RawNumber(m_amount)})
                 << FeeTypeName(static_cast<int32_t>(ReportOutput::RawNumber(m_feeScaleID)));
  const int32_t object = rows->GetObjectID();
  texts.SubItems << PatientText(object);
}

void TPaymentsReceivedForm::SetListMode(bool listMode) {
  m_listMode = listMode;
  {
    // The box mirrors the mode when this is called from code; its signals are held back meanwhile.
    const QSignalBlocker block(m_checkBox1);
    m_checkBox1->setChecked(!listMode);
  }
  showDisplay();
}

void TPaymentsReceivedForm::showDisplay() {
  if (m_listMode) {
    m_htmlViewer->hide();
    ListView()->show();
    return;
  }
  if (RowCount() == 0) {
    m_htmlViewer->clear();
  } else {
    // Built before the list is hidden, so if the build throws, the list is still on screen.
    const QStringList& lines = HtmlLines(true);
    m_htmlViewer->setHtml(ReportOutput::ViewerHtml(lines));
  }
  ListView()->hide();
  m_htmlViewer->show();
}

// Slot 0 holds the saved form and slot 1 the viewer's, each with its own stale flag. The reference
// points into m_html, so its contents last until the next Rebuild.
const QStringList& TPaymentsReceivedForm::HtmlLines(bool viewer) {
  const std::size_t form = viewer ? 1 : 0;
  if (m_htmlStale[form]) {
    BusyCursor busy;
    m_html[form] = buildHtml(viewer);  // a failed build leaves no partial page
    m_htmlStale[form] = false;
  }
  return m_html[form];
}

// Goes over the rows once, writing a heading when the staff ID changes, a line per payment and a
// subtotal after a member's last row; the summary is made from totals gathered on the way. This
// needs a member's rows to stand together, which holds because they are added member by member.
QStringList TPaymentsReceivedForm::buildHtml(bool viewer) {
  const QString noWrap = ReportOutput::NoWrap(viewer);
  QStringList html;
  const QString longDay = QStringLiteral("dddd, mmmm d yyyy");
  const QString title =
      From() == To() ? Format(u"%s on %s", {QStringLiteral("Payments Received"), FormatDateTime(longDay, From())})
                     : Format(u"%s for period %s to %s", {QStringLiteral("Payments Received"),
                                                          FormatDateTime(longDay, From()), FormatDateTime(longDay, To())});
  html << Format(u"<html><head><title>%s</title></head>", {title});
  html << QStringLiteral("<body bgcolor=\"#FFFFFF\"><div align=\"left\">");
  html << Format(u"<strong>%s</strong>", {title});
  html << QStringLiteral("<p><table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" width=\"100%\">");

  // Counts and sums per payment type; the last entry is "Unallocated" (types above 9).
  std::array<int, PaymentTypes + 1> counts{};
  std::array<double, PaymentTypes + 1> sums{};
  const auto subtotalLine = [this](int32_t staffID, double subtotal) {
    return Format(u"<tr><td colspan=\"4\"><strong>&nbsp;%s Total %m</strong></td><td>&nbsp;</td><td>&nbsp;</td></tr>"
                  u"<tr><td colspan=\"2\">&nbsp;</td></tr>",
                  {HtmlEscape(ShownName(StaffName(staffID))), subtotal});
  };
  const auto& rows = ResultRows();
  // 0 means that no member has been started, so no subtotal is written ahead of the first heading.
  int32_t previousStaff = 0;
  double subtotal = 0;
  TReportProgress progress(QStringLiteral("Preparing report..."), RowCount());
  for (int i = 0; i < RowCount(); ++i) {
    progress.Step(i + 1);
    rows->SetPosition(i);
    const int32_t staffID = static_cast<int32_t>(ReportOutput::RawNumber(m_staffID));
    if (staffID != previousStaff) {
      // Closes the previous member while its subtotal is still held; the reset comes after.
      if (previousStaff != 0) html << subtotalLine(previousStaff, subtotal);
      subtotal = 0;
      html << Format(u"<tr><td colspan=\"7\" bgcolor=\"C2FEFE\"><strong>&nbsp;%s</strong></td></tr>",
                     {HtmlEscape(ShownName(StaffName(staffID)))});
      previousStaff = staffID;
    }
    const double amount = ReportOutput::RawNumber(m_amount);
    const int32_t type = static_cast<int32_t>(ReportOutput::RawNumber(m_paymentType));
    // Type 3 goes to slot 3, while 10 or -1 goes to slot 10, so an unknown type still counts in
    // the totals.
    const size_t slot = type >= 0 && type < PaymentTypes ? static_cast<size_t>(type) : PaymentTypes;
    subtotal += amount;
    ++counts[slot];
    sums[slot] += amount;
    const int32_t object = rows->GetObjectID();
    // This text goes through Format, so a literal percent sign is doubled. noWrap is passed again
    // ahead of each cell value that uses it, and the arguments must keep the order of the
    // placeholders. Fee scale and patient names are stored text and are escaped; type names are
    // fixed.
    html << Format(u"<tr><td width=\"20%%\"%s>&nbsp;%s&nbsp;</td><td%s>&nbsp;%s&nbsp;</td>"
                   u"<td width=\"10%%\" align=\"right\"%s>&nbsp;%s&nbsp;</td><td width=\"5%%\">&nbsp;</td>"
                   u"<td width=\"10%%\"%s>&nbsp;%s</td><td></td><td>%s</td></tr>",
                   {noWrap, FormatDateTime(u"dd-mmm-yyyy", ReportOutput::RawNumber(m_date)), noWrap,
                    PaymentTypeName(type), noWrap, Format(u"%.2f", {amount}), noWrap,
                    HtmlEscape(FeeTypeName(static_cast<int32_t>(ReportOutput::RawNumber(m_feeScaleID)))),
                    HtmlEscape(PatientText(object))});
  }
  // No change of staff follows the last member, so its subtotal is written here; with no rows
  // there is none.
  if (previousStaff != 0) html << subtotalLine(previousStaff, subtotal);
  html << QStringLiteral("</table></p>");

  int allCount = 0;
  double allSum = 0;
  // Runs up to and including PaymentTypes, to reach the "Unallocated" slot.
  for (size_t slot = 0; slot <= PaymentTypes; ++slot) {
    if (counts[slot] == 0) continue;
    // allCount is still 0 at the first slot in use, so the table's opening is written once, and
    // not at all when there are no payments. The closing part below tests the same total.
    if (allCount == 0) {
      html << QStringLiteral("<table border=\"0\" cellspacing=\"0\" cellpadding=\"4\" width=\"100%\">")
           << QStringLiteral("<tr><th bgcolor=\"C2FEFE\" align=\"left\">Summary</th></tr>") << QStringLiteral("<tr><td>")
           << QStringLiteral("<table border=\"0\" cellspacing=\"0\" cellpadding=\"0\">")
           << QStringLiteral("<tr><th align=\"left\">Payment Type&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;</th>")
           << QStringLiteral("<th align=\"right\">&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Items</th>")
           << QStringLiteral("<th align=\"right\">&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;Subtotal</th></tr>");
    }
    const QString name = slot < PaymentTypes ? PaymentTypeName(static_cast<int32_t>(slot)) : QStringLiteral("Unallocated");
    html << Format(u"<tr><td align=\"left\"%s>%s</td><td align=\"right\">%d<td align=\"right\"%s>%.2f</td></tr>",
                   {noWrap, name, counts[slot], noWrap, sums[slot]});
    allCount += counts[slot];
    allSum += sums[slot];
  }
  if (allCount > 0) {
    html << Format(u"<tr><td align=\"left\"><strong>Total</strong></td><td align=\"right\"><strong>%d</strong>"
                   u"<td align=\"right\"%s><strong>%m</strong></td></tr>",
                   {allCount, noWrap, allSum})
         << QStringLiteral("</table></table>");
  }
  html << QStringLiteral("</div></body></html>");
  return html;
}

void TPaymentsReceivedForm::Export() {
  if (RowCount() == 0) return;
  // Prints the viewer's form of the page even while the list is shown; HtmlLines builds it if it
  // is stale.
  ReportOutput::PrintHtml(this, ReportOutput::ViewerHtml(HtmlLines(true)), m_htmlViewer->document()->defaultFont());
}

void TPaymentsReceivedForm::SaveButtonClick() {
  if (RowCount() == 0) return;
  TSaveDialogRequest request;
  request.Title = QStringLiteral("Save To");
  request.FileName = QStringLiteral("Payments Received.htm");
  request.DefaultExt = QStringLiteral("htm");
  request.Filter = QStringLiteral("HTML files (*.htm)|*.htm|CSV files (*.csv)|*.csv|Any file (*.*)|*.*");
  request.OverwritePrompt = true;
  TSaveDialogAnswer answer;
  // Cancelling the dialog leaves without writing.
  if (!ReportDialogs().Save(this, request, answer)) return;
  // Filters count from 1, so 2 is the CSV entry. The filter decides and not the typed extension: a
  // name ending in .csv under the first filter still gets HTML.
  if (answer.FilterIndex == 2)
    WriteCsv(answer.FileName);
  else
    HtmlOutput::SaveLines(answer.FileName, HtmlLines());
}

void TPaymentsReceivedForm::WriteCsv(const QString& fileName) {
  CodeSite().LogTyped(CsvSaveLogType, QStringLiteral("Save CSV to ") + fileName);
  // The column order here must match the values put together in the loop below.
  QStringList lines{QStringLiteral("Staff,Date,Type,Amount,FeeScale,Patient")};
  const auto& rows = ResultRows();
  TReportProgress progress(QStringLiteral("Writing CSV file..."), RowCount());
  for (int i = 0; i < RowCount(); ++i) {
    progress.Step(i + 1);
    rows->SetPosition(i);
    const int32_t object = rows->GetObjectID();
    lines << ReportOutput::CommaText(
        {StaffInitials(static_cast<int32_t>(ReportOutput::RawNumber(m_staffID))),
         FormatDateTime(u"dd/mm/yyyy", ReportOutput::RawNumber(m_date)),
         PaymentTypeName(static_cast<int32_t>(ReportOutput::RawNumber(m_paymentType))),
         Format(u"%.2f", {ReportOutput::RawNumber(m_amount)}),
         FeeTypeName(static_cast<int32_t>(ReportOutput::RawNumber(m_feeScaleID))), PatientText(object)});
  }
  HtmlOutput::SaveLines(fileName, lines);
  // Reached only when the save has not thrown.
  UserInteraction::messageBox(QStringLiteral("CSV report written to\r\n\r\n") + fileName, QString(),
                              MessageKind::Information, MessageButton::Ok);
}
