#pragma once
// For the tests of the JSON services and the pricing services: a component that
// answers canned texts and records what it was asked.

#include "platform/JsonInterop.h"

#include <QStringList>

#include <deque>

namespace modeltest {

// A component that answers each request with the next canned text.
class CannedInterop : public IJsonInterop {
public:
  std::deque<QString> answers;
  QStringList requests;
  QString initialiseAnswer = QStringLiteral("OK");
  QString settings;
  TJsonLogCallback log;

  QString Initialise(const QString& text, TJsonLogCallback callback) override {
    settings = text;
    log = std::move(callback);
    return initialiseAnswer;
  }
  QString Process(const QString& request) override {
    requests << request;
    if (answers.empty()) throw EComError(QStringLiteral("no answer left"));
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

}  // namespace modeltest
