/*
 * Keeps appointments as stored records, with the appointment book's preferences beside them, and
 * writes appointment changes as lines of a CSV file. Plain values travel through the property
 * tables, while the category list and the state tables go through DefineProperties as binary
 * blocks whose read and write halves must agree byte for byte. After a save or delete an
 * appointment reports itself to the server, if that server keeps a change log. The logger builds
 * its line from the appointment plus staff and patient lookups through DataServer(), under one
 * mutex that guards both the file and the cached staff record.
 */
#include "model/Appointments.h"

#include "platform/Coding.h"
#include "platform/Exceptions.h"
#include "platform/Windows1252.h"
#include "platform/CSIntf.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

#include <unistd.h>

// Values pass through the getters and setters named here, not the fields. Recall therefore reads
// false for a cancelled appointment even while m_recall is set. IsNotCancelled has no setter,
// being derived from the status.
ARVALE_DEFINE_CLASS(TAppointment,
  prop<&TAppointment::GetStatus, &TAppointment::SetStatus>("Status").Default(asNormal),
  prop<&TAppointment::GetStaffID, &TAppointment::SetStaffID>("StaffID"),
  prop<&TAppointment::GetLocation, &TAppointment::SetLocation>("Location").Default(0),
  prop<&TAppointment::GetDateTime, &TAppointment::SetDateTime>("DateTime").AsDateTime(),
  prop<&TAppointment::GetDuration, &TAppointment::SetDuration>("Duration").AsDateTime(),
  prop<&TAppointment::GetPatientID, &TAppointment::SetPatientID>("PatientID"),
  prop<&TAppointment::GetNotes, &TAppointment::SetNotes>("Notes"),
  prop<&TAppointment::GetRecall, &TAppointment::SetRecall>("Recall").Default(false),
  prop<&TAppointment::GetInTime, &TAppointment::SetInTime>("InTime").AsDateTime(),
  prop<&TAppointment::GetOutTime, &TAppointment::SetOutTime>("OutTime").AsDateTime(),
  prop<&TAppointment::IsNotCancelled, nullptr>("IsNotCancelled"),
  prop<&TAppointment::GetRemindersSent, &TAppointment::SetRemindersSent>("RemindersSent").Default(0),
  prop<&TAppointment::GetReminderSentAt, &TAppointment::SetReminderSentAt>("ReminderSentAt").AsDateTime(),
  prop<&TAppointment::GetReminderCreditsUsed, &TAppointment::SetReminderCreditsUsed>("ReminderCreditsUsed")
      .Default(0))

ARVALE_DEFINE_CLASS(TAppointmentPrefs,
  prop<&TAppointmentPrefs::GetLastCategoryID, &TAppointmentPrefs::SetLastCategoryID>("LastCategoryID"),
  prop<&TAppointmentPrefs::GetSlotsPerHour, &TAppointmentPrefs::SetSlotsPerHour>("SlotsPerHour").Default(6),
  prop<&TAppointmentPrefs::GetFirstHour, &TAppointmentPrefs::SetFirstHour>("FirstHour").Default(8),
  prop<&TAppointmentPrefs::GetLastHour, &TAppointmentPrefs::SetLastHour>("LastHour").Default(20))

// ---------------------------------------------------------------------------
// TAppointment

TDateTime TAppointment::GetDate() const { return std::trunc(m_dateTime); }

// The whole part of a TDateTime is the day and the fraction is the time. With 45000.25 held,
// SetDate(45010.75) gives 45010.25: the fraction of the argument is dropped.
void TAppointment::SetDate(TDateTime date) { m_dateTime = std::trunc(date) + GetTime(); }

TDateTime TAppointment::GetTime() const { return m_dateTime - std::trunc(m_dateTime); }

// Only the fraction of the argument counts, so a full date and time may be passed: 45000.25 with
// SetTime(2.5) becomes 45000.5.
void TAppointment::SetTime(TDateTime time) { m_dateTime = GetDate() + (time - std::trunc(time)); }

// An empty list has no valid index, and the message then shows the range as 0..-1.
uint16_t TAppointment::GetCategory(int index) const {
  if (index < 0 || index >= CategoryCount())
    throw Exception(Format(u"Category index out of bounds (%d not in %d..%d)",
                           {index, 0, CategoryCount() - 1}));
  return m_categories[static_cast<size_t>(index)];
}

// The argument is one byte while the list holds 16-bit numbers, so a number above 255 put in
// through AddCategory cannot be found here.
bool TAppointment::HasCategory(uint8_t id) const {
  return std::find(m_categories.begin(), m_categories.end(), uint16_t(id)) != m_categories.end();
}

void TAppointment::SetCategory(uint8_t id, bool on) {
  if (on) AddCategory(id);
  else RemoveCategory(id);
}

