/*
 * Answers interaction calls without showing anything, and keeps what was asked so that a test can
 * inspect it afterwards. A scoped object creates a fake, registers it and gives access to it
 * through the arrow operator, so a test can queue answers before the code runs and read the
 * records after it. Progress records are shared between the fake and the window, and so outlast
 * the window. Nothing is locked, so calls and inspection must not overlap across threads.
 */
#pragma once
// Recording fakes of the user-interaction interfaces. Register them for a test with
// the Scoped... helpers; they restore what was registered before.

#include "platform/UserInteraction.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

namespace testsupport {

struct RecordedMessage {
  QString text;
  QString caption;
  MessageKind kind;
  MessageButtons buttons;
};

// What a fake progress window saw, kept after the window is gone.
struct RecordedProgress {
  QString caption;
  int min = 0, max = 100, position = 0;
  int steps = 0;
  std::vector<int> positions;  // every position set or stepped to, in order
  bool closed = false;
};

// Results are plain public fields, which a test sets beforehand or reads afterwards.
class FakeUserInteraction : public IUserInteraction {
public:
  // Answers to give, in order; when none is queued the first of Ok, Yes, Retry,
  // Ignore, No, Cancel, Abort that the box offers.
  std::deque<MessageButton> answers;
  std::vector<RecordedMessage> messages;
  std::vector<std::shared_ptr<RecordedProgress>> progressWindows;
  ModifierKeys modifiers = ModifierKey::None;
  // Depth is the number of busy sections open now and returns to 0 when they balance; busyCalls
  // counts each beginning and never goes down.
  int busyDepth = 0;
  int busyCalls = 0;

  MessageButton ShowMessageBox(const QString& text, const QString& caption, MessageKind kind,
                               MessageButtons buttons) override {
    messages.push_back({text, caption, kind, buttons});
    // A queued answer is used up and returned as it stands, without checking that the box offers
    // that button.
    if (!answers.empty()) {
      MessageButton answer = answers.front();
      answers.pop_front();
      return answer;
    }
    // The list order decides, not the flag values: a box with Abort, Retry and Ignore gives Retry.
    for (MessageButton b : {MessageButton::Ok, MessageButton::Yes, MessageButton::Retry, MessageButton::Ignore,
                            MessageButton::No, MessageButton::Cancel, MessageButton::Abort})
      if (buttons.testFlag(b)) return b;
    return MessageButton::None;
  }

  std::unique_ptr<IProgressWindow> CreateProgressWindow(const QString& caption) override {
    // Held by both the list and the window, so the test can still read it once the caller has
    // destroyed the window.
    auto record = std::make_shared<RecordedProgress>();
    record->caption = caption;
    progressWindows.push_back(record);
    return std::make_unique<Progress>(record);
  }

  ModifierKeys HeldModifierKeys() override { return modifiers; }
  void BeginBusy() override {
    ++busyDepth;
    ++busyCalls;
  }
  void EndBusy() override { --busyDepth; }

  QStringList messageTexts() const {
    QStringList texts;
    for (const RecordedMessage& m : messages) texts << m.text;
    return texts;
  }

private:
  class Progress : public IProgressWindow {
  public:
    explicit Progress(std::shared_ptr<RecordedProgress> record) : m_record(std::move(record)) {}
    // Destruction is what counts as closing; the interface calls below leave the flag alone.
    ~Progress() override { m_record->closed = true; }
    void SetCaption(const QString& caption) override { m_record->caption = caption; }
    void SetMin(int value) override { m_record->min = value; }
    void SetMax(int value) override { m_record->max = value; }
    int GetMax() const override { return m_record->max; }
    // The value is stored as given, without limiting it to min and max.
    void SetPosition(int value) override {
      m_record->position = value;
      m_record->positions.push_back(value);
    }
    int GetPosition() const override { return m_record->position; }
    void StepIt() override {
      ++m_record->steps;
      // Goes through SetPosition so that the step also lands in `positions`: from 2 it adds 3.
      SetPosition(m_record->position + 1);
    }

  private:
    std::shared_ptr<RecordedProgress> m_record;
  };
};

class FakeShellOpen : public IShellOpen {
public:
  QStringList opened;
  bool result = true;
  QStringList handledSchemes = {"mailto"};
  bool Open(const QString& pathOrUrl) override {
    // Recorded even when `result` is set to false, so a test of a failed open can still see what
    // was asked for.
    opened << pathOrUrl;
    return result;
  }
  // The comparison is case-sensitive: "mailto" matches, "MAILTO" does not.
  bool HandlesScheme(const QString& scheme) override { return handledSchemes.contains(scheme); }
};

// Registers a fresh fake for the lifetime of this object.
class ScopedUserInteraction {
public:
  // Setting returns the object registered until now, which is kept for the destructor. `fake` must
  // stay declared before m_previous, since members are initialised in that order and the second
  // uses the first.
  ScopedUserInteraction() : fake(std::make_shared<FakeUserInteraction>()), m_previous(UserInteraction::set(fake)) {}
  // Nested scopes must end in reverse order, as blocks do, or an older registration would replace
  // a newer one.
  ~ScopedUserInteraction() { UserInteraction::set(m_previous); }
  FakeUserInteraction* operator->() const { return fake.get(); }
  std::shared_ptr<FakeUserInteraction> fake;

private:
  std::shared_ptr<IUserInteraction> m_previous;
};

class ScopedShellOpen {
public:
  // Relies on the same member order as ScopedUserInteraction: the fake must exist before it is
  // registered.
  ScopedShellOpen() : fake(std::make_shared<FakeShellOpen>()), m_previous(ShellOpen::set(fake)) {}
  ~ScopedShellOpen() { ShellOpen::set(m_previous); }
  FakeShellOpen* operator->() const { return fake.get(); }
  std::shared_ptr<FakeShellOpen> fake;

private:
  std::shared_ptr<IShellOpen> m_previous;
};

}  // namespace testsupport
