/*
 * Reports patients whose last visit lies before a chosen day, as a list or as an HTML page with a
 * summary for each run of one dentist's rows. The query result is narrowed by two check boxes into
 * a table of passing rows, worked out when a count or a position is next asked for. Row numbers
 * used here are passing rows, and positionAt turns them into result rows before anything is read.
 * The HTML preview is likewise marked stale by a rebuild and made again when it is shown, while
 * printing and saving build their lines afresh.
 */
#include "reports/FailedToReturnFrm.h"

#include "model/decl/TarvisServerIntf.h"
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
#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int KeepNotRecorded = 1;
constexpr int KeepZeroValued = 2;
// The colour of a run's summary row: FEC2FE.
constexpr int SummaryColour = 16696062;

}  // namespace

TFailedToReturnForm::TFailedToReturnForm(QWidget* parent) : TRawStaffReportForm(parent) {
  setWindowTitle(QStringLiteral("Failed To Return Report"));
  FromLabel()->setText(QStringLiteral("Report on patients who have not been in since"));
  ToLabel()->hide();
  ToDatePicker()->hide();
  PreviewLabel()->hide();
  OKButton()->setText(QStringLiteral("&Print..."));
  m_saveButton = new QPushButton(QStringLiteral("&Save..."), ButtonRow());
  m_saveButton->setAutoDefault(false);
  // Stays disabled until EnableExport switches it together with the print button.
  m_saveButton->setEnabled(false);
  // The cast relies on the button row being laid out by a QHBoxLayout; insertWidget then puts Save
  // just before Print.
  auto* row = static_cast<QHBoxLayout*>(ButtonRow()->layout());
  row->insertWidget(row->indexOf(OKButton()), m_saveButton);

  auto* boxes = new QWidget(this);
  auto* boxRow = new QHBoxLayout(boxes);
  boxRow->setContentsMargins(0, 0, 0, 0);
  m_previewCheckBox = new QCheckBox(QStringLiteral("&Preview (slower)"), boxes);
  m_notRecordedCheckBox = new QCheckBox(QStringLiteral("Exclude \"&Not recorded\""), boxes);
  m_notRecordedCheckBox->setChecked(true);
  m_zeroValuedCheckBox = new QCheckBox(QStringLiteral("Exclude &Zero-valued"), boxes);
  m_zeroValuedCheckBox->setChecked(true);
  boxRow->addWidget(m_previewCheckBox);
  boxRow->addWidget(m_notRecordedCheckBox);
  boxRow->addWidget(m_zeroValuedCheckBox);
  boxRow->addStretch(1);
  RightLayout()->insertWidget(RightLayout()->indexOf(ListView()), boxes);

  m_htmlViewer = new QTextBrowser(this);
  m_htmlViewer->setOpenLinks(false);
  QFont font(MappedFontFamily(QStringLiteral("Arial")));
  font.setPointSize(10);
  m_htmlViewer->document()->setDefaultFont(font);
  m_htmlViewer->hide();
  // The viewer goes directly after the list in the same layout, and SetPreview shows one of the
  // two and hides the other.
  RightLayout()->insertWidget(RightLayout()->indexOf(ListView()) + 1, m_htmlViewer, 1);

  SetColumns({{QStringLiteral("Staff"), 40},
              {QStringLiteral("Last visit"), 80},
              {QStringLiteral("Code"), 50},
              {QStringLiteral("Name"), 150},
              {QStringLiteral("Patient owes"), 80, Qt::AlignRight}});

  connect(m_previewCheckBox, &QCheckBox::clicked, this, [this](bool ticked) { SetPreview(ticked); });
  // The clicked signal comes from the user's clicks and not from setChecked, so code that changes
  // a filter box must call Rebuild itself.
  connect(m_notRecordedCheckBox, &QCheckBox::clicked, this, [this] { Rebuild(); });
  connect(m_zeroValuedCheckBox, &QCheckBox::clicked, this, [this] { Rebuild(); });
  connect(m_saveButton, &QPushButton::clicked, this, [this] { SaveButtonClick(); });
  connect(m_htmlViewer, &QTextBrowser::anchorClicked, this,
          [this](const QUrl& url) { HTMLViewerHotSpotClick(url.toString()); });
  connect(ListView(), &QTreeView::doubleClicked, this, [this] { ListViewDblClick(); });
}

