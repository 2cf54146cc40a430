#pragma once
// The automation harness: an outside test driver sets up a known state in the running
// program and prepares claims through JSON commands (FORMAT-Automation.md beside this
// file). The interfaces, the command base class and the way command classes are named.

#include "model/decl/EdiExceptions.h"
#include "store/JsonSerialization.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Takes a command text and answers the response text.
using TAutomationCallback = std::function<QString(const QString& command)>;

class IAutomationServer {
public:
  virtual ~IAutomationServer() = default;
  virtual void Start(TAutomationCallback callback) = 0;
  virtual void Stop() = 0;
};

class IAutomationController {
public:
  virtual ~IAutomationController() = default;
  // The request text in, the response text out; never raises an Exception.
  virtual QString ExecuteCommand(const QString& command) = 0;
};

class IAutomationCommand {
public:
  virtual ~IAutomationCommand() = default;
  // The result, or none for a command that answers "OK".
  virtual void Execute(const QString& commandName, const TJsonValue& data, std::optional<TJsonValue>& result) = 0;
};

// A command class: its name as the program reports it and how to make one.
struct TAutomationCommandClass {
  QString ClassName;
  std::function<std::shared_ptr<IAutomationCommand>()> Create;
};

// The base of every command: Execute raises until a class overrides it.
class TAutomationCommand : public IAutomationCommand {
public:
  void Execute(const QString& commandName, const TJsonValue& data, std::optional<TJsonValue>& result) override;
  virtual QString ClassName() const { return QStringLiteral("TAutomationCommand"); }
};

// The class of a command type that has `static QString StaticClassName()`.
template <class TCommand> TAutomationCommandClass AutomationCommandClass() {
  return {TCommand::StaticClassName(), [] { return std::static_pointer_cast<IAutomationCommand>(std::make_shared<TCommand>()); }};
}

class IAutomationCommandFactory {
public:
  virtual ~IAutomationCommandFactory() = default;
  virtual void RegisterCommand(const QString& name, const TAutomationCommandClass& commandClass) = 0;
  // Registers under the class name less a trailing "Command" and a leading "T".
  virtual void Register(const TAutomationCommandClass& commandClass) = 0;
  virtual void RegisterClasses(const std::vector<TAutomationCommandClass>& classes) = 0;
  // The class registered under the name (any case), or none.
  virtual std::optional<TAutomationCommandClass> FindCommandClass(const QString& name) const = 0;
};
