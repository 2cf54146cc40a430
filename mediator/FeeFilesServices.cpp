/*
 * Fetches the fee files this machine lacks from the server. FeeUpdate reads two name lists out of
 * the JSON, asks the pricing services which names are missing, has fetch request and write each
 * one, and then has the services reload that kind. The helpers report trouble by throwing, and
 * FeeUpdate catches and logs it, so the first error ends the update.
 */
#include "mediator/FeeFilesServices.h"

#include "mediator/ProxyUtils.h"
#include "model/JsonUtils.h"
#include "platform/AtomicFile.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SharedRoutines.h"
#include "platform/SysUtils.h"
#include "platform/Windows1252.h"

#include <QDir>

namespace {

// The attribute tells the compiler that namesOf does not go on after a refusal, where it would
// otherwise use a list that is not there.
[[noreturn]] void refuseNames(const char* name) {
  throw EArvaleError(Format(u"The available fee files' \"%s\" is not a list of file names", {name}));
}

// The object's list of names; EArvaleError when it is missing or holds anything else.
QStringList namesOf(const TJsonValue& files, const char* name) {
  if (!files.is_object()) refuseNames(name);
  const auto list = files.find(name);
  // An empty array passes and gives an empty list; only a missing or differently typed entry is
  // refused.
  if (list == files.end() || !list->is_array()) refuseNames(name);
  QStringList names;
  for (const TJsonValue& item : *list) {
    // One wrong item refuses the whole list instead of being skipped.
    if (!item.is_string()) refuseNames(name);
    names << QString::fromStdString(item.get<std::string>());
  }
  return names;
}

}  // namespace

bool TFeeFilesServices::IsPlainFileName(const QString& name) {
  // Both slashes are refused on every platform, and the colon keeps out drive forms such as
  // "C:fees.txt". A name like "..fees" passes, since only the exact names "." and ".." are
  // special.
  return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\') &&
         !name.contains(u':') && !name.contains(QChar(u'\0'));
}

void TFeeFilesServices::FeeUpdate(const TJsonValue& files) {
  try {
    // Both lists are read before the first request, so a malformed second list stops the update
    // with nothing fetched.
    const QStringList feeScales = namesOf(files, "FeeScales");
    const QStringList feeInformation = namesOf(files, "FeeInformation");
    CodeSite().LogText(Format(u"Available fee files: %s, %s", {TJsonUtils::StringArrayToText(feeScales),
                                                               TJsonUtils::StringArrayToText(feeInformation)}));
    const std::shared_ptr<IPricingServices> services = MediatorPricingServices();
    QStringList missingScales, missingInformation;
    services->ListMissingFeeFiles(feeScales, feeInformation, missingScales, missingInformation);
    if (!missingScales.isEmpty()) {
      for (const QString& name : missingScales) fetch(FeeScaleKind, name, FeeScaleFolder);
      // Reloaded once, after the last scale is written. If a fetch throws, this reload and the
      // whole fee-information part are passed over.
      services->UpdateCache(TCacheType::ctFeeScale);
    }
    if (!missingInformation.isEmpty()) {
      for (const QString& name : missingInformation) fetch(FeeInformationKind, name, FeeInformationFolder);
      services->UpdateCache(TCacheType::ctFeeInformation);
    }
  } catch (const Exception&) {
    CodeSite().LogCurrentException();
  }
}

void TFeeFilesServices::fetch(const char* kind, const QString& name, const char* folder) {
  // The name comes from outside and becomes part of a path.
  if (!IsPlainFileName(name))
    throw EArvaleError(Format(u"Fee file name \"%s\" refused: not a plain file name", {name}));
  CodeSite().LogText(Format(u"Request %s for %s from server to save into %s", {kind, name, folder}));
  TJsonValue params = TJsonValue::object();
  params["fileType"] = kind;
  params["fileName"] = name.toStdString();
  std::shared_ptr<IJsonResult> answer;
  TProxyUtils::Request(TJsonUtils::MakeRequest(QStringLiteral("request"), QStringLiteral("GetFile"), params), answer);

  const TJsonValue& parameters = answer->GetParameters();
  const auto content = parameters.find("content");
  if (content == parameters.end() || !content->is_string())
    throw EArvaleError(Format(u"The server's answer for fee file %s has no \"content\" text", {name}));
  // The server sends the file's bytes as Windows-1252 text: written back as such, the
  // file arrives byte for byte.
  bool lossless = false;
  // Each character becomes one byte: the pound sign U+00A3 gives A3 and the euro sign U+20AC gives
  // 80. A character without such a byte clears the flag, and the file is refused rather than
  // written altered.
  const QByteArray bytes = Windows1252::encode(QString::fromStdString(content->get<std::string>()), &lossless);
  if (!lossless)
    throw EArvaleError(Format(u"The server's fee file %s holds characters that Windows-1252 cannot hold", {name}));

  const QString directory = CommonAppDataFolder() + u'/' + QLatin1String(folder);
  const QString path = directory + u'/' + name;
  CodeSite().LogText(Format(u"Writing %d bytes to fee file %s", {int(bytes.size()), path}));
  // mkpath creates missing parents too, which the two-level fee-information folder needs, and
  // succeeds when the folder already exists.
  if (!QDir().mkpath(directory)) throw EInOutError(Format(u"Could not create the folder %s", {directory}));
  AtomicFile::write(path, bytes);
}
