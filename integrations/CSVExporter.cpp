/*
 * Builds CSV text in the caller's buffer. Every value, numbers and dates included, goes through
 * WriteString, which alone places commas and quotes, while m_firstInRow links it to BeginRow and
 * EndRow. Export writes the column names once, from the first object, so later objects must bring
 * the same columns.
 */
#include "integrations/CSVExporter.h"

#include "platform/Windows1252.h"

void TCSVExporter::WriteString(const QString& text) {
  if (!m_firstInRow) m_out.append(',');
  m_firstInRow = false;
  QString quoted = text;
  quoted.replace(u'"', QStringLiteral("\"\""));
  m_out.append('"');
  m_out.append(Windows1252::encode(quoted));
  m_out.append('"');
}

void TCSVExporter::WriteInteger(int32_t value) { WriteString(QString::number(value)); }

void TCSVExporter::WriteMoney(double value) { WriteString(Format(u"%.2f", {value})); }

void TCSVExporter::WriteDate(TDateTime value) {
  // A zero date means no date and is written as an empty value.
  WriteString(value == 0 ? QString() : FormatDateTime(u"dd/mm/yyyy", value));
}

QStringList TCSVExporter::AddressLinesOf(const QString& address) {
  QString text = address;
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
  QStringList lines = text.split(u'\n');
  // The split leaves an empty last element after a final line end: "a\r\nb\r\n" gives "a", "b" and
  // "", and the last is dropped.
  if (text.endsWith(u'\n')) lines.removeLast();
  if (text.isEmpty()) lines.clear();
  return lines;
}

void TCSVExporter::WriteAddress(const QString& address) {
  const QStringList lines = AddressLinesOf(address);
  // Short addresses are padded with empty values and lines past the fifth are left out, so the
  // columns that follow keep their place.
  for (int i = 0; i < AddressLines; ++i) WriteString(i < lines.size() ? lines[i] : QString());
}

void TCSVExporter::EndRow() {
  m_out.append("\r\n");
  m_firstInRow = true;
}

void TCSVExporter::Export(IExportable& object) {
  if (!m_headerWritten) {
    QStringList names;
    object.GetColumnNames(names);
    BeginRow();
    for (const QString& name : names) WriteString(name);
    EndRow();
    m_headerWritten = true;
  }
  BeginRow();
  object.WriteRow(*this);
  EndRow();
}
