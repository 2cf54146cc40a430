// The main window's support functions: File's "&Special" submenu and Manage's
// "&Administrator functions...", each there only while Shift and Ctrl are held as its
// menu opens. The windows and routines of the claims and integrations layers are
// reached through their service tables (shell/NeighbourServices.h); an empty entry
// says the function is not available in this version.

#include "shell/TarvisMain.h"

#include "dataserver/ProxyServer.h"
#include "mediator/AdminFunctions.h"
#include "model/PracticeRoutines.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/ApplicationException.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "shell/ChooseStaffFrm.h"
#include "shell/NeighbourServices.h"
#include "ui/SharedWidgetRoutines.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>

#include <algorithm>
#include <functional>

namespace {

// Title of the submenu and the menu name carried by its rows in the table. BuildSpecialMenu
// compares rows with the import caption alone, so a row with another menu name also lands in this
// submenu.
const QString SpecialMenuCaption = QStringLiteral("&Special");
// This text does two jobs: as a row's caption it makes BuildSpecialMenu open the nested menu, and
// as a row's menu name it puts the row inside that menu. Both uses must stay the same string, or
// the importers would land in the wrong menu.
const QString ImportMenuCaption = QStringLiteral("Import client data");
// Compared without regard to case in AdminFunctionsItemClick.
const QString AdministratorPassword = QStringLiteral("tamsworn");
// The reference of the course the schedule-item test works on.
constexpr int32_t TestScheduleEdiRef = 244;

// The Special submenu, in order ("" captions are separators); the importers hang
// under "Import client data".
const std::vector<TMainForm::TMenuEntry>& specialMenuTable() {
  // Order matters beyond looks. The row that opens "Import client data" must come before the rows
  // that name it as their menu, because the nested menu does not exist until that row has been
  // read. A handler name added here also needs an entry in RunSpecialCommand's table, or that
  // method returns false for it.
  static const std::vector<TMainForm::TMenuEntry> table = {
      {SpecialMenuCaption, ImportMenuCaption, ""},
      {ImportMenuCaption, "Import from &PASO...", "PasoImportItemClick"},
      {ImportMenuCaption, "Import from &Dental Practice Division...", "DentalPracticeDivision1Click"},
      {ImportMenuCaption, "Quenby...", "Quenby1Click"},
      // Hidden items (HiddenImportHandlers).
      {ImportMenuCaption, "Import from &Lintock...", "Lintock1Click"},
      {ImportMenuCaption, "Import from &Ashlow...", "Ashlow1Click"},
      {ImportMenuCaption, "Import from &Hollins...", "Hollins1Click"},
      {ImportMenuCaption, "Import from &Ferrand...", "Ferrand1Click"},
      {ImportMenuCaption, "Import from &Varley...", "Varley1Click"},
      {ImportMenuCaption, "Import from &Brannock...", "Brannock1Click"},
      {ImportMenuCaption, "Import from &Wysdom...", "Wysdom1Click"},
      {ImportMenuCaption, "Import from &Cordry...", "Cordry1Click"},
      {ImportMenuCaption, "Import from &Clockwork...", "Clockwork1Click"},
      {SpecialMenuCaption, "", ""},
      {SpecialMenuCaption, "Start automated testing...", "Startautomatedtesting1Click"},
      {SpecialMenuCaption, "Send test message to eDental", "SendtestmessagetoeDentalnet1Click"},
      {SpecialMenuCaption, "Send schedule request", "RequestSchedule1Click"},
      {SpecialMenuCaption, "Send JSON channel test", "SendJSONchanneltest1Click"},
      {SpecialMenuCaption, "Send eDental Patient Search", "SendeDentalPatientSearch1Click"},
      {SpecialMenuCaption, "Test schedule item processing", "TestScheduleMenuItemClick"},
      {SpecialMenuCaption, "Start checking for fee scale updates", "Startcheckingforfeescaleupdates1Click"},
      {SpecialMenuCaption, "", ""},
      {SpecialMenuCaption, "Export Staff...", "ExportStaff1Click"},
      {SpecialMenuCaption, "Export Chart Layouts...", "ExportChartLayouts1Click"},
      {SpecialMenuCaption, "Import Arvale Object...", "ImportStaff1Click"},
      {SpecialMenuCaption, "Recalc Due Totals", "RecalcDueTotals1Click"},
      {SpecialMenuCaption, "", ""},
      {SpecialMenuCaption, "List \"other\" appointment categories...", "Listotherappointmentcategories1Click"},
      {SpecialMenuCaption, "Appointment logging", "ApptLoggingItemClick"},
      {SpecialMenuCaption, "", ""},
      {SpecialMenuCaption, "Change EDI transmission serial number...", "ChangeEdiSerialNoItemClick"},
      {SpecialMenuCaption, "Restart Server", "RestartServer1Click"},
  };
  return table;
}

// The importers whose items are in the menu but hidden.
const char* const HiddenImportHandlers[] = {"Lintock1Click", "Ashlow1Click",  "Hollins1Click",
                                            "Ferrand1Click", "Varley1Click", "Brannock1Click",
                                            "Wysdom1Click",  "Cordry1Click",  "Clockwork1Click"};
// Filters are written as description and pattern in turn, split by bars, so this text holds three
// filters. FileDialogNameFilters turns the text into the list Qt expects.
const QString CsvTextFilter = QStringLiteral("CSV Files (*.csv)|*.csv|Text files (*.txt)|*.txt|Any file (*.*)|*.*");
const QString CsvFilter = QStringLiteral("CSV files (*.csv)|*.csv|Any file (*.*)|*.*");
const QString ClockworkQuestion = QStringLiteral(
    "You should run this import procedure twice, once to create a list of dentist initials in file "
    "DentistInitials.txt (saved to the same folder as the Patient.dat file) which you should then update with the "
    "appropriate dentist numbers. Then delete Arvale.str and run the import again, so that this time the patient "
    "records will have the correct dentist number. You will also have to set up chart layouts and fee scales, etc. "
    "as per a PASO import.\r\n\r\nNOTE: if you don't clear the file between runs, you'll get duplicate "
    "patients!\r\n\r\nContinue?");

// The client program is the one whose data server is the network data server's proxy.
bool isClientProgram() { return std::dynamic_pointer_cast<IProxyServer>(DataServer()) != nullptr; }

// Shared by the commands here for plain results, under the window's own caption.
void informationBox(const QString& text) {
  UserInteraction::messageBox(text, TMainForm::Caption, MessageKind::Information, MessageButton::Ok);
}

// The box of a function whose layer is not part of this build.
void notAvailableBox(const TMainForm& form, const QString& handler) {
  // The item is looked up by its handler name so that the box can show the caption the user
  // clicked. With no such item the handler name itself stands in.
  const QAction* item = form.MenuItem(handler);
  informationBox(TMainForm::NotAvailableText(item ? item->text() : handler));
}

// Runs a file dialog through the window's dialog runner; true with the chosen path.
bool runFileDialog(TMainForm& form, QFileDialog::AcceptMode mode, const QString& title, const QString& filter,
                   const QString& defaultExt, const QString& fileName, const QString& folder, QString& chosen) {
  // The chosen path is written to the last parameter on success alone; on cancel the caller's
  // string is left as it was. Empty filter, extension or file name arguments mean that the
  // dialog's own default is kept.
  QFileDialog dialog(&form, title, folder);
  // Qt asks for this option to be set before the other properties, so it stays ahead of the mode,
  // filter and suffix calls.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(mode);
  // Opening accepts a single file that already exists. Saving accepts a name already in use
  // without the dialog's overwrite question.
  if (mode == QFileDialog::AcceptOpen)
    dialog.setFileMode(QFileDialog::ExistingFile);
  else
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (!filter.isEmpty()) dialog.setNameFilters(FileDialogNameFilters(filter));
  // The suffix is added to a typed name that has none: with "csv", the name "patient" comes back
  // as "patient.csv".
  if (!defaultExt.isEmpty()) dialog.setDefaultSuffix(defaultExt);
  if (!fileName.isEmpty()) dialog.selectFile(fileName);
  // The empty-list test guards the call to first() below, which needs at least one entry.
  if (form.RunDialog(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles().first();
  return true;
}

// The data server's JSON channel (the client program's proxy has one).
std::shared_ptr<IJsonChannel> jsonChannel() {
  // The cast gives null both for a server without this interface and for no server at all, so
  // either case ends in the exception and callers get a usable channel or none.
  auto channel = std::dynamic_pointer_cast<IJsonChannel>(DataServer());
  if (!channel) throw EArvaleError(QStringLiteral("TarvisServer does not support IJsonChannel"));
  return channel;
}

// Sends one request and shows the reply, which Request writes into the string passed to it. An
// exception from finding the channel or from the request leaves before the box is shown.
void sendJsonTest(const QString& channelName, const TJsonValue& request) {
  const std::shared_ptr<IJsonChannel> channel = jsonChannel();
  QString reply;
  channel->Request(channelName, request, reply);
  informationBox(QStringLiteral("JSON response: ") + reply);
}

// A patient search of made-up test values, as eDental is asked one.
TJsonValue patientSearchRequest() {
  // Builds the request from the inside out: patient, dentist and header are filled first, then
  // placed in the parameters, which go under "params" next to the request's name.
  TJsonValue patient = TJsonValue::object();
  AddPatientFields(patient, QStringLiteral("Testy"), QStringLiteral("McTestface"),
                   QStringLiteral("1 Test Street\r\nTestville"), QStringLiteral("TE1 1ST"), sexFemale,
                   QStringLiteral("0101701234"), EncodeDate(1970, 1, 1));
  TJsonValue dentist = TJsonValue::object();
  dentist["name"] = "Test Dentist";
  dentist["listNumber"] = "123456";
  TJsonValue header = TJsonValue::object();
  header["status"] = "live";
  header["transactionId"] = "ARVALE-TEST-0001";
  header["sttl"] = 120;
  TJsonValue params = TJsonValue::object();
  params["searchReference"] = "ARVALE-TEST-SEARCH";
  params["responseReference"] = "";
  params["patient"] = patient;
  params["dentist"] = dentist;
  params["header"] = header;
  TJsonValue request = TJsonValue::object();
  request["request"] = "patientSearch";
  request["params"] = params;
  return request;
}

// A progress window that follows an operation's progress reports, shown while it lives.
class TProgressFollower {
public:
  // The window is made with an empty caption, matching the empty m_caption, so the first report
  // with a real caption sets it. Destroying the follower destroys the window.
  TProgressFollower() : m_window(UserInteraction::current()->CreateProgressWindow(QString())) {}
  AdminFunctions::TProgress Report() {
    // The callback holds a pointer to this object, so it must not be called once the follower is
    // gone. Callers keep the follower in a local variable for as long as the operation runs.
    return [this](const QString& caption, int64_t position, int64_t maximum) {
      // The caption is remembered and shown in one step. Like the maximum and position below, it
      // is passed on only when it changes, so an operation may report often without needless
      // window updates.
      if (caption != m_caption) m_window->SetCaption(m_caption = caption);
      // The window counts in int: large counts are shown in proportion.
      const int64_t scale = maximum > 1000000 ? maximum / 1000000 + 1 : 1;
      // A maximum of 5,000,000 gives a scale of 6 and a shown maximum of 833,333; 1,000,000 still
      // has a scale of 1. The scaled value never exceeds a million, so the cast to int cannot
      // overflow. A negative maximum becomes 0.
      const int max = int(std::max<int64_t>(maximum / scale, 0));
      if (max != m_window->GetMax()) m_window->SetMax(max);
      // The position is divided by the same scale: 2,500,000 of 5,000,000 becomes 416,666 of
      // 833,333. Clamping keeps a report below zero or past the end within the window's range.
      // Since max is at least 0, the clamp's bounds are in order, and it is set before the
      // position.
      const int at = int(std::clamp<int64_t>(position / scale, 0, max));
      if (at != m_window->GetPosition()) m_window->SetPosition(at);
    };
  }

private:
  std::unique_ptr<IProgressWindow> m_window;
  // The caption last sent to the window, kept to tell when a new one arrives.
  QString m_caption;
};

}  // namespace

// Builds the submenu from the table and hooks it into the File and Manage menus. The items for
// "SpecialItemClick" and "AdminFunctionsItemClick" must already exist, since they are looked up
// here rather than made. A missing item or a null menu skips its part of the hook-up.
void TMainForm::BuildSpecialMenu(QMenu* file, QMenu* manage) {
  m_specialMenu = new QMenu(SpecialMenuCaption, this);
  m_specialMenu->setObjectName(QStringLiteral("SpecialMenu"));
  QMenu* importMenu = nullptr;
  for (const TMenuEntry& entry : specialMenuTable()) {
    // importMenu is null until its own row has been read. That row names the Special submenu as
    // its parent, so it does not need the pointer it is about to set.
    QMenu* menu = entry.Menu == ImportMenuCaption ? importMenu : m_specialMenu;
    if (entry.Caption.isEmpty()) {
      menu->addSeparator();
      continue;
    }
    // This row stands for a nested menu, not a command, so it gets no command item and its handler
    // is empty.
    if (entry.Caption == ImportMenuCaption) {
      importMenu = menu->addMenu(entry.Caption);
      importMenu->setObjectName(QStringLiteral("ImportClientData"));
      continue;
    }
    AddCommandItem(menu, entry.Caption, entry.Handler);
  }
  // The lookup result is used without a test, so this must come after the loop has added the item,
  // and the table must keep that row.
  MenuItem(QStringLiteral("ApptLoggingItemClick"))->setCheckable(true);
  // Hiding leaves the items in place, and RunSpecialCommand still knows their handlers. A name
  // with no item is passed over.
  for (const char* handler : HiddenImportHandlers)
    if (QAction* item = MenuItem(QString::fromLatin1(handler))) item->setVisible(false);
  // The signal comes before the submenu is drawn, so the logging item is brought up to date in
  // time for this opening.
  connect(m_specialMenu, &QMenu::aboutToShow, this, [this] { GuardEventHandler([this] { SpecialItemClick(); }); });

  // The existing File item becomes the parent of the submenu. It starts hidden, and File1Click
  // decides again at each opening of File whether it shows.
  if (QAction* special = MenuItem(QStringLiteral("SpecialItemClick")); special && file) {
    special->setMenu(m_specialMenu);
    special->setVisible(false);
    connect(file, &QMenu::aboutToShow, this, [this] { GuardEventHandler([this] { File1Click(); }); });
  }
  if (QAction* admin = MenuItem(QStringLiteral("AdminFunctionsItemClick")); admin && manage) {
    // The separator is found by its place, directly above the administrator item. With the actions
    // Staff, separator, administrator item, the index is 2 and the action at 1 is taken. Testing
    // for an index above 0 covers both an item that is not in this menu (-1) and one at the top.
    const QList<QAction*> items = manage->actions();
    const qsizetype at = items.indexOf(admin);
    if (at > 0 && items[at - 1]->isSeparator()) m_adminSeparator = items[at - 1];
    admin->setVisible(false);
    // The separator is hidden along with the item so that no stray line is left in the menu.
    // ManageItemClick later shows and hides the two together.
    if (m_adminSeparator) m_adminSeparator->setVisible(false);
    connect(manage, &QMenu::aboutToShow, this, [this] { GuardEventHandler([this] { ManageItemClick(); }); });
  }
}

// Runs the command with this handler name. False means the name is not in the table; true means
// its method was called and returned, even if the user cancelled or the function was unavailable.
// An exception from the method passes to the caller.
bool TMainForm::RunSpecialCommand(const QString& handler) {
  using Own = std::function<void(TMainForm&)>;
  // Built on the first call and shared from then on. The window is passed in at each call, so the
  // table holds no pointer to a particular one.
  static const QHash<QString, Own> own = {
      {"SpecialItemClick", &TMainForm::SpecialItemClick},
      {"AdminFunctionsItemClick", &TMainForm::AdminFunctionsItemClick},
      {"PasoImportItemClick", &TMainForm::PasoImportItemClick},
      {"DentalPracticeDivision1Click", &TMainForm::DentalPracticeDivision1Click},
      {"Quenby1Click", &TMainForm::Quenby1Click},
      {"Lintock1Click", &TMainForm::Lintock1Click},
      {"Ashlow1Click", &TMainForm::Ashlow1Click},
      {"Hollins1Click", &TMainForm::Hollins1Click},
      {"Ferrand1Click", &TMainForm::Ferrand1Click},
      {"Varley1Click", &TMainForm::Varley1Click},
      {"Brannock1Click", &TMainForm::Brannock1Click},
      {"Wysdom1Click", &TMainForm::Wysdom1Click},
      {"Cordry1Click", &TMainForm::Cordry1Click},
      {"Clockwork1Click", &TMainForm::Clockwork1Click},
      {"Startautomatedtesting1Click", &TMainForm::Startautomatedtesting1Click},
      {"SendtestmessagetoeDentalnet1Click", &TMainForm::SendtestmessagetoeDentalnet1Click},
      {"RequestSchedule1Click", &TMainForm::RequestSchedule1Click},
      {"SendJSONchanneltest1Click", &TMainForm::SendJSONchanneltest1Click},
      {"SendeDentalPatientSearch1Click", &TMainForm::SendeDentalPatientSearch1Click},
      {"TestScheduleMenuItemClick", &TMainForm::TestScheduleMenuItemClick},
      {"Startcheckingforfeescaleupdates1Click", &TMainForm::Startcheckingforfeescaleupdates1Click},
      {"ExportStaff1Click", &TMainForm::ExportStaff1Click},
      {"ExportChartLayouts1Click", &TMainForm::ExportChartLayouts1Click},
      {"ImportStaff1Click", &TMainForm::ImportStaff1Click},
      {"RecalcDueTotals1Click", &TMainForm::RecalcDueTotals1Click},
      // The item is there but does nothing.
      {"Listotherappointmentcategories1Click", [](TMainForm&) {}},
      {"ApptLoggingItemClick", &TMainForm::ApptLoggingItemClick},
      {"ChangeEdiSerialNoItemClick", &TMainForm::ChangeEdiSerialNoItemClick},
      {"RestartServer1Click", &TMainForm::RestartServer1Click},
  };
  // An unknown name yields an empty function, which the next line tests. Calling it untested would
  // throw.
  const Own method = own.value(handler);
  if (!method) return false;
  method(*this);
  return true;
}

// The keys are read as the menu opens, so pressing or releasing them afterwards makes no
// difference until File is opened again.
void TMainForm::File1Click() {
  if (QAction* special = MenuItem(QStringLiteral("SpecialItemClick"))) special->setVisible(ShiftAndCtrlDown());
}

void TMainForm::ManageItemClick() {
  // Read once, so the item and its separator get the same answer.
  const bool held = ShiftAndCtrlDown();
  if (QAction* admin = MenuItem(QStringLiteral("AdminFunctionsItemClick"))) admin->setVisible(held);
  if (m_adminSeparator) m_adminSeparator->setVisible(held);
}

// Prepares the logging item each time the submenu opens. In the client program the item is hidden
// and the server is not asked; otherwise the tick is copied from the server, or cleared when there
// is none.
void TMainForm::SpecialItemClick() {
  QAction* logging = MenuItem(QStringLiteral("ApptLoggingItemClick"));
  if (isClientProgram()) {
    logging->setVisible(false);
    return;
  }
  const std::shared_ptr<ITarvisServer> server = TarvisServer();
  logging->setChecked(server && server->GetAppointmentLogging());
}

void TMainForm::ApptLoggingItemClick() {
  const std::shared_ptr<ITarvisServer> server = TarvisServer();
  if (!server) return;
  // The tick shows the server's switch as the menu opened: the click turns it over.
  server->SetAppointmentLogging(!server->GetAppointmentLogging());
  // Qt has already flipped the tick of a checkable item by the time its command runs. Reading the
  // switch back makes the tick show what the server now holds, not what the click assumed.
  MenuItem(QStringLiteral("ApptLoggingItemClick"))->setChecked(server->GetAppointmentLogging());
}

void TMainForm::AdminFunctionsItemClick() {
  QInputDialog dialog(this);
  dialog.setWindowTitle(QStringLiteral("Administrator Password"));
  dialog.setLabelText(QStringLiteral("Please enter the Administrator password"));
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setTextValue(QString());
  // Cancelling counts as an empty password, so it ends in the same "Access denied" error as a
  // wrong one.
  const QString password = RunDialog(dialog) == QDialog::Accepted ? dialog.textValue() : QString();
  if (password.compare(AdministratorPassword, Qt::CaseInsensitive) != 0)
    throw EArvaleError(QStringLiteral("Access denied - incorrect administrator password"));

  std::vector<int32_t> patients;
  {
    // The inner block ends the busy cursor before the question appears. The list is made first
    // because the question states its size, and the same list is then handed to the anonymising
    // call.
    BusyCursor busy;
    patients = AdminFunctions::ListPatientIDs();
  }
  // Live data is changed for good: only after a warning that says how much.
  if (UserInteraction::messageBox(AdminFunctions::AnonymiseQuestion(int(patients.size())), Caption,
                                  MessageKind::Warning, MessageButton::Yes | MessageButton::No) != MessageButton::Yes)
    return;
  BusyCursor busy;
  // One follower serves both operations, so the same window stays open from the anonymising
  // through the clearing of unused space, with each operation reporting its own caption and
  // counts.
  TProgressFollower progress;
  AdminFunctions::AnonymisePatients(patients, AdminFunctions::SystemRandom(), progress.Report());
  // No old copy of a patient may stay in the data file (the client program has none here).
  AdminFunctions::ClearUnusedSpace(progress.Report());
}

void TMainForm::ExportStaff1Click() {
  QString file;
  // No filter, suffix or suggested name is given, so the file is saved under exactly the name the
  // user chooses.
  if (!runFileDialog(*this, QFileDialog::AcceptSave, QString(), QString(), QString(), QString(), QString(), file))
    return;
  BusyCursor busy;
  AdminFunctions::ExportStaff(*Mediator()->GetStaff(), file);
}

void TMainForm::ExportChartLayouts1Click() {
  // The target path comes from AdminFunctions, not from a dialog. The question is built from that
  // path, and answering anything but Yes leaves without exporting.
  const QString path = AdminFunctions::ChartLayoutsPath();
  if (UserInteraction::messageBox(AdminFunctions::ExportChartLayoutsQuestion(path), Caption,
                                  MessageKind::Confirmation,
                                  MessageButton::Yes | MessageButton::No) != MessageButton::Yes)
    return;
  BusyCursor busy;
  AdminFunctions::ExportChartLayouts(path);
}

void TMainForm::ImportStaff1Click() {
  QString file;
  if (!runFileDialog(*this, QFileDialog::AcceptOpen, QString(),
                     QStringLiteral("Arvale objects (*.mob)|*.mob|Any file (*.*)|*.*"), QString(), QString(),
                     QString(), file))
    return;
  BusyCursor busy;
  // The follower is made after the file is chosen, so a cancelled dialog never brings up a
  // progress window.
  TProgressFollower progress;
  AdminFunctions::ImportObjects(file, progress.Report());
}

void TMainForm::RecalcDueTotals1Click() {
  // The first run lists the patients who owe money; the next works their balances out again.
  const QString path = AdminFunctions::DuePatientsPath();
  // Whether the file exists tells which of the two runs this is, so the user sees "Creating" or
  // "Processing" with the path before any work starts.
  informationBox((QFileInfo::exists(path) ? QStringLiteral("Processing ") : QStringLiteral("Creating ")) +
                 QDir::toNativeSeparators(path));
  // Declared outside the block so that it outlives the busy cursor and the progress window, both
  // of which are gone before the closing box appears.
  AdminFunctions::TRecalcDueResult result;
  {
    BusyCursor busy;
    TProgressFollower progress;
    result = AdminFunctions::RecalcDueTotals(*Mediator()->GetStaff(), progress.Report());
  }
  // A run that created the list ends without a second box; the count is reported after a run that
  // worked on an existing list.
  if (!result.Created) informationBox(AdminFunctions::RecalcDoneText(result.Count));
}

// Asks for one staff member of the given kind. On cancel it returns false and leaves staffID
// unchanged, so callers must stop on false instead of using the value.
bool TMainForm::ChooseStaff(TStaffType kind, int32_t& staffID) {
  TChooseStaffForm form(this);
  form.SetStaffKinds(TStaffTypes{kind});
  if (RunDialog(form) != QDialog::Accepted) return false;
  staffID = form.ChosenStaffID();
  return true;
}

void TMainForm::PasoImportItemClick() {
  const auto& import = IntegrationsServices().RunPASOImporter;
  // The empty entry is tested before anything is asked, so the user does not pick a file for an
  // importer that cannot run. The other importers keep this order.
  if (!import) return notAvailableBox(*this, QStringLiteral("PasoImportItemClick"));
  QString file;
  if (!runFileDialog(*this, QFileDialog::AcceptOpen, QStringLiteral("Import from PASO export file"),
                     QStringLiteral("Paso export files (*.exp)|*.exp|Any file (*.*)|*.*"), QStringLiteral("exp"),
                     QStringLiteral("paso.exp"), QDir::tempPath(), file))
    return;
  import(file);
}

void TMainForm::DentalPracticeDivision1Click() {
  const auto& import = IntegrationsServices().RunBoardImporter;
  if (!import) return notAvailableBox(*this, QStringLiteral("DentalPracticeDivision1Click"));
  QString file;
  if (!runFileDialog(*this, QFileDialog::AcceptOpen, QString(),
                     QStringLiteral("DPD Files (D*.txt)|D*.txt|Text files (*.txt)|*.txt|Any file (*.*)|*.*"),
                     QStringLiteral("txt"), QString(), QString(), file))
    return;
  int32_t dentistID = 0;
  // The dentist is asked for after the file, and cancelling here drops the chosen file too: the
  // importer is called once both answers are in.
  if (!ChooseStaff(TStaffType::stDentist, dentistID)) return;
  import(file, dentistID);
}

void TMainForm::Quenby1Click() {
  const auto& import = IntegrationsServices().RunQuenbyImporter;
  if (!import) return notAvailableBox(*this, QStringLiteral("Quenby1Click"));
  QString file;
  if (!runFileDialog(*this, QFileDialog::AcceptOpen, QString(),
                     QStringLiteral("CSV Files (*.csv)|*.csv|Text files (*.txt)|*.txt|Any file (*.*)|*.*"),
                     QStringLiteral("csv"), QStringLiteral("patient.csv"), QString(), file))
    return;
  int32_t dentistID = 0, hygienistID = 0;
  // Two staff members are needed, dentist first and then hygienist, matching the order of the
  // importer's arguments. Cancelling either choice starts nothing.
  if (!ChooseStaff(TStaffType::stDentist, dentistID)) return;
  if (!ChooseStaff(TStaffType::stHygienist, hygienistID)) return;
  import(file, dentistID, hygienistID);
}

void TMainForm::Lintock1Click() {
  const auto& import = IntegrationsServices().RunLintockImporter;
  if (!import) return notAvailableBox(*this, QStringLiteral("Lintock1Click"));
  QString file;
  if (!runFileDialog(*this, QFileDialog::AcceptOpen, QString(), QStringLiteral("Text files (*.txt)|*.txt|Any file (*.*)|*.*"),
                     QStringLiteral("txt"), QString(), QString(), file))
    return;
  import(file);
}

// A CSV file, then a dentist; cancelling either starts nothing.
void TMainForm::runDentistImport(const QString& handler,
                                 const std::function<void(const QString&, int32_t)>& import) {
  // The service entry arrives here even when empty, so the short handlers that call this method
  // need no test of their own. The handler name is passed along to find the caption for the box.
  if (!import) return notAvailableBox(*this, handler);
  QString file;
  if (!runFileDialog(*this, QFileDialog::AcceptOpen, QString(), CsvTextFilter, QStringLiteral("csv"), QString(),
                     QString(), file))
    return;
  int32_t dentistID = 0;
  if (!ChooseStaff(TStaffType::stDentist, dentistID)) return;
  import(file, dentistID);
}

// The handler name passed on must match the one in the menu table, since it is used to look up the
// item's caption. The same holds for the two handlers that follow.
void TMainForm::Ashlow1Click() {
  runDentistImport(QStringLiteral("Ashlow1Click"), IntegrationsServices().RunAshlowImporter);
}

void TMainForm::Hollins1Click() {
  runDentistImport(QStringLiteral("Hollins1Click"), IntegrationsServices().RunHollinsImporter);
}

void TMainForm::Ferrand1Click() {
  runDentistImport(QStringLiteral("Ferrand1Click"), IntegrationsServices().RunFerrandImporter);
}

void TMainForm::Varley1Click() {
  const auto& import = IntegrationsServices().RunVarleyImporter;
  if (!import) return notAvailableBox(*this, QStringLiteral("Varley1Click"));
  QString file;
  // The dialog opens in the temporary folder with no file name suggested. This importer takes the
  // file alone, so no staff choice follows.
  if (!runFileDialog(*this, QFileDialog::AcceptOpen, QString(), CsvFilter, QStringLiteral("csv"), QString(),
                     QDir::tempPath(), file))
    return;
  import(file);
}

void TMainForm::Brannock1Click() {
  const auto& import = IntegrationsServices().RunBrannockImporter;
  if (!import) return notAvailableBox(*this, QStringLiteral("Brannock1Click"));
  QString file;
  if (!runFileDialog(*this, QFileDialog::AcceptOpen, QString(), CsvTextFilter, QStringLiteral("csv"),
                     QStringLiteral("brannock.csv"), QString(), file))
    return;
  import(file);
}

void TMainForm::Wysdom1Click() {
  const auto& import = IntegrationsServices().RunWysdomImporter;
  if (!import) return notAvailableBox(*this, QStringLiteral("Wysdom1Click"));
  QString file;
  if (!runFileDialog(*this, QFileDialog::AcceptOpen, QString(),
                     QStringLiteral("Wysdom export files (*.txt)|*.txt|Any file (*.*)|*.*"), QStringLiteral("txt"),
                     QString(), QDir::tempPath(), file))
    return;
  import(file);
}

void TMainForm::Cordry1Click() {
  const auto& import = IntegrationsServices().RunCordryImporter;
  if (!import) return notAvailableBox(*this, QStringLiteral("Cordry1Click"));
  QString file;
  if (!runFileDialog(*this, QFileDialog::AcceptOpen, QString(), CsvFilter, QStringLiteral("csv"), QString(),
                     QDir::tempPath(), file))
    return;
  import(file);
}

void TMainForm::Clockwork1Click() {
  const auto& import = IntegrationsServices().RunClockworkImporter;
  if (!import) return notAvailableBox(*this, QStringLiteral("Clockwork1Click"));
  // The explanation comes before the file dialog, because the user has to know about the two runs
  // and the clearing between them before choosing Patient.dat.
  if (UserInteraction::messageBox(ClockworkQuestion, Caption, MessageKind::Confirmation,
                                  MessageButton::Yes | MessageButton::No) != MessageButton::Yes)
    return;
  QString file;
  if (!runFileDialog(*this, QFileDialog::AcceptOpen, QString(),
                     QStringLiteral("Clockwork patient files (*.dat)|*.dat|Any file (*.*)|*.*"), QStringLiteral("dat"),
                     QStringLiteral("Patient.dat"), QString(), file))
    return;
  // This importer returns the number of patients, which is shown even when it is 0.
  const int32_t count = import(file);
  informationBox(Format(u"%d patients successfully imported", {count}));
}

void TMainForm::Startautomatedtesting1Click() {
  ShowTestingWindow();
  // If the window pointer is still null after the call, no testing window could be shown, and the
  // user is told the function is not available.
  if (!m_testingWindow) notAvailableBox(*this, QStringLiteral("Startautomatedtesting1Click"));
}

void TMainForm::SendtestmessagetoeDentalnet1Click() {
  const auto& probe = ClaimsServices().Probe;
  if (!probe) return notAvailableBox(*this, QStringLiteral("SendtestmessagetoeDentalnet1Click"));
  probe();
}

void TMainForm::RequestSchedule1Click() {
  const auto& request = ClaimsServices().RequestSchedule;
  if (!request) return notAvailableBox(*this, QStringLiteral("RequestSchedule1Click"));
  request();
  // Shown once the call has returned. It confirms the sending alone; the schedule itself arrives
  // later and is not waited for here.
  informationBox(QStringLiteral("Schedule request sent. It can take several minutes for it to arrive."));
}

void TMainForm::SendJSONchanneltest1Click() {
  // The full program has no channel to test.
  if (!isClientProgram()) return;
  // Sends {"foo": "bar"} on the channel named "test" and shows whatever reply comes back.
  TJsonValue request = TJsonValue::object();
  request["foo"] = "bar";
  sendJsonTest(QStringLiteral("test"), request);
}

void TMainForm::SendeDentalPatientSearch1Click() {
  // As with the channel test, the full program returns here without a message.
  if (!isClientProgram()) return;
  sendJsonTest(QStringLiteral("eDental"), patientSearchRequest());
}

void TMainForm::TestScheduleMenuItemClick() {
  const TClaimsServices& claims = ClaimsServices();
  // Both entries are needed: one finds the course to name in the warning, the other runs the test.
  // With either one empty, nothing is loaded or changed.
  if (!claims.LoadCourseByEdiRef || !claims.TestScheduleItem)
    return notAvailableBox(*this, QStringLiteral("TestScheduleMenuItemClick"));
  int32_t patientID = 0, courseID = 0;
  // Fills in the patient and course IDs for the reference. If no course has it, the exception
  // stops the command before the question and before any change.
  if (!claims.LoadCourseByEdiRef(TestScheduleEdiRef, patientID, courseID))
    throw EArvaleError(Format(u"No course has the EDI reference %d", {TestScheduleEdiRef}));
  // A fallback for the question, such as "patient 17". When the server loads a patient for the ID,
  // it becomes the full name followed by "(patient 17)"; no server or an object of another type
  // leaves the fallback in place.
  QString patientName = Format(u"patient %d", {patientID});
  if (const std::shared_ptr<IDataServer> server = DataServer())
    if (const auto patient = std::dynamic_pointer_cast<IPatient>(server->Load(patientID)))
      patientName = Format(u"%s (patient %d)", {patient->GetFullName(), patientID});
  // The course, patient and reference are spelled out so that the user can see exactly which live
  // record will change before agreeing.
  const QString question =
      Format(u"Test schedule item processing changes live data: course %d of %s, EDI reference %d, is marked as "
             u"acknowledged and not reconciled, and a test schedule item of 250.00 is reconciled against it.\r\n\r\n"
             u"Do you want to continue?",
             {courseID, patientName, TestScheduleEdiRef});
  if (UserInteraction::messageBox(question, Caption, MessageKind::Warning, MessageButton::Yes | MessageButton::No) !=
      MessageButton::Yes)
    return;
  // The report has a fixed name in the temporary folder, so each run of the test uses the same
  // path.
  const QString report = QDir(QDir::tempPath()).filePath(QStringLiteral("ScheduleTest.html"));
  {
    // The block ends the busy cursor before the box with the report's path is shown.
    BusyCursor busy;
    claims.TestScheduleItem(TestScheduleEdiRef, report);
  }
  informationBox(Format(u"Saved report to %s", {QDir::toNativeSeparators(report)}));
}

void TMainForm::Startcheckingforfeescaleupdates1Click() {
  const auto& start = ClaimsServices().StartCheckingFeeFiles;
  if (!start) return notAvailableBox(*this, QStringLiteral("Startcheckingforfeescaleupdates1Click"));
  start();
}

void TMainForm::ChangeEdiSerialNoItemClick() {
  const auto& change = ClaimsServices().ChangeEdiSerialNo;
  if (!change) return notAvailableBox(*this, QStringLiteral("ChangeEdiSerialNoItemClick"));
  change();
}

// The command asks the mediator to reconnect and does nothing else here: there is no question
// beforehand and no box afterwards.
void TMainForm::RestartServer1Click() { Mediator()->Reconnect(); }
