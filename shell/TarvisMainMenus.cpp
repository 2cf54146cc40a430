// The main window's menu bar and toolbar, and the commands of the shell's own windows.

#include "shell/TarvisMain.h"

#include "model/PracticeRoutines.h"
#include "model/decl/TarvisIntf.h"
#include "platform/AppPaths.h"
#include "platform/ApplicationException.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/TextLog.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "shell/AboutFrm.h"
#include "shell/Appoint.h"
#include "shell/ApptDaySheets.h"
#include "shell/ApptPrintoutFrm.h"
#include "shell/FeeScalesFrm2.h"
#include "shell/FindPatient.h"
#include "ui/SharedWidgetRoutines.h"
#include "shell/MainCommands.h"
#include "shell/OrrinCal.h"
#include "shell/Preferences.h"
#include "shell/WeekAtAGlanceFrm.h"
#include "ui/ApplicationException.h"
#include "ui/WindowsColors.h"

#include <QAction>
#include <QDialog>
#include <QFileInfo>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

// The rows drive BuildMenus in order: the first row naming a menu creates it, and an empty caption
// makes a separator. The handler text becomes the action's object name, its key in m_menuItems and
// the command RunCommand looks up, so it must agree in all these places. The menu texts are keys
// too: "&File" and "&Manage" are looked up in BuildMenus and "&EDI" in EdiMenu, ampersand
// included.
const std::vector<TMainForm::TMenuEntry>& TMainForm::MenuTable() {
  static const std::vector<TMenuEntry> table = {
      {"&File", "&Preferences...", "PrefsItemClick"},
      {"&File", "&Special", "SpecialItemClick"},
      {"&File", "", ""},
      {"&File", "E&xit", "ExitClick"},
      {"&EDI", "&Send EDI transmissions...", "PrepareEDIItemClick"},
      {"&EDI", "&Currently open claims...", "Currentlyopenclaims1Click"},
      {"&EDI", "Schedules...", "SchedulesItemClick"},
      {"&EDI", "", ""},
      {"&EDI", "&Bulletins...", "BulletinsItemClick"},
      {"&EDI", "Response &message error codes...", "RMUItemClick"},
      {"&EDI", "&Currently open transmissions...", "CurrentlyOpenTransmissions1Click"},
      {"&EDI", "&All transmissions...", "Alltransmissions1Click"},
      {"&EDI", "", ""},
      {"&EDI", "&Send && receive now", "SendReceiveNow1Click"},
      {"&EDI", "Process received files", "Processreceivedfiles1Click"},
      {"&EDI", "", ""},
      {"&EDI", "&EDI preferences...", "EDIPrefsItemClick"},
      {"&SMS", "&Appointment reminders...", "AppointmentRemindersItemClick"},
      {"&SMS", "&SMS preferences...", "SmsPrefsItemClick"},
      {"&Reports", "&Appointment day sheets...", "ApptDaySheetsItemClick"},
      {"&Reports", "", ""},
      {"&Reports", "&Recalls...", "Recalls1Click"},
      {"&Reports", "&Due to lapse...", "DueToLapseItemClick"},
      {"&Reports", "&Failed to return...", "FailedtoReturn1Click"},
      {"&Reports", "&Not recently seen...", "NotRecentlySeen1Click"},
      {"&Reports", "", ""},
      {"&Reports", "Payments due...", "PaymentsDue1Click"},
      {"&Reports", "Payments received...", "PaymentsReceived1Click"},
      {"&Reports", "", ""},
      {"&Reports", "&Schedule reconciliation...", "ScheduleReconciliation1Click"},
      {"&Reports", "&Patient list...", "PatientList1Click"},
      {"&Manage", "eDental NHS fee scales...", "NeweDentalNHSfeescales1Click"},
      {"&Manage", "&Old NHS / private fee scales...", "Feescales1Click"},
      {"&Manage", "", ""},
      {"&Manage", "&Administrator functions...", "AdminFunctionsItemClick"},
      {"&Help", "&Arvale tutorial...", "TutorialItemClick"},
      {"&Help", "", ""},
      {"&Help", "Arvale on the &web...", "WebSiteItemClick"},
      {"&Help", "E-&mail Arvale support...", "SupportEmailItemClick"},
      {"&Help", "", ""},
      {"&Help", "Check for updates...", "CheckForUpdatesItemClick"},
      {"&Help", "&About Arvale...", "AboutItemClick"},
  };
  return table;
}

