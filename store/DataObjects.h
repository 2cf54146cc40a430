#pragma once
// Data objects: everything the program stores is a TDataObject, a streaming
// container whose stored state is its published properties, the binary properties
// its class defines and the components it owns. It is handed around as a shared
// IDataObject reference.

#include "store/ComponentStream.h"
#include "store/StreamingContainer.h"

#include <QIODevice>
#include <memory>

// Every interface derives from IInterface; asking an object for another interface
// is std::dynamic_pointer_cast.
class IInterface {
public:
  virtual ~IInterface() = default;
};

// The repository's wider interface, handed to the save and delete hooks and to the
// updaters; declared with the repository.
class IKeyedDataServer;
class TDataObject;

// The importer's reader (the PASO importer implements it).
class IImportReader : public virtual IInterface {
public:
  // False at the end of the record; otherwise reads the next type byte and name.
  virtual bool ReadPropertyHeader(uint8_t& type, QString& name) = 0;
  // Reads one value into the published property of that name ("No such property
  // %s.%s" when the class has none).
  virtual void ReadProperty(TPersistent& object, uint8_t type, const QString& name) = 0;
  virtual void ReadValue(uint8_t type, const QString& name, TPersistent& object,
                         const TPropInfo& prop) = 0;
  // Every remaining property of the current record.
  virtual void ReadProperties(TPersistent& object) = 0;
  virtual void Execute() = 0;
};

// Offered by the data objects the importer may create.
class IImport : public virtual IInterface {
public:
  virtual bool IsWanted() = 0;
  virtual void Import(const std::shared_ptr<IImportReader>& reader) = 0;
};

class IDataObject : public virtual IInterface {
public:
  virtual int32_t GetID() const = 0;
  virtual void SetID(int32_t id) = 0;
  virtual int32_t GetRevision() const = 0;
  virtual void IncRevision() = 0;
  virtual void BeforeSave(const std::shared_ptr<IKeyedDataServer>& server) = 0;
  virtual void AfterSave(const std::shared_ptr<IKeyedDataServer>& server) = 0;
  virtual void BeforeDelete(const std::shared_ptr<IKeyedDataServer>& server) = 0;
  virtual void AfterDelete(const std::shared_ptr<IKeyedDataServer>& server) = 0;
  // The object as a root component stream.
  virtual void SaveToStream(QIODevice& stream) = 0;
  // The object as one nested component of what the writer is writing.
  virtual void WriteToWriter(TWriter& writer) = 0;
  virtual TDataObject* GetObject() = 0;
  virtual QString GetClassName() const = 0;
  // A deep copy: a new unowned object with the same ID, revision and properties and
  // its own copies of the owned components.
  virtual std::shared_ptr<IDataObject> Clone() = 0;
  // ID and revision back to 0: the next save stores a new record.
  virtual void Reset() = 0;
};

class ILinkedObject : public virtual IDataObject {
public:
  virtual int32_t GetLinkID() const = 0;
  virtual void SetLinkID(int32_t id) = 0;
};

class IDataList : public virtual IDataObject {
public:
  // Walks the list's contents with a visitor (the fee-scale tree's visitor).
  virtual void Accept(const std::shared_ptr<IInterface>& visitor) = 0;
};

// A streaming container whose lifetime is that of its shared references.
class TInterfacedContainer : public TStreamingContainer, public virtual IInterface {
  ARVALE_CLASS(TInterfacedContainer, TStreamingContainer)
};

class TDataObject : public TInterfacedContainer, public virtual IDataObject {
  ARVALE_CLASS(TDataObject, TInterfacedContainer)
public:
  // The object itself (the repository picks the class's updater by it).
  TDataObject* GetObject() override { return this; }
  // The ID field; single-instance classes return their fixed ID.
  int32_t GetID() const override { return m_ID; }
  void SetID(int32_t id) override { m_ID = id; }
  int32_t GetRevision() const override { return m_Revision; }
  void SetRevision(int32_t revision) { m_Revision = revision; }
  void IncRevision() override { ++m_Revision; }

  void BeforeSave(const std::shared_ptr<IKeyedDataServer>& server) override;
  void AfterSave(const std::shared_ptr<IKeyedDataServer>& server) override;
  void BeforeDelete(const std::shared_ptr<IKeyedDataServer>& server) override;
  void AfterDelete(const std::shared_ptr<IKeyedDataServer>& server) override;
  // Reads the object's properties from the import reader (all remaining ones).
  virtual void Import(const std::shared_ptr<IImportReader>& reader);
  virtual bool IsWanted() { return true; }

  void SaveToStream(QIODevice& stream) override;
  void WriteToWriter(TWriter& writer) override;
  QString GetClassName() const override;
  // Raises EInvalidCast "Invalid class typecast" when the stream reads back as
  // something other than a data object.
  std::shared_ptr<IDataObject> Clone() override;
  void Reset() override;

  // The object as a root stream.
  QByteArray SaveToBytes() const;

private:
  int32_t m_ID = 0;
  int32_t m_Revision = 0;
};

class TLinkedObject : public TDataObject, public virtual ILinkedObject {
  ARVALE_CLASS(TLinkedObject, TDataObject)
public:
  int32_t GetLinkID() const override { return m_ParentID; }
  void SetLinkID(int32_t id) override { m_ParentID = id; }

private:
  int32_t m_ParentID = 0;
};

// A collection item that is shared with its collection: an outside reference keeps
// it alive after the collection is gone.
class TLoadingItem : public TCollectionItem, public virtual IInterface {
  ARVALE_CLASS(TLoadingItem, TCollectionItem)
};

class TIDItem : public TLoadingItem {
  ARVALE_CLASS(TIDItem, TLoadingItem)
public:
  virtual int32_t GetID() const { return m_ID; }
  void SetID(int32_t id) { m_ID = id; }

private:
  int32_t m_ID = 0;
};

// Orders items by ascending ID: negative, zero or positive (no overflow).
int CompareIDItems(const TIDItem& a, const TIDItem& b);

// Reads a root stream that must hold a data object (EInvalidCast otherwise).
std::shared_ptr<TDataObject> DataObjectFromBytes(QByteArrayView bytes);
