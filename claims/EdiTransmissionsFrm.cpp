/*
 * Lists stored EDI transmissions in a table, reading each one from the data server by its object
 * ID. TEdiTransmissions holds the query result and turns a row number into cell texts; the form
 * passes the row count and a reading callback to its list model. Changing the mode replaces the
 * query result, after which ShowRows must reset the list and the status bar so that both match it.
 */
#include "claims/EdiTransmissionsFrm.h"

#include "model/claims/EdiTransmission.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "store/DataServer.h"

#include <QDialogButtonBox>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------------
// TEdiTransmissions

TEdiTransmissions::TEdiTransmissions(std::shared_ptr<IDataServer> server) : m_server(std::move(server)) {
  // Tests the member, since the parameter has been moved from. The form builds this object before
  // its widgets, so without a server its constructor ends here.
  if (!m_server) throw EArvaleError(QStringLiteral("No data server is connected"));
}

void TEdiTransmissions::SetInTransit(bool inTransit) {
  // An unchanged mode is skipped only when rows exist; the first call therefore queries even for
  // false, the initial value.
  if (m_rows && inTransit == m_inTransit) return;
  m_inTransit = inTransit;
  Query();
}

void TEdiTransmissions::QueryIfNeeded() {
  if (!m_rows) Query();
}

void TEdiTransmissions::Query() {
  m_rows = m_server->QueryRawKeyData(
      m_inTransit ? QStringLiteral("EdiTransmissionInTransit") : QStringLiteral("EdiTransmissionByTime"), {0.0},
      {1e10}, -1, 0);
}

// Needs an earlier query and a row from 0 to Count() - 1. The texts are added in the order of the
// form's column headings.
TEdiListRow TEdiTransmissions::Row(int row) const {
  TEdiListRow result;
  try {
    // The order is turned round: with 5 rows, row 0 reads position 4 and row 4 reads position 0.
    m_rows->SetPosition(Count() - row - 1);
    const int32_t id = m_rows->GetObjectID();
    auto transmission = std::dynamic_pointer_cast<IEdiTransmission>(m_server->Load(id));
    // Caught below like a failed load, so such a row simply stays without texts.
    if (!transmission) throw EArvaleError(Format(u"Object %d is not an EDI transmission", {id}));
    result.Texts << QString::number(transmission->GetSerialNo());
    TDateTime time = transmission->GetTransmissionTime();
    // A transmission without a transmission time shows when it was prepared. If both are 0, empty
    // texts are still added, which keeps the status and later cells in their columns.
    if (time == 0) time = transmission->GetPreparationTime();
    result.Texts << (time == 0 ? QString() : FormatDateTime(u"dd-mmm-yyyy", time));
    result.Texts << (time == 0 ? QString() : FormatDateTime(u"hh:nn", time));
    result.Texts << TransmissionStatusText(transmission->GetStatus());
    result.Texts << QString::number(transmission->GetCourseCount());
    result.Texts << transmission->GetFileNameOnly();
  } catch (const std::exception&) {
    // The row shows what was read before the failure.
  }
  return result;
}

QString TEdiTransmissions::StatusText() const {
  // Only a count of 1 leaves out the plural ending; 0 and 2 both get it.
  return Format(u" %0:d tranmission%s", {Count(), Count() == 1 ? QString() : QStringLiteral("s")});
}

// ---------------------------------------------------------------------------------
// TEdiTransmissionsForm

TEdiTransmissionsForm::TEdiTransmissionsForm(QWidget* owner, bool inTransit)
    : QDialog(owner), m_transmissions(DataServer()) {
  setObjectName(QStringLiteral("EdiTransmissionsForm"));
  setWindowTitle(QStringLiteral("EDI Transmissions"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_rows = new TEdiListRows({{QStringLiteral("ID"), 50},
                             {QStringLiteral("Date"), 80},
                             {QStringLiteral("Time"), 50},
                             {QStringLiteral("Status"), 180},
                             {QStringLiteral("Number of Claims"), 100},
                             {QStringLiteral("File"), 100}},
                            this);
  m_list = NewEdiListView(m_rows, "ListView");
  m_statusBar = new QStatusBar;
  m_statusBar->setObjectName(QStringLiteral("StatusBar"));
  m_statusBar->setSizeGripEnabled(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_list, 1);
  layout->addWidget(buttons);
  layout->addWidget(m_statusBar);
  resize(820, 420);

  m_transmissions.SetInTransit(inTransit);
  ShowRows();
}

void TEdiTransmissionsForm::SetInTransit(bool inTransit) {
  // Compared before the setter overwrites the old mode; an unchanged mode leaves the list and the
  // rows already read alone.
  const bool changed = inTransit != m_transmissions.InTransit();
  m_transmissions.SetInTransit(inTransit);
  if (changed) ShowRows();
}

void TEdiTransmissionsForm::ShowRows() {
  m_transmissions.QueryIfNeeded();
  m_rows->Reset(m_transmissions.Count(), [this](int row) { return m_transmissions.Row(row); });
  m_statusBar->showMessage(m_transmissions.StatusText());
}