// An empty name gives a separator. Otherwise the name is the key to the icon, badge and shortcut
// tables in BuildToolBar and to the launcher code, so renaming a button means changing those as
// well. The hint doubles as the command's name in the "not available" message, cut at " (", so a
// shortcut belongs in brackets at the end.
const std::vector<TMainForm::TToolEntry>& TMainForm::ToolTable() {
  static const std::vector<TToolEntry> table = {
      {"ToolButton1", "Find patient (Ctrl+F)", "ToolButton1Click"},
      {"ToolButton2", "Patient details (Ctrl+D)", "ToolButton2Click"},
      {"ToolButton4", "Add a new patient", "ToolButton4Click"},
      {"ToolButton8", "Appointment history", "ToolButton8Click"},
      {"", "", ""},
      {"WeekAtAGlanceBtn", "Week at a Glance (Ctrl+W)", "WeekAtAGlanceBtnClick"},
      {"WordButton", "Microsoft Word", "AppLaunchClick"},
      {"ExcelButton", "Microsoft Excel", "AppLaunchClick"},
      {"CalcButton", "Calculator", "CalcButtonClick"},
      {"NotepadButton", "Notepad", "NotepadButtonClick"},
      {"WordPadButton", "WordPad", "WordPadButtonClick"},
      {"", "", ""},
      {"HelpButton", "Arvale Tutorial", "TutorialItemClick"},
  };
  return table;
}

QAction* TMainForm::AddCommandItem(QMenu* menu, const QString& caption, const QString& handler) {
  QAction* action = menu->addAction(caption);
  action->setObjectName(handler);
  m_menuItems.insert(handler, action);
  // The outer lambda keeps its own copy of the handler, because the reference passed in is gone by
  // the time the item is clicked. The inner one only borrows that copy, which relies on
  // GuardEventHandler running it before returning.
  connect(action, &QAction::triggered, this,
          [this, handler] { GuardEventHandler([this, &handler] { RunCommand(handler); }); });
  return action;
}

// Turns a menu caption into plain words by dropping the mnemonic ampersands, then the trailing
// dots: "&Patient list..." gives "Patient list is not available in this version of Arvale."
QString TMainForm::NotAvailableText(const QString& caption) {
  QString name = caption;
  name.remove(QLatin1Char('&'));
  if (name.endsWith(QStringLiteral("..."))) name.chop(3);
  return Format(u"%s is not available in this version of Arvale.", {name.trimmed()});
}

void TMainForm::BuildMenus() {
  m_mainMenu = new QMenuBar(this);
  m_mainMenu->setObjectName(QStringLiteral("MainMenu"));
  // Keeps the bar inside the window even on desktops that would move it to a shared bar at the top
  // of the screen.
  m_mainMenu->setNativeMenuBar(false);
  // The window must already have its layout here; the layout then keeps the bar above its
  // contents.
  layout()->setMenuBar(m_mainMenu);
  QHash<QString, QMenu*> menus;
  for (const TMenuEntry& entry : MenuTable()) {
    // The reference is to the hash's own slot, which starts as null for a menu not met before.
    // Assigning through it therefore records the new menu, and later rows find it even when they
    // are not next to each other.
    QMenu*& menu = menus[entry.Menu];
    if (!menu) menu = m_mainMenu->addMenu(entry.Menu);
    if (entry.Caption.isEmpty()) {
      menu->addSeparator();
      continue;
    }
    AddCommandItem(menu, entry.Caption, entry.Handler);
  }
  // Needs the finished table menus, so it follows the loop.
  BuildSpecialMenu(menus.value(QStringLiteral("&File")), menus.value(QStringLiteral("&Manage")));
  // F1 anywhere in the program opens the tutorial.
  auto* help = new QAction(this);
  help->setObjectName(QStringLiteral("HelpKey"));
  help->setShortcut(QKeySequence(Qt::Key_F1));
  help->setShortcutContext(Qt::ApplicationShortcut);
  addAction(help);
  connect(help, &QAction::triggered, this, [this] { GuardEventHandler([this] { ApplicationHelp(); }); });
  // The support e-mail item only where there is a mail program to start.
  if (QAction* mail = MenuItem(QStringLiteral("SupportEmailItemClick"))) mail->setVisible(HasDefaultMailClient());
  // Comes after the loop because EdiMenu finds its menu by searching the bar's actions; before
  // that it would find nothing to show.
  UpdateEdiMenu();
}

