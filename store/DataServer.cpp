#include "store/DataServer.h"

#include "platform/Registry.h"
#include "platform/ScopedLock.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>


namespace {

// Sequential read-ahead of the data file for a scope.
class SequentialReads {
public:
  explicit SequentialReads(TObjectDataFile& file) : m_file(file) { m_file.setSequentialReads(true); }
  ~SequentialReads() { m_file.setSequentialReads(false); }

private:
  TObjectDataFile& m_file;
};

QString keyName(const QString& name) { return name.toUpper(); }

}  // namespace

TDataServer::TDataServer(const QString& dataFileName, TRekeyProgressEvent onProgress, Env* env)
    : m_env(env ? env : Env::defaultEnv()), m_dataFile(m_env), m_fileName(dataFileName),
      m_onProgress(std::move(onProgress)) {}

void TDataServer::Initialize() {
  ReadSettings();
  Open(m_fileName);
}

TDataServer::~TDataServer() {
  m_updaters.reset();
  m_observers.clear();
  m_propertyKeys.clear();
  m_serverKeys.clear();
  try {
    Close();
  } catch (const std::exception& e) {
    // The data file's journal stays behind and the next open replays it; the key
    // file stays dirty and is rebuilt.
    Log(QStringLiteral("Closing DataServer failed: %1").arg(QString::fromUtf8(e.what())));
  }
  try {
    CloseOperationLog();
  } catch (const std::exception& e) {
    Log(QStringLiteral("Closing the operation log failed: %1").arg(QString::fromUtf8(e.what())));
  }
}

// --- Overridable operations --------------------------------------------------------

void TDataServer::WriteAt(int64_t position, const QByteArray& buffer) { m_dataFile.stageWrite(position, buffer); }

void TDataServer::Log(const QString&) {}

void TDataServer::ReadSettings() {
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Settings"))) {
    m_serverLogging = registry.ReadBool(QStringLiteral("ServerLogging"), false);
    m_writeChecksums = registry.ReadBool(QStringLiteral("WriteChecksums"), false);
  }
  m_dataFile.setWriteChecksums(m_writeChecksums);
  if (m_serverLogging) OpenOperationLog();
}

void TDataServer::OpenDataFile(const QString& fileName) { m_dataFile.open(fileName); }

void TDataServer::CloseDataFile() { m_dataFile.close(); }

QString TDataServer::GetKeyFileName(const QString& dataFileName) const {
  const QFileInfo info(dataFileName);
  const QString base = info.suffix().isEmpty() ? dataFileName : dataFileName.left(dataFileName.size() - info.suffix().size() - 1);
  return base + QStringLiteral(".key");
}

void TDataServer::DefineKeys() {}

void TDataServer::OpenKeyFile(const QString& keyFileName) {
  CloseKeyFile();
  bool existed = m_env->fileExists(keyFileName);
  try {
    m_pageServer = TBTreeStream::Open(m_env, keyFileName);
    m_bindings = TKeyBindings::LoadFromBytes(m_pageServer->ReadInfo());
  } catch (const EBTreeError& e) {
    // The key file holds nothing that the data file does not: one that cannot be
    // read (not a key file, an unreadable bindings table) is made again and rebuilt.
    Log(QStringLiteral("Key file unreadable - rekeying (%1)").arg(e.message()));
    m_pageServer.reset();
    m_env->removeFile(keyFileName);
    m_pageServer = TBTreeStream::Open(m_env, keyFileName);
    m_bindings = std::make_shared<TKeyBindings>();
    existed = false;  // logged once, above
  }
  // A clean key file holds a binding of the same type and width for every key
  // defined now. One made before a key was added would give that key an empty tree
  // beside objects already stored, and one whose key changed its width cannot be
  // read by it: either is made again and rebuilt.
  const int storedBindings = m_bindings->GetCount();
  QString mismatch;
  try {
    BindKeys();
    if (m_pageServer->GetClean() && m_bindings->GetCount() > storedBindings)
      mismatch = QStringLiteral("Key file lacks the key %1").arg(m_bindings->GetItem(storedBindings)->GetName());
  } catch (const EBTreeError& e) {
    // Only a stored binding can disagree with a key; without one the fault is the
    // keys' own, and the open fails.
    if (storedBindings == 0) throw;
    mismatch = QStringLiteral("Key file does not match the keys (%1)").arg(e.message());
  }
  if (!mismatch.isEmpty()) {
    Log(mismatch + QStringLiteral(" - rekeying"));
    DropKeys();
    m_pageServer.reset();
    m_env->removeFile(keyFileName);
    m_pageServer = TBTreeStream::Open(m_env, keyFileName);
    m_bindings = std::make_shared<TKeyBindings>();
    existed = false;  // logged once, above
    BindKeys();
  }
  if (!m_pageServer->GetClean()) {
    if (existed) Log(QStringLiteral("Key file dirty - rekeying"));
    Reindex();
  }
  m_pageServer->SetClean(true);
}

