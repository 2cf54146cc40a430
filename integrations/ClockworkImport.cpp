/*
 * Imports patients from a file of fixed-size binary records. Execute walks the bytes twice: the
 * check pass parses all live records and finds their count and highest patient number, then the
 * store pass parses them again and saves them in batches. Between the passes the new IDs are drawn
 * and noted through TImportRun, so that a run which stops can be cleared up by the next one. After
 * a finished run the addresses are written to a CSV file and the dentist initials mapping is
 * saved. Check does the first pass alone.
 */
#include "integrations/ClockworkImport.h"

#include "integrations/ImportMapping.h"
#include "integrations/VarleyImport.h"
#include "mediator/ImportRun.h"
#include "model/DentalPatient.h"
#include "model/decl/TarvisIntf.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/AtomicFile.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/MappedFile.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/UserInteraction.h"
#include "platform/Windows1252.h"
#include "store/KeyTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace {

// The areas of a record: each text runs from its offset to the next one listed.
constexpr int Areas[] = {0,   7,   28,  49,  75,  127, 148, 169, 179, 221, 244, 250,
                         256, 262, 268, 290, 416, 418, 424, 428, 432, 512};

// The text of the area at `offset`: up to a NUL or the area's end.
QString text(const uint8_t* record, int offset) {
  // The offset must be one listed in Areas, because the entry after it gives the end: offset 7
  // ends at 28, so that text has 21 bytes at most.
  const int* at = std::find(std::begin(Areas), std::end(Areas), offset);
  const int end = at + 1 < std::end(Areas) ? *(at + 1) : int(TClockworkImporter::RecordSize);
  const auto* start = reinterpret_cast<const char*>(record + offset);
  const void* nul = std::memchr(start, 0, size_t(end - offset));
  const qsizetype length = nul ? static_cast<const char*>(nul) - start : end - offset;
  return Windows1252::decode(QByteArrayView(start, length));
}

int32_t number(const uint8_t* record, int offset) {
  const QString value = text(record, offset).trimmed();
  // A blank area counts as 0 and does not reach the conversion.
  return value.isEmpty() ? 0 : keytexts::TextToInteger(value);
}

// Year (16 bits, little-endian; 0: none), month - 1 and day; no valid date gives none.
TDateTime date(const uint8_t* record, int offset) {
  // Bytes D0 07 02 00 0F read as 15 March 2000: 208 + 7 * 256 is 2000, month byte 2 becomes 3, and
  // the day is 15. The byte at offset 3 is not used.
  const int year = record[offset] | (record[offset + 1] << 8);
  if (year == 0) return 0;
  TDateTime result = 0;
  if (!TryEncodeDate(year, record[offset + 2] + 1, record[offset + 4], result)) return 0;
  return result;
}

// Days of a recall of `months` from `base`.
TDateTime recallFrom(TDateTime base, int32_t months) { return base + int64_t(months) * 365 / 12; }

}  // namespace

// The whole file is copied into memory here, so the digest and both passes work on the same bytes
// even if the file changes meanwhile.
TClockworkImporter::TClockworkImporter(QString sourcePath)
    : m_sourcePath(std::move(sourcePath)), m_bytes(ReadFileCopy(m_sourcePath)) {}

TClockworkImporter::~TClockworkImporter() = default;

