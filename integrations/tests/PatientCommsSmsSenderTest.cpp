// The SMS gateway sender against the fake gateway over TLS: the request as the gateway
// reads it, each kind of answer, and the gateway's address.

#include "integrations/PatientCommsSmsSender.h"
#include "integrations/tests/FakeSmsGateway.h"
#include "integrations/tests/SmsLogCapture.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

// Sends texts through the SMS sender to a fake gateway started for each test, then compares what
// the gateway recorded with what the sender returned or raised. A test sets the kinds of answer by
// number before it sends; outcome() turns a raised error into text, so success and failure can be
// compared alike. The printer below makes gtest show a QString as readable text. It stands outside
// the unnamed namespace because gtest finds it through the namespace of its argument, and QString
// is a global class.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

class PatientCommsSmsSenderTest : public testsupport::TempFolders {
protected:
  void SetUp() override {
    TempFolders::SetUp();
    gateway.Start(home());
  }
  FakeSmsGateway gateway;
};

// What a Send raised, as "class: message"; "ok" when it answered.
template <class F> QString outcome(F&& send) {
  try {
    send();
    return QStringLiteral("ok");
  } catch (const Exception& e) {
    // The class name goes in front so that a test can tell errors apart by type even where the
    // wording is left open. An exception not derived from Exception passes through to gtest.
    return QString::fromLatin1(e.className()) + QStringLiteral(": ") + e.message();
  }
}

}  // namespace

TEST_F(PatientCommsSmsSenderTest, TheRequestIsWhatTheGatewayExpects) {
  SmsLogCapture log;
  auto sender = gateway.Sender();
  auto reply = sender->Send(QStringLiteral("07700 900-123"), QStringLiteral("Caf\u00e9 at 10:30am \"today\""));
  EXPECT_EQ(sender->GetCredits(reply), 2);

  const QJsonArray requests = gateway.Requests();
  ASSERT_EQ(requests.size(), 1);
  const QJsonObject request = requests[0].toObject();
  EXPECT_EQ(request["method"].toString(), "POST");
  EXPECT_EQ(request["path"].toString(), "/public/SingleSend");
  const QJsonObject headers = request["headers"].toObject();
  EXPECT_EQ(headers["Authorization"].toString(), "Basic " + QByteArray("ARVALE1:Tq7vLm2X").toBase64());
  EXPECT_EQ(headers["Content-Type"].toString(), "application/json");
  EXPECT_EQ(headers["Accept"].toString(), "*/*");
  EXPECT_EQ(headers["Accept-Encoding"].toString(), "*");

  // The destination shows the number's conversion: "07700 900-123" loses its space and hyphen, and
  // its leading 0 becomes 44, giving 447700900123. It is sent as a number, not as text, and is too
  // large for 32 bits.
  struct {
    const char* name;
    const char* type;
    QJsonValue value;
  } const members[] = {
      {"APIKey", "str", "d41e07c2-9b3a-4f58-8e61-2c7a95b0f3d4"},
      {"Username", "str", "ARVALE1"},
      {"Source", "str", "Dental Practice"},
      {"Destination", "int", 447700900123.0},
      {"CustomerSiteId", "str", "SITE-17"},
      {"Message", "str", QStringLiteral("Caf\u00e9 at 10:30am \"today\"")},
  };
  // The gateway reports the members as a list of name, type and value because a QJsonObject sorts
  // its keys and would lose the order sent. The type is given separately since Qt reads JSON
  // numbers without telling whether they were written as integers.
  const QJsonArray read = request["members"].toArray();
  ASSERT_EQ(read.size(), std::size(members));
  for (size_t i = 0; i < std::size(members); ++i) {
    SCOPED_TRACE(members[i].name);
    const QJsonArray member = read[static_cast<qsizetype>(i)].toArray();
    EXPECT_EQ(member[0].toString(), members[i].name);
    EXPECT_EQ(member[1].toString(), members[i].type);
    EXPECT_EQ(member[2], members[i].value);
  }
  // Compact, in that order, and logged as sent.
  const QString body = request["body"].toString();
  // Comparing the raw text also pins the escaping: the quotes get a backslash, while the accented
  // letter is sent as itself and not as an escape sequence.
  EXPECT_EQ(body, QStringLiteral("{\"APIKey\":\"d41e07c2-9b3a-4f58-8e61-2c7a95b0f3d4\",\"Username\":\"ARVALE1\","
                                 "\"Source\":\"Dental Practice\",\"Destination\":447700900123,"
                                 "\"CustomerSiteId\":\"SITE-17\",\"Message\":\"Caf\u00e9 at 10:30am \\\"today\\\"\"}"));
  EXPECT_TRUE(log.lines().contains(QStringLiteral("SMS JSON: \r\n") + body)) << log.lines().join(u'|').toStdString();
}

