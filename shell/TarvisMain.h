#pragma once
// The program's main window: one day of one staff member's appointment book, with
// the month calendar and the staff list beside it and the current patient above it.
//
// The window's behaviour lives in operations that tests call without showing it:
// the staff list and its ticks, the date label, the answers to the mediator's change
// notices and to stored appointment changes, the book's loading and painting, the
// slot geometry, the current patient and the patient window.

#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/MemLogging.h"
#include "ui/NameControls.h"
#include "ui/Notifications.h"

#include <QHash>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <vector>

class IAppointment;
class QAction;
class QComboBox;
class QDialog;
class QFrame;
class QMenu;
class QMenuBar;
class QToolButton;
class QLabel;
class QPainter;
class QTimer;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class TAppointmentWindow;
class TFindPatientForm;
class TMainForm;
struct TDaySheetSource;
class TOrrinCalendar;
class TStaffMember;

// The in-place notes editor of the book: a flat memo over the right half of the
// selected box, hidden until needed. Its tag is the ID of the appointment whose
// notes it holds.
class TApptEdit : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit TApptEdit(QWidget* parent);
  qint32 Tag() const { return m_tag; }
  void SetTag(qint32 tag) { m_tag = tag; }

protected:
  // Escape stays in the editor (the main window would take it as closing).
  void keyPressEvent(QKeyEvent* event) override;

private:
  qint32 m_tag = 0;
};

// The main window's state as the patient windows see it.
class TApplicationState : public IApplicationState {
public:
  explicit TApplicationState(TMainForm* form) : m_form(form) {}
  TDateTime GetCalendarDate() override;
  void SetCalendarDate(TDateTime date) override;
  int32_t GetCurrentStaffID() override;
  void SetCurrentStaffID(int32_t staffID) override;

private:
  QPointer<TMainForm> m_form;
};

// The window that stands in for the automated-testing window, made with the main
// window as owner; registered by the automation's window layer (none yet).
using TTestingWindowMaker = std::function<QWidget*(QWidget* owner)>;
TTestingWindowMaker SetTestingWindowMaker(TTestingWindowMaker maker);

class TMainForm : public TNotificationForm {
  Q_OBJECT
public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  static const QString Caption;  // "Arvale Professional"

  void Notify(uint8_t kind) override;

  // The patient window over the patient (0: a new one) and, when courseID >= 0, the
  // course, on the page with the caption when one is given; true when it closed
  // with OK (its patient then becomes current).
  bool OpenPatientWindow(int32_t patientID, int32_t courseID, const QString& tabCaption = QString());
  int32_t CurrentPatientID() const;
  // Makes the stored patient current ("Object %d does not exist" when it is not
  // stored); 0 or the current patient changes nothing.
  void SetCurrentPatient(int32_t patientID);
  std::shared_ptr<IPatient> CurrentPatient() const { return m_currentPatient; }
  bool ChoosePatient(int32_t patientID, bool open);

  void ReloadStaffList();
  void UpdateDateLabel();
  void CurrentStaffChanged();
  // The mediator's current member, or null for none (below 1); "No staff member with
  // ID %d" for a number the list does not hold.
  TStaffMember* CurrentStaffMember() const;

  // The colour of the date label's text on the panel colour (Windows colour values):
  // maroon on the button face, else white on dark colours and black on light ones.
  static uint32_t LabelColourFor(uint32_t colour);

  // Slot geometry of the book.
  int SlotsPerHourOf(const TStaffMember* member) const;
  int CurrentSlotsPerHour() const;
  void ApplySlotGeometry();
  void RefreshSlotGeometry();

  // The target of AppointmentChangedHook: a change of the shown member's shown day
  // reloads the book once after the current event; one told by the network data server
  // waits NetworkReloadDelayMs for the rest of its burst.
  static constexpr int NetworkReloadDelayMs = 50;
  void AppointmentsChanged(IDataServer* sender, uint8_t staffID, TDateTime date, bool fromNetwork = false);
  // The target of ObjectChangedHook: a patient saved or deleted while the book shows
  // one of its appointments is read again at the book's next paint, which it asks for;
  // the day is not reloaded. A patient the current-patient box lists shows its new name.
  void ObjectChanged(IDataServer* sender, int32_t id, uint8_t kind);

