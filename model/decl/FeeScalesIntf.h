#pragma once
// The dated fee scales of fee lines and the process-wide cache that finds the one in
// force at a date (FeeScalesManager(), model/decl/DentalIntf.h). Implemented by
// model/FeeScales2.

#include "platform/SysUtils.h"
#include "store/Classes.h"
#include "store/DataObjects.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// A dated fee scale: one comma-separated fee line per treatment. Columns: 0 category,
// 1 treatment code, 2 description, 3 NHS code, then for fee type n (1, 2, ...) its
// fee at 2n + 2 and its patient charge at 2n + 3. Amounts are numbers with a point.
class IFeeScale2 : public virtual IDataObject {
public:
  virtual int32_t FeeCount() const = 0;
  virtual TDateTime GetDate() const = 0;
  virtual void SetDate(TDateTime date) = 0;
  // The first line (in line order) whose treatment code equals the code, ASCII
  // letters compared without case; -1 when none, and for a code that is blank after
  // trimming.
  virtual int32_t IndexOfCode(const QString& code) = 0;
  // The same over the NHS codes.
  virtual int32_t IndexOfAlternativeCode(const QString& code) = 0;
  // The line's category, treatment code, NHS code and description (empty when
  // missing), and for fee type n >= 1 its fee and patient charge (0 when missing or
  // not a number; both 0 for fee type 0 or less). EListError for a line that is not
  // there.
  virtual void GetFeeDetails(int32_t index, int32_t feeType, QString& category, QString& code,
                             QString& nhsCode, QString& description, double& fee,
                             double& patientCharge) = 0;
  // The line's fields into the list.
  virtual void GetLine(int32_t index, TStrings& fields) = 0;
  // The line replaced by the fields' comma text.
  virtual void SetLine(int32_t index, const TStrings& fields) = 0;
  // Line 1 the date (and optionally the two amounts), lines 2 and 3 ignored, then the
  // fee lines; with merge, the lines' NHS codes, fees and charges are merged in.
  virtual void LoadFromLines(const TStrings& lines, bool merge) = 0;
  virtual void LoadFromFile(const QString& fileName, bool merge) = 0;
  virtual void SaveToFile(const QString& fileName) = 0;
  // An empty line at the index (FeeCount appends).
  virtual void InsertLine(int32_t index) = 0;
  // Nothing for an index outside the lines.
  virtual void DeleteLine(int32_t index) = 0;
  // The object's own lines; changes made through it are seen by the next look-up.
  virtual TStrings& GetFees() = 0;
  virtual double GetMaxPatientCharge() const = 0;
  virtual void SetMaxPatientCharge(double value) = 0;
  virtual double GetPriorApproval() const = 0;
  // The code reduced to its NHS code; with strict, EFeeCodeError unless it is all
  // digits.
  virtual void NormaliseCode(const QString& code, bool strict, QString& result) = 0;
  virtual void SetPriorApproval(double value) = 0;
};

// The stored fee scales, each loaded on first use.
class IFeeScalesManager : public virtual IInterface {
public:
  virtual int32_t Count() = 0;
  // The latest fee scale dated on or before the date; null when none.
  virtual std::shared_ptr<IFeeScale2> FeeScaleAtDate(TDateTime date) = 0;
  // EArvaleError "No fee scale with ID %d" for an ID that is not listed.
  virtual std::shared_ptr<IFeeScale2> GetFeeScale(int32_t id) = 0;
  // EListError for an index outside the list.
  virtual std::shared_ptr<IFeeScale2> GetByIndex(int32_t index) = 0;
  // The IDs, in date order.
  virtual const std::vector<int32_t>& GetIDs() = 0;
  // Deletes the stored fee scale and drops it from the list.
  virtual void Remove(int32_t id) = 0;
};
