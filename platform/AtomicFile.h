#pragma once
// Whole-file rewrites that never leave a torn file behind: the new content goes to a
// temporary file beside the target, is synced, renamed over the target, and then the
// folder is synced so that the rename itself survives a power cut. A reader sees
// either the old file or the new one, never a mix.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>

class Env;

namespace AtomicFile {

// Replaces the file at path with data (creating the file, not its folder), through
// env (nullptr: Env::defaultEnv()). A replaced file keeps its permissions. Raises
// EFileError "Could not write file %s: %s" with the path and the file layer's message
// when any step fails; the target is then left as it was and no temporary remains.
void write(const QString& path, const QByteArray& data, Env* env = nullptr);

// Appends bytes to the file being written.
using Append = std::function<void(const char* data, size_t size)>;
// As write, the content given piece by piece: `fill` appends it through the function
// it is handed, so that a large file need not be held in memory. An exception of
// `fill`'s own leaves the target as it was and no temporary, and goes on as it is;
// a failure of the file layer raises EFileError as write does. `temporary`, when
// given, is the temporary file's path (beside the target; a file already there is
// replaced): a writer that is killed part way leaves only that one name behind.
void writeWith(const QString& path, const std::function<void(const Append&)>& fill, Env* env = nullptr,
               const QString& temporary = QString());

// Removes the temporaries writers of the file at path left behind when they were
// killed ("<name>.tmp-<pid>-<n>" beside it) whose process has ended; those of a
// process still running (this one's too) are kept.
void removeLeftOvers(const QString& path);

}  // namespace AtomicFile