  // The book's events.
  void LoadStaffAppointments(QObject* sender);
  void AddOneAppointment(TAppointmentWindow* book, int32_t id);
  static void SetApptTimes(IAppointment& appointment, int length, TDateTime start);
  // Paints one box; never raises. A printer's painter gets the printed name text.
  void AppointmentWindowPaintAppointment(QPainter& canvas, TDateTime date, TDateTime startTime,
                                         quint16 length, QRect rect, qint32 ref, bool selected);

  // Appointment handling (shell/TarvisMainAppointments.cpp). Every change is saved at
  // once with notification and comes back as a reload of the book.
  void AppointmentWindowMakeAppt(QObject* sender, QObject* source, TDateTime& startTime, quint16& length,
                                 qint32& ref, bool& accept);
  void AppointmentWindowMoveAppt(QObject* sender, QObject* source, TDateTime& startTime, quint16& length,
                                 qint32& ref, bool& accept);
  void AppointmentWindowApptSelected(QObject* sender, TDateTime startTime, quint16 length, qint32 ref);
  void AppointmentWindowApptDeselected(QObject* sender, TDateTime startTime, quint16 length, qint32 ref);
  void AppointmentWindowApptReselected(QObject* sender, TDateTime startTime, quint16 length, qint32 ref);
  void AppointmentWindowApptOpened(QObject* sender, TDateTime startTime, quint16 length, qint32 ref);
  // Hides the editor and stores its text when it was changed.
  void CommitApptEdit();
  // Closing the window stores notes still open in the editor.
  void done(int result) override;
  TApptEdit* ApptEdit() const { return m_apptEdit; }
  bool EditorArmed() const { return m_editorArmed; }
  // The bin picture: takes only the book's own drags and deletes the selected box.
  bool ImageDragOver(QObject* source) const;
  void ImageDragDrop(QObject* source);
  QLabel* Image() const { return m_image; }
  // Starts dragging from the patient combo or the free-text label; a QDrag unless a
  // test replaces it.
  std::function<void(QWidget* source)> StartDragFrom;
  // The appointment popup and its items by object name ("NormalItem", "RecallItem"...).
  QMenu* AppointmentPopup() const { return m_appointmentPopup; }
  QAction* AppointmentPopupItem(const QString& name) const { return m_popupItems.value(name); }
  void PopupAppointmentMenu(const QPoint& globalPos);
  void AppointmentPopupPopup();
  void AppointmentStateClick(QAction* item);
  void RecallItemClick();
  void BuildCategoryMenus();
  void CheckAppointmentCategories(const IAppointment& appointment);
  void CategoryItemClick(QAction* item);
  // A negative ID counts as 0; a change rebuilds the category submenu at its next use.
  void SetRootCategory(int32_t id);
  int32_t RootCategoryID() const { return m_rootCategoryID; }
  bool CategoriesBuilt() const { return m_categoriesBuilt; }
  void BuildStaffMenus();
  void MoveApptTo(QAction* item);
  void CopyApptTo(QAction* item);
  void MoveOrCopyAppt(int32_t staffID, bool move);
  void Multiple1Click();

  void CalendarDateChanged();
  void StaffListViewChange(QTreeWidgetItem* item);
  void StaffCheckChanged(QTreeWidgetItem* item);
  void ShowTestingWindow();

  // The menus and the toolbar. Each item and button runs its command by the handler's
  // name: the shell's own windows here, the windows of the layers above through the
  // openers the programs register (shell/MainCommands.h), else a box saying the
  // command is not available in this version.
  struct TMenuEntry {
    QString Menu;     // the menu's caption
    QString Caption;  // empty: a separator
    QString Handler;  // the command
  };
  static const std::vector<TMenuEntry>& MenuTable();
  struct TToolEntry {
    QString Name;  // the button's object name; empty: a separator
    QString Hint;
    QString Handler;
  };
  static const std::vector<TToolEntry>& ToolTable();
  // Format("%s is not available in this version of Arvale.", caption without "&" and "...").
  static QString NotAvailableText(const QString& caption);
  void RunCommand(const QString& handler);
  QMenuBar* MainMenu() const { return m_mainMenu; }
  QAction* MenuItem(const QString& handler) const { return m_menuItems.value(handler); }
  QToolButton* ToolButton(const QString& name) const { return m_toolButtons.value(name); }
  // Shows one of the shell's own windows modally and answers its result; tests replace it.
  std::function<int(QDialog& dialog)> RunDialog;

