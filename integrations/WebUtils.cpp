/*
 * Builds the parts of the update query that describe this machine, and reads the developer
 * switches. SystemInfoQuery joins the kernel release, split up by SystemVersion, with the memory
 * size; what the system does not tell is sent as zero or empty text instead of failing.
 * ReadDebugSwitch stands apart and may write to the registry while reading.
 */
#include "integrations/WebUtils.h"

#include "platform/Registry.h"
#include "platform/SysUtils.h"

#include <QRegularExpression>

#include <sys/utsname.h>
#include <unistd.h>

QString TWebUtils::URLEncode(const QString& text) {
  QString s = text;
  // Done before the loop, so that the backslash put in for a carriage return is not doubled as
  // well.
  s.replace(u'\\', QStringLiteral("\\\\"));
  for (QChar& c : s) {
    if (c.unicode() >= 32) continue;
    if (c == u'\n')
      c = u'n';
    else if (c == u'\r')
      c = u'\\';
    else
      c = u' ';
  }
  static const char* hex = "0123456789abcdef";
  QString out;
  const QByteArray bytes = s.toUtf8();
  for (const char byte : bytes) {
    // Bytes above 127 may be negative as char and would give a negative index into the digits. "é"
    // is the bytes C3 A9 and becomes "%c3%a9".
    const auto b = static_cast<unsigned char>(byte);
    if (b == '-' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) {
      out += QChar(b);
    } else {
      out += u'%';
      out += QChar(hex[b >> 4]);
      out += QChar(hex[b & 15]);
    }
  }
  return out;
}

TWebUtils::TSystemVersion TWebUtils::SystemVersion() {
  TSystemVersion version;
  struct utsname name;
  if (::uname(&name) != 0) return version;
  version.text = QString::fromLocal8Bit(name.release);
  // Only the leading numbers count: "6.8.0-45-generic" gives 6, 8 and 0. For "6.1" the third group
  // is empty, and toInt makes it 0.
  const auto match = QRegularExpression(QStringLiteral("^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?")).match(version.text);
  if (match.hasMatch()) {
    version.major = match.captured(1).toInt();
    version.minor = match.captured(2).toInt();
    version.build = match.captured(3).toInt();
  }
  return version;
}

uint64_t TWebUtils::PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf answers -1 for what it cannot tell, hence the check. Both factors are widened before
  // multiplying: 4194304 pages of 4096 bytes are 17179869184, too much for 32 bits.
  return pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
}

// The program's version is inserted unencoded, so it must hold no character with a meaning in a
// query, such as "&".
QString TWebUtils::SystemInfoQuery(const QString& programVersion) {
  const TSystemVersion version = SystemVersion();
  return Format(u"ArvaleVersion=%s&WinPlatform=%d&WinMajor=%d&WinMinor=%d&WinBuild=%d&WinCSD=%s&RAM=%s",
                {programVersion, 0, version.major, version.minor, version.build, URLEncode(version.text),
                 QString::number(PhysicalMemory())});
}

bool ReadDebugSwitch(const QString& name) {
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (!registry.OpenKey(QStringLiteral("Software\\Arvale\\Debugging"), false)) return false;
  const RegDataType type = registry.GetDataType(name);
  if (type == RegDataType::Unknown) {
    // From the first query on, the value exists and can simply be flipped in the registry.
    registry.WriteBool(name, false);
    return false;
  }
  if (type != RegDataType::Boolean && type != RegDataType::Integer) return false;
  return registry.ReadBool(name, false);
}
