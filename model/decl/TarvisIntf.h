#pragma once
// Shared declarations of the practice: small classes that the model, the shell and
// the importers build on.

#include "model/decl/ScopedEnum.h"
#include "platform/SysUtils.h"
#include "store/DataObjects.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

// A date in the short date format; empty for 0.
QString DateToText(TDateTime date);
// 0 for an empty text, else the date read in the short date format (EConvertError
// for a text that is not a date).
TDateTime TextToDate(const QString& text);

// One past treatment reported by a patient search.
class TSearchTreatment {
public:
  QString Item;  // the item code
  QString Description;
  QString Tooth;
  TDateTime Date = 0;

  void SetValues(const QString& item, const QString& description, const QString& tooth,
                 TDateTime date);
};

// One patient a patient search found in the national index.
class TFoundPatient {
public:
  QString Surname;
  QString Forename;
  QString Postcode;
  bool Female = false;
  TDateTime DateOfBirth = 0;
};

// A string list read from and written to one line of comma-separated fields.
class TCommaStrings : public QStringList {
public:
  using QStringList::QStringList;
  TCommaStrings() = default;
  explicit TCommaStrings(const QStringList& lines) : QStringList(lines) {}

  // The comma text as the class library writes it: a field holding a blank, a
  // control character, a double quote or a comma is quoted (inner quotes doubled);
  // a list of one empty line gives "".
  QString GetCommaText() const;

  // Replaces the lines by the fields of the text. A field is either a quoted string
  // (a doubled quote stands for one; an unterminated one runs to the end) or every
  // character up to the next comma or control character: blanks inside a field,
  // trailing ones included, belong to it. Blanks and control characters between
  // fields are skipped, a comma at the very end adds nothing, and a NUL ends the text.
  void SetCommaText(const QString& text);
};

// The fields of a text split as the class library's comma text splits it, where blanks
// outside quotes separate like commas: blanks and control characters before the first
// field are skipped; a field is a quoted string (a doubled quote stands for one; an
// unterminated one runs to the end) or the characters above blank up to a comma; after
// it blanks are skipped, and one comma with the blanks after it separates; a comma
// ending the text adds an empty field. A NUL ends the text.
QStringList SplitCommaText(const QString& text);

// ---------------------------------------------------------------------------
// Categories

// A node of a category tree (appointment categories, a staff member's categories):
// its owned components are its sub-categories, stored with it.
class TCategory : public TStreamingContainer {
  ARVALE_CLASS(TCategory, TStreamingContainer)
public:
  // A new category owned by the owner (at the end of its list), or by nobody.
  static std::shared_ptr<TCategory> Create(TComponent* owner);

  QString Text;
  int32_t ID = 0;
  bool Visible = true;
  int32_t DeferTo = 0;  // the number of another category
  bool Sensitive = false;
  bool Appendix = false;

  int ChildCount() const { return ComponentCount(); }
  // The child at the index; EInvalidCast when it is not a category, EListError when
  // the index is out of range.
  TCategory* GetChild(int index) const;
  // Its own flag, or that of any category above it.
  bool IsSensitive() const;
  bool ParentIsSensitive() const;
};

// ---------------------------------------------------------------------------
// EDI mail settings

// The mail settings of the N3 transport, stored inside the EDI preferences.
class TN3Preferences : public TComponent {
  ARVALE_CLASS(TN3Preferences, TComponent)
public:
  // The health service's EDI mail server and mailbox that a new object starts with:
  // settings of the installation.
  static const QString DefaultEmailServer;
  static const QString DefaultRecipientEmail;
  static constexpr int32_t DefaultSmtpPort = 25;
  static constexpr int32_t DefaultImapPort = 993;

  // A new object with the values above; the rest empty. (A stored object is read
  // into an empty one, so that a value cleared by the user stays cleared.)
  static std::shared_ptr<TN3Preferences> CreateNew();

  QString EmailServer;
  int32_t SmtpPort = 0;
  int32_t ImapPort = 0;
  QString RecipientEmail;
  QString SenderEmail;
  QString Username;
  QString Password;
};

// ---------------------------------------------------------------------------
// Staff

ARVALE_SCOPED_ENUM(TStaffType, stDentist, stHygienist, stStaff)
ARVALE_SET(TStaffTypes, TStaffType)

// One member of the practice's staff; the ID is the practice-wide staff number.
class TStaffMember : public TCollectionItem {
  ARVALE_CLASS(TStaffMember, TCollectionItem)
public:
  // Initials are at most this long; longer ones are cut.
  static constexpr int MaxInitials = 3;

  int32_t ID = 0;
  QString Code;
  QString Name;
  QString Address;
  QString HomePhone;
  QString Mobile;
  QString Email;
  bool IsIn = false;  // present at the practice today
  int32_t RootCategoryID = 0;
  uint32_t Color = 0;  // a Windows colour value, 0x00BBGGRR
  QString Notes;
  int32_t Order = 0;
  bool Visible = true;

