/*
 * Implements the registry class over the settings trees, one per root. A TRegistry holds no key
 * object, just a root, a path and the rights the key was opened with, and looks the path up again
 * on every access; a key deleted meanwhile is therefore noticed at the next call. Lookups go
 * through the file's read and changes through its modify, whose callback answers whether it
 * altered the tree. Value reads share readValue and value writes share writeValue.
 */
#include "platform/Registry.h"

#include "platform/SettingsStore.h"

#include <QLoggingCategory>

#include <optional>

Q_LOGGING_CATEGORY(lcRegistry, "arvale.registry")

namespace {

// Joins the parts of a key path, dropping empty ones; false for a name the store
// cannot hold (control characters).
bool normalise(const QString& path, QString& out) {
  // "\Software\\Arvale\" comes out as "Software\Arvale". On a refused name, out is left untouched.
  QStringList parts;
  for (const QString& part : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
    for (QChar c : part)
      if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
    parts << part;
  }
  out = parts.join(QLatin1Char('\\'));
  return true;
}

[[noreturn]] void setDataFailed(const QString& name) {
  throw ERegistryException(QStringLiteral("Failed to set data for '%1'").arg(name));
}

}  // namespace

// m_access is what the next opened key will get, m_keyAccess what the current one has; SetAccess
// therefore does not alter the rights of a key already open.
TRegistry::TRegistry(unsigned access) : m_access(access), m_keyAccess(access) {}

TRegistry::~TRegistry() = default;

void TRegistry::SetRootKey(HKEY root) {
  // The open path belongs to the old root; kept, it would be looked up in the new one.
  CloseKey();
  m_root = root;
}

bool TRegistry::resolve(const QString& key, QString& path) const {
  // With Software\Arvale open, "Locations" gives Software\Arvale\Locations while "\Locations"
  // gives Locations. An empty key resolves to the open key itself.
  const bool absolute = key.startsWith(QLatin1Char('\\')) || !m_open || m_path.isEmpty();
  return normalise(absolute ? key : m_path + QLatin1Char('\\') + key, path);
}

bool TRegistry::OpenKey(const QString& key, bool canCreate) {
  QString path;
  if (!resolve(key, path)) return false;
  bool exists = false;
  auto file = settings::fileFor(m_root);
  if (canCreate) {
    try {
      file->modify([&](settings::Tree& tree) {
        // Answering false for a key that is already there reports that nothing changed.
        if (tree.find(path)) return false;
        tree.create(path);
        return true;
      });
      // Reached whether the key was found or has just been created; a failure to create leaves
      // through the catch.
      exists = true;
    } catch (const Exception& e) {
      qCWarning(lcRegistry) << "cannot create key" << path << e.message();
      return false;
    }
  } else {
    file->read([&](const settings::Tree& tree) { exists = tree.find(path) != nullptr; });
  }
  if (!exists) return false;
  // The object's state changes only from here on, so a failed open keeps the earlier key, its path
  // and its rights.
  m_open = true;
  m_path = path;
  m_keyAccess = m_access;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const QString& key) {
  const unsigned saved = m_access;
  // OpenKey copies m_access into the key's rights, so it is lowered for that one call. KEY_READ
  // (0x20019) has no KEY_SET_VALUE bit (0x0002), which is what makes later writes raise.
  m_access = KEY_READ;
  const bool ok = OpenKey(key, false);
  m_access = saved;
  return ok;
}

void TRegistry::CloseKey() {
  m_open = false;
  m_path.clear();
  // With no key open, calls act on the root's own values, under the object's general rights.
  m_keyAccess = m_access;
}

// Leaves the open key as it is; a key that already exists counts as success.
bool TRegistry::CreateKey(const QString& key) {
  QString path;
  if (!resolve(key, path)) throw ERegistryException(QStringLiteral("Failed to create key %1").arg(key));
  try {
    settings::fileFor(m_root)->modify([&](settings::Tree& tree) {
      if (tree.find(path)) return false;
      tree.create(path);
      return true;
    });
  } catch (const Exception& e) {
    qCWarning(lcRegistry) << "cannot create key" << path << e.message();
    throw ERegistryException(QStringLiteral("Failed to create key %1").arg(key));
  }
  return true;
}

bool TRegistry::DeleteKey(const QString& key) {
  QString path;
  // An empty path is the root, which cannot be deleted.
  if (!resolve(key, path) || path.isEmpty()) return false;
  bool removed = false;
  try {
    // The assignment both records the outcome and tells modify whether the tree changed.
    settings::fileFor(m_root)->modify([&](settings::Tree& tree) { return removed = tree.remove(path); });
  } catch (const Exception& e) {
    qCWarning(lcRegistry) << "cannot delete key" << path << e.message();
    return false;
  }
  return removed;
}

bool TRegistry::KeyExists(const QString& key) const {
  QString path;
  if (!resolve(key, path)) return false;
  bool exists = false;
  settings::fileFor(m_root)->read([&](const settings::Tree& tree) { exists = tree.find(path) != nullptr; });
  return exists;
}

bool TRegistry::ValueExists(const QString& name) const { return GetDataType(name) != RegDataType::Unknown; }

// A missing key and a missing value both answer Unknown, which ValueExists relies on.
RegDataType TRegistry::GetDataType(const QString& name) const {
  RegDataType type = RegDataType::Unknown;
  settings::fileFor(m_root)->read([&](const settings::Tree& tree) {
    if (const settings::Key* key = tree.find(m_path))
      if (const settings::Value* value = key->find(name)) type = value->type;
  });
  return type;
}

