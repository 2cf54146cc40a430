/*
 * Turns practice data into the forms other code needs and reads them back: sex to and from text,
 * patient details to JSON, pounds to whole pence. The functions share no state and can be called
 * in any order. Input that can't be represented raises EArvaleError instead of being replaced by a
 * default. The test-mode and mail-client checks ask the system again on each call, so a changed
 * setting counts from the next call on.
 */
#include "model/PracticeRoutines.h"

#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/UserInteraction.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

// ---------------------------------------------------------------------------------
// The patient's sex

QString SexName(TSex sex) {
  // No default case: a value outside the enumeration falls through to the empty string, and
  // SexInitial then gives an empty string too.
  switch (sex) {
    case TSex::sexMale: return QStringLiteral("Male");
    case TSex::sexFemale: return QStringLiteral("Female");
  }
  return QString();
}

QString SexInitial(TSex sex) { return SexName(sex).left(1); }

TSex ParseSex(QStringView text) {
  const QStringView t = text.trimmed();
  // The length picks the accepted forms, so "f" and " Female " parse but "fem" does not. Empty or
  // blank text goes to the else branch, matches nothing and raises.
  if (t.size() == 1) {
    if (t.compare(u"F", Qt::CaseInsensitive) == 0) return TSex::sexFemale;
    if (t.compare(u"M", Qt::CaseInsensitive) == 0) return TSex::sexMale;
  } else {
    if (t.compare(u"male", Qt::CaseInsensitive) == 0) return TSex::sexMale;
    if (t.compare(u"female", Qt::CaseInsensitive) == 0) return TSex::sexFemale;
  }
  throw EArvaleError(Format(u"\"%s\" is not a valid sex.", {t.toString()}));
}

// ---------------------------------------------------------------------------------
// Fee scales

void RaiseNoFeeScaleForDate(TDateTime date) {
  // The date 0 stands for no date given, so the message names today.
  if (date == 0) date = Date();
  throw EArvaleError(Format(u"No fee scale available for date %s: fee scales are kept in Manage > Old NHS / "
                            u"private fee scales...",
                            {FormatDateTime(u"dd-mmm-yyyy", date)}));
}

bool IsFeeScalesTestMode() {
  TMyRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  // A missing key or a missing value both read as false, so test mode has to be switched on
  // explicitly.
  return registry.OpenKey(QStringLiteral("\\Software\\Arvale\\Debugging"), false) &&
         registry.ReadBool(QStringLiteral("FeeScalesTestMode"), false);
}

QString ClientCommonAppDataFolder() {
  QString folder = CommonAppDataFolder();
  if (IsFeeScalesTestMode()) {
    folder += QStringLiteral("/TestMode");
    CodeSite().LogTyped(csmWarning, QStringLiteral("Arvale client test mode. Common app data folder is ") + folder);
  }
  return folder;
}
// ---------------------------------------------------------------------------------
// Settings

bool HasDefaultMailClient() {
  TMyRegistry registry;
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  if (registry.KeyExists(QStringLiteral("mailto\\shell\\open\\command"))) return true;
  // The desktop's own association.
  return ShellOpen::current()->HandlesScheme(QStringLiteral("mailto"));
}

// ---------------------------------------------------------------------------------
// JSON

void AddPatientFields(nlohmann::ordered_json& object, const QString& forename, const QString& surname,
                                    const QString& address, const QString& postcode, TSex sex,
                                    const QString& chiNumber, TDateTime dateOfBirth) {
  // The object is an ordered_json, which keeps insertion order, so the order of these statements
  // is the order of the written fields.
  object["forename"] = forename.toStdString();
  object["surname"] = surname.toStdString();
  object["address"] = address.toStdString();
  object["postcode"] = postcode.trimmed().toStdString();
  object["sex"] = SexName(sex).toStdString();
  object["chiNumber"] = chiNumber.toStdString();
  object["dateOfBirth"] = TJsonHelpers::FormatDate(dateOfBirth).toStdString();
}

int32_t AG3Pence(double pounds) {
  // Worked values: 0.125 pounds is 12.5 pence and gives 12, while 0.375 is 37.5 and gives 38.
  const double pence = pounds * 100.0;
  // The range is tested before the cast, because converting a double that does not fit int32_t is
  // undefined. The bounds differ on purpose: the lower half, -2147483648.5, rounds to the even
  // -2147483648 and fits, but 2147483647.5 would round up to 2147483648, so it is refused.
  if (!std::isfinite(pence) || pence < double(std::numeric_limits<int32_t>::min()) - 0.5 ||
      pence >= double(std::numeric_limits<int32_t>::max()) + 0.5)
    throw EArvaleError(QStringLiteral("%1 is not a valid AG3 amount").arg(pounds));
  return static_cast<int32_t>(Round(pence));
}
