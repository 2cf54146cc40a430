// The update list as the update check reads it: the answer read as INI text, then
// every entry handed to a handler that expands its paths with the program's macros.
// Only the program's own exceptions may come out.
#include "FuzzSupport.h"

#include "integrations/WebUpdate.h"

#include <cstddef>
#include <cstdint>

namespace {

class Expand : public IUpdateItemHandler {
public:
  void HandleUpdate(const QString& name, const QString& displayName, const QString& localFile,
                    const QString& version, const QString& remoteFile, const QString& downloadTo,
                    const QString& logURL, bool run) override {
    (void)name, (void)displayName, (void)version, (void)remoteFile, (void)logURL, (void)run;
    m_expander.Expand(localFile);
    m_expander.Expand(downloadTo);
  }

private:
  TFilePathExpander m_expander{{QStringLiteral("%ArvaleExe%=/opt/arvale/ArvalePro"), QStringLiteral("%TempDir%=/tmp/")}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TUpdateConfig config(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    Expand handler;
    config.ForEachUpdate(handler);
  } catch (const Exception&) {
  }
  return 0;
}
