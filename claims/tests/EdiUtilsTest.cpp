// The EDI computer: which computer it is, making this one it, and the confirmation
// window, with the program, the connection and the save replaced.

#include "claims/EdiComputerConfirmFrm.h"
#include "claims/EdiUtils.h"
#include "model/testsupport/FakeMediator.h"
#include "platform/Exceptions.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "shell/Preferences.h"

#include <QPushButton>

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using testsupport::ScopedUserInteraction;

// The hooks read the fields of this fixture each time they are called, so a test changes the
// situation by assigning a field, even between two calls.
class EdiComputerTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Copied before anything is replaced, because the hooks are shared by the whole program.
    m_savedHooks = TEdiUtils::Hooks();
    m_previousMediator = SetMediator(mediator);
    TEdiUtils::THooks& hooks = TEdiUtils::Hooks();
    hooks.IsClientProgram = [this] { return client; };
    hooks.EdiTransport = [this] { return transport; };
    hooks.ServerAddress = [this] { return serverAddress; };
    hooks.LocalIPAddress = [this] { return localAddress; };
    // Notes the address held at the moment of saving, which shows whether it was stored before the
    // save. The count goes up before the failure is thrown, so a failed save still counts as one
    // attempt.
    hooks.SavePracticePreferences = [this] {
      ++saves;
      savedAddress = mediator->prefs->GetEdiMachineIpAddress();
      if (saveFails) throw EArvaleError("Disk full");
    };
  }
  // The replaced hooks capture this fixture and would refer to a destroyed object if they stayed
  // in place for the next test.
  void TearDown() override {
    TEdiUtils::Hooks() = m_savedHooks;
    SetMediator(m_previousMediator);
  }

  std::shared_ptr<testsupport::TFakeMediator> mediator = std::make_shared<testsupport::TFakeMediator>();
  ScopedUserInteraction ui;
  bool client = true;
  TEdiTransport transport = TEdiTransport::etN3;
  QString serverAddress = "192.168.1.2";
  QString localAddress = "192.168.1.20";
  int saves = 0;
  QString savedAddress;
  bool saveFails = false;

private:
  TEdiUtils::THooks m_savedHooks;
  std::shared_ptr<IMediator> m_previousMediator;
};