  void PrefsItemClick();
  void ExitClick();
  void ApptDaySheetsItemClick();
  TDaySheetSource DaySheetSource();
  void ToolButton1Click();
  void ToolButton2Click();
  void ToolButton4Click();
  void ToolButton8Click();
  // The week at a glance: from the button (nullptr or the button itself), its shortcut
  // (Ctrl+W) or one of its drop-down items.
  void WeekAtAGlanceBtnClick(QObject* sender = nullptr);
  // A drop-down item's own selection; the shortcut gives the current member; the
  // button gives everybody while Shift or Ctrl is held, else the current member.
  int32_t WeekSelectionOf(QObject* sender) const;
  // The button's drop-down: "All", "Dentists", "Hygienists", then the visible dentists
  // and hygienists with their colours; made again with the staff list.
  void BuildWeekMenu();
  QMenu* WeekMenu() const { return m_weekMenu; }
  // Help. The tutorial's index page: the setting "TutorialIndex" of Software\Arvale,
  // else "Tutorial/Default.htm" in the base folder; worked out once.
  QString TutorialPath();
  void OpenTutorial();
  // After the staff set-up wizard ran: a box saying the tutorial will open, then the
  // tutorial. Posted by the first show.
  void FirstRunPrompt();
  void WebSiteItemClick();
  void SupportEmailItemClick();
  void AboutItemClick();
  static const QString WebSiteAddress;
  static const QString SupportEmailAddress;
  // Program launchers. The buttons' captions are their command lines; a found program
  // (Tag 1 with the launch handler) starts, else "<caption> does not appear to be
  // installed". Run once when the window is made.
  void DetectToolbarPrograms();
  // The command line of a server's LocalServer32 value: cut before the first "/" that
  // follows a blank (a switch), trimmed.
  static QString ServerCommandLine(const QString& value);
  void AppLaunchClick(QToolButton* button);
  void AppNotPresentClick(QToolButton* button);
  // Format("%s does not appear to be installed", name): every launcher's box.
  static void ProgramNotInstalled(const QString& name);
  // Calculator, Notepad and WordPad: the first program of the button's short list that
  // is found on the PATH starts (an argument list, no shell); when none is there, or
  // it does not start, a line in the debug log and the box naming the button's hint.
  void CalcButtonClick();
  void NotepadButtonClick();
  void WordPadButtonClick();
  // Runs a command line through the program launcher, split as Windows does (a quoted
  // path whole); the result is ignored.
  static void RunCommandLine(const QString& commandLine);
  // The find-patient window, kept from one use to the next.
  TFindPatientForm* FindPatientForm();

  // What every help request of the program does while the window exists: the tutorial.
  void ApplicationHelp();
  // The EDI menu: shown in both programs, again at each change of the practice
  // preferences.
  void UpdateEdiMenu();
  QMenu* EdiMenu() const;
  // The commands of the claims and integrations layers (shell/NeighbourServices.h);
  // false when the services a command needs are not in this build.
  bool RunNeighbourCommand(const QString& handler);
  // EDI claims: the staff and dates, the dentists' PINs, the recovery of transmissions
  // that got no answer and of courses sent long ago (EDIFACT only), then the
  // preparation window of the practice's transport.
  void PrepareEDIItemClick();
  // Each member in turn must be a dentist (or hygienist) with a PIN; the first that is
  // not, or whose PIN window is cancelled, answers false and stops. "PIN is not valid"
  // for a PIN of 0.
  bool EnsureEdiPins(const std::vector<int32_t>& staffIDs);
  bool EnsureEdiPin(int32_t staffID);
  // Whether the practice's EDI preferences name the eDental transport.
  static bool IsEDentalTransport();
  // Transmissions still awaiting an answer that were prepared up to seven days before
  // today: their sent courses reopened, the transmission marked failed.
  static void RecoverLostTransmissions();
  // Courses sent up to ten days before today whose claim went out and was never
  // answered (esSent, esDelivered), or whose claim file is no longer in the Outbox
  // (esWaitingInOutbox), go back to the queue.
  static void RequeueUnfinishedCourses();
  void OpenEdiPreparation(const std::vector<int32_t>& staffIDs, TDateTime start, TDateTime end);

