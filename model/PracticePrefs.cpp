/*
 * Holds the practice's settings, among them fee scale names numbered from 1 and a printer scaling
 * of four doubles. Most settings are streamed as declared properties, while DefineProperties
 * handles the scaling as a binary block that is written in one layout and read in two. For JSON,
 * the serializer lets its base class build the object and then adds the scaling by name.
 * RegisterPracticePrefs makes both the class and that serializer known.
 */
#include "model/PracticePrefs.h"

#include "platform/Coding.h"
#include "platform/Exceptions.h"
#include "store/ComponentStream.h"

#include <algorithm>
#include <cmath>

ARVALE_DEFINE_CLASS(TPracticePreferences,
  prop<&TPracticePreferences::m_feeScaleNames>("FeeScaleNames"),
  prop<&TPracticePreferences::GetDefaultBin, &TPracticePreferences::SetDefaultBin>("DefaultBin"),
  prop<&TPracticePreferences::GetOpenCoursesDone, &TPracticePreferences::SetOpenCoursesDone>(
      "OpenCoursesDone"),
  prop<&TPracticePreferences::GetBalanceRecalcDone, &TPracticePreferences::SetBalanceRecalcDone>(
      "BalanceRecalcDone"),
  prop<&TPracticePreferences::GetLapseDatesDone, &TPracticePreferences::SetLapseDatesDone>(
      "LapseDatesDone"),
  prop<&TPracticePreferences::GetFailedMonths, &TPracticePreferences::SetFailedMonths>(
      "FailedMonths").Default(TPracticePreferences::DefaultFailedMonths),
  prop<&TPracticePreferences::GetLastDueLettersDate,
       &TPracticePreferences::SetLastDueLettersDate>("LastDueLettersDate").AsDateTime(),
  prop<&TPracticePreferences::GetPracticeName, &TPracticePreferences::SetPracticeName>(
      "PracticeName"),
  prop<&TPracticePreferences::m_practiceAddress>("PracticeAddress"),
  prop<&TPracticePreferences::GetPracticePhoneNumber,
       &TPracticePreferences::SetPracticePhoneNumber>("PracticePhoneNumber"),
  prop<&TPracticePreferences::GetPracticeContact, &TPracticePreferences::SetPracticeContact>(
      "PracticeContact"),
  prop<&TPracticePreferences::GetPracticeEmail, &TPracticePreferences::SetPracticeEmail>(
      "PracticeEmail"),
  prop<&TPracticePreferences::GetEdiMachineIpAddress,
       &TPracticePreferences::SetEdiMachineIpAddress>("EdiMachineIpAddress"))

namespace {

constexpr qsizetype ScalingSize = 4 * sizeof(double);  // offset X, offset Y, scale X, scale Y
// The older property: the offsets as int32, then the scales as doubles.
constexpr qsizetype OldScaleAt = 2 * sizeof(int32_t);
// Two 4-byte offsets and two 8-byte scales make 24 bytes, against 32 for the block of four
// doubles.
constexpr qsizetype OldScalingSize = OldScaleAt + 2 * sizeof(double);

// The reader adds the class, the property and the offset.
[[noreturn]] void badLength(qsizetype length, qsizetype expected) {
  throw EPropertyDataError(QStringLiteral("%1 bytes instead of %2").arg(length).arg(expected));
}

}  // namespace

void TPracticePreferences::SetFeeScaleNames(const TStrings& names) {
  // A caller may pass back this object's own list; comparing addresses avoids assigning the list
  // to itself.
  if (&names != &m_feeScaleNames) m_feeScaleNames.Assign(&names);
}

QString TPracticePreferences::GetFeeScaleName(int32_t n) const {
  // Scales count from 1 but the list from 0: with three names, 3 reads entry 2, while 0 and 4 both
  // give "Baseline".
  if (n >= 1 && n <= m_feeScaleNames.Count()) return m_feeScaleNames.Get(n - 1);
  return QStringLiteral("Baseline");
}

int32_t TPracticePreferences::IndexOfFeeScaleName(const QString& name) const {
  // Case is ignored and the first match wins. A name that is not in the list gives 1, the same
  // result as a match on the first name.
  for (int i = 0; i < m_feeScaleNames.Count(); ++i)
    if (m_feeScaleNames.Get(i).compare(name, Qt::CaseInsensitive) == 0) return i + 1;
  return 1;
}

