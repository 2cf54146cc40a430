#pragma once
// The dialog that picks the staff members an appointment is copied to: every
// dentist, hygienist and other member of the stored staff list, hidden ones too.

#include <QDialog>

#include <cstdint>
#include <vector>

class QListWidget;
class QPushButton;

class TCopyToForm : public QDialog {
  Q_OBJECT
public:
  // Lists the members of the stored staff list, none ticked.
  explicit TCopyToForm(QWidget* owner = nullptr);

  // The ticked members' IDs in list order.
  std::vector<int32_t> TickedStaffIDs() const;

  QListWidget* StaffListbox() const { return m_staffListbox; }
  QPushButton* TickAllButton() const { return m_tickAllButton; }
  QPushButton* TickNoneButton() const { return m_tickNoneButton; }
  QPushButton* OKButton() const { return m_okButton; }
  QPushButton* CancelButton() const { return m_cancelButton; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  void tickAll(bool ticked);
  void staffChanged();

  QListWidget* m_staffListbox;
  QPushButton* m_tickAllButton;
  QPushButton* m_tickNoneButton;
  QPushButton* m_okButton;
  QPushButton* m_cancelButton;
};
