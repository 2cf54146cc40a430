/*
 * Replaces a file by filling a temporary one through Env, syncing it and renaming it over the
 * target; write is writeWith with a fill that appends one block. On an exception the temporary is
 * removed first, and the fileLayer flag then decides whether the exception goes on unchanged or
 * becomes an EFileError. removeLeftOvers goes by names alone and so depends on the default name
 * pattern made here.
 */
#include "platform/AtomicFile.h"

#include "platform/Env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <csignal>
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
  // The process number and the counter keep concurrent writers of one target apart: the first
  // write of /data/a.txt in process 812 uses /data/a.txt.tmp-812-0.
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
        // A throw from writeAt skips the reset below, so the flag stays true and the failure
        // counts as the file layer's.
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
    // Copies the permission bits before the rename, so that the target's name never shows the
    // temporary's own mode; a new target keeps that mode.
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

void removeLeftOvers(const QString& path) {
  const QFileInfo target(path);
  const QString prefix = target.fileName() + QStringLiteral(".tmp-");
  const QDir folder = target.absoluteDir();
  for (const QString& name : folder.entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden)) {
    // "812-0" gives a process and a counter; a name of another shape is not one of these
    // temporaries and stays.
    const QStringList parts = name.mid(prefix.size()).split(u'-');
    bool pidOk = false, counterOk = false;
    const qint64 pid = parts.size() == 2 ? parts[0].toLongLong(&pidOk) : 0;
    if (parts.size() == 2) parts[1].toUInt(&counterOk);
    if (!pidOk || !counterOk || pid <= 0 || pid == ::getpid()) continue;
    // Only a process that is gone: a running one (or one this user may not signal)
    // may still be writing it.
    if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
    QFile::remove(folder.filePath(name));
  }
}

}  // namespace AtomicFile