TEST_F(PatientCommsSmsSenderTest, EachKindOfAnswer) {
  // The keys are the numbers as the gateway receives them, so the case sent to 07700900003 is
  // looked up as 447700900003.
  gateway.SetKinds({{"447700900001", "accept"},
                    {"447700900002", "nullid"},
                    {"447700900003", "refuse"},
                    {"447700900004", "garbage"},
                    {"447700900005", "http500"},
                    {"447700900006", "wrongtype"},
                    {"447700900007", "nocredit"}});
  struct {
    const char* mobile;
    const char* outcome;  // a prefix of the outcome's text
    // A messageId of -1 means that the gateway picks the number and the test only wants it above
    // 1000; 0 is an exact value, wanted where the gateway's ID is null. For the failing cases
    // credits and messageId are not checked.
    int credits, messageId, statusId;
  } const cases[] = {
      {"07700900001", "ok", 2, -1, 1},
      {"07700900002", "ok", 1, 0, 1},
      {"07700900007", "ok", 0, -1, 1},
      {"07700900003", "EPatientCommsError: Message refused. Destination (Not a mobile number).\r\n", 0, 0, 2},
      {"07700900004", "EConvertError: Invalid JSON text", 0, 0, 0},
      {"07700900005", "ECurlError: ", 0, 0, 0},
      {"07700900006", "EConvertError: Invalid JSON reply", 0, 0, 0},
  };
  auto sender = gateway.Sender();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mobile);
    std::shared_ptr<IInterface> reply;
    int32_t statusId = 0;
    const QString result = outcome([&] {
      // The status has to be taken from the exception here, as outcome() keeps only its text. The
      // bare throw passes the same exception on, so the class name in the result is still right.
      try {
        reply = sender->Send(QString::fromLatin1(c.mobile), QStringLiteral("Hello"));
      } catch (const EPatientCommsError& e) {
        statusId = e.StatusId();
        throw;
      }
    });
    EXPECT_TRUE(result.startsWith(QString::fromLatin1(c.outcome))) << result.toStdString();
    if (QByteArray(c.outcome) == "ok") {
      auto answer = std::dynamic_pointer_cast<ISmsSendResult>(reply);
      ASSERT_TRUE(answer);
      EXPECT_EQ(sender->GetCredits(reply), c.credits);
      EXPECT_TRUE(answer->GetSuccess());
      EXPECT_EQ(answer->GetStatusId(), c.statusId);
      if (c.messageId >= 0) EXPECT_EQ(answer->GetMessageId(), c.messageId);
      else EXPECT_GT(answer->GetMessageId(), 1000);
    } else if (c.statusId == 2) {
      EXPECT_EQ(result, QStringLiteral("EPatientCommsError: Message refused. Destination (Not a mobile number).\r\n"));
      EXPECT_EQ(statusId, 2);
    }
  }
  // One request per case, the failed ones included, so the sender does not repeat a text after an
  // error.
  EXPECT_EQ(gateway.Requests().size(), static_cast<qsizetype>(std::size(cases)));
  // Nothing, or an object that is no answer, counts no credits.
  EXPECT_EQ(sender->GetCredits(nullptr), 0);
  EXPECT_EQ(sender->GetCredits(sender), 0);
}

TEST_F(PatientCommsSmsSenderTest, NumbersThatAreNoNumberAreNotSent) {
  auto sender = gateway.Sender();
  // The third has two letters O in place of zeros. The last is a valid number but for its tab,
  // which is not dropped as a space or a hyphen is.
  for (const char* mobile : {"+", "", "07700 9OO123", "\t07700900123"}) {
    SCOPED_TRACE(mobile);
    EXPECT_TRUE(outcome([&] { sender->Send(QString::fromLatin1(mobile), QStringLiteral("Hello")); })
                    .startsWith(QStringLiteral("EConvertError: '")));
  }
  EXPECT_EQ(gateway.Requests().size(), 0);
}

TEST_F(PatientCommsSmsSenderTest, AStalledGatewayFailsTheTextAfterTheTimeOut) {
  gateway.SetKinds({{"447700900009", "stall"}});
  // Only the error's class is checked, since the wording after it is left open.
  const QString result = outcome([&] { gateway.Sender(2)->Send(QStringLiteral("07700900009"), QStringLiteral("Hello")); });
  EXPECT_TRUE(result.startsWith(QStringLiteral("ECurlError: "))) << result.toStdString();
}

TEST_F(PatientCommsSmsSenderTest, TheGatewayIsReachedOverVerifiedTls) {
  // The scheme belongs to the setting; without one it is https.
  struct {
    const char* setting;
    const char* url;
  } const addresses[] = {
      {"sms.example.net", "https://sms.example.net/public/SingleSend"},
      {"sms.example.net:8443/", "https://sms.example.net:8443/public/SingleSend"},
      {"https://sms.example.net", "https://sms.example.net/public/SingleSend"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/public/SingleSend"},
  };
  // A setting without a scheme gets https, a given scheme and port are kept, and a slash at the
  // end is dropped so that the path does not begin with two. The extra parentheses are needed
  // because the macro would otherwise split its arguments at the commas inside the braces.
  for (const auto& a : addresses)
    EXPECT_EQ((TSmsGatewaySettings{QString::fromLatin1(a.setting), {}, 60}.SingleSendURL()), QString::fromLatin1(a.url));

  // A certificate nobody vouches for is refused, and nothing reaches the gateway.
  TPatientCommsSmsSender untrusting(TPatientCommsSmsSender::DefaultAPIKey, QStringLiteral("Dental Practice"),
                                    QStringLiteral("SITE-17"), TPatientCommsSmsSender::DefaultPassword,
                                    TPatientCommsSmsSender::DefaultUsername,
                                    TSmsGatewaySettings{gateway.Address(), QStringLiteral("SITE-17"), 60}, Curl::TlsOptions{});
  // The empty TLS options name no authority for the fake gateway's certificate, so the connection
  // fails during the handshake, before the request with its login and text is sent.
  const QString result = outcome([&] { untrusting.Send(QStringLiteral("07700900123"), QStringLiteral("Hello")); });
  EXPECT_TRUE(result.contains(QStringLiteral("certificate"), Qt::CaseInsensitive)) << result.toStdString();
  EXPECT_EQ(gateway.Requests().size(), 0);
}
