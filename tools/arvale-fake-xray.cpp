// arvale-fake-xray: the intra-oral x-ray program's stand-in. Without arguments it
// serves the DDE conversation of the service "SchickCDR", topic "Xrays" on its local
// socket (platform/FORMAT.md, "DDE conversations") until it is stopped or its socket
// is taken away; with "/automation" it is the program's automation object, answering
// calls on its standard input and output (platform/FORMAT.md, "Automation calls")
// until its input ends. It records what it is sent and obeys its control file
// (tools/fakexray/FORMAT.md).

#include "platform/Coding.h"
#include "platform/DdeConversation.h"
#include "platform/JsonInterop.h"
#include "platform/SharedRoutines.h"
#include "platform/Socket.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>

namespace {

// Two ways of serving share this folder, where events are appended to one record and the control
// file is read afresh at each look-up, so behaviour can be changed while the program runs. Over
// DDE, one client is served at a time, and its pokes count only after an accepted initiate. Over
// standard input, a process frame becomes a call on a numbered object, starting from object 0 and
// going on with numbers handed out in earlier answers.
QString folder() { return CommonAppDataFolder() + QStringLiteral("/FakeXRay"); }

// A missing or malformed file, or one that holds no object, gives an empty object, which leaves
// the flags false.
QJsonObject control() {
  QFile file(folder() + QStringLiteral("/control.json"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// Only a JSON true sets a flag; 1 or "true" reads as false.
bool flag(const char* name) { return control().value(QLatin1String(name)).toBool(); }

// The line is taken by value so that the process id can be added, which tells apart runs that
// append to the same record. Compact JSON keeps an event on one line.
void record(QJsonObject line) {
  line.insert(QStringLiteral("pid"), qint64(::getpid()));
  QDir().mkpath(folder());
  QFile file(folder() + QStringLiteral("/record.jsonl"));
  if (!file.open(QIODevice::Append)) return;
  file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

// ---- DDE

volatile sig_atomic_t g_stop = 0;
// The handler only sets a flag; the loops look at it between waits, so stopping can take as long
// as the wait in progress.
void onSignal(int) { g_stop = 1; }

// lstat looks at the path itself rather than at what a link points to. Zero stands for a path that
// can't be examined.
ino_t inodeOf(const QString& path) {
  struct stat info{};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Waits until the client closes its end (or gives up after a minute).
void waitForClose(int fd) {
  // 600 turns of 100 ms make the minute. Bytes that arrive are dropped, and each uses up a turn,
  // so a client that keeps sending shortens the wait.
  for (int i = 0; i < 600 && !g_stop; ++i) {
    if (Sockets::WaitReadable(fd, 100)) {
      char byte;
      if (!Sockets::ReceiveSome(fd, &byte, 1).Ok()) return;
    }
  }
}

// The conversation owns the client's descriptor, so each return closes the connection; for
// malformed or out-of-order frames that close is the only reply.
void serveConversation(TOwnedFd client) {
  const int fd = client.Get();
  bool initiated = false;
  for (;;) {
    // A conversation idle for a minute is over.
    char kind = 0;
    if (!Sockets::ReceiveExactly(fd, &kind, 1, Sockets::DeadlineIn(60000)).Ok()) return;
    // Checked before the fields are read, so a poke cut off this way leaves no line in the record.
    if (kind == Dde::FramePoke && flag("closeMidPoke")) {
      char part[4];
      Sockets::ReceiveExactly(fd, part, sizeof part, Sockets::DeadlineIn(5000));
      return;  // closes in the middle of the frame
    }
    // A field is a four-byte length and then that many bytes. The length is checked before the
    // buffer grows to it, and an empty field is complete without a further read.
    const auto readField = [&](QByteArray& bytes) {
      char length[4];
      if (!Sockets::ReceiveExactly(fd, length, 4, Sockets::DeadlineIn(10000)).Ok()) return false;
      const quint32 size = Coding::DecodeFixed<quint32>(length);
      if (size > Dde::MaxFieldSize) return false;
      bytes.resize(qsizetype(size));
      return size == 0 || Sockets::ReceiveExactly(fd, bytes.data(), bytes.size(), Sockets::DeadlineIn(10000)).Ok();
    };
    QByteArray first, second;
    if ((kind != Dde::FrameInitiate && kind != Dde::FramePoke) || !readField(first) || !readField(second)) return;
    if (kind == Dde::FrameInitiate) {
      record({{"via", "dde"}, {"event", "initiate"}, {"service", QString::fromUtf8(first)},
              {"topic", QString::fromUtf8(second)}});
      const bool ours = QString::fromUtf8(first).compare(QStringLiteral("SchickCDR"), Qt::CaseInsensitive) == 0 &&
                        QString::fromUtf8(second).compare(QStringLiteral("Xrays"), Qt::CaseInsensitive) == 0;
      // A refusal ends the conversation even when the names match. After an acceptance the loop
      // goes on, and another initiate on the same connection would be judged anew.
      initiated = ours && !flag("refuse");
      const char answer = initiated ? Dde::Accepted : Dde::Refused;
      Sockets::SendAll(fd, &answer, 1);
      if (!initiated) return;
      continue;
    }
    if (!initiated) return;
    // The data is recorded as hex because it may be any bytes: 41 0D becomes "410d". This comes
    // before the stall and garbage flags, so those pokes are recorded too.
    record({{"via", "dde"}, {"event", "poke"}, {"item", QString::fromUtf8(first)},
            {"data", QString::fromLatin1(second.toHex())}});
    if (flag("stall")) {
      waitForClose(fd);
      return;
    }
    const char answer = flag("garbage") ? char(0x7F) : Dde::Accepted;
    Sockets::SendAll(fd, &answer, 1);
  }
}

int serveDde() {
  QString error;
  const TOwnedFd listener = Dde::Listen(QStringLiteral("SchickCDR"), QStringLiteral("Xrays"), error);
  if (!listener) {
    std::fprintf(stderr, "arvale-fake-xray: %s\n", qPrintable(error));
    return 1;
  }
  const QString path = Dde::SocketPath(QStringLiteral("SchickCDR"), QStringLiteral("Xrays"));
  // Taken once listening has begun, so that it identifies this program's own socket file; a later
  // server at the same path would show another inode.
  const ino_t ours = inodeOf(path);
  struct sigaction action{};
  action.sa_handler = onSignal;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  record({{"via", "dde"}, {"event", "start"}});
  while (!g_stop) {
    // Ends once its socket is gone or another server's.
    if (inodeOf(path) != ours) break;
    // The half-second limit brings the loop back to its stop and socket checks when no client
    // comes. Neither check is made here while a conversation is being served.
    if (!Sockets::WaitReadable(listener.Get(), 500)) continue;
    TOwnedFd client = Sockets::Accept(listener.Get());
    if (client) serveConversation(std::move(client));
  }
  // Removed only while it is still this program's socket, so that a server which has taken over
  // the path keeps its own.
  if (inodeOf(path) == ours) ::unlink(QFile::encodeName(path).constData());
  return 0;
}

// ---- Automation

bool readExactly(char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::read(STDIN_FILENO, data, size);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

bool writeAll(const QByteArray& bytes) {
  const char* data = bytes.constData();
  size_t size = size_t(bytes.size());
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

struct TObject {
  QString Class;
  std::map<QString, QJsonValue> Properties;
};

// Holds the objects a client can call, keyed by the number it uses for them. An object's class
// decides which calls it accepts, and anything else is answered with an error.
class TAutomation {
public:
  TAutomation() { m_objects[0] = {QStringLiteral("Application"), {}}; }

  QJsonObject Answer(const QJsonObject& request) {
    // A missing or non-numeric object becomes -1, which no entry has, so the call ends as "No
    // object -1" instead of reaching the application object 0.
    const qint64 number = qint64(request.value(QStringLiteral("object")).toDouble(-1));
    const QString invoke = request.value(QStringLiteral("invoke")).toString();
    const QString member = request.value(QStringLiteral("member")).toString();
    const QJsonArray args = request.value(QStringLiteral("args")).toArray();
    const auto found = m_objects.find(number);
    record({{"via", "automation"}, {"object", number},
            {"class", found == m_objects.end() ? QString() : found->second.Class}, {"invoke", invoke},
            {"member", member}, {"args", args}});
    if (flag("refuse")) return error(QStringLiteral("The CDR program refused the call"));
    if (found == m_objects.end()) return error(QStringLiteral("No object %1").arg(number));
    // The reference stays good when objectResult adds an entry below, because inserting into a
    // std::map doesn't move the others.
    TObject& object = found->second;
    // The kind of call must match exactly and the member in any case, with exactly the given
    // number of arguments; a wrong count falls through to the error at the end.
    const auto wants = [&](const char* kind, const char* name, int count) {
      return invoke == QLatin1String(kind) && member.compare(QLatin1String(name), Qt::CaseInsensitive) == 0 &&
             args.size() == count;
    };
    if (object.Class == QLatin1String("Application")) {
      if (wants("get", "FullName", 0)) return result(QCoreApplication::applicationFilePath());
      if (wants("call", "CreateExamDocument", 0)) {
        // The marker file makes the failure happen once per folder, not per run: a restarted
        // program finds it and succeeds until it is removed.
        if (flag("failCreateExamDocumentOnce") && !QFile::exists(folder() + QStringLiteral("/failed-once"))) {
          QFile mark(folder() + QStringLiteral("/failed-once"));
          mark.open(QIODevice::WriteOnly);
          return error(QStringLiteral("CreateExamDocument failed"));
        }
        return objectResult(QStringLiteral("ExamDocument"));
      }
    } else if (object.Class == QLatin1String("ExamDocument")) {
      if (wants("put", "Visible", 1)) return put(object, member, args[0]);
      // Made from the object's number so that documents differ: document 1 answers 4097.
      if (wants("get", "hWnd", 0)) return result(4096 + number);
      // Without the control entry the patient is found; once the entry exists, only true counts as
      // found.
      if (wants("call", "LoadPatient", 3))
        return result(!control().contains(QStringLiteral("loadPatientFound")) ||
                      control().value(QStringLiteral("loadPatientFound")).toBool());
      if (wants("get", "Patient", 0)) {
        // The first request creates the patient and keeps the whole reply, so later ones return
        // the same number. If document 1 was given patient 2, it gives 2 each time.
        if (!m_patients.count(number)) m_patients[number] = objectResult(QStringLiteral("Patient"));
        return m_patients[number];
      }
      if (wants("call", "NewExam", 1) || wants("call", "LoadExam", 4)) return result(QJsonValue());
    } else if (object.Class == QLatin1String("Patient")) {
      for (const char* name : {"FirstName", "LastName", "IDNumber"})
        if (wants("put", name, 1)) return put(object, member, args[0]);
    }
    return error(QStringLiteral("%1 has no %2 %3 taking %4 arguments")
                     .arg(object.Class, invoke, member, QString::number(args.size())));
  }

private:
  static QJsonObject result(const QJsonValue& value) { return {{"result", value}}; }
  static QJsonObject error(const QString& text) { return {{"error", text}}; }
  static QJsonObject put(TObject& object, const QString& member, const QJsonValue& value) {
    // The key is the member as the caller spelt it, so "visible" and "Visible" are kept as two
    // entries although both are accepted.
    object.Properties[member] = value;
    return result(QJsonValue());
  }
  // Numbers are handed out in order and not reused: the first object created is 1, and its reply
  // holds {"object": 1} as the result.
  QJsonObject objectResult(const QString& cls) {
    const qint64 number = m_next++;
    m_objects[number] = {cls, {}};
    return result(QJsonObject{{"object", number}});
  }

  std::map<qint64, TObject> m_objects;
  std::map<qint64, QJsonObject> m_patients;
  qint64 m_next = 1;
};

int serveAutomation() {
  record({{"via", "automation"}, {"event", "start"}});
  TAutomation automation;
  for (;;) {
    char header[JsonInterop::FrameHeaderSize];
    if (!readExactly(header, sizeof header)) return 0;
    const quint32 length = Coding::DecodeFixed<quint32>(header);
    if (length > JsonInterop::MaxFrameText) return 1;
    QByteArray text(qsizetype(length), Qt::Uninitialized);
    // Input that ends inside a frame's text counts as a normal end, just as it does between
    // frames.
    if (length > 0 && !readExactly(text.data(), length)) return 0;
    // Frames of another kind get a plain "OK" without their text being looked at or recorded.
    if (header[4] != JsonInterop::FrameProcess) {
      if (!writeAll(JsonInterop::EncodeFrame(JsonInterop::FrameResult, QStringLiteral("OK")))) return 1;
      continue;
    }
    // Checked before the call reaches the object table, so a stalled call changes nothing and
    // leaves no record.
    if (flag("stall")) {
      // Silent until its input ends.
      char byte;
      // Reading on discards later frames and is how the end of input is noticed.
      while (readExactly(&byte, 1)) {
      }
      return 0;
    }
    // Text that is not a JSON object becomes an empty request, which is answered with an error.
    const QJsonObject answer = automation.Answer(QJsonDocument::fromJson(text).object());
    // By this point the call has been recorded and has taken effect; only its reply is replaced.
    const QString reply = flag("garbage") ? QStringLiteral("not an answer")
                                          : QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
    if (!writeAll(JsonInterop::EncodeFrame(JsonInterop::FrameResult, reply))) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  // The switch counts at any position and in any case; other arguments are ignored.
  for (int i = 1; i < argc; ++i)
    if (QByteArray(argv[i]).compare("/automation", Qt::CaseInsensitive) == 0) return serveAutomation();
  return serveDde();
}
