#pragma once
// The CSV writer of the exports: values quoted (inner quotes doubled), rows ended by
// CR LF, text in Windows-1252 bytes ("?" for a character without one), numbers and
// dates whatever the machine's locale.

#include "model/decl/ExportIntf.h"

#include <QByteArray>
#include <QStringList>

class TCSVExporter : public IExporter {
public:
  // Appends to the caller's buffer, which outlives the exporter.
  explicit TCSVExporter(QByteArray& out) : m_out(out) {}

  void WriteString(const QString& text) override;
  void WriteInteger(int32_t value) override;
  void WriteMoney(double value) override;
  void WriteDate(TDateTime value) override;
  void WriteAddress(const QString& address) override;
  void BeginRow() override { m_firstInRow = true; }
  void EndRow() override;
  void Export(IExportable& object) override;

  // The lines of an address text (ended by CR LF, CR or LF; a final line end adds no
  // empty line).
  static QStringList AddressLinesOf(const QString& address);
  // The number of address values a row holds.
  static constexpr int AddressLines = 5;

private:
  QByteArray& m_out;
  bool m_firstInRow = true;
  bool m_headerWritten = false;
};
