/*
 * Draws the treatment page and the pricing breakdown from one sample course built in memory. The
 * fee scales, mediator and NHS rules are process-wide, so the sample ones are swapped in before
 * the course is made and priced, and the previous ones put back at the end. The pricing engine
 * stays attached while both pictures are taken and is detached before that restoration.
 */
#include "patient/screenshots/TreatmentScreenshots.h"

#include "model/Courses.h"
#include "model/FeeScales2.h"
#include "model/ModelClasses.h"
#include "model/NHSRules.h"
#include "model/decl/CoursePricingIntf.h"
#include "model/Treatments.h"
#include "model/decl/DentalIntf.h"
#include "model/testsupport/FakeFeeScales.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/NHSPricingFrm.h"
#include "patient/TreatmentFrm.h"
#include "platform/SysUtils.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QTableView>

namespace {

using TS = TTreatmentState;

struct TSampleItem {
  const char* code;
  int32_t feeType;
  TTreatmentStatus status;
  int32_t tooth;
  TSurfaces surfaces;
  double fee, patientFee;
};

std::shared_ptr<ICourses> sampleCourse() {
  auto courses = std::make_shared<TCourses>();
  auto course = courses->AddCourse();
  course->SetDate(EncodeDate(2018, 5, 14));
  course->SetDefaultFeeType(1);
  course->SetDefaultStaffID(7);
  // Fees agree with the scale lines below: 0101 takes the first pair, 23.80 and 19.04, while 1001
  // with fee type 2 takes the second, 45.00 and 45.00. The free replacement keeps its 10.00 fee
  // but costs the patient nothing.
  const TSampleItem items[] = {
      {"0101", 1, {TS::tsComplete}, 0, {}, 23.80, 19.04},
      {"0201", 1, {TS::tsEstimate, TS::tsComplete}, 0, {}, 4.00, 3.20},
      {"1402", 1, {TS::tsEstimate}, 16, TSurfaces{sfMedial, sfOcclusal}, 15.00, 12.00},
      {"1401", 1, {TS::tsEstimate, TS::tsFreeReplacement}, 36, TSurfaces{sfOcclusal}, 10.00, 0.00},
      {"2101", 0, {TS::tsBaseline}, 48, {}, 0.00, 0.00},
      {"1001", 2, {TS::tsEstimate}, 0, {}, 45.00, 45.00},
  };
  for (const TSampleItem& i : items) {
    auto item = course->NewTreatment();
    item->SetFeeType(i.feeType);
    item->SetText(QString::fromLatin1(i.code));
    item->SetTooth(i.tooth);
    item->SetSurfaces(i.surfaces);
    item->SetStatus(i.status);
    // These IDs must match the staff created in SaveTreatmentPictures: 7 is the dentist, 8 the
    // hygienist, who gets just the fee type 2 item.
    item->SetStaffID(i.feeType == 2 ? 8 : 7);
    // Only 0101 and 0201 are complete, so the other four items are given no date here.
    if (i.status.Contains(TS::tsComplete)) item->SetDate(EncodeDate(2018, 5, 14));
    item->SetFees(i.fee, i.patientFee);
  }
  courses->SetCurrentCourse(course);
  return courses;
}

}  // namespace

