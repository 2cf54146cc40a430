#pragma once
// Late-bound automation: an outside program's object reached by member names, as the
// class library's variant calls reach an IDispatch. The program is a child process
// that answers calls in the JSON services component's frames (platform/JsonInterop.h):
// each call is one request text naming the object, the kind of call, the member and
// the arguments, answered by one text with the result or the error (FORMAT.md beside
// this file, "Automation calls"). Object 0 is the object the program was started for;
// an object a call answers has the number the program gave it.

#include "platform/Exceptions.h"
#include "platform/JsonInterop.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QString>

#include <memory>

// An automation call the object refused: its message is the object's own text.
ARVALE_DECLARE_EXCEPTION(EOleException, Exception);

class TAutomationObject {
public:
  // The server's object number `object`; `name` is what errors call the program.
  TAutomationObject(std::shared_ptr<IJsonInterop> server, qint64 object, QString name);

  // A method call with its arguments; answers the result (null for none).
  QJsonValue Call(const QString& member, const QJsonArray& arguments = {});
  // Reads and writes a property.
  QJsonValue Get(const QString& member);
  void Set(const QString& member, const QJsonValue& value);
  // An object a call answered ({"object": n}). EOleException for any other value.
  TAutomationObject ObjectOf(const QJsonValue& value, const QString& member) const;

  qint64 Number() const { return m_object; }
  const std::shared_ptr<IJsonInterop>& Server() const { return m_server; }

private:
  QJsonValue invoke(const char* kind, const QString& member, const QJsonArray& arguments);

  std::shared_ptr<IJsonInterop> m_server;
  qint64 m_object;
  QString m_name;
};
