#pragma once
// The CSV export of stored objects: the exporter (a CSV writer, integrations/) and
// what an exported object offers it.

#include "platform/SysUtils.h"
#include "store/DataObjects.h"

#include <QString>
#include <QStringList>

class IExportable;

class IExporter : public virtual IInterface {
public:
  // Every value goes through WriteString: quoted, a comma before all but a row's first.
  virtual void WriteString(const QString& text) = 0;
  virtual void WriteInteger(int32_t value) = 0;
  // "%.2f"
  virtual void WriteMoney(double value) = 0;
  // "dd/mm/yyyy"; a zero date as an empty value.
  virtual void WriteDate(TDateTime value) = 0;
  // The lines of the text as exactly five values (more dropped, missing ones empty).
  virtual void WriteAddress(const QString& address) = 0;
  virtual void BeginRow() = 0;
  // Ends the row with CR LF.
  virtual void EndRow() = 0;
  // The first call writes the object's column names as a header row; then its row.
  virtual void Export(IExportable& object) = 0;
};

class IExportable : public virtual IInterface {
public:
  virtual void WriteRow(IExporter& exporter) = 0;
  // Adds the column names, in row order.
  virtual void GetColumnNames(QStringList& names) = 0;
};
