/*
 * Runs one program update check from the list's address to the started installers. CheckForUpdates
 * fetches the list into a size-limited buffer, TUpdateConfig reads it as an ini file and hands its
 * entries one by one to HandleUpdate, which compares versions and downloads what is older.
 * Installers are only gathered during that walk; runFiles starts them once it has ended without an
 * exception. The list, the pings and the files share one downloader, so a single abort reaches
 * them all. UpdateListURL builds the address with its query beforehand.
 */
#include "integrations/WebUpdate.h"

#include "integrations/InternetConnectionFact.h"
#include "integrations/WebUtils.h"
#include "platform/CSIntf.h"
#include "platform/Curl.h"
#include "platform/ProgramLaunch.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/VersionInfo.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef ARVALE_UPDATE_HOST
// The host is pasted between two string literals in DefaultUpdateListURL, so a build that defines
// it must give a quoted string, without scheme or slashes.
#define ARVALE_UPDATE_HOST "updates.arvale.invalid"
#endif

namespace {

bool sameText(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// Blanks around the value and its case do not matter, so " YES " is true; other texts, the empty
// one among them, are false.
bool runValue(const QString& value) {
  for (const char* yes : {"1", "Y", "yes", "true"})
    if (sameText(value.trimmed(), QString::fromLatin1(yes))) return true;
  return false;
}

// An in-memory stream that refuses to grow past a size.
class TLimitedBuffer : public QBuffer {
public:
  explicit TLimitedBuffer(qint64 limit) : m_limit(limit) { open(QIODevice::WriteOnly); }

protected:
  qint64 writeData(const char* data, qint64 size) override {
    // A block that would pass the limit is refused whole, while one that ends exactly on it is
    // kept. With a limit of 1048576 and 1048000 bytes held, 576 more fit and 1000 do not.
    if (pos() + size > m_limit) {
      setErrorString(Format(u"The answer is larger than %d bytes", {m_limit}));
      return -1;
    }
    return QBuffer::writeData(data, size);
  }

private:
  qint64 m_limit;
};

// A path the download may replace: absolute, without a ".." part.
bool safeDownloadPath(const QString& path) {
  if (path.isEmpty() || QFileInfo(path).isRelative()) return false;
  // Only a whole part equal to ".." is refused: "/tmp/a..b" passes, "/tmp/../etc/x" does not. The
  // split knows "/" alone, so the path must have been through Expand, which turns the backslashes.
  for (const QString& part : path.split(u'/'))
    if (part == QLatin1String("..")) return false;
  return true;
}

// Both halves are needed: an https address proves nothing about the sender while certificate
// checking is switched off. The setting is asked for at each call, for the list and again for each
// file to be started.
bool verifiedHttps(const QString& url) {
  return url.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive) && Curl::TlsOptions::FromSettings().verify;
}

}  // namespace

// ---------------------------------------------------------------------------------
// TUpdateConfig

TUpdateConfig::TUpdateConfig(const QByteArray& answer) : m_ini(TIniFile::FromBytes(answer)) {
  // Logged before the section is checked, so that a refused answer can still be read in the log.
  CodeSite().LogStringList(QStringLiteral("CheckUpdate response"), DecodeText(answer).split(u'\n'));
  if (!m_ini.SectionExists(QStringLiteral("Updates")))
    throw EWebUpdateError(QStringLiteral("The answer is not an update list (it has no [Updates] section)"));
}

// Each key under [Updates] is also the name of the section that describes it: the key "Tool" leads
// to [Tool] with its Version, RemoteFile and so on. An exception from the handler ends the walk,
// and the later entries are not looked at.
void TUpdateConfig::ForEachUpdate(IUpdateItemHandler& handler) {
  for (const QString& name : m_ini.ValueNames(QStringLiteral("Updates"))) {
    auto value = [&](const char* key, const QString& defaultValue = QString()) {
      return m_ini.ReadString(name, QString::fromLatin1(key), defaultValue);
    };
    handler.HandleUpdate(name, value("DisplayName", name), value("LocalFile"), value("Version"), value("RemoteFile"),
                         value("DownloadTo"), value("LogCGI"), runValue(value("Run", QStringLiteral("N"))));
  }
}

