#pragma once
// The object repository: TDataServer stores data objects in the object data file
// (DataFile.h) and keeps the key file beside it in step: the ID key (object ID to
// block position), the FreeSpace key (free block size to position) and, through the
// updaters of the stored classes, the property keys. It offers the data contract of
// the whole program (IDataServer), a wider one for updaters and the objects' save
// and delete hooks (IKeyedDataServer), and the file interface (IDataFile).
//
// Every operation runs on the caller's thread under the repository lock, the
// B-tree's re-entrant lock. A save outside an update bracket is durable when it
// returns (one sync); inside a bracket, the bracket's outermost end makes every save
// in it durable.

#include "platform/UserInteraction.h"
#include "store/BTree.h"
#include "store/BTreeStreams.h"
#include "store/DataFile.h"
#include "store/DataObjects.h"
#include "store/Keys.h"
#include "store/OperationLog.h"
#include "store/Updaters.h"

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TDataServer;

// The figures of the last key rebuild.
struct TRekeyStatistics {
  int objects = 0;     // object blocks indexed
  int freeBlocks = 0;  // free blocks entered in the FreeSpace key
  int skipped = 0;     // blocks that could not be read, left where they are
  int64_t milliseconds = 0;
  int blocks() const { return objects + freeBlocks + skipped; }
};

// Told of every object saved with notification and of every deleted ID.
class IServerObserver : public virtual IInterface {
public:
  virtual void ObjectSaved(const std::shared_ptr<IDataObject>& object) = 0;
  virtual void ObjectDeleted(int32_t id) = 0;
};

// Change kinds of the change event.
enum : uint8_t { ckAdded = 0, ckChanged = 1, ckDeleted = 2 };

class IDataServer;
// The change event: the data server, the object's ID, the change kind.
using TObjectChangedEvent = std::function<void(IDataServer* sender, int32_t id, uint8_t kind)>;
// Reindexing progress: the repository, position, maximum.
using TRekeyProgressEvent = std::function<void(TDataServer* sender, int64_t position, int64_t maximum)>;
// ForEachObject's callback: the repository, the object, its block's position and header.
using TForEachObjectCallback = std::function<void(const std::shared_ptr<IKeyedDataServer>& server,
                                                  const std::shared_ptr<IDataObject>& object, int64_t position,
                                                  const TBlockHeader& header)>;

class IDataServer : public virtual IInterface {
public:
  virtual TObjectChangedEvent GetOnObjectChanged() const = 0;
  virtual void SetOnObjectChanged(TObjectChangedEvent event) = 0;
  virtual int32_t NewID() = 0;
  // The object stored under the ID, or null.
  virtual std::shared_ptr<IDataObject> Load(int32_t id) = 0;
  // As Load, but "Object %d does not exist" when there is none.
  virtual std::shared_ptr<IDataObject> Get(int32_t id) = 0;
  virtual void Save(const std::shared_ptr<IDataObject>& object, bool notify) = 0;
  virtual void Delete(int32_t id) = 0;
  virtual int AddObserver(const std::shared_ptr<IServerObserver>& observer) = 0;
  virtual void RemoveObserver(const std::shared_ptr<IServerObserver>& observer) = 0;
  virtual void ForEachObject(bool ignoreErrors, const TForEachObjectCallback& callback) = 0;
  // The rows (object ID and key bytes) of a property key between two sets of values;
  // "Property key %s does not exist" for a name that is not one. dataRef is passed
  // to the key's search (-1: none); reserved is not used.
  virtual std::shared_ptr<IRawKeyData> QueryRawKeyData(const QString& name, const TConstArray& low,
                                                       const TConstArray& high, int32_t dataRef, int32_t reserved) = 0;
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;
};

