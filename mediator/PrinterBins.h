#pragma once
// The paper source of the process's current printer, in Windows bin numbers (1 upper
// or only tray, 2 lower, 3 middle, 4 manual, 5 envelope, 6 manual envelope, 7 auto,
// 8 tractor, 9 small format, 10 large format, 11 large capacity, 14 cassette,
// 15 form source), which is what practice preferences store as their default bin.
// The program's implementation works on one QPrinter kept for the process; tests
// register a fake.

#include <QPrinter>

#include <cstdint>
#include <memory>
#include <optional>

class IPrinterBins {
public:
  virtual ~IPrinterBins() = default;
  // False when no printer is installed.
  virtual bool HasPrinters() = 0;
  // The current printer's default paper source; none when the printer names none.
  virtual std::optional<int16_t> GetDefaultSource() = 0;
  // Makes the bin the current printer's default paper source; EArvaleError for a
  // bin that has no paper source on this platform.
  virtual void SetDefaultSource(int16_t bin) = 0;
};

namespace PrinterBins {

// The Qt paper source of a Windows bin number; none for a number without one.
std::optional<QPrinter::PaperSource> PaperSourceOfBin(int16_t bin);
// The Windows bin number of a Qt paper source; none for a source without one.
std::optional<int16_t> BinOfPaperSource(QPrinter::PaperSource source);

// The registered implementation, else the one over the process's printer (made on
// first use; it needs the application object of a program with windows).
std::shared_ptr<IPrinterBins> Current();
// Registers an implementation (tests); nullptr restores the process's own. Answers
// the previous registration.
std::shared_ptr<IPrinterBins> Set(std::shared_ptr<IPrinterBins> implementation);

}  // namespace PrinterBins
