// Appointment handling in the main window over a real data file: booking from the
// patient combo and "Free Text", moving and stretching, the notes editor, the bin and
// the appointment popup with its states, recall, categories and staff items. Input
// goes through the book's own mouse and drop operations; each stored result is read
// back after the data file has been closed and opened again.

#include "model/StaffUnit.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/TextLog.h"
#include "shell/Appoint.h"
#include "shell/CopyToFrm.h"
#include "shell/OrrinCal.h"
#include "shell/TarvisMain.h"
#include "shell/screenshots/CategoryNodes.h"
#include "shell/tests/MainFormTestSupport.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

namespace {

using shelltest::MainFormFixture;
using shelltest::processPosted;

// Each test follows one path: appointments are put straight into the data file, open() builds the
// window on that day, the mouse helpers act on the book, and reopen() drops window and server so
// that the closing checks read what was really stored. The window, the mediator and the server are
// shared state, so the order matters. Records a test needs on screen go in before open(), and
// nothing that touches the window may run after reopen(), because form is then null. Scripted
// answers in ui stand in for the user's replies to questions.
class MainFormAppointments : public MainFormFixture {
protected:
  void SetUp() override {
    // The base comes first because it supplies the mediator and server used below. Member IDs
    // follow the order of creation here, and the tests use the numbers 1 to 5 directly, so a new
    // member belongs at the end.
    MainFormFixture::SetUp();
    ui = std::make_unique<testsupport::ScopedUserInteraction>();
    // Ann (1) and Bea (2) at the practice's 10-minute slots, a hidden dentist (3),
    // a hygienist (4) and a receptionist (5).
    auto staff = std::make_shared<TStaff>();
    addDentist(*staff, "Ann Dent");
    addDentist(*staff, "Bea Dent");
    addDentist(*staff, "Hidden Dent", 0xFFFFFF, false);
    staff->NewHygienist()->Name = "Cy Hyg";
    staff->NewStaffMember()->Name = "Di Reception";
    storeStaff(staff);
    mediator->currentStaffID = 1;
  }
  void TearDown() override {
    // The window goes before the scripted user interaction and before the base's server and
    // mediator, the reverse of how they were built, so it never outlives what it works with.
    form.reset();
    ui.reset();
    MainFormFixture::TearDown();
  }
  TMainForm& open() {
    form = std::make_unique<TMainForm>();
    form->resize(1000, 700);
    // The date is set before the window is shown. The processPosted() at the end lets queued work
    // finish, so a test finds the book already loaded.
    form->Calendar()->SetDate(today() + EncodeTime(8, 0, 0, 0));
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    processPosted();
    return *form;
  }
  TAppointmentWindow& book() const { return *form->AppointmentWindow(); }
  // Closes the window and the data file and opens the file again.
  void reopen() {
    // The window, the hook and the global server pointer all let go before server.reset(), so the
    // old server is released before the same path is opened again. From here on only the helpers
    // that read the server work: book(), box(), click() and item() need a window.
    form.reset();
    SetAppointmentChangedHook({});
    SetDataServer(nullptr);
    server.reset();
    server = TTarvisServer::Create(path("Server/Arvale.str"));
    SetDataServer(server);
    mediator->Connect(server);
  }
  std::shared_ptr<IAppointment> stored(int32_t id) const {
    // Null when the ID is gone or belongs to another kind of object. Tests that go on to use the
    // result without a check rely on the appointment still being there.
    return std::dynamic_pointer_cast<IAppointment>(server->Load(id));
  }
  // The ID must exist, since the loaded object is used unchecked. An appointment saved once is at
  // revision 1, so a later 1 proves that nothing has written it again.
  int revision(int32_t id) const { return server->Load(id)->GetRevision(); }
  // The top of a time's slot in the area.
  int yOf(int hour, int minute) const {
    const TTimePanel& ruler = *book().TimePanel();
    // The minutes since the ruler's first hour are cut down to whole slots by integer division.
    // With a ruler starting at 8 and 10-minute slots, 9:30 gives 90 / 10 = 9 slot heights, and
    // 9:35 gives the same.
    return ((hour - ruler.FirstHour()) * 60 + minute) / ruler.MinutesPerSlot() * ruler.SlotHeight();
  }
  // Null when the book shows no box for the appointment, which is how the tests check that one has
  // left the book.
  const TAppointmentWrapper* box(qint32 ref) const {
    for (int i = 0; i < book().AppointmentCount(); ++i)
      if (book().Appointments(i)->Ref == ref) return book().Appointments(i);
    return nullptr;
  }
  void click(qint32 ref) {
    const TAppointmentWrapper* b = box(ref);
    ASSERT_TRUE(b) << ref;
    // Three pixels inside the corner is clear of the border, and pressing and releasing at one
    // point makes a click and not a drag. A first click selects the box; a further one on the
    // selected box opens the notes editor.
    const QPoint at = b->Rect.topLeft() + QPoint(3, 3);
    book().MouseDown(Qt::LeftButton, Qt::LeftButton, at);
    book().MouseUp(Qt::LeftButton, at);
  }
  QAction* item(const char* name) const { return form->AppointmentPopupItem(name); }
  // The popup's preparation, then the item.
  void choose(QAction* action) {
    ASSERT_TRUE(action);
    // Ticks and enabled states are set for the selected appointment only in this step, so an item
    // triggered without it would act on the state of the previous popup.
    form->AppointmentPopupPopup();
    action->trigger();
    processPosted();
  }
  static QAction* byCaption(QMenu* menu, const QString& caption) {
    // The whole caption must match, accelerator marks included, and submenus are not searched.
    // Without a match the result is null, which choose() reports as a failure.
    for (QAction* a : menu->actions())
      if (a->text() == caption) return a;
    return nullptr;
  }
  int32_t bookAt(int hour, int minute, int minutes, int32_t patient = 0, const QString& notes = QString(),
                 uint8_t staff = 1) {
    // Saved directly through the server and always for today. Patient 0 makes a free text
    // appointment. The returned ID is also the Ref of its box in the book.
    return storeAppointment(staff, today() + EncodeTime(hour, minute, 0, 0), minutes, patient, notes);
  }

