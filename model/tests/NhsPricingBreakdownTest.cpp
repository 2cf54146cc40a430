// The pricing breakdown's HTML, compared byte for byte with documents that
// fixtures/make_breakdowns.py writes from the layout, and the calculator answers it
// refuses or reads leniently.

#include "model/NhsPricingBreakdown.h"

#include "model/CoursePricing.h"
#include "model/tests/ModelTestSupport.h"
#include "platform/CSIntf.h"
#include "platform/Exceptions.h"
#include "platform/Windows1252.h"
#include "platform/testsupport/DebugLogCapture.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Taking an rvalue reference lets callers pass a breakdown built in the call itself; it lives
// until the text has been returned.
QString html(IPricingBreakdown&& breakdown) {
  QString text;
  breakdown.BuildHtml(text);
  return text;
}

// The parameters of a calculator answer for the teeth 11 and 21, with a patient total
// of 55.00.
TJsonValue cappedAnswer() {
  // The patient total is 55.19, a penny less than the two lines add up to (19.04 + 36.16 = 55.20),
  // so a document showing 55.19 proves that the total is read from the answer and not summed. The
  // qualifiers are text, as the breakdown expects them.
  return TJsonValue::parse(R"({
    "total": {"dentist": 69.0, "patient": 55.19},
    "requiresApproval": false,
    "treatments": [
      {"code": "0101", "description": "Clinical examination", "qualifier": "1", "teeth": [],
       "value": 23.8, "patient": 19.04},
      {"code": "1401", "description": "Permanent fillings", "qualifier": "2",
       "teeth": [{"tooth": 11}, {"tooth": 21}], "value": 45.2, "patient": 36.16}
    ]})");
}

// The second item has &, < and > in both its code and its description, and the third has quotes
// and a line break, so both columns are tested for escaping.
std::shared_ptr<TCoursePricing> escapedPricing() {
  auto pricing = std::make_shared<TCoursePricing>(1000.0, 1000.0);
  pricing->AddItem("0101", 1, "Clinical examination", 23.80, 19.04, 0, nullptr, true);
  pricing->AddItem("R&D<2>", 2, "Resin <white> & glass > amalgam", 30.00, 24.00, 0, nullptr, true);
  pricing->AddItem("1401", 1, "Filling \"MOD\"\r\nsecond line", 12.50, 10.00, 1, nullptr, false);
  return pricing;
}

