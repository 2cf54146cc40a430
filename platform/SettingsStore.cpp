/*
 * Keeps a root's keys and values both in memory and in a text file, and holds the two in step
 * across threads and processes. fileFor hands out one shared File per path; its read and modify
 * compare the file's stamp on disk with the cached one, and parse rebuilds the Tree when they
 * differ. modify works on a copy of that tree under a mutex and a lock file, then format turns the
 * copy into text for AtomicFile. format and parse are mirror images, so a change to the text form
 * has to be made in both.
 */
#include "platform/SettingsStore.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/InterProcessFileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcSettings, "arvale.settings")

namespace settings {

// ---- keys and values -----------------------------------------------------------------

const Value* Key::find(const QString& name) const {
  // Names match without regard to case and the first match wins; parse keeps just one value for
  // such a name.
  for (const Value& value : values)
    if (value.name.compare(name, Qt::CaseInsensitive) == 0) return &value;
  return nullptr;
}

Value* Key::find(const QString& name) {
  return const_cast<Value*>(static_cast<const Key*>(this)->find(name));
}

// The root has to exist from the start, because create dereferences the entry for the empty path
// without testing for it; remove refuses to erase it for the same reason.
Tree::Tree() { m_keys.emplace(QString(), Key{}); }

const Key* Tree::find(const QString& path) const {
  // The path is looked up as given, apart from its case. Leading or doubled backslashes are not
  // skipped here as they are in create, so they lead to no match.
  auto it = m_keys.find(fold(path));
  return it == m_keys.end() ? nullptr : &it->second;
}

Key* Tree::find(const QString& path) {
  auto it = m_keys.find(fold(path));
  return it == m_keys.end() ? nullptr : &it->second;
}

// Walks down from the root and adds what is missing: "Software\Arvale" yields the entries
// "software" and then "software\arvale". An existing key keeps the spelling it was first created
// with. Map entries do not move, so the returned reference holds until that key is erased.
Key& Tree::create(const QString& path) {
  Key* key = &m_keys.find(QString())->second;
  QString sofar;
  for (const QString& part : path.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
    if (!sofar.isEmpty()) sofar += QLatin1Char('\\');
    sofar += part;
    auto [it, inserted] = m_keys.try_emplace(fold(sofar));
    if (inserted) it->second.path = sofar;
    key = &it->second;
  }
  return *key;
}

bool Tree::remove(const QString& path) {
  const QString folded = fold(path);
  if (folded.isEmpty()) return false;
  auto it = m_keys.find(folded);
  if (it == m_keys.end()) return false;
  m_keys.erase(it);
  // Sub-keys need not follow their parent directly: "a b" sorts between "a" and "a\c", because a
  // blank comes before a backslash. So the range is searched for anew with the backslash included,
  // which also spares "a b" itself.
  const QString prefix = folded + QLatin1Char('\\');
  auto first = m_keys.lower_bound(prefix);
  auto last = first;
  while (last != m_keys.end() && last->first.startsWith(prefix)) ++last;
  m_keys.erase(first, last);
  return true;
}

QStringList Tree::childNames(const QString& path) const {
  const QString folded = fold(path);
  const QString prefix = folded.isEmpty() ? QString() : folded + QLatin1Char('\\');
  QStringList names;
  for (auto it = m_keys.lower_bound(prefix); it != m_keys.end() && it->first.startsWith(prefix); ++it) {
    if (it->first.size() == prefix.size()) continue;  // the root itself
    // Under "software", the entry "software\arvale" passes, while "software\arvale\templates" has
    // a further backslash behind the prefix and is a grandchild.
    if (it->first.indexOf(QLatin1Char('\\'), prefix.size()) >= 0) continue;  // deeper
    // The name is cut from the stored path, not from the folded map key, to keep its original
    // capitals.
    names << it->second.path.mid(it->second.path.lastIndexOf(QLatin1Char('\\')) + 1);
  }
  return names;
}

bool Tree::hasChildren(const QString& path) const { return !childNames(path).isEmpty(); }

// ---- text form -----------------------------------------------------------------------

namespace {

// These texts also form the file names in registryFileName, so altering one would leave the
// existing settings file unfound.
QString rootName(HKEY root) {
  switch (root) {
    case HKEY::CurrentUser: return QStringLiteral("HKEY_CURRENT_USER");
    case HKEY::LocalMachine: return QStringLiteral("HKEY_LOCAL_MACHINE");
    case HKEY::ClassesRoot: return QStringLiteral("HKEY_CLASSES_ROOT");
  }
  return QString();
}

// Line breaks must leave here escaped, because parse cuts the file into lines before it looks at
// quotes. readQuoted has to understand every escape produced here.
void appendQuoted(QString& out, const QString& text) {
  out += QLatin1Char('"');
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    const char16_t u = c.unicode();
    if (c == QLatin1Char('\\')) out += QLatin1String("\\\\");
    else if (c == QLatin1Char('"')) out += QLatin1String("\\\"");
    else if (u == '\n') out += QLatin1String("\\n");
    else if (u == '\r') out += QLatin1String("\\r");
    else if (u == '\t') out += QLatin1String("\\t");
    else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      // Both halves of a valid pair are copied together, so the second is not taken for an
      // unpaired one on the next round.
      out += c;
      out += text.at(++i);
    } else if (u < 0x20 || u == 0x7F || c.isSurrogate()) {
      // Control characters and unpaired surrogates: UTF-8 cannot carry the latter.
      out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
    } else {
      out += c;
    }
  }
  out += QLatin1Char('"');
}

