/*
 * Stores a sample patient with notes and appointments in a temporary practice, then reads them
 * back through the patient window to picture its notes and appointment history pages. A note
 * dialog is pictured too, over a note that is never stored. Unlike a set-up with a fake mediator,
 * this one creates the real TMediator and works with the data server found after that. Home
 * folder, mediator, staff, patient and records have to come in that order, and
 * ReleaseTarvisVariables ends the set-up.
 */
#include "patient/screenshots/PatientPagesScreenshots.h"

#include "dataserver/TarvisServer.h"
#include "mediator/TarvisMediator.h"
#include "model/Appointments.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/StaffUnit.h"
#include "patient/ApptHistoryFrm.h"
#include "patient/DentalPatientFrm.h"
#include "patient/NoteDetailsFrm.h"
#include "patient/NotesFrm.h"
#include "ui/Pictures.h"

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

namespace {

// Needs the dental factory to be in place and to make TDentalPatient objects, as the cast is not
// checked. The ID is read after the save and ties the notes and appointments to this patient.
int32_t samplePatient(IDataServer& server) {
  auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
  patient->SetTitle(QStringLiteral("Mrs"));
  patient->SetForename(QStringLiteral("Jean"));
  patient->SetSurname(QStringLiteral("Fraser"));
  server.Save(patient, false);
  return patient->GetID();
}

// Adds the notes through a bundle of its own and writes them with one Save at the end. The window
// later loads them afresh by patient ID, so without that Save its notes page would lack them.
void addNotes(int32_t patientID) {
  TDentalPatientBundle bundle;
  bundle.LoadPatient(patientID);
  auto notes = bundle.GetOrCreateNotes();
  // The staff numbers rely on the IDs TStaff gives out, since SavePatientPagesPictures sets names
  // but no IDs. The texts include &, <, a blank line and a letter outside Windows-1252, so the
  // picture shows how the page copes with them.
  const struct {
    int32_t staff;
    TDateTime when;
    const char* text;
  } items[] = {
      {1, EncodeDate(2023, 6, 12) + EncodeTime(9, 10, 0, 0), "Examination. No caries.\r\nScale and polish done."},
      {0, EncodeDate(2023, 11, 3) + EncodeTime(15, 40, 0, 0), "Phoned: sensitivity UR6 with cold drinks."},
      {2, EncodeDate(2024, 2, 20) + EncodeTime(11, 5, 0, 0),
       "BP < 140 & rising - advised to see GP.\r\n\r\nRecall 6 months."},
      {9, EncodeDate(2024, 3, 14) + EncodeTime(16, 30, 0, 0), "Referred to Dr \u0141ukasz Nowak for extraction LL8."},
  };
  for (const auto& item : items) {
    auto note = notes->AddNote();
    note->SetStaffID(item.staff);
    note->SetDateTime(item.when);
    note->SetNotes(QString::fromUtf8(item.text));
  }
  bundle.Save();
}

void addAppointments(IDataServer& server, int32_t patientID) {
  // A TDateTime counts days, with the time as a fraction, so date and time can be added: 9:00 adds
  // 0.375. The rows cover five statuses, with asCheckedOut used twice.
  const struct {
    TDateTime when;
    uint8_t staff;
    TAppointmentStatus status;
    const char* notes;
  } items[] = {
      {EncodeDate(2023, 6, 12) + EncodeTime(9, 0, 0, 0), 1, TAppointmentStatus::asCheckedOut, "Check-up"},
      {EncodeDate(2023, 11, 6) + EncodeTime(14, 15, 0, 0), 2, TAppointmentStatus::asFailed, ""},
      {EncodeDate(2023, 11, 20) + EncodeTime(10, 30, 0, 0), 1, TAppointmentStatus::asCheckedOut, "UR6 filling"},
      {EncodeDate(2024, 2, 20) + EncodeTime(11, 0, 0, 0), 2, TAppointmentStatus::asCheckedIn, "Hygienist"},
      {EncodeDate(2024, 5, 2) + EncodeTime(16, 45, 0, 0), 9, TAppointmentStatus::asCancelled, "Extraction LL8"},
      {EncodeDate(2024, 8, 19) + EncodeTime(8, 30, 0, 0), 1, TAppointmentStatus::asNormal, "Check-up"},
  };
  for (const auto& item : items) {
    auto appointment = std::make_shared<TAppointment>();
    appointment->SetPatientID(patientID);
    appointment->SetDateTime(item.when);
    // A length of time is also a fraction of a day: 20 minutes is 20/1440, about 0.014.
    appointment->SetDuration(EncodeTime(0, 20, 0, 0));
    appointment->SetStaffID(item.staff);
    appointment->SetStatus(item.status);
    appointment->SetNotes(QString::fromUtf8(item.notes));
    // Appointments are saved one by one straight to the server, not through a patient bundle as
    // the notes are.
    server.Save(appointment, false);
  }
}

}  // namespace

