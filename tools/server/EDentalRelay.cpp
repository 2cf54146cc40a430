#include "tools/server/EDentalRelay.h"

#include "claims/eDentalTransport.h"
#include "dataserver/TarvisWire.h"
#include "model/DotNetCalculatorUnit.h"
#include "model/JsonUtils.h"
#include "model/NHSRules.h"
#include "model/PracticePrefs.h"
#include "model/PricingServices.h"
#include "model/claims/EdiPrefs.h"
#include "model/decl/DentalIntf.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "platform/TextLog.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

namespace {

// The port of an "address:port" text of /proc/net/tcp (hexadecimal) or of a peer name.
uint16_t portOf(const QString& text, int base) { return uint16_t(text.section(u':', -1).toUInt(nullptr, base)); }

// A text member of an object, or "" when it is missing or not a text.
QString textMember(const TJsonValue& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

bool isType(const QString& type, const char* name) { return type.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; }

}  // namespace

TEDentalRelay::TEDentalRelay(QString program, uint16_t requestPort, TDeliver deliver, TQueueAnswer queue,
                             std::function<void(const QString&)> log, int silenceMs)
    : m_program(std::move(program)),
      m_requestPort(requestPort),
      m_deliver(std::move(deliver)),
      m_queue(std::move(queue)),
      m_log(std::move(log)),
      m_silenceMs(silenceMs),
      // The full program's handlers; the search lives in the client that asked.
      m_handlers(nullptr, {}, {}, TeDentalResponseHandlerFactory::TProgram::Full) {
  // A payment schedule reconciles courses priced as the programs price them: both
  // engines installed as the programs install them at start-up, the calculator's
  // pricing services made as the mediator makes its own (from the component
  // registered in the server's settings), and each course's engine chosen by its
  // date, its own switch and the "UseLegacyFeeCalculator" switch of the server's
  // settings, as the desks choose it by theirs.
  if (!NhsRulesObserver()) {
    auto rules = std::make_shared<TNHSRules>();
    rules->BuildRuleTable();
    NhsRulesObserver() = rules;
    m_installedRules = true;
  }
  if (!CalculatorObserver()) {
    CalculatorObserver() = std::make_shared<TDotNetCalculator>(&CreatePricingServices);
    m_installedCalculator = true;
  }
}

TEDentalRelay::~TEDentalRelay() {
  m_adapter.reset();  // its threads end here: no answer comes after
  if (m_installedRules) NhsRulesObserver().reset();
  if (m_installedCalculator) CalculatorObserver().reset();
}

qint64 TEDentalRelay::ClientProcess(const QString& peer, uint16_t serverPort) {
  const uint16_t clientPort = portOf(peer, 10);
  // The client's end of the connection: from its port to the server's.
  QByteArray inode;
  QFile table(QStringLiteral("/proc/net/tcp"));
  if (!table.open(QIODevice::ReadOnly)) return 0;
  table.readLine();  // the heading
  while (!table.atEnd()) {
    const QStringList fields = QString::fromLatin1(table.readLine()).simplified().split(u' ');
    if (fields.size() < 10) continue;
    if (portOf(fields[1], 16) == clientPort && portOf(fields[2], 16) == serverPort) {
      inode = fields[9].toLatin1();
      break;
    }
  }
  if (inode.isEmpty() || inode == "0") return 0;
  const QByteArray target = "socket:[" + inode + "]";
  const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& process : processes) {
    bool number = false;
    const qint64 pid = process.toLongLong(&number);
    if (!number) continue;
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(process);
    for (const QString& fd : QDir(fdFolder).entryList(QDir::System | QDir::NoDotAndDotDot)) {
      char link[64];
      const ssize_t n = ::readlink(QFile::encodeName(fdFolder + u'/' + fd).constData(), link, sizeof link);
      if (n > 0 && QByteArray(link, n) == target) return pid;
    }
  }
  return 0;
}

void TEDentalRelay::logLine(const QString& text) const {
  if (m_log) m_log(text);
}

