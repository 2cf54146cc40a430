/*
 * Puts the GP17 preview in a window with buttons to print and calibrate, and supplies the two
 * dialogs those need. TGP17Form owns a TGP17Preview, which does the layout and the printing, and
 * sets its hooks so that the preview can open TGP17PrintForm and TPrinterCalibrationForm in the
 * middle of a print. Both dialogs work on a printer passed by reference, so a change made in them
 * reaches the caller's printer. RegisterGP17Opener ties the window to the patient form; the
 * patient and course must be set before the window is run, as it does.
 */
#include "claims/GP17Form.h"

#include "claims/PrinterCalibration.h"
#include "model/DentalPatient.h"
#include "patient/DentalPatientFrm.h"
#include "mediator/PrinterBins.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "ui/ReportDialogs.h"
#include "ui/SharedWidgetRoutines.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The paint box: the window's preview, drawn at the scroll box's positions.
class TPaintBox : public QWidget {
public:
  // Only references are kept, so the preview and the scroll area must both exist whenever this
  // widget paints.
  TPaintBox(TGP17Preview& preview, QScrollArea& scroll) : m_preview(preview), m_scroll(scroll) {}

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    m_preview.Paint(painter, m_scroll.horizontalScrollBar()->value(), m_scroll.verticalScrollBar()->value());
  }

private:
  TGP17Preview& m_preview;
  QScrollArea& m_scroll;
};

// An error from a button reaches the user in an error box.
template <class F> void Guarded(F&& action) {
  // Qt does not support exceptions leaving a slot, so button actions that can throw go through
  // here. Only exceptions derived from std::exception are caught.
  try {
    action();
  } catch (const std::exception& e) {
    UserInteraction::messageBox(QString::fromUtf8(e.what()), QString(), MessageKind::Error, MessageButton::Ok);
  }
}

}  // namespace

// ---- TGP17Form ------------------------------------------------------------------------

TGP17Form::TGP17Form(QWidget* owner) : QDialog(owner), m_preview(ShiftAndCtrlDown()) {
  setWindowTitle(QString::fromLatin1(TGP17Preview::Caption));
  setWindowState(Qt::WindowMaximized);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* bar = new QToolBar(this);
  m_print = new QToolButton(bar);
  m_print->setText(QStringLiteral("Print"));
  m_print->setToolTip(QStringLiteral("Print GP17"));
  m_print->setFocusPolicy(Qt::TabFocus);
  bar->addWidget(m_print);
  bar->addSeparator();
  m_calibrate = new QToolButton(bar);
  m_calibrate->setText(QStringLiteral("Calibrate"));
  m_calibrate->setToolTip(QStringLiteral("Calibrate the printer"));
  m_calibrate->setFocusPolicy(Qt::TabFocus);
  bar->addWidget(m_calibrate);
  bar->addSeparator();
  // Radio buttons with the same parent exclude each other, which is why both are made on the bar
  // without a button group.
  m_gp17 = new QRadioButton(QStringLiteral("GP17-1 for paper submissions"), bar);
  m_gp17PR = new QRadioButton(QStringLiteral("GP17PR for EDI submissions"), bar);
  bar->addWidget(m_gp17);
  bar->addWidget(m_gp17PR);
  layout->addWidget(bar);
  m_scroll = new QScrollArea(this);
  m_scroll->setFocusPolicy(Qt::StrongFocus);
  // Made without a parent, because setWidget below hands it to the scroll area, which then owns
  // it.
  m_paintBox = new TPaintBox(m_preview, *m_scroll);
  m_scroll->setWidget(m_paintBox);
  layout->addWidget(m_scroll, 1);
  (m_preview.GetGP17PR() ? m_gp17PR : m_gp17)->setChecked(true);
  connect(m_print, &QToolButton::clicked, this, [this] { Guarded([this] { PrintButtonClick(); }); });
  connect(m_calibrate, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton2Click(); }); });
  // clicked is sent for the user's own choice but not by setChecked, so showing the stored variant
  // above does not save it again as the machine's default.
  connect(m_gp17, &QRadioButton::clicked, this, [this] { Gp17BtnClick(); });
  connect(m_gp17PR, &QRadioButton::clicked, this, [this] { Gp17BtnClick(); });
  // The preview calls this during Print. A cancelled dialog returns the empty set, which the
  // preview takes as cancelled. The lambda holds this window, so the hooks are valid only as long
  // as it exists.
  m_preview.Hooks().ChooseParts = [this](QPrinter& printer) {
    TGP17PrintForm dialog(printer, this);
    return dialog.exec() == QDialog::Accepted ? dialog.Parts() : TGP17PrintOptions{};
  };
  m_preview.Hooks().Calibrate = [this](QPrinter& printer) {
    TPrinterCalibrationForm dialog(printer, this);
    return dialog.exec() == QDialog::Accepted;
  };
}

