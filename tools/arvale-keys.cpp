// arvale-keys: prints a key file's header, its key bindings and statistics of each
// key's tree, and checks every invariant of the layout (store/FORMAT.md). Exits 0
// when the file holds together, 1 on a violation, 2 when it cannot be read.
//
//   arvale-keys FILE

#include "store/KeyFileCheck.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: arvale-keys FILE\n");
    return 2;
  }
  const QString path = QString::fromLocal8Bit(argv[1]);
  try {
    const keyfile::CheckReport report = keyfile::CheckKeyFile(Env::defaultEnv(), path);
    std::fputs(report.toText().toLocal8Bit().constData(), stdout);
    return report.ok() ? 0 : 1;
  } catch (const Exception& e) {
    std::fprintf(stderr, "arvale-keys: %s\n", e.what());
    return 2;
  }
}
