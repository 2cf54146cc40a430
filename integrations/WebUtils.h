#pragma once
// The update query's pieces: the system's description and URL encoding; the
// developer switches under `Software\Arvale\Debugging`.

#include <QString>

#include <cstdint>

class TWebUtils {
public:
  // "ArvaleVersion=%s&WinPlatform=%d&WinMajor=%d&WinMinor=%d&WinBuild=%d&WinCSD=%s&RAM=%s"
  // (integrations/FORMAT.md): the program's version, 0, the kernel release's three
  // numbers, the release text encoded, the physical memory in bytes.
  static QString SystemInfoQuery(const QString& programVersion);
  // Backslashes doubled; line feed -> "n", carriage return -> "\", other control
  // characters -> blank; then every character but "-", digits and ASCII letters as
  // "%xx" (lower case) of its UTF-8 bytes.
  static QString URLEncode(const QString& text);

  // The kernel release's first three numbers (missing ones 0) and its text.
  struct TSystemVersion {
    int major = 0, minor = 0, build = 0;
    QString text;
  };
  static TSystemVersion SystemVersion();
  static uint64_t PhysicalMemory();
};

// The current user's `Software\Arvale\Debugging` value of the name: false when the
// key is missing; a missing value is written as false. A value of another type than
// a boolean or an integer reads false and is left as it is.
bool ReadDebugSwitch(const QString& name);
