#pragma once
// The mediator: the one application-wide service object. It connects the process to
// its data server (the full program's local server over "Server/Arvale.str", the
// client program's proxy to the network data server), keeps the four single-instance
// records every window reads (staff list, appointment preferences, fee-scale tree,
// practice preferences), runs the first-run set-up wizard on a store without
// dentists, hands out the services made on first use, and tells every open
// notification window (model/decl/NotificationRegistry.h) when a cached record
// changes. Both programs make it first, through TMediator::Create, and reach it
// afterwards through Mediator(). All of it runs on the main thread.

#include "model/decl/PricingServicesIntf.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/decl/eDentalIntf.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class Env;
class IEdiPreferences;

// Which program the mediator runs in.
enum class TProgramKind { pkFull, pkClient };

// How the services are made. The eDental services come from the claims, above the
// mediator, which register their creator; until then asking for them raises. The
// pricing services (TPricingServices over the JSON services component), the fee-file
// housekeeping (TFeeFilesServices) and the calculator engine (TDotNetCalculator) are
// the program's own unless a creator is registered (tests). Each Set answers the
// creator registered before; an empty creator removes it.
namespace MediatorServices {

using TeDentalServicesCreator = std::function<std::shared_ptr<IeDentalServices>(
    const std::shared_ptr<IPracticePreferences>& practicePreferences,
    const std::shared_ptr<IEdiPreferences>& ediPreferences)>;
using TPricingServicesCreator = std::function<std::shared_ptr<IPricingServices>()>;
using TFeeFilesServicesCreator = std::function<std::shared_ptr<IFeeFilesServices>()>;
// Makes the calculator engine that pricing attaches to courses (CalculatorObserver).
using TCalculatorCreator = std::function<std::shared_ptr<ITreatmentObserver2>()>;

TeDentalServicesCreator SeteDentalServicesCreator(TeDentalServicesCreator creator);
TPricingServicesCreator SetPricingServicesCreator(TPricingServicesCreator creator);
TFeeFilesServicesCreator SetFeeFilesServicesCreator(TFeeFilesServicesCreator creator);
TCalculatorCreator SetCalculatorCreator(TCalculatorCreator creator);

}  // namespace MediatorServices

class TMediator : public IMediator, public std::enable_shared_from_this<TMediator> {
public:
  // Makes the mediator and starts it: Mediator() is set first, so that everything the
  // start calls reaches it; then the NHS rules engine and the calculator are
  // installed and Start runs. When any of it fails, Mediator() is cleared and the data
  // server released before the error goes on. A descendant (tests) is made the same
  // way: Create<TDescendant>(testing, kind, its own arguments...).
  template <class T = TMediator, class... Args>
  static std::shared_ptr<T> Create(bool testing, TProgramKind kind, Args&&... args) {
    auto mediator = std::shared_ptr<T>(new T(testing, kind, std::forward<Args>(args)...));
    mediator->Initialize();
    return mediator;
  }
  ~TMediator() override;

  TProgramKind GetProgramKind() const { return m_kind; }

