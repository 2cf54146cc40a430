// The Charting page in the client program: its layouts are saved and deleted through
// the proxy to the network data server stand-in (arvale-server on 127.0.0.1).

#include "dataserver/ProxyServer.h"
#include "dataserver/WinsockTransport.h"
#include "model/ChartButtons.h"
#include "patient/ChartingFrm.h"
#include "platform/ApplicationException.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#ifdef ARVALE_SERVER_TOOL

namespace {

// Each test gets its own server process and its own proxy. The proxy is also installed as the data
// server, so the page and the test's direct calls work through the same object.
class ChartingProxyTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    RegisterTarvisServerClasses();
    RegisterChartButtonClass(QStringLiteral("Treatment button"), TTreatmentButton::StaticClass());
    QDir().mkpath(path("stand-in/Server"));
    m_server.setProgram(QStringLiteral(ARVALE_SERVER_TOOL));
    // The port is not fixed here: the first line the server prints gives it, which is why stderr
    // goes to a log file and stdout is left for that line.
    m_server.setArguments({"--home", path("stand-in"), "--port-base", "0"});
    m_server.setStandardErrorFile(path("stand-in/server.log"));
    m_server.start();
    ASSERT_TRUE(m_server.waitForStarted(60000));
    while (!m_server.canReadLine()) ASSERT_TRUE(m_server.waitForReadyRead(60000)) << "arvale-server gave no port base";
    proxy = TTarvisProxyServer::Create();
    auto transport = TWinsockProxyTransport::Create(uint16_t(m_server.readLine().trimmed().toUInt()));
    transport->SetServerAddress("127.0.0.1");
    proxy->SetTransport(transport);
    SetDataServer(proxy);
    // Exceptions that reach the application handler are collected as text, so the test can check
    // at its end that there were none.
    previousHandler = SetApplicationExceptionHandler([this](const std::exception& e) { errors << e.what(); });
  }
  void TearDown() override {
    // The page goes first, while the proxy and the exception handler it was used with are still
    // installed.
    page.reset();
    SetApplicationExceptionHandler(previousHandler);
    SetDataServer(nullptr);
    // An assertion that fails early in SetUp still leads here, with proxy still null.
    if (proxy) proxy->SetTransport(nullptr);
    proxy.reset();
    ::kill(pid_t(m_server.processId()), SIGTERM);
    if (!m_server.waitForFinished(30000)) m_server.kill();
    TempFolders::TearDown();
  }
  // Frees the proxy's layouts before asking for them, so the names come from a new fetch and not
  // from a list loaded earlier.
  QStringList storedNames() {
    proxy->FreeChartLayouts();
    QStringList names;
    for (const auto& entry : proxy->GetChartLayouts()) names << entry.first;
    return names;
  }

  std::shared_ptr<TTarvisProxyServer> proxy;
  // Declared before page, so it is destroyed after the form that is created on it.
  QWidget sheet;
  std::unique_ptr<TChartingForm> page;
  testsupport::ScopedUserInteraction ui;
  TExceptionHandler previousHandler;
  QStringList errors;

private:
  QProcess m_server;
};

}  // namespace

TEST_F(ChartingProxyTest, LayoutsAreSavedAndDeletedThroughTheServer) {
  for (const char* name : {"Adult", "Child"}) {
    auto layout = std::make_shared<TChartLayout>();
    layout->SetLayoutName(QString::fromLatin1(name));
    layout->NewButton(TTreatmentButton::StaticClass())->Caption = QStringLiteral("Fill");
    proxy->Save(layout, false);
  }
  page.reset(TPatientTabForm::CreateTabForm<TChartingForm>(nullptr, &sheet));
  ASSERT_EQ(page->LayoutList().size(), 2);
  page->DesignModeItemClick();
  // A caption edited in design mode and a new layout: both reach the server.
  page->SelectButton(page->Buttons()[0]);
  page->CaptionEdit()->setText(QStringLiteral("Seal"));
  page->CaptionChange();
  // Answers the name dialog without showing it; the reference cast throws if any other dialog
  // turns up.
  page->RunDialog = [](QDialog& dialog) {
    dynamic_cast<TChartNameForm&>(dialog).NameEdit()->setText(QStringLiteral("Sedation"));
    return int(QDialog::Accepted);
  };
  page->NewLayoutItem()->trigger();
  EXPECT_EQ(page->Layout()->GetLayoutName(), "Sedation");
  EXPECT_EQ(storedNames(), QStringList({"Adult", "Child", "Sedation"}));
  // storedNames() has just reloaded the layouts, so this caption is the stored one. The test never
  // saves it explicitly after the edit.
  EXPECT_EQ(proxy->GetChartLayouts()[0].second->GetButton(0)->Caption, "Seal");

  // The delete item is expected to show when the popup opens with Shift and Ctrl held.
  ui->modifiers = ModifierKey::Shift | ModifierKey::Ctrl;
  page->ChartingPopupPopup();
  ui->modifiers = ModifierKey::None;
  ASSERT_TRUE(page->DeleteChartLayoutItem()->isVisible());
  page->DeleteChartLayoutItem()->trigger();
  EXPECT_EQ(page->Layout()->GetLayoutName(), "Child");
  EXPECT_EQ(storedNames(), QStringList({"Adult", "Child"}));
  TMyRegistry registry;
  registry.SetRootKey(HKEY_CURRENT_USER);
  ASSERT_TRUE(registry.OpenKeyReadOnly(QStringLiteral("Software\\Arvale\\Preferences")));
  // With Sedation gone the list is Adult 0, Child 1, so 1 matches the layout now shown; -99 would
  // mean that no value was written.
  EXPECT_EQ(registry.ReadInteger(QStringLiteral("ChartLayout"), -99), 1);
  EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

#endif
