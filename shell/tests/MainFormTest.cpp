// The main window over a real data file: staff list and ticks, the date label, the
// book's loading and reloads, painting, slot geometry, the current patient and the
// patient window, the memory figures and the keyboard.

#include "model/FeeScales2.h"
#include "model/PracticePrefs.h"
#include "model/StaffUnit.h"
#include "platform/MemLogging.h"
#include "platform/Registry.h"
#include "platform/TextLog.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "shell/Appoint.h"
#include "shell/ApptPrintoutFrm.h"
#include "shell/ChooseStaffFrm.h"
#include "shell/CopyToFrm.h"
#include "shell/IntroSummaryFram.h"
#include "shell/PinEditFrm.h"
#include "shell/Preferences.h"
#include "shell/WeekAtAGlanceFrm.h"
#include "shell/OrrinCal.h"
#include "shell/TarvisMain.h"
#include "shell/tests/MainFormTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

using shelltest::MainFormFixture;
using shelltest::processPosted;
using shelltest::RecordingDevice;
using shelltest::RecordingEngine;

// Tests build on a fixed order: store staff, patients and appointments, set the mediator's current
// member, then call open(). The window picks its member and loads the day while it is being
// constructed, so anything stored later reaches it only through a notification or an explicit
// call.
class MainForm : public MainFormFixture {
protected:
  void SetUp() override {
    MainFormFixture::SetUp();
    ui = std::make_unique<testsupport::ScopedUserInteraction>();
  }
  // The reverse of SetUp: the window goes first, while the interaction object and the base
  // fixture's state that it may still use exist.
  void TearDown() override {
    form.reset();
    ui.reset();
    MainFormFixture::TearDown();
  }
  // Stores two dentists (Ann, 1, current) and a hygienist (Bea, 3) with a hidden
  // dentist and another member between them.
  void standardStaff() {
    // Members are numbered in the order they are added, and the tests refer to them by those
    // numbers, so a new member belongs at the end. Ann's own 12 slots an hour matter too: the slot
    // geometry test tells them from the practice's 6.
    auto staff = std::make_shared<TStaff>();
    addDentist(*staff, "Ann Dent", 0x00FFFF)->SlotsPerHour = 12;  // 1
    addDentist(*staff, "Hidden Dent", 0xFF0000, false);             // 2
    THygienist* h = staff->NewHygienist();                          // 3
    h->Name = "Bea Hyg";
    h->Color = 0xFF0000;
    TStaffMember* other = staff->NewStaffMember();                  // 4
    other->Name = "Cy Reception";
    storeStaff(staff);
  }
  // Assigning to form would construct the new window before destroying the old one. A test that
  // opens twice therefore resets form first, so that two main windows never share the mediator and
  // data server.
  TMainForm& open() {
    form = std::make_unique<TMainForm>();
    form->resize(1000, 700);
    return *form;
  }
  QStringList staffRows() const {
    QStringList rows;
    for (int i = 0; i < form->StaffListView()->topLevelItemCount(); ++i) rows << form->StaffListView()->topLevelItem(i)->text(0);
    return rows;
  }
  // The references are sorted, so a comparison does not depend on the order in which the book
  // loaded the appointments. Expected lists must be written in ascending order.
  QList<qint32> bookRefs() const {
    QList<qint32> refs;
    for (int i = 0; i < form->AppointmentWindow()->AppointmentCount(); ++i)
      refs << form->AppointmentWindow()->Appointments(i)->Ref;
    std::sort(refs.begin(), refs.end());
    return refs;
  }
  // The recording lives in device, and the next call replaces that device. A reference from an
  // earlier call dangles from then on, so finish all checks on one drawing before painting
  // another.
  RecordingEngine& paint(qint32 ref, QRect box, bool selected = false) {
    device = shelltest::paintBox(*form, ref, box, today(), selected);
    return device->engine;
  }

  std::unique_ptr<testsupport::ScopedUserInteraction> ui;
  std::unique_ptr<TMainForm> form;
  // Owns the latest recording only, and keeps it alive for the reference that paint() returned.
  std::unique_ptr<RecordingDevice> device;
};

// ---------------------------------------------------------------------------
// Staff list and date label