void TPracticePreferences::SetFailedMonths(int32_t months) {
  // A value out of range takes the nearer limit, so -3 becomes 0. The stream sets the property
  // through this method too, so a stored value is limited in the same way.
  m_failedMonths = std::clamp(months, 0, MaxFailedMonths);
}

void TPracticePreferences::SetPracticeAddress(const TStrings& address) {
  if (&address != &m_practiceAddress) m_practiceAddress.Assign(&address);
}

void TPracticePreferences::GetPrinterScaling(double& offsetX, double& offsetY, double& scaleX,
                                             double& scaleY) const {
  offsetX = m_scaling[0];
  offsetY = m_scaling[1];
  scaleX = m_scaling[2];
  scaleY = m_scaling[3];
}

void TPracticePreferences::SetPrinterScaling(double offsetX, double offsetY, double scaleX,
                                             double scaleY) {
  m_scaling = {offsetX, offsetY, scaleX, scaleY};
}

void TPracticePreferences::DefineProperties(TFiler& filer) {
  TDataObject::DefineProperties(filer);
  // The block is written only when the X scale is not zero; the other three values do not affect
  // that choice.
  filer.DefineBinaryProperty(
      "PrinterScalingF",
      [this](QByteArrayView bytes) {
        // The length is checked before anything is decoded, so a block of the wrong size leaves
        // the scaling as it was.
        if (bytes.size() != ScalingSize) badLength(bytes.size(), ScalingSize);
        for (std::size_t i = 0; i < m_scaling.size(); ++i)
          m_scaling[i] = Coding::DecodeFixed<double>(bytes.data() + i * sizeof(double));
      },
      [this](QByteArray& out) {
        for (double value : m_scaling) Coding::PutFixed(out, value);
      },
      m_scaling[2] != 0);
  // Read but never written, having no writer: a record with this older block is saved with
  // "PrinterScalingF" instead, provided its X scale is not zero.
  filer.DefineBinaryProperty(
      "PrinterScaling",
      [this](QByteArrayView bytes) {
        if (bytes.size() != OldScalingSize)
          badLength(bytes.size(), OldScalingSize);
        // The offsets sit at bytes 0 and 4 and are widened to double; the scales follow at bytes 8
        // and 16.
        m_scaling[0] = Coding::DecodeFixed<int32_t>(bytes.data());
        m_scaling[1] = Coding::DecodeFixed<int32_t>(bytes.data() + sizeof(int32_t));
        m_scaling[2] = Coding::DecodeFixed<double>(bytes.data() + OldScaleAt);
        m_scaling[3] = Coding::DecodeFixed<double>(bytes.data() + OldScaleAt + sizeof(double));
      },
      nullptr, false);
}

TJsonValue TPracticePreferencesSerializer::Serialize(const TPersistent& object,
                                                     IJsonSerializerFactory& factory) const {
  TJsonValue json = TComponentSerializer::Serialize(object, factory);
  double offsetX, offsetY, scaleX, scaleY;
  // The cast is unchecked and relies on the registration below, which ties this serializer to
  // TPracticePreferences.
  static_cast<const TPracticePreferences&>(object).GetPrinterScaling(offsetX, offsetY, scaleX, scaleY);
  TJsonValue scaling = TJsonValue::object();
  // JSON has no form for infinity or NaN, so such a value is written as null.
  const auto number = [](double value) { return std::isfinite(value) ? TJsonValue(value) : TJsonValue(); };
  scaling["OffsetX"] = number(offsetX);
  scaling["OffsetY"] = number(offsetY);
  scaling["ScaleX"] = number(scaleX);
  scaling["ScaleY"] = number(scaleY);
  // This shares its name with the older binary property but is an object of four named numbers.
  json["PrinterScaling"] = std::move(scaling);
  return json;
}

void RegisterPracticePrefs() {
  RegisterClass(TPracticePreferences::StaticClass());
  // The lambda makes a new serializer on each call, so none is shared between callers.
  TJsonSerializationUtils::AddSerializerRegistration(TPracticePreferences::StaticClass(), [] {
    return std::make_shared<TPracticePreferencesSerializer>();
  });
}