  std::unique_ptr<testsupport::ScopedUserInteraction> ui;
  std::unique_ptr<TMainForm> form;
};

// ---------------------------------------------------------------------------
// Booking, moving, stretching

TEST_F(MainFormAppointments, BookingFromFreeTextAndTheComboStoresOneSlotAtTheDropTime) {
  const int32_t patient = storePatient("Ann", "Smith");
  open();
  form->SetCurrentPatient(patient);
  const int loads = form->BookLoads();
  // Two pixels below the slot's top keeps the drop inside the 10:00 slot and off the line between
  // two slots.
  book().DragDrop(form->FreeTextLabel(), QPoint(20, yOf(10, 0) + 2));
  processPosted();
  // One booking costs exactly one reload of the book; a second would mean the change was handled
  // twice.
  EXPECT_EQ(form->BookLoads(), loads + 1);
  ASSERT_EQ(book().AppointmentCount(), 1);
  const qint32 freeText = book().Appointments(0)->Ref;
  book().DragDrop(form->PatientCombo(), QPoint(20, yOf(11, 30) + 2));
  processPosted();
  ASSERT_EQ(book().AppointmentCount(), 2);
  // The order of boxes in the book is not relied on: the new one is whichever is not the free text
  // booking.
  qint32 withPatient = book().Appointments(0)->Ref == freeText ? book().Appointments(1)->Ref : book().Appointments(0)->Ref;
  reopen();
  const auto a = stored(freeText);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->GetPatientID(), 0);
  EXPECT_EQ(a->GetStaffID(), 1);
  EXPECT_NEAR(a->GetDateTime(), today() + EncodeTime(10, 0, 0, 0), 1e-6);
  // Times are in days, so 1e-9 is under a tenth of a millisecond, while the 1e-6 used for start
  // times is a little under a tenth of a second.
  EXPECT_NEAR(a->GetDuration(), EncodeTime(0, 10, 0, 0), 1e-9);
  const auto b = stored(withPatient);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetPatientID(), patient);
  EXPECT_NEAR(b->GetDateTime(), today() + EncodeTime(11, 30, 0, 0), 1e-6);
}

TEST_F(MainFormAppointments, BookingWithoutACurrentMemberFailsAndStoresNothing) {
  open();
  // 0 stands for no member selected. It is set after open(), so the window itself starts up with a
  // valid member.
  mediator->currentStaffID = 0;
  try {
    book().DragDrop(form->FreeTextLabel(), QPoint(20, yOf(10, 0) + 2));
    FAIL() << "no error";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(ExceptionMessage(e), "No staff member selected");
  }
  EXPECT_EQ(book().AppointmentCount(), 0);
  // Ann is selected again before her day is listed, to show that the failed booking did not end up
  // in the file under her.
  mediator->currentStaffID = 1;
  EXPECT_TRUE(TarvisServer()->ListStaffDayAppointments(1, today()).empty());
}

TEST_F(MainFormAppointments, ADragMovesTheStartAndAStretchOnlyTheLength) {
  const int32_t patient = storePatient("Ann", "Smith");
  const int32_t id = bookAt(9, 0, 20, patient, "Scale");
  open();
  click(id);
  const QPoint grab = box(id)->Rect.topLeft() + QPoint(3, 3);
  // With the book itself as the source the drop is a move. Three slots of 10 minutes take the
  // start from 9:00 to 9:30; the drop point keeps the grab's offset into the box.
  book().DragDrop(&book(), grab + QPoint(0, 3 * book().TimePanel()->SlotHeight()));
  processPosted();
  ASSERT_TRUE(box(id));
  EXPECT_NEAR(stored(id)->GetDuration(), EncodeTime(0, 20, 0, 0), 1e-9);
  // Stretched by two slots from the drag tab.
  click(id);
  // The drag tab belongs to the selected box, so the box is clicked again after the move before
  // the tab's place is read.
  const QPoint tab = book().DragTabRect().center();
  book().MouseDown(Qt::LeftButton, Qt::LeftButton, tab);
  // Two slots add 20 minutes to the 20 already there, which gives the 40 minutes checked below,
  // while the start stays at 9:30.
  book().MouseMove(Qt::LeftButton, tab + QPoint(0, 2 * book().TimePanel()->SlotHeight()));
  book().MouseUp(Qt::LeftButton, tab + QPoint(0, 2 * book().TimePanel()->SlotHeight()));
  processPosted();
  reopen();
  const auto a = stored(id);
  EXPECT_NEAR(a->GetDateTime(), today() + EncodeTime(9, 30, 0, 0), 1e-6);
  EXPECT_NEAR(a->GetDuration(), EncodeTime(0, 40, 0, 0), 1e-9);
  EXPECT_EQ(a->GetStaffID(), 1);
  EXPECT_EQ(a->GetPatientID(), patient);
  EXPECT_EQ(a->GetNotes(), "Scale");
}