// ---------------------------------------------------------------------------------
// TFilePathExpander

TFilePathExpander::TFilePathExpander(const QStringList& pairs) {
  for (const QString& pair : pairs) {
    // The first "=" divides the pair, so a replacement may hold further ones.
    const qsizetype equals = pair.indexOf(u'=');
    if (equals < 0)
      throw EWebUpdateError(Format(
          u"Code/replacement string \"%s\" is not valid - should be in the form \"code=replacement\"", {pair}));
    QString code = pair.left(equals);
    if (!code.startsWith(u'%')) code.prepend(u'%');
    // The length check keeps a lone "%" from serving as both ends: an empty code becomes "%" above
    // and "%%" here, while "TempDir" becomes "%TempDir%".
    if (!code.endsWith(u'%') || code.size() == 1) code.append(u'%');
    m_codes.emplace_back(code.toUpper(), pair.mid(equals + 1));
  }
}

QString TFilePathExpander::Expand(const QString& path) {
  QString result = path;
  if (path.contains(u'%')) {
    // The codes are applied in the order given, each to the result of the one before, so a
    // replacement that holds a later code is expanded too.
    for (const auto& [code, replacement] : m_codes) result.replace(code, replacement, Qt::CaseInsensitive);
    // A folder macro ending in a separator may be followed by another one: with "/tmp/" for
    // "%TempDir%", "%TempDir%\setup.exe" becomes "/tmp//setup.exe" here and "/tmp/setup.exe"
    // below.
    result.replace(u'\\', u'/');
    // Noted before the doubles are collapsed, since that loop also shortens the leading pair of a
    // network path; "//server/share" loses one slash there and gets it back afterwards.
    const bool network = result.startsWith(QStringLiteral("//"));
    while (result.contains(QStringLiteral("//"))) result.replace(QStringLiteral("//"), QStringLiteral("/"));
    if (network) result.prepend(u'/');
    return result;
  }
  // A path without "%" has only its backslashes turned; doubled separators in it stay.
  result.replace(u'\\', u'/');
  return result;
}

// ---------------------------------------------------------------------------------
// TWebUpdateFacade

const QString TWebUpdateFacade::ProductName = QStringLiteral("Arvale");
const QString TWebUpdateFacade::VersionsKey = QStringLiteral("Software\\Arvale\\Versions");

QStringList TWebUpdateFacade::DefaultMacros() {
  QString temp = QDir::tempPath();
  // The final separator lets a list write "%TempDir%setup.exe" as well as "%TempDir%\setup.exe".
  if (!temp.endsWith(u'/')) temp += u'/';
  return {QStringLiteral("%ArvaleExe%=") + QCoreApplication::applicationFilePath(), QStringLiteral("%TempDir%=") + temp};
}

// The downloader is built from m_feedback, since the parameter has been moved from by then; this
// relies on m_feedback being declared before m_downloader in the class.
TWebUpdateFacade::TWebUpdateFacade(const QString& listURL, std::shared_ptr<IFeedbackProgress> feedback,
                                   const QString& productName, const QString& versionsKey, const QStringList& macros)
    : m_listURL(listURL),
      m_feedback(std::move(feedback)),
      m_downloader(std::make_shared<TWebDownloader>(m_feedback)),
      m_expander(std::make_unique<TFilePathExpander>(macros.isEmpty() ? DefaultMacros() : macros)),
      m_versionsKey(versionsKey),
      m_productName(productName) {}

// The feedback sink may be null, so messages go through here and log, or behind a check of their
// own.
void TWebUpdateFacade::status(const QString& text) {
  if (m_feedback) m_feedback->SetStatus(text);
}

void TWebUpdateFacade::log(const QString& text, int level) {
  if (m_feedback) m_feedback->Log(text, level);
}

