#pragma once
// The dialog that picks the date and the staff members of the appointment day
// sheets, and the printer they go to.

#include "platform/SysUtils.h"
#include "ui/DateEdit.h"

#include <QDialog>
#include <QPrinter>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QListWidget;
class QPushButton;
class QTabWidget;

class TApptPrintoutForm : public QDialog {
  Q_OBJECT
public:
  // Lists the visible dentists, hygienists and other staff, none ticked.
  explicit TApptPrintoutForm(QWidget* owner = nullptr);

  void SetDate(TDateTime date);
  // The picked day (no time).
  TDateTime GetDate() const;
  // The ticked members' IDs in list order.
  const std::vector<int32_t>& TickedStaffIDs() const;

  // The printer the sheets go to, as the printer dialog left it.
  QPrinter& Printer() { return m_printer; }
  // The printer dialog: true when the user chose to print. QPrintDialog unless a test
  // replaces it.
  std::function<bool(QPrinter& printer, QWidget* parent)> PrinterDialog;

  QTabWidget* PageControl() const { return m_pageControl; }
  TDateEdit* DatePicker() const { return m_datePicker; }
  QListWidget* StaffListBox() const { return m_staffListBox; }
  QPushButton* TickAllButton() const { return m_tickAllButton; }
  QPushButton* TickNoneButton() const { return m_tickNoneButton; }
  QPushButton* PrintButton() const { return m_printButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  void tickAll(bool ticked);
  void staffChanged();
  void printClick();

  QTabWidget* m_pageControl;
  TDateEdit* m_datePicker;
  QListWidget* m_staffListBox;
  QPushButton* m_tickAllButton;
  QPushButton* m_tickNoneButton;
  QPushButton* m_printButton;
  QPushButton* m_cancelButton;
  QPrinter m_printer;
  mutable std::optional<std::vector<int32_t>> m_ticked;
};