TEST_F(MainForm, ListsVisibleDentistsAndHygienistsAndReplacesAHiddenCurrentMember) {
  standardStaff();
  mediator->currentStaffID = 2;  // hidden
  open();
  EXPECT_EQ(staffRows(), QStringList({"Ann Dent", "Bea Hyg"}));
  // The replacement is not just a matter of display: the window writes the first listed member
  // back into the mediator, so everything else that asks for the current member agrees with the
  // list.
  EXPECT_EQ(mediator->currentStaffID, 1);
  EXPECT_EQ(form->StaffListView()->currentItem()->text(0), "Ann Dent");
  EXPECT_EQ(form->DatePanelLabel()->text(), "Ann Dent - Monday, March 4, 2024");
  // Staff colours keep red in the lowest byte. Ann's 0x00FFFF is therefore red 255, green 255,
  // blue 0, which Qt writes as QColor(255, 255, 0).
  EXPECT_EQ(form->ApptPanel()->palette().color(QPalette::Window), QColor(255, 255, 0));  // Ann's yellow
  EXPECT_EQ(form->DatePanelLabel()->palette().color(QPalette::WindowText), QColor(Qt::black));

  // Choosing the hygienist's row makes her current; the label follows.
  form->StaffListView()->setCurrentItem(form->StaffListView()->topLevelItem(1));
  EXPECT_EQ(mediator->currentStaffID, 3);
  EXPECT_EQ(form->DatePanelLabel()->text(), "Bea Hyg - Monday, March 4, 2024");
  // Bea's 0xFF0000 has only its blue byte set. Pure blue is dark, so the label switches from black
  // to white text.
  EXPECT_EQ(form->DatePanelLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
}

TEST_F(MainForm, WithoutStaffTheLabelIsTheDateInMaroonOnButtonFace) {
  open();
  EXPECT_EQ(form->StaffListView()->topLevelItemCount(), 0);
  // With no member to name, the label keeps its separator and starts with a space and a dash.
  EXPECT_EQ(form->DatePanelLabel()->text(), " - Monday, March 4, 2024");
  // The same maroon that LabelColourFor gives for button face: 0x000080 with red in the low byte
  // is QColor(128, 0, 0).
  EXPECT_EQ(form->DatePanelLabel()->palette().color(QPalette::WindowText), QColor(128, 0, 0));
  EXPECT_EQ(form->ApptPanel()->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
  EXPECT_EQ(form->AppointmentWindow()->AppointmentCount(), 0);
}

// LabelColourFor is static, so this needs neither a window nor the fixture. The two greys pin the
// threshold: a grey's luminance is its own value, so 150 still takes white text and 151 is the
// first to take black. The last case shows that a top byte of 2 does not disturb the colour held
// in the lower three bytes.
TEST(MainFormLabelColour, FollowsTheLuminanceOfTheStaffColour) {
  struct Case {
    uint32_t colour;
    uint32_t expected;
  } cases[] = {
      {0x8000000F, 0x000080},  // button face: maroon
      {0x0000FFFF, 0x000000},  // yellow, luminance 226: black
      {0x00FF0000, 0xFFFFFF},  // blue, luminance 28: white
      {0x00969696, 0xFFFFFF},  // grey 150: white
      {0x00979797, 0x000000},  // grey 151: black
      {0x0200FFFF, 0x000000},  // palette-relative yellow
  };
  for (const Case& c : cases) EXPECT_EQ(TMainForm::LabelColourFor(c.colour), c.expected) << std::hex << c.colour;
}

TEST_F(MainForm, ATickOnAnotherRowStoresOnlyThatMembersInFlag) {
  standardStaff();
  mediator->currentStaffID = 1;
  open();
  QTreeWidgetItem* bea = form->StaffListView()->topLevelItem(1);
  ASSERT_EQ(bea->checkState(0), Qt::Unchecked);
  // The store tells of the new staff list inside the row's own signal; the list is
  // rebuilt after it.
  bea->setCheckState(0, Qt::Checked);
  // Runs the posted rebuild of the list. Afterwards the row is looked up again through
  // topLevelItem, because the rebuild may have replaced the item that bea points to.
  processPosted();
  // Reads the list back from the data server, so the check covers what was stored and not just the
  // tick on the screen.
  auto stored = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID));
  EXPECT_TRUE(stored->GetByID(3)->IsIn);
  EXPECT_FALSE(stored->GetByID(1)->IsIn);
  // Ticking a row must not make its member current: the tick was on Bea, and Ann stays selected
  // both in the mediator and in the rebuilt list.
  EXPECT_EQ(mediator->currentStaffID, 1);
  EXPECT_EQ(staffRows(), QStringList({"Ann Dent", "Bea Hyg"}));
  EXPECT_EQ(form->StaffListView()->topLevelItem(1)->checkState(0), Qt::Checked);
  EXPECT_EQ(form->StaffListView()->currentItem()->text(0), "Ann Dent");
}

TEST_F(MainForm, ACurrentStaffNumberThatNamesNoMemberIsReported) {
  standardStaff();
  open();
  // Assigning the field tells nobody, unlike SetCurrentStaffID, so the window learns of 77 only
  // when UpdateDateLabel runs. A hidden member is replaced as the window opens, but a number that
  // names no member at all raises an exception here.
  mediator->currentStaffID = 77;
  try {
    form->UpdateDateLabel();
    FAIL() << "no exception";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), "No staff member with ID 77");
  }
}

// ---------------------------------------------------------------------------
// The book's day

TEST_F(MainForm, TheBookHoldsTheMembersAppointmentsOfTheDay) {
  standardStaff();
  mediator->currentStaffID = 1;
  const int32_t a = storeAppointment(1, today() + EncodeTime(9, 0, 0, 0), 30);
  const int32_t b = storeAppointment(1, today() + EncodeTime(14, 20, 0, 0), 20);
  // Built and saved by hand because the status has to be set before the appointment is stored.
  auto cancelled = appointment(1, today() + EncodeTime(10, 0, 0, 0), 30);
  cancelled->SetStatus(TAppointmentStatus::asCancelled);
  server->Save(cancelled, false);
  storeAppointment(1, today() + 1 + EncodeTime(9, 0, 0, 0), 30);  // tomorrow
  storeAppointment(3, today() + EncodeTime(9, 0, 0, 0), 30);      // another member
  open();
  // The book is compared with the server's own list for the day and then with the two expected
  // numbers. The first check alone would pass if both wrongly included the cancelled appointment.
  const std::vector<int32_t> listed = server->ListStaffDayAppointments(1, today());
  EXPECT_EQ(bookRefs(), QList<qint32>(listed.begin(), listed.end()));
  EXPECT_EQ(bookRefs(), QList<qint32>({a, b}));
  // The order inside the book is left open, so the lengths are summed: 30 + 20 = 50 minutes.
  EXPECT_EQ(form->AppointmentWindow()->Appointments(0)->Length + form->AppointmentWindow()->Appointments(1)->Length, 50);
}

TEST_F(MainForm, AppointmentsThatCannotBeShownAreLoggedSkippedOrCounted) {
  standardStaff();
  mediator->currentStaffID = 1;
  storeAppointment(1, today() + EncodeTime(9, 0, 0, 0), 30);
  storeAppointment(1, today() + EncodeTime(7, 0, 0, 0), 30);           // before the book's hours
  storeAppointment(1, today() + EncodeTime(18, 0, 0, 0), 3 * 24 * 60);  // three days long
  open();
  // The 7:00 appointment is left out of the book but counted in the label. The 9:00 and 18:00 ones
  // are held.
  EXPECT_EQ(form->AppointmentWindow()->AppointmentCount(), 2);
  EXPECT_EQ(form->DatePanelLabel()->text(), "Ann Dent - Monday, March 4, 2024 (1 outside the book's hours)");
  for (int i = 0; i < form->AppointmentWindow()->AppointmentCount(); ++i) {
    // 0.7 of a day is 16:48, so this picks the 18:00 appointment and passes over the 9:00 one. Of
    // its 4320 minutes the book keeps the part up to midnight, 6 hours or 360 minutes.
    if (form->AppointmentWindow()->Appointments(i)->StartTime > today() + 0.7) {
      EXPECT_EQ(form->AppointmentWindow()->Appointments(i)->Length, 6 * 60);
    }
  }

  // An appointment that cannot be read: logged, the rest still load.
  QFile::remove(AppLogFileName());
  // The log was removed just before, so the entry found below can only come from this call. No
  // exception may escape it either, since one unreadable appointment must not stop a day from
  // loading.
  form->AddOneAppointment(form->AppointmentWindow(), 987654);
  QFile log(AppLogFileName());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains("loading appointment ID 987654"));
}

