// arvale-fake-edental: the eDental interop adapter's stand-in. It reads call frames on
// its standard input and answers in frames on its standard output (platform/FORMAT.md,
// "eDental interop frames"), records what it is given in a folder, and answers each
// request as the eDental service would, or as that request's control file says
// (fakeedental/FORMAT.md). It ends at the end of its input.
//
//   arvale-fake-edental [FOLDER]     (else $ARVALE_FAKE_EDENTAL_FOLDER)

#include "platform/Coding.h"
#include "platform/eDentalInteropProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

using json = nlohmann::ordered_json;
using namespace EDentalInterop;

namespace {

// The main thread reads one frame at a time, records its text, looks up a control object by
// request name and lets that object decide the call's immediate reply. An accepted send is then
// followed by callback frames, written inline or from a thread of their own after a delay. The
// recorder belongs to the main thread alone, but standard output is shared with the answering
// threads, so this lock guards it. A call's own reply is written before its callbacks start, and
// at the end of input the main thread waits for the remaining answers.
std::mutex outputLock;

// False means end of input or a read error, even when part of the data has arrived. The caller
// tells them apart by position: false on a header ends the loop normally, false on a frame's text
// ends the program with code 2.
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

// One frame, whole, whatever thread writes it.
void writeFrame(char kind, const QString& text) {
  const QByteArray bytes = JsonInterop::EncodeFrame(kind, text);
  // Held over the whole loop, because write may take only part of the bytes and another thread's
  // frame could otherwise land in the gap.
  std::lock_guard lock(outputLock);
  const char* data = bytes.constData();
  size_t size = size_t(bytes.size());
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Ends the whole process from whichever thread is writing, without waiting for the other
      // answering threads.
      std::_Exit(2);
    }
    data += n;
    size -= size_t(n);
  }
}

QString text(const json& value) { return QString::fromStdString(value.dump(2)); }

// Exceptions are off, so malformed text gives a discarded value. That value is not an object,
// which is what the is_object checks further on rely on.
json parse(const QString& text) { return json::parse(text.toStdString(), nullptr, false); }

// Today as a day count (30 December 1899 is day 0).
double today() { return double(QDate(1899, 12, 30).daysTo(QDate::currentDate())); }

class TRecorder {
public:
  explicit TRecorder(QString folder) : m_folder(std::move(folder)) {
    QDir().mkpath(m_folder);
    // A program started again goes on with the numbers of the one before.
    static const QRegularExpression numbered(QStringLiteral("^(\\d{6})-"));
    // Only names with six digits and a dash count. With 000003-send.json and 000007-function.json
    // present, m_count becomes 7 and the next record is 000008.
    for (const QString& name : QDir(m_folder).entryList(QDir::Files)) {
      const QRegularExpressionMatch match = numbered.match(name);
      if (match.hasMatch()) m_count = std::max(m_count, match.captured(1).toInt());
    }
  }

  // The count goes up before use, so an empty folder starts at 000001, for example
  // 000001-initialize.json. A number is used up even when its file can't be opened.
  void Record(const char* what, const QString& content) {
    QFile file(QStringLiteral("%1/%2-%3.json").arg(m_folder).arg(++m_count, 6, 10, QChar(u'0')).arg(QLatin1String(what)));
    if (file.open(QIODevice::WriteOnly)) file.write(content.toUtf8());
  }

  // The control file for a request name, removed when it says "once"; empty when none.
  json Control(const QString& name) const {
    QFile file(QStringLiteral("%1/control/%2.json").arg(m_folder, name));
    if (!file.open(QIODevice::ReadOnly)) return json::object();
    json control = json::parse(file.readAll().toStdString(), nullptr, false);
    file.close();
    // A malformed control file acts like an absent one, and is left in place because this return
    // comes before the "once" removal.
    if (!control.is_object()) return json::object();
    if (control.value("once", false)) file.remove();
    return control;
  }

private:
  QString m_folder;
  int m_count = 0;
};

// The ordered JSON type keeps insertion order, so "response" is written ahead of "params".
json answer(const char* response, json params) {
  json answer = json::object();
  answer["response"] = response;
  answer["params"] = std::move(params);
  return answer;
}

