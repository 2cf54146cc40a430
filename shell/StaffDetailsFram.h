#pragma once
// The editor of one staff member's details: a page of the set-up wizard and of the
// staff page of the preferences window. It copies values between its controls and
// the member only when told to (Display, Store), so the member changes only at
// defined moments.

#include "model/decl/TarvisIntf.h"
#include "shell/ArvaleStageFram.h"
#include "ui/Events.h"

#include <QColor>

#include <functional>
#include <memory>

class IAppointmentPrefs;
class QComboBox;
class QDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

// Whether a staff member's name is given: anything but blanks. The set-up wizard
// withholds Next without one and the preferences window refuses OK.
bool StaffNameGiven(const QString& name);

class TStaffDetailsFrame : public TArvaleStageFrame {
  Q_OBJECT
public:
  // The entries of the slot-length list and the SlotsPerHour each stores.
  static constexpr int SlotsPerHourOfEntry[] = {0, 12, 6, 4};
  // What a store without a chosen entry writes.
  static constexpr int SlotsPerHourWithoutEntry = 6;

  explicit TStaffDetailsFrame(QWidget* parent = nullptr);

  // Fired while the user types a name (not when the frame shows one).
  std::function<void(QObject* sender, const QString& newName)> OnNameChange;
  // Fired by a click on the ID label.
  TNotifyEvent OnIDClick;
  // The categories whose branches the category list offers; none when null.
  std::shared_ptr<IAppointmentPrefs> Categories;
  // Chooses a colour, starting from the one given; false when cancelled. A colour
  // dialog unless a test replaces it.
  std::function<bool(QColor& colour, QWidget* parent)> ChooseColour;
  // Runs a dialog modally and answers its result; exec() unless a test replaces it.
  std::function<int(QDialog& dialog)> RunDialog;

  // The member shown (not owned); nullptr for none.
  TStaffMember* StaffMember() const { return m_member; }
  // When the member differs from the one shown: stores the one shown, then shows the
  // new one.
  void SetStaffMember(TStaffMember* member);

  void StageShown() override;
  virtual void Clear();
  virtual void Display();
  virtual void BeforeMemberChange();
  virtual void AfterMemberChange();
  // Writes the controls into the member; the category branch only when the frame
  // has categories to choose from.
  virtual void Store();
  virtual void FocusName();

  // StaffNameGiven of the name box.
  bool HasName() const;
  // Without a name: the error box "Enter the staff member's name." with the focus on
  // the name box, then the silent abort (ShowErrorAndAbort).
  void RequireName();
  void ShowCategoryPanel(bool show);
  void ShowPinButton(bool show);
  // Lists "All" and every category that has sub-categories, by its "/" path; the
  // entry chosen before stays chosen when its category is still listed.
  void FillCategoryCombo();

  // Handlers.
  void NameEditChange(const QString& text);
  void IDLabelClick();
  void ColorDialogButtonClick();
  void PinBtnClick();

  // The colour value the frame holds: the member's unless the user picked another.
  uint32_t ColourValue() const { return m_colour; }

  QLineEdit* NameEdit() const { return m_nameEdit; }
  QLabel* IDLabel() const { return m_idLabel; }
  QLineEdit* InitialsEdit() const { return m_initialsEdit; }
  QPlainTextEdit* AddressMemo() const { return m_addressMemo; }
  QLineEdit* HomePhoneEdit() const { return m_homePhoneEdit; }
  QLineEdit* EmailEdit() const { return m_emailEdit; }
  QWidget* NHSPanel() const { return m_nhsPanel; }
  QLineEdit* NHSNumberEdit() const { return m_nhsNumberEdit; }
  QPushButton* PinBtn() const { return m_pinBtn; }
  QFrame* ColorPanel() const { return m_colorPanel; }
  QPushButton* ColorDialogButton() const { return m_colorDialogButton; }
  QComboBox* ApptSlotLengthCombo() const { return m_slotLengthCombo; }
  QWidget* ApptCategoryPanel() const { return m_categoryPanel; }
  QComboBox* ApptCategoryCombo() const { return m_categoryCombo; }

private:
  void SetColour(uint32_t colour);
  void ShowID();

  TStaffMember* m_member = nullptr;
  uint32_t m_colour = 0x00FFFFFF;

  QLineEdit* m_nameEdit;
  QLabel* m_idLabel;
  QLineEdit* m_initialsEdit;
  QPlainTextEdit* m_addressMemo;
  QLineEdit* m_homePhoneEdit;
  QLineEdit* m_emailEdit;
  QWidget* m_nhsPanel;
  QLineEdit* m_nhsNumberEdit;
  QPushButton* m_pinBtn;
  QFrame* m_colorPanel;
  QPushButton* m_colorDialogButton;
  QComboBox* m_slotLengthCombo;
  QWidget* m_categoryPanel;
  QComboBox* m_categoryCombo;
};

// The member's address (lines broken by CR LF) as the memo shows it, and back.
QString AddressToMemoText(const QString& address);
QString MemoTextToAddress(const QString& text);
