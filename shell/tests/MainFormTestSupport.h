/*
 * Puts a TMainForm test on a fresh data file with the clock standing still, and lets it see what
 * was painted. The fixture makes the server, publishes it, then makes a mediator and wires the
 * two, so a change the server reports travels through the mediator to whatever hooks are
 * installed. Fields set directly on the mediator change its answers silently, while its setters
 * also notify the registry. For painting, a box is drawn through the form into a recording device,
 * whose texts and picture rectangles the test then reads.
 */
#pragma once
// The main window's tests: a real practice data server in the test's own folders, a
// mediator that answers and tells as the real one does (current member, staff list,
// appointment changes of the current member), helpers that store staff, patients and
// appointments, and a paint device that records what a box draws.

#include "dataserver/TarvisServer.h"
#include "model/Appointments.h"
#include "model/DentalPatient.h"
#include "model/decl/NotificationRegistry.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/testsupport/FixedClock.h"
#include "platform/testsupport/TestSupport.h"
#include "shell/TarvisMain.h"
#include "shell/tests/ShellTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

namespace shelltest {

// Tells the open notification windows, as the mediator does.
class TTellingMediator : public testsupport::TFakeMediator {
public:
  // The new ID is stored before the notice goes out, so a window that asks back already gets it.
  // Setting the same ID again tells nobody.
  void SetCurrentStaffID(int32_t value) override {
    if (value == currentStaffID) return;
    currentStaffID = value;
    NotificationRegistry::NotifyAll(ckCurrentStaff);
  }
  // Compares pointers, not contents: another copy of the same list counts as a change.
  void SetStaff(const std::shared_ptr<IStaff>& value) override {
    if (value == staff) return;
    staff = value;
    NotificationRegistry::NotifyAll(ckStaff);
  }
  // The category is the trimmed notes, so a test picks a category through the notes it gives the
  // appointment.
  QString GetAppointmentCategoryText(const std::shared_ptr<IAppointment>& appointment, bool) override {
    return appointment->GetNotes().trimmed();
  }
  // Connects the data server's events as the mediator does.
  void Connect(const std::shared_ptr<ITarvisServer>& server) {
    server->SetOnAppointmentChanged([this](IDataServer* sender, uint8_t staffID, TDateTime day) {
      // The hook is looked up at each event, so one installed or cleared after Connect still
      // counts.
      if (staffID == currentStaffID)
        if (TAppointmentChangedEvent hook = AppointmentChangedHook()) hook(sender, staffID, day);
    });
    server->SetOnObjectChanged([this](IDataServer* sender, int32_t id, uint8_t kind) {
      // The list is loaded again before the hook below runs, so whoever it calls finds the new
      // staff.
      if (id == TStaff::FixedID) {
        staff = std::dynamic_pointer_cast<IStaff>(sender->Load(TStaff::FixedID));
        NotificationRegistry::NotifyAll(ckStaff);
      }
      if (TObjectChangedEvent hook = ObjectChangedHook()) hook(sender, id, kind);
    });
  }
};

// A paint device that records what is drawn: texts with their position and
// boldness, and where pictures go.
class RecordingEngine : public QPaintEngine {
public:
  struct Text {
    QString text;
    QPointF at;
    bool bold;
  };
  RecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  void updateState(const QPaintEngineState& state) override {
    // The font arrives only when it changes, and is kept because drawTextItem takes its boldness
    // from it.
    if (state.state() & DirtyFont) m_font = state.font();
  }
  void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { pixmaps.push_back(r); }
  void drawTextItem(const QPointF& p, const QTextItem& item) override { texts.push_back({item.text(), p, m_font.bold()}); }
  void drawRects(const QRect*, int) override {}
  void drawRects(const QRectF*, int) override {}
  void drawPath(const QPainterPath&) override {}
  void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
  void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
  void drawLines(const QLineF*, int) override {}
  void drawLines(const QLine*, int) override {}
  Type type() const override { return QPaintEngine::User; }

