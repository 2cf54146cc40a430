/*
 * Lets the user type the amounts the schedule shows beside the amounts expected. SetValues fills
 * the read-only panels and the edits, and every change of an edit runs updateOK, which enables OK
 * only while both texts parse. The caller runs the dialog, compares the result with 1, and then
 * reads the typed and shown values. All reading goes through ParseScheduleAmount, so the OK check
 * and the value getters agree on what a number is.
 */
#include "claims/ScheduleAdjustmentFrm.h"

#include "platform/SharedRoutines.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <cmath>

bool ParseScheduleAmount(const QString& text, double& value) {
  static const QRegularExpression number(QStringLiteral(R"(^\s*[+-]?(\d+(\.\d*)?|\.\d+)\s*$)"));
  if (!number.match(text).hasMatch()) return false;
  bool ok = false;
  const double parsed = text.trimmed().toDouble(&ok);  // QString's toDouble takes "." whatever the locale
  if (!ok || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

namespace {

// Reads the amount back from the label, so it carries the rounding the user sees; an empty panel
// counts as 0.
double shownValue(const QLabel* panel) {
  double value = 0;
  return ParseScheduleAmount(panel->text(), value) ? value : 0;
}

}  // namespace

TScheduleAdjustmentForm::TScheduleAdjustmentForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ScheduleAdjustmentForm"));
  setWindowTitle(QStringLiteral("Schedule Adjustment"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  const auto panel = [this](const char* name) {
    auto* label = new QLabel(this);
    label->setObjectName(QLatin1String(name));
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(80);
    return label;
  };
  const auto edit = [this](const char* name) {
    auto* line = new QLineEdit(this);
    line->setObjectName(QLatin1String(name));
    line->setAlignment(Qt::AlignRight);
    line->setMinimumWidth(80);
    return line;
  };
  m_authorisedPanel = panel("AuthorisedPanel");
  m_patientPanel = panel("PatientPanel");
  m_authorisedEdit = edit("AuthorisedEdit");
  m_patientEdit = edit("PatientEdit");

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Arvale Expects"), this), 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("DPD Schedule Shows"), this), 0, 2);
  auto* authorisedLabel = new QLabel(QStringLiteral("Authorised"), this);
  auto* patientLabel = new QLabel(QStringLiteral("Patient"), this);
  grid->addWidget(authorisedLabel, 1, 0);
  grid->addWidget(m_authorisedPanel, 1, 1);
  grid->addWidget(m_authorisedEdit, 1, 2);
  grid->addWidget(patientLabel, 2, 0);
  grid->addWidget(m_patientPanel, 2, 1);
  grid->addWidget(m_patientEdit, 2, 2);

  auto* explanation = new QLabel(
      QStringLiteral("Change the values on the right to match \r\nthose shown in the DPD Schedule. Arvale \r\nwill "
                     "add an adjustment entry to the treatment \r\ncourse to make it balance."),
      this);

  m_okButton = new QPushButton(QStringLiteral("OK"), this);
  m_okButton->setObjectName(QStringLiteral("OKButton"));
  // Enter presses OK from either edit, but has no effect while OK is disabled.
  m_okButton->setDefault(true);
  m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_okButton);
  buttons->addWidget(m_cancelButton);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(explanation);
  layout->addLayout(buttons);
  // Ties the dialog to its size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  connect(m_authorisedEdit, &QLineEdit::textChanged, this, [this] { updateOK(); });
  connect(m_patientEdit, &QLineEdit::textChanged, this, [this] { updateOK(); });
  // OK ends with 1, which is QDialog::Accepted. Cancel ends with 2 and Escape with 0, so test for
  // 1 rather than for non-zero.
  connect(m_okButton, &QPushButton::clicked, this, [this] { done(1); });
  connect(m_cancelButton, &QPushButton::clicked, this, [this] { done(2); });
  // The edits are still empty here, so OK starts disabled until SetValues or typing fills both.
  updateOK();
}

void TScheduleAdjustmentForm::SetValues(double authorised, double patient, double adjustedAuthorised,
                                        double adjustedPatient) {
  m_authorisedPanel->setText(FormatAmount(authorised));
  m_patientPanel->setText(FormatAmount(patient));
  m_authorisedEdit->setText(FormatAmount(adjustedAuthorised));
  m_patientEdit->setText(FormatAmount(adjustedPatient));
  // setText signals only when the text changes, so the state is also set explicitly here.
  updateOK();
}

// Unreadable text gives 0, the same as a typed 0, so the result means something only while OK is
// enabled.
double TScheduleAdjustmentForm::AuthorisedValue() const {
  double value = 0;
  ParseScheduleAmount(m_authorisedEdit->text(), value);
  return value;
}

double TScheduleAdjustmentForm::PatientValue() const {
  double value = 0;
  ParseScheduleAmount(m_patientEdit->text(), value);
  return value;
}

double TScheduleAdjustmentForm::AuthorisedShown() const { return shownValue(m_authorisedPanel); }
double TScheduleAdjustmentForm::PatientShown() const { return shownValue(m_patientPanel); }

// Here value is only scratch space; signs are not restricted, so "-5" leaves OK enabled.
void TScheduleAdjustmentForm::updateOK() {
  double value = 0;
  m_okButton->setEnabled(ParseScheduleAmount(m_authorisedEdit->text(), value) &&
                         ParseScheduleAmount(m_patientEdit->text(), value));
}