// Reads a quoted text starting at line[pos] == '"'; answers the position after the
// closing quote, or -1.
qsizetype readQuoted(const QString& line, qsizetype pos, QString& text) {
  if (pos >= line.size() || line.at(pos) != QLatin1Char('"')) return -1;
  text.clear();
  for (qsizetype i = pos + 1; i < line.size(); ++i) {
    const QChar c = line.at(i);
    if (c == QLatin1Char('"')) return i + 1;
    if (c != QLatin1Char('\\')) {
      text += c;
      continue;
    }
    if (++i >= line.size()) return -1;
    switch (line.at(i).unicode()) {
      case '\\': text += QLatin1Char('\\'); break;
      case '"': text += QLatin1Char('"'); break;
      case 'n': text += QLatin1Char('\n'); break;
      case 'r': text += QLatin1Char('\r'); break;
      case 't': text += QLatin1Char('\t'); break;
      case 'u': {
        // The four digits occupy i + 1 to i + 4, so the last of them must still lie inside the
        // line.
        if (i + 4 >= line.size()) return -1;
        bool ok = false;
        const uint code = line.mid(i + 1, 4).toUInt(&ok, 16);
        if (!ok) return -1;
        text += QChar(char16_t(code));
        i += 4;
        break;
      }
      default: return -1;
    }
  }
  return -1;
}

// parseValue compares with these same words, so the two must change together.
QString typeName(RegDataType type) {
  switch (type) {
    case RegDataType::String: return QStringLiteral("sz");
    case RegDataType::ExpandString: return QStringLiteral("expand");
    case RegDataType::Integer: return QStringLiteral("int");
    case RegDataType::Boolean: return QStringLiteral("bool");
    case RegDataType::Float: return QStringLiteral("float");
    case RegDataType::Binary: return QStringLiteral("hex");
    case RegDataType::Unknown: break;
  }
  return QString();
}

bool validKeyPath(const QString& path) {
  for (QChar c : path)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  return true;
}

// Parses one "name=type:data" line into value; false when it cannot be read.
bool parseValue(const QString& line, Value& value) {
  // The name is read first, so it may itself contain "=" or ":". For "a=b"=int:5 readQuoted
  // answers 5, the position of the real "=", and the next colon is at 9, leaving "int" and "5".
  // When the answer is false, value may be partly filled and the caller drops it.
  qsizetype pos = 0;
  if (line.startsWith(QLatin1Char('@'))) {
    value.name.clear();
    pos = 1;
  } else {
    pos = readQuoted(line, 0, value.name);
    if (pos < 0) return false;
  }
  if (pos >= line.size() || line.at(pos) != QLatin1Char('=')) return false;
  const qsizetype colon = line.indexOf(QLatin1Char(':'), pos + 1);
  if (colon < 0) return false;
  const QString type = line.mid(pos + 1, colon - pos - 1);
  const QString data = line.mid(colon + 1);
  bool ok = false;
  if (type == QLatin1String("sz") || type == QLatin1String("expand")) {
    value.type = type == QLatin1String("sz") ? RegDataType::String : RegDataType::ExpandString;
    // The closing quote must be the last character; text behind it, or the -1 of a failed read,
    // makes the line unreadable.
    return readQuoted(data, 0, value.text) == data.size();
  }
  if (type == QLatin1String("int")) {
    value.type = RegDataType::Integer;
    value.number = data.toInt(&ok);
    return ok;
  }
  if (type == QLatin1String("bool")) {
    value.type = RegDataType::Boolean;
    if (data == QLatin1String("true")) value.number = 1;
    else if (data == QLatin1String("false")) value.number = 0;
    else return false;
    return true;
  }
  if (type == QLatin1String("float")) {
    value.type = RegDataType::Float;
    const QByteArray latin = data.toLatin1();
    auto result = std::from_chars(latin.constData(), latin.constData() + latin.size(), value.real);
    // The whole text has to be used up, so "1.5x" is refused although from_chars would accept its
    // beginning. Neither from_chars nor to_chars in format depends on the locale.
    return result.ec == std::errc() && result.ptr == latin.constData() + latin.size() && !latin.isEmpty();
  }
  if (type == QLatin1String("hex")) {
    value.type = RegDataType::Binary;
    value.bytes.clear();
    // An empty array is written as nothing after the colon. Splitting that would give one empty
    // part, which the length test below would refuse.
    if (data.isEmpty()) return true;
    for (const QString& part : data.split(QLatin1Char(','))) {
      const uint byte = part.toUInt(&ok, 16);
      if (!ok || part.size() != 2) return false;
      value.bytes.append(char(byte));
    }
    return true;
  }
  return false;
}

}  // namespace

