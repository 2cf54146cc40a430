#pragma once
// The "EDI Transmissions" window: the stored transmissions, newest first, either only
// those in transit or all of them; each row read from the data server when first
// shown; the count in the status bar.

#include "claims/EdiListRows.h"
#include "store/DataObjects.h"

#include <QDialog>

#include <memory>

class IDataServer;
class QStatusBar;
class QTableView;

// What the window shows, without the widget.
class TEdiTransmissions {
public:
  explicit TEdiTransmissions(std::shared_ptr<IDataServer> server);
  // Only the transmissions in transit, or all; a change queries again.
  bool InTransit() const { return m_inTransit; }
  void SetInTransit(bool inTransit);
  // Queries when nothing was queried yet.
  void QueryIfNeeded();
  int Count() const { return m_rows ? m_rows->GetCount() : 0; }
  // Row i: the transmission at position count - i - 1. A row whose reading raises
  // keeps the texts read before.
  TEdiListRow Row(int row) const;
  // " %0:d tranmission%s".
  QString StatusText() const;

private:
  void Query();

  std::shared_ptr<IDataServer> m_server;
  std::shared_ptr<IRawKeyData> m_rows;
  bool m_inTransit = false;
};

class TEdiTransmissionsForm : public QDialog {
  Q_OBJECT
public:
  // The mode is given before the window is shown.
  explicit TEdiTransmissionsForm(QWidget* owner = nullptr, bool inTransit = false);

  void SetInTransit(bool inTransit);

  const TEdiTransmissions& Transmissions() const { return m_transmissions; }
  TEdiListRows* Rows() const { return m_rows; }
  QTableView* List() const { return m_list; }
  QStatusBar* StatusBar() const { return m_statusBar; }

private:
  void ShowRows();

  TEdiTransmissions m_transmissions;
  TEdiListRows* m_rows;
  QTableView* m_list;
  QStatusBar* m_statusBar;
};
