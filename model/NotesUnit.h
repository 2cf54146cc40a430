#pragma once
// A patient's clinical notes: one stored container (TNotes) linked from the patient
// by NotesID and owned by it (ParentID), holding TNote items numbered inside it.

#include "store/DataObjects.h"

class INote : public virtual IInterface {
public:
  virtual TDateTime GetDateTime() const = 0;
  virtual void SetDateTime(TDateTime value) = 0;
  virtual int32_t GetStaffID() const = 0;
  virtual void SetStaffID(int32_t value) = 0;
  virtual QString GetNotes() const = 0;
  virtual void SetNotes(const QString& value) = 0;
  // The item's position in its container; -1 once it is out of it.
  virtual int32_t GetIndex() const = 0;
};

class INotes : public virtual ILinkedObject {
public:
  virtual int32_t NoteCount() const = 0;
  // EListError for an index outside the items.
  virtual std::shared_ptr<INote> GetNote(int32_t index) const = 0;
  // Always true: a loaded container is written back on every save of its patient.
  virtual bool IsModified() const = 0;
  // A new item stamped now, numbered LastID + 1.
  virtual std::shared_ptr<INote> AddNote() = 0;
  virtual void DeleteNote(int32_t index) = 0;
};

class TNote : public TLoadingItem, public virtual INote {
  ARVALE_CLASS(TNote, TLoadingItem)
public:
  int32_t GetID() const { return m_ID; }
  void SetID(int32_t value) { m_ID = value; }
  TDateTime GetDateTime() const override { return m_dateTime; }
  void SetDateTime(TDateTime value) override { m_dateTime = value; }
  int32_t GetStaffID() const override { return m_staffID; }
  void SetStaffID(int32_t value) override { m_staffID = value; }
  QString GetNotes() const override { return m_notes; }
  void SetNotes(const QString& value) override { m_notes = value; }
  int32_t GetIndex() const override { return TCollectionItem::GetIndex(); }

private:
  int32_t m_ID = 0;
  TDateTime m_dateTime = 0;
  int32_t m_staffID = 0;
  QString m_notes;
};

class TNotes : public TLinkedObject, public virtual INotes {
  ARVALE_CLASS(TNotes, TLinkedObject)
public:
  TCollection& GetItems() { return m_items; }
  const TCollection& GetItems() const { return m_items; }
  void SetItems(const TCollection& items) { m_items.Assign(&items); }
  int32_t GetLastID() const { return m_lastID; }
  void SetLastID(int32_t value) { m_lastID = value; }

  int32_t NoteCount() const override { return m_items.Count(); }
  std::shared_ptr<INote> GetNote(int32_t index) const override;
  bool IsModified() const override { return true; }
  std::shared_ptr<INote> AddNote() override;
  void DeleteNote(int32_t index) override { m_items.Delete(index); }

  // LastID is at least the highest item ID (notes are not renumbered).
  void Loaded() override;

private:
  TCollection m_items{TNote::StaticClass()};
  int32_t m_lastID = 0;
};
