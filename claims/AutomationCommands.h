#pragma once
// The commands of the automation harness: each puts the running program into a known
// state for the accreditation driver (a test data file, the practice, its staff and
// patients) or prepares a claim. They work on the data server and the mediator's
// cached objects, on the main thread.

#include "claims/AutomationIntf.h"

#include <vector>

#define ARVALE_AUTOMATION_COMMAND(Name)                                                        \
  class Name : public TAutomationCommand {                                                     \
  public:                                                                                      \
    static QString StaticClassName() { return QStringLiteral(#Name); }                        \
    QString ClassName() const override { return StaticClassName(); }                         \
    void Execute(const QString& commandName, const TJsonValue& data,                          \
                 std::optional<TJsonValue>& result) override;                                  \
  }

ARVALE_AUTOMATION_COMMAND(TEchoCommand);
ARVALE_AUTOMATION_COMMAND(TUseTestFileCommand);
ARVALE_AUTOMATION_COMMAND(TSetUpPracticeCommand);
ARVALE_AUTOMATION_COMMAND(TSetUpUsersCommand);
ARVALE_AUTOMATION_COMMAND(TSetUpPatientsCommand);
ARVALE_AUTOMATION_COMMAND(TPrepareClaimCommand);
ARVALE_AUTOMATION_COMMAND(TSetUpAccreditationPatientCommand);

namespace Automation {

// The seven command classes in the order the controller registers them.
std::vector<TAutomationCommandClass> CommandClasses();

// The ID of the first visible dentist of the mediator's staff, looked up on first
// need and kept until a data file is switched; EAutomationError "No visible dentists
// found." when there is none.
int32_t DefaultDentist();
// Forgets the default dentist (a data file was switched).
void ForgetDefaultDentist();

// Where the commands note what they did beside the debug log (the testing window's
// memo); empty: nowhere.
using TMemoSink = std::function<void(const QString& line)>;
void SetMemoSink(TMemoSink sink);
// A line of what a command did, in the memo or the debug log (as a warning when
// `warning`), shown as requests are: on one line, cut past MaxShownText characters
// with the bytes left out named, PINs masked (ShownText). A command's texts come from
// the driver and may be of any length.
void Memo(const QString& line);
void Log(const QString& line, bool warning = false);

}  // namespace Automation