void TDataServer::BindKeys() {
  m_tree = std::make_shared<TBTree>(m_pageServer);
  m_idKey = std::make_shared<TIntegerKey>(m_tree, m_bindings, QStringLiteral("ID"));
  m_freeSpaceKey = std::make_shared<TIntegerKey>(m_tree, m_bindings, QStringLiteral("FreeSpace"));
  DefineKeys();
}

void TDataServer::DropKeys() {
  m_updaters.reset();
  m_propertyKeys.clear();
  m_serverKeys.clear();
  m_idKey.reset();
  m_freeSpaceKey.reset();
  m_tree.reset();
}

void TDataServer::CloseKeyFile() {
  if (!m_pageServer) return;
  std::shared_ptr<TBTreeStream> pageServer = std::move(m_pageServer);
  try {
    pageServer->WriteInfo(m_bindings->SaveToBytes());
  } catch (...) {
    pageServer->SetClean(false);
    m_idKey.reset();
    m_freeSpaceKey.reset();
    m_tree.reset();
    m_bindings.reset();
    throw;
  }
  m_idKey.reset();
  m_freeSpaceKey.reset();
  m_tree.reset();
  pageServer->Close();
  m_bindings.reset();
}

void TDataServer::Open(const QString& dataFileName) {
  Log(QStringLiteral("Opening DataServer"));
  m_fileName = dataFileName;
  OpenDataFile(dataFileName);
  // The key file opened clean stays so on disk until the first change to the data
  // file: that marks it dirty, durably, before the change can be.
  m_dataFile.setBeforeChange([this] {
    if (m_pageServer) m_pageServer->MarkDirtyOnDisk();
  });
  const QString keyFileName = GetKeyFileName(dataFileName);
  // The data file was not closed: what its journal replayed or cut off is not in
  // the keys, so they are built again.
  if (m_dataFile.recovered()) m_env->removeFile(keyFileName);
  OpenKeyFile(keyFileName);
  // The ID key may know a higher ordinary ID than the header (a header lost with an
  // old file): HighestID never goes below a stored ID.
  const int32_t highest = HighestStoredID();
  if (highest > m_dataFile.highestID()) m_dataFile.setHighestID(highest);
  Log(QStringLiteral("Opened DataServer"));
}

void TDataServer::Close() {
  if (!m_dataFile.isOpen() && !m_pageServer) return;
  Log(QStringLiteral("Closing DataServer"));
  // The data file is made durable before the key file says it is clean.
  if (m_dataFile.isOpen()) {
    try {
      m_dataFile.setInUpdate(false);
      m_dataFile.flushAll();
    } catch (...) {
      if (m_pageServer) m_pageServer->SetClean(false);
      try {
        CloseKeyFile();
      } catch (...) {
      }
      m_dataFile.close();
      throw;
    }
  }
  CloseKeyFile();
  CloseDataFile();
  Log(QStringLiteral("Closed DataServer"));
}

void TDataServer::AfterSaveHook(const std::shared_ptr<IDataObject>& object) { object->AfterSave(Self()); }

void TDataServer::BeforeSaveHook(const std::shared_ptr<IDataObject>& object) { object->BeforeSave(Self()); }

void TDataServer::BeforeDeleteHook(const std::shared_ptr<IDataObject>& object) { object->BeforeDelete(Self()); }

