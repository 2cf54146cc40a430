/*
 * Supplies the cut-over date between the two engines and a switch that overrides it. The switch is
 * a cached optional: empty means not read yet, so the first query reads the registry and later
 * ones reuse the answer until it is set or emptied again. The functions that use the cache share
 * one lock.
 */
#include "model/decl/FeeCalculatorChoice.h"

#include "platform/CSIntf.h"
#include "platform/SharedRoutines.h"

#include <mutex>
#include <optional>

namespace {

const QString DebuggingKey = QStringLiteral("Software\\Arvale\\Debugging");
const QString ValueName = QStringLiteral("UseLegacyFeeCalculator");

std::mutex& switchLock() {
  static std::mutex lock;
  return lock;
}

std::optional<bool>& switchValue() {
  static std::optional<bool> value;
  return value;
}

bool readSwitch() {
  bool value = false;
  try {
    TMyRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    if (registry.OpenKeyReadOnly(DebuggingKey)) value = registry.ReadBool(ValueName, false);
  } catch (const std::exception&) {
    // Settings that cannot be read leave the calculator in use.
    value = false;
  }
  if (value) CodeSite().LogTyped(csmWarning, QStringLiteral("UseLegacyFeeCalculator set in Arvale registry debugging section."));
  return value;
}

}  // namespace

TDateTime FeeCalculatorCutOverDate() {
  static const TDateTime date = EncodeDate(2018, 7, 1);
  return date;
}

bool ForceLegacyFeeCalculator() {
  std::lock_guard lock(switchLock());
  std::optional<bool>& value = switchValue();
  // Reading under the lock means that threads asking at once cause a single read and a single
  // warning.
  if (!value) value = readSwitch();
  return *value;
}

void SetForceLegacyFeeCalculator(bool value) {
  std::lock_guard lock(switchLock());
  switchValue() = value;
}

void ForgetForceLegacyFeeCalculator() {
  std::lock_guard lock(switchLock());
  switchValue().reset();
}