void TAppointment::AddCategory(uint16_t id) {
  // The duplicate test comes before the limit, so adding a number again to a full list does
  // nothing instead of raising. RemoveCategory relies on numbers being unique, as it erases just
  // the first match.
  if (std::find(m_categories.begin(), m_categories.end(), id) != m_categories.end()) return;
  // The limit follows from the stored form, where the count has a single byte.
  if (CategoryCount() >= MaxCategories) throw Exception(QStringLiteral("Maximum of 255 categories per appointment"));
  m_categories.push_back(id);
}

void TAppointment::RemoveCategory(uint16_t id) {
  auto it = std::find(m_categories.begin(), m_categories.end(), id);
  if (it != m_categories.end()) m_categories.erase(it);
}

bool TAppointment::ToggleCategory(uint16_t id) {
  if (std::find(m_categories.begin(), m_categories.end(), id) != m_categories.end()) {
    RemoveCategory(id);
    return false;
  }
  // On a full list this raises and leaves the list as it was, so true is returned only after a
  // real addition.
  AddCategory(id);
  return true;
}

// Count and credits add up over all reminders, but only the time of the latest one is kept.
void TAppointment::RecordReminderSent(int32_t credits) {
  ++m_remindersSent;
  m_reminderCreditsUsed += credits;
  m_reminderSentAt = Now();
}

// The limit day itself is still wanted: if today is 46000, day 45550 passes and 45549 does not.
// GetDate drops the time of day, so the hour of the appointment has no influence.
bool TAppointment::IsWanted() { return !(Date() - WantedDays > GetDate()); }

// shared_from_this needs the appointment to be owned by a shared_ptr already, so the save and
// delete hooks must not run on one that lives on the stack.
std::shared_ptr<IAppointment> TAppointment::self() {
  return std::dynamic_pointer_cast<IAppointment>(shared_from_this());
}

void TAppointment::AfterSave(const std::shared_ptr<IKeyedDataServer>& server) {
  TDataObject::AfterSave(server);
  // The cast finds out whether this server keeps a change log; for one that does not, or for a
  // null server, nothing is reported.
  if (auto log = std::dynamic_pointer_cast<IAppointmentChangeLog>(server)) log->AppointmentSaved(self());
}

void TAppointment::AfterDelete(const std::shared_ptr<IKeyedDataServer>& server) {
  TDataObject::AfterDelete(server);
  if (auto log = std::dynamic_pointer_cast<IAppointmentChangeLog>(server)) log->AppointmentDeleted(self());
}

void TAppointment::DefineProperties(TFiler& filer) {
  TDataObject::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Categories", [this](QByteArrayView bytes) { readCategories(bytes); },
      [this](QByteArray& bytes) { writeCategories(bytes); }, !m_categories.empty());
}

// The block is a count byte followed by two bytes for each number, so three categories take 1 + 6
// = 7 bytes.
void TAppointment::readCategories(QByteArrayView bytes) {
  TBinaryReader reader(bytes, "Categories");
  const int count = reader.ReadByte();
  if (reader.Remaining() != 2 * count)
    reader.Error(QStringLiteral("%1 categories need %2 bytes, %3 stored").arg(count).arg(2 * count).arg(reader.Remaining()));
  // The numbers are gathered in a local list and moved over at the end, so an exception while
  // reading leaves the old categories in place.
  std::vector<uint16_t> ids;
  ids.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) ids.push_back(Coding::DecodeFixed<uint16_t>(reader.ReadBytes(sizeof(uint16_t)).data()));
  m_categories = std::move(ids);
}

void TAppointment::writeCategories(QByteArray& bytes) const {
  bytes.append(char(m_categories.size()));
  for (uint16_t id : m_categories) Coding::PutFixed(bytes, id);
}

// ---------------------------------------------------------------------------
// TAppointmentPrefs

namespace {

// Four colours of 4 bytes, four border flags of 1 byte and four border colours of 4 bytes: 16 + 4
// + 16. A change to StateCount or to the layout must change this too.
constexpr qsizetype PrefsDataSize = 36;

bool validState(int state) {
  // Bit 7 and everything above it is ignored, so 0x81 addresses state 1. The accessors must apply
  // the same mask when they index. asCancelled is 4 and so has no entry in the tables.
  state &= 0x7F;
  return state >= 0 && state < TAppointmentPrefs::StateCount;
}

// Depth first, children in order.
TCategory* findIn(TCategory* category, int32_t id) {
  // The category itself is tested before its children, so if a number occurs twice the one met
  // first wins.
  if (category->ID == id) return category;
  for (int i = 0; i < category->ChildCount(); ++i)
    if (TCategory* found = findIn(category->GetChild(i), id)) return found;
  return nullptr;
}

}  // namespace

