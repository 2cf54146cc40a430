#pragma once
// Appointments as stored data: TAppointment, one booked appointment;
// TAppointmentPrefs, the single record of appointment-book preferences with the
// tree of appointment categories; TAppointmentLogger, the optional CSV log of every
// saved or deleted appointment ("AppointmentLog.csv"). FORMAT.md gives the bytes of
// the binary properties and the log's lines.

#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"

#include "platform/BackgroundSync.h"

#include <QFile>

#include <mutex>
#include <vector>

ARVALE_ENUM(TAppointmentStatus, asNormal, asCheckedIn, asCheckedOut, asFailed, asCancelled)

class IAppointment : public virtual IDataObject {
public:
  virtual TAppointmentStatus GetStatus() const = 0;
  virtual void SetStatus(TAppointmentStatus status) = 0;
  virtual uint8_t GetStaffID() const = 0;
  virtual void SetStaffID(uint8_t id) = 0;
  virtual uint8_t GetLocation() const = 0;
  virtual void SetLocation(uint8_t location) = 0;
  // The whole day of DateTime; SetDate keeps the time of day.
  virtual TDateTime GetDate() const = 0;
  virtual void SetDate(TDateTime date) = 0;
  // The time of day of DateTime; SetTime keeps the day.
  virtual TDateTime GetTime() const = 0;
  virtual void SetTime(TDateTime time) = 0;
  virtual TDateTime GetDuration() const = 0;
  virtual void SetDuration(TDateTime duration) = 0;
  virtual TDateTime GetDateTime() const = 0;
  virtual void SetDateTime(TDateTime value) = 0;
  virtual int32_t GetPatientID() const = 0;
  virtual void SetPatientID(int32_t id) = 0;
  virtual QString GetNotes() const = 0;
  virtual void SetNotes(const QString& notes) = 0;
  virtual int CategoryCount() const = 0;
  // "Category index out of bounds (%d not in %d..%d)" outside 0 to count - 1.
  virtual uint16_t GetCategory(int index) const = 0;
  virtual bool HasCategory(uint8_t id) const = 0;
  virtual void SetCategory(uint8_t id, bool on) = 0;
  // False while the appointment is cancelled.
  virtual bool GetRecall() const = 0;
  virtual void SetRecall(bool recall) = 0;
  virtual TDateTime GetInTime() const = 0;
  virtual void SetInTime(TDateTime time) = 0;
  virtual TDateTime GetOutTime() const = 0;
  virtual void SetOutTime(TDateTime time) = 0;
  virtual bool HasNoLocation() const = 0;
  virtual int32_t GetReminderCreditsUsed() const = 0;
  virtual TDateTime GetReminderSentAt() const = 0;
  virtual int32_t GetRemindersSent() const = 0;
  // Nothing when present; "Maximum of 255 categories per appointment" when full.
  virtual void AddCategory(uint16_t id) = 0;
  virtual void RemoveCategory(uint16_t id) = 0;
  // True when the category was added, false when it was removed.
  virtual bool ToggleCategory(uint16_t id) = 0;
  virtual void RecordReminderSent(int32_t credits) = 0;
};

// Told of every stored appointment's save and delete (the practice server is).
class IAppointmentChangeLog : public virtual IInterface {
public:
  virtual void AppointmentSaved(const std::shared_ptr<IAppointment>& appointment) = 0;
  virtual void AppointmentDeleted(const std::shared_ptr<IAppointment>& appointment) = 0;
};

class TAppointment : public TDataObject, public virtual IAppointment, public virtual IImport {
  ARVALE_CLASS(TAppointment, TDataObject)
public:
  static constexpr int MaxCategories = 255;
  static constexpr int WantedDays = 450;  // the importers drop older appointments

