/*
 * Answers the calculator's JSON requests from the fee scales in the application data folder, and
 * can be told by a control file to misbehave instead. Initialise has to come first: it takes the
 * folder from the settings and loads the scales, sorted by date. Process then records the request
 * if recording is on, reads the control file afresh, and either follows its mode or passes the
 * request to answer(). Both return a TFakeAction, which TFakeCalculatorInterop turns into log
 * lines followed by a returned text or an EComError.
 */
#include "tools/fakecalculator/FakeCalculator.h"

#include "model/FeeScales2.h"

#include <nlohmann/json.hpp>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

using json = nlohmann::ordered_json;

struct TFakeCalculator::TScale {
  QString FileName;
  std::shared_ptr<TFeeScale2> Scale;
};

namespace {

std::string text(const QString& value) { return value.toStdString(); }

// Rounds to two decimals: 12.346 becomes 1234.6, then 1235, then 12.35.
double money(double value) { return std::round(value * 100.0) / 100.0; }

// The envelope shared by normal answers and errors. The ordered JSON type keeps "response" ahead
// of "parameters" in the text.
QString answerText(const QString& service, json parameters) {
  json answer = json::object();
  answer["response"] = text(service);
  answer["parameters"] = std::move(parameters);
  return QString::fromStdString(answer.dump());
}

QString errorText(const QString& message, const QString& exception) {
  json parameters = json::object();
  parameters["message"] = text(message);
  parameters["exception"] = text(exception);
  return answerText(QStringLiteral("error"), std::move(parameters));
}

json readJson(const QByteArray& bytes) {
  // The last argument turns parse exceptions off; text that is not JSON comes back as null, so
  // callers test is_object() before they use it.
  json value = json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
  return value.is_discarded() ? json() : value;
}

QString member(const json& object, const char* name) {
  // A missing member, one that is not a string and a value that is not an object all give the
  // empty string; callers cannot tell these cases apart.
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

TDateTime dateOf(const QString& value) {
  return QDateToDateTime(QDate::fromString(value, QStringLiteral("yyyy-MM-dd")));
}

// A fee-scale file name is a plain name inside its folder.
bool plainName(const QString& name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
         !name.contains(u'/') && !name.contains(u'\\') && !name.contains(u':') && !name.contains(QChar(0));
}

QStringList missingIn(const QString& folder, const json& names) {
  QStringList missing;
  if (!names.is_array()) return missing;
  for (const json& name : names) {
    if (!name.is_string()) continue;
    const QString file = QString::fromStdString(name.get<std::string>());
    // A name with a path in it, such as "../a.csv", counts as missing without a look at the disk.
    if (!plainName(file) || !QFileInfo(QDir(folder).filePath(file)).isFile()) missing << file;
  }
  return missing;
}

// The control file's instructions for this call, or null; a "once" file is removed.
json control(const QString& appDataPath, const QString& service) {
  // Read anew on each call, so the instructions can change while the calculator runs.
  if (appDataPath.isEmpty()) return {};
  QFile file(TFakeCalculator::ControlFile(appDataPath));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const json value = readJson(file.readAll());
  file.close();
  if (!value.is_object()) return {};
  const QString only = member(value, "service");
  // This test comes before the removal: a "once" file meant for pricing survives a lookupFeeCode
  // call and waits for its own service.
  if (!only.isEmpty() && only != service) return {};
  if (value.value("once", false)) QFile::remove(file.fileName());
  return value;
}

QStringList logsOf(const json& control) {
  QStringList logs;
  // A null control value has no members, so find() gives end() and callers may pass it unchecked.
  if (const auto it = control.find("log"); it != control.end() && it->is_array())
    for (const json& line : *it)
      if (line.is_string()) logs << QString::fromStdString(line.get<std::string>());
  return logs;
}

}  // namespace

// The constructor and destructor are defined here because TScale is complete only in this file,
// and destroying the owned scales needs the complete type.
TFakeCalculator::TFakeCalculator() = default;
TFakeCalculator::~TFakeCalculator() = default;

QString TFakeCalculator::ControlFile(const QString& appDataPath) {
  return QDir(appDataPath).filePath(QStringLiteral("FakeCalculator/control.json"));
}

QString TFakeCalculator::RequestsFolder(const QString& appDataPath) {
  return QDir(appDataPath).filePath(QStringLiteral("FakeCalculator/requests"));
}

void TFakeCalculator::loadScales() {
  // Starts from nothing, so scales whose files have gone disappear too. Pointers obtained from
  // scaleAt() end here.
  m_scales.clear();
  const QDir folder(QDir(m_appDataPath).filePath(QStringLiteral("FeeScales")));
  for (const QFileInfo& file : folder.entryInfoList(QDir::Files, QDir::Name)) {
    auto scale = std::make_shared<TFeeScale2>();
    try {
      scale->LoadFromFile(file.filePath(), false);
      scale->Loaded();
    } catch (const Exception& e) {
      // One unreadable file costs only its own scale; the others are still loaded.
      qWarning("arvale-fake-calculator: %s left out: %s", qPrintable(file.fileName()), e.what());
      continue;
    }
    m_scales.push_back(std::make_unique<TScale>(TScale{file.fileName(), std::move(scale)}));
  }
  // scaleAt() depends on ascending dates. The sort is stable, so scales of the same date stay in
  // file-name order and the last name wins.
  std::stable_sort(m_scales.begin(), m_scales.end(),
                   [](const auto& a, const auto& b) { return a->Scale->GetDate() < b->Scale->GetDate(); });
}

// Takes the last scale that starts on or before the date: with scales from 1 April 2023 and 1
// April 2024, 1 January 2024 gets the one from 2023. A date before the first scale gives null.
const TFakeCalculator::TScale* TFakeCalculator::scaleAt(TDateTime date) const {
  const TScale* found = nullptr;
  for (const auto& scale : m_scales)
    if (scale->Scale->GetDate() <= date) found = scale.get();
  return found;
}

void TFakeCalculator::recordRequest(const QString& request) {
  if (!m_record) return;
  const QString folder = RequestsFolder(m_appDataPath);
  QDir().mkpath(folder);
  // Numbering goes on after the files already there: with 12 in the folder the next request
  // becomes 000013.json. They are counted only while nothing has been recorded yet.
  if (m_recorded == 0) m_recorded = int(QDir(folder).entryList(QDir::Files).size());
  QFile file(QDir(folder).filePath(QString::asprintf("%06d.json", ++m_recorded)));
  if (file.open(QIODevice::WriteOnly)) file.write(request.toUtf8());
}

TFakeAction TFakeCalculator::Initialise(const QString& settings) {
  m_appDataPath = member(readJson(settings.toUtf8()), "appDataPath");
  TFakeAction action;
  // With no folder the path stays empty, and Process refuses every request until an Initialise
  // succeeds in setting one.
  if (m_appDataPath.isEmpty()) {
    action.Text = QStringLiteral("No \"appDataPath\" in the settings");
    return action;
  }
  const json steer = control(m_appDataPath, QStringLiteral("initialise"));
  // Recording changes only when the control file mentions it; otherwise the setting stays as it
  // was.
  if (steer.is_object() && steer.contains("record")) m_record = steer.value("record", true);
  loadScales();
  action.Logs = logsOf(steer);
  // Put in front, so the start line precedes the lines the control file asks for.
  action.Logs.prepend(Format(u"Fake calculator started with %d fee scales", {int(m_scales.size())}));
  // The control file can replace "OK" with a text of its own.
  action.Text = steer.is_object() && steer.contains("initialise") ? member(steer, "initialise") : QStringLiteral("OK");
  return action;
}

TFakeAction TFakeCalculator::Process(const QString& request) {
  TFakeAction action;
  if (m_appDataPath.isEmpty()) {
    action.Text = errorText(QStringLiteral("The calculator has not been initialised"), QStringLiteral("EFakeCalculator"));
    return action;
  }
  // Recorded before the control file is followed, so a request that then stalls or ends the
  // calculator is on record as well.
  recordRequest(request);
  // A request that is not JSON has an empty service name. Control files limited to a service do
  // not match it, and answer() reports the bad request.
  const QString service = member(readJson(request.toUtf8()), "service");
  const json steer = control(m_appDataPath, service);
  action.Logs = logsOf(steer);
  // Without a control file this is empty, which leads to the normal answer in the last branch.
  const QString mode = member(steer, "mode");
  if (mode == QLatin1String("error")) {
    action.Text = errorText(member(steer, "message"), member(steer, "exception"));
  } else if (mode == QLatin1String("wrongType")) {
    // Every member the program reads, of another type than it expects.
    json parameters = json::object();
    parameters["total"] = "12.50";
    parameters["requiresApproval"] = "yes";
    parameters["treatments"] = json::object();
    parameters["found"] = 1;
    parameters["description"] = 7;
    parameters["fee"] = json::array();
    parameters["feeScales"] = "a.csv";
    parameters["feeInformation"] = json::array({1, 2});
    parameters["dates"] = json::array({"43282"});
    parameters["items"] = json::array({"0101"});
    action.Text = answerText(service, std::move(parameters));
  } else if (mode == QLatin1String("wrongResponseType")) {
    action.Text = answerText(QStringLiteral("somethingElse"), json::object());
  } else if (mode == QLatin1String("nonJson")) {
    action.Text = QStringLiteral("this is not JSON");
  } else if (mode == QLatin1String("answer")) {
    // Returned word for word, with no envelope around it.
    action.Text = member(steer, "answer");
  } else if (mode == QLatin1String("stall")) {
    action.What = TFakeAction::Stall;
    // The interval is kept from going below zero; without one in the control file it is 0.
    action.LogEveryMs = std::max(0, steer.value("logEveryMs", 0));
  } else if (mode == QLatin1String("exit")) {
    action.What = TFakeAction::Exit;
    action.ExitCode = steer.value("exitCode", 3);
  } else if (mode == QLatin1String("garbage")) {
    action.What = TFakeAction::Garbage;
  } else {
    action.Text = answer(service, request);
  }
  return action;
}

QString TFakeCalculator::answer(const QString& service, const QString& requestText) {
  const json request = readJson(requestText.toUtf8());
  if (!request.is_object()) return errorText(QStringLiteral("The request is not a JSON object"), QStringLiteral("EJsonError"));
  const json none = json::object();
  const auto found = request.find("parameters");
  // Refers into request, or to the local empty object when there are no parameters, so both must
  // outlive it. Absent parameters then read as their defaults.
  const json& parameters = found != request.end() && found->is_object() ? *found : none;

  if (service == QLatin1String("updateCache")) {
    // Picks up fee-scale files added or changed since Initialise.
    loadScales();
    return answerText(service, json::object());
  }
  if (service == QLatin1String("feeScaleDates")) {
    json dates = json::array();
    for (const auto& scale : m_scales) dates.push_back(scale->Scale->GetDate());
    json answer = json::object();
    answer["dates"] = std::move(dates);
    return answerText(service, std::move(answer));
  }
  if (service == QLatin1String("listMissingFeeFiles")) {
    const QString scales = QDir(m_appDataPath).filePath(QStringLiteral("FeeScales"));
    json answer = json::object();
    answer["feeScales"] = json::array();
    // The names come from the request and are tested against the FeeScales folder; the second list
    // is tested against its FeeInformation subfolder.
    for (const QString& name : missingIn(scales, parameters.value("feeScales", json::array())))
      answer["feeScales"].push_back(text(name));
    answer["feeInformation"] = json::array();
    for (const QString& name : missingIn(QDir(scales).filePath(QStringLiteral("FeeInformation")),
                                         parameters.value("feeInformation", json::array())))
      answer["feeInformation"].push_back(text(name));
    return answerText(service, std::move(answer));
  }

  const bool pricing = service == QLatin1String("pricing");
  const bool lookup = service == QLatin1String("lookupFeeCode");
  const bool feeScale = service == QLatin1String("getFeeScale");
  // The services below all need a fee scale, so an unknown one is refused before any date is
  // looked at.
  if (!pricing && !lookup && !feeScale)
    return errorText(Format(u"Unknown service \"%s\"", {service}), QStringLiteral("EArgumentException"));
  // getFeeScale calls its date "date"; the other two services send "acceptanceDate".
  const QString dateText = member(parameters, feeScale ? "date" : "acceptanceDate");
  const TDateTime date = dateOf(dateText);
  // An unreadable date and one before the first scale end in the same error, which quotes the text
  // as it was sent.
  const TScale* scale = date > 0 ? scaleAt(date) : nullptr;
  if (!scale)
    return errorText(Format(u"No fee scale for the date \"%s\"", {dateText}), QStringLiteral("EFeeScaleNotFound"));
  TFeeScale2& fees = *scale->Scale;
  // The line of an NHS code, or of a practice code.
  const auto lineOf = [&](const QString& code) {
    // The alternative code is tried first, so it wins where both kinds would match. Callers take a
    // negative result as an unknown code.
    const int32_t index = fees.IndexOfAlternativeCode(code);
    return index >= 0 ? index : fees.IndexOfCode(code);
  };
  QString category, code, nhsCode, description;
  double fee = 0, charge = 0;

  if (feeScale) {
    json items = json::array();
    for (int32_t i = 0; i < fees.FeeCount(); ++i) {
      fees.GetFeeDetails(i, 1, category, code, nhsCode, description, fee, charge);
      json item = json::object();
      item["dentist"] = fee;
      item["patient"] = charge;
      item["description"] = text(description);
      // Items are listed under the NHS code, or under the practice's own code where there is none.
      item["code"] = text(nhsCode.isEmpty() ? code : nhsCode);
      items.push_back(std::move(item));
    }
    json answer = json::object();
    answer["items"] = std::move(items);
    return answerText(service, std::move(answer));
  }
  if (lookup) {
    json answer = json::object();
    const int32_t line = lineOf(member(parameters, "code"));
    // For an unknown code "found" is false and the description and fee are left out of the answer.
    answer["found"] = line >= 0;
    if (line >= 0) {
      fees.GetFeeDetails(line, 1, category, code, nhsCode, description, fee, charge);
      answer["description"] = text(description);
      answer["fee"] = json::object();
      answer["fee"]["dentist"] = fee;
      answer["fee"]["patient"] = charge;
    }
    return answerText(service, std::move(answer));
  }

  // Pricing: one row per code, in the order the codes first come.
  struct TRow {
    // Totals for one code: Fee and Charge are sums over its items, and Teeth has an entry for each
    // item that names a tooth.
    QString Code, Description;
    int Count = 0;
    json Teeth = json::array();
    double Fee = 0, Charge = 0;
  };
  std::vector<TRow> rows;
  // The charting of the filled surfaces, in the order of the items.
  json chart = json::array();
  double totalFee = 0, totalCharge = 0;
  const json treatments = parameters.value("treatments", json::array());
  // Treatments that are not a list are passed over, which gives an answer with zero totals.
  if (treatments.is_array()) {
    for (const json& treatment : treatments) {
      const QString itemCode = member(treatment, "code").trimmed();
      const int32_t line = lineOf(itemCode);
      // Cleared for each item, or an unknown code would take over the figures of the item before
      // it. Such a code still gets a row, without description or fee.
      fee = charge = 0;
      description.clear();
      if (line >= 0) fees.GetFeeDetails(line, 1, category, code, nhsCode, description, fee, charge);
      // A free replacement costs the patient nothing, while the dentist's fee still counts.
      if (treatment.is_object() && treatment.value("freeReplacement", false)) charge = 0;
      auto row = std::find_if(rows.begin(), rows.end(), [&](const TRow& r) { return r.Code == itemCode; });
      // The iterator is taken from insert() because growing the vector can invalidate the old one.
      // The description is that of the code's first item.
      if (row == rows.end()) row = rows.insert(rows.end(), TRow{itemCode, description});
      ++row->Count;
      // 0 stands for no tooth; a tooth sent as text or as a fraction is treated the same way.
      const int tooth = treatment.is_object() && treatment.value("tooth", json()).is_number_integer()
                            ? treatment["tooth"].get<int>()
                            : 0;
      if (tooth != 0) row->Teeth.push_back(tooth);
      const QString surfaces = member(treatment, "surfaces");
      // Only an item with both a tooth and surfaces reaches the chart.
      if (tooth != 0 && !surfaces.isEmpty()) {
        json element = json::object();
        element["annotation"] = "Filling";
        element["tooth"] = tooth;
        element["surfaces"] = text(surfaces);
        element["material"] = "Amalgam";
        chart.push_back(std::move(element));
      }
      // Sums are kept unrounded and rounded once when the answer is written.
      row->Fee += fee;
      row->Charge += charge;
      totalFee += fee;
      totalCharge += charge;
    }
  }
  json answer = json::object();
  answer["total"] = json::object();
  answer["total"]["dentist"] = money(totalFee);
  // The maximum limits the total but not the rows: with a maximum of 400, rows of 300 and 150 give
  // a total of 400.
  answer["total"]["patient"] = money(std::min(totalCharge, fees.GetMaxPatientCharge()));
  // Approval is needed above the limit, not at it, and the unrounded sum is compared.
  answer["requiresApproval"] = totalFee > fees.GetPriorApproval();
  if (!parameters.value("totalOnly", false)) {
    json list = json::array();
    for (const TRow& row : rows) {
      json item = json::object();
      item["code"] = text(row.Code);
      item["description"] = text(row.Description);
      // The number of items is sent as a string: three fillings of one code give "3".
      item["qualifier"] = std::to_string(row.Count);
      item["teeth"] = row.Teeth;
      item["value"] = money(row.Fee);
      item["patient"] = money(row.Charge);
      list.push_back(std::move(item));
    }
    answer["treatments"] = std::move(list);
    // The chart and the calculator's errors come unless charting was declined.
    bool noCharting = false;
    // The options are a comma-separated list with spaces allowed around each name; the comparison
    // is case-sensitive.
    for (const QString& option : member(parameters, "options").split(u','))
      noCharting = noCharting || option.trimmed() == u"NoCharting";
    if (!noCharting) {
      answer["chart"] = std::move(chart);
      answer["errors"] = json::array();
    }
  }
  return answerText(service, std::move(answer));
}

// ---------------------------------------------------------------------------
// In process

QString TFakeCalculatorInterop::Initialise(const QString& settings, TJsonLogCallback log) {
  // Stored before the calculator starts, so that act() can deliver the start-up lines, and kept
  // for the later Process calls.
  m_log = std::move(log);
  return act(m_calculator.Initialise(settings));
}

QString TFakeCalculatorInterop::Process(const QString& request) { return act(m_calculator.Process(request)); }

QString TFakeCalculatorInterop::act(const TFakeAction& action) {
  // The lines go out before the switch, so a call that ends in an exception has still logged.
  if (m_log)
    for (const QString& line : action.Logs) m_log(line);
  // In process a stall does not wait and an exit does not end the program: both are thrown at once
  // as the error a caller would see.
  switch (action.What) {
    case TFakeAction::Stall:
      throw EComError(QStringLiteral("JSON services component did not answer (the fake calculator stalls)"));
    case TFakeAction::Exit:
      throw EComError(QStringLiteral("JSON services component ended during the call (the fake calculator exits)"));
    case TFakeAction::Garbage:
      throw EComError(QStringLiteral("JSON services component sent a bad frame (the fake calculator sends garbage)"));
    case TFakeAction::Answer:
      break;
  }
  return action.Text;
}