namespace {

// Our own pictures for the tutorial and the launchers: a letter in white on a
// coloured disc (tutorial) or tile (programs); the styles have no such icons.
QIcon badgeIcon(const QString& text, const QColor& colour, bool round) {
  // The shape is inset by 2 or 3 pixels in the 32 pixel square, which leaves room for the outline,
  // drawn half outside the shape's edge.
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colour.darker(150), 1.5));
  p.setBrush(colour);
  if (round)
    p.drawEllipse(QRectF(2, 2, 28, 28));
  else
    p.drawRoundedRect(QRectF(3, 3, 26, 26), 4, 4);
  QFont font = p.font();
  font.setBold(true);
  // A single letter gets 20 pixels; longer text drops to 14 so that it still fits the shape.
  font.setPixelSize(text.size() > 1 ? 14 : 20);
  p.setFont(font);
  // Set only now, since the same pen drew the darker outline above.
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, text);
  return QIcon(pixmap);
}

// The calculator: a grey tile with a display and three rows of keys.
QIcon calculatorIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor body(90, 90, 100);
  p.setPen(QPen(body.darker(150), 1.5));
  p.setBrush(body);
  p.drawRoundedRect(QRectF(5, 2, 22, 28), 3, 3);
  // Without a pen the display and keys are filled at exactly the sizes given; an outline would
  // make them run together.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(200, 230, 200));
  p.drawRect(QRectF(8, 5, 16, 6));
  p.setBrush(Qt::white);
  // Columns start at x = 8, 14 and 20 and are 4 wide, so the last ends at 24, level with the
  // display's right edge (8 + 16). Rows start at y = 14, 19 and 24 and are 3 high, ending at 27,
  // inside the body's bottom edge at 30.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) p.drawRect(QRectF(8 + col * 6, 14 + row * 5, 4, 3));
  return QIcon(pixmap);
}

}  // namespace