  TAppointmentStatus GetStatus() const override { return m_status; }
  void SetStatus(TAppointmentStatus status) override { m_status = status; }
  uint8_t GetStaffID() const override { return m_staffID; }
  void SetStaffID(uint8_t id) override { m_staffID = id; }
  uint8_t GetLocation() const override { return m_location; }
  void SetLocation(uint8_t location) override { m_location = location; }
  TDateTime GetDate() const override;
  void SetDate(TDateTime date) override;
  TDateTime GetTime() const override;
  void SetTime(TDateTime time) override;
  TDateTime GetDuration() const override { return m_duration; }
  void SetDuration(TDateTime duration) override { m_duration = duration; }
  TDateTime GetDateTime() const override { return m_dateTime; }
  void SetDateTime(TDateTime value) override { m_dateTime = value; }
  int32_t GetPatientID() const override { return m_patientID; }
  void SetPatientID(int32_t id) override { m_patientID = id; }
  QString GetNotes() const override { return m_notes; }
  void SetNotes(const QString& notes) override { m_notes = notes; }
  int CategoryCount() const override { return static_cast<int>(m_categories.size()); }
  uint16_t GetCategory(int index) const override;
  bool HasCategory(uint8_t id) const override;
  void SetCategory(uint8_t id, bool on) override;
  bool GetRecall() const override { return m_recall && m_status != asCancelled; }
  void SetRecall(bool recall) override { m_recall = recall; }
  TDateTime GetInTime() const override { return m_inTime; }
  void SetInTime(TDateTime time) override { m_inTime = time; }
  TDateTime GetOutTime() const override { return m_outTime; }
  void SetOutTime(TDateTime time) override { m_outTime = time; }
  bool HasNoLocation() const override { return m_location == 255; }
  int32_t GetReminderCreditsUsed() const override { return m_reminderCreditsUsed; }
  void SetReminderCreditsUsed(int32_t credits) { m_reminderCreditsUsed = credits; }
  TDateTime GetReminderSentAt() const override { return m_reminderSentAt; }
  void SetReminderSentAt(TDateTime at) { m_reminderSentAt = at; }
  int32_t GetRemindersSent() const override { return m_remindersSent; }
  void SetRemindersSent(int32_t count) { m_remindersSent = count; }
  void AddCategory(uint16_t id) override;
  void RemoveCategory(uint16_t id) override;
  bool ToggleCategory(uint16_t id) override;
  void RecordReminderSent(int32_t credits) override;
  bool IsNotCancelled() const { return m_status != asCancelled; }

  // False when the appointment's day lies more than 450 days before today.
  bool IsWanted() override;
  void Import(const std::shared_ptr<IImportReader>& reader) override { TDataObject::Import(reader); }

  // Tell the repository's appointment change log, when it keeps one.
  void AfterSave(const std::shared_ptr<IKeyedDataServer>& server) override;
  void AfterDelete(const std::shared_ptr<IKeyedDataServer>& server) override;

  // "Categories": a count byte and the IDs, written when there is one.
  void DefineProperties(TFiler& filer) override;

private:
  void readCategories(QByteArrayView bytes);
  void writeCategories(QByteArray& bytes) const;
  std::shared_ptr<IAppointment> self();

  TAppointmentStatus m_status = asNormal;
  uint8_t m_staffID = 0;
  uint8_t m_location = 0;
  TDateTime m_dateTime = 0;
  TDateTime m_duration = 0;
  int32_t m_patientID = 0;
  QString m_notes;
  bool m_recall = false;
  TDateTime m_inTime = 0;
  TDateTime m_outTime = 0;
  int32_t m_remindersSent = 0;
  TDateTime m_reminderSentAt = 0;
  int32_t m_reminderCreditsUsed = 0;
  std::vector<uint16_t> m_categories;
};

class IAppointmentPrefs : public virtual IDataObject {
public:
  // The state tables have four entries (0 normal, 1 checked in, 2 checked out,
  // 3 failed): another index reads 0 and a write to it is ignored.
  virtual uint32_t GetStateColour(int state) const = 0;
  virtual void SetStateColour(int state, uint32_t colour) = 0;
  virtual bool GetStateBorder(int state) const = 0;
  virtual void SetStateBorder(int state, bool border) = 0;
  virtual uint32_t GetStateBorderColour(int state) const = 0;
  virtual void SetStateBorderColour(int state, uint32_t colour) = 0;
  // The root of the category tree, made ("Appointment Categories") when missing.
  virtual TCategory* GetRootCategory() = 0;
  // Replaces the whole tree by the root given (taken over with its sub-categories).
  virtual void AssignCategories(const std::shared_ptr<TCategory>& root) = 0;
  virtual TCategory* FindCategory(int32_t id) = 0;
  virtual int32_t GetSlotsPerHour() const = 0;
  virtual void SetSlotsPerHour(int32_t count) = 0;
  virtual int32_t GetFirstHour() const = 0;
  virtual void SetFirstHour(int32_t hour) = 0;
  virtual int32_t GetLastHour() const = 0;
  virtual void SetLastHour(int32_t hour) = 0;
  // Hands the category the next number; EArvaleError "No more appointment
  // categories can be added." past 255 (nothing changes then).
  virtual void AssignNextCategoryID(TCategory& category) = 0;
};