TEST_F(MainFormAppointments, AnAppointmentDeletedMeanwhileRaisesAndLeavesStoreAndBook) {
  const int32_t id = bookAt(9, 0, 20);
  const int32_t other = bookAt(11, 0, 20);
  open();
  click(id);
  server->Delete(id);  // by another workstation; this book has not heard yet
  // Copied by value, so that it can still be compared after the failed move.
  const QRect before = box(id)->Rect;
  // Checks the message with the ID in it and not just that something was thrown, so an unrelated
  // error cannot pass for the missing appointment.
  const auto raisesObjectMissing = [&](const std::function<void()>& action, const char* what) {
    try {
      action();
      ADD_FAILURE() << what << ": no error";
    } catch (const std::exception& e) {
      EXPECT_EQ(ExceptionMessage(e), QString("Object %1 does not exist").arg(id)) << what;
    }
  };
  raisesObjectMissing([&] { book().DragDrop(&book(), before.topLeft() + QPoint(3, 3 + 3 * book().TimePanel()->SlotHeight())); },
                      "move");
  ASSERT_TRUE(box(id));
  // The box must be back where it was: a failed move may not leave the book showing a time that
  // was never stored.
  EXPECT_EQ(box(id)->Rect, before);
  raisesObjectMissing([&] { form->AppointmentPopupPopup(); }, "popup");
  EXPECT_FALSE(item("CheckedInItem")->isEnabled());
  // Called directly because the item has just been found disabled. The handler has to fail by
  // itself, without relying on the menu to keep it from running.
  raisesObjectMissing([&] { form->AppointmentStateClick(item("CheckedInItem")); }, "check in");
  EXPECT_EQ(book().AppointmentCount(), 2);
  EXPECT_EQ(revision(other), 1);
}

// ---------------------------------------------------------------------------
// States

TEST_F(MainFormAppointments, EachStateSetsTheTimesAndCancellingStampsTheNotes) {
  const TDateTime now = today() + EncodeTime(9, 0, 0, 0);
  // Each appointment starts with this as both its in and out time, so a time that is cleared, kept
  // or newly set can be told apart. Checking in sets the in time to 9:00 and keeps 8:00 as the out
  // time; checking out does the reverse; the other states clear both.
  const TDateTime earlier = today() + EncodeTime(8, 0, 0, 0);
  const QString stamp = "Cancelled at 9:00 am on Mon 04-Mar-24";
  struct Case {
    const char* item;
    QString notes;
    // None means that no question is expected, so no answer is queued for that case.
    MessageButton answer;
    TAppointmentStatus status;
    TDateTime in, out;
    // Cancelling puts the stamp in front of the trimmed notes: "  x  " becomes the stamp, a full
    // stop and "x", while empty or blank notes leave the stamp alone with nothing after it.
    QString storedNotes;
  } cases[] = {
      {"NormalItem", "x", MessageButton::None, TAppointmentStatus::asNormal, 0, 0, "x"},
      {"CheckedInItem", "x", MessageButton::None, TAppointmentStatus::asCheckedIn, now, earlier, "x"},
      {"CheckedOutItem", "x", MessageButton::None, TAppointmentStatus::asCheckedOut, earlier, now, "x"},
      {"Failed1", "x", MessageButton::None, TAppointmentStatus::asFailed, 0, 0, "x"},
      {"Cancelled1", "", MessageButton::Yes, TAppointmentStatus::asCancelled, 0, 0, stamp},
      {"Cancelled1", "   ", MessageButton::Yes, TAppointmentStatus::asCancelled, 0, 0, stamp},
      {"Cancelled1", "  x  ", MessageButton::Yes, TAppointmentStatus::asCancelled, 0, 0, stamp + ". x"},
  };
  std::vector<int32_t> ids;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Starts are 20 minutes apart, as long as each appointment, so no boxes overlap: case 0 is at
    // 9:00, case 3 at 10:00 and case 6 at 11:00.
    auto a = appointment(1, today() + EncodeTime(9, 0, 0, 0) + i * 20 / 1440.0, 20, 0, cases[i].notes);
    a->SetInTime(earlier);
    a->SetOutTime(earlier);
    server->Save(a, false);
    ids.push_back(a->GetID());
  }
  const int32_t refused = bookAt(15, 0, 20, 0, "keep");
  open();
  for (size_t i = 0; i < std::size(cases); ++i) {
    click(ids[i]);
    if (cases[i].answer != MessageButton::None) (*ui)->answers.push_back(cases[i].answer);
    choose(item(cases[i].item));
  }
  // Every queued answer has been used up, so each cancelling did ask its question.
  EXPECT_TRUE((*ui)->answers.empty());
  // Answered No: nothing stored.
  click(refused);
  (*ui)->answers.push_back(MessageButton::No);
  choose(item("Cancelled1"));
  ASSERT_FALSE((*ui)->messages.empty());
  EXPECT_EQ((*ui)->messages.back().text, "Are you sure you want to cancel this appointment?");
  EXPECT_EQ((*ui)->messages.back().buttons, MessageButton::Yes | MessageButton::No);
  // The cancelled ones have left the book at the reload.
  EXPECT_FALSE(box(ids[4]));
  EXPECT_FALSE(box(ids[6]));
  EXPECT_TRUE(box(ids[0]));
  reopen();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto a = stored(ids[i]);
    EXPECT_EQ(a->GetStatus(), cases[i].status);
    EXPECT_NEAR(a->GetInTime(), cases[i].in, 1e-6);
    EXPECT_NEAR(a->GetOutTime(), cases[i].out, 1e-6);
    EXPECT_EQ(a->GetNotes(), cases[i].storedNotes);
  }
  // Still at its first revision: answering No avoids the save altogether and does not merely store
  // the same values again.
  EXPECT_EQ(revision(refused), 1);
  EXPECT_EQ(stored(refused)->GetStatus(), TAppointmentStatus::asNormal);
}