// Makes one action per ToolTable row and lets the toolbar create the button for it. Most buttons
// go through RunCommand by handler name; Word and Excel are wired to their own button instead. The
// buttons are stored by name for the launcher code, which later rewrites captions and hints, so
// this has to run before DetectToolbarPrograms.
void TMainForm::BuildToolBar() {
  m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  QStyle* style = this->style();
  const QHash<QString, QStyle::StandardPixmap> icons = {
      {"ToolButton1", QStyle::SP_FileDialogContentsView},
      {"ToolButton2", QStyle::SP_FileDialogDetailedView},
      {"ToolButton4", QStyle::SP_FileDialogNewFolder},
      {"ToolButton8", QStyle::SP_FileDialogInfoView},
      {"WeekAtAGlanceBtn", QStyle::SP_FileDialogListView},
  };
  const QHash<QString, QKeySequence> shortcuts = {
      {"ToolButton1", QKeySequence(Qt::CTRL | Qt::Key_F)},
      {"ToolButton2", QKeySequence(Qt::CTRL | Qt::Key_D)},
  };
  for (const TToolEntry& entry : ToolTable()) {
    if (entry.Name.isEmpty()) {
      m_toolBar->addSeparator();
      continue;
    }
    static const QHash<QString, std::pair<QString, QColor>> badges = {
        {"WordButton", {"W", QColor(40, 80, 170)}},     {"ExcelButton", {"X", QColor(30, 120, 60)}},
        {"NotepadButton", {"N", QColor(120, 140, 160)}},
        {"WordPadButton", {"P", QColor(70, 110, 190)}},
    };
    // The first match wins: a standard picture of the style, then a letter tile, then the drawn
    // calculator. A name in none of them gets the round question mark, which is how HelpButton
    // comes by its icon; a new button without an icon entry would show it too.
    const QIcon icon = icons.contains(entry.Name)    ? style->standardIcon(icons.value(entry.Name))
                       : badges.contains(entry.Name) ? badgeIcon(badges.value(entry.Name).first,
                                                                 badges.value(entry.Name).second, false)
                       : entry.Name == QLatin1String("CalcButton")
                           ? calculatorIcon()
                           : badgeIcon(QStringLiteral("?"), QColor(40, 110, 200), true);
    auto* action = new QAction(icon, entry.Hint, this);
    action->setToolTip(entry.Hint);
    if (shortcuts.contains(entry.Name)) {
      action->setShortcut(shortcuts.value(entry.Name));
      action->setShortcutContext(Qt::WindowShortcut);
    }
    m_toolBar->addAction(action);
    // The toolbar creates the button only when the action is added, so it can be fetched and named
    // only after that.
    auto* button = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(action));
    if (button) {
      button->setObjectName(entry.Name);
      m_toolButtons.insert(entry.Name, button);
    }
    // The menu is created empty here and filled by BuildWeekMenu. With MenuButtonPopup only the
    // arrow opens it; a click on the button itself still triggers the action.
    if (entry.Name == QLatin1String("WeekAtAGlanceBtn")) {
      m_weekMenu = new QMenu(this);
      m_weekMenu->setObjectName(QStringLiteral("WAAGPopup"));
      if (button) {
        button->setMenu(m_weekMenu);
        button->setPopupMode(QToolButton::MenuButtonPopup);
      }
    }
    // Word and Excel share this handler, so the click needs the button itself and cannot go
    // through RunCommand, which knows only the name. The "Launch" property is read at each click,
    // so detection may set it after the toolbar is built; until then a click reports the program
    // as not installed.
    if (entry.Handler == QLatin1String("AppLaunchClick")) {
      // The caption is the command line (not shown; the hint names the program).
      action->setText(entry.Hint);
      action->setToolTip(entry.Hint);
      connect(action, &QAction::triggered, this, [this, button] {
        GuardEventHandler([this, button] {
          if (button->property("Launch").toBool())
            AppLaunchClick(button);
          else
            AppNotPresentClick(button);
        });
      });
      // Skips the general connection below, which would otherwise also send "AppLaunchClick" to
      // RunCommand on each click.
      continue;
    }
    connect(action, &QAction::triggered, this,
            [this, handler = entry.Handler] { GuardEventHandler([this, &handler] { RunCommand(handler); }); });
  }
  // Ctrl+W opens the week as a plain click on the button does: its own action, so that
  // the Ctrl of the shortcut is not taken for the button's "everybody" key.
  m_weekKey = new QAction(this);
  m_weekKey->setObjectName(QStringLiteral("WeekAtAGlanceKey"));
  m_weekKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  m_weekKey->setShortcutContext(Qt::WindowShortcut);
  // A shortcut works only for an action that belongs to a widget, and this one is on no menu or
  // toolbar.
  addAction(m_weekKey);
  // Passes the action itself as the sender, which is how WeekSelectionOf tells the key from a
  // click.
  connect(m_weekKey, &QAction::triggered, this,
          [this] { GuardEventHandler([this] { WeekAtAGlanceBtnClick(m_weekKey); }); });
  // The fixed programs' captions (their App Paths names).
  for (const auto& [name, caption] : {std::pair{"CalcButton", "Calc.exe"}, std::pair{"NotepadButton", "Notepad.exe"},
                                      std::pair{"WordPadButton", "WordPad.exe"}})
    if (QToolButton* button = ToolButton(name)) button->defaultAction()->setText(caption);
}

