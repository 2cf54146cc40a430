// The "Charting" page over a real practice data file with stored chart layouts: the
// buttons adding items per selected tooth, the chart's menu, the baseline chart, the
// chosen layout kept per user, new and deleted layouts, and design mode's saves.

#include "patient/ChartingFrm.h"

#include "model/ChartButtons.h"
#include "model/Courses.h"
#include "model/Treatments.h"
#include "model/FeeScales2.h"
#include "model/decl/DentalIntf.h"
#include "model/eDentalUtils.h"
#include "model/testsupport/FakeFeeScales.h"
#include "model/testsupport/FakePricingServices.h"
#include "patient/ChartTreatmentFrm.h"
#include "patient/tests/PatientPagesTestSupport.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "ui/WinPaintBox.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>

namespace {

// One treatment of a stored button: code, description, tooth-specific, and per
// quadrant 1 and 2 an icon, surfaces and caption.
struct TreatmentSpec {
  const char* code;
  const char* description;
  bool toothSpecific = true;
};

class ChartingPageTest : public pagestest::PracticeTest {
protected:
  void SetUp() override {
    PracticeTest::SetUp();
    RegisterChartButtonClass(QStringLiteral("Treatment button"), TTreatmentButton::StaticClass());
  }
  void TearDown() override {
    page.reset();
    course.reset();
    bundle.reset();
    PracticeTest::TearDown();
  }

  // A stored layout: one button per list of treatments, on sites 0, 1, 2, ...
  std::shared_ptr<TChartLayout> storeLayout(const QString& name,
                                            const std::vector<std::vector<TreatmentSpec>>& buttons = {}) {
    auto layout = std::make_shared<TChartLayout>();
    layout->SetLayoutName(name);
    int site = 0;
    for (const auto& treatments : buttons) {
      auto* button = static_cast<TTreatmentButton*>(layout->NewButton(TTreatmentButton::StaticClass()));
      button->SiteIndex = site++;
      button->Caption = QStringLiteral("B%1").arg(site);
      for (const TreatmentSpec& spec : treatments) {
        TChartTreatmentInfo* info = button->AddTreatment(0, QString::fromLatin1(spec.code),
                                                         QString::fromLatin1(spec.description), QString());
        if (!spec.toothSpecific) info->Options.Exclude(coToothSpecific);
        info->SetIconID(1, 9001);
        info->SetSurfaceInfo(1, TeDentalUtils::ParseSurfaces(QStringLiteral("MO")));
        info->SetCaption(1, QStringLiteral("UR"));
        info->SetIconID(2, 9002);
        info->SetSurfaceInfo(2, TeDentalUtils::ParseSurfaces(QStringLiteral("DO")));
        info->SetCaption(2, QStringLiteral("UL"));
      }
    }
    server->Save(layout, false);
    return layout;
  }
  // A patient with one adult course of the fee type; the page made over it.
  void openPage(int32_t feeType = 1) {
    const int32_t patientID = storePatient(QStringLiteral("Chart"));
    auto courses = std::make_shared<TCourses>();
    courses->SetPatientID(patientID);
    const auto first = courses->AddCourse();
    first->AssignToothFlags(nullptr, 30);
    first->SetDefaultFeeType(feeType);
    server->Save(courses, false);
    bundle = bundleOf(patientID);
    course = bundle->GetCourses()->GetCourse(0);
    makePage();
    page->SetCourse(course);
  }
  void makePage() {
    page.reset(TPatientTabForm::CreateTabForm<TChartingForm>(nullptr, &sheet));
    page->RunPopup = [this](QMenu& menu, const QPoint& point) -> QAction* {
      popups.emplace_back(menu.objectName(), point);
      for (QAction* action : menu.actions())
        if (!choose.isEmpty() && action->text() == choose) {
          action->trigger();
          return action;
        }
      return nullptr;
    };
    page->RunDialog = [this](QDialog& dialog) { return dialogAction ? dialogAction(dialog) : int(QDialog::Rejected); };
    if (bundle) page->SetBundle(bundle);
  }
  // Drops the page, and the local server's list, so that a new page reads the store.
  void reopenPage() {
    page.reset();
    server->FreeChartLayouts();
    makePage();
    if (course) page->SetCourse(course);
  }
  QPoint cellPoint(int tooth, bool completed) const {
    const TTooth* cell = page->Teeth().FindCell(tooth, completed);
    return cell->Rect().topLeft() + QPoint(5, 5);
  }
  void click(int tooth, bool completed, TShiftState shift = {}) {
    const QPoint p = cellPoint(tooth, completed);
    page->ChartBoxMouseDown(p.x(), p.y(), shift, TMouseButton::mbLeft);
    page->ChartBoxMouseUp(p.x(), p.y(), shift, TMouseButton::mbLeft);
  }
  void rightPress(const QPoint& p) {
    page->ChartBoxMouseDown(p.x(), p.y(), {}, TMouseButton::mbRight);
    page->ChartBoxMouseUp(p.x(), p.y(), {}, TMouseButton::mbRight);
  }
  std::shared_ptr<TTreatment> item(int index) const { return course->GetTreatment(index); }
  static int registryValue(bool* exists = nullptr) {
    TMyRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    const bool open = registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Preferences"));
    if (exists) *exists = open && registry.ValueExists(QStringLiteral("ChartLayout"));
    return open ? registry.ReadInteger(QStringLiteral("ChartLayout"), -99) : -99;
  }
  static void writeRegistry(const std::function<void(TRegistry&)>& write) {
    TMyRegistry registry;
    registry.SetRootKey(HKEY_CURRENT_USER);
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Arvale\\Preferences"), true));
    write(registry);
  }
  QString currentName() const { return page->Layout() ? page->Layout()->GetLayoutName() : QStringLiteral("<none>"); }
  // The layouts as the store holds them, read afresh.
  QStringList storedNames() {
    server->FreeChartLayouts();
    QStringList names;
    for (const auto& entry : server->GetChartLayouts()) names << entry.first;
    return names;
  }
  // The stored button captions of a layout, read afresh.
  QStringList storedCaptions(const QString& layoutName) {
    server->FreeChartLayouts();
    QStringList captions;
    for (const auto& entry : server->GetChartLayouts())
      if (entry.first == layoutName)
        for (int i = 0; i < entry.second->ButtonCount(); ++i) captions << entry.second->GetButton(i)->Caption;
    return captions;
  }

