#pragma once
// The practice's settings window: the practice's details, the staff, the appointment
// book's slots, hours and colours, the appointment category tree and the reports'
// failed-to-return period. It edits the staff list and appointment preferences it is
// given in place (the caller hands in copies and saves them on OK) and writes the
// practice preferences only on OK, into the object the mediator holds then.
//
// The caller's order: SetAppointmentPrefs, SetStaff, SetPracticePreferences, then
// show it modally.

#include "model/decl/TarvisIntf.h"
#include "ui/Notifications.h"

#include <QColor>

#include <functional>
#include <memory>

class IAppointmentPrefs;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTabBar;
class QTreeWidget;
class QTreeWidgetItem;
class TStaffDetailsFrame;

class TPreferencesForm : public TNotificationForm {
  Q_OBJECT
public:
  enum { pgGeneral, pgStaff, pgAppointment, pgCategories, pgReports };
  enum { tbDentists, tbHygienists, tbStaff, tbAll };
  static constexpr int SlotsPerHourOfEntry[] = {12, 6, 4};
  static constexpr int StaffOrderBase[] = {0, 1000, 2000};

  explicit TPreferencesForm(QWidget* owner = nullptr);
  ~TPreferencesForm() override;

  void SetStaff(const std::shared_ptr<IStaff>& staff);
  void SetAppointmentPrefs(const std::shared_ptr<IAppointmentPrefs>& prefs);
  void SetPracticePreferences(const std::shared_ptr<IPracticePreferences>& prefs);
  // Change kind 4 (practice preferences) refreshes the EDI computer line.
  void Notify(uint8_t kind) override;

  // What the window asks of the world; dialogs unless a test replaces them.
  std::function<bool(QColor& colour, QWidget* parent)> ChooseColour;
  std::function<bool(const QString& caption, const QString& prompt, QString& value)> InputQuery;
  std::function<int(QDialog& dialog)> RunDialog;
  // The EDI computer line: the transport, whether this computer is the EDI computer,
  // and what its button does (the client program's confirmation). Set by the program.
  std::function<bool()> UsesEDentalTransport;
  std::function<bool()> IsEdiComputer;
  std::function<void()> ChooseEdiComputer;
  // The practice preferences OK writes into; the mediator's current object unless a
  // test replaces it (another save may have replaced the object while the window was
  // open).
  std::function<std::shared_ptr<IPracticePreferences>()> CurrentPracticePreferences;

  // Handlers.
  void ShowPage(int page);
  void Button1Click();
  void Button3Click();
  void TabControlChange();
  void StaffListboxClick(QListWidget* list);
  void AllStaffTreeViewChange(QTreeWidgetItem* node);
  void AddStaffButtonClick();
  void AddAnyStaffButtonClick();
  void AddStaffOfType(TStaffType type);
  // Moves the dentist at `from` to `to` after the user confirms.
  void MoveDentist(int from, int to);
  void ApptColorClick(int row);
  void BorderColorClick(int row);
  void SlotLengthComboClick(int entry);
  void FirstHourComboClick(int entry);
  void LastHourComboClick(int entry);
  void AddCategoryItemClick();
  void Properties1Click();
  void RefreshEdiMachine();
  void EdiMachineBtnClick();
  void ChangeStaffID();

  // The control of the row found by name ("ApptColor%d", "BorderPanel%d",
  // "ApptBorderChk%d", "ApptBorder%d"); EArvaleError "Component %s not found".
  QWidget* RowControl(const char* pattern, int row) const;