class IKeyedDataServer : public virtual IDataServer {
public:
  virtual std::shared_ptr<IBTree> GetBTree() = 0;
  virtual std::shared_ptr<IKeyBindings> GetKeyBindings() = 0;
  virtual std::shared_ptr<TIntegerKey> GetIDKey() = 0;
  virtual std::shared_ptr<TIntegerKey> GetFreeSpaceKey() = 0;
  // The server key of that name (any case); "Server key %s does not exist".
  virtual std::shared_ptr<IKey> GetServerKey(const QString& name) = 0;
  virtual int64_t GetDataSize() = 0;
  virtual void RegisterUpdater(const std::shared_ptr<IUpdater>& updater, const TClassInfo& cls) = 0;
  // The object of the first entry matching the values (with atOrAfter: the first at
  // or after them), or null.
  virtual std::shared_ptr<IDataObject> FindByKey(const QString& name, const TConstArray& values, bool atOrAfter,
                                                 int32_t dataRef) = 0;
  // The object IDs of the entries equal to the values, in key order.
  virtual std::vector<int32_t> ListByKeyValues(const QString& name, const TConstArray& values, int32_t dataRef) = 0;
  // The object IDs from the first entry at or after the low values while the key is
  // not greater than the high values, in key order.
  virtual std::vector<int32_t> ListByKeyRange(const QString& name, const TConstArray& low, const TConstArray& high,
                                              int32_t dataRef, int32_t reserved) = 0;
  // Every data reference of a server key, in key order. The caller owns the list.
  virtual std::vector<int32_t> ListKeyIDs(const QString& name) = 0;
  virtual void ResetUpdaters() = 0;
  // Adds a key to the server keys under its binding's name.
  virtual void AddPropertyKey(const std::shared_ptr<IKey>& key) = 0;
  virtual void RemoveServerKey(const std::shared_ptr<IKey>& key) = 0;
};

class IDataFile : public virtual IInterface {
public:
  virtual QString GetFileName() const = 0;
  // Copies the whole data file, under the lock, to a temporary name beside the
  // target; syncs it and renames it into place. Missing folders are made.
  virtual void CopyTo(const QString& path) = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // Raises HighestID to the value; never lowers it, and never leaves it below the
  // highest ordinary ID stored. HighestID is durable when it returns, inside an update
  // bracket too (held or not): the IDs handed out so far are never handed out again,
  // whatever becomes of the bracket.
  virtual void SetHighestID(int32_t value) = 0;
  // Inside an update bracket: the changes from now to the outermost bracket's end are
  // held, so that AbandonUpdate can drop them all (the changes before are made durable
  // now). The end of the bracket makes them durable as it makes any.
  virtual void HoldUpdate() = 0;
  // Drops the held changes and ends every open bracket: after a kill, or at the next
  // open, the data file is as it was when HoldUpdate was called (HighestID stays as
  // raised, and the keys are rebuilt). The data server then refuses changes until it
  // is opened again. Raises EDataServerError when there is nothing held or the drop
  // cannot be written; the held changes then stand as a kill would leave them.
  virtual void AbandonUpdate() = 0;
};