TAppointmentPrefs::TAppointmentPrefs() {
  std::copy(std::begin(DefaultStateColours), std::end(DefaultStateColours), m_stateColour);
}

uint32_t TAppointmentPrefs::GetStateColour(int state) const {
  return validState(state) ? m_stateColour[state & 0x7F] : 0;
}
void TAppointmentPrefs::SetStateColour(int state, uint32_t colour) {
  if (validState(state)) m_stateColour[state & 0x7F] = colour;
}
bool TAppointmentPrefs::GetStateBorder(int state) const {
  return validState(state) ? m_stateBorder[state & 0x7F] : false;
}
void TAppointmentPrefs::SetStateBorder(int state, bool border) {
  if (validState(state)) m_stateBorder[state & 0x7F] = border;
}
uint32_t TAppointmentPrefs::GetStateBorderColour(int state) const {
  return validState(state) ? m_stateBorderColour[state & 0x7F] : 0;
}
void TAppointmentPrefs::SetStateBorderColour(int state, uint32_t colour) {
  if (validState(state)) m_stateBorderColour[state & 0x7F] = colour;
}

// The first TCategory among the components counts as the root. A new one is handed out as a raw
// pointer after the local shared pointer has gone, so it depends on this object, passed to Create
// as the owner, to stay alive.
TCategory* TAppointmentPrefs::GetRootCategory() {
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* root = dynamic_cast<TCategory*>(Components(i))) return root;
  auto root = TCategory::Create(this);
  root->Text = QStringLiteral("Appointment Categories");
  return root.get();
}

void TAppointmentPrefs::AssignCategories(const std::shared_ptr<TCategory>& root) {
  std::shared_ptr<TCategory> keep = root;  // the root may be one of ours
  // Every component goes, not just categories. With a null root the tree stays empty until
  // GetRootCategory makes a new one.
  while (ComponentCount() > 0) {
    TComponent* component = Components(ComponentCount() - 1);
    RemoveComponent(component);
  }
  if (keep) keep->ChangeOwner(this);
}

// Only the first root is searched, the same one GetRootCategory returns, but a missing root is not
// created here.
TCategory* TAppointmentPrefs::FindCategory(int32_t id) {
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* root = dynamic_cast<TCategory*>(Components(i))) return findIn(root, id);
  return nullptr;
}

void TAppointmentPrefs::AssignNextCategoryID(TCategory& category) {
  // Appointments and the book's menus hold category numbers in one byte.
  if (m_lastCategoryID >= MaxCategoryID)
    throw EArvaleError(QStringLiteral("No more appointment categories can be added."));
  // Numbers only count upwards and are not taken back when a category is removed, so an
  // appointment still holding an old number does not point to a newer category. From 254 the next
  // call gives 255, and the one after that raises.
  category.ID = ++m_lastCategoryID;
}

void TAppointmentPrefs::DefineProperties(TFiler& filer) {
  TDataObject::DefineProperties(filer);
  filer.DefineBinaryProperty(
      "Data", [this](QByteArrayView bytes) { readData(bytes); }, [this](QByteArray& bytes) { writeData(bytes); },
      true);
}

void TAppointmentPrefs::readData(QByteArrayView bytes) {
  TBinaryReader reader(bytes, "Data");
  if (reader.Remaining() != PrefsDataSize)
    reader.Error(QStringLiteral("%1 bytes stored instead of %2").arg(bytes.size()).arg(PrefsDataSize));
  // All three tables are read into locals first, so a failure halfway does not leave a mix of old
  // and new values. The order must match writeData.
  uint32_t colour[StateCount], borderColour[StateCount];
  bool border[StateCount];
  for (auto& c : colour) c = uint32_t(reader.ReadInt32());
  for (auto& b : border) b = reader.ReadByte() != 0;
  for (auto& c : borderColour) c = uint32_t(reader.ReadInt32());
  std::copy(std::begin(colour), std::end(colour), m_stateColour);
  std::copy(std::begin(border), std::end(border), m_stateBorder);
  std::copy(std::begin(borderColour), std::end(borderColour), m_stateBorderColour);
}

void TAppointmentPrefs::writeData(QByteArray& bytes) const {
  for (uint32_t c : m_stateColour) Coding::PutFixed(bytes, c);
  for (bool b : m_stateBorder) bytes.append(char(b ? 1 : 0));
  for (uint32_t c : m_stateBorderColour) Coding::PutFixed(bytes, c);
}

// ---------------------------------------------------------------------------
// TAppointmentLogger

const QStringList& TAppointmentLogger::Titles() {
  // The titles stand in the order in which Fields returns its values; change both together.
  static const QStringList titles{"Date Logged", "Appt ID",   "Operation",  "Revision",     "Staff",
                                  "Appt Date",   "Appt Time", "Duration",   "Patient Code", "Patient Name"};
  return titles;
}

