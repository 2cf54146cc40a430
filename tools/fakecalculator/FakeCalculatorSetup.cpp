/*
 * Puts the calculator, its fee scales and its behaviour in place through the registry and files,
 * so a test can steer one that runs in another process. The sample scales come from a single table
 * of fees times a factor for each scale, and go out through WriteFeeScale, which also serves
 * scales of a test's own. TFakeCalculator names the control file and the record folder, which
 * keeps both sides on the same paths. Scales written while a calculator runs count only after an
 * "updateCache" request.
 */
#include "tools/fakecalculator/FakeCalculatorSetup.h"

#include "model/decl/TarvisIntf.h"
#include "platform/JsonInterop.h"
#include "platform/Registry.h"
#include "platform/Windows1252.h"
#include "tools/fakecalculator/FakeCalculator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>

namespace FakeCalculatorSetup {

namespace {

struct TSampleLine {
  const char* code;
  const char* description;
  double fee;
};

// Fees of July 2018; the April scale charges 90% of them.
const TSampleLine Lines[] = {
    {"0101", "Clinical examination", 23.80},  {"0111", "Extended examination", 30.40},
    {"0201", "Small X-Ray", 6.50},            {"0301", "Scale and polish", 27.10},
    {"1401", "Permanent filling, one surface", 40.00}, {"1402", "Permanent filling, two surfaces", 52.50},
    {"1403", "Permanent filling, three surfaces", 61.25}, {"1501", "Root filling, incisor", 95.00},
    {"1701", "Extraction", 38.70},            {"2701", "Crown", 300.00},
    {"2801", "Full upper denture", 410.00},   {"4401", "Fluoride varnish", 9.90},
};

QString money(double value) { return QString::number(value, 'f', 2); }

// Creates the folder if it is missing and replaces an existing file; a short write is refused like
// a failed open.
void writeBytes(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
    throw EArvaleError(QStringLiteral("Cannot write ") + path);
}

}  // namespace

void Register(const QString& program, const QStringList& arguments) {
  TRegistry registry;
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  if (!registry.OpenKey(QString::fromUtf16(JsonInterop::LocalServerKey), true))
    throw EArvaleError(QStringLiteral("Cannot register the fake calculator"));
  registry.WriteString(QString(), program);
  // Written even for an empty list, so registering again replaces the arguments of an earlier
  // registration.
  registry.WriteString(QStringLiteral("Arguments"), TCommaStrings(arguments).GetCommaText());
}

void WriteFeeScale(const QString& path, const QString& dateLine, const QStringList& feeLines) {
  QString text = dateLine + QStringLiteral("\r\n\r\n\r\n");
  for (const QString& line : feeLines) text += line + QStringLiteral("\r\n");
  writeBytes(path, Windows1252::encode(text));
}

QStringList WriteSampleFeeScales(const QString& appDataPath) {
  const QString folder = QDir(appDataPath).filePath(QStringLiteral("FeeScales"));
  const struct {
    const char* name;
    const char* date;
    double factor;
  } scales[] = {{"FeeScale-20180401.txt", "01/04/2018", 0.9}, {"FeeScale-20180701.txt", "01/07/2018", 1.0}};
  QStringList names;
  for (const auto& scale : scales) {
    QStringList lines;
    for (const TSampleLine& line : Lines) {
      // Rounded to whole pence before the patient charge is taken as 80% of it: 23.80 at 0.9 gives
      // 21.42, and 21.42 * 80 = 1713.6 rounds to a charge of 17.14. Comma text keeps a description
      // with a comma in it one field.
      const double fee = std::round(line.fee * scale.factor * 100) / 100;
      lines << TCommaStrings({QStringLiteral("NHS"), QString::fromLatin1(line.code), QString::fromLatin1(line.description),
                              QString::fromLatin1(line.code), money(fee), money(std::round(fee * 80) / 100)})
                   .GetCommaText();
    }
    WriteFeeScale(QDir(folder).filePath(QString::fromLatin1(scale.name)),
                  QString::fromLatin1(scale.date) + QStringLiteral(",384.00,350.00"), lines);
    names << QString::fromLatin1(scale.name);
  }
  return names;
}

QStringList SampleCodes() {
  QStringList codes;
  for (const TSampleLine& line : Lines) codes << QString::fromLatin1(line.code);
  return codes;
}

void SetControl(const QString& appDataPath, const QString& json) {
  const QString path = TFakeCalculator::ControlFile(appDataPath);
  if (json.isEmpty()) {
    QFile::remove(path);
    return;
  }
  writeBytes(path, json.toUtf8());
}

QStringList RecordedRequests(const QString& appDataPath) {
  const QDir folder(TFakeCalculator::RequestsFolder(appDataPath));
  QStringList requests;
  // Oldest first rests on the record's file names sorting in the order of the requests. A file
  // that cannot be opened is passed over.
  for (const QString& name : folder.entryList(QDir::Files, QDir::Name)) {
    QFile file(folder.filePath(name));
    if (file.open(QIODevice::ReadOnly)) requests << QString::fromUtf8(file.readAll());
  }
  return requests;
}

void ClearRecord(const QString& appDataPath) {
  // Removes the folder itself; RecordedRequests then finds no files and answers an empty list.
  QDir(TFakeCalculator::RequestsFolder(appDataPath)).removeRecursively();
}

}  // namespace FakeCalculatorSetup