void TFailedToReturnForm::Initialise() {
  TRawStaffReportForm::Initialise();
  const auto mediator = Mediator();
  const auto prefs = mediator ? mediator->GetPracticePreferences() : nullptr;
  const int months = prefs ? prefs->GetFailedMonths() : 0;
  int year = 0, month = 0, day = 0;
  DecodeDate(Date(), year, month, day);
  // Counts months from year 0 so that going back across a new year needs no special case. In
  // February 2024 with 3 months: 2024 * 12 + 1 - 3 = 24286, which divides into year 2023 and
  // remainder 10, so the report starts from 1 November 2023.
  const int index = year * 12 + (month - 1) - months;
  SetFromDate(EncodeDate(index / 12, index % 12 + 1, 1));
  // Brings the visible control in line with the check box, whether or not the date change caused a
  // rebuild.
  SetPreview(m_previewCheckBox->isChecked());
}

void TFailedToReturnForm::QueryRows(int32_t staffID, std::shared_ptr<IRawKeyData>& rows, TDateTime from, TDateTime) {
  // The lower bound of 0 takes in patients with no recorded visit, which the filter can drop
  // later. The upper bound is one second before the day begins: for 1 March at midnight it is
  // 23:59:59 on the last day of February, so a visit on the day itself does not count as missing.
  rows = DataServer()->QueryRawKeyData(QStringLiteral("PatientByStaffLastVisitOpenCourses"), {staffID, 0},
                                       {staffID, from - EncodeTime(0, 0, 1, 0)}, -1, 0);
}

void TFailedToReturnForm::RowsChanged() {
  // The passing rows are indexes into the old result and the property pointers belong to it too,
  // so both are renewed together. Without a result the pointers are null.
  m_filterStale = true;
  const auto& rows = ResultRows();
  m_dentist = rows ? &rows->PropertyByName(QStringLiteral("Dentist")) : nullptr;
  m_lastVisit = rows ? &rows->PropertyByName(QStringLiteral("LastVisit")) : nullptr;
  m_totalFeeDue = rows ? &rows->PropertyByName(QStringLiteral("TotalFeeDue")) : nullptr;
}

QString TFailedToReturnForm::ItemWord(bool singular) const {
  return singular ? QStringLiteral("patient") : QStringLiteral("patients");
}

int TFailedToReturnForm::filterFlags() const {
  // A ticked box excludes, so its bit is set when the box is not ticked. Both ticked gives 0, both
  // unticked gives 3.
  return (m_notRecordedCheckBox->isChecked() ? 0 : KeepNotRecorded) |
         (m_zeroValuedCheckBox->isChecked() ? 0 : KeepZeroValued);
}

void TFailedToReturnForm::rebuildFilter() {
  m_filterStale = false;
  m_passing.clear();
  const int flags = filterFlags();
  // With both bits set nothing is excluded: m_passing stays empty and row numbers apply to the
  // result directly.
  m_filtered = flags != (KeepNotRecorded | KeepZeroValued);
  const auto& rows = ResultRows();
  if (!m_filtered || !rows) return;
  for (int32_t i = 0; i < rows->GetCount(); ++i) {
    rows->SetPosition(i);
    const bool visited = ReportOutput::RawNumber(m_lastVisit) != 0;
    // The absolute value lets a credit through as well: -12.50 passes, while 0.04 counts as zero.
    const bool owes = std::fabs(ReportOutput::RawNumber(m_totalFeeDue)) > 0.05;
    // A row must satisfy both halves, and a keep bit satisfies its half outright. With flags 2
    // (zero-valued kept), a visited row with no fee passes, but an unvisited row with a fee of 30
    // does not.
    if (((flags & KeepNotRecorded) || visited) && ((flags & KeepZeroValued) || owes)) m_passing.push_back(i);
  }
}

int TFailedToReturnForm::RowCount() {
  // The filter is worked out here on demand, so m_filtered and m_passing must not be relied on
  // before this call or positionAt.
  if (m_filterStale) rebuildFilter();
  if (m_filtered) return static_cast<int>(m_passing.size());
  return TRawStaffReportForm::RowCount();
}

