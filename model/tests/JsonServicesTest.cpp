// The JSON services bridge with the component replaced by one that answers canned
// texts: answers parsed, errors raised only when asked, the two debug lines of each
// request, and the component made, initialised and released.

#include "model/JsonServices.h"
#include "model/tests/CannedInterop.h"
#include "model/JsonUtils.h"
#include "platform/Registry.h"
#include "platform/SharedRoutines.h"
#include "platform/testsupport/DebugLogCapture.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>


using modeltest::CannedInterop;

namespace {

// What reading one answer gives: its type, parameters, message and exception class,
// or the refusal.
struct AnswerRow {
  // UTF-8 text given to ParseResponse. In an accepted row it is also parsed directly, to compare
  // with what GetJson returns.
  const char* text;
  const char* refusal;  // part of the message; nullptr when accepted
  // In refused rows this field and the next three are nullptr and are never read.
  const char* responseType;
  // An accepted row with nullptr here skips the comparison. The comparison is textual, so member
  // order counts: "Message" has to stay ahead of "ClassName".
  const char* parameters;  // compact JSON
  const char* message;
  const char* exceptionClass;
  // Checked for refused rows too: a "response" of 12 is both warned about and refused.
  bool warned;  // a member of the wrong type was logged as a warning
};

}  // namespace

TEST(JsonServices, AnswersAreReadOrRefusedWithTheirMessages) {
  // With the two objects put around them in tooDeep, the hundred arrays make 102 levels.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  // Its row keeps only the c_str() pointer, so this string must stay alive and unchanged until the
  // loop has ended.
  const std::string tooDeep = R"({"response":"pricing","parameters":{"a":)" + deep + "}}";
  // The rows fix which member wins. "parameters" goes before "params", but only when it is an
  // object: with "x" there, {"b":2} is taken and nothing is warned. In error answers the
  // lower-case "message" and "exception" go before "Message" and "ClassName"; a message of 7 is
  // warned about and "M" is used instead. The type "ERROR" counts as an error but keeps its
  // spelling.
  const AnswerRow rows[] = {
      {R"({"response":"pricing","params":{}})", nullptr, "pricing", "{}", "", "", false},
      {R"({"response":"pricing","parameters":{"a":1},"params":{"b":2}})", nullptr, "pricing", R"({"a":1})", "", "", false},
      {R"({"response":"pricing","parameters":"x","params":{"b":2}})", nullptr, "pricing", R"({"b":2})", "", "", false},
      {R"({"response":"error","parameters":{"Message":"x","ClassName":"EFoo"}})", nullptr, "error",
       R"({"Message":"x","ClassName":"EFoo"})", "x", "EFoo", false},
      {R"({"response":"error","parameters":{"message":"m","exception":"E1","Message":"M","ClassName":"E2"}})", nullptr,
       "error", nullptr, "m", "E1", false},
      {R"({"response":"ERROR","parameters":{"message":7,"exception":["E"],"Message":"M","ClassName":"E2"}})", nullptr,
       "ERROR", nullptr, "M", "E2", true},
      {R"({"response":"pricing"})", "Response parameters missing in JSON result: \"{\"response\":\"pricing\"}\"",
       nullptr, nullptr, nullptr, nullptr, false},
      {R"({"response":"pricing","parameters":[]})", "Response parameters missing in JSON result", nullptr, nullptr,
       nullptr, nullptr, false},
      {R"({"parameters":{}})", "Response type missing in JSON result: \"{\"parameters\":{}}\"", nullptr, nullptr,
       nullptr, nullptr, false},
      {R"({"response":12,"parameters":{}})", "Response type missing in JSON result", nullptr, nullptr, nullptr,
       nullptr, true},
      {"this is not JSON", "Invalid JSON text", nullptr, nullptr, nullptr, nullptr, false},
      {"", "Invalid JSON text", nullptr, nullptr, nullptr, nullptr, false},
      {R"(["response","pricing"])", "Invalid class typecast", nullptr, nullptr, nullptr, nullptr, false},
      {"42", "Invalid class typecast", nullptr, nullptr, nullptr, nullptr, false},
      {tooDeep.c_str(), "nested deeper than", nullptr, nullptr, nullptr, nullptr, false},
  };
  for (const AnswerRow& row : rows) {
    SCOPED_TRACE(row.text);
    // A new capture for each row keeps the warnings of one row out of the check of the next.
    testsupport::DebugLogCapture log;
    const QString text = QString::fromUtf8(row.text);
    if (row.refusal) {
      // The false only stops error answers from being raised; a text that cannot be read as an
      // answer throws all the same.
      testsupport::expectRefusal([&] { TJsonServices::ParseResponse(text, false); }, row.refusal);
    } else {
      const std::shared_ptr<IJsonResult> result = TJsonServices::ParseResponse(text, false);
      EXPECT_EQ(result->GetResponseType().toStdString(), row.responseType);
      if (row.parameters) {
        EXPECT_EQ(result->GetParameters().dump(), row.parameters);
      }
      EXPECT_EQ(result->GetMessage().toStdString(), row.message);
      EXPECT_EQ(result->GetExceptionClass().toStdString(), row.exceptionClass);
      // The whole answer stays available, including members that lost out, such as "params" beside
      // a usable "parameters".
      EXPECT_EQ(result->GetJson().dump(), TJsonValue::parse(row.text).dump());
    }
    bool warned = false;
    // Other log lines may occur; only warnings starting with "JSON member" count here.
    for (const auto& [kind, message] : log.messages())
      if (kind == csmWarning && message.startsWith(QStringLiteral("JSON member"))) warned = true;
    EXPECT_EQ(warned, row.warned);
  }
}

