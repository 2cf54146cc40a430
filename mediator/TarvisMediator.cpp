#include "mediator/TarvisMediator.h"

#include "model/claims/EdiHelper.h"
#include "model/claims/EdiPrefs.h"
#include "dataserver/ClientUpdate.h"
#include "dataserver/ProxyServer.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/WinsockTransport.h"
#include "mediator/FeeFilesServices.h"
#include "mediator/PrinterBins.h"
#include "mediator/ProxyUtils.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/FeeScaleTree.h"
#include "model/JsonServices.h"
#include "model/JsonUtils.h"
#include "model/NHSRules.h"
#include "model/PracticePrefs.h"
#include "model/PricingServices.h"
#include "model/StaffUnit.h"
#include "model/decl/DentalIntf.h"
#include "model/decl/EdiExceptions.h"
#include "model/decl/NotificationRegistry.h"
#include "model/decl/StaffWizardHook.h"
#include "platform/Application.h"
#include "platform/CSIntf.h"
#include "platform/Env.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"
#include "platform/UserInteraction.h"
#include "platform/VersionInfo.h"
#include "store/DataFile.h"

#include <QFileInfo>

#include <mutex>
#include <type_traits>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The registered service creators

struct Creators {
  std::mutex mutex;
  MediatorServices::TeDentalServicesCreator eDental;
  MediatorServices::TPricingServicesCreator pricing;
  MediatorServices::TFeeFilesServicesCreator feeFiles;
  MediatorServices::TCalculatorCreator calculator;
};

Creators& creators() {
  static Creators c;
  return c;
}

template <class T>
T exchangeCreator(T Creators::*member, T creator) {
  Creators& c = creators();
  std::lock_guard lock(c.mutex);
  std::swap(c.*member, creator);
  return creator;
}

// The registered creator, else the program's own (none for the eDental services,
// which the claims register).
template <class T>
T creator(T Creators::*member) {
  Creators& c = creators();
  std::lock_guard lock(c.mutex);
  if (c.*member) return c.*member;
  if constexpr (std::is_same_v<T, MediatorServices::TPricingServicesCreator>)
    return &CreatePricingServices;
  else if constexpr (std::is_same_v<T, MediatorServices::TFeeFilesServicesCreator>)
    return [] { return std::make_shared<TFeeFilesServices>(); };
  else if constexpr (std::is_same_v<T, MediatorServices::TCalculatorCreator>)
    return [] { return std::make_shared<TDotNetCalculator>(); };
  else
    return T();
}

// ---------------------------------------------------------------------------

// The single-instance record under its fixed ID as the interface asked for; null when
// there is none or when another class is stored there (which is then left alone).
template <class I>
std::shared_ptr<I> loadRecord(int32_t id) {
  std::shared_ptr<IDataObject> object = ConnectedTarvisServer()->Load(id);
  if (!object) return nullptr;
  auto record = std::dynamic_pointer_cast<I>(object);
  if (!record)
    CodeSite().LogWarning(Format(u"Object %d is a %s: an empty record is used in its place",
                                 {int(id), object->GetClassName()}));
  return record;
}

// The name of the file beside `path` that UseTestFile copies into before it renames.
QString copyName(const QString& path) { return path + QStringLiteral(".copy"); }

QString keyFileOf(const QString& dataFile) {
  const QFileInfo info(dataFile);
  return info.path() + u'/' + info.completeBaseName() + QStringLiteral(".key");
}

// Copies a whole file through the file layer into a new file (any file of that name
// is replaced) and syncs it; EFileError when any step fails (the copy may then be
// left part written).
void copyFile(Env& env, const QString& from, const QString& to) {
  std::unique_ptr<StoreFile> source = env.openFile(from, Env::ReadOnly);
  env.removeFile(to);
  std::unique_ptr<StoreFile> target = env.openFile(to, Env::Create);
  std::vector<char> buffer(1 << 20);
  int64_t offset = 0;
  for (;;) {
    const size_t n = source->readAt(offset, buffer.data(), buffer.size());
    if (n == 0) break;
    target->writeAt(offset, buffer.data(), n);
    offset += static_cast<int64_t>(n);
  }
  target->sync();
}

void removeQuietly(Env& env, const QString& path) {
  try {
    env.removeFile(path);
  } catch (const std::exception& e) {
    WriteAppLogException(e);
  }
}

[[noreturn]] void raiseCopyError(const EFileError& e, const QString& from, const QString& to) {
  throw EAutomationError(Format(u"Win32 error %d copying test file from \"%s\" to \"%s\".",
                                {e.ErrorCode(), from, to}));
}

}  // namespace