  QWidget sheet;
  std::shared_ptr<TDentalPatientBundle> bundle;
  std::shared_ptr<ITreatmentCourse> course;
  std::unique_ptr<TChartingForm> page;
  std::vector<std::pair<QString, QPoint>> popups;
  QString choose;
  std::function<int(QDialog&)> dialogAction;
};

}  // namespace

TEST_F(ChartingPageTest, AButtonAddsOneItemPerSelectedTooth) {
  storeLayout(QStringLiteral("Main"), {{{"1411", "Amalgam"}},
                                       {{"0101", "Examination", false}},
                                       {{"1412", "Two surfaces"}, {"1413", "Three surfaces"}}});
  openPage();
  ASSERT_EQ(page->Buttons().size(), 3u);
  click(16, false);
  click(26, true, TShiftState{ssCtrl});
  page->Buttons()[0]->click();
  ASSERT_EQ(course->TreatmentCount(), 2);
  const QString mo = TeDentalUtils::SurfacesText(TeDentalUtils::ParseSurfaces(QStringLiteral("MO")));
  const QString dOcc = TeDentalUtils::SurfacesText(TeDentalUtils::ParseSurfaces(QStringLiteral("DO")));
  const struct {
    int tooth;
    bool complete;
    TDateTime date;
    int32_t icon;
    QString surfaces, caption;
  } expected[] = {{16, false, 0, 9001, mo, "UR"}, {26, true, Date(), 9002, dOcc, "UL"}};
  for (int i = 0; i < 2; ++i) {
    const auto& e = expected[i];
    SCOPED_TRACE(e.tooth);
    EXPECT_EQ(item(i)->GetText(), "1411");
    EXPECT_EQ(item(i)->GetTooth(), e.tooth);
    EXPECT_EQ(item(i)->GetComplete(), e.complete);
    if (e.complete) EXPECT_EQ(item(i)->GetDate(), e.date);
    EXPECT_EQ(item(i)->GetIconID(), e.icon);
    EXPECT_EQ(TeDentalUtils::SurfacesText(item(i)->GetSurfaces()), e.surfaces);
    EXPECT_EQ(item(i)->Caption, e.caption);
  }

  // A deciduous tooth is charted as tooth + 40 on its own cell.
  course->SetToothType(15, TChartingForm::ttDeciduous);
  click(15, false);
  page->Buttons()[0]->click();
  ASSERT_EQ(course->TreatmentCount(), 3);
  EXPECT_EQ(item(2)->GetTooth(), 55);
  ASSERT_EQ(page->Teeth().FindCell(15, false)->Entries().size(), 1u);
  EXPECT_EQ(page->Teeth().FindCell(15, false)->Entries()[0].Treatment, item(2));

  // Not tooth-specific: once, tooth 0, not complete, whatever is selected.
  click(21, true, TShiftState{ssCtrl});
  page->Buttons()[1]->click();
  ASSERT_EQ(course->TreatmentCount(), 4);
  EXPECT_EQ(item(3)->GetText(), "0101");
  EXPECT_EQ(item(3)->GetTooth(), 0);
  EXPECT_FALSE(item(3)->GetComplete());

  // Several candidates: a menu of their descriptions at the button's centre.
  click(11, false);
  choose = QStringLiteral("Three surfaces");
  TChartButton& several = *page->Buttons()[2];
  several.click();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].second, several.mapToGlobal(QPoint(20, 20)));
  QStringList offered;
  for (QAction* action : page->CandidateMenu()->actions()) offered << action->text();
  EXPECT_EQ(offered, QStringList({"Two surfaces", "Three surfaces"}));
  ASSERT_EQ(course->TreatmentCount(), 5);
  EXPECT_EQ(item(4)->GetText(), "1413");
  EXPECT_EQ(item(4)->GetTooth(), 11);

  // No tooth selected: a tooth-specific treatment adds nothing.
  page->ChartBoxMouseDown(600, 90, {}, TMouseButton::mbLeft);
  page->ChartBoxMouseUp(600, 90, {}, TMouseButton::mbLeft);
  page->Buttons()[0]->click();
  EXPECT_EQ(course->TreatmentCount(), 5);
}

