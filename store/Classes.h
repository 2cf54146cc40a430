#pragma once
// The class library's streamable bases, as the stored classes use them:
// TPersistent, TComponent (owner and owned components), TCollection with its items,
// string lists, and the process-wide class registry that the stream reader finds
// classes in.
//
// Objects are made with std::make_shared (TClassInfo::Create does) and referred to
// by std::shared_ptr. An owner holds its owned components, a collection its items;
// either may also be held from outside, and then outlives its owner (whose back
// pointer it loses).

#include "platform/Exceptions.h"
#include "store/TypInfo.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TReader;
class TWriter;

// The class library's range error: an index or ordinal outside what a type holds.
ARVALE_DECLARE_EXCEPTION(ERangeError, Exception);
// A file that cannot be opened for reading: "Cannot open file \"%s\". %s".
ARVALE_DECLARE_EXCEPTION(EFOpenError, EStreamError);
class TComponent;
class TCollection;

// What TPersistent::DefineProperties hands its extra, class-defined properties to:
// the reader (which calls the matching read routine) or the writer (which writes
// each property whose hasData is true).
class TFiler {
public:
  virtual ~TFiler();
  // A property written with the writer's value routines (a list, a string ...).
  virtual void DefineProperty(const char* name, const std::function<void(TReader&)>& read,
                              const std::function<void(TWriter&)>& write, bool hasData) = 0;
  // A block of bytes ("Counters"): read gets exactly the stored bytes; write appends
  // the bytes to store.
  virtual void DefineBinaryProperty(const char* name,
                                    const std::function<void(QByteArrayView)>& read,
                                    const std::function<void(QByteArray&)>& write,
                                    bool hasData) = 0;
};

class TPersistent : public std::enable_shared_from_this<TPersistent> {
public:
  TPersistent();
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent();

  static const TClassInfo& StaticClass();
  virtual const TClassInfo& ClassType() const { return StaticClass(); }
  const QByteArray& ClassName() const { return ClassType().Name(); }
  bool InheritsFrom(const TClassInfo& cls) const { return ClassType().InheritsFrom(cls); }

