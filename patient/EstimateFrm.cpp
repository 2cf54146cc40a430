/*
 * Fills an HTML template with the items and totals of a course, shows it in a viewer and prints
 * it. SetCourse drives the work through Rebuild, which reads the template, has PracticeBlock and
 * RowColumns supply the data, and leaves the result in m_html for both the viewer and the printer.
 * The mode and the bundle are read during that build, so they have to be set before the course.
 * Without a course the page is empty and the print button is disabled.
 */
#include "patient/EstimateFrm.h"

#include "model/FeeInformationService.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/FeeScalesIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/eDentalUtils.h"
#include "patient/DentalPatientFrm.h"
#include "platform/AppPaths.h"
#include "platform/ApplicationException.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "ui/Fonts.h"
#include "ui/HtmlOutput.h"
#include "ui/NameControls.h"

#include <QPrinter>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <vector>

namespace {

const QString ViewerFamily = QStringLiteral("Arial");
const QString PreformattedFamily = QStringLiteral("Courier New");
constexpr int ViewerPointSize = 12;

// The viewer loads nothing the page names (no images, no links) and keeps no history.
class TEstimateViewer : public QTextBrowser {
public:
  using QTextBrowser::QTextBrowser;
  // QTextBrowser asks here for each image, style sheet or page that the HTML refers to; an empty
  // QVariant means there is nothing to load.
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Each entry escaped, joined with "<br>".
QString JoinEscaped(const QStringList& entries) {
  // The entries are escaped before the join, as escaping afterwards would turn the "<br>"
  // separators into visible text.
  QStringList escaped;
  escaped.reserve(entries.size());
  for (const QString& entry : entries) escaped << HtmlEscape(entry);
  return escaped.join(QStringLiteral("<br>"));
}

}  // namespace

const QString TEstimateForm::EstimateCaption = QStringLiteral("Estimate");
const QString TEstimateForm::InvoiceCaption = QStringLiteral("Invoice");
const QString TEstimateForm::EstimateTemplate = QStringLiteral("Templates/Estimates/EstimateB.htm");
const QString TEstimateForm::InvoiceTemplate = QStringLiteral("Templates/Invoices/Invoice.htm");

TEstimateForm::TEstimateForm(QWidget* parent) : QDialog(parent) {
  setWindowTitle(EstimateCaption);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  resize(700, 560);

  auto* toolBar = new QToolBar(this);
  m_printButton = new QToolButton(toolBar);
  m_printButton->setText(QStringLiteral("Print"));
  m_printButton->setToolTip(QStringLiteral("Print the estimate"));
  m_printButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  m_printButton->setFocusPolicy(Qt::StrongFocus);  // a tool bar's buttons take no focus by themselves
  m_printButton->setEnabled(false);
  toolBar->addWidget(m_printButton);

  m_viewer = new TEstimateViewer(this);
  // A click on a link neither navigates the viewer away from the page nor opens another program.
  m_viewer->setOpenLinks(false);
  m_viewer->setUndoRedoEnabled(false);
  m_viewer->document()->setDefaultFont(QFont(MappedFontFamily(ViewerFamily), ViewerPointSize));
  // Qt applies a default style sheet only to HTML inserted after it is set, so this must stay
  // ahead of the first setHtml.
  m_viewer->document()->setDefaultStyleSheet(
      QStringLiteral("pre, tt, code, kbd, samp { font-family: \"%1\"; }").arg(MappedFontFamily(PreformattedFamily)));
  // The page is black on white whatever colours the desktop theme uses.
  QPalette palette = m_viewer->palette();
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  m_viewer->setPalette(palette);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolBar);
  layout->addWidget(m_viewer, 1);
  setTabOrder(m_viewer, m_printButton);
  m_viewer->setFocus();

  // Printing can throw, and Qt does not support exceptions that leave a slot, hence the guard
  // around the handler.
  connect(m_printButton, &QToolButton::clicked, this, [this] { GuardEventHandler([this] { PrintButtonClick(); }); });
}

TEstimateForm::~TEstimateForm() = default;