void TFailedToReturnForm::positionAt(int row) {
  if (m_filterStale) rebuildFilter();
  // Needs a result and a row below RowCount(); callers check both first. It moves the result's one
  // shared position, so values must be read before another row is made current.
  ResultRows()->SetPosition(m_filtered ? m_passing.at(static_cast<size_t>(row)) : row);
}

int32_t TFailedToReturnForm::RowObjectID(int row) {
  positionAt(row);
  return ResultRows()->GetObjectID();
}

void TFailedToReturnForm::EnableExport(bool enabled) {
  OKButton()->setEnabled(enabled);
  if (m_saveButton) m_saveButton->setEnabled(enabled);
}

void TFailedToReturnForm::Rebuild() {
  // A click on a filter box arrives here as well, and a count asked for during the inherited
  // rebuild must already follow the new flags.
  m_filterStale = true;
  {
    BusyCursor busy;
    TRawStaffReportForm::Rebuild();
  }
  // The page loads every listed patient, so it is made now only if the preview is on; otherwise
  // SetPreview has it made later.
  m_htmlStale = true;
  if (m_previewCheckBox->isChecked()) showPreview();
}

void TFailedToReturnForm::showPreview() {
  if (m_htmlStale) {
    BusyCursor busy;
    // Names become links if a handler is set at this moment. A handler assigned later shows in the
    // page after the next rebuild.
    m_htmlViewer->setHtml(ReportOutput::ViewerHtml(HtmlLines(static_cast<bool>(OnOpenPatient), true)));
    m_htmlStale = false;
  }
}

void TFailedToReturnForm::SetPreview(bool preview) {
  {
    const QSignalBlocker block(m_previewCheckBox);
    m_previewCheckBox->setChecked(preview);
  }
  if (preview) {
    // The page is made before the controls are swapped, so the list stays visible during the work.
    showPreview();
    ListView()->hide();
    m_htmlViewer->show();
  } else {
    m_htmlViewer->hide();
    ListView()->show();
  }
}

QString TFailedToReturnForm::lastVisitText(TDateTime lastVisit) const {
  // A last visit of 0 stands for none, and would otherwise be printed as a real date.
  return lastVisit == 0 ? QStringLiteral("not recorded") : FormatDateTime(u"dd-mmm-yyyy", lastVisit);
}

void TFailedToReturnForm::FillRow(int row, TReportRow& texts) {
  if (!ResultRows() || row < 0 || row >= RowCount()) return;
  positionAt(row);
  texts.Caption = StaffInitials(static_cast<int32_t>(ReportOutput::RawNumber(m_dentist)));
  texts.SubItems << lastVisitText(ReportOutput::RawNumber(m_lastVisit));
  const auto server = DataServer();
  const auto patient = std::dynamic_pointer_cast<IPatient>(server ? server->Load(ResultRows()->GetObjectID()) : nullptr);
  // The amount shown is the loaded patient's balance, whereas the filter tests the row's
  // TotalFeeDue. If the patient cannot be loaded, the initials and last visit from the keys remain
  // and the other three cells are empty.
  if (patient)
    texts.SubItems << QString::number(patient->GetCode()) << patient->GetFullName()
                   << Format(u"%.2f", {patient->GetOutstandingBalance()});
  else
    texts.SubItems << QString() << QString() << QString();
}