// Finds the command by name and stops at the first taker: the special commands, this window's own
// table, the neighbouring layers, then the registered main commands. A name that nobody takes ends
// in the "not available" message, so an entry in an earlier group hides one of the same name in a
// later group.
void TMainForm::RunCommand(const QString& handler) {
  if (RunSpecialCommand(handler)) return;
  using Own = std::function<void(TMainForm&)>;
  // The table is built once and shared, so its entries take the form as an argument rather than
  // capture a window.
  static const QHash<QString, Own> own = {
      {"PrefsItemClick", &TMainForm::PrefsItemClick},
      {"ExitClick", &TMainForm::ExitClick},
      {"ApptDaySheetsItemClick", &TMainForm::ApptDaySheetsItemClick},
      {"Feescales1Click",
       [](TMainForm& form) {
         TFeeScalesForm2 editor(&form);
         form.RunDialog(editor);
       }},
      {"ToolButton1Click", &TMainForm::ToolButton1Click},
      {"ToolButton2Click", &TMainForm::ToolButton2Click},
      {"ToolButton4Click", &TMainForm::ToolButton4Click},
      {"ToolButton8Click", &TMainForm::ToolButton8Click},
      {"WeekAtAGlanceBtnClick", [](TMainForm& form) { form.WeekAtAGlanceBtnClick(); }},
      {"TutorialItemClick", &TMainForm::OpenTutorial},
      {"WebSiteItemClick", &TMainForm::WebSiteItemClick},
      {"SupportEmailItemClick", &TMainForm::SupportEmailItemClick},
      {"AboutItemClick", &TMainForm::AboutItemClick},
      // These look for their programs whatever their captions become.
      {"CalcButtonClick", &TMainForm::CalcButtonClick},
      {"NotepadButtonClick", &TMainForm::NotepadButtonClick},
      {"WordPadButtonClick", &TMainForm::WordPadButtonClick},
  };
  // An unknown name yields an empty function, which tests as false and lets the search go on.
  if (const Own method = own.value(handler)) {
    method(*this);
    return;
  }
  // Also returns false for a name it knows when the layer has not supplied the routine, so such a
  // command can still reach the message below.
  if (RunNeighbourCommand(handler)) return;
  if (const TMainCommand command = MainCommand(handler)) {
    command(*this);
    return;
  }
  // Not built yet in this version: say so rather than do nothing.
  QString caption;
  // The menu caption is preferred. A command found only on the toolbar uses its hint up to the
  // bracket, so "Week at a Glance (Ctrl+W)" would be named "Week at a Glance".
  if (const QAction* item = MenuItem(handler))
    caption = item->text();
  else
    for (const TToolEntry& entry : ToolTable())
      if (entry.Handler == handler) caption = entry.Hint.section(QStringLiteral(" ("), 0, 0);
  UserInteraction::messageBox(NotAvailableText(caption), Caption, MessageKind::Information, MessageButton::Ok);
}

void TMainForm::PrefsItemClick() {
  EditPreferences([this](TPreferencesForm& form) { return RunDialog(form); },
                  PreferencesPreparation());
}

// Goes through Qt's normal close event, as closing the window by its frame does, so whatever
// handles that event applies here too.
void TMainForm::ExitClick() { close(); }

// Lends the day sheets this window's own loading and painting, so the printout follows the same
// rules as the screen. The callbacks hold a plain pointer to this window, so the source must not
// outlive it.
TDaySheetSource TMainForm::DaySheetSource() {
  TDaySheetSource source;
  source.LoadAppointments = [this](TAppointmentWindow& book, int32_t staffID) {
    // LoadStaffAppointments receives only the book, so the staff member has to be set as its tag
    // before the call.
    book.SetTag(staffID);
    LoadStaffAppointments(&book);
  };
  source.PaintAppointment = [this](QPainter& canvas, TDateTime date, TDateTime start, quint16 length, QRect rect,
                                   qint32 ref, bool selected) {
    AppointmentWindowPaintAppointment(canvas, date, start, length, rect, ref, selected);
  };
  source.SlotsPerHourOf = [this](const TStaffMember& member) { return SlotsPerHourOf(&member); };
  return source;
}