// The three results start as false and are set as the steps succeed, so after an exception they
// tell how far the check came. When Connect gives false nothing is raised and all three stay
// false. The members behind them and the run list are not reset here, so a facade serves one
// check.
void TWebUpdateFacade::CheckForUpdates(bool& connected, bool& upToDate, bool& restartNeeded) {
  connected = upToDate = restartNeeded = false;
  try {
    if (m_feedback) m_feedback->SetProgress(0);
    // The list names the installers to start: one that could have been changed on its
    // way is not read at all.
    if (!verifiedHttps(m_listURL))
      throw EWebUpdateError(Format(u"The update list at %s does not come over a verified HTTPS connection: "
                                   u"nothing is fetched or started",
                                   {m_listURL.section(u'?', 0, 0)}));
    TInternetConnector connector(m_feedback);
    if (connector.Connect()) {
      try {
        status(QStringLiteral("Checking for new updates"));
        TLimitedBuffer answer(MaxListSize);
        m_downloader->DownloadToStream(m_listURL, answer);
        TUpdateConfig config(answer.data());
        // Set only once the answer has proved to be an update list; a failed entry later on leaves
        // it true.
        connected = true;
        config.ForEachUpdate(*this);
        upToDate = m_upToDate;
        // Comes after the whole walk, so an exception in any entry means that no installer is
        // started.
        runFiles();
        restartNeeded = m_restartNeeded;
        connector.Disconnect();
      } catch (...) {
        // The connection is closed on the failing path too, before the error goes on to the outer
        // handler, which sets the status and raises it again.
        connector.Disconnect();
        throw;
      }
    }
    if (m_feedback && upToDate) status(Format(u"%s is up-to-date.", {m_productName}));
  } catch (...) {
    status(QStringLiteral("Update failed - please check below."));
    throw;
  }
}

// The downloader keeps the only record of the cancelling: it refuses later downloads, and runFiles
// asks it before each start.
void TWebUpdateFacade::Cancel() { m_downloader->Abort(); }

// The answer is read and dropped. The query is appended as it stands, so logURL must not have one
// of its own. A download error is passed on: at the start it prevents the file's download, at the
// end it keeps the file off the run list.
void TWebUpdateFacade::ping(const QString& logURL, const char* query) {
  QBuffer answer;
  answer.open(QIODevice::WriteOnly);
  m_downloader->DownloadToStream(logURL + QString::fromLatin1(query), answer);
}

// "CurrentVersion" is the version the list offers, not the installed one, as the record is written
// before the local file is examined. A registry failure must not stop the update: an exception
// becomes a warning, and a key that cannot be opened is passed over.
void TWebUpdateFacade::writeVersionRecord(const QString& name, const QString& version, const QString& localFile) {
  try {
    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    if (!registry.OpenKey(m_versionsKey + u'\\' + name, true)) return;
    registry.WriteString(QStringLiteral("CurrentVersion"), version);
    registry.WriteDateTime(QStringLiteral("LastChecked"), Now());
    registry.WriteString(QStringLiteral("FileName"), localFile);
  } catch (const Exception& e) {
    CodeSite().LogWarning(Format(u"The version record of %s was not written: %s", {name, e.message()}));
  }
}

