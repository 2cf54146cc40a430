/*
 * Lists the patients of the chosen staff with a closed or an open balance and exports them for a
 * mail merge. The radio pair sets m_closedBalance, which picks both the server query and the
 * amount shown, so a change of it rebuilds the list. Rows hold patient IDs alone; the patient is
 * loaded again when its row is filled or exported. Export writes the file, then saves the raised
 * letter counts, then offers the merge letter.
 */
#include "reports/MoneyDueFrm.h"

#include "integrations/CSVExporter.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/UserInteraction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTreeView>
#include <QVBoxLayout>

TMoneyDueForm::TMoneyDueForm(QWidget* parent) : TStaffReportForm(parent) {
  setWindowTitle(QStringLiteral("Money Due"));
  StaffLabel()->setText(QStringLiteral("&Due to"));
  DateStrip()->hide();
  auto* choice = new QWidget(this);
  auto* row = new QHBoxLayout(choice);
  row->setContentsMargins(0, 0, 0, 0);
  m_closedRadio = new QRadioButton(QStringLiteral("Closed balance"), choice);
  m_openRadio = new QRadioButton(QStringLiteral("Open balance"), choice);
  // Ticked before the connection below exists, so the handler does not run during construction; it
  // matches the initial m_closedBalance.
  m_closedRadio->setChecked(true);
  row->addWidget(m_closedRadio);
  row->addWidget(m_openRadio);
  row->addStretch(1);
  RightLayout()->insertWidget(RightLayout()->indexOf(ListView()), choice);
  SetColumns({{QStringLiteral("Staff"), 40},
              {QStringLiteral("Amount"), 80},
              {QStringLiteral("Name"), 140},
              {QStringLiteral("DOB"), 80}});
  // One connection serves both radios: they exclude each other, so choosing the open one turns
  // this one off and arrives as false.
  connect(m_closedRadio, &QRadioButton::toggled, this, [this](bool on) { SetClosedBalance(on); });
}

QString TMoneyDueForm::ItemWord(bool singular) const {
  return singular ? QStringLiteral("patient") : QStringLiteral("patients");
}

void TMoneyDueForm::SetClosedBalance(bool closed) {
  if (m_closedRadio->isChecked() != closed) {
    // The block is on the closed radio even when the open one is being ticked, since it is the
    // closed one's toggled signal that would call back into this method.
    const QSignalBlocker block(m_closedRadio);
    (closed ? m_closedRadio : m_openRadio)->setChecked(true);
  }
  if (closed == m_closedBalance) return;
  m_closedBalance = closed;
  Rebuild();
}

// The period is ignored. The server's flag runs the other way from m_closedBalance, hence the
// negation: a closed balance passes false.
std::vector<int32_t> TMoneyDueForm::QueryPatientIDs(int32_t staffID, TDateTime, TDateTime) {
  const auto server = TarvisServer();
  return server ? server->ListMoneyDuePatients(static_cast<uint8_t>(staffID), !m_closedBalance) : std::vector<int32_t>{};
}

void TMoneyDueForm::FillRow(int row, TReportRow& texts) {
  if (row < 0 || row >= RowCount()) return;
  const int32_t id = m_ids[static_cast<size_t>(row)];
  const auto server = DataServer();
  const auto patient = std::dynamic_pointer_cast<IDentalPatient>(server ? server->Load(id) : nullptr);
  // A null server ends up here too. The message goes in the second sub-item, the Name column, and
  // the amount stays empty.
  if (!patient) {
    texts.SubItems = {QString(), Format(u"No patient %d", {id})};
    return;
  }
  texts.Caption = StaffInitials(patient->GetDentist());
  const TDateTime dob = patient->GetDOB();
  texts.SubItems = {Format(u"\u00A3%.2f", {m_closedBalance ? patient->GetClosedBalance() : patient->GetOutstandingBalance()}),
                    patient->GetFullName(), dob == 0 ? QString() : FormatDateTime(u"dd-mmm-yyyy", dob)};
}

// The file is written first, its rows carrying the new due-letter counts; only then
// are the patients whose letter was counted saved, together. A failed write leaves
// every stored patient as it was.
void TMoneyDueForm::Export() {
  if (RowCount() == 0) {
    UserInteraction::messageBox(QStringLiteral("There are no patients to export - change the selection"), QString(),
                                MessageKind::Error, MessageButton::Ok);
    return;
  }
  QString fileName;
  if (!ChooseExportFile(QStringLiteral("Payments Due"), QStringLiteral("MoneyDue.txt"), fileName)) return;
  {
    BusyCursor busy;
    QByteArray content;
    TCSVExporter exporter(content);
    ShowProgressMessage(QStringLiteral("Preparing patient data..."));
    TProgressGuard progress(*this, RowCount(), QStringLiteral("Preparing patient data..."));
    const auto server = DataServer();
    const TDateTime today = Date();
    // Holds the changed patients until the file has been written.
    std::vector<std::shared_ptr<IDentalPatient>> lettered;
    int done = 0;
    for (int32_t id : m_ids) {
      progress.Step(++done);
      // A patient deleted since the rebuild (another workstation) is left out.
      const auto patient = std::dynamic_pointer_cast<IDentalPatient>(server->Load(id));
      if (!patient) continue;
      // A last letter 7 days before today gives 7 >= 7 and is counted; at 6 days the patient is
      // still exported, with the count unchanged. A second export on the same day therefore counts
      // nothing again.
      if (today - patient->GetLastDueLetterDate() >= DueLetterDays) {
        patient->IncDueLetters();
        patient->SetLastDueLetterDate(today);
        lettered.push_back(patient);
      }
      if (auto exportable = std::dynamic_pointer_cast<IExportable>(patient)) exporter.Export(*exportable);
    }
    progress.Finish();
    WriteExportFile(fileName, content);

    // EndUpdate has to follow on both paths, so a failing Save closes the update before the
    // exception goes on.
    server->BeginUpdate();
    try {
      for (const auto& patient : lettered) server->Save(std::dynamic_pointer_cast<IDataObject>(patient), true);
    } catch (...) {
      server->EndUpdate();
      throw;
    }
    server->EndUpdate();
  }
  // Outside the block, so the busy cursor and the progress guard are gone before the letter is
  // offered.
  OfferMergeLetter(QStringLiteral("Payments Due"), QStringLiteral("Payments Due Letter.doc"));
}
