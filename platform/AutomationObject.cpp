/*
 * Turns member calls into JSON request texts and the answers back into values. Call, Get and Set
 * differ in the kind word and the arguments they give invoke, which makes one round trip through
 * the shared server. ObjectOf wraps an object number from an answer in a new proxy on the same
 * server.
 */
#include "platform/AutomationObject.h"

#include "platform/SysUtils.h"

#include <QJsonDocument>
#include <QJsonObject>

TAutomationObject::TAutomationObject(std::shared_ptr<IJsonInterop> server, qint64 object, QString name)
    : m_server(std::move(server)), m_object(object), m_name(std::move(name)) {}

QJsonValue TAutomationObject::Call(const QString& member, const QJsonArray& arguments) {
  return invoke("call", member, arguments);
}

QJsonValue TAutomationObject::Get(const QString& member) { return invoke("get", member, {}); }

void TAutomationObject::Set(const QString& member, const QJsonValue& value) { invoke("put", member, {value}); }

TAutomationObject TAutomationObject::ObjectOf(const QJsonValue& value, const QString& member) const {
  const QJsonValue number = value.toObject().value(QStringLiteral("object"));
  // toObject answers an empty object for any other value, so one test covers both failures:
  // {"object": 7} gives a proxy for 7, while a bare 7 or {"object": "7"} raises.
  if (!value.isObject() || !number.isDouble())
    throw EOleException(Format(u"%s.%s is not an object", {m_name, member}));
  return TAutomationObject(m_server, qint64(number.toDouble()), m_name);
}

QJsonValue TAutomationObject::invoke(const char* kind, const QString& member, const QJsonArray& arguments) {
  QJsonObject request;
  request.insert(QStringLiteral("object"), m_object);
  request.insert(QStringLiteral("invoke"), QString::fromLatin1(kind));
  request.insert(QStringLiteral("member"), member);
  request.insert(QStringLiteral("args"), arguments);
  const QString response = m_server->Process(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
  QJsonParseError error{};
  const QJsonDocument answer = QJsonDocument::fromJson(response.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !answer.isObject())
    throw EComError(Format(u"%s answered %s with what cannot be read: %s", {m_name, member, response.left(200)}));
  const QJsonObject fields = answer.object();
  // Looked for before the result, so an answer that carries both raises.
  if (fields.contains(QStringLiteral("error")))
    throw EOleException(fields.value(QStringLiteral("error")).toString());
  // Tests for the key, not the value: a null result is a valid answer, a missing one is not.
  if (!fields.contains(QStringLiteral("result")))
    throw EComError(Format(u"%s answered %s without a result", {m_name, member}));
  return fields.value(QStringLiteral("result"));
}