bool TRegistry::DeleteValue(const QString& name) {
  bool removed = false;
  // Missing rights answer false here, whereas the write methods raise.
  if (!(m_keyAccess & KEY_SET_VALUE)) return false;
  try {
    settings::fileFor(m_root)->modify([&](settings::Tree& tree) {
      settings::Key* key = tree.find(m_path);
      if (!key) return false;
      for (auto it = key->values.begin(); it != key->values.end(); ++it) {
        if (it->name.compare(name, Qt::CaseInsensitive) == 0) {
          key->values.erase(it);
          // Returns at once, because the erase invalidates the iterator.
          return removed = true;
        }
      }
      return false;
    });
  } catch (const Exception& e) {
    qCWarning(lcRegistry) << "cannot delete value" << name << e.message();
    return false;
  }
  return removed;
}

QStringList TRegistry::GetKeyNames() const {
  QStringList names;
  settings::fileFor(m_root)->read([&](const settings::Tree& tree) { names = tree.childNames(m_path); });
  return names;
}

QStringList TRegistry::GetValueNames() const {
  QStringList names;
  settings::fileFor(m_root)->read([&](const settings::Tree& tree) {
    if (const settings::Key* key = tree.find(m_path))
      for (const settings::Value& value : key->values) names << value.name;
  });
  return names;
}

bool TRegistry::HasSubKeys() const { return !GetKeyNames().isEmpty(); }

namespace {

// Reads a value of one of the accepted types, or nothing.
std::optional<settings::Value> readValue(HKEY root, const QString& path, const QString& name,
                                         std::initializer_list<RegDataType> accepted) {
  // The value is copied out, so the result does not depend on the tree once the callback ends. A
  // missing value is passed over silently; one of another type is logged.
  std::optional<settings::Value> found;
  settings::fileFor(root)->read([&](const settings::Tree& tree) {
    const settings::Key* key = tree.find(path);
    const settings::Value* value = key ? key->find(name) : nullptr;
    if (!value) return;
    for (RegDataType type : accepted)
      if (value->type == type) {
        found = *value;
        return;
      }
    qCWarning(lcRegistry) << "registry value" << (path + QLatin1Char('\\') + name)
                          << "has another type; the default is used";
  });
  return found;
}

}  // namespace

QString TRegistry::ReadString(const QString& name, const QString& defaultValue) const {
  auto value = readValue(m_root, m_path, name, {RegDataType::String, RegDataType::ExpandString});
  return value ? value->text : defaultValue;
}

int TRegistry::ReadInteger(const QString& name, int defaultValue) const {
  // A stored true reads as 1, since booleans are kept as the number 1 or 0.
  auto value = readValue(m_root, m_path, name, {RegDataType::Integer, RegDataType::Boolean});
  return value ? int(value->number) : defaultValue;
}

bool TRegistry::ReadBool(const QString& name, bool defaultValue) const {
  auto value = readValue(m_root, m_path, name, {RegDataType::Boolean, RegDataType::Integer});
  // Any number but 0 is true, so a stored integer 5 reads as true.
  return value ? value->number != 0 : defaultValue;
}

double TRegistry::ReadFloat(const QString& name, double defaultValue) const {
  auto value = readValue(m_root, m_path, name, {RegDataType::Float});
  return value ? value->real : defaultValue;
}

QByteArray TRegistry::ReadBinaryData(const QString& name) const {
  auto value = readValue(m_root, m_path, name, {RegDataType::Binary});
  return value ? value->bytes : QByteArray();
}

void TRegistry::writeValue(const QString& name, RegDataType type, const QString& text, qint64 number,
                           double real, const QByteArray& bytes) {
  // Rights are checked before the store is touched.
  if (!(m_keyAccess & KEY_SET_VALUE)) setDataFailed(name);
  bool keyMissing = false;
  try {
    settings::fileFor(m_root)->modify([&](settings::Tree& tree) {
      settings::Key* key = tree.find(m_path);
      if (!key) {
        keyMissing = true;  // deleted since it was opened
        return false;
      }
      settings::Value* value = key->find(name);
      if (!value) {
        // New values go to the end, which keeps GetValueNames in order of first writing; a
        // replaced value keeps its place and the spelling of its name.
        key->values.push_back(settings::Value{});
        value = &key->values.back();
        value->name = name;
      }
      // Every field is set, so nothing of a former type stays behind: an integer written over a
      // string also clears the text.
      value->type = type;
      value->text = text;
      value->number = number;
      value->real = real;
      value->bytes = bytes;
      return true;
    });
  } catch (const Exception& e) {
    qCWarning(lcRegistry) << "cannot write registry value" << name << e.message();
    setDataFailed(name);
  }
  // Raised after modify has returned, so the exception does not pass through the store or get
  // logged as a write failure.
  if (keyMissing) setDataFailed(name);
}

void TRegistry::WriteString(const QString& name, const QString& value) {
  writeValue(name, RegDataType::String, value, 0, 0.0, {});
}

void TRegistry::WriteExpandString(const QString& name, const QString& value) {
  writeValue(name, RegDataType::ExpandString, value, 0, 0.0, {});
}

void TRegistry::WriteInteger(const QString& name, int value) {
  writeValue(name, RegDataType::Integer, {}, value, 0.0, {});
}

void TRegistry::WriteBool(const QString& name, bool value) {
  writeValue(name, RegDataType::Boolean, {}, value ? 1 : 0, 0.0, {});
}

void TRegistry::WriteFloat(const QString& name, double value) {
  writeValue(name, RegDataType::Float, {}, 0, value, {});
}

void TRegistry::WriteBinaryData(const QString& name, const QByteArray& value) {
  writeValue(name, RegDataType::Binary, {}, 0, 0.0, value);
}