  TStaffMember* CurrentMember() const { return m_member; }
  QListWidget* ListView() const { return m_listView; }
  QStackedWidget* Notebook() const { return m_notebook; }
  QPushButton* Button1() const { return m_button1; }
  QPushButton* Button2() const { return m_button2; }
  QPushButton* Button3() const { return m_button3; }
  QLineEdit* PracticeNameEdit() const { return m_practiceNameEdit; }
  QLineEdit* PracticePhoneEdit() const { return m_practicePhoneEdit; }
  QPlainTextEdit* PracticeAddressMemo() const { return m_practiceAddressMemo; }
  QPlainTextEdit* FeeScaleNamesMemo() const { return m_feeScaleNamesMemo; }
  QSpinBox* DefaultBinSpin() const { return m_defaultBinSpin; }
  QPushButton* EdiMachineBtn() const { return m_ediMachineBtn; }
  QLabel* EdiMachineLabel() const { return m_ediMachineLabel; }
  QTabBar* TabControl() const { return m_tabControl; }
  QLabel* StaffDescLabel() const { return m_staffDescLabel; }
  QLabel* StaffTypeLabel() const { return m_staffTypeLabel; }
  QListWidget* StaffList(int tab) const { return m_lists[tab]; }
  QTreeWidget* AllStaffTreeView() const { return m_allTree; }
  QTreeWidgetItem* AllRoot(int type) const { return m_roots[type]; }
  QPushButton* AddStaffButton() const { return m_addStaffButton; }
  QPushButton* AddAnyStaffButton() const { return m_addAnyStaffButton; }
  QMenu* AddStaffPopup() const { return m_addStaffPopup; }
  QCheckBox* HiddenCheckBox() const { return m_hiddenCheckBox; }
  TStaffDetailsFrame* StaffDetailsFrame() const { return m_details; }
  QComboBox* SlotLengthCombo() const { return m_slotLengthCombo; }
  QComboBox* FirstHourCombo() const { return m_firstHourCombo; }
  QComboBox* LastHourCombo() const { return m_lastHourCombo; }
  QTreeWidget* CategoriesTreeView() const { return m_categoriesTree; }
  QMenu* CategoriesPopup() const { return m_categoriesPopup; }
  QAction* AddCategoryItem() const { return m_addCategoryItem; }
  QAction* PropertiesItem() const { return m_propertiesItem; }
  QSpinBox* FailedSpinEdit() const { return m_failedSpinEdit; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Centred on the screen when shown.
  void showEvent(QShowEvent* event) override;

private:
  void buildGeneralPage(QWidget* page);
  void buildStaffPage(QWidget* page);
  void buildAppointmentPage(QWidget* page);
  void buildCategoriesPage(QWidget* page);
  void buildReportsPage(QWidget* page);
  void fillStaff();
  void loadAppointmentPrefs();
  void loadPracticePreferences();
  void selectMember(TStaffMember* member);
  void storeHidden();
  void requireStaffNames();
  void categoriesChanged();
  void showCategoriesMenu(const QPoint& at);
  void setBoxColour(QWidget* box, uint32_t colour);
  uint32_t boxColour(QWidget* box) const;
  int typeOfMember(const TStaffMember* member) const;
  QTreeWidgetItem* nodeOfMember(const TStaffMember* member) const;
  QListWidgetItem* entryOfMember(const TStaffMember* member) const;
  void nameChanged(const QString& name);

  std::shared_ptr<IStaff> m_staff;
  TStaffMember* m_member = nullptr;
  QListWidget* m_memberList = nullptr;
  int m_memberIndex = -1;
  QTreeWidgetItem* m_memberNode = nullptr;
  QTreeWidgetItem* m_roots[3] = {};
  bool m_categoriesChanged = false;
  std::shared_ptr<IAppointmentPrefs> m_appointmentPrefs;
  std::shared_ptr<IPracticePreferences> m_practicePrefs;

  QListWidget* m_listView;
  QStackedWidget* m_notebook;
  QPushButton* m_button1;
  QPushButton* m_button2;
  QPushButton* m_button3;
  QLineEdit* m_practiceNameEdit;
  QLineEdit* m_practicePhoneEdit;
  QPlainTextEdit* m_practiceAddressMemo;
  QPlainTextEdit* m_feeScaleNamesMemo;
  QSpinBox* m_defaultBinSpin;
  QPushButton* m_ediMachineBtn;
  QLabel* m_ediMachineLabel;
  QTabBar* m_tabControl;
  QLabel* m_staffDescLabel;
  QLabel* m_staffTypeLabel;
  QStackedWidget* m_staffNotebook;
  QListWidget* m_lists[3];
  QTreeWidget* m_allTree;
  QPushButton* m_addStaffButton;
  QPushButton* m_addAnyStaffButton;
  QMenu* m_addStaffPopup;
  QCheckBox* m_hiddenCheckBox;
  TStaffDetailsFrame* m_details;
  QComboBox* m_slotLengthCombo;
  QComboBox* m_firstHourCombo;
  QComboBox* m_lastHourCombo;
  QTreeWidget* m_categoriesTree;
  QMenu* m_categoriesPopup;
  QAction* m_addCategoryItem;
  QAction* m_propertiesItem;
  QSpinBox* m_failedSpinEdit;
};

// File > Preferences: copies of the stored appointment preferences and staff list
// (new objects when none are stored) and the mediator's practice preferences go to
// the window; on OK the staff list and appointment preferences are handed to the
// mediator, then the staff list, the appointment preferences and the practice
// preferences are saved, with notification, in that order. `run` shows the window
// modally (exec() when empty); `prepare` sets the window up before it is filled (the
// program's EDI computer line). Answers whether OK was chosen.
bool EditPreferences(const std::function<int(TPreferencesForm& form)>& run = {},
                     const std::function<void(TPreferencesForm& form)>& prepare = {});