void TWebUpdateFacade::HandleUpdate(const QString& name, const QString& displayName, const QString& localFileIn,
                                    const QString& version, const QString& remoteFile, const QString& downloadToIn,
                                    const QString& logURL, bool run) {
  const QString localFile = m_expander->Expand(localFileIn);
  const QString downloadTo = m_expander->Expand(downloadToIn);
  CodeSite().LogText(Format(u"Update=\"%s\", Local=\"%s\", Version=\"%s\", Remote=\"%s\",DownloadTo=\"%s\", Run=%s",
                            {name, localFile, version, remoteFile, downloadTo,
                             run ? QStringLiteral("Yes") : QStringLiteral("No")}));
  writeVersionRecord(name, version, localFile);

  // Stays false when the entry names no local file or the file does not exist, so such an entry is
  // downloaded without any comparison.
  bool current = false;
  CodeSite().LogText(Format(u"Checking if %s is of version %s", {localFile, version}));
  if (!localFile.isEmpty() && QFileInfo(localFile).isFile()) {
    const QString localVersion = TVersionInfo(localFile).GetStandardValue(2);
    const int comparison = CompareVersionStrings(localVersion, version);
    CodeSite().LogText(Format(u"Local file is version %s", {localVersion}));
    CodeSite().LogText(Format(u"CompareVersion( %s, %s ) = %d", {localVersion, version, comparison}));
    if (m_feedback) {
      const FormatArg arguments[] = {localVersion, version};
      m_feedback->LogFmt(QStringLiteral("Local file is version %s, current version is %s"), arguments, 1);
    }
    // A local file newer than the list's version counts as current and is not replaced by the
    // older one.
    current = comparison >= 0;
  }
  // Only the entry named like the product decides the answer to "up to date"; a list without it
  // leaves the flag false, even if the other entries are current.
  if (sameText(name, m_productName)) m_upToDate = current;
  if (current) return;

  if (!safeDownloadPath(downloadTo))
    throw EWebUpdateError(
        Format(u"The download path \"%s\" of %s is not an absolute path without \"..\"", {downloadTo, name}));
  CodeSite().LogText(Format(u"Version is not current - downloading %s to %s", {remoteFile, downloadTo}));
  status(Format(u"Downloading a new version of %s", {displayName}));
  if (!logURL.isEmpty()) ping(logURL, "?starting=1");
  m_downloader->DownloadToFile(remoteFile, downloadTo);
  if (!logURL.isEmpty()) ping(logURL, "?finishing=1");
  status(Format(u"New version of %s downloaded successfully", {displayName}));
  if (!run) return;
  // The file stays where it was downloaded; only its start is withheld, and the walk goes on to
  // the next entry.
  if (!verifiedHttps(remoteFile)) {
    log(Format(u"%s was not downloaded over a verified HTTPS connection and is not started", {downloadTo}), -1);
    return;
  }
  CodeSite().LogText(Format(u"Adding %s to the run list", {downloadTo}));
  m_runList << downloadTo;
}

void TWebUpdateFacade::runFiles() {
  for (const QString& file : std::as_const(m_runList)) {
    // Asked before each file, so a cancel between two starts holds back the rest; programs already
    // started keep running.
    if (m_downloader->Aborted()) return;
    CodeSite().LogText(Format(u"Executing %s", {file}));
    // A downloaded file normally has no execute permission and could not be started without this;
    // its other permissions are kept.
    QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                    QFileDevice::ExeOther);
    ProgramLaunch::TLaunchError error;
    // A failed start is logged and the next file is still tried. One success is enough to ask for
    // a restart.
    if (ProgramLaunch::Launch(file, {}, QFileInfo(file).absolutePath(), error))
      m_restartNeeded = true;
    else
      log(Format(u"%s (error code %d) trying to execute \"%s\"", {error.message, error.code, file}), -2);
  }
}

// ---------------------------------------------------------------------------------
// The list's address

QString DefaultUpdateListURL() {
  return QStringLiteral("https://" ARVALE_UPDATE_HOST "/files/arvaleupdate.cgi");
}

QString UpdateListURL(int practiceNumber, const QString& practiceID, const QString& programVersion) {
  QString url = DefaultUpdateListURL();
  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  if (registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Debugging"))) {
    const QString custom = registry.ReadString(QStringLiteral("UpdateURL")).trimmed();
    // A custom address gets the same query appended, so it must not contain a "?" already. It must
    // also be https, or CheckForUpdates will refuse it.
    if (!custom.isEmpty()) url = custom;
  }
  url += Format(u"?PracticeNumber=%d&PracticeID=%s", {practiceNumber, TWebUtils::URLEncode(practiceID)});
  url += u'&' + TWebUtils::SystemInfoQuery(programVersion);
  if (ReadDebugSwitch(QStringLiteral("UpdateTestMode"))) url += QStringLiteral("&Test=1");
  return url;
}
