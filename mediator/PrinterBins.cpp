/*
 * Translates between Windows bin numbers and Qt paper sources through one table, searched in both
 * directions, and gives out the object that applies them to a printer. Current prefers a
 * registered implementation to the process's own; the mutex guards that choice alone, not the
 * calls then made on the printer.
 */
#include "mediator/PrinterBins.h"

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

#include <QPrinterInfo>

#include <array>
#include <mutex>
#include <utility>

namespace {

struct BinSource {
  int16_t Bin;
  QPrinter::PaperSource Source;
};

// Windows bin numbers (DMBIN_...) and the Qt paper sources that correspond.
constexpr std::array<BinSource, 13> BinSources = {{
    {1, QPrinter::OnlyOne},  // DMBIN_UPPER and DMBIN_ONLYONE
    {2, QPrinter::Lower},
    {3, QPrinter::Middle},
    {4, QPrinter::Manual},
    {5, QPrinter::Envelope},
    {6, QPrinter::EnvelopeManual},
    {7, QPrinter::Auto},
    {8, QPrinter::Tractor},
    {9, QPrinter::SmallFormat},
    {10, QPrinter::LargeFormat},
    {11, QPrinter::LargeCapacity},
    {14, QPrinter::Cassette},
    {15, QPrinter::FormSource},
}};

// The process's printer, made on first use.
class TQtPrinterBins : public IPrinterBins {
public:
  // Asks the system's list, so no QPrinter is made just to find out.
  bool HasPrinters() override { return !QPrinterInfo::availablePrinterNames().isEmpty(); }

  std::optional<int16_t> GetDefaultSource() override { return PrinterBins::BinOfPaperSource(printer().paperSource()); }

  void SetDefaultSource(int16_t bin) override {
    const auto source = PrinterBins::PaperSourceOfBin(bin);
    // Bins 0, 12 and 13, for example, are not in the table: they raise here, before the printer is
    // made or changed.
    if (!source) throw EArvaleError(Format(u"The printer has no paper source for bin %d", {int(bin)}));
    printer().setPaperSource(*source);
  }

private:
  QPrinter& printer() {
    if (!m_printer) m_printer = std::make_unique<QPrinter>();
    return *m_printer;
  }

  std::unique_ptr<QPrinter> m_printer;
};

struct Registration {
  std::mutex mutex;
  std::shared_ptr<IPrinterBins> registered;
  std::shared_ptr<IPrinterBins> own;
};

Registration& registration() {
  static Registration r;
  return r;
}

}  // namespace

namespace PrinterBins {

std::optional<QPrinter::PaperSource> PaperSourceOfBin(int16_t bin) {
  for (const BinSource& entry : BinSources)
    if (entry.Bin == bin) return entry.Source;
  return std::nullopt;
}

std::optional<int16_t> BinOfPaperSource(QPrinter::PaperSource source) {
  for (const BinSource& entry : BinSources)
    if (entry.Source == source) return entry.Bin;
  return std::nullopt;
}

std::shared_ptr<IPrinterBins> Current() {
  Registration& r = registration();
  std::lock_guard lock(r.mutex);
  if (r.registered) return r.registered;
  // Kept apart from the registration, so a later Set(nullptr) brings back the same printer with
  // the source last set on it.
  if (!r.own) r.own = std::make_shared<TQtPrinterBins>();
  return r.own;
}

std::shared_ptr<IPrinterBins> Set(std::shared_ptr<IPrinterBins> implementation) {
  Registration& r = registration();
  std::lock_guard lock(r.mutex);
  // The old one is moved out to the caller, so if it is dropped its destructor runs after the lock
  // is released.
  return std::exchange(r.registered, std::move(implementation));
}

}  // namespace PrinterBins