TEST_F(MainForm, ASavedAppointmentReloadsTheShownDayOnceAfterTheSavingHandler) {
  standardStaff();
  mediator->currentStaffID = 1;
  open();
  // Delivers whatever opening the window has posted, so that a late reload is not counted against
  // the first change below.
  processPosted();
  const int before = form->BookLoads();
  // Makes the change, checks that no load happened while it ran, then delivers the posted events
  // and returns how many loads followed. Reloading inside the saving handler could replace the
  // book's appointments while that handler still uses them.
  const auto loadsAfter = [&](const std::function<void()>& change) {
    const int start = form->BookLoads();
    change();
    EXPECT_EQ(form->BookLoads(), start) << "reloaded inside the handler";
    processPosted();
    return form->BookLoads() - start;
  };
  // One save with notification (the store tells twice): one reload.
  EXPECT_EQ(loadsAfter([&] { server->Save(appointment(1, today() + EncodeTime(9, 0, 0, 0), 30), true); }), 1);
  EXPECT_EQ(form->AppointmentWindow()->AppointmentCount(), 1);
  // Fifty in one bracket: one.
  EXPECT_EQ(loadsAfter([&] {
              // The starts lie one minute apart, i / 1440 of a day, so they run from 10:00 to
              // 10:49 and all fall on the shown day. Together with the appointment saved earlier
              // that makes 51.
              server->BeginUpdate();
              for (int i = 0; i < 50; ++i)
                server->Save(appointment(1, today() + EncodeTime(10, 0, 0, 0) + i / 1440.0, 10), true);
              server->EndUpdate();
            }),
            1);
  EXPECT_EQ(form->AppointmentWindow()->AppointmentCount(), 51);
  // Another day, another member: none.
  EXPECT_EQ(loadsAfter([&] { server->Save(appointment(1, today() + 1 + EncodeTime(9, 0, 0, 0), 30), true); }), 0);
  EXPECT_EQ(loadsAfter([&] { server->Save(appointment(3, today() + EncodeTime(9, 0, 0, 0), 30), true); }), 0);
  // The calendar moved to the same day with a time of day: the day still reloads.
  form->ApplicationState()->SetCalendarDate(today() + EncodeTime(10, 30, 0, 0));
  // The calendar now holds 10:30 on the shown day. Comparing that whole value with an
  // appointment's day would find no match and skip the reload, so only the date part may count.
  EXPECT_EQ(loadsAfter([&] { server->Save(appointment(1, today() + EncodeTime(15, 0, 0, 0), 30), true); }), 1);
  EXPECT_GT(form->BookLoads(), before);
}

TEST_F(MainForm, TheCalendarMovesTheBookAndTheLabel) {
  standardStaff();
  mediator->currentStaffID = 1;
  const int32_t tomorrow = storeAppointment(1, today() + 1 + EncodeTime(9, 0, 0, 0), 30);
  open();
  // Setting the date through the application state loads the new day before the call returns: the
  // checks below run without delivering posted events.
  form->ApplicationState()->SetCalendarDate(today() + 1);
  EXPECT_EQ(form->ApplicationState()->GetCalendarDate(), today() + 1);
  EXPECT_EQ(bookRefs(), QList<qint32>({tomorrow}));
  EXPECT_EQ(form->DatePanelLabel()->text(), "Ann Dent - Tuesday, March 5, 2024");
  form->ApplicationState()->SetCurrentStaffID(3);
  EXPECT_EQ(form->ApplicationState()->GetCurrentStaffID(), 3);
  EXPECT_EQ(form->StaffListView()->currentItem()->text(0), "Bea Hyg");
  // The date stays on March 5 when the member changes, and Bea has nothing on that day.
  EXPECT_EQ(form->AppointmentWindow()->AppointmentCount(), 0);
}

// ---------------------------------------------------------------------------
// Slot geometry

TEST_F(MainForm, TheBookTakesTheMembersSlotsOrThePracticesAndFallsBackFromBadValues) {
  standardStaff();
  mediator->currentStaffID = 1;
  open();
  EXPECT_EQ(form->AppointmentWindow()->SlotsPerHour(), 12);  // Ann's own
  // SetCurrentStaffID notifies the window. Bea has no slots of her own in standardStaff, so from
  // here the practice's figures apply, and the cases below depend on her staying current.
  mediator->SetCurrentStaffID(3);
  EXPECT_EQ(form->AppointmentWindow()->SlotsPerHour(), 6);  // the practice's

  // Capturing starts before the cases run, because the message looked for after the loop is
  // written while the case with 5 slots is applied.
  testsupport::DebugLogCapture debugLog;
  // Slots and hours are judged separately. For 12, 20, 8 the slots are good and stay 12, while the
  // reversed hours give way to 8 and 20. One bad hour is enough to lose the range: with -1 to 20
  // or 8 to 25 the book shows 8 to 20.
  struct Case {
    int perHour, first, last;
    int expectedSlots, expectedFirst, expectedLast;
  } cases[] = {
      {4, 7, 21, 4, 7, 21},    // good values are used
      {5, 8, 20, 6, 8, 20},    // slots per hour not 3, 4, 6 or 12
      {0, 8, 20, 6, 8, 20},
      {12, 20, 8, 12, 8, 20},  // first hour not before the last
      {3, -1, 20, 3, 8, 20},
      {3, 8, 25, 3, 8, 20},
  };
  for (const Case& c : cases) {
    auto prefs = std::make_shared<TAppointmentPrefs>();
    prefs->SetSlotsPerHour(c.perHour);
    prefs->SetFirstHour(c.first);
    prefs->SetLastHour(c.last);
    mediator->appointmentPrefs = prefs;
    // Replacing the mediator's preferences object tells nobody, so the window is notified by hand
    // as it would be after a change of preferences.
    form->Notify(IMediator::ckAppointmentPrefs);
    EXPECT_EQ(form->AppointmentWindow()->SlotsPerHour(), c.expectedSlots) << c.perHour;
    EXPECT_EQ(form->AppointmentWindow()->FirstHour(), c.expectedFirst) << c.first;
    EXPECT_EQ(form->AppointmentWindow()->LastHour(), c.expectedLast) << c.last;
  }
  EXPECT_FALSE(debugLog.startingWith("Appointment book: stored slots per hour 5").isEmpty());
  // A member's own bad value falls back to the practice's.
  static_cast<TDentist*>(mediator->staff->GetByID(1))->SlotsPerHour = 7;
  // The new value is read when Ann becomes current again. Her 7 is not allowed, and the practice's
  // figure is by now the 3 left by the last case, not the 6 it started with.
  mediator->SetCurrentStaffID(1);
  EXPECT_EQ(form->AppointmentWindow()->SlotsPerHour(), 3);
}