void TEstimateForm::SetInvoice(bool invoice) {
  m_invoice = invoice;
  setWindowTitle(invoice ? InvoiceCaption : EstimateCaption);
}

void TEstimateForm::SetCourse(const std::shared_ptr<ITreatmentCourse>& course) {
  // The same course does not rebuild the page, so a new mode or bundle set afterwards stays
  // invisible until another course is given.
  if (course == m_course) return;
  m_course = course;
  Rebuild();
}

QString TEstimateForm::TemplateFileName() const {
  const QString relative = m_invoice ? InvoiceTemplate : EstimateTemplate;
  const QString found = FindPathIgnoringCase(AppPaths::baseFolder(), relative);
  // With no match the plain path in the base folder is returned rather than an empty one, so the
  // read that follows has a definite file name to work with.
  return found.isEmpty() ? AppPaths::inBase(relative) : found;
}

QString TEstimateForm::PracticeBlock() const {
  QString block;
  const std::shared_ptr<IPatient> patient = m_bundle ? m_bundle->GetPatient() : nullptr;
  // A dentist of 0 means that none is assigned, and the staff list is not searched.
  if (patient && patient->GetDentist() != 0) {
    // A dentist who left the staff list (imported data, a replaced list) is left out.
    if (const TStaffMember* dentist = Mediator()->GetStaff()->FindByID(patient->GetDentist()))
      block = ShownName(dentist->Name) + QStringLiteral("\r\n");
  }
  block += Mediator()->GetPracticePreferences()->GetPracticeAddress().GetText();
  // Name and address are escaped together, once; escaping the name earlier as well would show
  // "&amp;amp;" for an ampersand.
  return HtmlEscape(block);
}

// Needs a course and its m_feeInformation, both of which Rebuild has checked or created before it
// calls this. The four lists grow in step, one entry per item kept, so the nth line of each column
// belongs to the same item.
QStringList TEstimateForm::RowColumns() const {
  const std::shared_ptr<IPracticePreferences> prefs = Mediator()->GetPracticePreferences();
  QStringList descriptions, feeTypes, fees, patientFees;
  for (int32_t i = 0; i < m_course->TreatmentCount(); ++i) {
    const std::shared_ptr<TTreatment> item = m_course->GetTreatment(i);
    // Items outside the estimate or without a fee type get no line, although the totals come from
    // the course itself and not from these lines.
    if (!item->GetEstimate() || item->HasNoFeeType()) continue;
    QString description;
    double fee = 0, patientCharge = 0;
    m_feeInformation->GetFeeInformation(*item, description, fee, patientCharge);
    const QString tooth = TeDentalUtils::ToothText(item->GetTooth());
    // The tooth is added in brackets only when both texts exist, so neither empty brackets nor a
    // lone tooth appears.
    if (!description.isEmpty() && !tooth.isEmpty()) description = Format(u"%s (%s)", {description, tooth});
    // An empty description is added too; leaving it out would move the later descriptions up
    // against the wrong fees.
    descriptions << description;
    feeTypes << prefs->GetFeeScaleName(item->GetFeeType());
    fees << Format(u"%.2f", {item->GetFee()});
    patientFees << Format(u"%.2f", {item->GetPatientFee()});
  }
  // The two amount columns need no escaping, since "%.2f" yields no HTML characters.
  return {JoinEscaped(descriptions), JoinEscaped(feeTypes), fees.join(QStringLiteral("<br>")),
          patientFees.join(QStringLiteral("<br>"))};
}