QStringList TFailedToReturnForm::HtmlLines(bool links, bool viewer) {
  const QString noWrap = ReportOutput::NoWrap(viewer);
  QStringList html;
  html << QStringLiteral("<html><head><title>Failed to Return Report</title></head>")
       << QStringLiteral("<body bgcolor=\"#FFFFFF\">")
       << QStringLiteral("<p align=\"center\"><font size=\"5\">Failed to Return Report</font></p>")
       << Format(u"<p align=\"center\">For patients who have not visited the practice since %s",
                 {lastVisitText(From())});
  const int count = RowCount();  // works the filter out first
  if (m_filtered) {
    const int flags = filterFlags();
    html << QStringLiteral("<br>(excluding ");
    if (!(flags & KeepNotRecorded)) html << QStringLiteral("patients with no last visit recorded");
    // Joins the two reasons when both boxes are ticked, that is when neither bit is set.
    if (!(flags & (KeepNotRecorded | KeepZeroValued))) html << QStringLiteral(" or ");
    if (!(flags & KeepZeroValued)) html << QStringLiteral("patients who have a zero total fee balance");
    // Appended to the last line rather than added as a new one, so no line break falls before the
    // bracket.
    html.last() += u')';
  }
  html << FormatDateTime(u"'<p align=\"center\">Created on' dddd, mmmm d, yyyy, 'at' h:mm am/pm'</p>'", Now());
  html << QStringLiteral("<p><table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" width=\"100%\">");

  const QString colour = Format(u" bgcolor=\"%.6x\"", {SummaryColour});
  const auto server = DataServer();
  TReportProgress progress(QStringLiteral("Preparing report..."), count);
  int row = 0;
  // Each pass writes one run of neighbouring rows with the same dentist; a dentist whose rows were
  // not adjacent would get several runs. Only the inner loop advances the row, and it always takes
  // at least the row that opened the run, so the outer loop ends.
  while (row < count) {
    positionAt(row);
    const int32_t dentist = static_cast<int32_t>(ReportOutput::RawNumber(m_dentist));
    const QString name = HtmlEscape(ShownName(StaffName(dentist)));
    html << QStringLiteral("<tr><td width=\"15%\">&nbsp;</td><td width=10%>&nbsp;</td><td width=\"3%\">&nbsp;</td>")
         << QStringLiteral("<td>&nbsp;</td><td width=\"20%\">&nbsp;</td></tr>")
         << Format(u"<tr><td colspan=\"5\" bgcolor=\"C2FEFE\"><strong>&nbsp;%s</strong></td></tr>", {name})
         << QStringLiteral("<tr><th align=\"left\">&nbsp;Last Visit</th>")
         << QStringLiteral("<th align=\"right\">Code</th><th>&nbsp;</th>")
         << QStringLiteral("<th align=\"left\">Name</th><th align=\"right\">Patient Owes</th></tr>");
    int runRows = 0;
    double runTotal = 0;
    for (; row < count; ++row) {
      positionAt(row);
      // Leaves row on the first row of the next run. For dentists 4, 4, 7 the first run takes rows
      // 0 and 1, stops at 2, and the second run opens there.
      if (static_cast<int32_t>(ReportOutput::RawNumber(m_dentist)) != dentist) break;
      progress.Step(row + 1);
      const int32_t id = ResultRows()->GetObjectID();
      const QString visit = lastVisitText(ReportOutput::RawNumber(m_lastVisit));
      const auto patient = std::dynamic_pointer_cast<IPatient>(server ? server->Load(id) : nullptr);
      QString code, fullName, owed;
      if (patient) {
        code = QString::number(patient->GetCode());
        fullName = HtmlEscape(patient->GetFullName());
        owed = Format(u"%.2f", {patient->GetOutstandingBalance()});
        // Adds the rounded text rather than the balance, so the total agrees with the column above
        // it: three balances of 1.004 print as 1.00 each and total 3.00, not 3.01.
        runTotal += owed.toDouble();
      }
      // Counts a row whose patient could not be loaded too, though it adds nothing to the total.
      ++runRows;
      // The link target is the bare patient ID, the form HTMLViewerHotSpotClick accepts.
      html << QStringLiteral("<tr>")
           << Format(u"<td%s>&nbsp;%s</td><td align=\"right\">%s</td><td>&nbsp;</td><td>%s%s%s</td>"
                     u"<td align=\"right\"%s>%s</td>",
                     {noWrap, visit, code, links ? Format(u"<a HREF=\"%d\">", {id}) : QString(), fullName,
                      links ? QStringLiteral("</a>") : QString(), noWrap, owed})
           << QStringLiteral("</tr>");
    }
    // The numbers in the placeholders pick arguments from 0, so the colour, argument 4, can serve
    // all three cells. The plural ending is empty for a single row, giving "1 patient".
    html << QStringLiteral("<tr>")
         << Format(u"<td colspan=\"3\"%4:s><strong>&nbsp;%0:s Summary</strong></td><td%4:s><strong>%1:d patient%2:s"
                   u"</strong></td><td align=\"right\"%4:s%5:s><strong>Total \u00A3%3:.2f</strong></td>",
                   {name, runRows, runRows == 1 ? QString() : QStringLiteral("s"), runTotal, colour, noWrap})
         << QStringLiteral("</tr>");
  }
  html << QStringLiteral("</table>") << QStringLiteral("</body></html>");
  return html;
}

