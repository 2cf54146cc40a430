#pragma once
// The three ways of crashing the store that arvale-soak runs, each over a folder of
// its own, each from one seed (the same seed gives the same run, as far as timing
// allows: the kill modes kill after random delays).

#include <QString>
#include <QStringList>

#include <cstdint>

namespace soak {

struct ModeOptions {
  QString folder;       // the mode's own folder (made empty first)
  uint32_t seed = 1;
  int runs = 0;         // kills or power cuts
  int maxDelayMs = 40;  // kill modes: the longest wait before a kill
  QString serverTool;   // server mode: the arvale-server program
  bool verbose = false;
};

struct ModeFigures {
  QString mode;
  int runs = 0;
  int survived = 0;      // kills or power cuts after which everything read back (a
                         // power-cut round may cut twice, or not at all after a
                         // failure the program survived)
  int failuresInjected = 0;
  long objectsChecked = 0;
  long objectsLost = 0;
  QStringList problems;  // the first failure, with the round that shows it
  bool ok() const { return problems.isEmpty(); }
};

ModeFigures runKills(const ModeOptions& options);
ModeFigures runPowerCuts(const ModeOptions& options);
ModeFigures runServerKills(const ModeOptions& options);

}  // namespace soak
