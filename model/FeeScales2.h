#pragma once
// Dated fee scales of fee lines (TFeeScale2) and the process-wide cache of the stored
// ones (TFeeScalesManager). The look-ups by treatment code and by NHS code are built
// on first use and again after any change of the lines, never per look-up. The
// fee-scale file and the stored form are described in FORMAT.md beside this file.

#include "model/decl/FeeScalesIntf.h"
#include "model/decl/TarvisIntf.h"

#include <QByteArray>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// A code that has no valid NHS code.
ARVALE_DECLARE_EXCEPTION(EFeeCodeError, EArvaleError);

// The fee lines of a scale: a string list that counts its changes, so that the
// look-ups know when they must be built again.
class TFeeLines final : public TStringList {
  ARVALE_CLASS(TFeeLines, TStringList)
public:
  void Put(int index, const QString& text) override;
  void Insert(int index, const QString& text) override;
  void Delete(int index) override;
  void Clear() override;
  uint64_t Changes() const { return m_changes; }

private:
  uint64_t m_changes = 0;
};

class TFeeScale2 : public TDataObject, public virtual IFeeScale2 {
  ARVALE_CLASS(TFeeScale2, TDataObject)
public:
  // Column of the treatment code and of the NHS code.
  static constexpr int CodeColumn = 1;
  static constexpr int NhsCodeColumn = 3;

  int32_t FeeCount() const override { return m_fees.Count(); }
  TDateTime GetDate() const override { return m_date; }
  void SetDate(TDateTime date) override { m_date = date; }
  int32_t IndexOfCode(const QString& code) override;
  int32_t IndexOfAlternativeCode(const QString& code) override;
  void GetFeeDetails(int32_t index, int32_t feeType, QString& category, QString& code,
                     QString& nhsCode, QString& description, double& fee,
                     double& patientCharge) override;
  void GetLine(int32_t index, TStrings& fields) override;
  void SetLine(int32_t index, const TStrings& fields) override;
  void LoadFromLines(const TStrings& lines, bool merge) override;
  void LoadFromFile(const QString& fileName, bool merge) override;
  void SaveToFile(const QString& fileName) override;
  void InsertLine(int32_t index) override;
  void DeleteLine(int32_t index) override;
  TStrings& GetFees() override { return m_fees; }
  double GetMaxPatientCharge() const override { return m_maxPatientCharge; }
  void SetMaxPatientCharge(double value) override { m_maxPatientCharge = value; }
  double GetPriorApproval() const override { return m_priorApproval; }
  void NormaliseCode(const QString& code, bool strict, QString& result) override;
  void SetPriorApproval(double value) override { m_priorApproval = value; }

  // Assigning a list copies its lines.
  void SetFees(const TStrings& fees);
  // The fee-scale file's bytes: the date alone on the first line, two empty lines,
  // then the fee lines, each line ended by CR LF, in Windows-1252. A scale without a
  // date has no file (CheckFeeScaleFileDate): SaveToFile then writes nothing.
  QByteArray FileBytes() const;

  // After reading: the default amounts by date, and the denture-addition lines from
  // 1 April 2005 (see FORMAT.md). Tools run it on a scale read from a file.
  void Loaded() override;

private:
  // One look-up: the upper-cased codes with their line numbers, ordered by code and
  // then by line.
  using TCodeIndex = std::vector<std::pair<QString, int32_t>>;
  const TCodeIndex& codeIndex(int column);
  static int32_t find(const TCodeIndex& index, const QString& code);
  // Adds the line just appended, with these fields, to the look-ups, which were up to
  // date before it (a merge appending lines). The caller then marks them current.
  void addToIndexes(const QStringList& fields, int32_t line);
  void addDentureLines();

  TDateTime m_date = 0;
  TFeeLines m_fees;
  double m_maxPatientCharge = 0;
  double m_priorApproval = 0;

  TCodeIndex m_codes;
  TCodeIndex m_nhsCodes;
  // The change count of the lines the look-ups were built from; none yet.
  uint64_t m_indexedChanges = UINT64_MAX;
};

// A fee-scale file begins with its scale's date and is not read back without one:
// EArvaleError, saying so, for a scale whose date is 0.
void CheckFeeScaleFileDate(const IFeeScale2& scale);

class TFeeScalesManager : public IFeeScalesManager {
public:
  int32_t Count() override;
  std::shared_ptr<IFeeScale2> FeeScaleAtDate(TDateTime date) override;
  std::shared_ptr<IFeeScale2> GetFeeScale(int32_t id) override;
  std::shared_ptr<IFeeScale2> GetByIndex(int32_t index) override;
  const std::vector<int32_t>& GetIDs() override;
  void Remove(int32_t id) override;

private:
  void loadIDs();
  std::shared_ptr<IFeeScale2> load(std::size_t index);

  bool m_idsLoaded = false;
  std::vector<int32_t> m_ids;
  std::vector<std::shared_ptr<IFeeScale2>> m_cache;
};

// Registers TFeeScale2 for the stream reader and its JSON serializer (through
// RegisterModelClasses).
void RegisterFeeScales2();