  // The controls.
  TOrrinCalendar* Calendar() const { return m_calendar; }
  QTreeWidget* StaffListView() const { return m_staffListView; }
  TAppointmentWindow* AppointmentWindow() const { return m_book; }
  TElidedLabel* DatePanelLabel() const { return m_dateLabel; }
  QFrame* ApptPanel() const { return m_apptPanel; }
  QComboBox* PatientCombo() const { return m_patientCombo; }
  QLabel* FreeTextLabel() const { return m_freeTextLabel; }
  QLabel* StatusPanel() const { return m_statusPanel; }
  QTimer* MemoryTimer() const { return m_memoryTimer; }
  QWidget* TestingWindow() const { return m_testingWindow; }
  const std::shared_ptr<IApplicationState>& ApplicationState() const { return m_state; }
  // Loads of the main book since the window was made.
  int BookLoads() const { return m_bookLoads; }
  // What the widget map (ui/WidgetMap.h) tells of the window: whether a reload of the
  // book is still to come.
  Q_INVOKABLE QJsonObject WidgetMapDetails() const;

  // File's "&Special" submenu and Manage's "&Administrator functions..." (with the
  // separator above it), each shown only while Shift and Ctrl are held as its menu
  // opens (TarvisMainSpecial.cpp).
  void File1Click();
  void ManageItemClick();
  // As the Special submenu opens: "Appointment logging" ticked from the data server,
  // hidden in the client program.
  void SpecialItemClick();
  QMenu* SpecialMenu() const { return m_specialMenu; }
  // The administrator password, then a warning naming the patient count, then every
  // stored patient made into test data.
  void AdminFunctionsItemClick();
  void PasoImportItemClick();
  void DentalPracticeDivision1Click();
  void Quenby1Click();
  // The hidden importers of "Import client data": a file, then (some) a dentist.
  void Lintock1Click();
  void Ashlow1Click();
  void Hollins1Click();
  void Ferrand1Click();
  void Varley1Click();
  void Brannock1Click();
  void Wysdom1Click();
  void Cordry1Click();
  void Clockwork1Click();
  void Startautomatedtesting1Click();
  void SendtestmessagetoeDentalnet1Click();
  // "Send schedule request": the request, then a box that says it can take a while.
  void RequestSchedule1Click();
  void SendJSONchanneltest1Click();
  void SendeDentalPatientSearch1Click();
  // The schedule-item test: asks first, naming the patient and course it changes; the
  // report goes to the temporary folder.
  void TestScheduleMenuItemClick();
  void Startcheckingforfeescaleupdates1Click();
  // The staff list to a file of the user's choice; the chart layouts to
  // "ChartLayouts.mob" in the base folder, once confirmed.
  void ExportStaff1Click();
  void ExportChartLayouts1Click();
  // The objects of a ".mob" file stored as new ones.
  void ImportStaff1Click();
  // The first run lists the patients who owe money ("DuePatients.txt"); the next
  // works out the listed patients' balances again.
  void RecalcDueTotals1Click();
  void ApptLoggingItemClick();
  void ChangeEdiSerialNoItemClick();
  void RestartServer1Click();
  // The chooser of one kind of member: false on Cancel, else true with the chosen ID
  // (0: nobody chosen).
  bool ChooseStaff(TStaffType kind, int32_t& staffID);

protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // A CSV file, then a dentist, for one of the importers; cancelling starts nothing.
  void runDentistImport(const QString& handler, const std::function<void(const QString&, int32_t)>& import);
  void BuildLayout();
  void BuildMenus();
  void BuildToolBar();
  void DetectComServer(QToolButton* button, const QString& progID, const QString& hint);
  void ApplyToolBarValues(QToolButton* button, const QStringList& names);
  void ResolveAppPaths();
  void LaunchDesktopProgram(const QString& buttonName);
  void AddStaffOfType(int kind);
  void SyncCurrentStaffFromList();
  void SelectStaffItem(int32_t staffID);
  void ShowCurrentPatient();
  // The current-patient box's entries of the patient show the stored name (a patient
  // saved with notification); the current patient is the one read afresh.
  void PatientNamesChanged(int32_t id);
  void UpdatePatientDragMode();
  void PatientComboClick();
  void FollowPatientDentist();
  void StartMemoryTimer();
  void StartEDentalServices();
  void PostBookReload();
  void BookReloadMessage();
  // Appointment and patient of a box, kept from one load of the book to the next; a
  // patient's entry goes when the patient is saved (ObjectChanged).
  std::shared_ptr<IAppointment> CachedAppointment(qint32 ref);
  std::shared_ptr<IPatient> CachedPatient(int32_t id);
  void ValidSlotGeometry(int& slotsPerHour, int& firstHour, int& lastHour) const;
  void BuildAppointmentHandling();
  std::shared_ptr<IAppointment> GetAppointment(qint32 ref) const;
  bool DragSourceEvent(QWidget* source, QEvent* event);
  // A menu item named after its handler, which a click runs through RunCommand.
  QAction* AddCommandItem(QMenu* menu, const QString& caption, const QString& handler);
  void BuildSpecialMenu(QMenu* file, QMenu* manage);
  bool RunSpecialCommand(const QString& handler);