// ---------------------------------------------------------------------------
// Painting

TEST_F(MainForm, PaintsFreeTextBoldAcrossTheBoxAndPatientsInTheLeftHalf) {
  standardStaff();
  mediator->currentStaffID = 1;
  const int32_t patient = storePatient("Ann", "Smith");
  const int32_t freeText = storeAppointment(1, today() + EncodeTime(9, 0, 0, 0), 30, 0, "Staff meeting");
  const int32_t booked = storeAppointment(1, today() + EncodeTime(10, 0, 0, 0), 30, patient, "Check-up");
  // No patient 9999 was stored. The appointment still loads, and its box names the missing number
  // instead of staying empty.
  const int32_t vanished = storeAppointment(1, today() + EncodeTime(11, 0, 0, 0), 30, 9999, "");
  open();
  const QRect box(10, 20, 300, 40);

  RecordingEngine& free = paint(freeText, box);
  ASSERT_EQ(free.texts.size(), 1u);
  EXPECT_EQ(free.texts[0].text, "Staff meeting");
  EXPECT_TRUE(free.texts[0].bold);
  // The box starts at 10; one pixel of border and two of margin put the text at 13.
  EXPECT_EQ(free.texts[0].at.x(), 10 + 1 + 2);  // from the box's left, not its middle
  EXPECT_TRUE(free.pixmaps.empty());

  RecordingEngine& withPatient = paint(booked, box);
  ASSERT_EQ(withPatient.texts.size(), 2u);
  EXPECT_EQ(withPatient.texts[0].text, "Ann Smith");
  EXPECT_TRUE(withPatient.texts[0].bold);
  EXPECT_EQ(withPatient.texts[0].at.x(), 10 + 1 + 2);
  EXPECT_EQ(withPatient.texts[1].text, "Check-up");
  EXPECT_FALSE(withPatient.texts[1].bold);
  // The box runs from 10 to 310, so its middle is 160 and the appointment's own text starts three
  // pixels on, at 163. The patient's name keeps to the left half.
  EXPECT_EQ(withPatient.texts[1].at.x(), (10 + 310) / 2 + 3);

  RecordingEngine& noPatient = paint(vanished, box);
  // Only the first text matters here, so the count is left open and merely has to be above zero
  // before element 0 is read.
  ASSERT_FALSE(noPatient.texts.empty());
  EXPECT_EQ(noPatient.texts[0].text, "No patient 9999");

  // An appointment that is gone draws nothing and raises nothing.
  EXPECT_TRUE(paint(123456, box).texts.empty());
}

TEST_F(MainForm, ThreeIconsMoveTheName31PixelsAndTheNameCarriesLocationAndInTime) {
  standardStaff();
  mediator->currentStaffID = 1;
  auto patient = std::make_shared<TDentalPatient>();
  patient->SetForename("Ann");
  patient->SetSurname("Smith");
  patient->SetDentalStatus(TDentalStatus{TDentalState::dsMedicalAlert});
  patient->SetOpeningBalance(12.50);  // owed
  server->Save(patient, false);
  auto a = appointment(1, today() + EncodeTime(9, 0, 0, 0), 30, patient->GetID(), "");
  // Three reminders still make a single icon: the medical alert, the money owed and the reminders
  // give three pixmaps in all.
  for (int i = 0; i < 3; ++i) a->RecordReminderSent(1);
  a->SetLocation(2);
  a->SetInTime(today() + EncodeTime(9, 5, 0, 0));
  server->Save(a, false);
  auto offSite = appointment(1, today() + EncodeTime(10, 0, 0, 0), 30, patient->GetID(), "");
  // Location 2 is drawn as a numbered room, whereas 9 is drawn as off site. This appointment also
  // has no arrival time, so no time in brackets follows the name.
  offSite->SetLocation(9);
  server->Save(offSite, false);
  open();

  RecordingEngine& drawn = paint(a->GetID(), QRect(10, 20, 300, 40));
  ASSERT_EQ(drawn.pixmaps.size(), 3u);
  // The first icon sits one pixel inside the box, at 11, and each next one 12 further on: 11, 23,
  // 35. The name then starts at 11 + 31 + 2 = 44.
  EXPECT_EQ(drawn.pixmaps[0].x(), 11);
  EXPECT_EQ(drawn.pixmaps[1].x(), 23);
  EXPECT_EQ(drawn.pixmaps[2].x(), 35);
  ASSERT_FALSE(drawn.texts.empty());
  EXPECT_EQ(drawn.texts[0].text, "Ann Smith in Cons Room 2 (9:05am)");
  EXPECT_EQ(drawn.texts[0].at.x(), 11 + 31 + 2);

  RecordingEngine& far = paint(offSite->GetID(), QRect(10, 20, 300, 40));
  ASSERT_FALSE(far.texts.empty());
  EXPECT_EQ(far.texts[0].text, "Ann Smith - Off Site");
}

TEST_F(MainForm, PaintsTheShownDayIntoAnImage) {
  standardStaff();
  mediator->currentStaffID = 1;
  storeAppointment(1, today() + EncodeTime(9, 0, 0, 0), 30, storePatient("Ann", "Smith"), "Check-up");
  open();
  QImage image(form->size(), QImage::Format_ARGB32);
  // A new QImage has undefined contents. Filling it with white makes the yellow found below proof
  // that the panel was painted.
  image.fill(Qt::white);
  form->render(&image);
  // The yellow of Ann's panel shows.
  EXPECT_EQ(image.pixelColor(form->ApptPanel()->geometry().topLeft() + QPoint(1, 1)), QColor(255, 255, 0));
}

