#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <cstdlib>

namespace testsupport {

void TempFolders::SetUp() {
  ASSERT_TRUE(m_home.isValid());
  ASSERT_TRUE(m_settings.isValid());
  m_hadHome = qEnvironmentVariableIsSet("ARVALE_HOME");
  m_hadSettings = qEnvironmentVariableIsSet("ARVALE_SETTINGS");
  m_oldHome = qgetenv("ARVALE_HOME");
  m_oldSettings = qgetenv("ARVALE_SETTINGS");
  qputenv("ARVALE_HOME", m_home.path().toLocal8Bit());
  qputenv("ARVALE_SETTINGS", m_settings.path().toLocal8Bit());
}

void TempFolders::TearDown() {
  if (m_hadHome) qputenv("ARVALE_HOME", m_oldHome); else qunsetenv("ARVALE_HOME");
  if (m_hadSettings) qputenv("ARVALE_SETTINGS", m_oldSettings); else qunsetenv("ARVALE_SETTINGS");
}

QByteArray hex(const char* text) {
  QByteArray digits;
  for (const char* p = text; *p; ++p)
    if (!QChar::fromLatin1(*p).isSpace()) digits.append(*p);
  return QByteArray::fromHex(digits);
}

QString fixturePath(const QString& folder, const QString& name) {
  return QDir(QStringLiteral(ARVALE_SOURCE_DIR_TS)).filePath(folder + QStringLiteral("/tests/fixtures/") + name);
}

}  // namespace testsupport
