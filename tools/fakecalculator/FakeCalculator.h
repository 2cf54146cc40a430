#pragma once
// A stand-in for the NHS fee calculator behind the JSON services component, for tests,
// benchmarks and running the program here. It prices from the fee-scale files in
// <appDataPath>/FeeScales (each file's date from its first line; a course is priced
// from the newest file dated on or before its acceptance date, fee type 1), answers
// the six services the program asks for, and reloads its fee scales only when asked
// ("updateCache"). Every request is recorded, and a control file makes it misbehave.
// FORMAT.md beside this file describes the answers, the record and the control file.

#include "platform/JsonInterop.h"
#include "platform/SysUtils.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class IFeeScale2;

// What the calculator does with one call.
struct TFakeAction {
  enum Kind { Answer, Stall, Exit, Garbage };
  Kind What = Answer;
  QString Text;       // the answer
  QStringList Logs;   // log texts sent before it
  int ExitCode = 3;
};

class TFakeCalculator {
public:
  TFakeCalculator();
  ~TFakeCalculator();

  TFakeAction Initialise(const QString& settings);
  TFakeAction Process(const QString& request);

  // The folders and files it keeps under the application-data folder.
  static QString ControlFile(const QString& appDataPath);
  static QString RequestsFolder(const QString& appDataPath);

  // Whether requests are written to the record (on unless the control file says
  // "record": false when the calculator starts).
  bool Recording() const { return m_record; }

private:
  struct TScale;
  void loadScales();
  const TScale* scaleAt(TDateTime date) const;
  void recordRequest(const QString& request);
  QString answer(const QString& service, const QString& request);

  QString m_appDataPath;
  bool m_record = true;
  int m_recorded = 0;
  std::vector<std::unique_ptr<TScale>> m_scales;  // by date
};

// The calculator inside the calling process: stalls, exits and garbage frames become
// the EComError that the process binding would raise.
class TFakeCalculatorInterop : public IJsonInterop {
public:
  QString Initialise(const QString& settings, TJsonLogCallback log) override;
  QString Process(const QString& request) override;

private:
  QString act(const TFakeAction& action);

  TFakeCalculator m_calculator;
  TJsonLogCallback m_log;
};
