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
  writeWith(path, [&](const Append& append) { append(data.constData(), size_t(data.size())); }, env);
}

void writeWith(const QString& path, const std::function<void(const Append&)>& fill, Env* env,
               const QString& temporaryName) {
  if (!env) env = Env::defaultEnv();
  const QString target = QFileInfo(path).absoluteFilePath();
  const QString temporary = !temporaryName.isEmpty()
                                ? QFileInfo(temporaryName).absoluteFilePath()
                                : target + QStringLiteral(".tmp-%1-%2").arg(::getpid()).arg(g_counter.fetch_add(1));
  bool fileLayer = true;  // false while `fill` runs its own code
  try {
    {
      auto file = env->openFile(temporary, Env::Create);
      file->truncate(0);
      int64_t written = 0;
      const Append append = [&](const char* data, size_t size) {
        fileLayer = true;
        file->writeAt(written, data, size);
        written += static_cast<int64_t>(size);
        fileLayer = false;
      };
      fileLayer = false;
      fill(append);
      fileLayer = true;
      file->sync();
    }
    struct stat existing;
    if (::stat(QFile::encodeName(target).constData(), &existing) == 0)
      ::chmod(QFile::encodeName(temporary).constData(), existing.st_mode & 07777);
    env->renameFile(temporary, target);  // syncs the folder
  } catch (...) {
    try {
      env->removeFile(temporary);
    } catch (const Exception&) {
      // The temporary may not exist, or the file layer refuses everything now.
    }
    if (!fileLayer) throw;
    try {
      throw;
    } catch (const Exception& e) {
      throw EFileError(QStringLiteral("Could not write file %1: %2").arg(path, e.message()));
    }
  }
}

}  // namespace AtomicFile
