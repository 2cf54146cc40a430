/*
 * Turns the patient's notes into a list of HTML lines that feeds the viewer, the printer and the
 * saved file. Refresh alone fills m_lines; it runs when the patient changes, when the stored notes
 * object changes and after a new note is accepted. Viewer and printer take the lines through
 * ViewerHtml, which swaps a font name, while saving writes them unswapped.
 */
#include "patient/NotesFrm.h"

#include "model/decl/TarvisIntf.h"
#include "patient/NoteDetailsFrm.h"
#include "patient/NotesBuilder.h"
#include "platform/ApplicationException.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "ui/Fonts.h"
#include "ui/HtmlOutput.h"
#include "ui/NameControls.h"
#include "ui/ReportDialogs.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

const QString ViewerFamily = QStringLiteral("MS Sans Serif");
constexpr int ViewerPointSize = 8;

// The viewer of the page: it loads nothing the page names (no images, no links).
class TNotesViewer : public QTextBrowser {
public:
  using QTextBrowser::QTextBrowser;
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

const QString TNotesForm::Caption = QStringLiteral("Notes");

TNotesForm::TNotesForm(QWidget* owner, QWidget* parentControl)
    : TDentalPatientTabForm(owner, parentControl), RunDialog([](QDialog& dialog) { return dialog.exec(); }) {
  m_viewer = new TNotesViewer(this);
  m_viewer->setOpenLinks(false);
  m_viewer->document()->setDefaultFont(QFont(MappedFontFamily(ViewerFamily), ViewerPointSize));
  QPalette palette = m_viewer->palette();
  // The page colours its text black and blue itself, so the background is fixed to white instead
  // of following a possibly dark desktop theme.
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  m_viewer->setPalette(palette);

  m_addButton = new QPushButton(QStringLiteral("&Add..."), this);
  m_printButton = new QPushButton(QStringLiteral("&Print..."), this);
  m_saveButton = new QPushButton(QStringLiteral("&Save..."), this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_addButton);
  buttons->addWidget(m_printButton);
  buttons->addWidget(m_saveButton);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_viewer, 1);
  layout->addLayout(buttons);
  connect(m_addButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { AddButtonClick(); }); });
  connect(m_printButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { PrintButtonClick(); }); });
  connect(m_saveButton, &QPushButton::clicked, this, [this] { GuardEventHandler([this] { SaveButtonClick(); }); });
}

void TNotesForm::PatientChanged() {
  TDentalPatientTabForm::PatientChanged();
  Refresh();
}

QString TNotesForm::StaffName(int32_t staffID) {
  // An ID below 1 names nobody, so no lookup is tried; the text says 0 for a negative ID too.
  if (staffID < 1) return QStringLiteral("[Unknown staff member (0)]");
  // A failed lookup becomes the heading in brackets, so one note with an unresolvable staff member
  // does not stop the rest of the page from being built.
  try {
    return ShownName(Mediator()->GetStaff()->GetByID(staffID)->Name);
  } catch (const std::exception& e) {
    return Format(u"[%s]", {ExceptionMessage(e)});
  }
}

void TNotesForm::StoredObjectChanged(int32_t id) {
  if (DentalPatient() && id == DentalPatient()->GetNotesID()) Refresh();
}

void TNotesForm::Refresh() {
  // Emptied before the test for notes, so that without any the list stays empty and
  // SaveButtonClick does nothing.
  m_lines.clear();
  const std::shared_ptr<INotes> notes = DentalBundle() ? DentalBundle()->GetNotes() : nullptr;
  if (!notes) {
    m_viewer->clear();
    return;
  }
  THTMLNotesBuilder builder(m_lines);
  // Counts down so that the note added last comes first: three notes are taken as 2, 1, 0. With a
  // count of 0 the loop is skipped and Finish still leaves the two html lines.
  for (int32_t i = notes->NoteCount() - 1; i >= 0; --i) {
    const std::shared_ptr<INote> note = notes->GetNote(i);
    builder.AddNote(StaffName(note->GetStaffID()), note->GetNotes(), note->GetDateTime());
  }
  builder.Finish();
  m_viewer->setHtml(ViewerHtml());
}

// The replacement matches the exact face attribute that THTMLNotesBuilder writes, so the two must
// change together. It works on the joined copy; m_lines keeps the Windows name.
QString TNotesForm::ViewerHtml() const {
  // The page names the Windows family; the viewer and the printer draw its stand-in.
  return HtmlOutput::JoinLines(m_lines).replace(QStringLiteral("face=\"MS Sans Serif\""),
                                                 QStringLiteral("face=\"%1\"").arg(MappedFontFamily(ViewerFamily)));
}

void TNotesForm::AddButtonClick() {
  if (!DentalBundle()) return;
  const std::shared_ptr<INotes> notes = DentalBundle()->GetOrCreateNotes();
  // The note joins the patient's notes before the dialog opens, which is why a dialog that is not
  // accepted has to take it out again.
  std::shared_ptr<INote> note = notes->AddNote();
  TNoteDetailsForm dialog(this);
  dialog.SetNote(note);
  if (RunDialog(dialog) == QDialog::Accepted) {
    Refresh();
    return;
  }
  // The index is read while the note is still held; then the dialog and this method let go of it
  // before it is deleted.
  const int32_t index = note->GetIndex();
  dialog.SetNote(nullptr);
  note.reset();
  notes->DeleteNote(index);
}

void TNotesForm::PrintButtonClick() {
  if (!HtmlOutput::SetUpPrinter(this)) return;
  // The viewer's default font goes along so that text without a font of its own prints as it is
  // shown.
  HtmlOutput::PrintHtml(ViewerHtml(), m_viewer->document()->defaultFont(), QStringLiteral("the notes"));
}

void TNotesForm::SaveButtonClick() {
  if (m_lines.isEmpty()) return;
  TSaveDialogRequest request;
  request.Title = QStringLiteral("Save To");
  request.Folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  request.Filter = QStringLiteral("Internet files (*.htm)|*.htm|Any file (*.*)|*.*");
  request.DefaultExt = QStringLiteral("htm");
  request.OverwritePrompt = true;
  TSaveDialogAnswer answer;
  if (!ReportDialogs().Save(this, request, answer)) return;
  HtmlOutput::SaveHtmlLines(answer.FileName, m_lines);
}

void RegisterNotesTab(IPatientTabs& tabs) {
  tabs.RegisterTab(TPatientTabForm::MakerOf<TNotesForm>(), QStringLiteral("TNotesForm"), TNotesForm::Caption);
}