namespace MediatorServices {

TeDentalServicesCreator SeteDentalServicesCreator(TeDentalServicesCreator c) {
  return exchangeCreator(&Creators::eDental, std::move(c));
}
TPricingServicesCreator SetPricingServicesCreator(TPricingServicesCreator c) {
  return exchangeCreator(&Creators::pricing, std::move(c));
}
TFeeFilesServicesCreator SetFeeFilesServicesCreator(TFeeFilesServicesCreator c) {
  return exchangeCreator(&Creators::feeFiles, std::move(c));
}
TCalculatorCreator SetCalculatorCreator(TCalculatorCreator c) {
  return exchangeCreator(&Creators::calculator, std::move(c));
}

}  // namespace MediatorServices

// ---------------------------------------------------------------------------
// Making and releasing

const QString TMediator::DefaultFeeScaleNames = QStringLiteral("\"NHS\",\"Denplan\",\"BUPA\",\"Private\",\"HDP\"");

TMediator::TMediator(bool testing, TProgramKind kind) : m_testingMode(testing), m_kind(kind) {}

TMediator::~TMediator() {
  NhsRulesObserver().reset();
  // The data server goes with the mediator that connected it (unless another took
  // its place meanwhile).
  std::shared_ptr<IDataServer> server = DataServer();
  if (server && server == m_connected.lock()) {
    TCountersHelper::ReleaseObserver();
    SetDataServer(nullptr);
  }
}

void TMediator::Initialize() {
  SetMediator(shared_from_this());
  try {
    InstallNhsRules();
    InstallCalculator();
    Start();
  } catch (...) {
    if (Mediator().get() == this) SetMediator(nullptr);
    ReleaseServer();
    throw;
  }
}

void TMediator::InstallNhsRules() { ::InstallNhsRules(); }

void TMediator::InstallCalculator() {
  if (!CalculatorObserver()) CalculatorObserver() = creator(&Creators::calculator)();
}

void ReleaseMediator() {
  // The mediator first: its going releases the rules engine and the data server.
  SetMediator(nullptr);
  ReleaseTarvisVariables();
  ReleaseDentalVariables();
}

// ---------------------------------------------------------------------------
// Start, connection and the staff check

void TMediator::Start() {
  ConnectToServer();
  if (m_kind == TProgramKind::pkClient && UpdateStarted.load()) throw EAbort();
  ApplyDefaultPrinterBin();
  m_appointmentPrefs = loadRecord<IAppointmentPrefs>(TAppointmentPrefs::FixedID);
  if (!m_appointmentPrefs) m_appointmentPrefs = std::make_shared<TAppointmentPrefs>();
  m_wizardRan = CheckStaff();
  if (!m_staff) ReloadStaff();
  m_feeScales = loadRecord<IFeeScales>(TFeeScales::FixedID);
  if (!m_feeScales) m_feeScales = std::make_shared<TFeeScales>();
  if (m_kind == TProgramKind::pkClient) RequestFeeFileNames();
}

void TMediator::ConnectToServer() {
  if (m_kind == TProgramKind::pkFull) {
    TTarvisServerOptions options;
    options.FileLayer = m_env;
    InstallServer(TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName(), options));
  } else {
    auto proxy = TTarvisProxyServer::Create();
    InstallServer(proxy);
    proxy->SetTransport(ConfigureProxyTransport());
  }
}

void TMediator::InstallServer(const std::shared_ptr<ITarvisServer>& server) {
  SetDataServer(server);
  m_connected = server;
  if (auto file = std::dynamic_pointer_cast<IDataFile>(server)) m_dataFileName = file->GetFileName();
  const std::weak_ptr<TMediator> self = weak_from_this();
  server->SetOnAppointmentChanged([self](IDataServer* sender, uint8_t staffID, TDateTime day) {
    if (auto mediator = self.lock()) mediator->AppointmentChanged(sender, staffID, day);
  });
  server->SetOnObjectChanged([self](IDataServer* sender, int32_t id, uint8_t kind) {
    if (auto mediator = self.lock()) mediator->ObjectChanged(sender, id, kind);
  });
  if (auto proxy = std::dynamic_pointer_cast<TTarvisProxyServer>(server)) {
    // Lost notifications may have told of any of the records followed here.
    proxy->SetOnNotificationsLost([self](IDataServer* sender) {
      if (auto mediator = self.lock())
        for (int32_t id : {TPracticePreferences::FixedID, TStaff::FixedID, TEdiPreferences::FixedID})
          mediator->ObjectChanged(sender, id, 0);
    });
    proxy->SeteDentalServicesProvider([self]() -> std::shared_ptr<IeDentalServices> {
      auto mediator = self.lock();
      return mediator ? mediator->GeteDentalServices() : nullptr;
    });
  }
}