TEST_F(MainFormAppointments, ThePopupTicksTheStateAndRecallAndIsDisabledWithoutAnAppointment) {
  auto a = appointment(1, today() + EncodeTime(9, 0, 0, 0), 20);
  a->SetStatus(TAppointmentStatus::asCheckedIn);
  a->SetRecall(true);
  server->Save(a, false);
  open();
  // Prepared with nothing selected yet: Normal is ticked as the default, but the items cannot be
  // used.
  form->AppointmentPopupPopup();
  EXPECT_TRUE(item("NormalItem")->isChecked());
  EXPECT_FALSE(item("NormalItem")->isEnabled());
  EXPECT_FALSE(item("MoveToItem")->isEnabled());
  click(a->GetID());
  form->AppointmentPopupPopup();
  EXPECT_TRUE(item("CheckedInItem")->isChecked());
  EXPECT_FALSE(item("NormalItem")->isChecked());
  EXPECT_TRUE(item("RecallItem")->isChecked());
  EXPECT_TRUE(item("Failed1")->isEnabled());
  // Captions with their accelerators, tags as stored states.
  QStringList captions;
  QList<int> tags;
  for (QAction* action : form->AppointmentPopup()->actions()) {
    captions << (action->isSeparator() ? QString("-") : action->text());
    // A separator carries no data and reads as 0, the same as Normal, so the zeros in the expected
    // list have to be matched to the captions by position.
    tags << action->data().toInt();
  }
  EXPECT_EQ(captions, QStringList({"&Normal", "Check &In", "Check &Out", "&Failed", "-", "&Cancelled", "-", "&Recall",
                                   "-", "&Move to", "&Copy to", "-", "&Categories"}));
  EXPECT_EQ(tags, QList<int>({0, 1, 2, 3, 0, 4, 0, 9999, 0, 9999, 9999, 0, -2}));
  // No categories: the submenu is not shown.
  EXPECT_FALSE(item("CategoriesItem")->isVisible());
}

TEST_F(MainFormAppointments, RecallOnClearsThePatientsRecallDateAndOffLeavesIt) {
  const int32_t patient = storePatient("Ann", "Smith");
  {
    auto p = std::dynamic_pointer_cast<IPatient>(server->Get(patient));
    p->SetRecallDate(today() + 30);
    server->Save(p, false);
  }
  const int32_t id = bookAt(9, 0, 20, patient);
  const int32_t gone = bookAt(10, 0, 20, storePatient("Bob", "Gone"));
  open();
  click(id);
  choose(item("RecallItem"));
  EXPECT_TRUE(stored(id)->GetRecall());
  // 0 is the empty date. Turning recall on saves two objects, the appointment and its patient.
  EXPECT_EQ(std::dynamic_pointer_cast<IPatient>(server->Get(patient))->GetRecallDate(), 0);
  {
    auto p = std::dynamic_pointer_cast<IPatient>(server->Get(patient));
    // A date is put back so that the second choice, which turns recall off, has something it could
    // wrongly clear.
    p->SetRecallDate(today() + 60);
    server->Save(p, false);
  }
  click(id);
  choose(item("RecallItem"));
  // A patient deleted meanwhile: the error, and the appointment stays as it was.
  click(gone);
  server->Delete(stored(gone)->GetPatientID());
  form->AppointmentPopupPopup();
  // The handler is called directly so that its exception comes straight back to the test. The
  // patient must be dealt with before the appointment is saved, or the revision checked below
  // would have gone up.
  EXPECT_THROW(form->RecallItemClick(), std::exception);
  reopen();
  EXPECT_FALSE(stored(id)->GetRecall());
  EXPECT_EQ(std::dynamic_pointer_cast<IPatient>(server->Get(patient))->GetRecallDate(), today() + 60);
  EXPECT_FALSE(stored(gone)->GetRecall());
  EXPECT_EQ(revision(gone), 1);
}

// ---------------------------------------------------------------------------
// Categories