TEST_F(EdiComputerTest, WhichComputerSendsTheClaims) {
  struct Case {
    const char* what;
    bool client;
    TEdiTransport transport;
    QString stored;  // EdiMachineIpAddress
    QString server;
    QString local;
    bool expected;
  };
  // The full program and the eDental transport answer yes whatever is stored. Otherwise the stored
  // address decides, with loopback counting as this computer. The server's address is used only
  // when none is stored: "another's address" is false although the server is 10.0.0.5. Two empty
  // addresses are not a match.
  const Case cases[] = {
      {"full program", false, TEdiTransport::etN3, "10.0.0.9", "", "10.0.0.5", true},
      {"eDental", true, TEdiTransport::etEDental, "10.0.0.9", "", "10.0.0.5", true},
      {"this computer's address", true, TEdiTransport::etN3, "10.0.0.5", "10.0.0.1", "10.0.0.5", true},
      {"another's address", true, TEdiTransport::etN3, "10.0.0.9", "10.0.0.5", "10.0.0.5", false},
      {"loopback", true, TEdiTransport::etGlobalCrossing, "127.0.0.1", "10.0.0.1", "10.0.0.5", true},
      {"none stored: the server is this computer", true, TEdiTransport::etN3, "", "10.0.0.5", "10.0.0.5", true},
      {"none stored: the server is another", true, TEdiTransport::etN3, "", "10.0.0.1", "10.0.0.5", false},
      {"no address anywhere", true, TEdiTransport::etN3, "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client = c.client;
    transport = c.transport;
    mediator->prefs->SetEdiMachineIpAddress(c.stored);
    serverAddress = c.server;
    localAddress = c.local;
    EXPECT_EQ(TEdiUtils::IsEdiComputer(), c.expected);
  }
}

TEST_F(EdiComputerTest, SettingThisComputerStoresItsAddressAndSaves) {
  mediator->prefs->SetEdiMachineIpAddress("192.168.1.9");
  // Makes sure that the answer is no beforehand, so the yes at the end comes from the call.
  EXPECT_FALSE(TEdiUtils::IsEdiComputer());
  TEdiUtils::SetThisMachineAsEdiComputer();
  EXPECT_EQ(saves, 1);
  // The new address was already in the preferences when the save ran.
  EXPECT_EQ(savedAddress, "192.168.1.20");
  EXPECT_EQ(ui->messageTexts(), QStringList{"This machine has now been set as the EDI computer."});
  EXPECT_EQ(ui->messages.front().kind, MessageKind::Information);
  EXPECT_TRUE(TEdiUtils::IsEdiComputer());
}

TEST_F(EdiComputerTest, NoAddressOrAFailedSaveLeavesTheOldComputer) {
  mediator->prefs->SetEdiMachineIpAddress("192.168.1.9");
  localAddress = "";
  // Without a local address the call fails before it touches the preferences or tries to save.
  EXPECT_THROW(TEdiUtils::SetThisMachineAsEdiComputer(), EArvaleError);
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(mediator->prefs->GetEdiMachineIpAddress(), "192.168.1.9");

  localAddress = "192.168.1.20";
  saveFails = true;
  EXPECT_THROW(TEdiUtils::SetThisMachineAsEdiComputer(), EArvaleError);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(mediator->prefs->GetEdiMachineIpAddress(), "192.168.1.9");
  // Covers both failures: the message that the machine has been set must not appear for either.
  EXPECT_TRUE(ui->messages.empty());
}

TEST_F(EdiComputerTest, ConfirmationWindowAndThePhrase) {
  const QString mistyped = "You did not type A UQQUMQB into the box. The operation has been cancelled.";
  struct Case {
    const char* what;
    int result;
    QString typed;
    QString error;
    int saves;
  };
  // Capitals do not matter but blanks do. Cancelling comes before the phrase: with the right text
  // typed, it still neither saves nor raises an error.
  const Case cases[] = {
      {"cancelled", QDialog::Rejected, "A UQQUMQB", "", 0},
      {"as shown", QDialog::Accepted, "A UQQUMQB", "", 1},
      {"lower case", QDialog::Accepted, "a uqqumqb", "", 1},
      {"mistyped", QDialog::Accepted, "A UQQUMQ", mistyped, 0},
      {"blanks around it are not trimmed", QDialog::Accepted, " A UQQUMQB", mistyped, 0},
      {"empty", QDialog::Accepted, "", mistyped, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture, so the count and the address are reset or an earlier success
    // would show up in a later case.
    saves = 0;
    mediator->prefs->SetEdiMachineIpAddress("192.168.1.9");
    // Stands in for showing the window: it checks the texts, types the phrase and returns the
    // result that the user's button would give. The cast relies on the confirmation window being
    // the only dialog passed here.
    auto run = [&](QDialog& dialog) {
      auto& form = static_cast<TEdiComputerConfirmForm&>(dialog);
      EXPECT_EQ(form.windowTitle(), "EDI Computer");
      EXPECT_EQ(form.InstructionLabel()->text(), "Please type A UQQUMQB into the box below to confirm");
      form.PhraseEdit()->setText(c.typed);
      EXPECT_EQ(form.GetText(), c.typed);
      return c.result;
    };
    if (c.error.isEmpty()) {
      ConfirmThisMachineAsEdiComputer(run);
    } else {
      try {
        ConfirmThisMachineAsEdiComputer(run);
        // Reached only if nothing was thrown. It records a failure without throwing, so the
        // handler below does not take it.
        ADD_FAILURE() << "no error";
      } catch (const EArvaleError& e) {
        EXPECT_EQ(e.message(), c.error);
      }
    }
    EXPECT_EQ(saves, c.saves);
    EXPECT_EQ(mediator->prefs->GetEdiMachineIpAddress(), c.saves ? "192.168.1.20" : "192.168.1.9");
  }
}

TEST_F(EdiComputerTest, ThePreferencesWindowsLine) {
  struct Case {
    const char* what;
    bool client;
    TEdiTransport transport;
    QString stored;
    bool shown;
    bool enabled;
  };
  // The line is hidden for eDental. The button can be pressed only in a client whose claims are
  // sent by another computer; in the other visible cases there is nothing to change.
  const Case cases[] = {
      {"eDental", true, TEdiTransport::etEDental, "", false, false},
      {"full program", false, TEdiTransport::etN3, "10.9.9.9", true, false},
      {"client, this computer", true, TEdiTransport::etN3, "192.168.1.20", true, false},
      {"client, another computer", true, TEdiTransport::etN3, "192.168.1.9", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client = c.client;
    transport = c.transport;
    mediator->prefs->SetEdiMachineIpAddress(c.stored);
    TPreferencesForm form;
    form.CurrentPracticePreferences = [this] { return mediator->prefs; };
    PrepareEdiComputerLine(form);
    // The form is never shown, so isVisible would be false in every case. isVisibleTo tells
    // whether the button would appear along with the form.
    EXPECT_EQ(form.EdiMachineBtn()->isVisibleTo(&form), c.shown);
    if (c.shown) {
      EXPECT_EQ(form.EdiMachineBtn()->isEnabled(), c.enabled);
    }
  }
}

}  // namespace