void TDataServer::Notify(const std::shared_ptr<IDataObject>& object, uint8_t kind) {
  if (kind == ckDeleted) object->AfterDelete(Self());
  const int32_t id = object->GetID();
  if (m_onObjectChanged) m_onObjectChanged(this, id, kind);
  // The count is taken once; an observer that removes others shortens the walk.
  const size_t count = m_observers.size();
  for (size_t i = 0; i < count && i < m_observers.size(); ++i) {
    const std::shared_ptr<IServerObserver> observer = m_observers[i];
    if (kind == ckDeleted) observer->ObjectDeleted(id);
    else observer->ObjectSaved(object);
  }
}

bool TDataServer::ShowRekeyStatistics() { return true; }

void TDataServer::Progress(int64_t position, int64_t maximum) {
  if (m_onProgress) {
    m_onProgress(this, position, maximum);
    return;
  }
  if (position < maximum) {
    if (!m_progressWindow) {
      m_progressWindow = UserInteraction::current()->CreateProgressWindow(QStringLiteral("Reindexing Object Repository"));
      m_progressWindow->SetMax(static_cast<int>(std::min<int64_t>(maximum, INT32_MAX)));
    }
    m_progressWindow->SetPosition(static_cast<int>(std::min<int64_t>(position, INT32_MAX)));
  } else {
    m_progressWindow.reset();
  }
}

// --- IDataServer -------------------------------------------------------------------

int32_t TDataServer::NewID() {
  const int32_t id = m_dataFile.newID();
  // Within a save the new value is written with the object's block.
  if (m_saving == 0) {
    m_dataFile.setInUpdate(m_updateDepth.load() > 0);
    m_dataFile.commit();
  }
  return id;
}

void TDataServer::ReadBlock(int64_t position, TBlockHeader& header, std::shared_ptr<IDataObject>& object) {
  object.reset();
  // Decoded where the file's bytes lie: decoding reads nothing else of the file.
  QByteArrayView stream;
  if (!m_dataFile.viewBlock(position, header, stream)) return;
  try {
    object = DataObjectFromBytes(stream);
  } catch (const Exception& e) {
    throw EDataServerError(QStringLiteral("The object at position %1 of %2 cannot be read: %3")
                               .arg(position).arg(m_fileName, e.message()));
  }
}

std::shared_ptr<IDataObject> TDataServer::Load(int32_t id) {
  ScopedLock<TDataServer> lock(*this);
  const int32_t position = m_idKey->Find(id, -1, false);
  if (position == -1) return nullptr;
  return LoadAt(position, id);
}

std::shared_ptr<IDataObject> TDataServer::LoadAt(int64_t position, int32_t id) {
  TBlockHeader header;
  std::shared_ptr<IDataObject> object;
  ReadBlock(position, header, object);
  if (!object) return nullptr;
  if (object->GetID() != id)
    throw EDataServerError(QStringLiteral("Request to load object %1 resulted in object %2").arg(id).arg(object->GetID()));
  return object;
}

void TDataServer::LoadInFileOrder(const std::vector<int32_t>& ids, const TLoadedCallback& use) {
  ScopedLock<TDataServer> lock(*this);
  std::vector<std::pair<int64_t, int32_t>> blocks;  // position (-1: none), ID
  blocks.reserve(ids.size());
  for (int32_t id : ids) blocks.emplace_back(m_idKey->Find(id, -1, false), id);
  std::sort(blocks.begin(), blocks.end());
  size_t next = 0;
  for (; next < blocks.size() && blocks[next].first == -1; ++next) use(blocks[next].second, nullptr, nullptr);
  while (next < blocks.size()) {
    // A run of blocks each near the one before, read at once as far as the last one's
    // neighbourhood (a larger last block reads the rest itself); a block alone is read
    // as Load reads it.
    const int64_t first = blocks[next].first;
    size_t end = next + 1;
    while (end < blocks.size() && blocks[end].first - blocks[end - 1].first <= NearBlockBytes &&
           blocks[end].first + NearBlockBytes - first <= TObjectDataFile::ReadAheadLimit)
      ++end;
    if (end - next > 1) {
      try {
        m_dataFile.readAhead(first, blocks[end - 1].first + NearBlockBytes);
      } catch (const EDataServerError&) {
        // The reads of the run's blocks report what is wrong, each for its object.
      }
    }
    for (; next < end; ++next) {
      const auto [position, id] = blocks[next];
      std::shared_ptr<IDataObject> object;
      try {
        object = LoadAt(position, id);
      } catch (const std::exception& e) {
        use(id, nullptr, &e);
        continue;
      }
      use(id, object, nullptr);
    }
  }
}

