// Pictures of the five pages of the preferences window.

#include "ui/Pictures.h"
#include "model/Appointments.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "shell/Preferences.h"
#include "shell/screenshots/CategoryNodes.h"

#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QPixmap>
#include <QTabBar>
#include <QTreeWidget>

#include <cstdio>

// Needs no server or mediator: staff, categories and practice details are built in memory and
// handed to the form. The result is false when one of the pictures could not be saved, but the
// remaining ones are still tried.
bool SavePreferencesScreenshots(const QDir& folder) {
  auto staff = std::make_shared<TStaff>();
  for (const char* name : {"Dr Anne Smith", "Dr Bob Jones", "Dr Carol White"}) staff->NewDentist()->Name = name;
  // Index 0 is the first dentist added, Dr Anne Smith.
  staff->GetDentist(0)->SetInitials("AS");
  staff->NewHygienist()->Name = "Ms Fiona Floss";
  staff->NewStaffMember()->Name = "Mrs Dora Desk";
  auto appointmentPrefs = std::make_shared<TAppointmentPrefs>();
  TCategory* root = appointmentPrefs->GetRootCategory();
  // Two levels below the root, so that the categories page has a branch to expand and a child to
  // select.
  TCategory* treatment = AddCategoryNode(root, "Treatment", 1);
  AddCategoryNode(treatment, "Fillings", 2);
  AddCategoryNode(treatment, "Crowns", 3);
  AddCategoryNode(root, "Recall", 4);
  appointmentPrefs->SetStateBorder(3, true);
  appointmentPrefs->SetStateBorderColour(3, 0x000000C0);
  auto practice = std::make_shared<TPracticePreferences>();
  practice->SetPracticeName("Riverside Dental");
  practice->SetPracticePhoneNumber("0131 555 0100");
  TStringList address(QStringList{"1 Mill Lane", "Arvale", "AB1 2CD"});
  practice->SetPracticeAddress(address);
  TStringList names(QStringList{"Baseline", "Private", "Denplan"});
  practice->SetFeeScaleNames(names);
  practice->SetFailedMonths(18);

  TPreferencesForm form;
  // The form asks for the practice through this function. Capturing the shared pointer by value
  // keeps the practice alive as long as the form holds the function.
  form.CurrentPracticePreferences = [practice] { return practice; };
  form.IsEdiComputer = [] { return false; };
  form.RefreshEdiMachine();
  form.SetAppointmentPrefs(appointmentPrefs);
  form.SetStaff(staff);
  form.SetPracticePreferences(practice);
  form.show();
  bool ok = true;
  // File names in the order of the rows in the form's list; the names and the 5 in the loop have
  // to change together with the pages.
  const char* pages[] = {"general", "staff", "appointment-book", "categories", "reports"};
  for (int page = 0; page < 5; ++page) {
    form.ListView()->setCurrentRow(page);
    if (page == TPreferencesForm::pgCategories) {
      form.CategoriesTreeView()->expandAll();
      // Needs a first top-level item with at least one child, which the category tree built above
      // provides.
      form.CategoriesTreeView()->setCurrentItem(form.CategoriesTreeView()->topLevelItem(0)->child(0));
    }
    ok &= SaveWidgetPicture(form, folder, QStringLiteral("preferences-%1.png").arg(QString::fromLatin1(pages[page])));
  }
  // The loop showed the staff page with whatever tab was current; this adds a picture with the tab
  // for all staff.
  form.ListView()->setCurrentRow(TPreferencesForm::pgStaff);
  form.TabControl()->setCurrentIndex(TPreferencesForm::tbAll);
  ok &= SaveWidgetPicture(form, folder, QStringLiteral("preferences-staff-all.png"));
  return ok;
}