void TMediator::ApplyDefaultPrinterBin() { SetPrinterBin(GetPracticePreferences()->GetDefaultBin()); }

bool TMediator::CheckStaff() {
  const ModifierKeys held = UserInteraction::current()->HeldModifierKeys();
  if (held.testFlag(ModifierKey::Shift) && held.testFlag(ModifierKey::Ctrl)) return false;

  m_staff = loadRecord<IStaff>(TStaff::FixedID);
  if (m_testingMode || (m_staff && m_staff->DentistCount() > 0)) return false;

  // The wizard works on copies of what is stored, so that it adds to a stored list
  // and preferences instead of replacing them, and nothing changes unless it ends
  // with a dentist; on a first run both are new.
  std::shared_ptr<IStaff> staff;
  if (m_staff) staff = std::dynamic_pointer_cast<IStaff>(m_staff->Clone());
  std::shared_ptr<IPracticePreferences> preferences;
  if (auto stored = loadRecord<IPracticePreferences>(TPracticePreferences::FixedID))
    preferences = std::dynamic_pointer_cast<IPracticePreferences>(stored->Clone());

  if (StaffWizard::Run(staff, preferences) && staff && staff->DentistCount() > 0 && preferences) {
    auto server = ConnectedTarvisServer();
    m_staff = staff;
    server->SaveDirect(staff, true);
    m_practicePreferences = preferences;
    server->SaveDirect(preferences, true);
    return true;
  }
  Application::Terminate();
  return false;
}

void TMediator::ReloadStaff() {
  m_staff = TarvisServer() ? loadRecord<IStaff>(TStaff::FixedID) : nullptr;
  if (!m_staff) m_staff = std::make_shared<TStaff>();
}

void TMediator::ObjectChanged(IDataServer* sender, int32_t id, uint8_t kind) {
  switch (id) {
    case TPracticePreferences::FixedID:
      m_practicePreferences.reset();
      NotifyObservers(ckPracticePreferences);
      break;
    case TStaff::FixedID:
      ReloadStaff();
      NotifyObservers(ckStaff);
      break;
    case TEdiPreferences::FixedID:
      // The local server's observers see its saves; the proxy calls none.
      if (m_kind == TProgramKind::pkClient) TCountersHelper::ReloadEdiPreferences();
      break;
    default:
      break;
  }
  // The main window follows the other records it shows (the patients in its book).
  if (const TObjectChangedEvent hook = ObjectChangedHook()) hook(sender, id, kind);
}

void TMediator::AppointmentChanged(IDataServer* sender, uint8_t staffID, TDateTime day) {
  if (staffID != m_currentStaffID) return;
  if (const TAppointmentChangedEvent hook = AppointmentChangedHook()) hook(sender, staffID, day);
}

void TMediator::NotifyObservers(uint8_t kind) { NotificationRegistry::NotifyAll(kind); }