int32_t TClockworkImporter::Execute() {
  m_stored = 0;
  m_progress = UserInteraction::current()->CreateProgressWindow(QStringLiteral("Clockwork Import"));
  m_progress->SetCaption(QStringLiteral("Clockwork Import"));
  // The window takes an int, so sizes and positions above INT32_MAX are capped.
  m_progress->SetMax(int(std::min<int64_t>(m_bytes.size(), INT32_MAX)));
  // Clears the working state on every way out, errors included, so a later run on the same
  // importer starts without patients left pending.
  struct Release {
    TClockworkImporter& importer;
    ~Release() {
      importer.m_progress.reset();
      importer.m_initials.reset();
      importer.m_pending.clear();
      importer.m_addresses.clear();
      importer.m_server.reset();
    }
  } release{*this};
  const QDir folder = QFileInfo(m_sourcePath).dir();
  m_initials = std::make_unique<TImportMapping>(folder.filePath(QStringLiteral("DentistInitials.txt")));
  m_server = std::dynamic_pointer_cast<ITarvisServer>(DataServer());
  if (!m_server) throw EArvaleError(QStringLiteral("No data server is connected"));

  const QByteArray digest = TImportNote::Digest(m_bytes);
  TImportRun run(m_server, QStringLiteral("ClockworkImport"));
  m_run = &run;
  // m_run points to a local object. This guard is declared after it and so is destroyed before it,
  // which keeps the pointer from outliving the run.
  struct Forget {
    TImportRun*& run;
    ~Forget() { run = nullptr; }
  } forget{m_run};
  run.Open();
  try {
    m_progress->SetCaption(QStringLiteral("Importing..."));
    // Parses everything before anything is stored, so a record that cannot be read stops the
    // import before the first save.
    walk(TPass::Check);
    // The first record's space holds no patient and is taken off before the remainder is worked
    // out; the size test below keeps a file too short for any patient out of the log.
    const int64_t tail = (m_bytes.size() - RecordSize) % RecordSize;
    if (m_bytes.size() > RecordSize && tail != 0)
      CodeSite().LogFormat(QStringLiteral("%d bytes after the last whole record ignored"), tail);

    // What the last run of this importer left when it did not end goes first; then the
    // new patients' IDs are drawn and noted before the first save.
    run.RemoveLeftOver();
    m_newIDs.clear();
    m_nextNewID = 0;
    // One ID for each live record, in file order; the store pass takes them by position.
    for (int32_t i = 0; i < m_live; ++i) {
      m_newIDs.push_back(m_server->NewID());
      run.Created(m_newIDs.back());
    }
    run.WriteNote(digest);
    // The numbers the store gives records without one follow those the file brings.
    if (run.GetCounterValue(ctPatient) < m_highestCode) run.SetCounterValue(ctPatient, m_highestCode);
    walk(TPass::Store);
    // walk flushes only when another patient arrives at a full batch, so the last batch, full or
    // not, is still pending here.
    flush();
    // The file must still hold the bytes the run read.
    TImportNote::CheckSourceHolds(m_sourcePath, digest);
    run.Finish();
  } catch (Exception& error) {
    // m_cursor is the start of the record under way, or the place where the last walk stopped if
    // the error came outside it.
    CodeSite().LogFormat(QStringLiteral("%s at offset %d"), error.message(), m_cursor);
    run.Fail(&error);
    throw;
  } catch (...) {
    run.Fail();
    throw;
  }

  // The patients are stored and the run is finished by now; an error from here on reaches the
  // caller without passing through run.Fail.
  const QString addressPath = folder.filePath(QStringLiteral("Addresses.csv"));
  QString dump;
  for (const QString& line : m_addresses) dump += line + QStringLiteral("\r\n");
  AtomicFile::write(addressPath, Windows1252::encode(dump));
  m_initials->Write();
  UserInteraction::messageBox(Format(u"Addresses dumped to %s", {QDir::toNativeSeparators(addressPath)}), QString(),
                              MessageKind::Information, MessageButton::Ok);
  return m_stored;
}

// Needs no server and opens no progress window, which is why walk tests m_progress. The initials
// mapping is released without being written.
int32_t TClockworkImporter::Check() {
  struct Release {
    TClockworkImporter& importer;
    ~Release() { importer.m_initials.reset(); }
  } release{*this};
  m_initials = std::make_unique<TImportMapping>(
      QFileInfo(m_sourcePath).dir().filePath(QStringLiteral("DentistInitials.txt")));
  walk(TPass::Check);
  return m_live;
}

void TClockworkImporter::walk(TPass pass) {
  const auto* base = reinterpret_cast<const uint8_t*>(m_bytes.constData());
  const int64_t size = m_bytes.size();
  if (pass == TPass::Check) {
    // Reset in the check pass only; Execute uses both values after that pass, to draw the IDs and
    // raise the counter.
    m_live = 0;
    m_highestCode = 0;
  }
  m_addresses.clear();
  m_cursor = RecordSize;
  if (m_progress) m_progress->SetPosition(int(std::min<int64_t>(m_cursor, INT32_MAX)));
  // Only whole records are read.
  for (; m_cursor + RecordSize <= size; m_cursor += RecordSize) {
    const uint8_t* record = base + m_cursor;
    // A first byte of 0xFF marks a record to skip. Both passes apply the same test, so the count
    // of IDs drawn matches the patients stored.
    if (record[0] != 0xFF) {
      QStringList lines;
      auto patient = readRecord(record, lines);
      if (pass == TPass::Check) {
        ++m_live;
        m_highestCode = std::max(m_highestCode, patient->GetCode());
      } else {
        if (m_nextNewID >= m_newIDs.size())  // never: both passes read the same bytes
          throw TImportNote::SourceChanged();
        patient->SetID(m_newIDs[m_nextNewID++]);
        m_addresses.append(TCommaStrings(lines).GetCommaText());
        // Flushing before the new patient is added keeps a batch at BatchSize or fewer, provided
        // that is at least 1.
        if (int(m_pending.size()) >= BatchSize) flush();
        m_pending.push_back(std::move(patient));
      }
    }
    if (pass == TPass::Store && m_progress) m_progress->SetPosition(int(std::min<int64_t>(m_cursor + RecordSize, INT32_MAX)));
  }
}

