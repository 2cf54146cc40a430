#pragma once
// Whole-file rewrites that never leave a torn file behind: the new content goes to a
// temporary file beside the target, is synced, renamed over the target, and then the
// folder is synced so that the rename itself survives a power cut. A reader sees
// either the old file or the new one, never a mix.

#include <QByteArray>
#include <QString>
#include <functional>

namespace AtomicFile {

// Replaces the file at path with data (creating the file, not its folder). Raises
// EInOutError "Could not write file %s (%s)" with the path and the system's reason
// when any step fails; the target is then left as it was and no temporary remains.
void write(const QString& path, const QByteArray& data);

// Test hook: when set and it answers true for a path, the next write of that path
// fails just before the rename, as a full disk would. Pass nullptr to clear.
using FaultHook = std::function<bool(const QString& path)>;
void setFaultHookForTests(FaultHook hook);

}  // namespace AtomicFile
