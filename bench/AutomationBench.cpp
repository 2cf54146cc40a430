// The automation harness: Echo of 16 KiB and 1 MiB through the pipe (a client thread,
// the command run on the main thread), beside a plain local-socket echo of the same
// frames on a thread; and SetUpPatients of 1,000 patients through the pipe beside
// SaveDirect of the same patients in the same run. Plain timer, median and p99 of the
// runs; prints a table and appends its rows to --csv FILE. Every row checks its answer
// before it is timed.
//   bench_automation [--size NAME] [--runs N] [--csv FILE]

#include "bench/store/BenchSystem.h"
#include "claims/AutomationCommands.h"
#include "claims/AutomationUnit.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/testsupport/PracticeDataFile.h"
#include "model/DentalPatient.h"
#include "model/StaffUnit.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/Coding.h"
#include "platform/Socket.h"
#include "platform/Synchronize.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Puts the byte count ahead of the text as a four-byte prefix, so five bytes of text make a
// nine-byte frame. The prefix has to stay a quint32, because call and the echo thread both read
// exactly four bytes and decode them as one.
QByteArray frame(const QByteArray& text) {
  QByteArray out;
  Coding::PutFixed<quint32>(out, quint32(text.size()));
  return out + text;
}

// One request frame out, one answer frame back.
QByteArray call(int fd, const QByteArray& request) {
  // Every failure, in sending or in either receive, comes back as an empty array, so a caller
  // learns of it only by comparing the answer with what it expects.
  if (!Sockets::SendAll(fd, frame(request)).Ok()) return {};
  char prefix[4];
  if (!Sockets::ReceiveExactly(fd, prefix, 4).Ok()) return {};
  QByteArray answer(qsizetype(Coding::DecodeFixed<quint32>(prefix)), Qt::Uninitialized);
  if (!Sockets::ReceiveExactly(fd, answer.data(), answer.size()).Ok()) return {};
  return answer;
}

// Runs `client` on a thread while this thread serves the calls handed to it; the
// milliseconds it took.
double timed(const std::function<void()>& client) {
  // Declared outside the thread because the worker captures it by reference; the join below keeps
  // it alive until the worker has finished with it.
  std::atomic<bool> done{false};
  QElapsedTimer timer;
  timer.start();
  std::thread worker([&] {
    client();
    // The flag is set before the wake, so the main thread finds it true when it looks again. The
    // other way round, it could check too early and go on waiting with no further wake to come.
    done.store(true);
    WakeMainThread();
  });
  // The main thread must serve calls while it waits: the client blocks until its command has run
  // here, so going straight to join would leave each waiting for the other.
  WaitServingCalls([&] { return done.load(); });
  worker.join();
  return timer.nsecsElapsed() / 1e6;
}

// One printed row: ours and reference hold milliseconds, one entry per run, and limit is only
// quoted in the row's note.
struct TRow {
  std::string id, name;
  std::vector<double> ours, reference;
  double limit;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const TRowRunArgs args = ParseRowRunArgs(app.arguments(), 1, 7);
  const int runs = args.runs;
  QTemporaryDir dir;
  qputenv("ARVALE_AUTOMATION_FOLDER", QFile::encodeName(dir.filePath(QStringLiteral("automation"))));
  qputenv("ARVALE_HOME", QFile::encodeName(dir.filePath(QStringLiteral("home"))));
  QDir().mkpath(dir.filePath(QStringLiteral("home/Server")));
  std::vector<TRow> rows;
  bool ok = true;

  TAutomationController controller;
  TAutomationServer server;
  server.Start([&](const QString& text) { return controller.ExecuteCommand(text); });

  // The reference: a plain echo of whole frames on a thread.
  const QString echoPath = dir.filePath(QStringLiteral("automation/echo"));
  int error = 0;
  TOwnedFd echoListener = Sockets::ListenLocal(echoPath, error);
  // Serves a single connection and returns as soon as a receive or send fails or an empty frame
  // arrives. Closing the client's end is therefore what ends this thread.
  std::thread echoServer([&] {
    TOwnedFd client = Sockets::Accept(echoListener.Get());
    for (;;) {
      char prefix[4];
      if (!Sockets::ReceiveExactly(client.Get(), prefix, 4).Ok()) return;
      QByteArray text(qsizetype(Coding::DecodeFixed<quint32>(prefix)), Qt::Uninitialized);
      if (text.isEmpty() || !Sockets::ReceiveExactly(client.Get(), text.data(), text.size()).Ok()) return;
      if (!Sockets::SendAll(client.Get(), frame(text)).Ok()) return;
    }
  });
  // Both connections are opened once and reused for every round, so no sample includes connecting.
  TOwnedFd pipe = Sockets::ConnectLocal(Automation::PipePath(), error);
  TOwnedFd echo = Sockets::ConnectLocal(echoPath, error);