void TMainForm::ApptDaySheetsItemClick() {
  TApptPrintoutForm form(this);
  form.SetDate(Date());
  if (RunDialog(form) != QDialog::Accepted) return;
  // The sheets print through the form's printer, so the form must stay alive until printing is
  // done.
  TApptDaySheets sheets(form.Printer(), DaySheetSource());
  sheets.PrintDaySheets(form.TickedStaffIDs(), form.GetDate(), this);
}

// Created at first use and then kept, so later searches reuse the same form. The window is its
// parent and deletes it.
TFindPatientForm* TMainForm::FindPatientForm() {
  if (!m_findPatientForm) m_findPatientForm = new TFindPatientForm(this);
  return m_findPatientForm;
}

void TMainForm::ToolButton1Click() {
  TFindPatientForm* form = FindPatientForm();
  if (RunDialog(*form) != QDialog::Accepted) return;
  // The dialog can be accepted without a usable patient; an ID of zero or less leaves the current
  // patient as it is.
  const int32_t patientID = form->SelectedPatientID();
  if (patientID > 0) ChoosePatient(patientID, false);
}

void TMainForm::ToolButton2Click() {
  if (CurrentPatientID() > 0) OpenPatientWindow(CurrentPatientID(), -1);
}

// Patient ID 0 asks for a new patient, and -1 stands in place of a course ID.
void TMainForm::ToolButton4Click() { OpenPatientWindow(0, -1); }

void TMainForm::ToolButton8Click() {
  if (CurrentPatientID() > 0) OpenPatientWindow(CurrentPatientID(), -1, QStringLiteral("Appointments"));
}

// Can be run again whenever the staff change: clearing the menu deletes its old items together
// with their connections. Without a staff list only the three groups are offered.
void TMainForm::BuildWeekMenu() {
  if (!m_weekMenu) return;
  m_weekMenu->clear();
  TStaffList entries = {{QStringLiteral("All"), TWeekAtAGlanceForm::AllStaff},
                        {QStringLiteral("Dentists"), TWeekAtAGlanceForm::Dentists},
                        {QStringLiteral("Hygienists"), TWeekAtAGlanceForm::Hygienists}};
  const std::shared_ptr<IStaff> staff = Mediator()->GetStaff();
  if (staff) {
    TStaffList members;
    staff->ListStaff(TStaffTypes{TStaffType::stDentist, TStaffType::stHygienist}, members, true);
    entries += members;
  }
  for (const TStaffListEntry& entry : entries) {
    // A swatch of the member's colour; the groups have none.
    QPixmap swatch(16, 16);
    swatch.fill(Qt::transparent);
    // Group IDs start at GroupFirst and are not staff IDs, so they are kept away from the staff
    // lookup and their swatch stays transparent.
    if (const TStaffMember* member = staff && entry.ID < TWeekAtAGlanceForm::GroupFirst ? staff->GetByID(entry.ID) : nullptr) {
      QPainter p(&swatch);
      p.setPen(Qt::black);
      p.setBrush(ColorToQColor(member->Color));
      p.drawRect(2, 2, 11, 11);
    }
    QAction* item = m_weekMenu->addAction(QIcon(swatch), MenuItemText(entry.Name));
    // WeekSelectionOf reads this back to learn which member or group was picked.
    item->setData(entry.ID);
    connect(item, &QAction::triggered, this,
            [this, item] { GuardEventHandler([this, item] { WeekAtAGlanceBtnClick(item); }); });
  }
}

// Decides whose week to open. A menu item's stored ID comes first, then the Ctrl+W action, then
// the keys held during a plain click: Shift or Ctrl selects all staff, and no key the current
// member.
int32_t TMainForm::WeekSelectionOf(QObject* sender) const {
  if (const auto* item = qobject_cast<const QAction*>(sender); item && item->data().isValid())
    return item->data().toInt();
  // Must come before the test of held keys: Ctrl is still down when Ctrl+W fires and would select
  // all staff.
  if (sender && sender == m_weekKey) return Mediator()->GetCurrentStaffID();
  const ModifierKeys held = UserInteraction::current()->HeldModifierKeys();
  if (held.testFlag(ModifierKey::Shift) || held.testFlag(ModifierKey::Ctrl)) return TWeekAtAGlanceForm::AllStaff;
  return Mediator()->GetCurrentStaffID();
}

