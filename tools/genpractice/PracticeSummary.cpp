/*
 * Turns a practice's options and results into a text of key=value lines under a fixed first line,
 * and turns such a text back into the same structures. Writing builds the whole text in memory and
 * hands it over in one call; reading fills a map first and then takes each value out through a
 * reader that checks presence, form and range. The two directions spell the keys separately, so a
 * key added or renamed in one must change in the other. Apart from the first line the order of
 * lines is free, because values are looked up by key.
 */
#include "tools/genpractice/PracticeSummary.h"

#include "platform/AtomicFile.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <map>
#include <stdexcept>

namespace {

// Compared with the whole first line, so even a trailing blank or carriage return there makes the
// file unreadable.
const char* const Magic = "arvale-practice-summary 1";

QString dayText(TDateTime day) { return DateTimeToQDate(day).toString(Qt::ISODate); }

// Joins the values with single blanks, as "1 2 12"; an empty vector gives an empty text, which
// TReader::list turns back into an empty vector.
template <class T>
QByteArray listText(const std::vector<T>& values) {
  QByteArray text;
  text.reserve(qsizetype(values.size()) * 8);
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ' ';
    text += QByteArray::number(static_cast<qlonglong>(values[i]));
  }
  return text;
}

// Looks values up by key and raises an error naming the file and the key, so ReadPracticeSummary
// needs no checks of its own on single values.
class TReader {
public:
  TReader(QString file, std::map<QByteArray, QByteArray> values) : m_file(std::move(file)), m_values(std::move(values)) {}

  // A key that is present with nothing after the "=" is not missing: it gives an empty text, as an
  // empty list needs.
  QByteArray text(const char* key) const {
    const auto it = m_values.find(key);
    if (it == m_values.end()) fail(key, "is missing");
    return it->second;
  }
  // Both limits are allowed values. Callers narrow the result to int or uint32_t, so the limits
  // they pass must fit the target type.
  int64_t number(const char* key, int64_t minimum, int64_t maximum) const {
    bool ok = false;
    const int64_t value = text(key).toLongLong(&ok);
    if (!ok || value < minimum || value > maximum) fail(key, "is not a number in range");
    return value;
  }
  TDateTime day(const char* key) const {
    const QDate date = QDate::fromString(QString::fromLatin1(text(key)), Qt::ISODate);
    if (!date.isValid()) fail(key, "is not a date (YYYY-MM-DD)");
    return QDateToDateTime(date);
  }
  template <class T>
  std::vector<T> list(const char* key, int64_t minimum, int64_t maximum) const {
    std::vector<T> values;
    const QByteArray whole = text(key);
    // Splitting an empty text gives one empty word, which would fail as a number, so the empty
    // list is answered here.
    if (whole.isEmpty()) return values;
    for (const QByteArray& word : whole.split(' ')) {
      bool ok = false;
      const int64_t value = word.toLongLong(&ok);
      if (!ok || value < minimum || value > maximum) fail(key, "holds a value that is not a number in range");
      // The range check comes first, so the cast loses nothing as long as the caller's maximum
      // fits T, as 255 does for uint8_t.
      values.push_back(static_cast<T>(value));
    }
    return values;
  }

private:
  [[noreturn]] void fail(const char* key, const char* what) const {
    throw std::runtime_error(qPrintable(QStringLiteral("%1: %2 %3").arg(m_file, QString::fromLatin1(key), QString::fromLatin1(what))));
  }
  QString m_file;
  std::map<QByteArray, QByteArray> m_values;
};

}  // namespace

QString PracticeSummaryFile(const QString& baseFolder) { return QDir(baseFolder).filePath(QStringLiteral("practice.summary")); }