void TDataServer::ViewStream(int32_t id, const std::function<void(QByteArrayView)>& use) {
  ScopedLock<TDataServer> lock(*this);
  const int32_t position = m_idKey->Find(id, -1, false);
  TBlockHeader header;
  QByteArrayView stream;
  if (position != -1 && !m_dataFile.viewBlock(position, header, stream)) stream = {};
  use(stream);
}

std::shared_ptr<IDataObject> TDataServer::Get(int32_t id) {
  ScopedLock<TDataServer> lock(*this);
  std::shared_ptr<IDataObject> object = Load(id);
  if (!object) throw EDataServerError(QStringLiteral("Object %1 does not exist").arg(id));
  return object;
}

void TDataServer::PlaceBlock(QByteArray& buffer, int64_t oldPosition, int32_t id) {
  const TBlockPlacement placed =
      m_dataFile.placeBlock(buffer, oldPosition, [this](int64_t position, const QByteArray& bytes) { WriteAt(position, bytes); });
  m_dataFile.setInUpdate(m_updateDepth.load() > 0);
  m_dataFile.commit();
  // The block is written (durable outside a bracket); now the keys follow it.
  try {
    if (placed.moved) {
      m_freeSpaceKey->Insert(placed.oldBlockSize, static_cast<int32_t>(placed.oldPosition));
      m_idKey->Delete(id, static_cast<int32_t>(placed.oldPosition));
    }
    if (placed.moved || oldPosition == -1) m_idKey->Insert(id, static_cast<int32_t>(placed.position));
    if (placed.split) m_freeSpaceKey->Insert(placed.splitSize, static_cast<int32_t>(placed.splitPosition));
  } catch (...) {
    KeysDamaged();
    throw;
  }
}

void TDataServer::Save(const std::shared_ptr<IDataObject>& object, bool notify) {
  ScopedLock<TDataServer> lock(*this);
  struct SavingScope {
    int& depth;
    explicit SavingScope(int& d) : depth(d) { ++depth; }
    ~SavingScope() { --depth; }
  } saving(m_saving);
  LogOperation(soSave, object->GetID(), object);

  // The old version, when there is one.
  int64_t oldPosition = -1;
  TBlockHeader oldHeader;
  std::shared_ptr<IDataObject> oldObject;
  if (object->GetRevision() > 0 || object->GetID() != 0) {
    const int32_t found = m_idKey->Find(object->GetID(), -1, false);
    if (found != -1) {
      ReadBlock(found, oldHeader, oldObject);
      if (oldObject) oldPosition = found;
    }
  }
  const std::shared_ptr<IUpdater> updater = LookupUpdater(oldObject, object);
  if (object->GetID() == 0) object->SetID(NewID());
  else m_dataFile.noteID(object->GetID());
  BeforeSaveHook(object);
  updater->BeforeSave(Self(), oldObject, object);
  object->IncRevision();

  // The block: header, stream, room for the checksum.
  TBlockHeader header = m_dataFile.blockHeaderFor(oldPosition != -1 ? &oldHeader : nullptr);
  QByteArray block(TBlockHeader::Size, '\0');
  TWriter writer(block);
  writer.WriteRootComponent(*object->GetObject());
  if (header.hasChecksum()) block.append(4, '\0');
  header.DataLength = static_cast<int32_t>(block.size() - TBlockHeader::Size);
  header.encode(block.data());
  try {
    PlaceBlock(block, oldPosition, object->GetID());
  } catch (...) {
    m_dataFile.discard();
    throw;
  }
  try {
    updater->UpdateKeys(Self(), oldObject, object);
    updater->AfterSave(Self(), oldObject, object);
  } catch (const EAbort&) {
    throw;
  } catch (...) {
    KeysDamaged();
    throw;
  }
  if (notify) Notify(object, object->GetRevision() == 1 ? ckAdded : ckChanged);
  AfterSaveHook(object);
  FlushDataFile();
}

