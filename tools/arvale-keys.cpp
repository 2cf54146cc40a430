// arvale-keys: prints a key file's header, its key bindings and statistics of each
// key's tree, and checks every invariant of the layout (store/FORMAT.md), the order
// of the practice's named indexes included. Exits 0 when the file holds together, 1
// on a violation, 2 when it cannot be read.
//
//   arvale-keys FILE

#include "store/BTree.h"
#include "store/KeyFileCheck.h"
#include "store/Keys.h"
#include "dataserver/TarvisServer.h"

#include <cstdio>

namespace {

// The comparison of each named index of the practice, by name. The keys are made
// only to compare; they are bound in a table of their own and touch no tree.
std::map<QString, keyfile::NamedKeyOrder> practiceOrders() {
  std::map<QString, keyfile::NamedKeyOrder> orders;
  auto bindings = std::make_shared<TKeyBindings>();
  for (const TTarvisServer::IndexDefinition& index : TTarvisServer::IndexDefinitions()) {
    auto key = std::make_shared<TPropertyKey>(nullptr, bindings, index.Name, *index.Class, index.Definition);
    orders[index.Name] = {key->GetSize(), [key](const uint8_t* a, const uint8_t* b) { return key->Compare(a, b); }};
  }
  return orders;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: arvale-keys FILE\n");
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  try {
    const keyfile::CheckReport report = keyfile::CheckKeyFile(Env::defaultEnv(), path, {}, practiceOrders());
    std::fputs(report.toText().toLocal8Bit().constData(), stdout);
    return report.ok() ? 0 : 1;
  } catch (const Exception& e) {
    std::fprintf(stderr, "arvale-keys: %s\n", e.what());
    return 2;
  }
}
