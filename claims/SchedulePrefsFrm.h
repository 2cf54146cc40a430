#pragma once
// The dialog that asks for dentists and a range of completion days before the
// schedule reconciliation and the EDI preparation windows; the caller gives the
// caption. OK is enabled while at least one dentist is ticked.

#include "platform/SysUtils.h"
#include "ui/BasePrefsFrm.h"
#include "ui/DateEdit.h"

#include <cstdint>
#include <vector>

class QListWidget;
class QPushButton;

class TSchedulePrefsForm : public TBasePrefsForm {
  Q_OBJECT
public:
  explicit TSchedulePrefsForm(QWidget* parent = nullptr);

  // The ticked dentists' IDs, in list order.
  std::vector<int32_t> GetSelectedStaff() const;
  // The picked days, without a time of day.
  TDateTime GetFromDate() const;
  TDateTime GetToDate() const;

  QListWidget* DentistList() const { return m_dentists; }
  QPushButton* AllButton() const { return m_all; }
  QPushButton* NoneButton() const { return m_none; }
  TDateEdit* FromDatePicker() const { return m_from; }
  TDateEdit* ToDatePicker() const { return m_to; }

private:
  void setAllTicked(bool ticked);
  void updateOK();

  QListWidget* m_dentists;
  QPushButton* m_all;
  QPushButton* m_none;
  TDateEdit* m_from;
  TDateEdit* m_to;
};