class MainFormCategories : public MainFormAppointments {
protected:
  void SetUp() override {
    // The nodes are added to the mediator's preferences, so this follows the base set-up and must
    // be done before a popup builds the menu from them.
    MainFormAppointments::SetUp();
    // Root: Exams (3) with Routine (5) and hidden Private (6); hidden Old (7) with
    // Older (8); Large (300); X-ray (44, which is 300 mod 256).
    TCategory* root = mediator->appointmentPrefs->GetRootCategory();
    TCategory* exams = AddCategoryNode(root, "Exams", 3);
    AddCategoryNode(exams, "Routine", 5);
    AddCategoryNode(exams, "Private", 6)->Visible = false;
    TCategory* old = AddCategoryNode(root, "Old", 7);
    old->Visible = false;
    // Older is itself visible under a hidden parent. It must still be missing from the menu,
    // because a hidden node takes its whole branch with it.
    AddCategoryNode(old, "Older", 8);
    AddCategoryNode(root, "Large", 300);
    AddCategoryNode(root, "X-ray", 44);
  }
  QMenu* categories() const { return item("CategoriesItem")->menu(); }
  static QStringList tree(QMenu* menu) {
    QStringList lines;
    for (QAction* a : menu->actions()) {
      // One line per item, children following their parent with two more spaces per level: a
      // ticked branch reads "Exams [x] >" and its child "  Routine".
      lines << QString("%1%2%3").arg(a->text()).arg(a->isChecked() ? " [x]" : "").arg(a->menu() ? " >" : "");
      if (a->menu())
        for (const QString& line : tree(a->menu())) lines << "  " + line;
    }
    return lines;
  }
};

TEST_F(MainFormCategories, TheSubmenuShowsVisibleBranchesAndTicksByTheWholeID) {
  auto a = appointment(1, today() + EncodeTime(9, 0, 0, 0), 20);
  a->AddCategory(3);
  a->AddCategory(300);
  server->Save(a, false);
  open();
  click(a->GetID());
  form->AppointmentPopupPopup();
  EXPECT_TRUE(item("CategoriesItem")->isVisible());
  EXPECT_TRUE(item("CategoriesItem")->isEnabled());
  // 300 ticks Large only, not X-ray at 300 mod 256.
  EXPECT_EQ(tree(categories()), QStringList({"Exams [x] >", "  Routine", "Large [x]", "X-ray"}));
}

TEST_F(MainFormCategories, ATickIsStoredAndTheMenuFollowsTheRootAndThePreferences) {
  auto a = appointment(1, today() + EncodeTime(9, 0, 0, 0), 20);
  a->AddCategory(300);
  server->Save(a, false);
  open();
  click(a->GetID());
  // Builds the category items, which must exist before they can be looked up by caption.
  form->AppointmentPopupPopup();
  // Ticking X-ray (44) adds it and keeps 300; Large (300) off removes only it.
  byCaption(categories(), "X-ray")->trigger();
  processPosted();
  click(a->GetID());
  // The item is looked up before choose() prepares the popup again, so this relies on the built
  // menu being kept while the root and the preferences are unchanged.
  choose(byCaption(categories(), "Large"));
  // A branch item stores nothing.
  form->CategoryItemClick(byCaption(categories(), "Exams"));
  // Bea's root is Exams: her book's menu shows its children.
  mediator->staff->GetByID(2)->RootCategoryID = 3;
  // Changing the member takes over that member's root and discards the built menu. It is built
  // again only at the next popup, hence the false below.
  mediator->SetCurrentStaffID(2);
  EXPECT_EQ(form->RootCategoryID(), 3);
  EXPECT_FALSE(form->CategoriesBuilt());
  form->AppointmentPopupPopup();
  EXPECT_EQ(tree(categories()), QStringList({"Routine"}));
  // A negative root is taken as 0, the full tree.
  form->SetRootCategory(-4);
  EXPECT_EQ(form->RootCategoryID(), 0);
  form->AppointmentPopupPopup();
  EXPECT_TRUE(form->CategoriesBuilt());
  form->Notify(IMediator::ckAppointmentPrefs);
  EXPECT_FALSE(form->CategoriesBuilt());
  reopen();
  const auto s = stored(a->GetID());
  // Of the starting 300, the added 44 and the removed 300, only 44 is left; neither the branch
  // item nor the later root changes touched the appointment.
  ASSERT_EQ(s->CategoryCount(), 1);
  EXPECT_EQ(s->GetCategory(0), 44);
}

// ---------------------------------------------------------------------------
// Move to, copy to, multiple

