#pragma once
// Declarations of the table of response message codes: one code with its
// explanation, and the table's interface.

#include "store/DataObjects.h"

// One response message code and the lines that explain it.
class TDpdRMUItem : public TCollectionItem {
  ARVALE_CLASS(TDpdRMUItem, TCollectionItem)
public:
  QString GetCode() const { return m_code; }
  void SetCode(const QString& code) { m_code = code; }
  const TStrings& GetStrings() const { return m_strings; }
  // Copies the lines.
  void SetStrings(const TStrings& lines) { m_strings.Assign(&lines); }

private:
  QString m_code;
  TStringList m_strings;
};

class IDpdRMUTable : public virtual IDataObject {
public:
  // Number of codes.
  virtual int32_t Count() = 0;
  // The code at that position of the index sorted by code (EListError outside it).
  virtual void GetCode(int32_t index, QString& code) = 0;
  // The explanation of the code at that position of the sorted index.
  virtual const TStrings& GetLinesAt(int32_t index) = 0;
  // The explanation of a code, compared without regard to case; for a code not in
  // the table, the table's one empty list (the same object every time).
  virtual const TStrings& Find(const QString& code) = 0;
  // Replaces the explanation of the code (found without regard to case) or adds the
  // code with it.
  virtual void SetCode(const QString& code, const TStrings& lines) = 0;
};