TAppointmentLogger::TAppointmentLogger(const QString& fileName) : m_file(fileName) {
  // This must be asked before opening, because opening for ReadWrite creates a missing file and
  // the header would then never be written.
  const bool existed = QFileInfo::exists(fileName);
  if (!m_file.open(QIODevice::ReadWrite))
    throw EArvaleError(QStringLiteral("Cannot open the appointment log %1: %2").arg(fileName, m_file.errorString()));
  if (!existed) {
    QString header;
    for (const QString& title : Titles()) header += (header.isEmpty() ? "\"" : ",\"") + title + '"';
    header += QStringLiteral("\r\n");
    if (m_file.write(header.toLatin1()) < 0 || !m_file.flush())
      CodeSite().LogError(QStringLiteral("Appointment log header not written: %1").arg(m_file.errorString()));
  }
}

QString TAppointmentLogger::staffName(uint8_t staffID) {
  if (!m_staffFetched) {
    // Set before the load, so a failure or a missing server is not tried again for every line.
    // From then on staff appear by number, such as [7].
    m_staffFetched = true;
    try {
      if (auto server = DataServer()) m_staff = std::dynamic_pointer_cast<IStaff>(server->Load(0x7FFFFFFE));
    } catch (const Exception& e) {
      CodeSite().LogError(QStringLiteral("Appointment log: %1 (%2)").arg(e.message(), e.className()));
    }
  }
  if (m_staff) return m_staff->GetStaffName(staffID);
  return Format(u"[%d]", {int(staffID)});
}

// Number 0 marks an appointment without a patient record. Without a server both fields stay empty;
// if the load fails or the object is no patient, the number field reads like (ID=42) and the name
// is empty.
void TAppointmentLogger::patientFields(int32_t patientID, QString& number, QString& name) {
  if (patientID == 0) {
    number = QStringLiteral("<Free Text>");
    name.clear();
    return;
  }
  auto server = DataServer();
  if (!server) {
    number.clear();
    name.clear();
    return;
  }
  std::shared_ptr<IDataObject> object;
  try {
    object = server->Get(patientID);
  } catch (const Exception& e) {
    // The appointment is stored already: its line is written all the same.
    CodeSite().LogError(QStringLiteral("Appointment log: %1 (%2)").arg(e.message(), e.className()));
  }
  if (auto patient = std::dynamic_pointer_cast<IPatient>(object)) {
    number = QString::number(patient->GetCode());
    name = patient->GetFullName();
  } else {
    number = Format(u"(ID=%d)", {patientID});
    name.clear();
  }
}

QStringList TAppointmentLogger::Fields(const IAppointment& appointment, bool saved, TDateTime now) {
  QString number, name;
  patientFields(appointment.GetPatientID(), number, name);
  // The duration is a fraction of a day: 0.0625 is written as 1h 30m.
  const TDateTime duration = appointment.GetDuration();
  return {FormatDateTime(u"dd-mmm-yyyy hh:nn:ss.zzz", now),
          QString::number(appointment.GetID()),
          saved ? QStringLiteral("Saved") : QStringLiteral("Deleted"),
          QString::number(appointment.GetRevision()),
          staffName(appointment.GetStaffID()),
          FormatDateTime(u"dd-mmm-yyyy", appointment.GetDateTime()),
          FormatDateTime(u"h:nnam/pm", appointment.GetDateTime()),
          FormatDateTime(u"h", duration) + QStringLiteral("h ") + FormatDateTime(u"nn", duration) + u'm',
          number,
          name};
}

void TAppointmentLogger::LogAppointment(const std::shared_ptr<IAppointment>& appointment, bool saved) {
  // Held for the whole call, since Fields may fill the cached staff record and two lines must not
  // mix between seek and write.
  std::lock_guard lock(m_mutex);
  try {
    TCommaStrings fields(Fields(*appointment, saved, Now()));
    const QByteArray line = Windows1252::encode(fields.GetCommaText() + QStringLiteral("\r\n"));
    // An existing file opens at its start, so without the seek the first line would overwrite the
    // header. The flush hands Qt's buffer to the system, which must happen before fsync can cover
    // the line.
    bool ok = m_file.seek(m_file.size()) && m_file.write(line) == line.size() && m_file.flush();
    ok = ok && ::fsync(m_file.handle()) == 0;
    if (!ok) CodeSite().LogError(QStringLiteral("Appointment log line not written: %1").arg(m_file.errorString()));
  } catch (const std::exception& e) {
    CodeSite().LogError(QStringLiteral("Appointment log line not written: %1").arg(QString::fromUtf8(e.what())));
  }
}