TEST_F(MainFormAppointments, MoveAndCopyToAnotherMember) {
  auto a = appointment(1, today() + EncodeTime(9, 0, 0, 0), 20, storePatient("Ann", "Smith"), "Crown");
  a->AddCategory(4);
  server->Save(a, false);
  const int32_t id = a->GetID();
  const int32_t moving = bookAt(11, 0, 30, 0, "Lunch");
  open();
  QMenu* moveTo = item("MoveToItem")->menu();
  QMenu* copyTo = item("CopyToItem")->menu();
  QStringList copyCaptions;
  for (QAction* action : copyTo->actions()) copyCaptions << (action->isSeparator() ? QString("-") : action->text());
  // The fixed entry and its separator come first, then the visible dentists and the hygienist. The
  // hidden dentist and the receptionist are not offered here, though the dialog behind the first
  // entry lists them.
  EXPECT_EQ(copyCaptions, QStringList({"&Multiple...", "-", "Ann Dent", "Bea Dent", "Cy Hyg"}));
  // To its own member: nothing.
  click(id);
  choose(byCaption(moveTo, "Ann Dent"));
  EXPECT_EQ(revision(id), 1);
  // Copied to Bea: a new appointment like it.
  click(id);
  choose(byCaption(copyTo, "Bea Dent"));
  const std::vector<int32_t> beas = TarvisServer()->ListStaffDayAppointments(2, today());
  // Has to stop the test on failure, since the first element is used further down.
  ASSERT_EQ(beas.size(), 1u);
  EXPECT_TRUE(box(id));
  // Moved to Cy: gone from Ann's book.
  click(moving);
  choose(byCaption(moveTo, "Cy Hyg"));
  EXPECT_FALSE(box(moving));
  // A staff reload keeps "&Multiple..." and its separator.
  form->ReloadStaffList();
  // The fixed entry, the separator and three members. More than five would mean that the reload
  // added members without removing the old ones.
  EXPECT_EQ(copyTo->actions().size(), 5);
  reopen();
  const auto copy = stored(beas[0]);
  EXPECT_NE(beas[0], id);
  EXPECT_EQ(copy->GetStaffID(), 2);
  // The object a is the test's own copy from before the save, so it can still serve for comparison
  // after the server has been replaced.
  EXPECT_NEAR(copy->GetDateTime(), a->GetDateTime(), 1e-9);
  EXPECT_NEAR(copy->GetDuration(), a->GetDuration(), 1e-12);
  EXPECT_EQ(copy->GetPatientID(), a->GetPatientID());
  EXPECT_EQ(copy->GetNotes(), "Crown");
  ASSERT_EQ(copy->CategoryCount(), 1);
  EXPECT_EQ(copy->GetCategory(0), 4);
  EXPECT_EQ(stored(id)->GetStaffID(), 1);
  EXPECT_EQ(stored(moving)->GetStaffID(), 4);
}

TEST_F(MainFormAppointments, MultipleCopiesToEachTickedMemberButItsOwn) {
  const int32_t id = bookAt(9, 0, 20, 0, "Meeting");
  open();
  QStringList listed;
  int busyAtSave = -1;
  // Takes the place of running the dialog modally: the test works its controls here and returns
  // the result the user would have given. Any other dialog is rejected.
  form->RunDialog = [&](QDialog& dialog) {
    auto* copyTo = qobject_cast<TCopyToForm*>(&dialog);
    if (!copyTo) return int(QDialog::Rejected);
    EXPECT_EQ(copyTo->windowTitle(), "Copy Appointment");
    QListWidget* list = copyTo->StaffListbox();
    for (int i = 0; i < list->count(); ++i) listed << list->item(i)->text();
    EXPECT_FALSE(copyTo->OKButton()->isEnabled());
    copyTo->TickAllButton()->click();
    EXPECT_TRUE(copyTo->OKButton()->isEnabled());
    copyTo->TickNoneButton()->click();
    EXPECT_FALSE(copyTo->OKButton()->isEnabled());
    // Rows 0, 2 and 4 are the members with IDs 1, 3 and 5, as the list keeps the stored order.
    for (int i : {0, 2, 4}) list->item(i)->setCheckState(Qt::Checked);  // Ann (own), Hidden, Di
    EXPECT_TRUE(copyTo->OKButton()->isEnabled());
    EXPECT_EQ(copyTo->TickedStaffIDs(), std::vector<int32_t>({1, 3, 5}));
    // Set just before accepting, so that the copies' own saves fire it. It notes how deep the busy
    // state is at that moment: 1 while copying, and back to 0 afterwards.
    server->SetOnAppointmentChanged([&](IDataServer*, uint8_t, TDateTime) { busyAtSave = (*ui)->busyDepth; });
    return int(QDialog::Accepted);
  };
  click(id);
  choose(item("Multiple1"));
  // Every member of the stored list, hidden and other staff too.
  EXPECT_EQ(listed, QStringList({"Ann Dent", "Bea Dent", "Hidden Dent", "Cy Hyg", "Di Reception"}));
  EXPECT_EQ(busyAtSave, 1);
  EXPECT_EQ((*ui)->busyDepth, 0);
  // Cancelled: nothing.
  form->RunDialog = [](QDialog&) { return int(QDialog::Rejected); };
  choose(item("Multiple1"));
  reopen();
  // Exactly the original: Ann was ticked, but an appointment is not copied to the member it
  // already belongs to.
  EXPECT_EQ(TarvisServer()->ListStaffDayAppointments(1, today()), std::vector<int32_t>({id}));
  for (uint8_t staff : {3, 5}) {
    const std::vector<int32_t> copies = TarvisServer()->ListStaffDayAppointments(staff, today());
    ASSERT_EQ(copies.size(), 1u) << int(staff);
    EXPECT_EQ(stored(copies[0])->GetNotes(), "Meeting");
  }
}

// ---------------------------------------------------------------------------
// The notes editor

