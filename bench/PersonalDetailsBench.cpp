// Opening the dental patient window on its "Personal Details" page, painted, on a
// practice made by arvale-genpractice, for a typical patient (the median course-item
// count of 200 patients sampled with a fixed seed, as bench_open_patient picks it) and
// the heaviest one (most course items among that sample and the first patients made,
// where the generator puts its heavy ones), warm, on the local data server and through
// the client proxy to arvale-server on loopback (its round trips counted); beside the
// patient bundle's open of the same patient on the same data server, bench_open_patient's
// row, in the same run. Both sides must show the same patient: the window's caption
// against the bundle's patient's full name.
//
//   bench_personal_details --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//                          [--csv FILE]

#include "bench/PatientWindowBench.h"
#include "patient/DentalPatientDetailsFrm.h"

#include <QApplication>

#include <stdexcept>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::TWindowBench spec;
  spec.program = "bench_personal_details";
  spec.facts = "Personal details benchmark: the dental window opened on its first page, painted, beside the "
               "patient bundle's open of the same patient, ms";
  spec.heading = "the patient window on Personal Details";
  spec.rowKey = "details.";
  spec.rowText = "window on Personal Details, ";
  spec.rowAfter = ", painted";
  spec.width = 52;
  spec.registerTabs = [](IPatientTabs& tabs) { RegisterDentalPatientDetailsTab(tabs); };
  spec.check = [](TDentalPatientForm& window, const QPixmap& painted) {
    if (!window.TabFormOf(TPatientDetailsForm::PageCaption) || painted.isNull())
      throw std::runtime_error("the personal details page was not built");
  };
  return bench::WindowOpenBenchMain(spec, QStringLiteral("-details"));
}