TEST_F(MainForm, APatientSavedWhileTheBookShowsThemIsPaintedAfreshWithoutReloadingTheDay) {
  standardStaff();
  mediator->currentStaffID = 1;
  // A course of 12.50 completed, then paid for: what the balance icon follows.
  const auto owing = [](TDentalPatient& p) { p.SetTotals({0, 12.50, 0, 12.50}, 12.50); };
  // The completed course stays at 12.50 and only the amounts owed drop to zero, so an icon that
  // followed completed work instead of the balance would fail to disappear.
  const auto paidUp = [](TDentalPatient& p) { p.SetTotals({0, 12.50, 0, 0}, 0); };
  struct Case {
    const char* what;
    std::function<void(TDentalPatient&)> stored;  // as stored before the window opens
    std::function<void(TDentalPatient&)> change;  // saved with notification; empty: deleted
    size_t iconsBefore;
    size_t iconsAfter;
    QString nameAfter;  // "%d": the patient's ID
  };
  const Case cases[] = {
      {"renamed", {}, [](TDentalPatient& p) { p.SetForename("Anne"); p.SetSurname("Smythe"); }, 0, 0, "Anne Smythe"},
      {"given a medical alert", {}, [](TDentalPatient& p) { p.SetMedicalAlert(true); }, 0, 1, "Ann Smith"},
      {"paid up", owing, paidUp, 1, 0, "Ann Smith"},
      {"now owing", {}, owing, 0, 1, "Ann Smith"},
      {"deleted", {}, {}, 0, 0, "No patient %d"},
  };
  std::vector<int32_t> patients, boxes;
  // Each case gets a patient and a box of its own, an hour apart from 9:00 to 13:00, so the
  // changes cannot affect one another. The bystander's box at 15:00 comes after them.
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetForename("Ann");
    patient->SetSurname("Smith");
    if (cases[i].stored) cases[i].stored(*patient);
    server->Save(patient, false);
    patients.push_back(patient->GetID());
    boxes.push_back(storeAppointment(1, today() + EncodeTime(9 + int(i), 0, 0, 0), 30, patient->GetID()));
  }
  const int32_t bystander = storePatient("Bob", "Jones");
  const int32_t bystanderBox = storeAppointment(1, today() + EncodeTime(15, 0, 0, 0), 30, bystander);
  open();
  // The window has to be really shown, since Qt sends paint events only to visible widgets and the
  // test later waits for one.
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 60000));
  processPosted();
  const QRect box(10, 20, 300, 40);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    // Drawing every box now makes the book read each patient before the changes. Otherwise the
    // later drawings would be first reads and would show the new names even if the book never
    // dropped what it held.
    RecordingEngine& drawn = paint(boxes[i], box);
    ASSERT_FALSE(drawn.texts.empty());
    EXPECT_EQ(drawn.texts[0].text, "Ann Smith");
    EXPECT_EQ(drawn.pixmaps.size(), cases[i].iconsBefore);
  }
  EXPECT_EQ(paint(bystanderBox, box).texts.at(0).text, "Bob Jones");

  // The book's paints from here on.
  int paints = 0;
  // Counts paint events sent to the book's panel. Returning false lets each event go on to the
  // panel, so it is still painted as usual.
  struct PaintCounter : QObject {
    int& count;
    explicit PaintCounter(int& c) : count(c) {}
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++count;
      return false;
    }
  } counter(paints);
  form->AppointmentWindow()->AppointmentPanel()->installEventFilter(&counter);
  // Taken after the window has settled. The same number at the end proves that the boxes changed
  // without the day being loaded again.
  const int loads = form->BookLoads();

  for (size_t i = 0; i < std::size(cases); ++i) {
    if (!cases[i].change) {
      // A case without a change deletes its patient. The appointment stays, so its box must end up
      // naming the missing number.
      server->Delete(patients[i]);
      continue;
    }
    auto patient = std::dynamic_pointer_cast<TDentalPatient>(server->Get(patients[i]));
    ASSERT_TRUE(patient);
    cases[i].change(*patient);
    server->Save(patient, true);
  }
  // Saved without notification: the book keeps what it read until the day reloads.
  auto renamed = std::dynamic_pointer_cast<TDentalPatient>(server->Get(bystander));
  renamed->SetForename("Robert");
  server->Save(renamed, false);

  EXPECT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 60000))
      << "the book was not repainted";
  form->AppointmentWindow()->AppointmentPanel()->removeEventFilter(&counter);
  // A reload could be posted behind the repaint, so pending events are delivered before the loads
  // are compared.
  processPosted();
  EXPECT_EQ(form->BookLoads(), loads) << "the day was loaded again";
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    RecordingEngine& drawn = paint(boxes[i], box);
    ASSERT_FALSE(drawn.texts.empty());
    EXPECT_EQ(drawn.texts[0].text, QString(cases[i].nameAfter).replace("%d", QString::number(patients[i])));
    EXPECT_EQ(drawn.pixmaps.size(), cases[i].iconsAfter);
  }
  // The stored name is Robert by now. The box still says Bob because that save notified nobody,
  // which also shows that the other patients' changes made the book drop only their own entries.
  EXPECT_EQ(paint(bystanderBox, box).texts.at(0).text, "Bob Jones");
}

// ---------------------------------------------------------------------------
// Current patient and the patient window

class FakePatientForm : public IPatientForm {
public:
  // Records the calls in the order they arrive, so a test can compare the whole sequence and not
  // just which calls were made.
  QStringList calls;
  int32_t patientID = 0;
  int result = 1;
  bool feeCodeError = false;
  bool otherError = false;
  void SetPatientID(int32_t id) override {
    calls << QString("SetPatientID %1").arg(id);
    patientID = id;
  }
  void SetCourseID(int32_t id) override {
    calls << QString("SetCourseID %1").arg(id);
    // The call is recorded before the exception is thrown, so a failed course still appears in
    // calls.
    if (feeCodeError) throw EFeeCodeError("Fee code 9999 not found");
    if (otherError) throw EArvaleError("Course not found");
  }
  void ShowTab(const QString& caption) override { calls << "ShowTab " + caption; }
  int ShowModal() override {
    calls << "ShowModal";
    return result;
  }
  int32_t GetPatientID() const override { return patientID; }
  void* GetData() const override { return nullptr; }
};

// Hands out the same patient form on every request. Its recorded calls pile up from one opening to
// the next, so a test clears them in between.
class FakeFactory : public IDentalFactory {
public:
  std::shared_ptr<FakePatientForm> form = std::make_shared<FakePatientForm>();
  std::shared_ptr<IApplicationState> state;
  std::shared_ptr<IPatient> NewPatient() override { return nullptr; }
  std::shared_ptr<IPatientForm> NewPatientForm(const std::shared_ptr<IApplicationState>& s) override {
    state = s;
    return form;
  }
};

