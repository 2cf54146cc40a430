#pragma once
// The base of every EDI transport: it holds the log callback the EDI processor gives
// it and passes lines to it.

#include <QString>

#include <functional>

// Receives one log line; may be called on the worker thread of an EDI run.
using TLogCallback = std::function<void(const QString& text)>;

class TLogger {
public:
  explicit TLogger(TLogCallback log = {});
  virtual ~TLogger();

  // Passes the text to the callback when one is set; nothing otherwise.
  void Log(const QString& text) const;
  void SetLogCallback(TLogCallback log) { m_log = std::move(log); }

private:
  TLogCallback m_log;
};
