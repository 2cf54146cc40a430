/*
 * Draws four pictures of the charting page by driving a real page through its own mouse, menu and
 * grid handlers. A sample layout is stored and a sample course built first, then the page is taken
 * through tooth selection, the tooth menu, design mode and the treatment editor. Each stage starts
 * from the state the previous one left, so the order matters. A failed save does not stop the
 * later ones; it only turns the result false.
 */
#include "patient/screenshots/ChartingScreenshots.h"

#include "model/ChartButtons.h"
#include "model/Courses.h"
#include "model/Treatments.h"
#include "model/decl/TarvisServerIntf.h"
#include "model/eDentalUtils.h"
#include "patient/ChartTreatmentFrm.h"
#include "patient/ChartingFrm.h"
#include "ui/Pictures.h"
#include "ui/WinPaintBox.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>

namespace {

// A layout of everyday treatments: captioned buttons, icon buttons and one with two
// treatments.
std::shared_ptr<TChartLayout> sampleLayout() {
  auto layout = std::make_shared<TChartLayout>();
  layout->SetLayoutName(QStringLiteral("General"));
  const struct {
    const char* caption;
    int32_t icon;
    const char* code;
    const char* description;
    int32_t toothIcon;
    const char* toothCaption;
  } buttons[] = {
      {"Exam", 0, "0101", "Examination", 0, ""},
      {"", 9001, "1411", "Amalgam filling", 9001, "MO"},
      {"", 9002, "1412", "Composite filling", 9002, ""},
      {"", 9008, "1701", "Crown", 9008, ""},
      {"", 9006, "2101", "Extraction", 9012, ""},
      {"", 9029, "", "", 0, ""},
      {"Scale", 0, "1001", "Scale and polish", 0, ""},
      {"Root", 0, "1501", "Root filling", 9010, "RCT"},
  };
  int site = 0;
  for (const auto& b : buttons) {
    // The cast relies on NewButton having been given the class of TTreatmentButton.
    auto* button = static_cast<TTreatmentButton*>(layout->NewButton(TTreatmentButton::StaticClass()));
    button->SiteIndex = site++;
    button->Caption = QString::fromLatin1(b.caption);
    button->IconID = b.icon;
    // An entry without a code becomes a button with a site and an icon but no treatment.
    if (!*b.code) continue;
    TChartTreatmentInfo* info = button->AddTreatment(b.icon, QString::fromLatin1(b.code),
                                                     QString::fromLatin1(b.description), QString());
    // Only the entries coded 0101 and 1001 lose the tooth-specific option; these also have no
    // tooth icon or tooth caption in the table.
    if (QByteArray(b.code) == "0101" || QByteArray(b.code) == "1001") info->Options.Exclude(coToothSpecific);
    for (int q = 1; q <= 4; ++q) {
      info->SetIconID(q, b.toothIcon);
      info->SetCaption(q, QString::fromLatin1(b.toothCaption));
      info->SetSurfaceInfo(q, TeDentalUtils::ParseSurfaces(QStringLiteral("MO")));
    }
  }
  // Index 1 is the entry coded 1411, which thereby holds two treatments. SaveChartingPictures
  // selects its button by the same index, so reordering the table means changing both places.
  auto* button = static_cast<TTreatmentButton*>(layout->GetButton(1));
  TChartTreatmentInfo* second = button->AddTreatment(9001, QStringLiteral("1412"), QStringLiteral("Two surfaces"), {});
  for (int q = 1; q <= 4; ++q) second->SetIconID(q, 9003);
  return layout;
}

// Sets the item's fields inside one BeginUpdate and EndUpdate pair. An item that is not complete
// keeps the status NewTreatment gave it.
void addItem(ITreatmentCourse& course, const char* code, int tooth, bool complete, int32_t icon,
             const char* caption = "") {
  auto item = course.NewTreatment();
  item->BeginUpdate();
  item->SetText(QString::fromLatin1(code));
  item->SetIconID(icon);
  if (complete) item->SetStatus(TTreatmentStatus{TTreatmentState::tsComplete});
  item->SetTooth(tooth);
  item->Caption = QString::fromLatin1(caption);
  item->EndUpdate();
}

// The point is in the chart box's coordinates, as its mouse handlers expect. The tooth must have a
// cell of the wanted kind, because the result of FindCell is used directly.
QPoint cellCentre(TChartingForm& page, int tooth, bool completed) {
  return page.Teeth().FindCell(tooth, completed)->Rect().center();
}

void leftClick(TChartingForm& page, const QPoint& p, TShiftState shift = {}) {
  page.ChartBoxMouseDown(p.x(), p.y(), shift, TMouseButton::mbLeft);
  page.ChartBoxMouseUp(p.x(), p.y(), shift, TMouseButton::mbLeft);
}

// The window with a menu drawn over it at the point, as the user sees it open.
bool saveWithMenu(QWidget& window, QMenu& menu, const QPoint& at, const QString& path) {
  window.show();
  QApplication::processEvents();
  QImage picture = window.grab().toImage();
  // The menu is never opened, so it is polished and sized by hand before it is drawn.
  menu.ensurePolished();
  menu.adjustSize();
  const QPixmap drawnMenu = menu.grab();
  QPainter painter(&picture);
  painter.drawPixmap(at, drawnMenu);
  // The painter must let go of the image before the image is saved.
  painter.end();
  window.hide();
  return SavePicture(picture, path);
}

}  // namespace