  // IMediator
  std::shared_ptr<IStaff> GetStaff() override { return m_staff; }
  void SetStaff(const std::shared_ptr<IStaff>& staff) override;
  std::shared_ptr<IAppointmentPrefs> GetAppointmentPrefs() override { return m_appointmentPrefs; }
  void SetAppointmentPrefs(const std::shared_ptr<IAppointmentPrefs>& prefs) override;
  int32_t GetCurrentStaffID() override { return m_currentStaffID; }
  void SetCurrentStaffID(int32_t staffID) override;
  // The trimmed notes, and the names of the appointment's categories ("Recall" first
  // when it is a recall; "*Others" once for sensitive ones not shown): the notes
  // alone, the categories alone, or "notes (categories)".
  QString GetAppointmentCategoryText(const std::shared_ptr<IAppointment>& appointment,
                                     bool showSensitive) override;
  int16_t GetPrinterBin() override;
  // Nothing without printers or for the bin already set; a failure is written to the
  // text log and goes no further.
  void SetPrinterBin(int16_t bin) override;
  bool GetWizardRan() override { return m_wizardRan; }
  QString GetVersion() override;
  bool GetTestingMode() override { return m_testingMode; }
  void SetTestingMode(bool testing) override { m_testingMode = testing; }
  void Reconnect() override;
  // Full program only. Checks that the test data file opens as a data file, copies it
  // and its key file beside the data file under temporary names, then puts them in
  // place of the live ones; the live data file stays as it was when anything fails
  // (EAutomationError), and the mediator then starts again on the data file in place.
  // Works too when a failed start left no data server connected.
  void UseTestFile(const QString& path) override;
  // EArvaleError until the claims have registered their creator.
  std::shared_ptr<IeDentalServices> GeteDentalServices() override;
  // A failure keeps nothing: the next call tries again.
  std::shared_ptr<IPricingServices> GetPricingServices() override;
  std::shared_ptr<IFeeFilesServices> GetFeeFilesServices() override;
  std::shared_ptr<IFeeScales> GetFeeScales() override { return m_feeScales; }
  void SetFeeScales(const std::shared_ptr<IFeeScales>& feeScales) override;
  // The patient's own fee scale, else that of the patient's dentist, else the tree's
  // default, at the date; Exception "No fee scales entered" when none names one.
  int32_t GetFeeScaleIDForPatient(int32_t patientID, TDateTime date) override;
  // Loaded on first request; an empty fee-scale names list gets the five default names.
  std::shared_ptr<IPracticePreferences> GetPracticePreferences() override;

  // The five fee-type names, in the order of TPatientType.
  static const QString DefaultFeeScaleNames;
  // The file layer UseTestFile and the local data server work through (tests;
  // nullptr: the real one).
  void SetFileLayer(Env* env) { m_env = env; }

protected:
  TMediator(bool testing, TProgramKind kind);

  // Connects the data server: the local server over its data file, or the proxy with
  // its transport (which connects and logs on); stores it in DataServer() with the
  // mediator's handlers.
  virtual void ConnectToServer();
  // DataServer() := the server, with the mediator's appointment-change and
  // object-changed handlers (and, for a proxy, its notifications-lost and eDental
  // handlers).
  void InstallServer(const std::shared_ptr<ITarvisServer>& server);

  // The data server's change event, and its appointment-change event.
  void ObjectChanged(IDataServer* sender, int32_t id, uint8_t kind);
  void AppointmentChanged(IDataServer* sender, uint8_t staffID, TDateTime day);

private:
  void Initialize();
  void InstallNhsRules();
  void InstallCalculator();
  void Start();
  void ApplyDefaultPrinterBin();
  bool CheckStaff();
  void ReloadStaff();
  void RequestFeeFileNames();
  // Drops the cached records and the data server (DataServer() and the EDI
  // preferences observer).
  void ReleaseServer();
  // ReleaseServer; EArvaleError when something still holds the local server, whose
  // files could then not be opened again.
  void Disconnect();
  void ReplaceDataFile(const QString& testFile, const QString& dataFile);
  int32_t DentistFeeScaleID(int32_t dentistID);
  void NotifyObservers(uint8_t kind);

  // The cached records, the current staff member, the last start's wizard, the
  // version, the testing flag and the services, as the design lists them.
  std::shared_ptr<IStaff> m_staff;
  std::shared_ptr<IFeeScales> m_feeScales;
  std::shared_ptr<IAppointmentPrefs> m_appointmentPrefs;
  int32_t m_currentStaffID = 0;
  bool m_wizardRan = false;
  QString m_version;
  bool m_testingMode = false;
  std::shared_ptr<IeDentalServices> m_eDentalServices;
  std::shared_ptr<IPricingServices> m_pricingServices;
  std::shared_ptr<IFeeFilesServices> m_feeFilesServices;
  std::shared_ptr<IPracticePreferences> m_practicePreferences;

  TProgramKind m_kind;
  std::weak_ptr<IDataServer> m_connected;  // the server the last start connected
  // The data file of the last local server connected, kept while none is (after a
  // failed start), so that the next test file still knows where to go.
  QString m_dataFileName;
  bool m_versionRead = false;
  Env* m_env = nullptr;
};

// Releases, at the end of a program and before its application object goes, in this
// order: the mediator (whose going releases the NHS rules engine and its hold on the
// data server), then the dental factory, the mediator and the data server
// (ReleaseTarvisVariables), then the fee-scales manager, the calculator and the NHS
// rules engine (ReleaseDentalVariables).
void ReleaseMediator();