  // Copies the source's state; the default asks the source (AssignTo), which refuses
  // with "Cannot assign a %s to a %s" (EConvertError).
  virtual void Assign(const TPersistent* source);
  // Extra properties the class stores itself (binary blocks, nested lists).
  virtual void DefineProperties(TFiler& filer);

protected:
  virtual void AssignTo(TPersistent* dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

class TComponent : public TPersistent {
  ARVALE_CLASS(TComponent, TPersistent)
public:
  TComponent();
  ~TComponent() override;

  const QString& GetName() const { return m_name; }
  void SetName(const QString& name) { m_name = name; }
  int32_t GetTag() const { return m_tag; }
  void SetTag(int32_t tag) { m_tag = tag; }

  TComponent* GetOwner() const { return m_owner; }
  int ComponentCount() const { return static_cast<int>(m_components.size()); }
  // Raises EListError for an index out of range.
  TComponent* Components(int index) const;
  std::shared_ptr<TComponent> ComponentPtr(int index) const;
  // Appends a component to this owner's list (taking it from its current owner);
  // already there: nothing. A component cannot own one of its owners.
  void InsertComponent(const std::shared_ptr<TComponent>& component);
  // Removes it from this owner's list; nothing when it is not there.
  void RemoveComponent(TComponent* component);
  int IndexOfComponent(const TComponent* component) const;

  // The components written as this component's children, in order (none here).
  virtual void GetChildren(const std::function<void(TComponent&)>& proc) const;
  virtual bool HasParent() const { return false; }
  virtual TComponent* GetParentComponent() const { return nullptr; }
  // The reader hands each child to the component it was written under; the
  // default makes that component its owner.
  virtual void SetParentComponent(TComponent* parent);
  // Called by the reader once the whole stream has been read, for every component
  // it made, in the order they were read: a component finishes itself here.
  virtual void Loaded() {}

private:
  QString m_name;
  int32_t m_tag = 0;
  TComponent* m_owner = nullptr;
  std::vector<std::shared_ptr<TComponent>> m_components;
};

class TCollectionItem : public TPersistent {
  ARVALE_CLASS(TCollectionItem, TPersistent)
public:
  TCollectionItem();
  ~TCollectionItem() override;

  // The collection holding the item; nullptr once it has been taken out or its
  // collection is gone.
  TCollection* GetCollection() const { return m_collection; }
  int GetIndex() const;

  // From an item of the same class (or a subclass): copies its published properties.
  void Assign(const TPersistent* source) override;

private:
  friend class TCollection;
  TCollection* m_collection = nullptr;
};

enum class TCollectionNotification { Added, Extracting, Deleting };

class TCollection : public TPersistent {
  ARVALE_CLASS(TCollection, TPersistent)
public:
  explicit TCollection(const TClassInfo& itemClass = TCollectionItem::StaticClass());
  ~TCollection() override;

  const TClassInfo& ItemClass() const { return *m_itemClass; }
  int Count() const { return static_cast<int>(m_items.size()); }
  // Raises EListError "List index out of bounds (%d)" for an index out of range.
  TCollectionItem* Items(int index) const;
  // The item as a shared reference, which keeps it alive after the collection.
  std::shared_ptr<TCollectionItem> ItemPtr(int index) const;
  template <class T>
  T* ItemAs(int index) const { return static_cast<T*>(Items(index)); }

  // A new item of the item class at the end.
  TCollectionItem* Add();
  // Appends an item made elsewhere (it must be of the item class).
  void AddItem(const std::shared_ptr<TCollectionItem>& item);
  TCollectionItem* Insert(int index);
  void Delete(int index);
  void Clear();
  // Moves an item to another place.
  void Move(int from, int to);

  // Copies the items of another collection: each a new item with its properties.
  void Assign(const TPersistent* source) override;

  void BeginUpdate() { ++m_updateCount; }
  void EndUpdate();
  int UpdateCount() const { return m_updateCount; }

protected:
  // Called after a change to the items (item: the one changed, or nullptr for many),
  // unless an update bracket is open.
  virtual void Update(TCollectionItem* item);
  virtual void Notify(TCollectionItem* item, TCollectionNotification action);
  void Changed();

private:
  void checkIndex(int index) const;
  const TClassInfo* m_itemClass;
  std::vector<std::shared_ptr<TCollectionItem>> m_items;
  int m_updateCount = 0;
};

// A list of text lines. Stored as the class library stores string lists: the
// property "<Name>.Strings", a list of strings, left out when empty.
class TStrings : public TPersistent {
  ARVALE_CLASS(TStrings, TPersistent)
public:
  virtual int Count() const = 0;
  virtual QString Get(int index) const = 0;
  virtual void Put(int index, const QString& text) = 0;
  virtual void Insert(int index, const QString& text) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  int Add(const QString& text);
  QStringList ToStringList() const;

  // The lines as one text, each followed by CR LF.
  QString GetText() const;
  // Replaces the lines by those of the text: a line ends at CR LF, CR or LF; a final
  // break adds no line. Every other character, NUL included, stays in its line.
  void SetText(QStringView text);
  // The lines as a file: their text in Windows-1252 bytes, and back.
  QByteArray GetTextBytes() const;
  void SetTextBytes(QByteArrayView bytes);
  // Reads the file's lines (EFOpenError when it cannot be read; the lines are then
  // as they were).
  void LoadFromFile(const QString& fileName);
  // Replaces the file by the lines through the atomic rewrite (EFileError when it
  // fails; the file is then as it was).
  void SaveToFile(const QString& fileName) const;

  void Assign(const TPersistent* source) override;
  void DefineProperties(TFiler& filer) override;
};

class TStringList : public TStrings {
  ARVALE_CLASS(TStringList, TStrings)
public:
  TStringList() = default;
  explicit TStringList(QStringList lines) : m_lines(std::move(lines)) {}

  int Count() const override { return static_cast<int>(m_lines.size()); }
  QString Get(int index) const override;
  void Put(int index, const QString& text) override;
  void Insert(int index, const QString& text) override;
  void Delete(int index) override;
  void Clear() override { m_lines.clear(); }
  const QStringList& Lines() const { return m_lines; }

private:
  void checkIndex(int index) const;
  QStringList m_lines;
};

// ---------------------------------------------------------------------------
// Class registry: the classes the stream reader can create, by name.

// Registers classes so that streams naming them can be read; registering a class
// again does nothing; another class under a taken name raises EFilerError.
void RegisterClass(const TClassInfo& cls);
void RegisterClasses(std::initializer_list<const TClassInfo*> classes);
// A second name under which a registered class is read ("TPatient"). Objects are
// always written under their own class name.
void RegisterClassAlias(const TClassInfo& cls, const char* alias);
void UnRegisterClass(const TClassInfo& cls);
// The class registered under the name or alias (case ignored); nullptr when none.
const TClassInfo* GetClass(QByteArrayView name);
// As GetClass, but raises EClassNotFound "Class %s not found".
const TClassInfo& FindClass(QByteArrayView name);
// Every registered class once (aliases left out), ordered by name.
std::vector<const TClassInfo*> RegisteredClasses();

// Raises the class library's list-index error "List index out of bounds (%d)".
[[noreturn]] void ListIndexError(int index);

// Deletes every object of a list of owned pointers, then the list; nothing for a
// null list.
template <typename List>
void FreeListAndObjects(List*& list) {
  if (!list) return;
  for (auto* object : *list) delete object;
  delete list;
  list = nullptr;
}