  for (const int size : {16 << 10, 1 << 20}) {
    const std::string value(size_t(size), 'x');
    const QByteArray request = QByteArray(R"({"command": "Echo", "data": ")") + value.c_str() + "\"}";
    // Compared byte for byte, so even the spacing counts: the answer has no space after its
    // colons, though the request does.
    const QByteArray expected = QByteArray(R"({"response":"result","params":")") + value.c_str() + "\"}";
    QByteArray answer, reference;
    // Goes through timed although the figure is dropped, because the pipe's command needs this
    // thread to serve it. The echo has a thread of its own and can be called directly.
    timed([&] { answer = call(pipe.Get(), request); });
    reference = call(echo.Get(), request);
    if (answer != expected || reference != request) {
      std::fprintf(stderr, "Echo of %d bytes: the answers differ\n", size);
      ok = false;
      continue;
    }
    std::vector<double> through, plain;
    for (int r = 0; r < runs; ++r) {
      through.push_back(timed([&] { call(pipe.Get(), request); }));
      // The echo is timed through the same helper, so starting and joining a thread weighs on both
      // sides alike, and alternating the two spreads any drift in the machine's speed over both.
      plain.push_back(timed([&] { call(echo.Get(), request); }));
    }
    rows.push_back({"automation_echo_" + std::to_string(size >> 10) + "k",
                    "automation: Echo " + std::to_string(size >> 10) + " KiB through the pipe", through, plain, 3.0});
  }

  // SetUpPatients of 1,000 patients, beside SaveDirect of the same patients.
  {
    RegisterTarvisServerClasses();
    auto data = testsupport::OpenPracticeDataFile();
    auto mediator = std::make_shared<testsupport::TFakeMediator>();
    mediator->staff->NewDentist()->Name = QStringLiteral("Ann Dent");
    SetMediator(mediator);
    // Builds one command for the codes first to first + 999. The separator is empty for the first
    // patient, and the code fills both the code field and the end of the surname.
    const auto request = [](int first) {
      QByteArray text = R"({"command": "SetUpPatients", "data": [)";
      for (int i = 0; i < 1000; ++i)
        text += QStringLiteral(R"(%1{"code": %2, "forename": "Ann", "surname": "Muir%2", "sex": "female", "dob": "", "address1": "1 High St", "address2": "Perth", "postcode": "PH1 1AA"})")
                    .arg(i ? QStringLiteral(", ") : QString())
                    .arg(first + i)
                    .toLatin1();
      return text + "]}";
    };
    // Saves its 1,000 patients on the calling thread without pipe or JSON; the address joins the
    // request's two address lines with a line break.
    const auto direct = [&](int first) {
      for (int i = 0; i < 1000; ++i) {
        auto patient = std::dynamic_pointer_cast<IDentalPatient>(DentalFactory()->NewPatient());
        patient->SetCode(first + i);
        patient->SetForename(QStringLiteral("Ann"));
        patient->SetSurname(QStringLiteral("Muir%1").arg(first + i));
        patient->SetTitle(QStringLiteral("Miss"));
        patient->SetAddress(QStringLiteral("1 High St\r\nPerth"));
        patient->SetPostcode(QStringLiteral("PH1 1AA"));
        patient->SetAcceptanceDate(Date());
        patient->SetDentist(1);
        patient->SetFeeType(1);
        TarvisServer()->SaveDirect(patient, true);
      }
    };
    std::vector<double> through, plain;
    int code = 1;
    // At most three runs, whatever --runs asks for. Each uses two fresh blocks of codes: the first
    // sends 1 to 1000 through the pipe and saves 1001 to 2000 directly, and the second starts at
    // 2001.
    for (int r = 0; r < std::min(runs, 3); ++r) {
      const QByteArray text = request(code);
      QByteArray answer;
      through.push_back(timed([&] { answer = call(pipe.Get(), text); }));
      // code + 999 is the last patient of the batch, so finding it shows that the command got to
      // the end of its list.
      if (answer != Automation::OkResponse || !TarvisServer()->FindPatientByCode(code + 999)) {
        std::fprintf(stderr, "SetUpPatients: %s\n", answer.left(300).constData());
        ok = false;
        break;
      }
      code += 1000;
      QElapsedTimer timer;
      timer.start();
      direct(code);
      plain.push_back(timer.nsecsElapsed() / 1e6);
      if (!TarvisServer()->FindPatientByCode(code + 999)) ok = false;
      code += 1000;
    }
    // A failure in the first run leaves both lists empty, and then there is nothing to make a row
    // from.
    if (!through.empty() && !plain.empty())
      rows.push_back({"automation_set_up_patients_1000", "automation: SetUpPatients of 1,000 through the pipe", through,
                      plain, 1.5});
    SetMediator(nullptr);
    data.reset();
    SetDataServer(nullptr);
  }

  pipe.Close();
  // Must come before the join below: the echo thread sits in a receive that ends only when this
  // side closes.
  echo.Close();
  server.Stop();
  echoServer.join();
  std::ofstream csv = AppendBenchCsv(args.csv, MachineFacts(dir.path(), QStringLiteral(ARVALE_SOURCE_DIR)));
  PrintTableHeader(58, "reference");
  for (const TRow& row : rows)
    PrintTableRow(58,
                  ComparedTableRow(row.id, row.name, row.ours, row.reference, true,
                                   std::string(row.id.find("echo") != std::string::npos
                                                   ? "reference: a plain local-socket echo"
                                                   : "reference: SaveDirect of the same patients") +
                                       "; limit " + Figure(row.limit) + "x"),
                  csv, args.size);
  // The exit code reflects the answer checks alone; a slow run still returns 0.
  return ok ? 0 : 1;
}
