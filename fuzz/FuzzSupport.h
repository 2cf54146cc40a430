#pragma once
// What the fuzz targets share: the bytes as a view, a scratch folder of the
// process's own on a memory file system, a quiet user interface, and the one option
// of their own ("--write-seeds=DIR": write the target's generated seed inputs to
// DIR and stop; libFuzzer leaves options starting with "--" alone).

#include "platform/testsupport/FakeUserInteraction.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include <unistd.h>

namespace fuzzsupport {

inline QByteArrayView view(const uint8_t* data, size_t size) {
  return QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A folder of this process's own (under /dev/shm when there is one: syncs cost
// nothing there), made once; ARVALE_HOME and ARVALE_SETTINGS point into it.
inline const QString& scratchFolder() {
  static const QString folder = [] {
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString path = base + QStringLiteral("/arvale-fuzz-%1").arg(::getpid());
    QDir(path).removeRecursively();
    QDir().mkpath(path + QStringLiteral("/settings"));
    QDir().mkpath(path + QStringLiteral("/home"));
    qputenv("ARVALE_HOME", (path + QStringLiteral("/home")).toLocal8Bit());
    qputenv("ARVALE_SETTINGS", (path + QStringLiteral("/settings")).toLocal8Bit());
    std::atexit([] { QDir(scratchFolder()).removeRecursively(); });
    return path;
  }();
  return folder;
}

inline QString scratchPath(const QString& name) { return scratchFolder() + QLatin1Char('/') + name; }

inline void writeFile(const QString& path, QByteArrayView bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes.data(), bytes.size()) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::abort();
  }
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Message boxes answered at once and forgotten (the key rebuild shows its figures).
inline void quietUserInteraction() {
  static const auto fake = [] {
    auto ui = std::make_shared<testsupport::FakeUserInteraction>();
    UserInteraction::set(ui);
    return ui;
  }();
  fake->messages.clear();
  fake->progressWindows.clear();
}

// A property of an invariant the target checks broke: report and stop as a crash.
[[noreturn]] inline void fail(const char* what, QByteArrayView a = {}, QByteArrayView b = {}) {
  std::fprintf(stderr, "==fuzz== %s\n", what);
  if (!a.isEmpty()) std::fprintf(stderr, "first:  %s\n", QByteArray(a.data(), a.size()).toHex(' ').constData());
  if (!b.isEmpty()) std::fprintf(stderr, "second: %s\n", QByteArray(b.data(), b.size()).toHex(' ').constData());
  std::abort();
}

// Handles "--write-seeds=DIR": calls generate with a sink that writes each seed
// under its hash, then ends the process.
inline void handleSeedOption(int* argc, char*** argv,
                             const std::function<void(const std::function<void(QByteArrayView)>&)>& generate) {
  for (int i = 1; i < *argc; ++i) {
    const char* arg = (*argv)[i];
    static const char option[] = "--write-seeds=";
    if (std::strncmp(arg, option, sizeof option - 1) != 0) continue;
    const QString dir = QString::fromLocal8Bit(arg + sizeof option - 1);
    QDir().mkpath(dir);
    int count = 0;
    generate([&](QByteArrayView bytes) {
      const QByteArray name = QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
      writeFile(dir + QLatin1Char('/') + QString::fromLatin1(name), bytes);
      ++count;
    });
    std::fprintf(stderr, "wrote %d seeds to %s\n", count, qPrintable(dir));
    std::exit(0);
  }
}

}  // namespace fuzzsupport