TEST_F(ChartingPageTest, ButtonsShowCaptionsOrIconsAndAreEnabledByTheirTreatments) {
  auto layout = storeLayout(QStringLiteral("Main"), {{{"1411", "Amalgam"}}, {}, {}, {}, {}});
  const struct {
    int index;
    const char* caption;
    int32_t icon;
    const char* shown;
    bool glyph;
  } cases[] = {
      {0, "  Fill ", 9005, "Fill", false},  // a caption wins over the icon
      {1, "", 0, "?", false},               // neither
      {2, "", 9005, "", true},              // the icon on the button face
      {3, "", 9999, "?", false},            // an icon past the sheet is none
      {4, "A&B", 0, "A&&B", false},         // shown as typed
  };
  for (const auto& c : cases) {
    layout->GetButton(c.index)->Caption = QString::fromLatin1(c.caption);
    layout->GetButton(c.index)->IconID = c.icon;
  }
  server->Save(layout, false);
  server->FreeChartLayouts();
  openPage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    TChartButton& button = *page->Buttons()[std::size_t(c.index)];
    EXPECT_EQ(button.text(), c.shown);
    EXPECT_EQ(!button.icon().isNull(), c.glyph);
    EXPECT_EQ(button.geometry(), QRect(c.index * 44 + 3, 3, 40, 40));
    // Only a button with treatments is enabled outside design mode.
    EXPECT_EQ(button.isEnabled(), c.index == 0);
  }
  page->SetCourse(nullptr);
  EXPECT_FALSE(page->Buttons()[0]->isEnabled());
}

TEST_F(ChartingPageTest, TheToothMenuSetsTypesAndDeletesCharted) {
  storeLayout(QStringLiteral("Main"), {{{"0101", "Examination"}}});
  openPage();
  // Mixed types among the selected teeth check no type; shared ones check theirs.
  course->SetToothType(13, TChartingForm::ttDeciduous);
  click(12, true);
  click(13, true, TShiftState{ssCtrl});
  rightPress(cellPoint(13, true));
  page->ToothPopupPopup();
  for (uint8_t t = 0; t < 4; ++t) {
    EXPECT_FALSE(page->ToothTypeItem(t)->isChecked()) << int(t);
    EXPECT_TRUE(page->ToothTypeItem(t)->isEnabled()) << int(t);
  }
  click(14, true, TShiftState{ssCtrl});
  page->ToothTypeItem(TChartingForm::ttMissing)->trigger();
  for (int tooth : {12, 13, 14}) {
    EXPECT_EQ(course->GetToothType(tooth), TChartingForm::ttMissing) << tooth;
    EXPECT_EQ(page->Teeth().FindCell(tooth, true)->State(), 0) << tooth;
  }
  page->ToothPopupPopup();
  EXPECT_TRUE(page->ToothTypeItem(TChartingForm::ttMissing)->isChecked());
  EXPECT_FALSE(page->ToothTypeItem(TChartingForm::ttAdult)->isChecked());
  // The missing-tooth mark (tile 28, a black cross) is drawn on the three cells only.
  const QImage chart = page->ChartBox()->grab().toImage();
  for (const auto& [tooth, marked] : {std::pair{13, true}, std::pair{14, true}, std::pair{15, false}}) {
    const QPoint corner = page->Teeth().FindCell(tooth, true)->Rect().topLeft();
    EXPECT_EQ(chart.pixelColor(corner + QPoint(4, 4)) == QColor(Qt::black), marked) << tooth;
    EXPECT_EQ(chart.pixelColor(corner + QPoint(27, 4)) == QColor(Qt::black), marked) << tooth;
  }

  // A right press off every cell: no type items, no delete entries.
  rightPress(QPoint(600, 170));
  page->ToothPopupPopup();
  for (uint8_t t = 0; t < 4; ++t) EXPECT_FALSE(page->ToothTypeItem(t)->isEnabled()) << int(t);
  EXPECT_FALSE(page->DeleteTreatmentItem()->isVisible());
  EXPECT_FALSE(page->DeleteBreakItem()->isVisible());

  // One charted item: "Delete 0101" frees it; two: a sub-item each.
  click(21, false);
  page->Buttons()[0]->click();
  ASSERT_EQ(course->TreatmentCount(), 1);
  rightPress(cellPoint(21, false));
  page->ToothPopupPopup();
  EXPECT_TRUE(page->DeleteTreatmentItem()->isVisible());
  EXPECT_EQ(page->DeleteTreatmentItem()->text(), "Delete 0101");
  page->DeleteTreatmentItem()->trigger();
  EXPECT_EQ(course->TreatmentCount(), 0);
  EXPECT_TRUE(page->Teeth().FindCell(21, false)->Entries().empty());
  page->Buttons()[0]->click();
  page->Buttons()[0]->click();
  page->ToothPopupPopup();
  EXPECT_EQ(page->DeleteTreatmentItem()->text(), "Delete");
  ASSERT_NE(page->DeleteTreatmentItem()->menu(), nullptr);
  const QList<QAction*> subItems = page->DeleteTreatmentItem()->menu()->actions();
  ASSERT_EQ(subItems.size(), 2);
  subItems[1]->trigger();
  EXPECT_EQ(course->TreatmentCount(), 1);
}