bool SavePatientPagesPictures(const QDir& folder) {
  QTemporaryDir home;
  const QByteArray oldHome = qgetenv("ARVALE_HOME");
  // Set before the mediator is created, so that the practice data is looked for in the temporary
  // folder.
  qputenv("ARVALE_HOME", home.path().toUtf8());
  QDir(home.path()).mkpath("Server");
  bool ok = true;
  try {
    RegisterTarvisServerClasses();
    TMediator::Create(true, TProgramKind::pkFull);
    // Read after TMediator::Create, because this function sets no data server itself.
    IDataServer& server = *DataServer();
    auto staff = std::make_shared<TStaff>();
    staff->NewDentist()->Name = QStringLiteral("Ann Fraser");
    staff->NewHygienist()->Name = QStringLiteral("Cara Stewart");
    staff->NewStaffMember()->Name = QStringLiteral("Moira Reid");
    server.Save(staff, true);  // the mediator reloads it
    const int32_t patientID = samplePatient(server);
    addNotes(patientID);
    addAppointments(server, patientID);

    // Just these two pages are registered, and the form made below takes its tabs from this set.
    auto tabs = std::make_shared<TPatientTabs>();
    RegisterApptHistoryTab(*tabs);
    RegisterNotesTab(*tabs);
    const auto previousTabs = SetPatientTabs(tabs);
    {
      // The inner block destroys the form before the previous tabs are put back.
      std::unique_ptr<TDentalPatientForm> form(TPatientForm::Create<TDentalPatientForm>());
      form->SetPatientID(patientID);
      form->resize(760, 480);
      form->ShowTab(TNotesForm::Caption);
      ok = SaveWindowPicture(*form, folder.filePath(QStringLiteral("notes-page.png"))) && ok;
      form->ShowTab(TApptHistoryForm::Caption);
      // The window is shown and its events are handled before a row is selected, so the list is
      // already laid out.
      form->show();
      QApplication::processEvents();
      // Selects the second row, as rows count from 0. If the page is not found, the picture is
      // still saved, without a selection.
      if (auto* page = dynamic_cast<TApptHistoryForm*>(form->TabFormOf(TApptHistoryForm::Caption)))
        page->ApptHistoryListView()->setCurrentIndex(page->Rows().index(1, 0));
      ok = SaveWindowPicture(*form, folder.filePath(QStringLiteral("appointment-history.png"))) && ok;
      form->hide();
    }
    SetPatientTabs(previousTabs);
    {
      auto note = std::make_shared<TNote>();
      note->SetDateTime(EncodeDate(2024, 3, 15) + EncodeTime(10, 30, 0, 0));
      note->SetStaffID(2);
      note->SetNotes(QStringLiteral("Scale and polish.\r\nBleeding on probing LL6 & LL7 < 3 mm."));
      // The dialog needs just the note: no patient or bundle is passed to it.
      TNoteDetailsForm dialog;
      dialog.SetNote(note);
      ok = SaveWindowPicture(dialog, folder.filePath(QStringLiteral("note-dialog.png"))) && ok;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "patient_screenshots: pages: %s\n", e.what());
    ok = false;
  }
  // Stands after the catch so that it runs on success and on failure. By now the form and dialog
  // are gone, while the temporary folder still exists.
  ReleaseTarvisVariables();
  if (oldHome.isEmpty())
    qunsetenv("ARVALE_HOME");
  else
    qputenv("ARVALE_HOME", oldHome);
  return ok;
}