TEST(JsonServices, ErrorAnswersRaiseOnlyWhenAsked) {
  const QString answer = QStringLiteral(R"({"response":"error","parameters":{"Message":"x","ClassName":"EFoo"}})");
  const std::shared_ptr<IJsonResult> result = TJsonServices::ParseResponse(answer, false);
  // With false the error answer comes back as an ordinary result, and the caller has to ask
  // IsError.
  EXPECT_TRUE(result->IsError());
  try {
    TJsonServices::ParseResponse(answer, true);
    ADD_FAILURE() << "no error raised";
  } catch (const EArvaleError& e) {
    // The raised text is the message, a CR LF, then the exception class in square brackets.
    EXPECT_EQ(e.message(), QStringLiteral("x\r\n[EFoo]"));
  }
  // Asking for errors to be raised leaves answers of other types alone.
  EXPECT_NO_THROW(TJsonServices::ParseResponse(QStringLiteral(R"({"response":"pricing","params":{}})"), true));

  try {
    result->CheckResponseType(QStringLiteral("pricing"));
    ADD_FAILURE() << "no error raised";
  } catch (const EArvaleError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Response type \"error\" received when \"pricing\" was expected."));
  }
  // The type is compared without regard to case: "Error" matches the received "error".
  EXPECT_NO_THROW(result->CheckResponseType(QStringLiteral("Error")));
}

TEST(JsonServices, EachRequestIsLoggedWithItsAnswer) {
  auto interop = std::make_shared<CannedInterop>();
  interop->answers = {QStringLiteral(R"({"response":"pricing","parameters":{}})"),
                      QStringLiteral(R"({"response":"feeScaleDates","parameters":{}})")};
  // Built directly on the canned component, without CreateJsonServices, so no settings line comes
  // into the log.
  TJsonServices services(interop);
  testsupport::DebugLogCapture log;

  TJsonValue request = TJsonValue::object();
  request["service"] = "pricing";
  request["parameters"] = {{"acceptanceDate", "2018-07-01"}};
  services.SendRequest(request, true);
  services.CallService(QStringLiteral("feeScaleDates"), TJsonValue(), true);

  // A null value is sent as null rather than left out, and this text ends with a line break after
  // the closing brace.
  const QString callText = QStringLiteral("{\r\n  \"service\":\"feeScaleDates\",\r\n  \"parameters\":null\r\n}\r\n");
  // ASSERT, because the next lines index both requests.
  ASSERT_EQ(interop->requests.size(), 2);
  EXPECT_EQ(interop->requests[0], TJsonUtils::JsonToText(request));
  EXPECT_EQ(interop->requests[1], callText);
  const std::vector<std::pair<int, QString>> expected = {
      {csmJson, "JSON service request: " + interop->requests[0]},
      {csmJson, QStringLiteral(R"(JSON service response: {"response":"pricing","parameters":{}})")},
      {csmJson, "JSON service request: " + callText},
      {csmJson, QStringLiteral(R"(JSON service response: {"response":"feeScaleDates","parameters":{}})")},
  };
  // The full list is compared, so an extra, missing or reordered line fails: each request comes
  // directly before its own answer.
  EXPECT_EQ(log.messages(), expected);
}

