#pragma once
// Sending one text message, and the gateway's answer to it.

#include "store/DataObjects.h"

#include <QString>

#include <cstdint>
#include <memory>

class ISmsSendResult : public virtual IInterface {
public:
  virtual int32_t GetCredits() const = 0;
  virtual int32_t GetMessageId() const = 0;
  virtual QString GetStatus() const = 0;
  virtual int32_t GetStatusId() const = 0;
  virtual bool GetSuccess() const = 0;
  virtual QString GetErrors() const = 0;
};

class ISmsSender : public virtual IInterface {
public:
  // The gateway's answer; raises EPatientCommsError when it refused the message, and
  // lets transport, JSON and number-conversion errors through.
  virtual std::shared_ptr<IInterface> Send(const QString& mobileNumber, const QString& message) = 0;
  // The credits of an answer of Send; 0 for none or for an object of another kind.
  virtual int32_t GetCredits(const std::shared_ptr<IInterface>& reply) = 0;
};