QStringList TFailedToReturnForm::CsvLines() {
  QStringList lines{QStringLiteral("\"DentistNo\",\"DentistInitials\",\"DentistName\",\"LastVisit\",\"Code\",\"Name\",\"Fee\"")};
  const auto server = DataServer();
  const int count = RowCount();
  TReportProgress progress(QStringLiteral("Writing CSV file..."), count);
  for (int row = 0; row < count; ++row) {
    progress.Step(row + 1);
    positionAt(row);
    const int32_t dentist = static_cast<int32_t>(ReportOutput::RawNumber(m_dentist));
    const auto patient =
        std::dynamic_pointer_cast<IPatient>(server ? server->Load(ResultRows()->GetObjectID()) : nullptr);
    // The dentist is repeated on each line, since this form has no runs. A patient that cannot be
    // loaded leaves the last three fields empty, so the line still matches the heading's seven.
    lines << ReportOutput::CommaText({QString::number(dentist), StaffInitials(dentist), StaffName(dentist),
                                      lastVisitText(ReportOutput::RawNumber(m_lastVisit)),
                                      patient ? QString::number(patient->GetCode()) : QString(),
                                      patient ? patient->GetFullName() : QString(),
                                      patient ? Format(u"%.2f", {patient->GetOutstandingBalance()}) : QString()});
  }
  return lines;
}

void TFailedToReturnForm::Export() {
  QFont font = m_htmlViewer->document()->defaultFont();
  // The page is built again without links instead of being taken from the viewer, whose copy may
  // have links or be stale.
  ReportOutput::PrintHtml(this, ReportOutput::ViewerHtml(HtmlLines(false, true)), font);
}

void TFailedToReturnForm::SaveButtonClick() {
  TSaveDialogRequest request;
  request.Title = QStringLiteral("Save Report");
  request.DefaultExt = QStringLiteral("htm");
  // The order of these three entries fixes the filter numbers 1 to 3 that SaveAs goes by.
  request.Filter = QStringLiteral(
      "Internet Explorer HTML files (*.htm)|*.htm|Excel comma-separated files (*.csv)|*.csv|"
      "Comma-separated text files (*.txt)|*.txt");
  request.OverwritePrompt = true;
  TSaveDialogAnswer answer;
  if (!ReportDialogs().Save(this, request, answer)) return;
  SaveAs(answer.FileName, answer.FilterIndex);
}

void TFailedToReturnForm::SaveAs(const QString& fileName, int filterIndex) {
  QStringList lines;
  // All lines are built before the file is written, so a filter number out of range throws without
  // touching it.
  if (filterIndex == 1)
    lines = HtmlLines(false);
  else if (filterIndex == 2 || filterIndex == 3)
    lines = CsvLines();
  else
    throw EArvaleError(Format(u"FilterIndex %d out of range 1..3", {filterIndex}));
  HtmlOutput::SaveLines(fileName, lines);
}

void TFailedToReturnForm::fireOpenPatient(int32_t patientID) {
  // Calling an empty std::function would throw, so without a handler nothing happens.
  if (!OnOpenPatient) return;
  bool opened = false;
  OnOpenPatient(this, patientID, opened);
}

void TFailedToReturnForm::HTMLViewerHotSpotClick(const QString& target) {
  // Ten digits are enough for the largest 32-bit ID, 2147483647. The digit check refuses signs and
  // spaces that toInt would accept, such as "+5", and toInt itself refuses ten digits that are too
  // large, such as 3000000000.
  if (target.isEmpty() || target.size() > 10) return;
  for (QChar c : target)
    if (c < u'0' || c > u'9') return;
  bool ok = false;
  const int32_t id = target.toInt(&ok);
  if (ok && id > 0) fireOpenPatient(id);
}

void TFailedToReturnForm::ListViewDblClick() {
  const QModelIndex current = ListView()->currentIndex();
  // The checks cover what positionAt requires: a result, and a row among those that pass now.
  if (!current.isValid() || !ResultRows() || current.row() >= RowCount()) return;
  fireOpenPatient(RowObjectID(current.row()));
}
