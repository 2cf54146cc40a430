// arvale-feescale: reads a fee-scale file into a new fee scale, runs the steps after
// reading (not with --raw), merges a second file into it, saves it, and prints it as
// JSON:
//   {"date": "yyyy-mm-dd" or null, "max_patient_charge": n, "prior_approval": n,
//    "lines": [{"text": the line, "fields": [its comma-separated fields]}, ...]}
// On an error the message goes to standard error, nothing to standard output, and the
// exit code is 2.
//
//   arvale-feescale [--raw] [--merge FILE2] [--save OUT] FILE

#include "model/FeeScales2.h"

#include <QCoreApplication>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

namespace {

int usage() {
  std::fputs("usage: arvale-feescale [--raw] [--merge FILE2] [--save OUT] FILE\n", stderr);
  return 2;
}

nlohmann::ordered_json toJson(TFeeScale2& scale) {
  nlohmann::ordered_json json;
  json["date"] = scale.GetDate() == 0 ? nlohmann::ordered_json()
                                      : nlohmann::ordered_json(FormatDateTime(u"yyyy-mm-dd", scale.GetDate()).toStdString());
  json["max_patient_charge"] = scale.GetMaxPatientCharge();
  json["prior_approval"] = scale.GetPriorApproval();
  nlohmann::ordered_json lines = nlohmann::ordered_json::array();
  for (const QString& text : scale.GetFees().ToStringList()) {
    TCommaStrings fields;
    fields.SetCommaText(text);
    nlohmann::ordered_json line;
    line["text"] = text.toStdString();
    line["fields"] = nlohmann::ordered_json::array();
    for (const QString& field : fields) line["fields"].push_back(field.toStdString());
    lines.push_back(std::move(line));
  }
  json["lines"] = std::move(lines);
  return json;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  bool raw = false;
  QString merge, save, file;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    if (arg == QLatin1String("--raw")) {
      raw = true;
    } else if (arg == QLatin1String("--merge") && i + 1 < args.size()) {
      merge = args[++i];
    } else if (arg == QLatin1String("--save") && i + 1 < args.size()) {
      save = args[++i];
    } else if (!arg.startsWith(QLatin1String("--")) && file.isEmpty()) {
      file = arg;
    } else {
      return usage();
    }
  }
  if (file.isEmpty()) return usage();

  std::string text;
  try {
    auto scale = std::make_shared<TFeeScale2>();
    scale->LoadFromFile(file, false);
    if (!raw) scale->Loaded();
    if (!merge.isEmpty()) scale->LoadFromFile(merge, true);
    if (!save.isEmpty()) scale->SaveToFile(save);
    text = toJson(*scale).dump(2) + "\n";
  } catch (const Exception& e) {
    std::fprintf(stderr, "arvale-feescale: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "arvale-feescale: %s\n", e.what());
    return 2;
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fputs("arvale-feescale: cannot write the output\n", stderr);
    return 2;
  }
  return 0;
}