  std::shared_ptr<IApplicationState> m_state;
  std::shared_ptr<IPatient> m_currentPatient;
  TMemoryFigures m_memoryFigures;
  bool m_staffListBusy = false;
  bool m_inStaffSignal = false;
  bool m_staffReloadPending = false;
  bool m_reloadPending = false;
  // Changes told by the network data server arrive one message at a time (a save tells
  // twice, another desk's bracket many times): they are gathered for a moment into one
  // reload.
  QTimer* m_networkReloadTimer = nullptr;
  bool m_destroying = false;
  int m_bookLoads = 0;
  int32_t m_rootCategoryID = 0;
  mutable QString m_lastGeometryWarning;
  TApptEdit* m_apptEdit = nullptr;
  bool m_editorArmed = false;
  bool m_categoriesBuilt = false;
  QMenu* m_appointmentPopup = nullptr;
  QHash<QString, QAction*> m_popupItems;
  QPointer<QWidget> m_dragPressSource;  // pressed, not yet dragged
  QPoint m_dragPressPos;

  QHash<qint32, std::shared_ptr<IAppointment>> m_appointments;
  QHash<int32_t, std::shared_ptr<IPatient>> m_patients;  // null: not stored

  QComboBox* m_patientCombo = nullptr;
  QLabel* m_freeTextLabel = nullptr;
  QToolBar* m_toolBar = nullptr;
  QMenuBar* m_mainMenu = nullptr;
  QHash<QString, QAction*> m_menuItems;
  QHash<QString, QToolButton*> m_toolButtons;
  QPointer<TFindPatientForm> m_findPatientForm;
  QMenu* m_weekMenu = nullptr;
  QAction* m_weekKey = nullptr;
  QString m_tutorialPath;
  bool m_firstRunPosted = false;
  TOrrinCalendar* m_calendar = nullptr;
  QTreeWidget* m_staffListView = nullptr;
  QLabel* m_image = nullptr;
  QFrame* m_apptPanel = nullptr;
  TElidedLabel* m_dateLabel = nullptr;
  TAppointmentWindow* m_book = nullptr;
  QLabel* m_statusPanel = nullptr;
  QTimer* m_memoryTimer = nullptr;
  QPointer<QWidget> m_testingWindow;
  QMenu* m_specialMenu = nullptr;
  QAction* m_adminSeparator = nullptr;
};

// The main window while it exists, else null.
TMainForm* MainForm();