// An absent member, a member that is not a string and a value that is not an object all give an
// empty string; a number such as 12 therefore counts as absent.
std::string member(const json& object, const char* name) {
  if (!object.is_object() || !object.contains(name) || !object[name].is_string()) return {};
  return object[name].get<std::string>();
}

// The answers of one claim: sent, then acknowledged as valid.
void claimAnswers(const json& claim, QStringList& answers) {
  const json reference = claim.is_object() ? claim.value("reference", json::object()) : json::object();
  const json header = claim.is_object() ? claim.value("header", json::object()) : json::object();
  // The reference arrives as a string and goes back as a number: "12" becomes 12, while absent or
  // non-numeric text becomes 0.
  const int courseReference = QString::fromStdString(member(reference, "claimReference")).toInt();
  json sent = json::object();
  sent["courseReference"] = courseReference;
  sent["result"] = "Sent OK";
  sent["sttl"] = header.is_object() ? header.value("sttl", 0) : 0;
  answers << text(answer("claimSent", sent));
  json acknowledged = json::object();
  acknowledged["courseReference"] = courseReference;
  acknowledged["valid"] = true;
  acknowledged["errors"] = json::array();
  answers << text(answer("claim", acknowledged));
}

// What the eDental service answers to a request, by default.
QStringList defaultAnswers(const QString& name, const json& params) {
  QStringList answers;
  if (name == u"batchClaims") {
    // The params are either the claims themselves or an object whose "path" names a file holding
    // them. A file that can't be opened gives null, which matches neither branch below and so
    // produces no answers. An array of two claims gives four answers, claimSent and claim for each
    // in turn.
    json claims = params;
    if (params.is_object() && params.contains("path")) {
      QFile file(QString::fromStdString(member(params, "path")));
      claims = file.open(QIODevice::ReadOnly) ? json::parse(file.readAll().toStdString(), nullptr, false) : json();
    }
    if (claims.is_array())
      for (const json& claim : claims) claimAnswers(claim, answers);
    else if (claims.is_object())
      claimAnswers(claims, answers);
  } else if (name == u"patientSearch") {
    json result = json::object();
    result["requestReference"] = member(params, "searchReference");
    // A search reference of "17" is answered with the response reference "R17".
    result["responseReference"] = "R" + member(params, "searchReference");
    result["when"] = today();
    result["found"] = false;
    result["chiNumber"] = "";
    result["errors"] = json::array();
    result["patients"] = json::array();
    result["treatments"] = json::array();
    answers << text(answer("patientSearch", result));
  } else if (name == u"schedule") {
    json schedule = json::object();
    schedule["transactionId"] = member(params, "transactionId");
    schedule["when"] = today();
    schedule["sttl"] = params.is_object() ? params.value("sttl", 0) : 0;
    schedule["scheduleDate"] = today();
    schedule["errors"] = json::array();
    schedule["details"] = json::array();
    answers << text(answer("schedule", schedule));
  } else if (name == u"foo") {
    answers << text(answer("log", "foo received"));
  }
  // A name with no branch above leaves the list empty, so the call is accepted but no callback
  // follows.
  return answers;
}

// The delay comes once, before the first answer, and the answers then follow each other without a
// pause.
void sendAnswers(const QStringList& answers, int delayMs) {
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  for (const QString& answer : answers) writeFrame(FrameCallback, answer);
}

