#pragma once
// `arvale-edi receive`: response files processed as the EDI run's Inbox pass does,
// without a transport or a window; one JSON document on standard output (FORMAT.md).

#include <QStringList>

// The arguments after "receive"; the exit code (0 every file processed, 1 some
// failed, 2 bad usage or a practice that cannot be opened).
int RunEdiReceive(const QStringList& args);