TEST_F(MainForm, OpensThePatientWindowThroughTheFactory) {
  standardStaff();
  const int32_t patient = storePatient("Ann", "Smith");
  auto factory = std::make_shared<FakeFactory>();
  SetDentalFactory(factory);
  open();

  EXPECT_TRUE(form->OpenPatientWindow(patient, 5, "Chart"));
  EXPECT_EQ(factory->form->calls,
            QStringList({QString("SetPatientID %1").arg(patient), "SetCourseID 5", "ShowTab Chart", "ShowModal"}));
  // The patient window must share the main window's application state, not get a separate one.
  EXPECT_EQ(factory->state, form->ApplicationState());
  EXPECT_EQ(form->CurrentPatientID(), patient);

  // No course, no tab; Cancel leaves the current patient.
  factory->form->calls.clear();
  factory->form->result = 2;
  EXPECT_FALSE(form->OpenPatientWindow(0, -1));
  EXPECT_EQ(factory->form->calls, QStringList({"SetPatientID 0", "ShowModal"}));
  // The cancelled opening was given patient 0, yet the current patient stays: only an accepted
  // window may change it.
  EXPECT_EQ(form->CurrentPatientID(), patient);

  // A fee code the course cannot price still opens the window; other errors do not.
  factory->form->calls.clear();
  // SetCourseID now throws, but the window catches EFeeCodeError and goes on to ShowModal. The
  // plain EArvaleError tried afterwards passes through to the caller, and ShowModal is never
  // reached.
  factory->form->feeCodeError = true;
  factory->form->result = 1;
  factory->form->patientID = patient;
  EXPECT_TRUE(form->OpenPatientWindow(patient, 7));
  EXPECT_TRUE(factory->form->calls.contains("ShowModal"));
  factory->form->calls.clear();
  factory->form->feeCodeError = false;
  factory->form->otherError = true;
  EXPECT_THROW(form->OpenPatientWindow(patient, 7), EArvaleError);
  EXPECT_FALSE(factory->form->calls.contains("ShowModal"));
}

TEST_F(MainForm, TheCurrentPatientLeadsTheComboAndFollowsToTheDentist) {
  standardStaff();
  mediator->currentStaffID = 1;
  const int32_t ann = storePatient("Ann", "Smith");
  auto bob = std::make_shared<TDentalPatient>();
  bob->SetForename("Bob");
  bob->SetSurname("Jones");
  bob->SetDentist(3);
  server->Save(bob, false);
  open();

  form->SetCurrentPatient(ann);
  form->SetCurrentPatient(bob->GetID());
  form->SetCurrentPatient(bob->GetID());  // the same again: nothing
  // Three calls have named two patients, so two entries are expected, with the latest first.
  QComboBox* combo = form->PatientCombo();
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(0), "Bob Jones");
  EXPECT_EQ(combo->currentIndex(), 0);
  EXPECT_FALSE(form->ChoosePatient(ann, false));
  // Choosing a listed patient moves the entry to the top instead of adding a second one, so the
  // count stays at 2.
  EXPECT_EQ(combo->itemText(0), "Ann Smith");
  EXPECT_EQ(combo->count(), 2);
  EXPECT_EQ(mediator->currentStaffID, 1);  // Ann has no dentist
  EXPECT_FALSE(form->ChoosePatient(bob->GetID(), false));
  // Bob's dentist is 3, so choosing him moves the book to Bea. Ann has no dentist, and choosing
  // her left the member alone.
  EXPECT_EQ(mediator->currentStaffID, 3);

  try {
    form->SetCurrentPatient(4242);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.message(), "Object 4242 does not exist");
  }
  // The failed call must leave the previous patient in place, so the object has to be looked up
  // before anything is changed.
  EXPECT_EQ(form->CurrentPatientID(), bob->GetID());
}

// The patient window saves its own copy of the patient with notification: the box
// shows the new name, in every entry of that patient, as the book does; a save
// without notification and another patient's save leave it as it was.
TEST_F(MainForm, TheCurrentPatientBoxFollowsARenameToldByTheDataServer) {
  standardStaff();
  mediator->currentStaffID = 1;
  const int32_t ann = storePatient("Ann", "Smith");
  const int32_t bob = storePatient("Bob", "Jones");
  const int32_t cat = storePatient("Cat", "Brown");
  open();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  form->SetCurrentPatient(bob);
  // Ann is made current last and therefore takes entry 0, with Bob at entry 1. The checks below
  // rely on these positions.
  form->SetCurrentPatient(ann);
  QComboBox* combo = form->PatientCombo();
  ASSERT_EQ(combo->count(), 2);
  // Works on an object loaded from the server, as the patient window does, so the combo can learn
  // of the new name only by being told. The assertion inside ends just the lambda, not the test.
  const auto rename = [&](int32_t id, const char* forename, const char* surname, bool notify) {
    auto copy = std::dynamic_pointer_cast<TDentalPatient>(server->Load(id));
    ASSERT_TRUE(copy);
    copy->SetForename(forename);
    copy->SetSurname(surname);
    server->Save(copy, notify);
  };
  const auto texts = [&] {
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i) shown << combo->itemText(i);
    return shown;
  };

  rename(ann, "Anne", "Smythe", true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return combo->itemText(0) == "Anne Smythe"; }, 10000)) << texts().join(u'|').toStdString();
  EXPECT_EQ(combo->currentText(), "Anne Smythe");
  rename(bob, "Robert", "Jones", true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return combo->itemText(1) == "Robert Jones"; }, 10000)) << texts().join(u'|').toStdString();
  rename(ann, "Annie", "Smythe", false);  // not told
  rename(cat, "Kate", "Brown", true);     // not listed
  processPosted();
  // Ann is stored as Annie by now, but that save told nobody, so the box keeps the last name it
  // was told of.
  EXPECT_EQ(texts(), (QStringList{"Anne Smythe", "Robert Jones"}));
  EXPECT_EQ(form->CurrentPatientID(), ann);
  EXPECT_EQ(combo->currentIndex(), 0);
}

// ---------------------------------------------------------------------------
// Memory figures, the testing window, the eDental services

TEST_F(MainForm, MemoryFiguresOnlyWithTheSwitch) {
  open();
  EXPECT_EQ(form->MemoryTimer(), nullptr);
  EXPECT_TRUE(form->StatusPanel()->text().isEmpty());
  // The switch is looked at while the window opens, so it must be closed, the value written and a
  // new window opened.
  form.reset();

  TRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(registry.OpenKey("Software\\Arvale\\Debug", true));
  registry.WriteBool("MemoryLogging", true);
  // The reader is shared by the whole process, so the previous one is kept and put back at the end
  // of the test.
  const auto previous = MemLogging::SetReader([] { return TMemoryFigures{12, 3456}; });
  open();
  ASSERT_NE(form->MemoryTimer(), nullptr);
  EXPECT_EQ(form->MemoryTimer()->interval(), 1000);
  // The timer's first tick shows the figures; the deadline bounds a hang only.
  QTest::qWaitFor([&] { return form->StatusPanel()->text() == "12 blocks 3456 bytes"; }, 60000);
  // The result of the wait is not used. Comparing again here makes a timeout fail with the text
  // that was actually shown.
  EXPECT_EQ(form->StatusPanel()->text(), "12 blocks 3456 bytes");
  MemLogging::SetReader(previous);
}

