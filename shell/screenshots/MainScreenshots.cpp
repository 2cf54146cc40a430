// The main window on a small practice of its own (a temporary base folder): two
// dentists and a hygienist, a day of appointments with patients, free text, the three
// pictures, a location and a checked-in time.

#include "ui/Pictures.h"
#include "platform/UserInteraction.h"
#include "dataserver/TarvisServer.h"
#include "mediator/TarvisMediator.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "shell/Appoint.h"
#include "shell/CopyToFrm.h"
#include "shell/screenshots/CategoryNodes.h"
#include "shell/AboutFrm.h"
#include "shell/OrrinCal.h"
#include "shell/TarvisMain.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QListWidget>
#include <QTest>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>

#include <cstdio>

namespace {

// Saves a new patient and returns the ID, read after the save, with which the appointments below
// refer to the patient. owed becomes the opening balance.
int32_t patient(IDataServer& server, const QString& title, const QString& forename, const QString& surname,
                double owed = 0, bool alert = false) {
  auto p = std::make_shared<TDentalPatient>();
  p->SetTitle(title);
  p->SetForename(forename);
  p->SetSurname(surname);
  p->SetOpeningBalance(owed);
  if (alert) p->SetDentalStatus(TDentalStatus{TDentalState::dsMedicalAlert});
  server.Save(p, false);
  return p->GetID();
}

// Saves one appointment and returns its ID. A patientID of 0 stands for an entry with notes alone,
// such as lunch; the defaults give a normal status, no reminders and an arrival time of 0.
int32_t appointment(IDataServer& server, uint8_t staff, TDateTime at, int minutes, int32_t patientID,
                 const QString& notes, TAppointmentStatus status = TAppointmentStatus::asNormal, uint8_t location = 0,
                 int reminders = 0, TDateTime in = 0) {
  auto a = std::make_shared<TAppointment>();
  a->SetStaffID(staff);
  a->SetDateTime(at);
  // Dates and durations count in days, and a day has 1440 minutes: 30 minutes are 30 / 1440, about
  // 0.0208.
  a->SetDuration(minutes / 1440.0);
  a->SetPatientID(patientID);
  a->SetNotes(notes);
  a->SetStatus(status);
  a->SetLocation(location);
  a->SetInTime(in);
  for (int i = 0; i < reminders; ++i) a->RecordReminderSent(1);
  server.Save(a, false);
  return a->GetID();
}

// Draws a shown popup menu over the window's picture where it opened.
void drawMenu(QPixmap& picture, QWidget& window, QMenu* menu) {
  // A menu that is missing or did not open leaves the picture as it is, so callers need no check
  // of their own.
  if (!menu || !menu->isVisible()) return;
  QPainter painter(&picture);
  // A popup is a top-level window, so its pos() is in screen coordinates. The picture starts at
  // the window's top left corner, hence the mapping back into the window.
  painter.drawPixmap(window.mapFromGlobal(menu->pos()), menu->grab());
}

// The user interaction in use, but with Shift and Ctrl held.
class HeldKeys : public IUserInteraction {
public:
  // inner must not be null: the forwarding methods below use it without a check.
  explicit HeldKeys(std::shared_ptr<IUserInteraction> inner) : m_inner(std::move(inner)) {}
  MessageButton ShowMessageBox(const QString& text, const QString& caption, MessageKind kind,
                               MessageButtons buttons) override {
    return m_inner->ShowMessageBox(text, caption, kind, buttons);
  }
  std::unique_ptr<IProgressWindow> CreateProgressWindow(const QString& caption) override {
    return m_inner->CreateProgressWindow(caption);
  }
  // The one answer that is not passed on to the wrapped interaction; whatever asks for the held
  // keys sees both down without any real key press.
  ModifierKeys HeldModifierKeys() override { return ModifierKey::Shift | ModifierKey::Ctrl; }
  void BeginBusy() override { m_inner->BeginBusy(); }
  void EndBusy() override { m_inner->EndBusy(); }

private:
  // Shared ownership keeps the wrapped interaction alive while this object stands in for it.
  std::shared_ptr<IUserInteraction> m_inner;
};

}  // namespace