class TAppointmentPrefs : public TDataObject, public virtual IAppointmentPrefs {
  ARVALE_CLASS(TAppointmentPrefs, TDataObject)
public:
  static constexpr int32_t FixedID = 0x7FFFFFFD;
  static constexpr int StateCount = 4;
  static constexpr int32_t MaxCategoryID = 255;
  static constexpr uint32_t DefaultStateColours[StateCount] = {0x0280FFFF, 0x0280FF80, 0x02FF80FF, 0x020000FF};

  // Slots, hours and state colours at the book's starting values ("Data" is always
  // stored, so a stored record reads back its own colours).
  TAppointmentPrefs();

  int32_t GetID() const override { return FixedID; }

  uint32_t GetStateColour(int state) const override;
  void SetStateColour(int state, uint32_t colour) override;
  bool GetStateBorder(int state) const override;
  void SetStateBorder(int state, bool border) override;
  uint32_t GetStateBorderColour(int state) const override;
  void SetStateBorderColour(int state, uint32_t colour) override;
  TCategory* GetRootCategory() override;
  void AssignCategories(const std::shared_ptr<TCategory>& root) override;
  TCategory* FindCategory(int32_t id) override;
  int32_t GetSlotsPerHour() const override { return m_slotsPerHour; }
  void SetSlotsPerHour(int32_t count) override { m_slotsPerHour = count; }
  int32_t GetFirstHour() const override { return m_firstHour; }
  void SetFirstHour(int32_t hour) override { m_firstHour = hour; }
  int32_t GetLastHour() const override { return m_lastHour; }
  void SetLastHour(int32_t hour) override { m_lastHour = hour; }
  void AssignNextCategoryID(TCategory& category) override;
  int32_t GetLastCategoryID() const { return m_lastCategoryID; }
  void SetLastCategoryID(int32_t id) { m_lastCategoryID = id; }

  // "Data": the state tables, always 36 bytes.
  void DefineProperties(TFiler& filer) override;

private:
  void readData(QByteArrayView bytes);
  void writeData(QByteArray& bytes) const;

  int32_t m_lastCategoryID = 0;
  int32_t m_slotsPerHour = 6;
  int32_t m_firstHour = 8;
  int32_t m_lastHour = 20;
  uint32_t m_stateColour[StateCount] = {};
  bool m_stateBorder[StateCount] = {};
  uint32_t m_stateBorderColour[StateCount] = {};
};

// ---------------------------------------------------------------------------
// Appointment log

class IAppointmentLogger : public virtual IInterface {
public:
  // Appends one line for the appointment; never raises (a line that cannot be
  // written is dropped and noted in the debug log).
  virtual void LogAppointment(const std::shared_ptr<IAppointment>& appointment, bool saved) = 0;
};

// Each line is written at once, in the order of the changes; it is made durable on a
// thread of its own (TBackgroundSync), so that a save does not wait for a second
// sync after its own. A sync that fails is noted in the debug log.
class TAppointmentLogger : public IAppointmentLogger {
public:
  static const QStringList& Titles();
  // Opens the log, creating it with its header line when it does not exist;
  // EArvaleError when the file cannot be opened.
  explicit TAppointmentLogger(const QString& fileName);
  // Makes the lines written so far durable before the file closes.
  ~TAppointmentLogger() override;

  void LogAppointment(const std::shared_ptr<IAppointment>& appointment, bool saved) override;
  // The ten fields of the line (without the time it is logged at: `now`).
  QStringList Fields(const IAppointment& appointment, bool saved, TDateTime now);

private:
  QString staffName(uint8_t staffID);
  void patientFields(int32_t patientID, QString& number, QString& name);

  std::mutex m_mutex;
  QFile m_file;
  // Declared after the file: it goes first, with a last sync of what was asked for.
  std::unique_ptr<TBackgroundSync> m_sync;
  std::shared_ptr<IStaff> m_staff;
  bool m_staffFetched = false;
};