TEST_F(ChartingPageTest, ABaselineCourseShowsTheBaselineChartAtOnce) {
  storeLayout(QStringLiteral("Main"));
  openPage(0);
  const struct {
    int32_t feeType;
    bool baseline;
  } steps[] = {{0, true}, {1, false}, {2, false}, {0, true}};
  for (const auto& s : steps) {
    course->SetDefaultFeeType(s.feeType);
    EXPECT_EQ(page->BaselineView(), s.baseline) << s.feeType;
    EXPECT_EQ(page->BaselineText()->isHidden(), !s.baseline) << s.feeType;
  }
  page->SetCourse(nullptr);
  EXPECT_TRUE(page->BaselineView());
}

// The chosen layout: a usable stored index makes its layout current; anything else
// the first, and the registry is left as it was.
TEST_F(ChartingPageTest, TheChosenLayoutComesFromTheRegistry) {
  for (const char* name : {"Adult", "Child", "Perio"}) storeLayout(QString::fromLatin1(name));
  const struct {
    const char* label;
    std::function<void(TRegistry&)> write;
    const char* current;
  } cases[] = {
      {"missing", nullptr, "Adult"},
      {"2", [](TRegistry& r) { r.WriteInteger("ChartLayout", 2); }, "Perio"},
      {"-1", [](TRegistry& r) { r.WriteInteger("ChartLayout", -1); }, "Adult"},
      {"-7", [](TRegistry& r) { r.WriteInteger("ChartLayout", -7); }, "Adult"},
      {"3", [](TRegistry& r) { r.WriteInteger("ChartLayout", 3); }, "Adult"},
      {"text", [](TRegistry& r) { r.WriteString("ChartLayout", "Child"); }, "Adult"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.write) writeRegistry(c.write);
    QString before;
    {
      TMyRegistry registry;
      registry.SetRootKey(HKEY_CURRENT_USER);
      if (registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Preferences")))
        before = registry.ReadString(QStringLiteral("ChartLayout")) + QString::number(registryValue());
    }
    reopenPage();
    EXPECT_EQ(currentName(), c.current);
    QString after;
    {
      TMyRegistry registry;
      registry.SetRootKey(HKEY_CURRENT_USER);
      if (registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Preferences")))
        after = registry.ReadString(QStringLiteral("ChartLayout")) + QString::number(registryValue());
    }
    EXPECT_EQ(after, before);
  }
  // Choosing an item stores its place; choosing it again writes nothing new.
  page->LayoutItems()[1]->trigger();
  EXPECT_EQ(currentName(), "Child");
  EXPECT_EQ(registryValue(), 1);
  page->ChartingPopupPopup();
  EXPECT_TRUE(page->LayoutItems()[1]->isChecked());
  EXPECT_FALSE(page->LayoutItems()[0]->isChecked());
  EXPECT_TRUE(page->DesignSeparatorItem()->isVisible());
}

TEST_F(ChartingPageTest, ANewLayoutIsStoredAndMadeCurrent) {
  for (const char* name : {"Adult", "Child"}) storeLayout(QString::fromLatin1(name));
  openPage();
  page->DesignModeItemClick();
  // A name listed in any case, or blank, keeps OK disabled.
  const struct {
    const char* typed;
    bool ok;
  } names[] = {{"", false}, {"   ", false}, {"child", false}, {" ADULT ", false}, {"Children", true}};
  dialogAction = [&](QDialog& dialog) {
    auto& form = dynamic_cast<TChartNameForm&>(dialog);
    EXPECT_EQ(form.windowTitle(), "New Dental Chart Layout");
    for (const auto& n : names) {
      form.NameEdit()->setText(QString::fromLatin1(n.typed));
      EXPECT_EQ(form.OKButton()->isEnabled(), n.ok) << n.typed;
    }
    return int(QDialog::Rejected);
  };
  page->NewLayoutItem()->trigger();
  EXPECT_EQ(page->LayoutList().size(), 2);

  dialogAction = [](QDialog& dialog) {
    dynamic_cast<TChartNameForm&>(dialog).NameEdit()->setText(QStringLiteral("  Sedation  "));
    return int(QDialog::Accepted);
  };
  page->NewLayoutItem()->trigger();
  EXPECT_EQ(currentName(), "Sedation");
  EXPECT_EQ(page->LayoutItems().size(), 3u);
  EXPECT_EQ(registryValue(), 2);
  EXPECT_EQ(storedNames(), QStringList({"Adult", "Child", "Sedation"}));
}

// Deleting the current layout (Shift and Ctrl held as the menu opens, in design mode):
// the next one, or the previous for the last, becomes current and its place after the
// deletion is stored; deleting the only one leaves none.
TEST_F(ChartingPageTest, DeletingALayoutMakesItsNeighbourCurrent) {
  const struct {
    int layouts;
    int deleted;
    const char* current;
    int stored;
    const char* left;
  } cases[] = {
      {3, 2, "L2", 1, "L1 L2"},
      {3, 0, "L2", 0, "L2 L3"},
      {3, 1, "L3", 1, "L1 L3"},
      {1, 0, "<none>", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deleted);
    page.reset();
    for (const QString& name : storedNames()) {
      server->FreeChartLayouts();
      server->GetChartLayouts();
      server->DeleteChartLayout(int(storedNames().indexOf(name)));
    }
    for (int i = 1; i <= c.layouts; ++i) storeLayout(QStringLiteral("L%1").arg(i));
    writeRegistry([&](TRegistry& r) { r.WriteInteger("ChartLayout", c.deleted); });
    reopenPage();
    ASSERT_EQ(currentName(), QStringLiteral("L%1").arg(c.deleted + 1));
    page->DesignModeItemClick();

    page->ChartingPopupPopup();
    EXPECT_FALSE(page->DeleteChartLayoutItem()->isVisible());
    ui->modifiers = ModifierKey::Shift | ModifierKey::Ctrl;
    page->ChartingPopupPopup();
    ui->modifiers = ModifierKey::None;
    ASSERT_TRUE(page->DeleteChartLayoutItem()->isVisible());
    EXPECT_EQ(page->DeleteChartLayoutItem()->text(), QStringLiteral("Delete chart layout L%1").arg(c.deleted + 1));

    // No: nothing changes.
    ui->answers = {MessageButton::No};
    page->DeleteChartLayoutItem()->trigger();
    EXPECT_EQ(page->LayoutList().size(), c.layouts);
    ui->answers = {MessageButton::Yes};
    page->DeleteChartLayoutItem()->trigger();
    EXPECT_EQ(ui->messages.back().text,
              QStringLiteral("Are you sure you want to delete chart layout L%1?").arg(c.deleted + 1));
    EXPECT_EQ(currentName(), c.current);
    EXPECT_EQ(registryValue(), c.stored);
    EXPECT_EQ(page->LayoutItems().size(), std::size_t(c.layouts - 1));
    EXPECT_EQ(storedNames().join(u' '), c.left);
    page->DesignModeItemClick();
    ui->messages.clear();
  }
}

TEST_F(ChartingPageTest, DesignModeAddsButtonsWhereTheRightPressWas) {
  storeLayout(QStringLiteral("Main"), {{{"1411", "Amalgam"}}});
  openPage();
  EXPECT_EQ(page->Notebook()->currentIndex(), 0);
  // Without a layout item in design mode, the new-button items are offered.
  page->DesignModeItemClick();
  EXPECT_EQ(page->Notebook()->currentIndex(), 1);
  EXPECT_TRUE(page->Buttons()[0]->isEnabled());
  ASSERT_EQ(page->NewClassItems().size(), 1u);
  EXPECT_EQ(page->NewClassItems()[0]->text(), "Treatment button");
  EXPECT_TRUE(page->NewClassItems()[0]->isEnabled());
  EXPECT_FALSE(page->DeleteItem()->isEnabled());
  const struct {
    QPoint press;
    int site;
  } cases[] = {{{100, 50}, 16}, {{0, 0}, 0}, {{615, 220}, 83}, {{44, 44}, 15}};
  for (const auto& c : cases) {
    page->ButtonContainerMouseDown(c.press.x(), c.press.y(), TMouseButton::mbRight);
    page->NewClassItems()[0]->trigger();
    ASSERT_NE(page->Selection(), nullptr);
    EXPECT_EQ(page->Selection()->Info().SiteIndex, c.site);
    EXPECT_EQ(page->Selection()->geometry().topLeft(), QPoint((c.site % 14) * 44 + 3, (c.site / 14) * 44 + 3));
    EXPECT_EQ(page->Selection()->text(), "?");
    EXPECT_TRUE(page->DeleteItem()->isEnabled());
  }
  EXPECT_EQ(page->Layout()->ButtonCount(), 5);
  // The panel is stored into the button when another is selected.
  page->CaptionEdit()->setText(QStringLiteral("Seal"));
  page->CaptionChange();
  EXPECT_EQ(page->Selection()->text(), "Seal");
  page->SelectButton(page->Buttons()[0]);
  EXPECT_EQ(page->Buttons()[4]->Info().Caption, "Seal");
  EXPECT_EQ(page->CodeGrid()->item(0, 1)->text(), "1411");
  page->DeleteItem()->trigger();
  EXPECT_EQ(page->Layout()->ButtonCount(), 4);
  EXPECT_EQ(page->Selection(), nullptr);
  EXPECT_EQ(page->Buttons().size(), 4u);
}

// Leaving a layout or closing the window in design mode saves the layout; leaving
// design mode does not.
TEST_F(ChartingPageTest, DesignModeSavesTheLayoutItLeavesOrClosesWith) {
  storeLayout(QStringLiteral("First"), {{{"1411", "Amalgam"}}});
  storeLayout(QStringLiteral("Second"), {{{"1411", "Amalgam"}}});
  openPage();
  const auto edit = [this](const QString& caption) {
    page->SelectButton(page->Buttons()[0]);
    page->CaptionEdit()->setText(caption);
    page->CaptionChange();
  };
  page->DesignModeItemClick();
  edit(QStringLiteral("Left"));
  page->LayoutItems()[1]->trigger();
  EXPECT_EQ(storedCaptions(QStringLiteral("First")), QStringList({"Left"}));

  edit(QStringLiteral("Closed"));
  page.reset();
  EXPECT_EQ(storedCaptions(QStringLiteral("Second")), QStringList({"Closed"}));

  reopenPage();
  page->DesignModeItemClick();
  edit(QStringLiteral("Unsaved"));
  page->DesignModeItemClick();
  EXPECT_EQ(storedCaptions(QStringLiteral("Second")), QStringList({"Closed"}));
  // The edits are kept when the layout is next left.
  page->LayoutItems()[0]->trigger();
  EXPECT_EQ(storedCaptions(QStringLiteral("Second")), QStringList({"Unsaved"}));
}

// A caption changed in design mode survives a new layout made afterwards: the list is
// read again only once the changed layout is saved.
TEST_F(ChartingPageTest, ANewLayoutKeepsTheDesignEditsOfTheCurrentOne) {
  storeLayout(QStringLiteral("First"), {{{"1411", "Amalgam"}}});
  openPage();
  page->DesignModeItemClick();
  page->SelectButton(page->Buttons()[0]);
  page->CaptionEdit()->setText(QStringLiteral("Edited"));
  page->CaptionChange();
  dialogAction = [](QDialog& dialog) {
    dynamic_cast<TChartNameForm&>(dialog).NameEdit()->setText(QStringLiteral("Another"));
    return int(QDialog::Accepted);
  };
  page->NewLayoutItem()->trigger();
  ASSERT_EQ(currentName(), "Another");
  page->LayoutItems()[0]->trigger();
  ASSERT_EQ(currentName(), "First");
  EXPECT_EQ(page->Buttons()[0]->Info().Caption, "Edited");
  page->LayoutItems()[1]->trigger();
  page->DesignModeItemClick();
  reopenPage();
  page->LayoutItems()[0]->trigger();
  EXPECT_EQ(page->Buttons()[0]->Info().Caption, "Edited");
  EXPECT_EQ(storedCaptions(QStringLiteral("First")), QStringList({"Edited"}));
}

// An older layout may hold a component that is no button: it is left out.
TEST_F(ChartingPageTest, AComponentThatIsNoButtonIsSkipped) {
  auto layout = storeLayout(QStringLiteral("Old"), {{{"1411", "Amalgam"}}});
  layout->InsertComponent(std::make_shared<TComponent>());
  layout->NewButton(TTreatmentButton::StaticClass())->SiteIndex = 5;
  EXPECT_EQ(layout->ButtonCount(), 3);
  openPage();
  page->SetLayout(layout);
  ASSERT_EQ(page->Buttons().size(), 2u);
  EXPECT_EQ(page->Buttons()[1]->Info().SiteIndex, 5);
}

// A sheet that cannot be loaded is reported once; the chart is painted without icons.
TEST_F(ChartingPageTest, AnIconSheetThatCannotLoadIsReportedOnce) {
  storeLayout(QStringLiteral("Main"), {{{"1411", "Amalgam"}}});
  openPage();
  page->SetIconSheetLoader([] { return QImage(); });
  click(16, false);
  page->Buttons()[0]->click();
  for (int i = 0; i < 3; ++i) page->ChartBox()->grab();
  EXPECT_EQ(handled, QStringList({"Resource AllIcons not found"}));
  EXPECT_TRUE(page->Icons().SheetFailed());
  EXPECT_FALSE(page->Icons().NamesTile(9001));
}

// The code look-up the editor is given: the pricing services at today's date first,
// then the page's fee scale by code and by NHS code; unknown: empty.
TEST_F(ChartingPageTest, TheEditorIsGivenTheCodeLookup) {
  storeLayout(QStringLiteral("Main"), {{{"1411", "Amalgam"}}});
  openPage();
  page->DesignModeItemClick();
  page->SelectButton(page->Buttons()[0]);
  // Ctrl+A on the code grid: a new treatment through the editor; Cancel frees it.
  int shown = 0;
  dialogAction = [&](QDialog& dialog) {
    ++shown;
    auto& form = dynamic_cast<TChartTreatmentForm&>(dialog);
    EXPECT_TRUE(form.OKButton()->isEnabled());
    EXPECT_EQ(form.IconCombo(1)->count(), 241);
    return int(QDialog::Rejected);
  };
  page->CodeGrid()->setFocus();
  page->AddTreatmentCodeItem()->trigger();
  EXPECT_EQ(shown, 1);
  auto* button = dynamic_cast<TTreatmentButton*>(&page->Selection()->Info());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->TreatmentCount(), 1);
  dialogAction = [&](QDialog& dialog) {
    auto& form = dynamic_cast<TChartTreatmentForm&>(dialog);
    form.CodeEdit()->setText(QStringLiteral("1412"));
    form.OKButtonClick();
    return int(QDialog::Accepted);
  };
  page->AddTreatmentCodeItem()->trigger();
  ASSERT_EQ(button->TreatmentCount(), 2);
  EXPECT_EQ(page->CodeGrid()->rowCount(), 2);
  EXPECT_EQ(page->CodeGrid()->item(1, 1)->text(), "1412");
  page->CodeGrid()->setCurrentCell(0, 1);
  page->DeleteTreatmentCodeItem()->trigger();
  EXPECT_EQ(button->TreatmentCount(), 1);
  EXPECT_EQ(page->CodeGrid()->rowCount(), 1);
  EXPECT_EQ(page->CodeGrid()->item(0, 1)->text(), "1412");
  page->CodeGrid()->setCurrentCell(0, 1);
  page->DeleteTreatmentCodeItem()->trigger();
  EXPECT_EQ(button->TreatmentCount(), 0);
  EXPECT_EQ(page->CodeGrid()->rowCount(), 1);
  EXPECT_EQ(page->CodeGrid()->item(0, 1)->text(), "");
}

// The menus open from the keyboard's menu key; Ctrl+A and Del work on the code grid.
TEST_F(ChartingPageTest, TheKeyboardOpensTheMenusAndEditsTheCodes) {
  storeLayout(QStringLiteral("Main"), {{{"1411", "Amalgam"}}});
  openPage();
  sheet.resize(960, 430);
  page->resize(sheet.size());
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  for (QWidget* control : {static_cast<QWidget*>(page->ChartBox()), static_cast<QWidget*>(page->ButtonContainer())}) {
    QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(10, 10), control->mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(control, &key);
  }
  ASSERT_EQ(popups.size(), 2u);
  EXPECT_EQ(popups[0].first, "ToothPopup");
  EXPECT_EQ(popups[1].first, "ChartingPopup");

  page->DesignModeItemClick();
  page->SelectButton(page->Buttons()[0]);
  int shown = 0;
  dialogAction = [&](QDialog&) {
    ++shown;
    return int(QDialog::Accepted);
  };
  sheet.activateWindow();
  page->CodeGrid()->setFocus();
  page->CodeGrid()->setCurrentCell(0, 1);
  QTest::keyClick(page->CodeGrid(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(shown, 1);
  auto* button = dynamic_cast<TTreatmentButton*>(&page->Selection()->Info());
  ASSERT_EQ(button->TreatmentCount(), 2);
  page->CodeGrid()->setCurrentCell(0, 1);
  QTest::keyClick(page->CodeGrid(), Qt::Key_Delete);
  EXPECT_EQ(button->TreatmentCount(), 1);
  sheet.hide();
}

// The editor's code look-up: the pricing services at today's date first; else the fee
// scale in force today (kept by the page) by treatment code, then by NHS code.
TEST_F(ChartingPageTest, CodesAreLookedUpInThePricingServicesThenTheFeeScale) {
  auto pricing = std::make_shared<testsupport::FakePricingServices>();
  pricing->fees[QStringLiteral("0101")] = {QStringLiteral("Examination (calculator)"), 10, 8};
  mediator->pricingServices = pricing;
  auto scale = std::make_shared<TFeeScale2>();
  scale->SetDate(EncodeDate(2024, 1, 1));
  scale->GetFees().Add(QStringLiteral("Fillings,1401,One surface,1401,10.00,8.00"));
  scale->GetFees().Add(QStringLiteral("Private,P7,White filling,1421,40.00,40.00"));
  auto scales = std::make_shared<testsupport::FakeFeeScales>();
  scales->scales[scale->GetDate()] = scale;
  const auto previousScales = std::exchange(FeeScalesManager(), scales);
  storeLayout(QStringLiteral("Main"));
  makePage();
  EXPECT_EQ(page->FeeScale(), nullptr);
  const struct {
    const char* code;
    bool found;
    const char* description;
  } cases[] = {
      {"0101", true, "Examination (calculator)"},
      {"1401", true, "One surface"},
      {"p7", true, "White filling"},
      {"1421", true, "White filling"},
      {"9999", false, ""},
  };
  for (const auto& c : cases) {
    bool found = !c.found;
    QString description = QStringLiteral("left over");
    page->LookupCode(QString::fromLatin1(c.code), found, description);
    EXPECT_EQ(found, c.found) << c.code;
    EXPECT_EQ(description, c.description) << c.code;
  }
  EXPECT_EQ(pricing->lookups.front().second, Date());
  EXPECT_EQ(page->FeeScale(), scale);
  EXPECT_EQ(scales->asked.front(), Date());
  FeeScalesManager() = previousScales;
}

// A save that fails as the window closes in design mode is reported; the page still
// goes.
TEST_F(ChartingPageTest, AFailedSaveOnClosingIsReported) {
  storeLayout(QStringLiteral("Main"), {{{"1411", "Amalgam"}}});
  openPage();
  page->DesignModeItemClick();
  SetDataServer(nullptr);
  EXPECT_NO_THROW(page.reset());
  EXPECT_EQ(handled, QStringList({"No data server is connected"}));
  SetDataServer(server);
}

// Without stored layouts there is nothing to choose and no button to add, but a layout
// can be made; a name with "&" is shown as typed.
TEST_F(ChartingPageTest, WithoutLayoutsOnlyANewLayoutCanBeMade) {
  openPage();
  EXPECT_EQ(page->Layout(), nullptr);
  EXPECT_TRUE(page->LayoutItems().empty());
  EXPECT_FALSE(page->DesignSeparatorItem()->isVisible());
  EXPECT_TRUE(page->Buttons().empty());
  page->DesignModeItemClick();
  ASSERT_EQ(page->NewClassItems().size(), 1u);
  EXPECT_FALSE(page->NewClassItems()[0]->isEnabled());
  EXPECT_TRUE(page->NewLayoutItem()->isEnabled());
  dialogAction = [](QDialog& dialog) {
    dynamic_cast<TChartNameForm&>(dialog).NameEdit()->setText(QStringLiteral("R&D"));
    return int(QDialog::Accepted);
  };
  page->NewLayoutItem()->trigger();
  EXPECT_EQ(currentName(), "R&D");
  EXPECT_EQ(registryValue(), 0);
  ASSERT_EQ(page->LayoutItems().size(), 1u);
  EXPECT_EQ(page->LayoutItems()[0]->text(), "R&&D");
  EXPECT_TRUE(page->DesignSeparatorItem()->isVisible());
  EXPECT_TRUE(page->NewClassItems()[0]->isEnabled());
}

TEST_F(ChartingPageTest, ThePageAsksTheWindowForRoomForEveryControl) {
  // The controls have fixed places; the window grows to what its pages' layouts ask
  // for, so the page must ask for all of them, the design panel on the right included.
  openPage();
  auto* layout = new QVBoxLayout(&sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(page.get());
  layout->activate();
  const QRect room(QPoint(0, 0), layout->minimumSize());
  for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (control->isWindow()) continue;
    EXPECT_TRUE(room.contains(control->geometry())) << control->objectName().toStdString();
  }
}
