/*
 * Shows the stored bulletins in a list, with the text of the current one in a memo below it.
 * TDpdBulletins queries the keys once when it is made and loads a bulletin from the server each
 * time a row or its lines are asked for. The form gives the list a callback to Row, and a change
 * of the current row leads through SelectRow to Lines. The number of rows is fixed when the window
 * is built.
 */
#include "claims/DpdBulletinFrm.h"

#include "model/claims/DpdResponse.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "store/DataServer.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------------
// TDpdBulletins

TDpdBulletins::TDpdBulletins(std::shared_ptr<IDataServer> server) : m_server(std::move(server)) {
  if (!m_server) throw EArvaleError(QStringLiteral("No data server is connected"));
  // The date keys run from 0 to 1e10, a span wide enough to take in any real date.
  m_rows = m_server->QueryRawKeyData(QStringLiteral("DpdBulletinByDate"), {0.0}, {1e10}, -1, 0);
  m_count = m_rows->GetCount();
}

std::shared_ptr<IDpdBulletin> TDpdBulletins::Load(int row) const {
  std::shared_ptr<IDpdBulletin> bulletin;
  if (row >= 0 && row < m_count) {
    // Rows run opposite to the query: of 5 bulletins, row 0 is position 4 and row 4 is position 0.
    // This moves the position of the shared m_rows, so it has to be set before each GetObjectID.
    m_rows->SetPosition(m_count - row - 1);
    bulletin = std::dynamic_pointer_cast<IDpdBulletin>(m_server->Load(m_rows->GetObjectID()));
  }
  // Reached for a row out of range, and also when the loaded object is missing or is no bulletin,
  // as the cast then gives null.
  if (!bulletin) throw EArvaleError(Format(u"Cannot load bulletin at index %d", {row}));
  return bulletin;
}

TEdiListRow TDpdBulletins::Row(int row) const {
  TEdiListRow result;
  // A bulletin that cannot be read becomes a row of question marks with the error in the last
  // column, so the other rows can still be shown.
  try {
    const std::shared_ptr<IDpdBulletin> bulletin = Load(row);
    QString summary;
    bulletin->GetSummary(summary);
    result.Texts = {FormatDateTime(u"dd-mmm-yyyy", bulletin->GetTransmissionTime()), bulletin->GetFileNameOnly(),
                    summary};
  } catch (const std::exception& e) {
    QString message, className;
    DescribeException(e, message, className);
    result.Texts = {QStringLiteral("?????"), QStringLiteral("?????"),
                    Format(u"***ERROR: %s (%s)", {message, className})};
  }
  return result;
}

// Unlike Row, this lets a load error pass to the caller.
QStringList TDpdBulletins::Lines(int row) const { return Load(row)->GetLines().ToStringList(); }

QString TDpdBulletins::StatusText() const {
  // Gives " No bulletins received", " 1 bulletin received" or " 2 bulletins received".
  return Format(u" %s bulletin%s received",
                {m_count == 0 ? QStringLiteral("No") : QString::number(m_count),
                 m_count == 1 ? QString() : QStringLiteral("s")});
}

TEdiListRow TDpdBulletins::PlaceholderRow() {
  return {{QStringLiteral("--------"), QStringLiteral("--------"), QStringLiteral("No bulletins have been received")},
          -1};
}

// ---------------------------------------------------------------------------------
// TDpdBulletinForm

TDpdBulletinForm::TDpdBulletinForm(QWidget* owner) : QDialog(owner), m_bulletins(DataServer()) {
  setObjectName(QStringLiteral("DpdBulletinForm"));
  setWindowTitle(QStringLiteral("DPD Bulletins"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  m_rows = new TEdiListRows({{QStringLiteral("Date"), 75}, {QStringLiteral("File"), 98},
                             {QStringLiteral("First line"), 0}},
                            this);
  m_list = NewEdiListView(m_rows, "ListView");
  m_memo = new QPlainTextEdit;
  m_memo->setObjectName(QStringLiteral("Memo"));
  m_memo->setReadOnly(true);
  m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setObjectName(QStringLiteral("Splitter"));
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(m_list);
  splitter->addWidget(m_memo);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 1);
  m_statusBar = new QStatusBar;
  m_statusBar->setObjectName(QStringLiteral("StatusBar"));
  m_statusBar->setSizeGripEnabled(false);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter, 1);
  layout->addWidget(buttons);
  layout->addWidget(m_statusBar);
  resize(640, 460);

  if (m_bulletins.Count() == 0) {
    // The selection handler is connected only in the other branch, so the placeholder row never
    // leads to a load.
    m_rows->Reset(1, [](int) { return TDpdBulletins::PlaceholderRow(); });
    m_list->setEnabled(false);
    m_memo->setEnabled(false);
  } else {
    m_rows->Reset(m_bulletins.Count(), [this](int row) { return m_bulletins.Row(row); });
    connect(m_list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { GuardEventHandler([&] { SelectRow(current.row()); }); });
  }
  m_statusBar->showMessage(m_bulletins.StatusText());
}

void TDpdBulletinForm::SelectRow(int row) {
  if (row == m_memoRow) return;
  m_memoRow = row;
  // Cleared before the load, so a bulletin that fails to load leaves an empty memo and not the
  // text of the row before.
  m_memo->clear();
  // With no current row the model index is invalid and its row is -1; the memo then stays empty.
  if (row < 0) return;
  m_memo->setPlainText(m_bulletins.Lines(row).join(QLatin1Char('\n')));
}