QByteArray format(const Tree& tree, HKEY root) {
  QString out;
  out += QStringLiteral("; Arvale settings: %1\n").arg(rootName(root));
  for (const auto& [folded, key] : tree.keys()) {
    // The empty path sorts first, so root values come out under "[]" at the top. Other keys are
    // written even without values, since otherwise an empty key would vanish on the next load.
    if (folded.isEmpty() && key.values.empty()) continue;
    out += QLatin1String("\n[");
    out += key.path;
    out += QLatin1String("]\n");
    for (const Value& value : key.values) {
      // A value really named "@" is written in quotes, so it cannot be confused with the default
      // value.
      if (value.name.isEmpty()) out += QLatin1Char('@');
      else appendQuoted(out, value.name);
      out += QLatin1Char('=');
      out += typeName(value.type);
      out += QLatin1Char(':');
      switch (value.type) {
        case RegDataType::String:
        case RegDataType::ExpandString: appendQuoted(out, value.text); break;
        case RegDataType::Integer: out += QString::number(value.number); break;
        case RegDataType::Boolean: out += value.number ? QLatin1String("true") : QLatin1String("false"); break;
        case RegDataType::Float: {
          // The shortest text that reads back to the same double ("-0", "0.1", "inf").
          char buffer[64];
          auto result = std::to_chars(buffer, buffer + sizeof buffer, value.real);
          out += QLatin1String(buffer, result.ptr - buffer);
          break;
        }
        case RegDataType::Binary: {
          QByteArray hex = value.bytes.toHex(',');
          out += QString::fromLatin1(hex);
          break;
        }
        case RegDataType::Unknown: break;
      }
      out += QLatin1Char('\n');
    }
  }
  return out.toUtf8();
}

Tree parse(const QByteArray& text, bool* damaged) {
  Tree tree;
  *damaged = false;
  // Values that stand before the first key line belong to the root. The pointer survives later
  // create calls because map entries stay in place.
  Key* current = tree.find(QString());
  int lineNumber = 0;
  for (QByteArray raw : text.split('\n')) {
    ++lineNumber;
    if (raw.endsWith('\r')) raw.chop(1);
    const QString line = QString::fromUtf8(raw);
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
      continue;
    if (line.startsWith(QLatin1Char('['))) {
      if (!line.endsWith(QLatin1Char(']')) || !validKeyPath(line)) {
        qCWarning(lcSettings) << "settings file: unreadable key line" << lineNumber;
        *damaged = true;
        current = nullptr;  // its values cannot be placed either
        continue;
      }
      current = &tree.create(line.mid(1, line.size() - 2));
      continue;
    }
    Value value;
    if (!current || !parseValue(line, value)) {
      qCWarning(lcSettings) << "settings file: unreadable value line" << lineNumber;
      *damaged = true;
      continue;
    }
    // For a repeated name the later line wins, but it takes the place of the earlier one in the
    // order.
    if (Value* existing = current->find(value.name)) *existing = std::move(value);
    else current->values.push_back(std::move(value));
  }
  return tree;
}

// ---- files ---------------------------------------------------------------------------

namespace {

// Not owned: the object set here has to outlive the writes that use it. It is loaded anew for each
// write.
std::atomic<Env*> g_env{nullptr};

[[noreturn]] void writeFailed(const QString& path, const QString& reason) {
  throw EInOutError(QStringLiteral("Could not write file %1 (%2)").arg(path, reason));
}

}  // namespace

