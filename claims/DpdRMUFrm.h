#pragma once
// The "EDI Response Message Error Codes" window: the codes of the response-code table
// in code order with the first line of each explanation; the selected code's whole
// explanation in a memo.

#include "claims/EdiListRows.h"

#include <QDialog>

#include <memory>

class IDataServer;
class IDpdRMUTable;
class QPlainTextEdit;
class QTableView;

// What the window shows, without the widget.
class TDpdRMUCodes {
public:
  // Loads the table; no table, no rows. Another object under the table's ID raises.
  explicit TDpdRMUCodes(const std::shared_ptr<IDataServer>& server);
  int Count() const;
  // Row i: the code and the first line of its explanation, "..." when more follow; a
  // row that cannot be read shows "????" and the error.
  TEdiListRow Row(int row) const;
  // The explanation of row i (none: no lines).
  QStringList Lines(int row) const;

private:
  std::shared_ptr<IDpdRMUTable> m_table;
};

class TDpdRMUForm : public QDialog {
  Q_OBJECT
public:
  explicit TDpdRMUForm(QWidget* owner = nullptr);

  // The selected row (-1: none) shows its explanation; none clears the memo.
  void SelectRow(int row);

  TEdiListRows* Rows() const { return m_rows; }
  QTableView* List() const { return m_list; }
  QPlainTextEdit* Memo() const { return m_memo; }

private:
  TDpdRMUCodes m_codes;
  TEdiListRows* m_rows;
  QTableView* m_list;
  QPlainTextEdit* m_memo;
};
