// The patient window's notes and appointment history pages at the sizes a long-standing
// patient reaches, each beside a reference measured in the same run:
//   - the notes page's refresh for 1,000 notes (the HTML lines built and loaded into
//     the viewer), beside QTextDocument::setHtml of the same finished page;
//   - the history of 500 appointments scrolled end to end a page at a time through
//     the client proxy on a loopback arvale-server, each row painted, beside loading
//     the same 500 IDs through the proxy in a loop. The row checks that every row was
//     read once and that a second pass over the rows read none again.
// Plain timer, the median of the runs; prints a table and appends its rows to --csv FILE.
//   bench_patient_pages [--size NAME] [--runs N] [--csv FILE]

#include "bench/BenchSupport.h"
#include "bench/StandIn.h"
#include "bench/store/BenchSystem.h"
#include "dataserver/ProxyServer.h"
#include "model/Appointments.h"
#include "model/DentalFactoryUnit.h"
#include "model/DentalPatient.h"
#include "model/DentalPatientBundleUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "patient/ApptHistoryFrm.h"
#include "patient/NotesFrm.h"
#include "ui/HtmlOutput.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeView>

#include <cstdio>
#include <vector>

namespace {

constexpr int NoteCount = 1000;
constexpr int AppointmentCount = 500;
int NotesRuns = 21;
int HistoryRuns = 11;
constexpr int LabelWidth = 64;

// The notes page with its refresh offered to the benchmark.
class TBenchNotesForm : public TNotesForm {
public:
  using TNotesForm::Refresh;
  using TNotesForm::TNotesForm;
};

// A patient with 1,000 notes of a few lines each and 500 appointments over the years.
int32_t fillPractice(IDataServer& server) {
  auto patient = std::dynamic_pointer_cast<TDentalPatient>(DentalFactory()->NewPatient());
  patient->SetForename(QStringLiteral("Jean"));
  patient->SetSurname(QStringLiteral("Fraser"));
  server.Save(patient, false);
  const int32_t id = patient->GetID();
  {
    TDentalPatientBundle bundle;
    bundle.LoadPatient(id);
    auto notes = bundle.GetOrCreateNotes();
    for (int i = 0; i < NoteCount; ++i) {
      auto note = notes->AddNote();
      note->SetStaffID(i % 4);
      note->SetDateTime(EncodeDate(2000, 1, 3) + i * 9 + EncodeTime(9 + i % 8, (i * 7) % 60, 0, 0));
      note->SetNotes(QStringLiteral("Visit %1: examination, BP < 140 & steady.\r\nScale and polish; recall in %2 "
                                    "months.\r\nPatient advised on flossing LL6 & LR6.")
                         .arg(i + 1)
                         .arg(3 + i % 9));
    }
    bundle.Save();
  }
  for (int i = 0; i < AppointmentCount; ++i) {
    auto appointment = std::make_shared<TAppointment>();
    appointment->SetPatientID(id);
    appointment->SetDateTime(EncodeDate(2005, 1, 4) + i * 14 + EncodeTime(8 + i % 9, 15 * (i % 4), 0, 0));
    appointment->SetDuration(EncodeTime(0, 20, 0, 0));
    appointment->SetStaffID(uint8_t(1 + i % 3));
    appointment->SetStatus(TAppointmentStatus(i % 5));
    appointment->SetNotes(QStringLiteral("Check-up %1").arg(i));
    server.Save(appointment, false);
  }
  return id;
}

TTableRow notesRow(int32_t patientID) {
  auto bundle = std::make_shared<TDentalPatientBundle>();
  bundle->LoadPatient(patientID);
  std::unique_ptr<TBenchNotesForm> page(TPatientTabForm::CreateTabForm<TBenchNotesForm>(nullptr, nullptr));
  page->resize(700, 500);
  page->SetBundle(bundle);
  const QString html = HtmlOutput::JoinLines(page->Lines());
  const bool checked = page->Lines().size() == NoteCount + 2 &&
                       page->HTMLViewer()->toPlainText().contains(QStringLiteral("Visit 1000: examination, BP < 140"));
  const auto ours = bench::SampleMs(NotesRuns, {}, [&] { page->Refresh(); });
  QTextDocument document;
  document.setDefaultFont(page->HTMLViewer()->document()->defaultFont());
  const auto reference = bench::SampleMs(NotesRuns, {}, [&] { document.setHtml(html); });
  return ComparedTableRow("notes_refresh_1000", "notes page: refresh with 1,000 notes", ours, reference,
                  checked && document.blockCount() > NoteCount,
                  "reference: QTextDocument::setHtml of the same page; target under 500 ms");
}

// Scrolls the list from top to bottom a page at a time, painting each page.
void scrollEndToEnd(QTreeView& list) {
  QScrollBar* bar = list.verticalScrollBar();
  bar->setValue(0);
  list.viewport()->repaint();
  while (bar->value() < bar->maximum()) {
    bar->setValue(bar->value() + bar->pageStep());
    list.viewport()->repaint();
  }
}

TTableRow historyRow(int32_t patientID) {
  auto bundle = std::make_shared<TDentalPatientBundle>();
  bundle->LoadPatient(patientID);
  std::unique_ptr<TApptHistoryForm> page(TPatientTabForm::CreateTabForm<TApptHistoryForm>(nullptr, nullptr));
  page->resize(700, 500);
  page->show();
  QApplication::processEvents();
  page->SetBundle(bundle);
  TApptHistoryModel& rows = page->Rows();
  const std::vector<int32_t> ids = rows.IDs();
  QTreeView& list = *page->ApptHistoryListView();
  scrollEndToEnd(list);
  const int readOnce = rows.RowsRead();
  scrollEndToEnd(list);  // painted again: nothing read again
  const bool checked = int(ids.size()) == AppointmentCount && readOnce == AppointmentCount &&
                       rows.RowsRead() == AppointmentCount &&
                       rows.Row(AppointmentCount - 1).Caption == QStringLiteral("04-Jan-2005");
  const auto ours = bench::SampleMs(HistoryRuns, [&] { rows.SetIDs(ids); }, [&] { scrollEndToEnd(list); });
  int loaded = 0;
  const auto reference = bench::SampleMs(HistoryRuns, {}, [&] {
    for (const int32_t id : ids) loaded += DataServer()->Load(id) ? 1 : 0;
  });
  return ComparedTableRow("history_scroll_500_proxy", "history: 500 appointments scrolled end to end, proxy", ours, reference,
                  checked && loaded == HistoryRuns * AppointmentCount,
                  "reference: the 500 IDs loaded through the proxy in a loop; each row read once");
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  bench::UseBenchHome(home.path());
  qputenv("ARVALE_CODESITE_SOCKET", QDir(home.path()).filePath(QStringLiteral("no-viewer.sock")).toUtf8());
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const TRowRunArgs args = ParseRowRunArgs(app.arguments(), 2, NotesRuns);
  NotesRuns = args.runs;
  HistoryRuns = std::max(1, args.runs / 2);

  std::vector<TTableRow> rows;
  try {
    RegisterTarvisServerClasses();
    auto mediator = std::make_shared<testsupport::TFakeMediator>();
    for (int id = 1; id <= 3; ++id) {
      auto* dentist = mediator->staff->NewDentist();
      dentist->ID = id;
      dentist->Name = QStringLiteral("Dentist %1").arg(id);
    }
    SetMediator(mediator);
    QDir(home.path()).mkpath(QStringLiteral("Server"));
    int32_t patientID = 0;
    {
      auto server = TTarvisLocalServer::Create(TTarvisLocalServer::DataFileName());
      SetDataServer(server);
      patientID = fillPractice(*server);
      rows.push_back(notesRow(patientID));
      SetDataServer(nullptr);
    }
    QProcess stand;
    const int portBase = bench::StartStandIn(stand, home.path(), 60000);
    {
      auto proxy = TTarvisProxyServer::Create();
      proxy->SetTransport(bench::StandInTransport(portBase));
      SetDataServer(proxy);
      rows.push_back(historyRow(patientID));
      SetDataServer(nullptr);
    }
    stand.terminate();
    if (!stand.waitForFinished(30000)) stand.kill();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_patient_pages: %s\n", e.what());
    return 1;
  }

  std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(home.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  std::printf("The notes and appointment history pages; median and p99 (ms)\n\n");
  PrintTableHeader(LabelWidth, "reference");
  bool failed = false;
  for (const TTableRow& r : rows) {
    PrintTableRow(LabelWidth, r, csv, args.size);
    failed = failed || r.check != "ok";
  }
  std::printf("\nTarget: the notes page's refresh under 500 ms.\n");
  SetMediator(nullptr);
  return failed ? 1 : 0;
}
