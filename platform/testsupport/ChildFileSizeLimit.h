#pragma once

#include <QProcess>

#include <csignal>
#include <sys/resource.h>

namespace testsupport {

// The process started by `process` may grow no file beyond `limit` bytes: a write past
// it fails part way (SIGXFSZ ignored, so with EFBIG), as on a full disk.
inline void LimitChildFileSize(QProcess& process, qint64 limit) {
  process.setChildProcessModifier([limit] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit size{};
    ::getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = rlim_t(limit);
    ::setrlimit(RLIMIT_FSIZE, &size);
  });
}

}  // namespace testsupport