void WritePracticeSummary(const QString& baseFolder, const TPracticeSummary& summary) {
  const TPracticeGeneratorOptions& o = summary.Options;
  const TPracticeGeneratorResult& r = summary.Result;
  // A Today of 0 stands for the default date, so the date it stands for is written and a reader
  // gets a real day back.
  const TDateTime today = o.Today > 0 ? o.Today : EncodeDate(2026, 1, 15);
  QByteArray text = QByteArray(Magic) + '\n';
  const auto line = [&](const char* key, const QByteArray& value) { text += QByteArray(key) + '=' + value + '\n'; };
  const auto number = [&](const char* key, int64_t value) { line(key, QByteArray::number(static_cast<qlonglong>(value))); };
  number("staff", o.Staff);
  number("years", o.Years);
  number("appointments-per-day", o.AppointmentsPerDay);
  number("seed", o.Seed);
  line("today", dayText(today).toLatin1());
  number("future-days", o.FutureDays);
  number("patients", o.Patients);
  // Holds the heavy patients that can exist: 2 patients with HeavyPatients at 3 write 2, and no
  // stored patients write 0.
  number("heavy-patients", o.Patients > 0 ? std::min(o.Patients, o.HeavyPatients) : 0);
  number("appointments", r.Appointments);
  number("cancelled", r.Cancelled);
  number("recalls", r.Recalls);
  number("resaves", r.Resaves);
  number("grown", r.Grown);
  number("deleted", r.Deleted);
  number("courses", r.Courses);
  number("items", r.Items);
  number("payments", r.Payments);
  number("notes", r.Notes);
  line("first-day", dayText(r.FirstDay).toLatin1());
  line("last-day", dayText(r.LastDay).toLatin1());
  line("staff-ids", listText(r.StaffIDs));
  line("patient-ids", listText(r.PatientIDs));
  AtomicFile::write(PracticeSummaryFile(baseFolder), text);
}

TPracticeSummary ReadPracticeSummary(const QString& baseFolder) {
  const QString name = PracticeSummaryFile(baseFolder);
  QFile file(name);
  if (!file.open(QIODevice::ReadOnly))
    throw std::runtime_error(qPrintable(QStringLiteral("cannot read %1: %2").arg(name, file.errorString())));
  const QList<QByteArray> lines = file.readAll().split('\n');
  if (lines.isEmpty() || lines.first() != Magic)
    throw std::runtime_error(qPrintable(QStringLiteral("%1 is not a practice summary").arg(name)));
  std::map<QByteArray, QByteArray> values;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    // The newline ending the last line leaves an empty piece after the split; blank lines
    // elsewhere are passed over too.
    if (lines[i].isEmpty()) continue;
    const qsizetype equals = lines[i].indexOf('=');
    // Refuses a line without "=" (-1) and one with an empty key (0). The message adds 1 because
    // the index counts from 0.
    if (equals <= 0)
      throw std::runtime_error(qPrintable(QStringLiteral("%1: line %2 is not key=value").arg(name).arg(i + 1)));
    // Cuts at the first "=", so later ones stay in the value; a repeated key keeps its last value.
    values[lines[i].left(equals)] = lines[i].mid(equals + 1);
  }
  const TReader in(name, std::move(values));
  constexpr int64_t Big = int64_t(1) << 40;
  // Options that have no key in the file, such as SavesPerBracket and ClaimPercent, keep their
  // defaults in the answer.
  TPracticeSummary s;
  TPracticeGeneratorOptions& o = s.Options;
  o.Staff = int(in.number("staff", 1, 250));
  o.Years = int(in.number("years", 0, 50));
  o.AppointmentsPerDay = int(in.number("appointments-per-day", 0, 60));
  o.Seed = uint32_t(in.number("seed", 0, 0xFFFFFFFFll));
  o.Today = in.day("today");
  o.FutureDays = int(in.number("future-days", 0, 100000));
  o.Patients = int(in.number("patients", 0, 10000000));
  o.HeavyPatients = int(in.number("heavy-patients", 0, 10000000));
  TPracticeGeneratorResult& r = s.Result;
  r.Appointments = in.number("appointments", 0, Big);
  r.Cancelled = in.number("cancelled", 0, Big);
  r.Recalls = in.number("recalls", 0, Big);
  r.Resaves = in.number("resaves", 0, Big);
  r.Grown = in.number("grown", 0, Big);
  r.Deleted = in.number("deleted", 0, Big);
  r.Courses = in.number("courses", 0, Big);
  r.Items = in.number("items", 0, Big);
  r.Payments = in.number("payments", 0, Big);
  r.Notes = in.number("notes", 0, Big);
  r.FirstDay = in.day("first-day");
  r.LastDay = in.day("last-day");
  r.StaffIDs = in.list<uint8_t>("staff-ids", 1, 255);
  r.PatientIDs = in.list<int32_t>("patient-ids", 1, 0x7FFFFFFF);
  // Ties the list to the option: patients=60 with 59 IDs is refused, while patients=0 needs an
  // empty list.
  if (int64_t(r.PatientIDs.size()) != o.Patients)
    throw std::runtime_error(qPrintable(QStringLiteral("%1: patient-ids holds %2 IDs, patients says %3")
                                            .arg(name).arg(r.PatientIDs.size()).arg(o.Patients)));
  return s;
}
