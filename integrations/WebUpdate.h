#pragma once
// The update list, the path macros and the facade of one update check: online, the
// list fetched and read, each entry's version compared, older files downloaded, the
// registry record of each entry, then the downloaded installers started.

#include "integrations/WebDownload.h"
#include "integrations/WebUpdateIntf.h"
#include "model/decl/FeedbackIntf.h"
#include "platform/IniFile.h"

#include <QByteArray>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

class TUpdateConfig : public IUpdateConfig {
public:
  // The answer's lines go to the debug log under "CheckUpdate response". An answer
  // without an "Updates" section is not an update list: EWebUpdateError.
  explicit TUpdateConfig(const QByteArray& answer);

  // Run is true for "1", "Y", "yes" and "true" in any case; the texts default to
  // empty, DisplayName to the entry's name.
  void ForEachUpdate(IUpdateItemHandler& handler) override;

private:
  TIniFile m_ini;
};

class TFilePathExpander : public IFilePathExpander {
public:
  // Pairs "code=replacement"; the code gets "%" at each end when missing, and is
  // matched without regard to case. A pair without "=" raises EWebUpdateError.
  explicit TFilePathExpander(const QStringList& pairs);

  // The codes replaced, doubled separators made single (but for a leading "\\"), and
  // "\" read as "/".
  QString Expand(const QString& path) override;

private:
  std::vector<std::pair<QString, QString>> m_codes;
};

class TWebUpdateFacade : public IWebUpdateFacade,
                         public IUpdateItemHandler,
                         public std::enable_shared_from_this<TWebUpdateFacade> {
public:
  static const QString ProductName;  // "Arvale"
  static const QString VersionsKey;  // "Software\Arvale\Versions" (local machine)
  // The largest update list read.
  static constexpr qint64 MaxListSize = 1 << 20;

  // `macros` empty: "%ArvaleExe%" and "%TempDir%" of this process.
  TWebUpdateFacade(const QString& listURL, std::shared_ptr<IFeedbackProgress> feedback,
                   const QString& productName = ProductName, const QString& versionsKey = VersionsKey,
                   const QStringList& macros = {});

  // connected: online and the list fetched and read; upToDate: the product's entry
  // was current; restartNeeded: an installer was started. A list address that is not
  // https, or https while certificates are not checked, raises EWebUpdateError before
  // anything is fetched.
  void CheckForUpdates(bool& connected, bool& upToDate, bool& restartNeeded) override;
  // Aborts the download under way; nothing is fetched or started after it.
  void Cancel() override;

  void HandleUpdate(const QString& name, const QString& displayName, const QString& localFile, const QString& version,
                    const QString& remoteFile, const QString& downloadTo, const QString& logURL, bool run) override;

  // The files started at the end, in order.
  const QStringList& RunList() const { return m_runList; }

  // "%ArvaleExe%" (this program's file) and "%TempDir%" (the temporary folder with a
  // final separator).
  static QStringList DefaultMacros();

private:
  void status(const QString& text);
  void log(const QString& text, int level);
  void ping(const QString& logURL, const char* query);
  void writeVersionRecord(const QString& name, const QString& version, const QString& localFile);
  void runFiles();

  QString m_listURL;
  std::shared_ptr<IFeedbackProgress> m_feedback;
  std::shared_ptr<TWebDownloader> m_downloader;
  std::unique_ptr<TFilePathExpander> m_expander;
  QStringList m_runList;
  QString m_versionsKey;
  QString m_productName;
  bool m_upToDate = false;
  bool m_restartNeeded = false;
};

// The update list's address with its query (integrations/FORMAT.md): the built-in
// address, or the current user's `Software\Arvale\Debugging` "UpdateURL" when it is
// not blank; then "?PracticeNumber=%d&PracticeID=%s&" and the system's description,
// and "&Test=1" when the "UpdateTestMode" switch is on.
QString UpdateListURL(int practiceNumber, const QString& practiceID, const QString& programVersion);
// The built-in address: https, the build's update host, "files/arvaleupdate.cgi".
QString DefaultUpdateListURL();
