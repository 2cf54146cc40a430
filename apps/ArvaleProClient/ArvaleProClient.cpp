// ArvaleProClient: the client program, whose data server is the network data server
// named in its settings (Software\Arvale\Transport) or its first argument
// ("SERVERNAME=host", "SERVERADDRESS=a.b.c.d").

#include "apps/MainBlock.h"

int main(int argc, char** argv) {
  return RunProgram({QStringLiteral("ArvaleProClient"), TProgramKind::pkClient, false}, argc, argv);
}