void TEstimateForm::Rebuild() {
  // The service is bound to one course, so each rebuild makes a new one.
  m_feeInformation = m_course ? std::make_shared<TFeeInformationService>(m_course) : nullptr;
  m_printButton->setEnabled(m_course != nullptr);
  m_html.clear();
  m_feeScale.reset();
  if (!m_course) {
    m_viewer->clear();
    return;
  }
  const TDateTime date = m_course->GetDate();
  const std::shared_ptr<IFeeScalesManager> scales = FeeScalesManager();
  if (scales) m_feeScale = scales->FeeScaleAtDate(date);
  // The build stops here, before the template is read, when no scale covers the date of the course
  // or there is no scales manager.
  if (!m_feeScale)
    throw EArvaleError(Format(u"Cannot get a fee scale for date %s", {FormatDateTime(ShortDateFormat, date)}));

  const QString fileName = TemplateFileName();
  const QString text = ReadFileText(fileName);
  // Only the first bar splits: "A|B|C" gives the page "A" and the row "B|C". A bar inside the page
  // part would therefore cut the page short.
  const qsizetype splitter = text.indexOf(u'|');
  if (splitter < 0)
    throw EArvaleError(Format(u"Splitter character (\"%s\") not found in HTML templates file %s",
                              {QStringLiteral("|"), fileName}));
  // Both views point into text, which must stay alive and unchanged until the two Format calls are
  // done.
  const QStringView pageFormat = QStringView(text).left(splitter);
  const QStringView rowFormat = QStringView(text).mid(splitter + 1);

  const QStringList columns = RowColumns();
  // The row format is filled once for the whole course, not once per item: each argument is a
  // complete column with its lines separated by "<br>".
  const QString rows = Format(rowFormat, {columns[0], columns[1], columns[2], columns[3]});
  const std::shared_ptr<IPatient> patient = m_bundle ? m_bundle->GetPatient() : nullptr;
  // The order of the arguments is a contract with the template's format specifiers. The rows go in
  // as an argument, so a percent sign in a description is not read as a specifier.
  const QString html = Format(pageFormat, {
                                              PracticeBlock(),
                                              HtmlEscape(patient ? patient->GetFullName() : QString()),
                                              FormatDateTime(u"dddd, mmmm d, yyyy,\" at \"h:nnam/pm ", Now()),
                                              rows,
                                              QStringLiteral("TOTAL"),
                                              Format(u"\u00a3%.2f", {m_course->GetTotal(0, 0)}),
                                              Format(u"\u00a3%.2f", {m_course->GetTotal(1, 0)}),
                                          });
  m_html = html;
  m_viewer->setHtml(m_html);
  m_viewer->clearHistory();
}

void TEstimateForm::PrintButtonClick() {
  // Nothing is printed without a course or when the printer set-up returns false.
  if (!m_course || !HtmlOutput::SetUpPrinter(this)) return;
  // The page's 2 cm margins are measured from the edges of the sheet, not from those
  // of the printer's printable area; the printer is left as it was.
  QPrinter& printer = CurrentPrinter();
  // The destructor puts the old setting back on every way out, including an exception from
  // PrintHtml. The member previous is initialised from printer and so must be declared after it.
  struct FullPage {
    QPrinter& printer;
    const bool previous = printer.fullPage();
    ~FullPage() { printer.setFullPage(previous); }
  } fullPage{printer};
  printer.setFullPage(true);
  // Printing starts from the same HTML and default font as the viewer, not from the viewer's own
  // layout, which follows the window's width.
  HtmlOutput::PrintHtml(m_html, m_viewer->document()->defaultFont(),
                        m_invoice ? QStringLiteral("the invoice") : QStringLiteral("the estimate"));
}

void OpenEstimateForm(TDentalPatientForm& form, bool invoice) {
  TEstimateForm window(&form);
  window.SetInvoice(invoice);
  // SetCourse builds the page at once, so the mode and the bundle have to be in place before it.
  // If it throws, exec is not reached and the local window is destroyed.
  window.SetBundle(form.DentalBundle());
  window.SetCourse(form.CurrentCourse());
  window.exec();
}

void RegisterEstimateOpeners() {
  // The two commands differ only in the mode flag. Both read the form's bundle and course when the
  // command runs, not at registration.
  RegisterCourseOpener(QStringLiteral("Estimate"), [](TDentalPatientForm& form) { OpenEstimateForm(form, false); });
  RegisterCourseOpener(QStringLiteral("Invoice"), [](TDentalPatientForm& form) { OpenEstimateForm(form, true); });
}
