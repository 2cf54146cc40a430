/*
 * Turns the user's registry setting into an x-ray link object. CreateXRayLink calls ReadLinkChoice
 * each time, so a changed setting takes effect at the next link made, and the choice is logged
 * before the link's constructor can raise.
 */
#include "integrations/SchickCDRFactory.h"

#include "integrations/SchickCDR.h"
#include "integrations/SchickCDR2.h"
#include "platform/CSIntf.h"
#include "platform/Registry.h"

QString SchickLinkName(TSchickLink link) {
  switch (link) {
    case slNone: return QStringLiteral("slNone");
    case slDDE: return QStringLiteral("slDDE");
    case slAutomation: return QStringLiteral("slAutomation");
  }
  // Reached by a number cast into the enum from outside its values; 7 gives "7".
  return QString::number(int(link));
}

TSchickLink ReadLinkChoice() {
  const QString key = QStringLiteral("Software\\Arvale\\Preferences");
  const QString name = QStringLiteral("SchickLink");
  TRegistry registry(KEY_READ);
  registry.SetRootKey(HKEY_CURRENT_USER);
  TSchickLink link = slNone;
  QString read;
  // The type is checked before the read, so a text value leaves the link at slNone.
  if (registry.OpenKeyReadOnly(key) && registry.GetDataType(name) == RegDataType::Integer) {
    const int value = registry.ReadInteger(name);
    read = QStringLiteral("registry value is ") + QString::number(value);
    // 1, 7 and -1 all give slDDE.
    link = value == 0 ? slNone : value == 2 ? slAutomation : slDDE;
  } else {
    read = Format(u"\"%s\" value does not exist in registry key \"HKCU\\%s\"", {name, key});
  }
  CodeSite().LogText(Format(u"Schick link: %s, using %s", {read, SchickLinkName(link)}));
  return link;
}

std::shared_ptr<IXRayLink> CreateXRayLink() {
  switch (ReadLinkChoice()) {
    case slDDE: return std::make_shared<TSchickCDR>();
    case slAutomation: return std::make_shared<TSchickCDR2>();
    case slNone: break;
  }
  return nullptr;
}
