#pragma once
// An in-process eDental interop adapter for tests: it records what it is given,
// refuses a request on demand with a reason, and calls back with answers from
// whatever thread the test answers on (AnswerFromThreads starts its own threads).
// The transport owns the adapter; the test keeps the shared record.

#include "platform/eDentalInterop.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace testsupport {

class FakeEDentalInterop : public IEDentalInterop {
public:
  struct Record {
    std::mutex lock;
    QString practiceData;
    TEDentalCallback callback;
    QStringList sent;
    QStringList functionRequests;
    std::optional<QString> refuseWith;  // the next Send is refused with this reason
    bool failCalls = false;             // every call raises EComError
    bool released = false;

    QStringList Sent() {
      std::lock_guard<std::mutex> guard(lock);
      return sent;
    }
    // Calls back with the answer on the calling thread, as the adapter's threads do.
    void Answer(const QString& text) {
      TEDentalCallback cb;
      {
        std::lock_guard<std::mutex> guard(lock);
        cb = callback;
      }
      if (cb) cb(text);
    }
    // Each list of answers from a thread of its own, in its order; joined before return.
    void AnswerFromThreads(const std::vector<QStringList>& perThread) {
      std::vector<std::thread> threads;
      for (const QStringList& answers : perThread)
        threads.emplace_back([this, answers] {
          for (const QString& answer : answers) Answer(answer);
        });
      for (std::thread& thread : threads) thread.join();
    }
  };

  explicit FakeEDentalInterop(std::shared_ptr<Record> record) : m_record(std::move(record)) {}
  ~FakeEDentalInterop() override {
    std::lock_guard<std::mutex> guard(m_record->lock);
    m_record->released = true;
  }

  void Initialize(const QString& practiceData, TEDentalCallback callback) override {
    std::lock_guard<std::mutex> guard(m_record->lock);
    if (m_record->failCalls) throw EComError(QStringLiteral("The eDental adapter failed"));
    m_record->practiceData = practiceData;
    m_record->callback = std::move(callback);
  }
  std::optional<QString> Send(const QString& request) override {
    std::lock_guard<std::mutex> guard(m_record->lock);
    if (m_record->failCalls) throw EComError(QStringLiteral("The eDental adapter failed"));
    if (m_record->refuseWith) {
      std::optional<QString> reason = std::move(m_record->refuseWith);
      m_record->refuseWith.reset();
      return reason;
    }
    m_record->sent << request;
    return std::nullopt;
  }
  QString FunctionRequest(const QString& request) override {
    std::lock_guard<std::mutex> guard(m_record->lock);
    if (m_record->failCalls) throw EComError(QStringLiteral("The eDental adapter failed"));
    m_record->functionRequests << request;
    return QStringLiteral("{\"result\":\"OK\"}");
  }

private:
  std::shared_ptr<Record> m_record;
};

}  // namespace testsupport
