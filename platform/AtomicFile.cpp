#include "platform/AtomicFile.h"

#include "platform/Env.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {
std::atomic<unsigned> g_counter{0};
}

void write(const QString& path, const QByteArray& data, Env* env) {
  if (!env) env = Env::defaultEnv();
  const QString target = QFileInfo(path).absoluteFilePath();
  const QString temporary = target + QStringLiteral(".tmp-%1-%2").arg(::getpid()).arg(g_counter.fetch_add(1));
  try {
    {
      auto file = env->openFile(temporary, Env::Create);
      file->truncate(0);
      file->writeAt(0, data.constData(), size_t(data.size()));
      file->sync();
    }
    struct stat existing;
    if (::stat(QFile::encodeName(target).constData(), &existing) == 0)
      ::chmod(QFile::encodeName(temporary).constData(), existing.st_mode & 07777);
    env->renameFile(temporary, target);  // syncs the folder
  } catch (const Exception& e) {
    try {
      env->removeFile(temporary);
    } catch (const Exception&) {
      // The temporary may not exist, or the file layer refuses everything now.
    }
    throw EFileError(QStringLiteral("Could not write file %1: %2").arg(path, e.message()));
  }
}

}  // namespace AtomicFile