TEST_F(MainForm, OpensWithoutTestingWindowOrEDentalServices) {
  // Stands for a program with no eDental factory: asking for the services throws. The window must
  // catch that while it is being built, log it once and open all the same.
  struct RaisingMediator : shelltest::TTellingMediator {
    std::shared_ptr<IeDentalServices> GeteDentalServices() override {
      throw EArvaleError("No eDental factory is registered");
    }
  };
  auto raising = std::make_shared<RaisingMediator>();
  raising->testingMode = true;
  SetMediator(raising);
  // Both messages are written while the window is constructed, so capturing has to begin before
  // open().
  testsupport::DebugLogCapture debugLog;
  open();
  EXPECT_EQ(form->TestingWindow(), nullptr);
  EXPECT_EQ(debugLog.startingWith("eDental services not started: No eDental factory is registered").size(), 1);
  EXPECT_EQ(debugLog.startingWith("No automated-testing window is registered").size(), 1);
}

// ---------------------------------------------------------------------------
// Keyboard

TEST_F(MainForm, TabReachesCalendarStaffAndBookArrowsChangeTheMemberSpaceTicks) {
  standardStaff();
  mediator->currentStaffID = 1;
  open();
  form->show();
  // Keyboard focus is given only within an active window, so being merely visible is not enough
  // for the key presses below.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get(), 60000));
  form->Calendar()->setFocus();
  // The key goes to whichever widget holds the focus, because the calendar may pass it on to a
  // child of its own.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), form->StaffListView());
  QTest::keyClick(form->StaffListView(), Qt::Key_Down);
  EXPECT_EQ(mediator->currentStaffID, 3);
  QTest::keyClick(form->StaffListView(), Qt::Key_Space);
  processPosted();
  EXPECT_TRUE(std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID))->GetByID(3)->IsIn);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QWidget* focus = QApplication::focusWidget();
  // The focus may land on the book itself or on a widget inside it; either counts as having
  // reached the book.
  EXPECT_TRUE(focus == form->AppointmentWindow() || form->AppointmentWindow()->isAncestorOf(focus));
}

// ---------------------------------------------------------------------------
// Long names

// A member's name may be as long as the name box takes (about 200 characters): the
// windows and menus that show it elide it, and none grows past the screen or puts its
// buttons off it.
class LongStaffName : public MainForm {
protected:
  // The long name is stored in place of the base fixture's staff before any window exists, and
  // belongs to the current member, so the main window has to show it as soon as it opens.
  void SetUp() override {
    MainForm::SetUp();
    auto staff = std::make_shared<TStaff>();
    addDentist(*staff, longName, 0x00FFFF);  // 1
    addDentist(*staff, "Bob Dent");          // 2
    storeStaff(staff);
    mediator->currentStaffID = 1;
  }
  // The window's wishes, its place once shown (maximized, or as it places itself) and
  // its buttons' places, all within the screen.
  static void expectOnTheScreen(QWidget& window, bool maximized = false) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The size hints are checked before showing, because a window manager may squeeze an oversized
    // window and hide the fault from the later geometry check.
    EXPECT_LE(window.minimumSizeHint().width(), screen.width());
    EXPECT_LE(window.sizeHint().width(), screen.width());
    if (maximized)
      window.showMaximized();
    else
      window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    processPosted();
    // The frame includes the title bar and borders, which must be on the screen as well.
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
      // Buttons on hidden parts, such as a tab page that is not in front, have no meaningful place
      // and are skipped.
      if (!button->isVisibleTo(&window)) continue;
      EXPECT_TRUE(screen.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())))
          << button->objectName().toStdString() << " " << button->text().toStdString();
    }
    // No text is cut off where it does not fit: labels and tabs have the room they ask
    // for (an eliding label asks for little).
    for (QLabel* label : window.findChildren<QLabel*>())
      if (label->isVisibleTo(&window) && !label->wordWrap())
        EXPECT_LE(label->minimumSizeHint().width(), label->width()) << label->text().toStdString();
    // A tab that lies partly outside its bar can be reached only by scrolling, so every tab
    // rectangle has to fit inside the bar.
    for (QTabBar* tabs : window.findChildren<QTabBar*>())
      for (int i = 0; tabs->isVisibleTo(&window) && i < tabs->count(); ++i)
        EXPECT_TRUE(tabs->rect().contains(tabs->tabRect(i))) << tabs->tabText(i).toStdString();
  }
  static void expectOnTheScreen(QMenu& menu, const QString& item) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // popup() returns at once, where exec() would block the test until the menu was closed.
    menu.popup(screen.topLeft());
    EXPECT_TRUE(screen.contains(menu.geometry())) << menu.geometry().width();
    QStringList texts;
    for (const QAction* action : menu.actions()) texts << action->text();
    // Where the name is cut depends on the font and the screen, so one entry need only start with
    // the name's first 20 characters and end in an ellipsis.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& text) {
      return text.startsWith(item.left(20)) && text.endsWith(QChar(0x2026));
    })) << texts.join('|').toStdString();
    menu.hide();
  }

  // The repeated piece is 21 characters, so ten of them give 210, cut to 197. With the three of
  // the title that makes 200, and the cut falls inside a word, so the name does not end in a
  // space.
  const QString longName = "Dr " + QString("Alexandra-Wilhelmina ").repeated(10).left(197);
};

TEST_F(LongStaffName, TheMainWindowElidesTheNameBeforeTheDateAndStaysOnTheScreen) {
  ASSERT_EQ(longName.size(), 200);
  form = std::make_unique<TMainForm>();
  expectOnTheScreen(*form, true);  // as the program shows it
  // The label keeps its whole text; it shows the name cut short and the date whole.
  const QString date = " - Monday, March 4, 2024";
  // text() returns everything the label was given, and ShownText() what fits its width. Only the
  // name is shortened: the date must follow the ellipsis complete.
  EXPECT_EQ(form->DatePanelLabel()->text(), longName + date);
  const QString shown = form->DatePanelLabel()->ShownText();
  EXPECT_TRUE(shown.startsWith("Dr Alexandra-Wilhelmina")) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026) + date)) << shown.toStdString();
  // Bob's label is whole.
  mediator->SetCurrentStaffID(2);
  EXPECT_EQ(form->DatePanelLabel()->ShownText(), "Bob Dent" + date);

  expectOnTheScreen(*form->WeekMenu(), longName);
  expectOnTheScreen(*form->AppointmentPopupItem("MoveToItem")->menu(), longName);
}

