#pragma once
// The client program runs the same version as its server. Right after logging on, the
// proxy compares its own version with the one the server answered; when they differ,
// the update program is downloaded from the server (port base + 2), started, and the
// client closes. The update program starts the client again with "Updated" as its
// first argument; a client started so that still finds another version stops with an
// error instead of updating in a loop.

#include "dataserver/WinsockTransport.h"

#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <cstdint>

class Env;

// Set once the update program has been started; the start-up then ends silently.
extern std::atomic<bool> UpdateStarted;

namespace ClientUpdate {

// The update program, in the program's folder.
inline constexpr char UpdateFileName[] = "ArvaleUpdate.exe";
// The largest update accepted.
inline constexpr uint32_t MaxUpdateSize = 512u << 20;
// How long the download waits for more bytes, in milliseconds.
inline constexpr int DefaultDownloadTimeout = 10000;
// Replaces the wait (tests); 0 restores the default.
void SetDownloadTimeout(int milliseconds);
// The file layer the update program is written through (tests); nullptr restores the
// process's own.
void SetFileEnv(Env* env);

// The size of the update program that the download's header announces: EWireError
// for a wrong header, "New version update error: ..." for an empty update or one
// larger than MaxUpdateSize.
uint32_t UpdateSize(QByteArrayView header);

}  // namespace ClientUpdate

// Logs both versions; when the server's is not empty and differs from this program's
// "FileVersion" without regard to case, DownloadUpdate.
void CheckServerVersion(IProxyTransport& transport, const QString& serverVersion);

// Downloads the update program into the program's folder (under a temporary name,
// synced and renamed once whole, the folder synced after), makes it executable,
// starts it with its own path as argument, asks the program to end and sets UpdateStarted. Raises, leaving no file behind, when
// the program was started "Updated" ("New version update error: looping"), the header
// is wrong, the update is empty or too large, the transfer breaks or the update
// program cannot be started.
void DownloadUpdate(IProxyTransport& transport, const QString& serverVersion);
