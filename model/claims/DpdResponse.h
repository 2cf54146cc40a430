#pragma once
// The Dental Practice Division's broadcast records as they are stored: one bulletin
// per bulletin received, and the single table of response message codes with which
// it explains rejected claims. Both remember where in which received interchange they
// came from.

#include "model/claims/DpdResponseIntf.h"

#include <utility>
#include <vector>

class IDpdDataObject : public virtual IDataObject {
public:
  virtual int32_t GetInterchangeID() const = 0;
  virtual void SetInterchangeID(int32_t id) = 0;
  virtual TDateTime GetTransmissionTime() const = 0;
  virtual void SetTransmissionTime(TDateTime time) = 0;
  virtual int32_t GetSegment() const = 0;
  virtual void SetSegment(int32_t segment) = 0;
  virtual QString GetFileNameOnly() const = 0;
  virtual void SetFileNameOnly(const QString& name) = 0;
};

class IDpdBulletin : public virtual IDpdDataObject {
public:
  // The bulletin's text, one line each; callers fill it.
  virtual TStrings& GetLines() = 0;
  // The first line that is not blank, trimmed, then "..." when any line follows it;
  // empty when every line is blank.
  virtual void GetSummary(QString& summary) const = 0;
};

// Base of the stored response records: the interchange control number and date of the
// received file, the segment the record came from, and the file's name.
class TDpdDataObject : public TDataObject, public virtual IDpdDataObject {
  ARVALE_CLASS(TDpdDataObject, TDataObject)
public:
  int32_t GetInterchangeID() const override { return m_interchangeID; }
  void SetInterchangeID(int32_t id) override { m_interchangeID = id; }
  TDateTime GetTransmissionTime() const override { return m_transmissionTime; }
  void SetTransmissionTime(TDateTime time) override { m_transmissionTime = time; }
  int32_t GetSegment() const override { return m_segment; }
  void SetSegment(int32_t segment) override { m_segment = segment; }
  QString GetFileNameOnly() const override { return m_fileNameOnly; }
  void SetFileNameOnly(const QString& name) override { m_fileNameOnly = name; }

private:
  int32_t m_interchangeID = 0;
  TDateTime m_transmissionTime = 0;
  int32_t m_segment = 0;
  QString m_fileNameOnly;
};

class TDpdBulletin : public TDpdDataObject, public virtual IDpdBulletin {
  ARVALE_CLASS(TDpdBulletin, TDpdDataObject)
public:
  TStrings& GetLines() override { return m_lines; }
  const TStrings& Lines() const { return m_lines; }
  // Copies the lines.
  void SetLines(const TStrings& lines) { m_lines.Assign(&lines); }
  void GetSummary(QString& summary) const override;

private:
  TStringList m_lines;
};

// The items of the code table; tells the table when items come or go, so that its
// look-up index is made again.
class TDpdRMUItems : public TCollection {
  ARVALE_CLASS(TDpdRMUItems, TCollection)
public:
  explicit TDpdRMUItems(std::function<void()> changed = {})
      : TCollection(TDpdRMUItem::StaticClass()), m_changed(std::move(changed)) {}

protected:
  void Notify(TCollectionItem* item, TCollectionNotification action) override;

private:
  std::function<void()> m_changed;
};

// The single table of response message codes.
class TDpdRMUTable : public TDpdDataObject, public virtual IDpdRMUTable {
  ARVALE_CLASS(TDpdRMUTable, TDpdDataObject)
public:
  static constexpr int32_t FixedID = 0x7FFFFFF6;

  TDpdRMUTable();

  int32_t GetID() const override { return FixedID; }

  const TDpdRMUItems& GetItems() const { return m_items; }
  // Copies the items (the stored property "Items").
  void SetItems(const TDpdRMUItems& items) { m_items.Assign(&items); }

  int32_t Count() override { return m_items.Count(); }
  void GetCode(int32_t index, QString& code) override;
  const TStrings& GetLinesAt(int32_t index) override;
  const TStrings& Find(const QString& code) override;
  void SetCode(const QString& code, const TStrings& lines) override;

private:
  using IndexEntry = std::pair<QString, TDpdRMUItem*>;  // upper-case code, item

  // Built on the first look-up after the items changed.
  const std::vector<IndexEntry>& index();
  TDpdRMUItem& itemAt(int32_t index);
  // Where the upper-case code is or would go in the index.
  std::vector<IndexEntry>::iterator lowerBound(const QString& upperCode);

  TDpdRMUItems m_items;
  std::vector<IndexEntry> m_index;
  bool m_indexBuilt = false;
  bool m_keepIndex = false;  // SetCode keeps the index in order itself
  const TStringList m_empty;
};

// The object as the table, or EInvalidCast "Interface not supported" for any other
// stored object (a damaged file may hold another class under the table's ID).
std::shared_ptr<IDpdRMUTable> AsDpdRMUTable(const std::shared_ptr<IDataObject>& object);