void TDataServer::Delete(int32_t id) {
  ScopedLock<TDataServer> lock(*this);
  LogOperation(soDelete, id, nullptr);
  const int32_t position = m_idKey->Find(id, -1, false);
  if (position == -1) return;
  TBlockHeader header;
  std::shared_ptr<IDataObject> object;
  ReadBlock(position, header, object);
  if (!object) return;
  BeforeDeleteHook(object);
  try {
    // Entries half removed can no longer be trusted either.
    LookupUpdater(object, nullptr)->UpdateKeys(Self(), object, nullptr);
    MarkBlockFree(position, header.BlockSize);
    m_idKey->Delete(id, position);
  } catch (...) {
    KeysDamaged();
    throw;
  }
  FlushDataFile();
  Notify(object, ckDeleted);
}

void TDataServer::MarkBlockFree(int64_t position, int32_t blockSize) {
  m_dataFile.markBlockFree(position, [this](int64_t at, const QByteArray& bytes) { WriteAt(at, bytes); });
  m_dataFile.setInUpdate(m_updateDepth.load() > 0);
  m_dataFile.commit();
  m_freeSpaceKey->Insert(blockSize, static_cast<int32_t>(position));
}

void TDataServer::FlushDataFile() {
  m_dataFile.setInUpdate(m_updateDepth.load() > 0);
  if (m_updateDepth.load() > 0) RaiseKeyCacheForBracket();
  m_dataFile.flush();
}

void TDataServer::RaiseKeyCacheForBracket() {
  // A run of saves touches the path of every key it adds to; with the cache between
  // brackets those pages are written and read back over and over. The bracket's end
  // writes the surplus back.
  if (m_idleLimitOutsideBracket != 0 || !m_pageServer) return;
  m_idleLimitOutsideBracket = m_pageServer->GetIdleLimit();
  m_pageServer->SetIdleLimit(std::max(m_idleLimitOutsideBracket, BracketKeyCachePages));
}

int TDataServer::AddObserver(const std::shared_ptr<IServerObserver>& observer) {
  const auto it = std::find(m_observers.begin(), m_observers.end(), observer);
  if (it != m_observers.end()) return static_cast<int>(it - m_observers.begin());
  m_observers.push_back(observer);
  return static_cast<int>(m_observers.size()) - 1;
}

void TDataServer::RemoveObserver(const std::shared_ptr<IServerObserver>& observer) {
  m_observers.erase(std::remove(m_observers.begin(), m_observers.end(), observer), m_observers.end());
}

void TDataServer::ForEachObject(bool ignoreErrors, const TForEachObjectCallback& callback) {
  ScopedLock<TDataServer> lock(*this);
  SequentialReads sequential(m_dataFile);
  const int64_t end = m_dataFile.size();
  int64_t position = TDataFileHeader::Size;
  while (position < end) {
    // A header that cannot be read breaks the chain: there is no next block to go
    // on with, whatever the flag says.
    const TBlockHeader header = m_dataFile.readBlockHeader(position);
    try {
      TBlockHeader h;
      std::shared_ptr<IDataObject> object;
      ReadBlock(position, h, object);
      if (object) callback(Self(), object, position, h);
    } catch (const EAbort&) {
      throw;
    } catch (...) {
      if (!ignoreErrors) throw;
    }
    position += header.BlockSize;
  }
}

void TDataServer::BeginUpdate() { ++m_updateDepth; }

void TDataServer::EndUpdate() {
  ScopedLock<TDataServer> lock(*this);
  // None open (an abandoned update ended them all): the callers' ends change nothing.
  if (m_updateDepth.load() <= 0) return;
  if (--m_updateDepth <= 0) {
    m_updateDepth = 0;
    m_dataFile.setInUpdate(false);
    m_dataFile.endUpdate();
    if (m_idleLimitOutsideBracket != 0) {
      const int pages = std::exchange(m_idleLimitOutsideBracket, 0);
      if (m_pageServer) m_pageServer->SetIdleLimit(pages);
    }
  }
}