TGP17Form::~TGP17Form() = default;

void TGP17Form::SetPatientAndCourse(const std::shared_ptr<IDentalPatient>& patient,
                                    const std::shared_ptr<ITreatmentCourse>& course) {
  // The preview goes first, because the course date decides which picture it holds and so the size
  // set on the next line: 816 x 1123 or 782 x 1114.
  m_preview.SetPatientAndCourse(patient, course);
  m_paintBox->setFixedSize(m_preview.Picture().size());
  // Needed as well as the new size: another course on the same form leaves the size unchanged, and
  // resizing alone would then cause no repaint.
  m_paintBox->update();
}

// The result is ignored, since false also covers a print the user cancelled; an error that is
// thrown is shown by Guarded.
void TGP17Form::PrintButtonClick() { m_preview.Print(); }

void TGP17Form::ToolButton2Click() {
  // Calibration outside a print uses a new printer from the same hook that Print uses. The local
  // pointer keeps it alive until the dialog closes.
  auto printer = m_preview.Hooks().MakePrinter();
  m_preview.Hooks().Calibrate(*printer);
}

void TGP17Form::Gp17BtnClick() {
  // One button is enough to ask, as exactly one of the pair is checked. The call also stores the
  // choice as the machine's default.
  m_preview.SetGP17PR(m_gp17PR->isChecked());
  m_paintBox->update();
}

// ---- TGP17PrintForm -------------------------------------------------------------------

TGP17PrintForm::TGP17PrintForm(QPrinter& printer, QWidget* owner) : QDialog(owner), m_printer(printer) {
  setWindowTitle(QStringLiteral("Print GP17"));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral(" Print "), this);
  auto* groupLayout = new QVBoxLayout(group);
  m_choices = new QButtonGroup(this);
  // The order matters: the index becomes the button's id, and Parts() turns that id into the parts
  // to print.
  const char* texts[] = {"&Everything", "&Personal details only", "Personal details and &stamp", "&Treatment only"};
  for (int i = 0; i < 4; ++i) {
    auto* choice = new QRadioButton(QString::fromLatin1(texts[i]), group);
    m_choices->addButton(choice, i);
    groupLayout->addWidget(choice);
  }
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  auto* setup = new QPushButton(QStringLiteral("&Printer Setup..."), this);
  m_ok = new QPushButton(QStringLiteral("OK"), this);
  m_ok->setDefault(true);
  // OK stays disabled until a choice is clicked, so an accepted dialog always has parts, and the
  // empty set is left to mean cancelled.
  m_ok->setEnabled(false);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  buttons->addWidget(setup);
  buttons->addStretch();
  buttons->addWidget(m_ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(m_choices, &QButtonGroup::idClicked, this, [this] { m_ok->setEnabled(true); });
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(setup, &QPushButton::clicked, this, [this] { PrinterSetupClick(); });
}

// Gives null for an index without a button.
QRadioButton* TGP17PrintForm::Choice(int index) const { return qobject_cast<QRadioButton*>(m_choices->button(index)); }

TGP17PrintOptions TGP17PrintForm::Parts() const {
  switch (m_choices->checkedId()) {
    case 0: return TGP17PrintOptions{poPersonal, poStamp, poTreatment};
    case 1: return TGP17PrintOptions{poPersonal};
    case 2: return TGP17PrintOptions{poPersonal, poStamp};
    case 3: return TGP17PrintOptions{poTreatment};
    // checkedId() is -1 while nothing is chosen, which ends here.
    default: return {};
  }
}

void TGP17PrintForm::PrinterSetupClick() {
  if (!ReportDialogs().Print(this, m_printer)) return;
  // The paper source is remembered for the user only after the printer dialog is accepted and only
  // if a default source is known; otherwise the stored bin stays as it was.
  if (const auto bin = PrinterBins::Current()->GetDefaultSource()) WriteGP17Bin(*bin);
}

// ---- TPrinterCalibrationForm ----------------------------------------------------------