  std::vector<Text> texts;
  std::vector<QRectF> pixmaps;

private:
  QFont m_font;
};

class RecordingDevice : public QPaintDevice {
public:
  QPaintEngine* paintEngine() const override { return &engine; }
  // The sizes agree with each other: 1000 pixels at 96 to the inch are about 10.4 inches, or 264
  // mm.
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth: case PdmHeight: return 1000;
      case PdmWidthMM: case PdmHeightMM: return 264;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDepth: return 32;
      case PdmNumColors: return INT_MAX;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
      default: return 0;
    }
  }
  // Mutable because paintEngine() is const but must hand out an engine that can record.
  mutable RecordingEngine engine;
};

// What the window's painting of one box draws, in the window's font.
inline std::unique_ptr<RecordingDevice> paintBox(TMainForm& form, qint32 ref, QRect box, TDateTime day,
                                                 bool selected = false) {
  auto device = std::make_unique<RecordingDevice>();
  // The painter ends only as the function returns; the device is on the heap, so it stays in place
  // while its pointer passes to the caller.
  QPainter painter(device.get());
  painter.setFont(form.font());
  form.AppointmentWindowPaintAppointment(painter, day, day, 30, box, ref, selected);
  return device;
}

// Lets queued calls (the posted reloads) run.
inline void processPosted() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class MainFormFixture : public testsupport::TempFolders {
protected:
  // Monday 4 March 2024, 09:00.
  static TDateTime today() { return EncodeDate(2024, 3, 4); }

  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    // The server's file lies in this folder, so the folder must be there first.
    QDir().mkpath(path("Server"));
    server = TTarvisServer::Create(path("Server/Arvale.str"));
    SetDataServer(server);
    mediator = std::make_shared<TTellingMediator>();
    mediator->testingMode = false;
    mediator->Connect(server);
    SetMediator(mediator);
  }
  void TearDown() override {
    // The hooks go first, so that no event during the rest of the teardown passes through them.
    // The server goes before the mediator, whose bare pointer its event handlers hold.
    SetAppointmentChangedHook({});
    SetObjectChangedHook({});
    ReleaseTarvisVariables();
    server.reset();
    mediator.reset();
    TempFolders::TearDown();
  }

  // Stores the staff list and hands the stored copy to the mediator.
  void storeStaff(const std::shared_ptr<TStaff>& staff) {
    // Saved without notification and assigned to the field, not through SetStaff, so no ckStaff
    // notice goes out.
    server->Save(staff, false);
    mediator->staff = std::dynamic_pointer_cast<IStaff>(server->Load(TStaff::FixedID));
  }
  static TDentist* addDentist(TStaff& staff, const QString& name, uint32_t colour = 0xFFFFFF, bool visible = true) {
    TDentist* d = staff.NewDentist();
    d->Name = name;
    d->Color = colour;
    d->Visible = visible;
    return d;
  }
  int32_t storePatient(const QString& forename, const QString& surname) {
    auto patient = std::make_shared<TDentalPatient>();
    patient->SetForename(forename);
    patient->SetSurname(surname);
    server->Save(patient, false);
    return patient->GetID();
  }
  std::shared_ptr<TAppointment> appointment(uint8_t staffID, TDateTime start, int minutes, int32_t patientID = 0,
                                            const QString& notes = QString()) {
    auto a = std::make_shared<TAppointment>();
    a->SetStaffID(staffID);
    a->SetDateTime(start);
    // A duration is a fraction of a day: 30 minutes are 30 / 1440, about 0.0208.
    a->SetDuration(minutes / 1440.0);
    a->SetPatientID(patientID);
    a->SetNotes(notes);
    return a;
  }
  int32_t storeAppointment(uint8_t staffID, TDateTime start, int minutes, int32_t patientID = 0,
                           const QString& notes = QString()) {
    auto a = appointment(staffID, start, minutes, patientID, notes);
    server->Save(a, false);
    return a->GetID();
  }

  // As a member it is set before SetUp runs, so the server and the windows start at 09:00 too.
  testsupport::FixedClock clock{EncodeDate(2024, 3, 4) + EncodeTime(9, 0, 0, 0)};
  std::shared_ptr<TTarvisServer> server;
  std::shared_ptr<TTellingMediator> mediator;
};

}  // namespace shelltest
