#pragma once
// The settings store that stands in for the Windows registry, with the class
// library's registry class over it.
//
// Three roots (current user, machine, classes), each kept in one INI-style file in
// the settings folder (AppPaths::settingsFolder()); FORMAT.md beside this file
// describes the files. Key and value names ignore case and keep the case they were
// created with. Every value keeps its type; reading a value as another type answers
// the caller's default, as a missing value does. Each change rewrites its root's file
// whole and atomically; a file changed by another process is read again before the
// next access. Any number of TRegistry objects, on any threads, may use the store at
// once; a single TRegistry object belongs to one thread at a time.

#include "platform/Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

ARVALE_DECLARE_EXCEPTION(ERegistryException, Exception);

// The roots.
enum class HKEY { CurrentUser, LocalMachine, ClassesRoot };
inline constexpr HKEY HKEY_CURRENT_USER = HKEY::CurrentUser;
inline constexpr HKEY HKEY_LOCAL_MACHINE = HKEY::LocalMachine;
inline constexpr HKEY HKEY_CLASSES_ROOT = HKEY::ClassesRoot;

// Access rights of an opened key. Only the right to set values is enforced: a key
// opened without it refuses writes. The other bits are kept for callers that pass
// the platform's masks unchanged.
inline constexpr unsigned KEY_QUERY_VALUE = 0x0001;
inline constexpr unsigned KEY_SET_VALUE = 0x0002;
inline constexpr unsigned KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr unsigned KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr unsigned KEY_NOTIFY = 0x0010;
inline constexpr unsigned KEY_READ = 0x20019;
inline constexpr unsigned KEY_WRITE = 0x20006;
inline constexpr unsigned KEY_ALL_ACCESS = 0xF003F;

// The type kept with each value.
enum class RegDataType {
  Unknown,       // no such value
  String,
  ExpandString,  // a string holding %NAME% references, kept as written
  Integer,       // signed 32-bit
  Boolean,
  Float,         // a double (also date-times, as day-based doubles)
  Binary,
};

// The file that holds a root: "<settings folder>/HKEY_CURRENT_USER.ini" and so on.
QString registryFileName(HKEY root);

// The class library's registry class. Paths are relative to the open key, or to the
// root when no key is open or the path starts with a backslash ("\Software\Arvale");
// empty parts are ignored. Names of keys may not hold control characters.
class TRegistry {
public:
  explicit TRegistry(unsigned access = KEY_ALL_ACCESS);
  virtual ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return m_root; }
  void SetRootKey(HKEY root);  // also closes the open key
  unsigned Access() const { return m_access; }
  void SetAccess(unsigned access) { m_access = access; }
  // The open key's path from its root, without a leading backslash; empty at the root.
  QString CurrentPath() const { return m_path; }
  bool HasOpenKey() const { return m_open; }

  // Opens the key; with canCreate the key and its missing parents are created,
  // without it nothing is created and a missing key answers false.
  bool OpenKey(const QString& key, bool canCreate);
  // Opens an existing key for reading only: writes through it raise.
  bool OpenKeyReadOnly(const QString& key);
  void CloseKey();

  // Creates the key and its missing parents; raises "Failed to create key %s" when
  // the key cannot be created. True when the key exists afterwards.
  bool CreateKey(const QString& key);
  // Deletes the key with all its sub-keys and values; false when it does not exist.
  bool DeleteKey(const QString& key);
  bool KeyExists(const QString& key) const;

  // Values of the open key (the root's own values when none is open). An empty name
  // is the key's default value.
  bool ValueExists(const QString& name) const;
  bool DeleteValue(const QString& name);
  RegDataType GetDataType(const QString& name) const;
  QStringList GetKeyNames() const;    // sub-key names, sorted without regard to case
  QStringList GetValueNames() const;  // in the order they were first written
  bool HasSubKeys() const;

  // Reads answer the default when the value is missing or holds another type. A
  // boolean and an integer read as each other (the platform keeps both as numbers);
  // a string and an expandable string read as each other.
  QString ReadString(const QString& name, const QString& defaultValue = QString()) const;
  int ReadInteger(const QString& name, int defaultValue = 0) const;
  bool ReadBool(const QString& name, bool defaultValue = false) const;
  double ReadFloat(const QString& name, double defaultValue = 0.0) const;
  double ReadDateTime(const QString& name, double defaultValue = 0.0) const { return ReadFloat(name, defaultValue); }
  QByteArray ReadBinaryData(const QString& name) const;  // empty when missing or not binary

  // Writes create or replace the value in the open key (type included) and raise
  // ERegistryException "Failed to set data for '%s'" when the key was opened
  // read-only, has been deleted meanwhile, or the file cannot be written. A failed
  // write changes nothing.
  void WriteString(const QString& name, const QString& value);
  void WriteExpandString(const QString& name, const QString& value);
  void WriteInteger(const QString& name, int value);
  void WriteBool(const QString& name, bool value);
  void WriteFloat(const QString& name, double value);
  void WriteDateTime(const QString& name, double value) { WriteFloat(name, value); }
  void WriteBinaryData(const QString& name, const QByteArray& value);

private:
  bool resolve(const QString& key, QString& path) const;
  void writeValue(const QString& name, RegDataType type, const QString& text, qint64 number,
                  double real, const QByteArray& bytes);

  HKEY m_root = HKEY_CURRENT_USER;
  unsigned m_access;
  unsigned m_keyAccess;
  bool m_open = false;
  QString m_path;
};