  const QString& GetInitials() const { return m_initials; }
  void SetInitials(const QString& initials) { m_initials = initials.left(MaxInitials); }

private:
  QString m_initials;
};

class TDentist : public TStaffMember {
  ARVALE_CLASS(TDentist, TStaffMember)
public:
  QString NHSNumber;
  QString StampName;
  QString Qualifications;
  int32_t FeeScaleID = 0;    // used when a patient names no fee scale
  int32_t EdiPin = 0;        // PIN for electronic claims
  int32_t SlotsPerHour = 0;  // appointment slots per hour; 0: the practice default
};

class THygienist : public TDentist {
  ARVALE_CLASS(THygienist, TDentist)
};

// One line of ListStaff: a member's name with its staff number.
struct TStaffListEntry {
  QString Name;
  int32_t ID = 0;
  friend bool operator==(const TStaffListEntry&, const TStaffListEntry&) = default;
};
using TStaffList = QList<TStaffListEntry>;

// The practice's staff: dentists, hygienists and other staff. Members are handed out
// as the objects the lists own.
class IStaff : public virtual IDataObject {
public:
  virtual int32_t DentistCount() const = 0;
  virtual TDentist* GetDentist(int index) const = 0;
  virtual TDentist* NewDentist() = 0;
  virtual int32_t HygienistCount() const = 0;
  virtual THygienist* GetHygienist(int index) const = 0;
  virtual THygienist* NewHygienist() = 0;
  virtual int32_t StaffMemberCount() const = 0;
  virtual TStaffMember* GetOtherStaffMember(int index) const = 0;
  virtual TStaffMember* NewStaffMember() = 0;
  virtual int32_t CountOfType(TStaffType type) const = 0;
  virtual TStaffMember* GetOfType(TStaffType type, int index) const = 0;
  // EArvaleError "No staff member with ID %d" when no member has the number.
  virtual TStaffMember* GetByID(int32_t id) const = 0;
  // Dentists, then hygienists, then other staff, each in list order; nullptr when none.
  virtual TStaffMember* FindByID(int32_t id) const = 0;
  virtual TStaffMember* NewOfType(TStaffType type) = 0;
  // The initials; "[%d]" when they are empty; "*%d" when no member has the number.
  virtual QString GetStaffName(int32_t id) const = 0;
  // Replaces the list's lines by the names of the members of the given types
  // (dentists, hygienists, other staff, each in list order), only the visible ones
  // when visibleOnly is set.
  virtual void ListStaff(TStaffTypes types, TStaffList& list, bool visibleOnly) const = 0;
};

// ---------------------------------------------------------------------------
// Practice preferences

// The practice-wide settings kept in the store.
class IPracticePreferences : public virtual IDataObject {
public:
  // The object's own list (callers may change it in place).
  virtual TStrings& GetFeeScaleNames() = 0;
  virtual void SetFeeScaleNames(const TStrings& names) = 0;
  // Line n (1-based), or "Baseline" for any other n (fee type 0 is the baseline).
  virtual QString GetFeeScaleName(int32_t n) const = 0;
  // The 1-based position of the first line equal to the name, case ignored; 1 when none.
  virtual int32_t IndexOfFeeScaleName(const QString& name) const = 0;
  virtual int16_t GetDefaultBin() const = 0;
  virtual void SetDefaultBin(int16_t bin) = 0;
  virtual bool GetOpenCoursesDone() const = 0;
  virtual void SetOpenCoursesDone(bool done) = 0;
  virtual bool GetBalanceRecalcDone() const = 0;
  virtual void SetBalanceRecalcDone(bool done) = 0;
  virtual bool GetLapseDatesDone() const = 0;
  virtual void SetLapseDatesDone(bool done) = 0;
  virtual int32_t GetFailedMonths() const = 0;
  // Stores the value clamped to 0..999.
  virtual void SetFailedMonths(int32_t months) = 0;
  virtual QString GetPracticeName() const = 0;
  virtual void SetPracticeName(const QString& name) = 0;
  virtual TStrings& GetPracticeAddress() = 0;
  virtual void SetPracticeAddress(const TStrings& address) = 0;
  virtual QString GetPracticePhoneNumber() const = 0;
  virtual void SetPracticePhoneNumber(const QString& phone) = 0;
  virtual QString GetPracticeContact() const = 0;
  virtual void SetPracticeContact(const QString& contact) = 0;
  virtual QString GetPracticeEmail() const = 0;
  virtual void SetPracticeEmail(const QString& email) = 0;
  // Claim-form printer calibration: two offsets, then two scale factors.
  virtual void GetPrinterScaling(double& offsetX, double& offsetY, double& scaleX,
                                 double& scaleY) const = 0;
  virtual void SetPrinterScaling(double offsetX, double offsetY, double scaleX, double scaleY) = 0;
  virtual QString GetEdiMachineIpAddress() const = 0;
  virtual void SetEdiMachineIpAddress(const QString& address) = 0;
};

// ---------------------------------------------------------------------------
// The mediator, the dental factory and the patient window