TEST(NhsPricingBreakdownTest, DocumentsMatchTheirFixturesByteForByte) {
  const struct {
    const char* fixture;
    std::function<QString()> build;
  } cases[] = {
      {"breakdown-empty.html",
       [] {
         QString text;
         TCoursePricing(1000.0, 1000.0).BuildBreakdown(text);
         return text;
       }},
      {"breakdown-capped.html",
       [] {
         const TJsonValue answer = cappedAnswer();
         // The limit of 20.0 lies below the answer's patient total of 55.19, so this document
         // shows the capped amount.
         return html(TDotNetPricingBreakdown(answer, 20.0));
       }},
      {"breakdown-escaped.html",
       [] {
         QString text;
         escapedPricing()->BuildBreakdown(text);
         return text;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const QByteArray expected = modeltest::fixture(c.fixture);
    // A missing fixture reads as empty bytes, so the test stops here and does not go on to print a
    // whole document as the difference.
    ASSERT_FALSE(expected.isEmpty());
    bool lossless = false;
    // The fixtures are Windows-1252 bytes. The encoder reports through the flag whether each
    // character had a code there, since a replaced character could otherwise go unnoticed.
    const QByteArray built = Windows1252::encode(c.build(), &lossless);
    EXPECT_TRUE(lossless);
    EXPECT_EQ(built.toStdString(), expected.toStdString());
  }
}

TEST(NhsPricingBreakdownTest, ALimitAboveThePatientTotalLeavesItAndNoTotalReadsZero) {
  const TJsonValue answer = cappedAnswer();
  // With a limit of 100.0 above 55.19, the lower of the two amounts is the answer's own total.
  EXPECT_TRUE(html(TDotNetPricingBreakdown(answer, 100.0)).contains(u"<strong>55.19</strong>"));
  const TJsonValue noTotal = TJsonValue::parse(R"({"treatments": []})");
  const QString text = html(TDotNetPricingBreakdown(noTotal, 100.0));
  // One zero for the dentist's total and one for the patient's: a limit must not appear as an
  // amount when there is no total.
  EXPECT_EQ(text.count(u"<strong>0.00</strong>"), 2);
  EXPECT_EQ(text.count(u"<td"), 3);  // the total row only
}

// Answers the breakdown cannot be built from: the exact error, whatever else the
// answer holds.
TEST(NhsPricingBreakdownTest, AnswersWithoutTreatmentsOrWithBadOnesAreRefused) {
  // An absent list, an object in its place and null all give the same error. Treatments are
  // counted from 0 in the message, so the second entry is "treatment 1". The qualifier must be
  // text that holds a whole number.
  const struct {
    const char* parameters;
    const char* error;
  } cases[] = {
      {R"({})", "EArvaleError: NHS pricing has no \"treatments\" list."},
      {R"({"total": {"dentist": 1, "patient": 1}, "treatments": {"code": "0101"}})",
       "EArvaleError: NHS pricing has no \"treatments\" list."},
      {R"({"treatments": null})", "EArvaleError: NHS pricing has no \"treatments\" list."},
      {R"({"treatments": [{"code": "0101", "qualifier": "1"}, "0101"]})",
       "EArvaleError: NHS pricing treatment 1 is not an object."},
      {R"({"treatments": [{"code": "0101", "qualifier": "one"}]})",
       "EConvertError: 'one' is not a valid integer value"},
      {R"({"treatments": [{"code": "0101", "qualifier": "1.5"}]})",
       "EConvertError: '1.5' is not a valid integer value"},
      {R"({"treatments": [{"code": "0101"}]})", "EConvertError: '' is not a valid integer value"},
      // A number is not the text the answer carries: it reads as missing.
      {R"({"treatments": [{"code": "0101", "qualifier": 1}]})", "EConvertError: '' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    const TJsonValue parameters = TJsonValue::parse(c.parameters);
    // This starting value makes a case that raises nothing fail with a readable difference.
    QString outcome = QStringLiteral("no exception");
    try {
      html(TDotNetPricingBreakdown(parameters, 100.0));
    } catch (const Exception& e) {
      // Class and message are compared as one text, so an error of another class with the same
      // words does not pass.
      outcome = QString::fromLatin1(e.className()) + QStringLiteral(": ") + e.message();
    }
    EXPECT_EQ(outcome.toStdString(), c.error);
  }
}

// Members of the wrong type read as missing, each with a warning in the debug log; a
// tooth given as a plain number is taken as it is.
TEST(NhsPricingBreakdownTest, MembersOfTheWrongTypeReadAsMissingWithAWarning) {
  // The capture has to exist before the document is built, since the warnings are logged during
  // the build.
  testsupport::DebugLogCapture capture;
  const TJsonValue parameters = TJsonValue::parse(R"({
    "total": {"dentist": "69.00", "patient": 5},
    "treatments": [
      {"code": 101, "description": ["Examination"], "qualifier": " 3", "teeth": 11, "value": "23.80",
       "patient": true},
      {"code": "1401", "description": "Fillings", "qualifier": "-1",
       "teeth": [{"tooth": "11"}, 21, "UR3", {"tooth": 36}], "value": 4.5, "patient": 1.25}
    ]})");
  const QString text = html(TDotNetPricingBreakdown(parameters, 100.0));
  // The first treatment keeps its row although nearly all its members are unusable: texts come out
  // empty and amounts as 0.00. Its qualifier " 3" is accepted with the leading space.
  EXPECT_TRUE(text.contains(u"  <tr>\r\n"
                            u"    <td align=\"left\"></td>\r\n"
                            u"    <td align=\"left\"></td>\r\n"
                            u"    <td align=\"right\">3</td>\r\n"
                            u"    <td align=\"right\">0</td>\r\n"
                            u"    <td align=\"center\">Yes</td>\r\n"
                            u"    <td align=\"right\">0.00</td>\r\n"
                            u"    <td align=\"right\">0.00</td>\r\n"));
  // Each entry of the list keeps its place between the commas: "11" as text and "UR3" come out
  // empty, the plain number 21 gives UL1, and 36 gives LL6.
  EXPECT_TRUE(text.contains(u"    <td align=\"left\">Fillings [, UL1, , LL6]</td>\r\n"
                            u"    <td align=\"right\">-1</td>\r\n"));
  // The dentist's total was given as text and reads as 0.00; the patient's whole number 5 is a
  // valid number and lies under the limit.
  EXPECT_TRUE(text.contains(u"    <td align=\"right\"><strong>0.00</strong></td>\r\n"
                            u"    <td align=\"right\"><strong>5.00</strong></td>\r\n"));
  QStringList warnings;
  for (const auto& [kind, message] : capture.messages())
    if (kind == csmWarning) warnings << message;
  const auto line = [](const char* member, const char* found, const char* expected) {
    return QStringLiteral("JSON member \"%1\" of the pricing answer is %2 where %3 was expected; read as missing")
        .arg(QString::fromLatin1(member), QString::fromLatin1(found), QString::fromLatin1(expected));
  };
  // The order is part of the check: the totals are read before the treatments, although their row
  // comes last in the page. An entry that is no object is reported under "teeth", a bad value
  // inside an object under "tooth". The plain 21 gives no warning.
  EXPECT_EQ(warnings, (QStringList{line("dentist", "a string", "a number"), line("code", "a number", "a string"),
                                   line("description", "a list", "a string"), line("teeth", "a number", "a list"),
                                   line("value", "a string", "a number"), line("patient", "a boolean", "a number"),
                                   line("tooth", "a string", "a number"), line("teeth", "a string", "an object")}));
}

}  // namespace
