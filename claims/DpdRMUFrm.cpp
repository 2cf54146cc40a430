/*
 * Lists the stored response codes and shows the whole explanation of the selected one. The table
 * is loaded once, while the form's members are constructed, and the list and the memo both read
 * that one object. The list gets its cells through a callback into Row, which turns an error into
 * row text; a change of selection runs SelectRow under GuardEventHandler.
 */
#include "claims/DpdRMUFrm.h"

#include "model/claims/DpdResponse.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "store/DataServer.h"

#include <QDialogButtonBox>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------------
// TDpdRMUCodes

TDpdRMUCodes::TDpdRMUCodes(const std::shared_ptr<IDataServer>& server) {
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  // A null result leaves m_table empty, which Count and Lines both treat as a table without rows.
  if (const std::shared_ptr<IDataObject> stored = server->Load(TDpdRMUTable::FixedID))
    m_table = AsDpdRMUTable(stored);
}

int TDpdRMUCodes::Count() const { return m_table ? m_table->Count() : 0; }

// Needs a loaded table and a row below Count(): a null m_table is not an exception the handler
// here could catch.
TEdiListRow TDpdRMUCodes::Row(int row) const {
  TEdiListRow result;
  try {
    QString code;
    m_table->GetCode(row, code);
    result.Texts << code;
    result.Texts << FirstLineWithEllipsis(m_table->GetLinesAt(row).ToStringList());
  } catch (const std::exception& e) {
    QString message, className;
    DescribeException(e, message, className);
    // Assigns the list instead of appending, so a code added before its explanation failed is
    // dropped and the row still has two cells.
    result.Texts = {QStringLiteral("????"), Format(u"***ERROR: %s (%s)", {message, className})};
  }
  return result;
}

QStringList TDpdRMUCodes::Lines(int row) const {
  if (!m_table || row < 0 || row >= m_table->Count()) return {};
  return m_table->GetLinesAt(row).ToStringList();
}

// ---------------------------------------------------------------------------------
// TDpdRMUForm

TDpdRMUForm::TDpdRMUForm(QWidget* owner) : QDialog(owner), m_codes(DataServer()) {
  setObjectName(QStringLiteral("DpdRMUForm"));
  setWindowTitle(QStringLiteral("EDI Response Message Error Codes"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_rows = new TEdiListRows({{QStringLiteral("Code"), 70}, {QStringLiteral("Description"), 0}}, this);
  m_list = NewEdiListView(m_rows, "ListView");
  m_memo = new QPlainTextEdit;
  m_memo->setObjectName(QStringLiteral("Memo"));
  m_memo->setReadOnly(true);
  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(m_list);
  splitter->addWidget(m_memo);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter, 1);
  layout->addWidget(buttons);
  resize(560, 440);

  m_rows->Reset(m_codes.Count(), [this](int row) { return m_codes.Row(row); });
  connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { GuardEventHandler([&] { SelectRow(current.row()); }); });
}

void TDpdRMUForm::SelectRow(int row) {
  m_memo->clear();
  // An invalid index has row -1, so losing the current row leaves the memo cleared.
  if (row < 0) return;
  m_memo->setPlainText(m_codes.Lines(row).join(QLatin1Char('\n')));
}