class IPatient;

class IAppointment;
class IAppointmentPrefs;
class IFeeScales;
class IeDentalServices;
class IPricingServices;
class IFeeFilesServices;

// The one application-wide service object: the cached single-instance records every
// window reads, the current staff member, the printer's paper source, the program
// version, the automated-testing flag and the services made on first use. Setters of
// cached records tell every open notification window (change kinds below) when they
// are given a different reference or value.
class IMediator : public virtual IInterface {
public:
  // Change kinds told to the open notification windows.
  enum : uint8_t { ckStaff = 0, ckFeeScales = 1, ckAppointmentPrefs = 2, ckCurrentStaff = 3, ckPracticePreferences = 4 };

  virtual std::shared_ptr<IStaff> GetStaff() = 0;
  virtual void SetStaff(const std::shared_ptr<IStaff>& staff) = 0;
  virtual std::shared_ptr<IAppointmentPrefs> GetAppointmentPrefs() = 0;
  virtual void SetAppointmentPrefs(const std::shared_ptr<IAppointmentPrefs>& prefs) = 0;
  virtual int32_t GetCurrentStaffID() = 0;
  virtual void SetCurrentStaffID(int32_t staffID) = 0;
  // The notes and category text of an appointment.
  virtual QString GetAppointmentCategoryText(const std::shared_ptr<IAppointment>& appointment,
                                             bool showSensitive) = 0;
  // The paper source of the current printer (a Windows bin number).
  virtual int16_t GetPrinterBin() = 0;
  virtual void SetPrinterBin(int16_t bin) = 0;
  // The staff set-up wizard ran and produced staff at the last start.
  virtual bool GetWizardRan() = 0;
  // The running program's "FileVersion" text, read once.
  virtual QString GetVersion() = 0;
  virtual bool GetTestingMode() = 0;
  virtual void SetTestingMode(bool testing) = 0;
  // Disconnects from the data server, then starts again.
  virtual void Reconnect() = 0;
  // Switches the data file to a copy of the test data file at the path.
  virtual void UseTestFile(const QString& path) = 0;
  // The services, each made on first request and kept.
  virtual std::shared_ptr<IeDentalServices> GeteDentalServices() = 0;
  virtual std::shared_ptr<IPricingServices> GetPricingServices() = 0;
  virtual std::shared_ptr<IFeeFilesServices> GetFeeFilesServices() = 0;
  virtual std::shared_ptr<IFeeScales> GetFeeScales() = 0;
  virtual void SetFeeScales(const std::shared_ptr<IFeeScales>& feeScales) = 0;
  // The dated fee scale that applies to the patient at the date.
  virtual int32_t GetFeeScaleIDForPatient(int32_t patientID, TDateTime date) = 0;
  // Loaded on first request and dropped when the stored record changes.
  virtual std::shared_ptr<IPracticePreferences> GetPracticePreferences() = 0;
};

// The main window's state a patient window works with.
class IApplicationState : public virtual IInterface {
public:
  // The day of the main window's calendar.
  virtual TDateTime GetCalendarDate() = 0;
  // Moves the calendar, and with it the appointment book, to the date.
  virtual void SetCalendarDate(TDateTime date) = 0;
  // The mediator's current staff member.
  virtual int32_t GetCurrentStaffID() = 0;
  virtual void SetCurrentStaffID(int32_t staffID) = 0;
};

// A patient window, made by the window layer; releasing the last reference frees it.
class IPatientForm : public virtual IInterface {
public:
  // 0 while the patient is new, -1 before a patient is loaded.
  virtual int32_t GetPatientID() const = 0;
  // 0 makes a new patient.
  virtual void SetPatientID(int32_t patientID) = 0;
  // Nothing sets it: always null.
  virtual void* GetData() const = 0;
  virtual void SetCourseID(int32_t courseID) = 0;
  // The page with that caption; none: nothing.
  virtual void ShowTab(const QString& caption) = 0;
  // 1 after OK.
  virtual int ShowModal() = 0;
};

// The one place where new patients and patient windows are made.
class IDentalFactory : public virtual IInterface {
public:
  // A dental patient with its new-record values and the next patient number (the
  // number is used up whether or not the patient is saved). Not stored.
  virtual std::shared_ptr<IPatient> NewPatient() = 0;
  // The dental patient window over the application state, not shown.
  virtual std::shared_ptr<IPatientForm> NewPatientForm(const std::shared_ptr<IApplicationState>& state) = 0;
};

// The process-wide mediator and dental factory (null until set). They are released
// with the data server at the end of the process, in the order dental factory,
// mediator, data server (ReleaseTarvisVariables, model/decl/TarvisServerIntf.h).
std::shared_ptr<IMediator> Mediator();
std::shared_ptr<IMediator> SetMediator(std::shared_ptr<IMediator> mediator);
std::shared_ptr<IDentalFactory> DentalFactory();
std::shared_ptr<IDentalFactory> SetDentalFactory(std::shared_ptr<IDentalFactory> factory);
