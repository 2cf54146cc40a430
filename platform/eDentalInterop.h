#pragma once
// The eDental interop adapter: the outside component through which every eDental
// request goes out as one JSON text and whose answers come back later, one JSON text
// each, through the callback given to Initialize, on the adapter's own threads at any
// time. IEDentalInterop is what the program calls; a child-process binding and the
// tests' in-process fake implement it.

#include "platform/JsonInterop.h"  // EComError

#include <QString>

#include <functional>
#include <optional>

// Receives one answer text; called on any thread, at any time.
using TEDentalCallback = std::function<void(const QString& text)>;

class IEDentalInterop {
public:
  virtual ~IEDentalInterop() = default;
  // Hands the adapter the practice data document and the receiver of its answers.
  // EComError when the call fails.
  virtual void Initialize(const QString& practiceData, TEDentalCallback callback) = 0;
  // Passes one request text on: none when the adapter accepted it (its answer comes
  // later through the callback), else the adapter's reason for refusing it.
  // EComError when the call fails.
  virtual std::optional<QString> Send(const QString& request) = 0;
  // A request answered at once with the result text. EComError when the call fails.
  virtual QString FunctionRequest(const QString& request) = 0;
};