void TMediator::RequestFeeFileNames() {
  CodeSite().LogText(QStringLiteral("Sending request for current fee file names"));
  try {
    std::shared_ptr<IJsonResult> answer;
    TProxyUtils::Request(
        TJsonUtils::MakeRequest(QStringLiteral("request"), QStringLiteral("GetFileNames"), TJsonValue()), answer);
    // The lists are the answer's parameters, which is what the fee files take. Lists
    // that are missing or of another type are the fee files' to refuse: the update is
    // logged and stopped there, and the start goes on.
    GetFeeFilesServices()->FeeUpdate(answer->GetParameters());
  } catch (const std::exception& e) {
    CodeSite().LogCurrentException();
    UserInteraction::messageBox(ExceptionMessage(e), QStringLiteral("Error"), MessageKind::Error, MessageButton::Ok);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Disconnecting, reconnecting and the test file

void TMediator::ReleaseServer() {
  m_staff.reset();
  m_practicePreferences.reset();
  m_appointmentPrefs.reset();
  m_feeScales.reset();
  // The EDI preferences observer holds the server's observer list: it goes with it.
  TCountersHelper::ReleaseObserver();
  SetDataServer(nullptr);
}

void TMediator::Disconnect() {
  ReleaseServer();
  // The local server must be gone before its files are opened again: the data file
  // is held exclusively while it is open.
  if (!m_connected.expired() && m_kind == TProgramKind::pkFull)
    throw EArvaleError(QStringLiteral("The data server is still in use and cannot be opened again"));
  m_connected.reset();
}

void TMediator::Reconnect() {
  Disconnect();
  Start();
}

void TMediator::UseTestFile(const QString& path) {
  // The client program's server has no data file.
  if (m_dataFileName.isEmpty()) throw EInvalidCast(QStringLiteral("Interface not supported"));
  const QString dataFile = m_dataFileName;
  Disconnect();
  try {
    ReplaceDataFile(path, dataFile);
  } catch (...) {
    // The program goes on serving the data file that is in place (the live one as it
    // was, or the test data when only its key file could not follow); the caller
    // gets the switch's error.
    try {
      Start();
    } catch (const std::exception& e) {
      CodeSite().LogError(Format(u"The data server could not be started again: %s", {ExceptionMessage(e)}));
      WriteAppLogException(e);
    }
    throw;
  }
  Start();
}

void TMediator::ReplaceDataFile(const QString& testFile, const QString& dataFile) {
  Env& env = m_env ? *m_env : *Env::defaultEnv();
  const QString testKey = keyFileOf(testFile);
  const QString dataKey = keyFileOf(dataFile);
  for (const QString& file : {testFile, testKey})
    if (!env.fileExists(file)) throw EAutomationError(Format(u"Test file \"%s\" does not exist.", {file}));
  // A test file that would not open (another kind of file, another version) is
  // refused before anything is copied.
  try {
    TObjectDataFile::checkOpenable(&env, testFile);
  } catch (const EDataServerError& e) {
    throw EAutomationError(e.message());
  } catch (const EFileError& e) {
    raiseCopyError(e, testFile, dataFile);
  }

  // Both copies are made whole beside the live files first; until the renames the
  // live files are untouched.
  const QString dataCopy = copyName(dataFile);
  const QString keyCopy = copyName(dataKey);
  const auto discardCopies = [&] {
    removeQuietly(env, dataCopy);
    removeQuietly(env, keyCopy);
  };
  for (const auto& [from, copy, to] : {std::tuple{testFile, dataCopy, dataFile}, std::tuple{testKey, keyCopy, dataKey}}) {
    try {
      copyFile(env, from, copy);
    } catch (const EFileError& e) {
      discardCopies();
      raiseCopyError(e, from, to);
    }
  }
  // The live key file is derived data: without it the next open rebuilds the keys,
  // so removing it first never loses anything, and the data file is then swapped in
  // one rename.
  try {
    env.removeFile(dataKey);
  } catch (const EFileError& e) {
    discardCopies();
    throw EAutomationError(Format(u"Win32 error %d deleting test file \"%s\".", {e.ErrorCode(), dataKey}));
  }
  try {
    env.renameFile(dataCopy, dataFile);
  } catch (const EFileError& e) {
    discardCopies();
    raiseCopyError(e, testFile, dataFile);
  }
  try {
    env.renameFile(keyCopy, dataKey);
  } catch (const EFileError& e) {
    removeQuietly(env, keyCopy);
    raiseCopyError(e, testKey, dataKey);
  }
}

// ---------------------------------------------------------------------------
// Cached records and their setters

void TMediator::SetStaff(const std::shared_ptr<IStaff>& staff) {
  if (staff == m_staff) return;
  m_staff = staff;
  NotifyObservers(ckStaff);
}

void TMediator::SetAppointmentPrefs(const std::shared_ptr<IAppointmentPrefs>& prefs) {
  if (prefs == m_appointmentPrefs) return;
  m_appointmentPrefs = prefs;
  NotifyObservers(ckAppointmentPreferences);
}

void TMediator::SetCurrentStaffID(int32_t staffID) {
  if (staffID == m_currentStaffID) return;
  m_currentStaffID = staffID;
  NotifyObservers(ckCurrentStaffMember);
}

void TMediator::SetFeeScales(const std::shared_ptr<IFeeScales>& feeScales) {
  if (feeScales == m_feeScales) return;
  m_feeScales = feeScales;
  NotifyObservers(ckFeeScales);
}

std::shared_ptr<IPracticePreferences> TMediator::GetPracticePreferences() {
  if (!m_practicePreferences) {
    m_practicePreferences = loadRecord<IPracticePreferences>(TPracticePreferences::FixedID);
    if (!m_practicePreferences) m_practicePreferences = std::make_shared<TPracticePreferences>();
  }
  TStrings& names = m_practicePreferences->GetFeeScaleNames();
  if (names.Count() < 1) {
    TCommaStrings defaults;
    defaults.SetCommaText(DefaultFeeScaleNames);
    names.Clear();
    for (const QString& name : defaults) names.Add(name);
  }
  return m_practicePreferences;
}

QString TMediator::GetAppointmentCategoryText(const std::shared_ptr<IAppointment>& appointment, bool showSensitive) {
  const QString notes = appointment->GetNotes().trimmed();
  QString categories;
  int count = 0;
  const auto add = [&](const QString& name) {
    if (count > 0) categories += QStringLiteral(", ");
    categories += name;
    ++count;
  };
  if (appointment->GetRecall()) add(QStringLiteral("Recall"));
  bool hidden = false;
  for (int i = 0; i < appointment->CategoryCount(); ++i) {
    TCategory* category = m_appointmentPrefs ? m_appointmentPrefs->FindCategory(appointment->GetCategory(i)) : nullptr;
    if (!category) continue;
    if (category->IsSensitive() && !showSensitive)
      hidden = true;
    else
      add(category->Text);
  }
  if (hidden) add(QStringLiteral("*Others"));
  categories = categories.trimmed();
  if (notes.isEmpty()) return categories;
  if (categories.isEmpty()) return notes;
  return Format(u"%s (%s)", {notes, categories});
}

// ---------------------------------------------------------------------------
// Fee scales

int32_t TMediator::DentistFeeScaleID(int32_t dentistID) {
  // A dentist missing from the list (or none, 0) names no fee scale.
  TStaffMember* member = m_staff ? m_staff->FindByID(dentistID) : nullptr;
  const auto* dentist = dynamic_cast<const TDentist*>(member);  // hygienists too
  return dentist ? dentist->FeeScaleID : 0;
}

int32_t TMediator::GetFeeScaleIDForPatient(int32_t patientID, TDateTime date) {
  int32_t named = 0;
  if (patientID > 0) {
    auto patient = std::dynamic_pointer_cast<IDentalPatient>(ConnectedTarvisServer()->Get(patientID));
    if (!patient) throw EInvalidCast(QStringLiteral("Interface not supported"));
    named = patient->GetFeeType();
    if (named == 0) named = DentistFeeScaleID(patient->GetDentist());
  }
  if (named == 0 && m_feeScales) named = m_feeScales->GetDefaultID();
  if (named == 0) throw Exception(QStringLiteral("No fee scales entered"));
  return m_feeScales->GetFeeScaleIDForDate(named, date);
}

// ---------------------------------------------------------------------------
// Printer, version, services

int16_t TMediator::GetPrinterBin() {
  const auto printer = PrinterBins::Current();
  if (!printer->HasPrinters()) return 0;
  return printer->GetDefaultSource().value_or(0);
}

void TMediator::SetPrinterBin(int16_t bin) {
  try {
    const auto printer = PrinterBins::Current();
    if (!printer->HasPrinters()) return;
    if (printer->GetDefaultSource() != bin) printer->SetDefaultSource(bin);
  } catch (const std::exception& e) {
    WriteAppLogException(e);
  }
}

QString TMediator::GetVersion() {
  if (!m_versionRead) {
    m_version = TVersionInfo().GetValue(QStringLiteral("FileVersion"));
    m_versionRead = true;
  }
  return m_version;
}

std::shared_ptr<IeDentalServices> TMediator::GeteDentalServices() {
  if (!m_eDentalServices) {
    const auto make = creator(&Creators::eDental);
    if (!make) throw EArvaleError(QStringLiteral("The eDental services are not available in this program"));
    const std::shared_ptr<IEdiPreferences> ediPreferences = TEdiHelper::GetOrCreateEdiPreferences();
    m_eDentalServices = make(GetPracticePreferences(), ediPreferences);
  }
  return m_eDentalServices;
}

std::shared_ptr<IPricingServices> TMediator::GetPricingServices() {
  if (!m_pricingServices) {
    m_pricingServices = creator(&Creators::pricing)();  // nothing is kept when this fails
  }
  return m_pricingServices;
}

std::shared_ptr<IFeeFilesServices> TMediator::GetFeeFilesServices() {
  if (!m_feeFilesServices) {
    m_feeFilesServices = creator(&Creators::feeFiles)();
  }
  return m_feeFilesServices;
}