TPrinterCalibrationForm::TPrinterCalibrationForm(QPrinter& printer, QWidget* owner)
    : QDialog(owner), m_printer(printer), m_calibration(std::make_unique<TPrinterCalibration>(printer)) {
  setWindowTitle(QStringLiteral("Calculate Printer Settings"));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(QStringLiteral("Before you print your first form, you need to calibrate your printer. "
                                          "Please follow the instructions below."),
                           this);
  intro->setWordWrap(true);
  intro->setFrameShape(QFrame::Panel);
  layout->addWidget(intro);
  auto* steps = new QLabel(QStringLiteral("1. Print a calibration sheet, measure the box on it with a ruler and "
                                          "enter the results below.\n2. Then press the Update Settings button."),
                           this);
  steps->setWordWrap(true);
  layout->addWidget(steps);
  auto* warning = new QLabel(QStringLiteral("Make all the measurements in millimetres."), this);
  layout->addWidget(warning);
  m_printerLabel = new QLabel(this);
  layout->addWidget(m_printerLabel);
  auto* sheet = new QPushButton(QStringLiteral("Print Calibration Sheet..."), this);
  // Push buttons in a dialog are auto-default, so without this Enter could print a sheet instead
  // of updating the settings.
  sheet->setAutoDefault(false);
  layout->addWidget(sheet, 0, Qt::AlignLeft);
  auto* grid = new QGridLayout;
  const char* labels[] = {"Width of box", "Height of box", "Distance of box from left side of sheet",
                          "Distance of box from top side of sheet"};
  // Width, height, left, top: the same order is used for the labels, for the stored measurements
  // in ShowPrinter and for the arguments of UpdateSettings, so all of them must change together.
  const char* names[] = {"WidthEdit", "HeightEdit", "LeftEdit", "TopEdit"};
  for (int i = 0; i < 4; ++i) {
    auto* label = new QLabel(QString::fromLatin1(labels[i]), this);
    m_edits[i] = new QLineEdit(this);
    m_edits[i]->setObjectName(QString::fromLatin1(names[i]));
    label->setBuddy(m_edits[i]);
    grid->addWidget(label, i, 0);
    grid->addWidget(m_edits[i], i, 1);
    grid->addWidget(new QLabel(QStringLiteral("mm"), this), i, 2);
  }
  layout->addLayout(grid);
  m_update = new QPushButton(QStringLiteral("Update Settings"), this);
  m_update->setDefault(true);
  layout->addWidget(m_update, 0, Qt::AlignRight);
  connect(sheet, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  // Not wrapped in Guarded, because Button2Click catches errors itself to keep the dialog open.
  connect(m_update, &QPushButton::clicked, this, [this] { Button2Click(); });
  ShowPrinter();
}

// Defined here, where PrinterCalibration.h is included, because unique_ptr can delete the
// calibration only where its type is complete.
TPrinterCalibrationForm::~TPrinterCalibrationForm() = default;

void TPrinterCalibrationForm::ShowPrinter() {
  m_printerLabel->setText(Format(u"Printer: %s", {GP17Calibration::PrinterKey(m_printer)}));
  const QStringList texts = m_calibration->StoredMeasurements();
  // value() gives an empty string past the end of the list, so a printer with fewer stored
  // measurements shows empty boxes.
  for (int i = 0; i < 4; ++i) m_edits[i]->setText(texts.value(i));
}

void TPrinterCalibrationForm::Button1Click() {
  if (!ReportDialogs().Print(this, m_printer)) return;
  // The dialog may have switched to another printer, so the name and its stored measurements are
  // shown again before the sheet is printed. This replaces anything already typed in the boxes.
  ShowPrinter();
  m_calibration->PrintCalibrationSheet();
}

void TPrinterCalibrationForm::Button2Click() {
  try {
    m_calibration->UpdateSettings(m_edits[0]->text(), m_edits[1]->text(), m_edits[2]->text(), m_edits[3]->text());
  } catch (const std::exception& e) {
    UserInteraction::messageBox(QString::fromUtf8(e.what()), QString(), MessageKind::Error, MessageButton::Ok);
    // Returning without accept() leaves the dialog open with the typed values, so they can be
    // corrected. An OK result therefore means that UpdateSettings succeeded, and the Calibrate
    // hook reports exactly that.
    return;
  }
  accept();
}

void RegisterGP17Opener() {
  RegisterCourseOpener(QStringLiteral("GP17"), [](TDentalPatientForm& form) {
    TGP17Form window(&form);
    // The cast gives null for a patient that is not an IDentalPatient. The window lives on the
    // stack, and exec() blocks until it is closed, so the patient form stays behind it throughout.
    window.SetPatientAndCourse(std::dynamic_pointer_cast<IDentalPatient>(form.Bundle()->GetPatient()),
                               form.CurrentCourse());
    window.exec();
  });
}