bool SaveChartingPictures(const QDir& folder) {
  // The class is registered and the layout stored before the page is made. The page is not handed
  // the layout here, yet the later steps need its second button.
  RegisterChartButtonClass(QStringLiteral("Treatment button"), TTreatmentButton::StaticClass());
  DataServer()->Save(sampleLayout(), false);
  auto courses = std::make_shared<TCourses>();
  auto course = courses->AddCourse();
  course->AssignToothFlags(nullptr, 30);
  course->SetDefaultFeeType(1);
  course->SetToothType(38, 0);
  course->SetToothType(48, 0);
  // In two-digit tooth numbering 55 is the milk tooth in the place of permanent tooth 15, and 55 -
  // 40 gives that place.
  course->SetToothType(55 - 40, 1);
  addItem(*course, "1411", 16, false, 9001, "MO");
  addItem(*course, "1412", 26, true, 9002);
  addItem(*course, "1701", 36, false, 9008);
  addItem(*course, "2101", 47, true, 9012);
  addItem(*course, "1501", 11, false, 9010, "RCT");
  addItem(*course, "1411", 45, true, 9001, "DO");

  QWidget window;
  window.setWindowTitle(QStringLiteral("Charting"));
  window.resize(955, 425);
  // Declared after the window, so the page is destroyed first and the window does not delete it
  // again as its child.
  std::unique_ptr<TChartingForm> page(TPatientTabForm::CreateTabForm<TChartingForm>(&window, &window));
  page->resize(window.size());
  page->SetCourse(course);
  leftClick(*page, cellCentre(*page, 14, false));
  leftClick(*page, cellCentre(*page, 24, false), TShiftState{ssCtrl});
  leftClick(*page, cellCentre(*page, 25, false), TShiftState{ssCtrl});
  bool ok = SaveWindowPicture(window, folder.filePath(QStringLiteral("charting.png")));

  // The tooth menu on a cell with a charted item.
  const QPoint onCell = cellCentre(*page, 16, false);
  page->ChartBoxMouseDown(onCell.x(), onCell.y(), {}, TMouseButton::mbRight);
  page->ChartBoxMouseUp(onCell.x(), onCell.y(), {}, TMouseButton::mbRight);
  page->ToothPopupPopup();
  // The save stands to the left of the && so that it runs even when an earlier picture failed. The
  // cell's point is mapped from the chart box to the window, where the menu is painted.
  ok = saveWithMenu(window, *page->ToothPopup(), page->ChartBox()->mapTo(&window, onCell),
                    folder.filePath(QStringLiteral("charting-tooth-menu.png"))) &&
       ok;

  // Design mode with the two-treatment button selected.
  page->DesignModeItemClick();
  page->SelectButton(page->Buttons()[1]);
  ok = SaveWindowPicture(window, folder.filePath(QStringLiteral("charting-design.png"))) && ok;

  // The editor on that button's first treatment, as the page opens it.
  page->RunDialog = [&](QDialog& dialog) {
    ok = SaveWindowPicture(dialog, folder.filePath(QStringLiteral("charting-treatment-editor.png"))) && ok;
    // The page receives the answer of a cancelled dialog, so the editor is pictured without being
    // accepted.
    return int(QDialog::Rejected);
  };
  // Row 0 is the button's first treatment. The editor's picture is taken inside this call, through
  // the RunDialog hook, which updates ok by reference.
  page->CodeGridDblClick(0);
  page->DesignModeItemClick();
  page->DetachCourse();
  return ok;
}