void TMainForm::WeekAtAGlanceBtnClick(QObject* sender) {
  TWeekAtAGlanceForm form(this);
  form.SetWeek(m_book->Date());
  int perHour = 0, first = 0, last = 0;
  ValidSlotGeometry(perHour, first, last);
  form.SetFirstHour(first);
  form.SetLastHour(last);
  // Lists the visible dentists first, then the visible hygienists; hidden members are left out.
  std::vector<int32_t> ids;
  if (const std::shared_ptr<IStaff> staff = Mediator()->GetStaff())
    for (const TStaffType type : {TStaffType::stDentist, TStaffType::stHygienist})
      for (int i = 0; i < staff->CountOfType(type); ++i)
        if (const TStaffMember* member = staff->GetOfType(type, i); member && member->Visible)
          ids.push_back(member->ID);
  form.SetStaff(ids);
  form.SetSelection(WeekSelectionOf(sender));
  // Cancelling leaves both the current staff member and the calendar's date untouched.
  if (RunDialog(form) != QDialog::Accepted) return;
  Mediator()->SetCurrentStaffID(form.ChosenStaffID());
  m_calendar->SetDate(form.ChosenDateTime());
}

const QString TMainForm::WebSiteAddress = QStringLiteral("https://www.arvale.example/");
const QString TMainForm::SupportEmailAddress = QStringLiteral("support@arvale.example");

// The path is worked out once and then kept, so a changed setting is not noticed while this window
// lives.
QString TMainForm::TutorialPath() {
  if (!m_tutorialPath.isEmpty()) return m_tutorialPath;
  QString path;
  try {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    if (registry.OpenKey(QStringLiteral("Software\\Arvale"), true) && registry.ValueExists(QStringLiteral("TutorialIndex")))
      path = registry.ReadString(QStringLiteral("TutorialIndex"));
  } catch (const std::exception& e) {
    // An unreadable setting is only logged; the path stays empty and the default below is used.
    WriteAppLogException(e);
  }
  // Covers a missing, an empty and an unreadable setting alike.
  if (path.isEmpty()) path = AppPaths::inBase(QStringLiteral("Tutorial/Default.htm"));
  m_tutorialPath = path;
  return m_tutorialPath;
}

namespace {

// Why the desktop could not open a file or address.
QString openFailure(const QString& pathOrAddress, bool isFile) {
  // Callers pass isFile as false for web and mail addresses, which would fail a file check and
  // give the wrong reason.
  if (isFile && !QFileInfo::exists(pathOrAddress)) return QStringLiteral("The file does not exist");
  return QStringLiteral("No program is set to open it");
}

}  // namespace

void TMainForm::OpenTutorial() {
  const QString path = TutorialPath();
  // The reason is worked out only after the start has failed. The menu, button and F1 routes all
  // run inside GuardEventHandler, which receives the exception.
  if (!RunProgram(path)) throw EArvaleError(Format(u"Unable to open tutorial %s (%s)", {path, openFailure(path, true)}));
}

void TMainForm::WebSiteItemClick() {
  if (!RunProgram(WebSiteAddress))
    throw EArvaleError(Format(u"Unable to browse web site (%s)", {openFailure(WebSiteAddress, false)}));
}

void TMainForm::SupportEmailItemClick() {
  const QString address = Format(u"mailto:%s", {SupportEmailAddress});
  if (!RunProgram(address)) throw EArvaleError(Format(u"Unable to launch email client (%s)", {openFailure(address, false)}));
}

void TMainForm::AboutItemClick() {
  TAboutForm form(Mediator()->GetVersion(), this);
  RunDialog(form);
}

// A tutorial that cannot be opened raises EArvaleError from here as well, so the caller has to be
// ready for it.
void TMainForm::FirstRunPrompt() {
  UserInteraction::messageBox(QStringLiteral("This is the first time you have run Arvale Professional, so the Tutorial "
                                             "will now be launched to help you get started."),
                              Caption, MessageKind::Information, MessageButton::Ok);
  OpenTutorial();
}