std::shared_ptr<IDentalPatient> TClockworkImporter::readRecord(const uint8_t* record, QStringList& lines) {
  auto made = std::make_shared<TDentalPatient>();
  // Comes before the setters, so what the record does not supply, such as a dentist when the
  // initials are blank, keeps its new-patient value.
  made->SetNewPatientValues();
  IDentalPatient& patient = *made;
  patient.SetTitle(CapitaliseWords(text(record, 0)));
  patient.SetForename(CapitaliseWords(text(record, 7)));
  patient.SetSurname(CapitaliseWords(text(record, 28)));

  for (const int offset : {49, 75, 127, 148}) {
    QString line = CapitaliseWords(text(record, offset));
    while (line.endsWith(u',')) line.chop(1);
    // Only lines with text are kept, which the look at the first character of lines[0] below
    // relies on.
    if (!line.isEmpty()) lines.append(line);
  }
  // A house number on its own line joins the next.
  if (lines.size() >= 2 && lines[0].size() <= 4 && lines[0][0].isDigit()) {
    // "12" and "High Street" become "12 High Street". The joined list also goes back to walk for
    // the address dump.
    lines[0] = Format(u"%s %s", {lines[0], lines[1]});
    lines.removeAt(1);
  }
  QString address;
  for (const QString& line : lines) address += line + QStringLiteral("\r\n");
  patient.SetAddress(address);

  patient.SetPostcode(text(record, 169));
  patient.SetHomePhone(text(record, 179));
  patient.SetCode(number(record, 221));
  patient.SetDOB(date(record, 244));
  patient.SetNotes(text(record, 290));
  patient.SetAcceptanceDate(date(record, 250));
  patient.SetLastVisit(date(record, 256));
  patient.SetInitialAcceptanceDate(date(record, 268));
  patient.SetSex(text(record, 416).startsWith(u'F', Qt::CaseInsensitive) ? TSex::sexFemale : TSex::sexMale);
  patient.SetFeeType(IsYesField(text(record, 418)) ? 1 : 4);

  const QString initials = text(record, 424).trimmed();
  if (!initials.isEmpty()) {
    const QString value = m_initials->Take(initials, QStringLiteral("?"));
    // Initials mapped to "?" have no staff member yet and give dentist 0 without a conversion.
    patient.SetDentist(value == u"?" ? uint8_t(0) : StaffIDFromText(value));
  }

  const int32_t months = number(record, 428);
  patient.SetDentistRecall(months);
  // Worked on as a copy, because both recalls change it; it is set on the patient once, at the
  // end.
  TDentalStatus status = patient.GetDentalStatus();
  if (months > 0) status.Include(TDentalState::dsRecall);
  else status.Exclude(TDentalState::dsRecall);
  const TDateTime base = date(record, 262);
  // Both recall dates count from this date. Without it neither is set and the hygienist's months
  // are not read, but the dentist's months and recall flag stand.
  if (base != 0) {
    // Months become whole days by integer division: 6 months give 6 * 365 / 12 = 182 days after
    // the base date.
    if (status.Contains(TDentalState::dsRecall) && months > 0) patient.SetRecallDate(recallFrom(base, months));
    const int32_t hygienist = number(record, 432);
    patient.SetHygienistRecall(hygienist);
    if (hygienist > 0) status.Include(TDentalState::dsHygienistRecall);
    else status.Exclude(TDentalState::dsHygienistRecall);
    if (hygienist > 0) patient.SetHygienistRecallDate(recallFrom(base, hygienist));
  }
  patient.SetDentalStatus(status);
  return made;
}

void TClockworkImporter::flush() {
  m_stored += int32_t(m_pending.size());
  for (const auto& patient : m_pending) {
    // Numbered as it is stored: one left for the next start to number would be saved
    // again there, and a run again after a stop would then keep it beside its own (the
    // note deletes only what is as it left it).
    if (patient->GetCode() == 0) patient->SetCode(m_run->NextCounterValue(ctPatient));
    m_server->Save(patient, true);
  }
  // Told only after the whole batch is saved, and not at all for an empty one, as when the file
  // has no live records.
  if (m_onBatch && !m_pending.empty()) m_onBatch(int32_t(m_pending.size()));
  m_pending.clear();
}
