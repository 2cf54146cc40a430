// Opening the dental patient window on a practice made by arvale-genpractice to its
// filled course bar (the "Treatment" page shown with the bar, every course in the
// combo, the current one chosen), painted, for the typical and the heaviest patient
// (picked as bench_open_patient picks them), warm, on the local data server and through
// the client proxy to arvale-server on loopback (its round trips counted); beside the
// patient bundle's open of the same patient on the same data server, bench_open_patient's
// row, in the same run. Both sides must show the same patient: the window's caption
// against the bundle's patient's full name.
//
//   bench_course_bar_open --practice FOLDER --size NAME [--work FOLDER] [--samples N]
//                         [--csv FILE]

#include "bench/PatientWindowBench.h"
#include "patient/DentalTabReg.h"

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
  return bench::WindowOpenBenchMain(spec, QStringLiteral("-course-bar"));
}