bool SaveMainWindowScreenshots(const QDir& folder, TDateTime day) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("ARVALE_HOME");
  qputenv("ARVALE_HOME", home.path().toUtf8());
  QDir(home.path()).mkpath("Server");
  bool ok = true;
  try {
    RegisterTarvisServerClasses();
    TMediator::Create(true, TProgramKind::pkFull);
    IDataServer& server = *DataServer();
    auto staff = std::make_shared<TStaff>();
    TDentist* ann = staff->NewDentist();
    ann->Name = "Ann Fraser";
    // Colours are 0x00BBGGRR, with red in the lowest byte: 0x00C0FFFF is red 255, green 255, blue
    // 192.
    ann->Color = 0x00C0FFFF;  // a light yellow
    ann->IsIn = true;
    TDentist* ben = staff->NewDentist();
    // IsIn is left as NewDentist made it, while Ann and Cara are set to be in.
    ben->Name = "Ben MacLeod";
    ben->Color = 0x00804000;  // a dark blue
    THygienist* cara = staff->NewHygienist();
    cara->Name = "Cara Stewart";
    cara->Color = 0x00C0E0C0;
    cara->IsIn = true;
    server.Save(staff, true);  // the mediator reloads it

    const int32_t robertson = patient(server, "Mrs", "Elaine", "Robertson", 12.50, true);
    const int32_t campbell = patient(server, "Mr", "Rory", "Campbell");
    const int32_t thomson = patient(server, "Ms", "Lorna", "Thomson", 40);
    const int32_t wilson = patient(server, "Mr", "David", "Wilson", 0, true);
    // day is a date without a time, so adding the fraction of a day gives the moment: 8:30 adds
    // 510 / 1440, about 0.354.
    const auto at = [day](int h, int m) { return day + EncodeTime(h, m, 0, 0); };
    appointment(server, 1, at(8, 30), 30, robertson, "Check-up and scale", TAppointmentStatus::asCheckedOut, 1, 3,
                at(8, 27));
    // Appointment categories for the popup.
    const std::shared_ptr<IAppointmentPrefs> prefs = Mediator()->GetAppointmentPrefs();
    TCategory* root = prefs->GetRootCategory();
    // Treatment gets two children and so becomes the branch whose submenu is opened for the popup
    // picture. The IDs given here are those that AddCategory takes further down: 2 is Crown and
    // bridge, 4 is New patient.
    TCategory* treatment = AddCategoryNode(root, "Treatment", 1);
    AddCategoryNode(treatment, "Crown and bridge", 2);
    AddCategoryNode(treatment, "Dentures", 3);
    AddCategoryNode(root, "New patient", 4);
    AddCategoryNode(root, "Emergency", 5);
    server.Save(prefs, true);
    // The ID is kept because this appointment is later changed, clicked, given its popup menu and
    // edited.
    const int32_t crown = appointment(server, 1, at(9, 0), 60, campbell, "Crown prep UR6", TAppointmentStatus::asCheckedIn, 2, 0, at(8, 55));
    // 9:10 to 9:30 lies inside the crown appointment of 9:00 to 10:00, so the book has to show two
    // boxes side by side.
    appointment(server, 1, at(9, 10), 20, thomson, "Denture adjustment", TAppointmentStatus::asNormal, 0, 1);
    appointment(server, 1, at(10, 20), 10, 0, "Phone the lab about Mr Campbell's crown");
    appointment(server, 1, at(11, 0), 40, wilson, "Extraction LL8", TAppointmentStatus::asNormal, 9);
    appointment(server, 1, at(12, 0), 45, 0, "Lunch");
    // 9999 is written in by hand and does not come from a patient() call, unlike the other patient
    // IDs.
    appointment(server, 1, at(13, 15), 30, 9999, "Emergency");
    appointment(server, 1, at(14, 0), 30, thomson, "Failed to attend", TAppointmentStatus::asFailed);

    // The appointments above all carry staff ID 1, so this is the member whose day has something
    // to show. It is set before the window is made.
    Mediator()->SetCurrentStaffID(1);
    TMainForm form;
    form.Calendar()->SetDate(day + EncodeTime(8, 0, 0, 0));
    form.resize(1024, 700);
    form.show();
    QApplication::processEvents();
    // Two patients are chosen in turn; the later one, Mrs Robertson, is current when the first
    // picture is taken.
    form.SetCurrentPatient(campbell);
    form.SetCurrentPatient(robertson);
    QApplication::processEvents();
    // grab() draws the window and its child widgets but no other top-level windows. This is why
    // open menus are painted into the later pictures by hand.
    const QPixmap shot = form.grab();
    const QString path = folder.filePath(QStringLiteral("main-window.png"));
    // The save stands before && ok so that it runs even when an earlier picture failed; the other
    // way round, a false ok would skip it.
    ok = SavePicture(shot, path) && ok;
    // The File menu opened with Shift and Ctrl held, its Special submenu open beside it.
    {
      // The wrapper goes in before the menu is opened, so that the keys count as held while it
      // opens. previous keeps the real interaction for the end of this block.
      const std::shared_ptr<IUserInteraction> previous =
          UserInteraction::set(std::make_shared<HeldKeys>(UserInteraction::current()));
      // value(0) gives a null pointer for an empty menu bar instead of reading past the end, and
      // the lines below allow for that.
      QAction* fileMenu = form.MainMenu()->actions().value(0);
      form.MainMenu()->setActiveAction(fileMenu);
      QApplication::processEvents();
      QMenu* file = fileMenu ? fileMenu->menu() : nullptr;
      QAction* special = form.MenuItem(QStringLiteral("SpecialItemClick"));
      if (file && special && file->isVisible()) {
        file->setActiveAction(special);
        // The item's rectangle is in the File menu's coordinates; its top right corner, mapped to
        // the screen, puts the submenu where it would open beside the item.
        form.SpecialMenu()->popup(file->mapToGlobal(file->actionGeometry(special).topRight()));
        QApplication::processEvents();
        QPixmap withSpecial = form.grab();
        QPainter painter(&withSpecial);
        painter.drawPixmap(form.mapFromGlobal(file->pos()), file->grab());
        painter.drawPixmap(form.mapFromGlobal(form.SpecialMenu()->pos()), form.SpecialMenu()->grab());
        // Painting has to end before the pixmap is handed on to be saved, as the painter would
        // otherwise still be active on it.
        painter.end();
        ok = SavePicture(withSpecial, folder.filePath(QStringLiteral("main-window-special-menu.png"))) && ok;
        form.SpecialMenu()->hide();
      } else {
        std::fprintf(stderr, "shell_screenshots: the File menu did not open\n");
        ok = false;
      }
      // Closes the File menu while the keys still count as held; only then does the earlier
      // interaction return.
      form.MainMenu()->setActiveAction(nullptr);
      UserInteraction::set(previous);
    }
    // The window with its Reports menu open: the menu is a window of its own, drawn
    // over the main window where it opened.
    QAction* reportsMenu = form.MainMenu()->actions().value(3);
    form.MainMenu()->setActiveAction(reportsMenu);
    QApplication::processEvents();
    QPixmap withMenu = form.grab();
    // A missing fourth menu, or one that did not open, leaves the plain window in the picture,
    // which is saved all the same.
    if (QMenu* menu = reportsMenu ? reportsMenu->menu() : nullptr; menu && menu->isVisible()) {
      QPainter painter(&withMenu);
      painter.drawPixmap(form.mapFromGlobal(menu->pos()), menu->grab());
    }
    form.MainMenu()->setActiveAction(nullptr);
    ok = SavePicture(withMenu, folder.filePath(QStringLiteral("main-window-menu.png"))) && ok;

    // The popup on Mr Campbell's crown (checked in, a recall, two categories) with
    // its categories and the treatment branch open.
    if (auto a = std::dynamic_pointer_cast<IAppointment>(server.Get(crown))) {
      // Changed through the server after the window is up, so the open book has to take in the
      // recall and the categories before the popup is shown.
      a->SetRecall(true);
      a->AddCategory(2);
      a->AddCategory(4);
      server.Save(a, true);
    }
    QApplication::processEvents();
    TAppointmentWindow& book = *form.AppointmentWindow();
    // Looks the box up by appointment ID each time instead of keeping a pointer, since a reload of
    // the book replaces its boxes. An unknown ID gives an empty rectangle.
    const auto boxOf = [&book](int32_t ref) {
      for (int i = 0; i < book.AppointmentCount(); ++i)
        if (book.Appointments(i)->Ref == ref) return book.Appointments(i)->Rect;
      return QRect();
    };
    // 20 pixels in and 6 down from the corner lies within the box and near its top.
    const QPoint inBox = boxOf(crown).topLeft() + QPoint(20, 6);
    book.MouseDown(Qt::LeftButton, Qt::LeftButton, inBox);
    book.MouseUp(Qt::LeftButton, inBox);
    QApplication::processEvents();
    QMenu* popup = form.AppointmentPopup();
    // The point is in the appointment panel's coordinates and is mapped to the screen, where the
    // menu opens at 60 pixels right of and 16 below the box's corner.
    form.PopupAppointmentMenu(book.AppointmentPanel()->mapToGlobal(inBox + QPoint(40, 10)));
    QApplication::processEvents();
    QAction* categoriesItem = form.AppointmentPopupItem(QStringLiteral("CategoriesItem"));
    QMenu* categories = categoriesItem->menu();
    const QRect itemRect = popup->actionGeometry(categoriesItem);
    // No mouse hovers over the item here, so the submenu is opened by hand at the item's right
    // edge.
    categories->popup(popup->mapToGlobal(itemRect.topRight()));
    QApplication::processEvents();
    QMenu* treatmentMenu = nullptr;
    // Opens the submenu of an entry that has one; Treatment is the category with children. Without
    // such an entry treatmentMenu stays null, which drawMenu and the hide below accept.
    for (QAction* a : categories->actions())
      if (a->menu()) {
        treatmentMenu = a->menu();
        treatmentMenu->popup(categories->mapToGlobal(categories->actionGeometry(a).topRight()));
      }
    QApplication::processEvents();
    QPixmap withPopup = form.grab();
    // Drawn from the outer menu to the inner one, so that a submenu covers its parent where they
    // overlap, as on the screen.
    drawMenu(withPopup, form, popup);
    drawMenu(withPopup, form, categories);
    drawMenu(withPopup, form, treatmentMenu);
    // Closed from the innermost outwards, before the next clicks go to the book.
    if (treatmentMenu) treatmentMenu->hide();
    categories->hide();
    popup->hide();
    ok = SavePicture(withPopup, folder.filePath(QStringLiteral("main-window-appointment-popup.png"))) && ok;

    // The notes editor open on the box, a second click after the first.
    QApplication::processEvents();
    // Asked for again rather than reusing inBox, as the box may have been laid out anew since.
    const QPoint again = boxOf(crown).topLeft() + QPoint(20, 6);
    book.MouseDown(Qt::LeftButton, Qt::LeftButton, again);
    book.MouseUp(Qt::LeftButton, again);
    book.MouseDown(Qt::LeftButton, Qt::LeftButton, again);
    book.MouseUp(Qt::LeftButton, again);
    // ApptEdit() may be null when no editor opened; the picture then shows the window without one.
    if (TApptEdit* editor = form.ApptEdit()) {
      QTest::keyClick(editor, Qt::Key_Return);
      QTest::keyClicks(editor, "Bring the shade guide");
    }
    QApplication::processEvents();
    ok = SavePicture(form.grab(), folder.filePath(QStringLiteral("main-window-notes-editor.png"))) && ok;
    // With the modified flag cleared, the document no longer counts the typed words as a change.
    if (TApptEdit* editor = form.ApptEdit()) editor->document()->setModified(false);

    TCopyToForm copyTo(&form);
    // List rows count from 0, so these are the second and third members of staff.
    copyTo.StaffListbox()->item(1)->setCheckState(Qt::Checked);
    copyTo.StaffListbox()->item(2)->setCheckState(Qt::Checked);
    copyTo.show();
    QApplication::processEvents();
    ok = SavePicture(copyTo.grab(), folder.filePath(QStringLiteral("copy-appointment.png"))) && ok;
    // The toolbar alone, then the week button's drop-down open under it.
    if (QToolBar* bar = form.findChild<QToolBar*>(QStringLiteral("ToolBar1")))
      ok = SavePicture(bar->grab(), folder.filePath(QStringLiteral("main-toolbar.png"))) && ok;
    // Without the button this picture is left out and ok stays as it was.
    if (QToolButton* week = form.ToolButton(QStringLiteral("WeekAtAGlanceBtn"))) {
      QMenu* menu = form.WeekMenu();
      // The point (0, height) is the button's lower left corner, so the menu hangs directly below
      // it.
      menu->popup(week->mapToGlobal(QPoint(0, week->height())));
      QApplication::processEvents();
      QPixmap withWeek = form.grab();
      {
        // The inner block ends the painter before withWeek is saved.
        QPainter painter(&withWeek);
        painter.drawPixmap(form.mapFromGlobal(menu->pos()), menu->grab());
      }
      menu->hide();
      ok = SavePicture(withWeek, folder.filePath(QStringLiteral("main-week-menu.png"))) && ok;
    }
    TAboutForm about(Mediator()->GetVersion(), &form);
    about.show();
    QApplication::processEvents();
    ok = SavePicture(about.grab(), folder.filePath(QStringLiteral("about.png"))) && ok;
    about.hide();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell_screenshots: main window: %s\n", e.what());
    ok = false;
  }
  // The window and the server reference belonged to the try block and are out of scope here, so
  // the shared objects can go; the base folder's variable is put back last.
  ReleaseTarvisVariables();
  if (oldHome.isEmpty())
    qunsetenv("ARVALE_HOME");
  else
    qputenv("ARVALE_HOME", oldHome);
  return ok;
}