TEST_F(MainFormAppointments, TheSecondClickOpensTheEditorOverTheRightHalfOfTheBox) {
  // Two side by side (the second's box starts right of the first) and a short one.
  const int32_t leftBox = bookAt(9, 0, 30, 0, "Left");
  const int32_t rightBox = bookAt(9, 0, 30, 0, "Right");
  const int32_t shortBox = bookAt(12, 0, 10, 0, "Short");
  open();
  const int ruler = book().TimePanel()->width();
  for (int32_t id : {leftBox, rightBox, shortBox}) {
    SCOPED_TRACE(id);
    click(id);
    // The editor may not have been created at all before its first use, so null counts as closed
    // here.
    EXPECT_TRUE(!form->ApptEdit() || form->ApptEdit()->isHidden());
    click(id);
    TApptEdit* editor = form->ApptEdit();
    ASSERT_TRUE(editor);
    ASSERT_FALSE(editor->isHidden());
    const QRect r = box(id)->Rect;
    // left + width is used because QRect::right() is one less. With left 0 and width 201, half is
    // 100 and the editor starts at 101, so an odd pixel goes to the left half.
    const int R = r.left() + r.width(), half = r.width() / 2;
    const QPoint at = editor->mapTo(book().viewport(), QPoint(0, 0));
    // Box coordinates start to the right of the ruler and do not scroll, while the viewport's do,
    // hence the ruler's width added here and the scroll position taken off below.
    EXPECT_EQ(at.x(), ruler + R - half);
    EXPECT_EQ(at.y(), r.top() - book().verticalScrollBar()->value());
    EXPECT_EQ(editor->width(), half - 3);
    // A box of one slot may be too low to type in, so the editor is at least 60 pixels high and
    // may reach below the box.
    EXPECT_EQ(editor->height(), std::max(r.height(), 60));
    EXPECT_EQ(editor->Tag(), id);
    EXPECT_EQ(editor->textCursor().position(), editor->toPlainText().size());
    EXPECT_FALSE(editor->textCursor().hasSelection());
  }
  // Makes sure that the two 9:00 boxes really lie side by side; otherwise the position check would
  // not have covered a box with an offset.
  EXPECT_GT(box(rightBox)->Rect.left(), 0);
  // Unchanged text stores nothing.
  click(leftBox);
  processPosted();
  EXPECT_EQ(revision(shortBox), 1);
}

TEST_F(MainFormAppointments, TypedNotesAreStoredOnDeselectOnReloadAndOnClosing) {
  const int32_t first = bookAt(9, 0, 30, 0, "One");
  const int32_t second = bookAt(11, 0, 30, 0, "Two");
  const int32_t third = bookAt(13, 0, 30, 0, "Three");
  open();
  // Line breaks, characters outside Latin-1, one outside the basic plane and a length above 3000
  // must all survive the store unchanged.
  const QString longNotes = QString("Line one\nLine two ≠ ✓ 😀\n") + QString(3000, 'n');
  const auto type = [&](int32_t id, const QString& text) {
    click(id);
    click(id);
    ASSERT_TRUE(form->ApptEdit() && !form->ApptEdit()->isHidden());
    form->ApptEdit()->selectAll();
    // The first three characters go in as real key presses over the selected old text, the rest in
    // one insertion: "Second" is typed as "Sec" and then completed with "ond".
    QTest::keyClicks(form->ApptEdit(), text.left(3));
    form->ApptEdit()->insertPlainText(text.mid(3));
    // Return adds a line and does not close the editor, which is why each stored text ends in a
    // line break.
    QTest::keyClick(form->ApptEdit(), Qt::Key_Return);
  };
  type(first, longNotes);
  click(second);  // deselects the first
  processPosted();
  type(second, "Second");
  // The second editor is still open here, so the reload has to store its text before the boxes are
  // replaced.
  book().Reload();
  processPosted();
  type(third, "Third");
  form->close();
  reopen();
  EXPECT_EQ(stored(first)->GetNotes(), longNotes + "\n");
  EXPECT_EQ(stored(second)->GetNotes(), "Second\n");
  EXPECT_EQ(stored(third)->GetNotes(), "Third\n");
}