namespace {

// Device and inode are part of the stamp so that a file renamed into place is noticed even if its
// size and time equal the old ones.
File::Stamp toStamp(const struct stat& st) {
  File::Stamp stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtimeSec = st.st_mtim.tv_sec;
  stamp.mtimeNsec = st.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace

File::Stamp File::stampOfOpen(int fd) {
  struct stat st;
  // A failed call gives a stamp with exists false. It differs from that of a file that is there,
  // so the next refresh reads again.
  return ::fstat(fd, &st) == 0 ? toStamp(st) : Stamp();
}

File::Stamp File::stampOf(const QString& path) {
  struct stat st;
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? toStamp(st) : Stamp();
}

// The caller must hold m_mutex. The old tree is dropped before reading, so a missing or unreadable
// file leaves an empty tree, never stale values. A missing file counts as loaded and is not looked
// into again until its stamp changes.
void File::refreshLocked() {
  const Stamp now = stampOf(m_path);
  if (m_loaded && now == m_stamp) return;
  m_tree = Tree();
  m_unreadable = false;
  m_damaged = false;
  m_stamp = now;
  m_loaded = true;
  if (!now.exists) return;

  QFile file(m_path);
  QByteArray data;
  bool ok = file.open(QIODevice::ReadOnly);
  if (ok) {
    // The stamp of the file actually opened: another process may rename a newer one
    // into place at any moment, and that one must still count as a change.
    m_stamp = stampOfOpen(file.handle());
    data = file.readAll();
    ok = file.error() == QFileDevice::NoError;
  }
  if (!ok) {
    qCWarning(lcSettings) << "cannot read settings file" << m_path << file.errorString();
    m_unreadable = true;
    m_loaded = false;  // try again next time
    return;
  }
  bool damaged = false;
  m_tree = parse(data, &damaged);
  m_damaged = damaged;
}

void File::read(const std::function<void(const Tree&)>& reader) {
  // The reader runs with the mutex held: it must not call read or modify on the same File, which
  // would deadlock, nor keep the tree reference after it returns.
  std::lock_guard<std::mutex> lock(m_mutex);
  refreshLocked();
  reader(m_tree);
}

void File::modify(const std::function<bool(Tree&)>& change) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The lock file lies in the same folder, so the folder has to exist before the lock can be
  // taken.
  const QString folder = QFileInfo(m_path).absolutePath();
  if (!QDir().mkpath(folder)) writeFailed(m_path, QStringLiteral("cannot create the folder"));
  InterProcessFileLock processLock(m_path + QStringLiteral(".lock"));
  if (processLock.error())
    writeFailed(m_path, QString::fromLocal8Bit(std::strerror(processLock.error())));
  // Refreshing comes after both locks; done earlier, a change written by another process while
  // this one waited would be overwritten.
  refreshLocked();
  if (m_unreadable) writeFailed(m_path, QStringLiteral("the existing file cannot be read"));

  // Working on a copy keeps the cached tree true to the disk when change answers false or when
  // something below throws.
  Tree changed = m_tree;
  if (!change(changed)) return;
  if (m_damaged) {
    // Lines this version could not read would be lost by the rewrite: keep the file.
    const QString keep = m_path + QStringLiteral(".damaged");
    // QFile::copy does not overwrite, so an older kept copy has to go first.
    QFile::remove(keep);
    if (!QFile::copy(m_path, keep)) writeFailed(m_path, QStringLiteral("cannot keep a copy of the damaged file"));
    qCWarning(lcSettings) << "settings file had unreadable lines; copy kept as" << keep;
  }
  AtomicFile::write(m_path, format(changed, m_root), g_env.load());
  m_tree = std::move(changed);
  // Taken while the process lock is still held, so the next call finds an equal stamp and does not
  // parse this process's own output again.
  m_stamp = stampOf(m_path);
  m_loaded = true;
  m_damaged = false;
}

void setEnv(Env* env) { g_env = env; }

std::shared_ptr<File> fileFor(HKEY root) {
  static std::mutex mutex;
  static std::map<QString, std::shared_ptr<File>> files;
  // The cleaned absolute path makes different spellings of one location share a File, and with it
  // one mutex and one cached tree. Entries stay for the life of the process.
  const QString path = QDir::cleanPath(QFileInfo(registryFileName(root)).absoluteFilePath());
  std::lock_guard<std::mutex> lock(mutex);
  auto& file = files[path];
  if (!file) file = std::make_shared<File>(path, root);
  return file;
}

}  // namespace settings

QString registryFileName(HKEY root) {
  return QDir(AppPaths::settingsFolder()).filePath(settings::rootName(root) + QStringLiteral(".ini"));
}
