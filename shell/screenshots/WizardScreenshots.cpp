// Pictures of the set-up wizard's pages, the staff details as the preferences window
// shows them, the PIN dialog and the settings dialog frame.

#include "ui/Pictures.h"
#include "model/Appointments.h"
#include "model/StaffUnit.h"
#include "platform/UserInteraction.h"
#include "shell/PinEditFrm.h"
#include "shell/StaffCountFram.h"
#include "shell/StaffDetailsFram.h"
#include "shell/StaffWizardFrm.h"
#include "ui/BasePrefsFrm.h"
#include "ui/Fonts.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>

namespace {

// Lets the wizard's buttons follow its pages, as between the user's keys.
void settle(TStaffWizardForm& form) {
  // Pending events come first, so that ActionUpdate sees the page and the text as the last click
  // or key left them.
  QApplication::processEvents();
  form.ActionUpdate();
}

// Makes a category under owner. Callers drop the result for the leaves, such as Amalgam, and so
// count on the owner to keep the node.
std::shared_ptr<TCategory> category(TComponent* owner, const char* text, int32_t id) {
  auto c = TCategory::Create(owner);
  c->Text = text;
  c->ID = id;
  return c;
}

}  // namespace

bool SaveWizardScreenshots(const QDir& folder) {
  bool ok = true;
  {
    TStaffWizardForm form;
    form.show();
    settle(form);
    ok &= SaveWidgetPicture(form, folder, "wizard-welcome.png");
    form.NextButton()->click();
    // The keys go to whichever widget has the focus, so the page must have put it into its first
    // field. The focus is asked for again at each step, so it makes no difference whether Return
    // keeps or moves it.
    QTest::keyClicks(QApplication::focusWidget(), "1 High Street");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClicks(QApplication::focusWidget(), "Arvale");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTest::keyClicks(QApplication::focusWidget(), "AB1 2CD");
    settle(form);
    ok &= SaveWidgetPicture(form, folder, "wizard-address.png");
    form.NextButton()->click();
    // The count decides how many detail pages follow: 2 here leads to the pages 1 of 2 and 2 of 2,
    // each left with its own Next click.
    form.CountFrame()->SetCount(2);
    settle(form);
    ok &= SaveWidgetPicture(form, folder, "wizard-dentist-count.png");
    form.NextButton()->click();
    QTest::keyClicks(QApplication::focusWidget(), "Dr Anne Smith");
    settle(form);
    ok &= SaveWidgetPicture(form, folder, "wizard-dentist-1-of-2.png");
    form.NextButton()->click();
    // An ampersand can be taken for a shortcut mark in a label, and the angle brackets in a later
    // name for markup, so both kinds of text pass through the wizard.
    QTest::keyClicks(QApplication::focusWidget(), "Dr Bob Jones & Partner");
    settle(form);
    form.NextButton()->click();  // to the hygienists
    settle(form);
    form.CountFrame()->SetCount(1);
    form.NextButton()->click();
    QTest::keyClicks(QApplication::focusWidget(), "Hanna Hall");
    settle(form);
    form.NextButton()->click();  // to the other staff
    settle(form);
    form.CountFrame()->SetCount(2);
    form.NextButton()->click();
    QTest::keyClicks(QApplication::focusWidget(), "Rita Reid");
    settle(form);
    form.NextButton()->click();
    QTest::keyClicks(QApplication::focusWidget(), "Sam <Reception>");
    settle(form);
    // One of the longest captions of the wizard.
    ok &= SaveWidgetPicture(form, folder, "wizard-other-staff-2-of-2.png");
    form.NextButton()->click();
    settle(form);
    ok &= SaveWidgetPicture(form, folder, "wizard-summary.png");
    // Closes the wizard as accepted once the summary is saved.
    form.done(QDialog::Accepted);
  }
  {
    // The staff page of the preferences window: NHS panel, PIN button, categories.
    auto prefs = std::make_shared<TAppointmentPrefs>();
    // The tree is Treatment (2) > Fillings (4) > Amalgam (7) and Recall (6) > Six-monthly (8).
    TCategory* root = prefs->GetRootCategory();
    auto treatment = category(root, "Treatment", 2);
    auto fillings = category(treatment.get(), "Fillings", 4);
    category(fillings.get(), "Amalgam", 7);
    auto recall = category(root, "Recall", 6);
    category(recall.get(), "Six-monthly", 8);
    TStaff staff;
    TDentist* dentist = staff.NewDentist();
    dentist->Name = "Dr Anne Smith";
    dentist->SetInitials("AS");
    dentist->Address = "1 High Street\r\nArvale\r\nAB1 2CD";
    dentist->HomePhone = "01234 567890";
    dentist->Email = "anne@example.org";
    dentist->NHSNumber = "123456";
    dentist->Color = 0x00FFC080;
    dentist->SlotsPerHour = 6;
    // ID 4 is Fillings, a category in the middle of the tree, neither a top one nor a leaf.
    dentist->RootCategoryID = 4;
    // Declared after staff and so destroyed before it, together with the frame that was given a
    // pointer to the dentist. The font set on the page passes to the frame inside it.
    QWidget page;
    page.setFont(FontWithCellHeight(QStringLiteral("MS Sans Serif"), 13));
    page.resize(267, 326);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Made without a parent; addWidget puts it under page, which then owns and deletes it.
    auto* frame = new TStaffDetailsFrame;
    layout->addWidget(frame);
    // The order matters: the combo is filled from Categories, and it should have its entries
    // before the dentist with root category 4 is shown.
    frame->Categories = prefs;
    frame->FillCategoryCombo();
    frame->ShowPinButton(true);
    frame->SetStaffMember(dentist);
    page.show();
    ok &= SaveWidgetPicture(page, folder, "staff-details.png");
  }
  {
    TPinEditForm form(nullptr, false, QStringLiteral("Dr Anne Smith"));
    form.show();
    QTest::keyClicks(form.PinEdit(), "1234");
    ok &= SaveWidgetPicture(form, folder, "pin-dialog.png");
  }
  {
    TBasePrefsForm form;
    form.show();
    ok &= SaveWidgetPicture(form, folder, "base-prefs-form.png");
  }
  return ok;
}
