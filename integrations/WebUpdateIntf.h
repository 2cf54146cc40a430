#pragma once
// The program-update check: the update list, its entries, path macros and the facade
// a worker runs.

#include "platform/Exceptions.h"

#include <QString>

class IUpdateItemHandler {
public:
  virtual ~IUpdateItemHandler() = default;
  virtual void HandleUpdate(const QString& name, const QString& displayName, const QString& localFile,
                            const QString& version, const QString& remoteFile, const QString& downloadTo,
                            const QString& logURL, bool run) = 0;
};

class IUpdateConfig {
public:
  virtual ~IUpdateConfig() = default;
  // Every key of "Updates", in file order, with its entry's section read.
  virtual void ForEachUpdate(IUpdateItemHandler& handler) = 0;
};

class IFilePathExpander {
public:
  virtual ~IFilePathExpander() = default;
  virtual QString Expand(const QString& path) = 0;
};

class IWebUpdateFacade {
public:
  virtual ~IWebUpdateFacade() = default;
  virtual void CheckForUpdates(bool& connected, bool& upToDate, bool& restartNeeded) = 0;
  virtual void Cancel() = 0;
};

ARVALE_DECLARE_EXCEPTION(EWebUpdateError, Exception);
