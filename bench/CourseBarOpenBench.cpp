// Opening the dental patient window on a practice made by arvale-genpractice to its
// filled course bar (the "Treatment" page shown with the bar, every course in the
// combo, the current one chosen), painted, for the typical and the heaviest patient
// (picked as bench_open_patient picks them), warm, on the local data server and through
// the client proxy to arvale-server on loopback (its round trips counted); beside the
// patient bundle's open of the same patient on the same data server, bench_open_patient's
// row, in the same run. Both sides must show the same patient: the window's caption
// against the bundle's patient's full name.
// Then, with every dental page registered, what the user does in the opened window:
// each page's first show and the current course switched beside the bundle's open, and
// OK with one course item's fees changed beside the bundle's durable save of the same
// change (both sides' stored fees checked). The calculator courses are priced through
// tools/arvale-fake-calculator as its own program, as a practice runs the calculator.
//
//   bench_course_bar_open --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//                         [--csv FILE]

#include "bench/PatientWindowBench.h"
#include "patient/ApptHistoryFrm.h"
#include "patient/ChartingFrm.h"
#include "patient/DentalPatientDetailsFrm.h"
#include "patient/DentalTabReg.h"
#include "patient/NotesFrm.h"
#include "patient/PaymentsFrm.h"
#include "patient/PerioFrm.h"
#include "patient/TreatmentFrm.h"
#include "model/JsonServices.h"
#include "model/PricingServices.h"
#include "platform/SharedRoutines.h"
#include "tools/fakecalculator/FakeCalculatorSetup.h"

#include <QApplication>
#include <QComboBox>

#include <stdexcept>

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::TWindowBench spec;
  spec.program = "bench_course_bar_open";
  spec.facts = "Course bar benchmark: the dental window opened to its filled course bar, painted, beside the "
               "patient bundle's open of the same patient, ms";
  spec.heading = "the patient window to its course bar";
  spec.rowKey = "course_bar_open.";
  spec.rowText = "window to the filled course bar, ";
  spec.rowAfter = "";
  spec.width = 58;
  // The course pages' stand-in: the bar shows while a course page shows.
  spec.registerTabs = [](IPatientTabs& tabs) {
    tabs.RegisterTab(TPatientTabForm::MakerOf<TTreatmentTabForm>(), QStringLiteral("TTreatmentForm"),
                     QStringLiteral("Treatment"));
  };
  spec.show = [](TDentalPatientForm& window) { window.ShowTab(QStringLiteral("Treatment")); };
  // Done when the course bar shows, its combo holds every course and the container's
  // current course (if any) is the window's, chosen.
  spec.check = [](TDentalPatientForm& window, const QPixmap& painted) {
    const auto courses = window.DentalBundle()->GetCourses();
    if (painted.isNull() || !courses || !window.CoursePanel()->isVisible() ||
        window.CurrentCourse() != courses->GetCurrentCourse() ||
        window.CourseCombo()->count() != courses->CourseCount() ||
        (window.CurrentCourse() && window.CourseCombo()->currentIndex() < 0))
      throw std::runtime_error("the course bar was not filled");
  };
  // Every dental page, in the program's page order.
  spec.registerUseTabs = [](IPatientTabs& tabs) {
    RegisterDentalPatientDetailsTab(tabs);
    RegisterTreatmentTab(tabs);
    RegisterChartingTab(tabs);
    RegisterPerioTab(tabs);
    RegisterApptHistoryTab(tabs);
    RegisterPaymentsTab(tabs);
    RegisterNotesTab(tabs);
  };
  spec.prepareMediator = [](testsupport::TFakeMediator& mediator) {
    namespace Setup = FakeCalculatorSetup;
    const QString appData = CommonAppDataFolder();
    Setup::WriteSampleFeeScales(appData);
    Setup::SetControl(appData, QStringLiteral(R"({"service":"initialise","record":false})"));
    Setup::Register(QStringLiteral(ARVALE_FAKE_CALCULATOR));
    mediator.pricingServices = std::make_shared<TPricingServices>(CreateJsonServices());
  };
  return bench::WindowOpenBenchMain(spec, QStringLiteral("-course-bar"));
}