class TDataServer : public virtual IKeyedDataServer,
                    public virtual IDataFile,
                    public std::enable_shared_from_this<TDataServer> {
public:
  // Creates a repository (or a descendant) and opens it: ReadSettings, then Open.
  template <class T = TDataServer, class... Args>
  static std::shared_ptr<T> Create(Args&&... args) {
    auto server = std::shared_ptr<T>(new T(std::forward<Args>(args)...));
    server->Initialize();
    return server;
  }
  // Closes the files. The destructor runs no override: a descendant whose Log or
  // Close should take part calls Close in its own destructor.
  ~TDataServer() override;

  // IDataServer
  TObjectChangedEvent GetOnObjectChanged() const override { return m_onObjectChanged; }
  void SetOnObjectChanged(TObjectChangedEvent event) override { m_onObjectChanged = std::move(event); }
  int32_t NewID() override;
  std::shared_ptr<IDataObject> Load(int32_t id) override;
  // Hands `use` the stream of the object stored under the ID, as Load reads it,
  // undecoded (empty when there is none): what the network server sends a client,
  // which decodes it. The view points into the file's read buffers: it is valid during
  // the call only, which runs under the lock.
  void ViewStream(int32_t id, const std::function<void(QByteArrayView)>& use);
  std::shared_ptr<IDataObject> Get(int32_t id) override;
  // Loads the objects stored under the IDs as Load does and hands each to `use` with
  // its ID, in the order their blocks lie in the data file, blocks close together
  // read with one read: a pass over many objects makes a system call for a run of
  // them, not for each. An ID with no object comes first, with a null object; one
  // whose object cannot be read comes with the error Load would raise (and a null
  // object). Runs under the lock; `use` must not change the repository.
  using TLoadedCallback =
      std::function<void(int32_t id, const std::shared_ptr<IDataObject>& object, const std::exception* error)>;
  void LoadInFileOrder(const std::vector<int32_t>& ids, const TLoadedCallback& use);
  // Blocks this close to the one before (from start to start) are read with it.
  static constexpr int64_t NearBlockBytes = 32 << 10;
  void Save(const std::shared_ptr<IDataObject>& object, bool notify) override;
  void Delete(int32_t id) override;
  int AddObserver(const std::shared_ptr<IServerObserver>& observer) override;
  void RemoveObserver(const std::shared_ptr<IServerObserver>& observer) override;
  void ForEachObject(bool ignoreErrors, const TForEachObjectCallback& callback) override;
  std::shared_ptr<IRawKeyData> QueryRawKeyData(const QString& name, const TConstArray& low, const TConstArray& high,
                                               int32_t dataRef, int32_t reserved) override;
  void BeginUpdate() override;
  void EndUpdate() override;

  // IKeyedDataServer
  std::shared_ptr<IBTree> GetBTree() override { return m_tree; }
  std::shared_ptr<IKeyBindings> GetKeyBindings() override { return m_bindings; }
  std::shared_ptr<TIntegerKey> GetIDKey() override { return m_idKey; }
  std::shared_ptr<TIntegerKey> GetFreeSpaceKey() override { return m_freeSpaceKey; }
  std::shared_ptr<IKey> GetServerKey(const QString& name) override;
  int64_t GetDataSize() override;
  void RegisterUpdater(const std::shared_ptr<IUpdater>& updater, const TClassInfo& cls) override;
  std::shared_ptr<IDataObject> FindByKey(const QString& name, const TConstArray& values, bool atOrAfter,
                                         int32_t dataRef) override;
  std::vector<int32_t> ListByKeyValues(const QString& name, const TConstArray& values, int32_t dataRef) override;
  std::vector<int32_t> ListByKeyRange(const QString& name, const TConstArray& low, const TConstArray& high,
                                      int32_t dataRef, int32_t reserved) override;
  std::vector<int32_t> ListKeyIDs(const QString& name) override;
  void ResetUpdaters() override;
  void AddPropertyKey(const std::shared_ptr<IKey>& key) override;
  void RemoveServerKey(const std::shared_ptr<IKey>& key) override;

  // IDataFile
  QString GetFileName() const override { return m_fileName; }
  void CopyTo(const QString& path) override;
  void Lock() override;
  void Unlock() override;
  void SetHighestID(int32_t value) override;
  void HoldUpdate() override;
  void AbandonUpdate() override;

  // TObjectDataFile::zeroUnusedSpace under the lock: zeros over every byte of the
  // data file outside block headers and live data, synced. Answers the bytes written.
  int64_t ZeroUnusedSpace(const std::function<void(int64_t position, int64_t size)>& progress = {});

  // Lets other threads read while a save outside a bracket waits for its sync: they
  // see the repository as it was before that save, which is applied (its block and
  // keys) only once it is durable. The owner that switches it on keeps its changes
  // to one thread at a time (a second writer coming in during the sync would mix its
  // change into the first's).
  void SetReadsDuringSync(bool on);

  int32_t GetHighestID() const { return m_dataFile.highestID(); }
  int GetUpdateDepth() const { return m_updateDepth.load(); }
  bool GetWriteChecksums() const { return m_writeChecksums; }
  bool GetServerLogging() const { return m_serverLogging; }
  TObjectDataFile& GetDataFile() { return m_dataFile; }
  const TRekeyStatistics& GetRekeyStatistics() const { return m_rekeyStatistics; }

  // The updater of the pair: the class of new, or of old when new is null.
  std::shared_ptr<IUpdater> LookupUpdater(const std::shared_ptr<IDataObject>& oldObject,
                                          const std::shared_ptr<IDataObject>& newObject);

  // Block-level operations (the lock held).
  void ReadBlock(int64_t position, TBlockHeader& header, std::shared_ptr<IDataObject>& object);
  // The object of the ID in the block at the position, as Load reads it.
  std::shared_ptr<IDataObject> LoadAt(int64_t position, int32_t id);
  void MarkBlockFree(int64_t position, int32_t blockSize);

protected:
  // env: the file layer (null: the real one). Use Create.
  TDataServer(const QString& dataFileName, TRekeyProgressEvent onProgress = {}, Env* env = nullptr);
  void Initialize();

  // The overridable operations, in the order of the class's slots.
  // Stages one positioned write of the change being built (the one write primitive).
  virtual void WriteAt(int64_t position, const QByteArray& buffer);
  virtual void Log(const QString& text);
  virtual void ReadSettings();
  virtual void OpenDataFile(const QString& fileName);
  virtual void CloseDataFile();
  virtual QString GetKeyFileName(const QString& dataFileName) const;
  // Called once the ID and FreeSpace keys exist and before any rekey: a descendant
  // defines its property keys here.
  virtual void DefineKeys();
  virtual void OpenKeyFile(const QString& keyFileName);
  virtual void CloseKeyFile();
  virtual void Open(const QString& dataFileName);
  virtual void Close();
  virtual void AfterSaveHook(const std::shared_ptr<IDataObject>& object);
  virtual void BeforeSaveHook(const std::shared_ptr<IDataObject>& object);
  virtual void BeforeDeleteHook(const std::shared_ptr<IDataObject>& object);
  virtual void Notify(const std::shared_ptr<IDataObject>& object, uint8_t kind);
  virtual bool ShowRekeyStatistics();
  // Rebuilds the keys from the data file (the key file is empty when this runs).
  virtual void Reindex();
  virtual void Progress(int64_t position, int64_t maximum);
  // After a rebuild: of the copies of an ID, the one with the highest revision stays
  // with its key entries; the others go to "DuplicateIDs.str" beside the data file.
  void MoveDuplicateIDs();

  // The operation log "SrvLog.dat" in the base folder (TOperationLog).
  void OpenOperationLog();
  void CloseOperationLog();
  void LogOperation(uint8_t operation, int32_t id, const std::shared_ptr<IDataObject>& object);

  std::shared_ptr<IKeyedDataServer> Self() { return shared_from_this(); }
  Env* GetEnv() const { return m_env; }

private:
  void PlaceBlock(QByteArray& buffer, int64_t oldPosition, int32_t id);
  void FlushDataFile();
  // Makes the tree and the ID and FreeSpace keys on the open key file, then the
  // descendant's keys (DefineKeys).
  void BindKeys();
  // Lets go of every key, the updaters that hold them and the tree.
  void DropKeys();
  int32_t HighestStoredID();
  IUpdaters& Updaters();
  // A key failure after the data file changed: the keys can no longer be trusted,
  // so the next open rebuilds them.
  void KeysDamaged();
  // The property key of that name; "Property key %s does not exist".
  IPropertyKey& PropertyKey(const QString& name);
  // The rebuild's scan over every block (the lock held, bulk mode on).
  void ScanBlocks();
  // Ends a rebuild that failed: drops what bulk mode had gathered.
  void AbandonRekeying() noexcept;
  void MoveDuplicate(int32_t id, const std::vector<int32_t>& positions);

  Env* m_env;
  // Key file.
  std::shared_ptr<TBTreeStream> m_pageServer;
  std::shared_ptr<TKeyBindings> m_bindings;
  std::shared_ptr<IBTree> m_tree;
  std::map<QString, std::shared_ptr<IKey>> m_serverKeys;  // by upper-case name
  std::map<QString, std::shared_ptr<IPropertyKey>> m_propertyKeys;  // the server keys that are property keys
  std::shared_ptr<TIntegerKey> m_idKey;
  std::shared_ptr<TIntegerKey> m_freeSpaceKey;
  // Data file.
  TObjectDataFile m_dataFile;
  QString m_fileName;
  TObjectChangedEvent m_onObjectChanged;
  std::shared_ptr<IUpdaters> m_updaters;
  std::vector<std::shared_ptr<IServerObserver>> m_observers;
  std::atomic<int> m_updateDepth{0};
  // Inside a bracket the key file's cache keeps up to this many released pages (4 MB
  // of 4 KB pages); the limit it had before is kept here meanwhile (0: not raised).
  static constexpr int BracketKeyCachePages = 1024;
  int m_idleLimitOutsideBracket = 0;
  void RaiseKeyCacheForBracket();
  bool m_writeChecksums = false;
  bool m_serverLogging = false;
  TRekeyProgressEvent m_onProgress;
  std::unique_ptr<IProgressWindow> m_progressWindow;
  int m_saving = 0;
  std::unique_ptr<TOperationLog> m_operationLog;
  TRekeyStatistics m_rekeyStatistics;
};
