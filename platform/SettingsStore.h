#pragma once
// The storage under TRegistry: one root's keys and values in memory, the text form of
// its file (FORMAT.md), and the process-wide cache of the files that keeps them in
// step with the disk. TRegistry is the only user; everything else goes through it.

#include "platform/Registry.h"

class Env;

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace settings {

struct Value {
  QString name;  // as first written; empty for a key's default value
  RegDataType type = RegDataType::String;
  QString text;        // String, ExpandString
  qint64 number = 0;   // Integer, Boolean
  double real = 0.0;   // Float
  QByteArray bytes;    // Binary
};

struct Key {
  QString path;  // from the root, parts joined by '\', as first created; empty: the root
  std::vector<Value> values;

  const Value* find(const QString& name) const;
  Value* find(const QString& name);
};

// Keys by their case-folded path. Every parent of a key is present; so is the root.
class Tree {
public:
  Tree();
  static QString fold(const QString& path) { return path.toCaseFolded(); }

  const Key* find(const QString& path) const;
  Key* find(const QString& path);
  Key& create(const QString& path);   // with its missing parents
  bool remove(const QString& path);   // with its sub-keys; the root stays
  QStringList childNames(const QString& path) const;
  bool hasChildren(const QString& path) const;
  const std::map<QString, Key>& keys() const { return m_keys; }

private:
  std::map<QString, Key> m_keys;
};

// The file's text form. parse() skips lines it cannot read and sets damaged.
QByteArray format(const Tree& tree, HKEY root);
Tree parse(const QByteArray& text, bool* damaged);

// One root's file with its cached tree. Reads see the file as it was on disk at the
// start of the call; modify() holds an exclusive lock on "<file>.lock" so that writers
// in other processes do not lose each other's changes.
class File {
public:
  File(QString path, HKEY root) : m_path(std::move(path)), m_root(root) {}

  // Calls reader with the current tree.
  void read(const std::function<void(const Tree&)>& reader);
  // Calls change with a copy of the current tree; when it answers true the copy is
  // written to the file and becomes the current tree. Raises EInOutError when the
  // file cannot be written (or could not be read: rewriting it would lose it).
  void modify(const std::function<bool(Tree&)>& change);

  // What identifies one version of the file on disk.
  struct Stamp {
    bool exists = false;
    quint64 device = 0, inode = 0;
    qint64 size = 0, mtimeSec = 0, mtimeNsec = 0;
    bool operator==(const Stamp&) const = default;
  };

private:
  static Stamp stampOf(const QString& path);
  static Stamp stampOfOpen(int fd);
  void refreshLocked();

  const QString m_path;
  const HKEY m_root;
  std::mutex m_mutex;
  Tree m_tree;
  Stamp m_stamp;
  bool m_loaded = false;
  bool m_unreadable = false;  // exists but cannot be read: never overwrite it
  bool m_damaged = false;     // had unreadable lines: keep a copy before rewriting
};

// The file layer that settings files are written through (nullptr: the default);
// tests put a FaultInjectionEnv here.
void setEnv(Env* env);

// The file of a root in the current settings folder (looked up on every call, so that
// a changed ARVALE_SETTINGS takes effect at once).
std::shared_ptr<File> fileFor(HKEY root);

}  // namespace settings