bool SaveTreatmentPictures(const QDir& folder) {
  RegisterModelClasses();
  auto scale = std::make_shared<TFeeScale2>();
  scale->LoadFromLines(TStringList(QStringList{"1/4/2018,384.30,390.00", "", "",
                                               "Diagnosis,EXAM,Examination,0101,23.80,19.04,30.00,30.00",
                                               "Radiographs,XR1,Small film,0201,4.00,3.20,10.00,10.00",
                                               "Periodontal,SCAL,Scale and polish,1001,12.00,9.60,45.00,45.00",
                                               "Fillings,FIL1,One surface,1401,10.00,8.00,60.00,60.00",
                                               "Fillings,FIL2,Two surfaces,1402,15.00,12.00,80.00,80.00",
                                               "Extractions,EXT,Extraction,2101,10.00,8.00,70.00,70.00"}),
                       false);
  auto scales = std::make_shared<testsupport::FakeFeeScales>();
  // The key repeats the date in the scale's first line and lies before the course date, 14 May
  // 2018.
  scales->scales[EncodeDate(2018, 4, 1)] = scale;
  // Installs the sample scales and keeps the old pointer for the restoration at the end.
  const auto previousScales = std::exchange(FeeScalesManager(), scales);
  auto mediator = std::make_shared<testsupport::TFakeMediator>();
  mediator->prefs->SetFeeScaleNames(TStringList(QStringList{"NHS", "Private"}));
  auto* dentist = mediator->staff->NewDentist();
  dentist->ID = 7;
  dentist->Name = QStringLiteral("Morag Bell");
  auto* hygienist = mediator->staff->NewHygienist();
  hygienist->ID = 8;
  hygienist->Name = QStringLiteral("Iain Reid");
  const auto previousMediator = SetMediator(mediator);

  auto rules = std::make_shared<TNHSRules>();
  rules->BuildRuleTable();
  const auto previousRules = std::exchange(NhsRulesObserver(), rules);
  bool ok = true;
  const auto courses = sampleCourse();
  courses->GetCourse(0)->AttachPricingEngine();
  {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Treatment"));
    window.resize(720, 330);
    std::unique_ptr<TTreatmentForm> page(TPatientTabForm::CreateTabForm<TTreatmentForm>(&window, &window));
    page->resize(window.size());
    page->SetCourse(courses->GetCourse(0));
    page->ShowBaselineItemClick();
    window.show();
    QApplication::processEvents();
    // The menu as it opens on the free replacement's fee type cell.
    page->TreatmentGridSelectCell(5, 4);
    QTableView* view = page->TreatmentGrid();
    // The model index is row then column, counted from the first item, whereas the call above
    // takes column then row with the heading as row 0. So (3, 5) and (5, 4) are the same cell, on
    // item 1401.
    view->setCurrentIndex(view->model()->index(3, 5));
    // Runs the menu's preparation directly; the menu is never opened, so it is grabbed on its own
    // and painted over the window's picture.
    page->TreatmentPopupPopup();
    QApplication::processEvents();
    QImage picture = window.grab().toImage();
    QMenu* menu = page->TreatmentPopup();
    const QRect cell = view->visualRect(view->currentIndex());
    const QPoint at = view->viewport()->mapTo(&window, cell.center());
    menu->ensurePolished();
    // A menu that was never shown has not been laid out, so it needs its size set before the grab.
    menu->adjustSize();
    const QPixmap menuPicture = menu->grab();
    // The menu may reach past the window: one 400 wide at x 500 needs a canvas of 900, not 720.
    QImage canvas(std::max(picture.width(), at.x() + menuPicture.width()),
                  std::max(picture.height(), at.y() + menuPicture.height()), QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    {
      QPainter painter(&canvas);
      painter.drawImage(0, 0, picture);
      painter.drawPixmap(at, menuPicture);
      painter.setPen(QColor(0x60, 0x60, 0x60));
      // An outline drawn with a one-pixel pen extends one pixel beyond the rectangle's width and
      // height, so it is shrunk to stay on the menu and the canvas.
      painter.drawRect(QRect(at, menuPicture.size()).adjusted(0, 0, -1, -1));
    }
    ok = SavePicture(canvas, folder.filePath(QStringLiteral("treatment-page.png"))) && ok;
    page->DetachCourse();
  }
  {
    // The sample course's breakdowns as the legacy engine writes them.
    TNHSPricingForm form;
    QString estimate, completed;
    courses->GetCourse(0)->GetPricing()->BuildEstimateBreakdown(estimate);
    courses->GetCourse(0)->GetPricing()->BuildCompletedBreakdown(completed);
    form.SetPage(0, estimate);
    form.SetPage(1, completed);
    // Saving comes before the test of ok, so this picture is written even if the first one failed.
    ok = SaveWindowPicture(form, folder.filePath(QStringLiteral("nhs-pricing-breakdown.png"))) && ok;
  }
  courses->GetCourse(0)->DetachPricingEngine();
  NhsRulesObserver() = previousRules;
  SetMediator(previousMediator);
  FeeScalesManager() = previousScales;
  return ok;
}