// The call's result as the control says: true when the call was accepted.
bool applyControl(const json& control, const QString& defaultResult) {
  // The defaults apply only when a key is absent. A key with a value of the wrong type makes
  // value() throw, so control files must keep to the types used here.
  const std::string mode = control.value("mode", "");
  const int callDelayMs = control.value("callDelayMs", 0);
  // This sleep holds up the reading loop, so no later frame is handled meanwhile, unlike
  // "delayMs", which delays only the callbacks.
  if (callDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(callDelayMs));
  if (mode == "refuse") {
    writeFrame(FrameRefusal, QString::fromStdString(control.value("reason", "refused")));
  } else if (mode == "fail") {
    writeFrame(FrameFailed, QString::fromStdString(control.value("message", "the call failed")));
  } else if (mode == "stall") {
    // pause returns after a handled signal, hence the loop. Answers already handed to threads can
    // still go out.
    for (;;) ::pause();
  } else if (mode == "exit") {
    std::_Exit(control.value("exitCode", 3));
  } else if (mode == "garbage") {
    // These bytes bypass writeFrame, so the lock is taken here to keep them out of the middle of
    // an answering thread's frame.
    std::lock_guard lock(outputLock);
    if (::write(STDOUT_FILENO, "\xff\xff\xff\x7fZ garbage", 14) < 0) std::_Exit(2);
  } else {
    // The presence of "result" decides, not its content: an empty string there still replaces the
    // default.
    writeFrame(FrameResult, control.contains("result") ? QString::fromStdString(control.value("result", ""))
                                                       : defaultResult);
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  QString folder = app.arguments().value(1);
  if (folder.isEmpty()) folder = qEnvironmentVariable("ARVALE_FAKE_EDENTAL_FOLDER");
  if (folder.isEmpty()) {
    std::fprintf(stderr, "usage: arvale-fake-edental FOLDER (or $ARVALE_FAKE_EDENTAL_FOLDER)\n");
    return 2;
  }
  TRecorder recorder(folder);
  std::vector<std::thread> answerers;
  for (;;) {
    char header[JsonInterop::FrameHeaderSize];
    if (!readExactly(header, sizeof header)) break;
    const quint32 length = Coding::DecodeFixed<quint32>(header);
    const char kind = header[4];
    if (length > JsonInterop::MaxFrameText ||
        (kind != FrameInitialize && kind != FrameSend && kind != FrameFunctionRequest)) {
      std::fprintf(stderr, "arvale-fake-edental: a bad frame (kind %d, %u bytes)\n", int(kind), length);
      return 2;
    }
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (!readExactly(bytes.data(), length)) return 2;
    const QString request = QString::fromUtf8(bytes);
    if (kind == FrameInitialize) {
      recorder.Record("initialize", request);
      // The return value is dropped because no callbacks follow an initialise.
      applyControl(recorder.Control(QStringLiteral("initialize")), QString());
      continue;
    }
    // Recording comes before the control is applied, so refused, stalled and exiting calls leave a
    // record too.
    recorder.Record(kind == FrameSend ? "send" : "function", request);
    const json parsed = parse(request);
    const QString name = QString::fromStdString(member(parsed, "request"));
    const json params = parsed.is_object() && parsed.contains("params") ? parsed["params"] : json();
    const json control = recorder.Control(name.isEmpty() ? QStringLiteral("unnamed") : name);
    // A function request gets its whole answer in the result, by default its own name with empty
    // params; a send gets an empty result and its answers later as callbacks.
    if (!applyControl(control, kind == FrameSend ? QString() : text(answer(name.toStdString().c_str(), json::object()))))
      continue;
    if (kind != FrameSend) continue;
    QStringList answers;
    // Given answers replace the defaults entirely, and "merge" is not applied to them. Strings go
    // out verbatim, so they need not be valid JSON, and an empty array means no callbacks.
    if (control.contains("answers") && control["answers"].is_array()) {
      for (const json& given : control["answers"])
        answers << (given.is_string() ? QString::fromStdString(given.get<std::string>()) : text(given));
    } else {
      answers = defaultAnswers(name, params);
      // "merge": members put into the params of the default answers of a response type.
      const json merge = control.value("merge", json::object());
      for (QString& given : answers) {
        json answered = parse(given);
        const json extra = merge.is_object() ? merge.value(answered.value("response", ""), json()) : json();
        if (!extra.is_object()) continue;
        // Members in the merge overwrite those of the same name and add new ones. With {"claim":
        // {"valid": false}}, the claim answer turns invalid while claimSent stays as it was.
        answered["params"].update(extra);
        given = text(answered);
      }
    }
    const int delayMs = control.value("delayMs", 0);
    // "thread" alone moves the answers off the main thread without a delay, so they can mix with
    // replies to later calls.
    if (control.value("thread", false) || delayMs > 0)
      answerers.emplace_back(sendAnswers, answers, delayMs);
    else
      sendAnswers(answers, 0);
  }
  for (std::thread& answerer : answerers) answerer.join();
  return 0;
}