TEST_F(MainFormAppointments, TheEditorKeepsTypedTextWhileOpenAndShowsNotesChangedElsewhere) {
  const int32_t id = bookAt(9, 0, 30, 0, "One");
  open();
  click(id);
  click(id);
  // The caret stands at the end when the editor opens, so the keys add to "One".
  QTest::keyClicks(form->ApptEdit(), " more");
  click(id);  // again while open: the typed text stays
  EXPECT_EQ(form->ApptEdit()->toPlainText(), "One more");
  // Escape in the editor, or anywhere else in the window, leaves the window open.
  QTest::keyClick(form->ApptEdit(), Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  // Stores and closes the editor before the change from elsewhere, so that the next opening has to
  // fetch the notes afresh and not show "One more".
  form->CommitApptEdit();
  processPosted();
  {
    auto a = stored(id);
    a->SetNotes("Changed at the desk");
    server->Save(a, false);  // another workstation
  }
  click(id);
  click(id);
  ASSERT_FALSE(form->ApptEdit()->isHidden());
  EXPECT_EQ(form->ApptEdit()->toPlainText(), "Changed at the desk");
  QTest::keyClicks(form->ApptEdit(), ", seen");
  form->CommitApptEdit();
  reopen();
  EXPECT_EQ(stored(id)->GetNotes(), "Changed at the desk, seen");
}

TEST_F(MainFormAppointments, NotesForAnAppointmentDeletedMeanwhileAreDropped) {
  const int32_t id = bookAt(9, 0, 30, 0, "One");
  const int32_t other = bookAt(11, 0, 30, 0, "Two");
  open();
  click(id);
  click(id);
  QTest::keyClicks(form->ApptEdit(), "more");
  server->Delete(id);
  // Must return without an error: the text has nowhere to go, and the missing appointment may not
  // be created again by the save.
  form->CommitApptEdit();
  processPosted();
  EXPECT_TRUE(form->ApptEdit()->isHidden());
  EXPECT_FALSE(server->Load(id));
  EXPECT_EQ(revision(other), 1);
}

TEST_F(MainFormAppointments, AnOpenedPatientBoxOpensThePatientAndDisarmsTheEditor) {
  const int32_t patient = storePatient("Ann", "Smith");
  const int32_t id = bookAt(9, 0, 30, patient);
  const int32_t freeText = bookAt(11, 0, 30);
  open();
  click(id);
  EXPECT_EQ(form->CurrentPatientID(), patient);
  // Armed means that the next click on this box would open the notes editor. The click has also
  // made the box's patient the current one.
  EXPECT_TRUE(form->EditorArmed());
  // No patient window in this test program: the error, after the disarming.
  EXPECT_THROW(book().DblClick(), std::exception);
  EXPECT_FALSE(form->EditorArmed());
  // After the double click this counts as a first click again, so it may not open the editor.
  click(id);
  EXPECT_TRUE(!form->ApptEdit() || form->ApptEdit()->isHidden());
  click(freeText);
  // A free text box has no patient to open, so the double click raises nothing and leaves the
  // editor armed.
  book().DblClick();
  EXPECT_TRUE(form->EditorArmed());
}

// ---------------------------------------------------------------------------
// The bin and the drag sources

TEST_F(MainFormAppointments, TheBinDeletesTheBooksDropWithoutAQuestionAndRefusesOthers) {
  const int32_t id = bookAt(9, 0, 30);
  const int32_t other = bookAt(11, 0, 30);
  open();
  click(id);
  EXPECT_FALSE(form->ImageDragOver(form->FreeTextLabel()));
  EXPECT_FALSE(form->ImageDragOver(form->PatientCombo()));
  EXPECT_TRUE(form->ImageDragOver(&book()));
  // The drop has to check its source for itself: an appointment is selected at this point and
  // would otherwise be deleted by a drop from the label.
  form->ImageDragDrop(form->FreeTextLabel());
  EXPECT_TRUE(server->Load(id));
  form->ImageDragDrop(&book());
  processPosted();
  EXPECT_TRUE((*ui)->messages.empty());
  EXPECT_FALSE(box(id));
  EXPECT_TRUE(box(other));
  reopen();
  EXPECT_FALSE(server->Load(id));
  EXPECT_TRUE(server->Load(other));
}

TEST_F(MainFormAppointments, TheSourcesDragPastTheDragDistanceAndTheComboStillOpensOnAClick) {
  const int32_t patient = storePatient("Ann", "Smith");
  open();
  std::vector<QWidget*> drags;
  // Recording the source replaces starting a real drag, which would run its own event loop and
  // hold up the test.
  form->StartDragFrom = [&](QWidget* source) { drags.push_back(source); };
  const int far = QApplication::startDragDistance() + 2;
  const auto press = [](QWidget* w, QPoint at) { QTest::mousePress(w, Qt::LeftButton, {}, at); };
  const auto move = [](QWidget* w, QPoint at) {
    // Built by hand so that the move carries the left button as held, the way a drag arrives; no
    // button is given as the cause of the event itself.
    QMouseEvent event(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
  };
  QLabel* label = form->FreeTextLabel();
  press(label, QPoint(5, 5));
  // One pixel is within the drag distance, so the press may still turn out to be a click.
  move(label, QPoint(6, 5));
  EXPECT_TRUE(drags.empty());
  move(label, QPoint(5 + far, 5));
  QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(5 + far, 5));
  EXPECT_EQ(drags, std::vector<QWidget*>({label}));
  // The combo drags only with a patient; a plain click opens it.
  QComboBox* combo = form->PatientCombo();
  press(combo, QPoint(5, 5));
  move(combo, QPoint(5 + far, 5));
  QTest::mouseRelease(combo, Qt::LeftButton, {}, QPoint(5 + far, 5));
  EXPECT_EQ(drags.size(), 1u);
  // Closes any list left open by the press, so that the next press reaches the combo itself.
  combo->hidePopup();
  form->SetCurrentPatient(patient);
  press(combo, QPoint(5, 5));
  move(combo, QPoint(5 + far, 5));
  QTest::mouseRelease(combo, Qt::LeftButton, {}, QPoint(5 + far, 5));
  EXPECT_EQ(drags, std::vector<QWidget*>({label, combo}));
  press(combo, QPoint(5, 5));
  // Released where it was pressed, so there is no third drag and the list opens, even though a
  // patient is set and a drag would have been possible.
  QTest::mouseRelease(combo, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(drags.size(), 2u);
  EXPECT_TRUE(combo->view()->isVisible());
  combo->hidePopup();
}

TEST_F(MainFormAppointments, ShiftF10OpensThePopupOnTheSelectedBox) {
  const int32_t id = bookAt(9, 0, 30);
  open();
  // The key press needs the keyboard focus, which the book can only take in an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  click(id);
  book().setFocus();
  QTest::keyClick(&book(), Qt::Key_F10, Qt::ShiftModifier);
  QMenu* popup = form->AppointmentPopup();
  EXPECT_TRUE(popup->isVisible());
  EXPECT_TRUE(item("NormalItem")->isEnabled());
  // Closed before the window is torn down, so that no open popup is left holding the input for the
  // next test.
  popup->hide();
}

}  // namespace
