/*
 * Keeps the command table and the preferences hook behind one mutex, each built at first use.
 * Callers get copies, so an opener runs after the lock is released and may itself register
 * commands without a deadlock.
 */
#include "shell/MainCommands.h"

#include <QHash>

#include <mutex>

namespace {

std::mutex g_mutex;

QHash<QString, TMainCommand>& commands() {
  static QHash<QString, TMainCommand> table;
  return table;
}

TPreferencesPreparation& preparation() {
  static TPreferencesPreparation prepare;
  return prepare;
}

}  // namespace

TMainCommand RegisterMainCommand(const QString& handler, TMainCommand command) {
  std::lock_guard lock(g_mutex);
  // Read before the table changes; an unknown handler gives an empty function.
  TMainCommand previous = commands().value(handler);
  if (command)
    commands().insert(handler, std::move(command));
  else
    commands().remove(handler);
  return previous;
}

TMainCommand MainCommand(const QString& handler) {
  std::lock_guard lock(g_mutex);
  return commands().value(handler);
}

TPreferencesPreparation SetPreferencesPreparation(TPreferencesPreparation prepare) {
  std::lock_guard lock(g_mutex);
  return std::exchange(preparation(), std::move(prepare));
}

TPreferencesPreparation PreferencesPreparation() {
  std::lock_guard lock(g_mutex);
  return preparation();
}