// Lets each test put its own creator in place of the shared one that JsonInteropCreator() gives
// access to.
class JsonServicesCreation : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    saved = JsonInteropCreator();
  }
  void TearDown() override {
    // The creators set by the tests capture their local variables by reference, so one left in
    // place would point at dead variables once its test is over.
    JsonInteropCreator() = saved;
    TempFolders::TearDown();
  }
  TJsonInteropCreator saved;
};

TEST_F(JsonServicesCreation, InitialisesTheComponentWithTheApplicationDataFolder) {
  // A weak pointer watches the component without keeping it alive.
  std::weak_ptr<CannedInterop> made;
  JsonInteropCreator() = [&] {
    auto interop = std::make_shared<CannedInterop>();
    made = interop;
    return interop;
  };
  testsupport::DebugLogCapture log;
  const std::shared_ptr<IJsonServices> services = CreateJsonServices();
  ASSERT_TRUE(services);
  // Succeeds only while something still owns the component; the creator's own pointer is gone, so
  // the services must be holding it.
  const std::shared_ptr<CannedInterop> interop = made.lock();
  ASSERT_TRUE(interop);
  const QString folder = CommonAppDataFolder();
  EXPECT_TRUE(QDir(folder).exists());
  const QString settings = TJsonUtils::JsonToText(TJsonValue{{"appDataPath", folder.toStdString()}});
  EXPECT_EQ(interop->settings, settings);
  // The log callback has to be set before it can be called below.
  ASSERT_TRUE(interop->log);
  interop->log(QStringLiteral("fee scales loaded"));
  const std::vector<std::pair<int, QString>> expected = {
      {csmPlain, "JSON service settings: " + settings},
      {csmJson, QStringLiteral("JsonServices: fee scales loaded")},
  };
  EXPECT_EQ(log.messages(), expected);
}

TEST_F(JsonServicesCreation, AnythingButOkFailsAndReleasesTheComponent) {
  // Near misses of "OK": neither another case nor a trailing blank is accepted.
  for (const char* answer : {"NO", "ok", "OK ", ""}) {
    SCOPED_TRACE(answer);
    std::weak_ptr<CannedInterop> made;
    JsonInteropCreator() = [&] {
      auto interop = std::make_shared<CannedInterop>();
      interop->initialiseAnswer = QString::fromUtf8(answer);
      made = interop;
      return interop;
    };
    try {
      CreateJsonServices();
      ADD_FAILURE() << "accepted";
    } catch (const EArvaleError& e) {
      // The component's answer itself, unchanged, becomes the error text.
      EXPECT_EQ(e.message(), QString::fromUtf8(answer));
    }
    // The weak pointer expires only when the failed creation has left no owner behind.
    EXPECT_TRUE(made.expired()) << "the component was kept";
  }
  // A creator that fails passes its error on.
  JsonInteropCreator() = []() -> std::shared_ptr<IJsonInterop> { throw EComError(JsonInterop::NotInstalledMessage()); };
  testsupport::expectRefusal([] { CreateJsonServices(); },
                             "JSON services component is not installed (class "
                             "{026FD108-86A3-4186-9B45-82D65B653EA1} is not registered)");
}

// The steps build on each other: no key, a key without a program, a path to nothing, then a
// folder. Each must give the same message.
TEST_F(JsonServicesCreation, TheComponentIsNotInstalledWithoutItsRegistrationOrProgram) {
  const char* message =
      "JSON services component is not installed (class {026FD108-86A3-4186-9B45-82D65B653EA1} is not registered)";
  testsupport::expectRefusal([] { CoJsonInterop::Create(); }, message);
  TRegistry registry;
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  ASSERT_TRUE(registry.OpenKey(QString::fromUtf16(JsonInterop::LocalServerKey), true));
  testsupport::expectRefusal([] { CoJsonInterop::Create(); }, message);
  // The empty name addresses the key's default value, where COM looks for a local server's
  // program.
  registry.WriteString(QString(), path(QStringLiteral("no-such-program")));
  testsupport::expectRefusal([] { CoJsonInterop::Create(); }, message);
  registry.WriteString(QString(), home());  // a folder is no program either
  testsupport::expectRefusal([] { CoJsonInterop::Create(); }, message);
}
