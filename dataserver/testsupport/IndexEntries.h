#pragma once
// The entries of the practice's named indexes, to compare the key file a run left with
// the one a rebuild makes from the data file: what every save kept up must equal what
// reading each stored object back gives. The caller has registered the server's classes;
// no data server is left set.

#include "dataserver/TarvisServer.h"
#include "model/decl/TarvisServerIntf.h"
#include "platform/Registry.h"
#include "store/Keys.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace testsupport {

// Each named index: its entries in tree order, as (key bytes, object ID).
using TIndexEntries = std::map<QString, std::vector<std::pair<QByteArray, int32_t>>>;

inline TIndexEntries IndexEntries(IKeyedDataServer& server) {
  TIndexEntries all;
  for (const QString& name : TTarvisServer::IndexNames()) {
    auto key = std::dynamic_pointer_cast<IPropertyKey>(server.GetServerKey(name));
    if (!key) continue;
    auto& entries = all[name];
    QByteArray bytes(key->GetSize(), '\0');
    for (int32_t ref = key->First(); ref != -1; ref = key->Next()) {
      key->GetValue(reinterpret_cast<uint8_t*>(bytes.data()));
      entries.emplace_back(bytes, ref);
    }
  }
  return all;
}

// The practice opened as the program that last opened it, so that no version change
// rebuilds its keys on the way.
inline std::shared_ptr<TTarvisLocalServer> OpenKeepingKeys(const QString& dataFile) {
  TTarvisServerOptions options;
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Startup")))
    options.Version = registry.ReadString(QStringLiteral("Version"));
  SetDataServer(nullptr);
  return TTarvisLocalServer::Create(dataFile, options);
}

// The entries of the practice in the data file as it stands, and those a rebuild of
// its key file makes: its data file and journal opened in a scratch folder without a
// key file (the practice's own key file is left as it is).
inline std::pair<TIndexEntries, TIndexEntries> IndexEntriesAndRebuilt(const QString& dataFile) {
  std::pair<TIndexEntries, TIndexEntries> both;
  {
    auto server = OpenKeepingKeys(dataFile);
    both.first = IndexEntries(*server);
  }
  SetDataServer(nullptr);
  QTemporaryDir scratch;
  const QFileInfo data(dataFile);
  for (const QFileInfo& file : data.dir().entryInfoList(QDir::Files))
    if (file.suffix().compare(QStringLiteral("key"), Qt::CaseInsensitive) != 0)
      QFile::copy(file.filePath(), scratch.filePath(file.fileName()));
  {
    auto server = OpenKeepingKeys(scratch.filePath(data.fileName()));
    both.second = IndexEntries(*server);
  }
  SetDataServer(nullptr);
  return both;
}

// What differs between the entries kept and those rebuilt, one line per index: the
// counts and the object IDs of up to five entries only one side has. Empty: the same.
inline QStringList IndexDifferences(const TIndexEntries& kept, const TIndexEntries& rebuilt) {
  QStringList lines;
  auto only = [](const std::vector<std::pair<QByteArray, int32_t>>& a,
                 const std::vector<std::pair<QByteArray, int32_t>>& b) {
    QStringList ids;
    for (const auto& entry : a)
      if (std::find(b.begin(), b.end(), entry) == b.end() && ids.size() < 5) ids << QString::number(entry.second);
    return ids.join(u' ');
  };
  for (const auto& [name, entries] : rebuilt) {
    const auto found = kept.find(name);
    const auto& ours = found == kept.end() ? decltype(entries){} : found->second;
    if (ours == entries) continue;
    lines << QStringLiteral("%1: %2 entries, a rebuild makes %3; only kept: [%4]; only rebuilt: [%5]")
                 .arg(name)
                 .arg(ours.size())
                 .arg(entries.size())
                 .arg(only(ours, entries), only(entries, ours));
  }
  return lines;
}

}  // namespace testsupport