void TEDentalRelay::startAdapter() {
  const std::shared_ptr<IDataServer> server = DataServer();
  if (!server) throw EArvaleError(QStringLiteral("No data server is connected"));
  // Read, never made: a practice without them is served as it is.
  auto practice = std::dynamic_pointer_cast<IPracticePreferences>(server->Load(TPracticePreferences::FixedID));
  if (!practice) practice = std::make_shared<TPracticePreferences>();
  auto ediPrefs = std::dynamic_pointer_cast<IEdiPreferences>(server->Load(TEdiPreferences::FixedID));
  if (!ediPrefs) ediPrefs = std::make_shared<TEdiPreferences>();
  const QString document = TJsonUtils::JsonToText(TeDentalTransport::PracticeData(practice, ediPrefs));
  auto made = std::make_unique<CoEDentalInterop>(m_program, QStringList{}, m_silenceMs);
  made->Initialize(document, [this](const QString& text) { answered(text); });
  m_adapter = std::move(made);
}

void TEDentalRelay::Request(const QString& peer, const TJsonValue& data) {
  const qint64 client = ClientProcess(peer, m_requestPort);
  if (client == 0) throw EArvaleError(Format(u"The client process of %s cannot be found", {peer}));
  const QString name = textMember(data, "request");
  {
    std::lock_guard lock(m_lock);
    m_lastClient = client;
    if (isType(name, "startCheckingFeeFiles")) m_feeClient = client;
    // Noted before it goes out: the answer may come at once.
    if (isType(name, "patientSearch") && data.contains("params")) {
      const TJsonValue& params = data["params"];
      m_searches.push_back({client, textMember(params, "searchReference"),
                            params.is_object() && params.contains("header")
                                ? textMember(params["header"], "transactionId")
                                : QString()});
      if (m_searches.size() > MaxSearches) m_searches.pop_front();
    }
  }
  // Only this thread (the one that carries out changes) starts and calls the adapter.
  if (!m_adapter) startAdapter();
  const std::optional<QString> refusal = m_adapter->Send(TJsonUtils::JsonToText(data));
  if (refusal) throw EArvaleError(*refusal);
}

qint64 TEDentalRelay::takeSearchClient(const QString& reference, const QString& transactionId) {
  for (auto search = m_searches.begin(); search != m_searches.end(); ++search) {
    const bool matches = reference.isEmpty()
                             ? !transactionId.isEmpty() && search->TransactionId.compare(transactionId, Qt::CaseInsensitive) == 0
                             : search->Reference == reference;
    if (!matches) continue;
    const qint64 client = search->Client;
    m_searches.erase(search);
    return client;
  }
  return 0;
}

void TEDentalRelay::answered(const QString& text) {
  TJsonValue answer;
  try {
    answer = TJsonUtils::ParseObject(text);
  } catch (const std::exception&) {
    logLine(Format(u"eDental answer is not a JSON object: %s", {text}));
    return;
  }
  const QString type = textMember(answer, "response").trimmed();
  if (type.isEmpty() || !answer.contains("params")) {
    logLine(Format(u"eDental answer without \"response\" or \"params\": %s", {text}));
    return;
  }
  const TJsonValue& params = answer["params"];
  qint64 client = 0;
  bool toClient = false;
  {
    std::lock_guard lock(m_lock);
    if (isType(type, "patientSearch")) {
      toClient = true;
      client = takeSearchClient(textMember(params, "requestReference"), QString());
    } else if (isType(type, "Acknowledge")) {
      // The search's goes to the client that searched; the others are the claims' and
      // the schedule requests', which the server applies.
      client = takeSearchClient(QString(), textMember(params, "transactionId"));
      toClient = client != 0;
    } else if (isType(type, "log")) {
      toClient = true;
      client = m_lastClient;
    } else if (isType(type, "feeUpdate")) {
      toClient = true;
      client = m_feeClient != 0 ? m_feeClient : m_lastClient;
    }
  }
  if (!toClient) {
    m_queue(type, params);
    return;
  }
  if (client == 0) {
    logLine(Format(u"eDental answer \"%s\" has no client to go to: %s", {type, text}));
    return;
  }
  m_deliver(client, Wire::JsonChannelRequestText(QStringLiteral("eDental"), answer));
}

void TEDentalRelay::Apply(const QString& type, const TJsonValue& params) {
  try {
    m_handlers.GetHandler(type).Handle(params);
  } catch (const std::exception& e) {
    CodeSite().LogError(Format(u"%s while processing response. %s", {ExceptionClassName(e), ExceptionMessage(e)}));
    logLine(Format(u"eDental answer \"%s\" not applied: %s (%s)", {type, ExceptionMessage(e), ExceptionClassName(e)}));
  }
}