// A name far longer than any screen shows (a mebibyte, which the automation harness
// may be sent) reaches the main window's list, label and menus cut to MaxShownName
// characters: laying out the whole of it took seconds at each reload of the staff.
TEST_F(LongStaffName, AMebibyteNameReachesTheMainWindowCut) {
  // 1 << 20 is 1048576. The title takes three of those characters and the repeated letter the
  // rest.
  const QString huge = QStringLiteral("Dr ") + QString((1 << 20) - 3, u'F');
  auto staff = std::make_shared<TStaff>();
  addDentist(*staff, huge);
  storeStaff(staff);
  form = std::make_unique<TMainForm>();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get(), 60000));
  processPosted();
  // The cut form is one character longer than MaxShownName, because the ellipsis is added after
  // the characters that are kept.
  const QString cut = huge.left(MaxShownName) + QChar(0x2026);
  ASSERT_EQ(form->StaffListView()->topLevelItemCount(), 1);
  // The length is compared first, so a name that arrives whole is reported as a plain number as
  // well.
  EXPECT_EQ(form->StaffListView()->topLevelItem(0)->text(0).size(), cut.size());
  EXPECT_EQ(form->StaffListView()->topLevelItem(0)->text(0), cut);
  EXPECT_EQ(form->DatePanelLabel()->text(), cut + " - Monday, March 4, 2024");
  for (QMenu* menu : {form->WeekMenu(), form->AppointmentPopupItem("MoveToItem")->menu()}) {
    QStringList texts;
    for (const QAction* action : menu->actions())
      if (action->text().startsWith("Dr F")) texts << action->text();
    ASSERT_EQ(texts.size(), 1) << menu->title().toStdString();
    // An upper bound rather than an exact length, since a menu may shorten the name further to fit
    // the screen.
    EXPECT_LE(texts[0].size(), MaxShownName + 1);
    EXPECT_TRUE(texts[0].endsWith(QChar(0x2026)));
  }
}

// The windows that list or name staff take a mebibyte name cut to MaxShownName
// characters, as the main window does, and show a name of usual length whole.
TEST_F(LongStaffName, AMebibyteNameReachesTheStaffWindowsCut) {
  const QString huge = QStringLiteral("Dr ") + QString((1 << 20) - 3, u'F');
  auto staff = std::make_shared<TStaff>();
  addDentist(*staff, huge);        // 1
  addDentist(*staff, "Bob Dent");  // 2
  storeStaff(staff);
  const QString cut = huge.left(MaxShownName) + QChar(0x2026);
  const auto listTexts = [](const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
  };
  const auto comboTexts = [](const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
    return texts;
  };
  // Each function builds its window, copies the texts out and destroys the window again, so no two
  // of them exist together and the strings outlive the widgets they came from.
  struct Window {
    const char* name;
    // The texts the window shows for the two members.
    std::function<QStringList()> texts;
  };
  const std::vector<Window> windows = {
      {"day sheets", [&] { return listTexts(TApptPrintoutForm().StaffListBox()); }},
      {"copy to", [&] { return listTexts(TCopyToForm().StaffListbox()); }},
      {"choose staff", [&] {
         TChooseStaffForm form;
         form.SetStaffKinds({TStaffType::stDentist});
         return comboTexts(form.StaffCombo());
       }},
      {"week at a glance", [&] {
         TWeekAtAGlanceForm form;
         form.SetStaff({1, 2});
         return comboTexts(form.StaffCombo()) + comboTexts(form.Staff2Combo());
       }},
      {"PIN", [&] {
         QStringList texts;
         // This form names a single member, so one is built for each name, and both the prompt and
         // the first tab are read.
         for (const QString& name : {huge, QStringLiteral("Bob Dent")}) {
           TPinEditForm form(nullptr, true, name);
           texts << form.PromptLabel()->text() << form.PageControl1()->tabText(0);
         }
         return texts;
       }},
      {"preferences", [&] {
         TPreferencesForm form;
         form.SetStaff(staff);
         QStringList texts = listTexts(form.StaffList(TPreferencesForm::tbDentists));
         // The preferences show the staff in two places, the dentists' list and the tree of all
         // staff, and both are collected.
         for (int i = 0; i < form.AllRoot(0)->childCount(); ++i) texts << form.AllRoot(0)->child(i)->text(0);
         return texts;
       }},
      {"staff wizard summary", [&] {
         QLabel caption;
         TIntroSummaryStage stage(&caption, staff, std::make_shared<TPracticePreferences>());
         stage.Enter(TWizardDirection::wdNext);
         return QStringList{stage.SummaryHtml()};
       }},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.name);
    const QStringList texts = w.texts();
    ASSERT_FALSE(texts.isEmpty());
    // The extra 1000 leaves room for the words around a name, and for the summary's markup, which
    // holds both members in one text. A whole mebibyte name would exceed it many times over.
    for (const QString& text : texts) EXPECT_LT(text.size(), MaxShownName + 1000) << text.left(80).toStdString();
    // Tests for containing the name, not for equality, because prompts and the summary put other
    // words around it.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& text) { return text.contains(cut); }));
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& text) {
      return text.contains(QStringLiteral("Bob Dent"));
    }));
  }
}

TEST_F(LongStaffName, TheDialogsThatListStaffStayOnTheScreen) {
  struct Window {
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;
  };
  const std::vector<Window> windows = {
      {"day sheets", [] { return std::make_unique<TApptPrintoutForm>(); }},
      {"copy to", [] { return std::make_unique<TCopyToForm>(); }},
      {"choose staff", [] {
         auto form = std::make_unique<TChooseStaffForm>();
         form->SetStaffKinds({TStaffType::stDentist});
         // Selects the member with the long name, so the closed combo box has to show it and not
         // only its list.
         form->StaffCombo()->setCurrentIndex(0);
         return form;
       }},
      {"week at a glance", [] {
         auto form = std::make_unique<TWeekAtAGlanceForm>();
         form->SetStaff({1, 2});
         form->SetSelection(1);
         return form;
       }},
      {"PIN", [&] { return std::make_unique<TPinEditForm>(nullptr, true, longName); }},
  };
  for (const Window& w : windows) {
    SCOPED_TRACE(w.name);
    // The window is destroyed at the end of each round, so the next one is placed and measured
    // without it on the screen.
    std::unique_ptr<QWidget> window = w.make();
    expectOnTheScreen(*window);
  }
}

}  // namespace
