/*
 * Lists the recalls of the chosen staff and exports them as quoted, comma-separated lines. With no
 * appointments chosen m_ids holds patient IDs, with firm appointments it holds appointment IDs, so
 * GetPatient and RecallLine must read an ID according to m_firmAppts, and a change of that choice
 * rebuilds the list. The letter or e-mail choice also selects which patients are listed. Export
 * puts RecallHeader first, then one RecallLine per row whose patient still exists.
 */
#include "reports/Recalls2Frm.h"

#include "integrations/CSVExporter.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/UserInteraction.h"
#include "platform/Windows1252.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTreeView>
#include <QHeaderView>

namespace {

// Matches AddressLine1 to AddressLine4 in RecallHeader; the two must change together.
constexpr int AddressValues = 4;

// A value of the recall file: in double quotes, inner quotes doubled.
QString quoted(const QString& value) {
  // A comma inside a value then does not split it. For example, Flat "B" becomes "Flat ""B""". The
  // copy is needed because replace works in place.
  return u'"' + QString(value).replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// A value of 0 stands for no date and gives an empty text.
QString shortDate(TDateTime value) { return value == 0 ? QString() : FormatDateTime(u"dd/mm/yyyy", value); }

// Shows the choice panel again however the export ends.
struct ShowOnExit {
  QWidget* panel;
  ~ShowOnExit() { panel->show(); }
};

}  // namespace

TRecalls2Form::TRecalls2Form(QWidget* parent) : TDatedPatientReportForm(parent) {
  setWindowTitle(QStringLiteral("Recalls"));
  resize(800, 436);
  StaffLabel()->setText(QStringLiteral("&Recalls for"));
  FromLabel()->setText(QStringLiteral("Recalls from"));
  SetColumn(1, {QStringLiteral("Recall Date"), 80});

  auto* strip = static_cast<QHBoxLayout*>(DateStrip()->layout());
  m_noApptsRadio = new QRadioButton(QStringLiteral("No appointments"), DateStrip());
  m_firmRadio = new QRadioButton(QStringLiteral("Firm appointments"), DateStrip());
  m_noApptsRadio->setChecked(true);
  // A group of their own makes these two exclude each other, whatever other radio buttons the
  // strip holds.
  auto* apptGroup = new QButtonGroup(this);
  apptGroup->addButton(m_noApptsRadio);
  apptGroup->addButton(m_firmRadio);
  // Both go in ahead of the strip's last item, so they keep this order and that item stays last.
  strip->insertWidget(strip->count() - 1, m_noApptsRadio);
  strip->insertWidget(strip->count() - 1, m_firmRadio);

  m_recallTypePanel = new QWidget(ButtonRow());
  auto* panel = new QHBoxLayout(m_recallTypePanel);
  panel->setContentsMargins(0, 0, 0, 0);
  m_letterRadio = new QRadioButton(QStringLiteral("Letter/label/mail merge"), m_recallTypePanel);
  m_emailRadio = new QRadioButton(QStringLiteral("E-mail/SMS"), m_recallTypePanel);
  m_letterRadio->setChecked(true);
  panel->addWidget(m_letterRadio);
  panel->addWidget(m_emailRadio);
  static_cast<QHBoxLayout*>(ButtonRow()->layout())->insertWidget(0, m_recallTypePanel);

  connect(m_firmRadio, &QRadioButton::toggled, this, [this](bool on) { SetFirmAppointments(on); });
  connect(m_letterRadio, &QRadioButton::toggled, this, [this](bool on) { SetLetter(on); });
}

void TRecalls2Form::InitialiseDates() {
  int year = 0, month = 0, day = 0;
  DecodeDate(Date(), year, month, day);
  // month counts from 1, so the sum already lies one month ahead. December 2023 gives 2023 * 12 +
  // 12 = 24288; divided by 12 that is year 2024 with remainder 0, so month 1.
  const int next = year * 12 + month;  // the month after this one, counted from 0
  const TDateTime first = EncodeDate(next / 12, next % 12 + 1, 1);
  SetFromDate(first);
  // The period ends on the last day of the same month, leap years included.
  SetToDate(EncodeDate(next / 12, next % 12 + 1, DateTimeToQDate(first).daysInMonth()));
}

QString TRecalls2Form::ItemWord(bool singular) const {
  return singular ? QStringLiteral("recall") : QStringLiteral("recalls");
}

void TRecalls2Form::BeforeShowRows() {
  TReportColumn column = Rows()->Columns().value(1);
  // Firm rows show a time beside the date and need the wider column.
  column.Width = m_firmAppts ? 120 : 80;
  SetColumn(1, column);
}

void TRecalls2Form::SetFirmAppointments(bool firm) {
  if (m_firmRadio->isChecked() != firm) {
    // Ticking either radio can toggle the firm one, whose signal would call this method again.
    const QSignalBlocker block(m_firmRadio);
    (firm ? m_firmRadio : m_noApptsRadio)->setChecked(true);
  }
  if (firm == m_firmAppts) return;
  m_firmAppts = firm;
  Rebuild();
}

void TRecalls2Form::SetLetter(bool letter) {
  if (m_letterRadio->isChecked() != letter) {
    const QSignalBlocker block(m_letterRadio);
    (letter ? m_letterRadio : m_emailRadio)->setChecked(true);
  }
  if (letter == m_letter) return;
  m_letter = letter;
  // The choice is part of the query, so the rows have to be fetched again.
  Rebuild();
}

std::vector<int32_t> TRecalls2Form::QueryPatientIDs(int32_t staffID, TDateTime from, TDateTime to) {
  const auto server = TarvisServer();
  if (!server) return {};
  const auto staff = static_cast<uint8_t>(staffID);
  // Here the server applies the letter choice itself; for firm appointments it is applied below,
  // patient by patient.
  if (!m_firmAppts) return server->ListRecallPatients(m_letter, staff, from, to);
  std::vector<int32_t> ids;
  for (int32_t id : server->ListRecallAppointments(staff, from, to)) {
    const auto appointment = std::dynamic_pointer_cast<IAppointment>(server->Load(id));
    // An appointment without a patient has an ID of 0 or less and is no recall.
    if (!appointment || appointment->GetPatientID() <= 0) continue;
    const auto patient = std::dynamic_pointer_cast<IDentalPatient>(server->Load(appointment->GetPatientID()));
    // With letters chosen, patients of type rtLetter stay; otherwise those of the other types do.
    // The ID kept is the appointment's, not the patient's.
    if (patient && (patient->GetRecallType() == TRecallType::rtLetter) == m_letter) ids.push_back(id);
  }
  return ids;
}

void TRecalls2Form::GetPatient(int32_t id, std::shared_ptr<IPatient>& patient, QString& dateText) {
  // Cleared first, so an early return leaves a null patient and an empty date.
  patient.reset();
  dateText.clear();
  const auto server = DataServer();
  if (!server) return;
  if (m_firmAppts) {
    const auto appointment = std::dynamic_pointer_cast<IAppointment>(server->Load(id));
    if (!appointment) return;
    dateText = FormatDateTime(u"dd-mmm-yyyy h:nnam/pm", appointment->GetDateTime());
    patient = std::dynamic_pointer_cast<IDentalPatient>(server->Load(appointment->GetPatientID()));
  } else {
    patient = std::dynamic_pointer_cast<IDentalPatient>(server->Load(id));
    if (patient) dateText = FormatDateTime(u"dd-mmm-yyyy", patient->GetRecallDate());
  }
}

// The names stand in the same order as the values in RecallLineOf, 22 of each; a column added to
// one must be added to the other at the same place.
QString TRecalls2Form::RecallHeader() {
  static const QStringList names = {
      "Surname",   "FirstName", "Title",      "DOB",           "AddressLine1", "AddressLine2",  "AddressLine3", "AddressLine4",
      "Postcode",  "HomePhone", "WorkPhone",  "Code",          "RecallDate",   "RecallTime",    "DentistNumber", "DentistName",
      "HygienistNumber", "HygienistName", "MobilePhone", "Email", "RecallType", "RecallTime24Hour"};
  QStringList values;
  for (const QString& name : names) values << quoted(name);
  return values.join(u',');
}

// An ID below 1 means nobody: the number is then "0" and staffName gives "None".
QString TRecalls2Form::staffNumber(int32_t id) { return id < 1 ? QStringLiteral("0") : QString::number(id); }

QString TRecalls2Form::staffName(int32_t id) {
  if (id < 1) return QStringLiteral("None");
  const auto mediator = Mediator();
  const auto staff = mediator ? mediator->GetStaff() : nullptr;
  // A member who has left the practice: its number stands for its name.
  const TStaffMember* member = staff ? staff->FindByID(id) : nullptr;
  return member ? member->Name : QString::number(id);
}

// An empty result means that there is no line for the row, and Export skips it. The staff member
// is the appointment's for firm appointments and the patient's dentist otherwise.
QString TRecalls2Form::RecallLine(int row) {
  if (row < 0 || row >= RowCount()) return {};
  const auto server = DataServer();
  const int32_t id = m_ids[static_cast<size_t>(row)];
  std::shared_ptr<IDentalPatient> patient;
  TDateTime recall = 0;
  int32_t staffID = 0;
  if (m_firmAppts) {
    const auto appointment = std::dynamic_pointer_cast<IAppointment>(server->Load(id));
    if (!appointment || appointment->GetPatientID() <= 0) return {};
    patient = std::dynamic_pointer_cast<IDentalPatient>(server->Load(appointment->GetPatientID()));
    recall = appointment->GetDateTime();
    staffID = appointment->GetStaffID();
  } else {
    patient = std::dynamic_pointer_cast<IDentalPatient>(server->Load(id));
    if (patient) {
      recall = patient->GetRecallDate();
      staffID = patient->GetDentist();
    }
  }
  // Deleted since the rebuild (another workstation): no line.
  if (!patient) return {};
  return RecallLineOf(*patient, recall, staffID);
}

QString TRecalls2Form::RecallLineOf(IDentalPatient& patient, TDateTime recall, int32_t staffID) {
  const QStringList address = TCSVExporter::AddressLinesOf(patient.GetAddress());
  // A recall without a time part leaves both time values empty. At half past two in the afternoon
  // they read "2:30 pm" and "14:30".
  const bool timed = TimeOf(recall) != 0;
  QStringList values{patient.GetSurname(), patient.GetForename(), patient.GetTitle(), shortDate(patient.GetDOB())};
  // value gives an empty string past the end of the list, so a two-line address still fills four
  // columns and the later ones do not shift.
  for (int i = 0; i < AddressValues; ++i) values << address.value(i);
  values << patient.GetPostcode() << patient.GetHomePhone() << patient.GetWorkPhone()
         << QString::number(patient.GetCode()) << shortDate(DateOf(recall))
         << (timed ? FormatDateTime(u"h:nn am/pm", recall) : QString()) << staffNumber(staffID) << staffName(staffID)
         << staffNumber(patient.GetHygienist()) << staffName(patient.GetHygienist()) << patient.GetMobilePhone()
         << patient.GetEmail() << QString::number(static_cast<int>(patient.GetRecallType()) + 1)
         << (timed ? FormatDateTime(u"hh:nn", recall) : QString());
  // Quoting comes last and covers the whole list, numbers and empty values included.
  for (QString& value : values) value = quoted(value);
  return values.join(u',');
}

// The file is built in memory and replaces the chosen file whole.
void TRecalls2Form::Export() {
  if (RowCount() == 0) {
    UserInteraction::messageBox(QStringLiteral("There are no recalls to export - change the selection"), QString(),
                                MessageKind::Error, MessageButton::Ok);
    return;
  }
  QString fileName;
  if (!ChooseExportFile(QStringLiteral("Recalls"), m_letter ? QStringLiteral("Recalls.txt") : QStringLiteral("EmailSMS.txt"),
                        fileName))
    return;
  {
    repaint();
    // Declared before the progress guard and so destroyed after it: the panel returns once the
    // progress display is done with.
    ShowOnExit restore{m_recallTypePanel};
    m_recallTypePanel->hide();
    ShowProgressMessage(QStringLiteral("Preparing recall data..."));
    TProgressGuard progress(*this, RowCount(), QStringLiteral("Preparing recall data..."));
    QByteArray content = Windows1252::encode(RecallHeader()) + "\r\n";
    for (int row = 0; row < RowCount(); ++row) {
      progress.Step(row + 1);
      const QString line = RecallLine(row);
      // A row whose patient has gone adds nothing, not even a blank line.
      if (!line.isEmpty()) content += Windows1252::encode(line) + "\r\n";
    }
    progress.Finish();
    WriteExportFile(fileName, content);
  }
  // The e-mail and SMS file has no merge letter. By now the block has ended and the panel is back.
  if (m_letter) OfferMergeLetter(QStringLiteral("Recalls"), QStringLiteral("Recall Letter.doc"));
}
