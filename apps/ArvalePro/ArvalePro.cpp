// ArvalePro: the full program, over the practice's data file in the Server folder
// beside it (ARVALE_HOME). It closes its files and ends when the session ends.

#include "apps/MainBlock.h"

int main(int argc, char** argv) {
  return RunProgram({QStringLiteral("ArvalePro"), TProgramKind::pkFull, true}, argc, argv);
}
