/*
 * Holds the two replaceable functions through which the program reaches Word. GetActiveObject and
 * CreateComObject hand the class ID to whatever was set last and raise their default errors when
 * nothing is set.
 */
#include "integrations/WordObjects.h"

#include "platform/SysUtils.h"

namespace Word {

namespace {

// A local static is built at first use, so a setter called during another file's static
// initialisation still finds it constructed.
TGetActiveObject& activeFunction() {
  static TGetActiveObject function;
  return function;
}
TCreateComObject& createFunction() {
  static TCreateComObject function;
  return function;
}

}  // namespace

QString NotInstalledMessage() {
  return Format(u"Word is not installed (class %s is not registered)", {QString::fromUtf16(ApplicationClassID)});
}

std::shared_ptr<IApplication> GetActiveObject(const QString& classId) {
  if (activeFunction()) return activeFunction()(classId);
  throw EOleError(QStringLiteral("Operation unavailable"), MkEUnavailable);
}

std::shared_ptr<IApplication> CreateComObject(const QString& classId) {
  if (createFunction()) return createFunction()(classId);
  throw EComError(NotInstalledMessage());
}

void SetGetActiveObject(TGetActiveObject getActive) { activeFunction() = std::move(getActive); }
void SetCreateComObject(TCreateComObject create) { createFunction() = std::move(create); }

}  // namespace Word