void TDataServer::HoldUpdate() {
  ScopedLock<TDataServer> lock(*this);
  if (m_updateDepth.load() <= 0)
    throw EDataServerError(QStringLiteral("Changes to %1 are held only inside an update").arg(m_fileName));
  m_dataFile.setInUpdate(true);
  m_dataFile.hold();
}

void TDataServer::AbandonUpdate() {
  ScopedLock<TDataServer> lock(*this);
  // The keys hold the entries of the dropped changes: the next open builds them again.
  KeysDamaged();
  m_updateDepth = 0;
  m_dataFile.setInUpdate(false);
  if (m_idleLimitOutsideBracket != 0) {
    const int pages = std::exchange(m_idleLimitOutsideBracket, 0);
    if (m_pageServer) m_pageServer->SetIdleLimit(pages);
  }
  m_dataFile.abandon();
}

// --- IKeyedDataServer --------------------------------------------------------------

std::shared_ptr<IKey> TDataServer::GetServerKey(const QString& name) {
  ScopedLock<TDataServer> lock(*this);
  const auto it = m_serverKeys.find(keyName(name));
  if (it == m_serverKeys.end()) throw EDataServerError(QStringLiteral("Server key %1 does not exist").arg(name));
  return it->second;
}

int64_t TDataServer::GetDataSize() { return m_dataFile.size(); }

IUpdaters& TDataServer::Updaters() {
  if (!m_updaters) {
    // Installed before it is filled (registering adds to it). A table that could
    // not be built whole is dropped: a class whose updater is missing would be
    // saved without its keys.
    m_updaters = std::make_shared<TUpdaters>();
    try {
      BuildUpdaters(Self());
    } catch (...) {
      m_updaters.reset();
      throw;
    }
  }
  return *m_updaters;
}

void TDataServer::RegisterUpdater(const std::shared_ptr<IUpdater>& updater, const TClassInfo& cls) {
  ScopedLock<TDataServer> lock(*this);
  Updaters().Add(updater, cls);
}

std::shared_ptr<IUpdater> TDataServer::LookupUpdater(const std::shared_ptr<IDataObject>& oldObject,
                                                     const std::shared_ptr<IDataObject>& newObject) {
  if (!oldObject && !newObject) throw Exception(QStringLiteral("Both objects are NIL in LookupUpdater"));
  const std::shared_ptr<IDataObject>& object = newObject ? newObject : oldObject;
  return Updaters().Find(object->GetObject()->ClassType());
}

std::vector<int32_t> TDataServer::ListKeyIDs(const QString& name) {
  ScopedLock<TDataServer> lock(*this);
  const std::shared_ptr<IKey> key = GetServerKey(name);
  std::vector<int32_t> ids;
  for (int32_t ref = key->First(); ref != -1; ref = key->Next()) ids.push_back(ref);
  return ids;
}

void TDataServer::ResetUpdaters() { m_updaters.reset(); }

void TDataServer::AddPropertyKey(const std::shared_ptr<IKey>& key) {
  ScopedLock<TDataServer> lock(*this);
  const QString name = keyName(key->GetBinding()->GetName());
  m_serverKeys[name] = key;
  if (auto propertyKey = std::dynamic_pointer_cast<IPropertyKey>(key)) m_propertyKeys[name] = propertyKey;
  else m_propertyKeys.erase(name);
}

void TDataServer::RemoveServerKey(const std::shared_ptr<IKey>& key) {
  ScopedLock<TDataServer> lock(*this);
  // Both lists let go of it, so that no list holds a key the other has dropped.
  for (auto it = m_serverKeys.begin(); it != m_serverKeys.end();) {
    if (it->second == key) {
      m_propertyKeys.erase(it->first);
      it = m_serverKeys.erase(it);
    } else {
      ++it;
    }
  }
}

