#pragma once
// The "DPD Bulletins" window: the Division's bulletins, newest first, each row read
// from the data server when first shown; the selected bulletin's lines in a memo below
// a splitter; the count in the status bar.

#include "claims/EdiListRows.h"
#include "store/DataObjects.h"

#include <QDialog>

#include <memory>

class IDataServer;
class QPlainTextEdit;
class QStatusBar;
class QTableView;

// What the window shows, without the widget.
class TDpdBulletins {
public:
  // Queries the bulletins by date over the whole range.
  explicit TDpdBulletins(std::shared_ptr<IDataServer> server);
  int Count() const { return m_count; }
  // Row i: the bulletin at position count - i - 1 of the query. A bulletin that
  // cannot be read shows "?????" twice and the error.
  TEdiListRow Row(int row) const;
  // The bulletin's lines (EArvaleError "Cannot load bulletin at index %d").
  QStringList Lines(int row) const;
  // " %s bulletin%s received".
  QString StatusText() const;
  // The one row shown when there are none.
  static TEdiListRow PlaceholderRow();

private:
  std::shared_ptr<class IDpdBulletin> Load(int row) const;

  std::shared_ptr<IDataServer> m_server;
  std::shared_ptr<IRawKeyData> m_rows;
  int m_count = 0;
};

class TDpdBulletinForm : public QDialog {
  Q_OBJECT
public:
  explicit TDpdBulletinForm(QWidget* owner = nullptr);

  // The list's current row changed: a newly selected row's lines go to the memo.
  void SelectRow(int row);

  const TDpdBulletins& Bulletins() const { return m_bulletins; }
  TEdiListRows* Rows() const { return m_rows; }
  QTableView* List() const { return m_list; }
  QPlainTextEdit* Memo() const { return m_memo; }
  QStatusBar* StatusBar() const { return m_statusBar; }
  // The row whose lines the memo shows (-1: none).
  int MemoRow() const { return m_memoRow; }

private:
  TDpdBulletins m_bulletins;
  TEdiListRows* m_rows;
  QTableView* m_list;
  QPlainTextEdit* m_memo;
  QStatusBar* m_statusBar;
  int m_memoRow = -1;
};