IPropertyKey& TDataServer::PropertyKey(const QString& name) {
  const auto it = m_propertyKeys.find(keyName(name));
  if (it == m_propertyKeys.end()) throw Exception(QStringLiteral("Property key %1 does not exist").arg(name));
  return *it->second;
}

std::shared_ptr<IRawKeyData> TDataServer::QueryRawKeyData(const QString& name, const TConstArray& low,
                                                          const TConstArray& high, int32_t dataRef, int32_t reserved) {
  ScopedLock<TDataServer> lock(*this);
  return PropertyKey(name).RawRange(low, high, dataRef, reserved);
}

std::shared_ptr<IDataObject> TDataServer::FindByKey(const QString& name, const TConstArray& values, bool atOrAfter,
                                                    int32_t dataRef) {
  ScopedLock<TDataServer> lock(*this);
  const int32_t id = PropertyKey(name).FindValues(values, dataRef, atOrAfter);
  return id == -1 ? nullptr : Load(id);
}

std::vector<int32_t> TDataServer::ListByKeyValues(const QString& name, const TConstArray& values, int32_t dataRef) {
  ScopedLock<TDataServer> lock(*this);
  return PropertyKey(name).ListRange(values, values, dataRef, 0);
}

std::vector<int32_t> TDataServer::ListByKeyRange(const QString& name, const TConstArray& low, const TConstArray& high,
                                                 int32_t dataRef, int32_t reserved) {
  ScopedLock<TDataServer> lock(*this);
  return PropertyKey(name).ListRange(low, high, dataRef, reserved);
}

void TDataServer::KeysDamaged() {
  if (m_pageServer) m_pageServer->SetClean(false);
}

// --- IDataFile ---------------------------------------------------------------------

void TDataServer::CopyTo(const QString& path) {
  ScopedLock<TDataServer> lock(*this);
  m_dataFile.copyTo(path);
}

int64_t TDataServer::ZeroUnusedSpace(const std::function<void(int64_t, int64_t)>& progress) {
  ScopedLock<TDataServer> lock(*this);
  if (m_updateDepth.load() > 0)
    throw EDataServerError(QStringLiteral("The unused space of %1 cannot be cleared inside an update").arg(m_fileName));
  return m_dataFile.zeroUnusedSpace(progress);
}

void TDataServer::Lock() {
  if (!m_tree) throw EDataServerError(QStringLiteral("The data server %1 is not open").arg(m_fileName));
  m_tree->Lock();
}

void TDataServer::Unlock() {
  if (m_tree) m_tree->Unlock();
}

void TDataServer::SetReadsDuringSync(bool on) {
  if (!on) {
    m_dataFile.setJournalSyncGate({});
    return;
  }
  m_dataFile.setJournalSyncGate([this](const std::function<void()>& sync) {
    // The saving thread lets the lock go for the sync alone and takes it back
    // before anything of the save is applied, failed or not.
    const std::shared_ptr<TBTree> tree = std::dynamic_pointer_cast<TBTree>(m_tree);
    if (!tree) return sync();
    const int depth = tree->ReleaseLock();
    struct Retake {
      TBTree& tree;
      int depth;
      ~Retake() { tree.RetakeLock(depth); }
    } retake{*tree, depth};
    sync();
  });
}

int32_t TDataServer::HighestStoredID() {
  // The ID key from its last entry back to the first ordinary ID; 0 when none.
  for (int32_t ref = m_idKey->Last(); ref != -1; ref = m_idKey->Prior()) {
    int32_t value = 0;
    m_idKey->GetValue(value);
    if (value < FirstFixedID) return value;
  }
  return 0;
}

void TDataServer::SetHighestID(int32_t value) {
  ScopedLock<TDataServer> lock(*this);
  // Never lowered, and never below a stored object's ID: a new object would get the
  // ID of an old one, or of one that was deleted or handed out to a caller.
  value = std::max({value, HighestStoredID(), m_dataFile.highestID()});
  if (value != m_dataFile.highestID()) {
    m_dataFile.setInUpdate(m_updateDepth.load() > 0);
    m_dataFile.setHighestID(value);
  }
  // Inside a bracket the value (and the IDs NewID handed out before) would be durable
  // only with the bracket's end.
  m_dataFile.secureHighestID();
}
