// The golden cases of fixtures/cases.json, worked out by hand: priced in-process, and
// through arvale-price with its output read by Python's json.

#include "tools/pricer/Pricer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using json = nlohmann::json;

const QString Fixtures = QStringLiteral(ARVALE_PRICER_FIXTURES);

json cases() {
  QFile file(QDir(Fixtures).filePath(QStringLiteral("cases.json")));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return json::parse(file.readAll().toStdString());
}

// Every member of the expected value is in the actual one with the same value; lists
// match in length and element by element; money within a tenth of a penny.
void expectMatches(const json& expected, const json& actual, const std::string& path) {
  if (expected.is_object()) {
    ASSERT_TRUE(actual.is_object()) << path << ": " << actual.dump();
    for (const auto& [key, value] : expected.items()) {
      ASSERT_TRUE(actual.contains(key)) << path << "." << key << " missing";
      expectMatches(value, actual[key], path + "." + key);
    }
  } else if (expected.is_array()) {
    ASSERT_TRUE(actual.is_array() && actual.size() == expected.size()) << path << ": " << actual.dump();
    for (std::size_t i = 0; i < expected.size(); ++i)
      expectMatches(expected[i], actual[i], path + "[" + std::to_string(i) + "]");
  } else if (expected.is_number()) {
    ASSERT_TRUE(actual.is_number()) << path << ": " << actual.dump();
    EXPECT_LE(std::fabs(expected.get<double>() - actual.get<double>()), 0.001) << path << ": " << actual.dump();
  } else {
    EXPECT_EQ(expected, actual) << path;
  }
}

TEST(PricerTest, TheGoldenCasesPricedInProcess) {
  const json all = cases();
  for (const json& c : all["priced"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const TPricerOutcome outcome = PriceCourseJson(QByteArray::fromStdString(c["course"].dump()),
                                                   QDir(Fixtures).filePath(QString::fromStdString(c["fees"])));
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.Err;
    EXPECT_EQ(outcome.Err, "");
    const json document = json::parse(outcome.Out);
    if (c.value("whole", false)) {
      EXPECT_EQ(document, c["expect"]);
    }
    expectMatches(c["expect"], document, "$");
  }
}

// Each refusal says what it refuses: the case's "error" is in the one line on stderr.
TEST(PricerTest, RefusedInputIsNamedOnStderrWithStdoutEmptyAndExitStatus2) {
  const json all = cases();
  for (const json& c : all["refused"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const std::string text = c.contains("text") ? c["text"].get<std::string>() : c["course"].dump();
    const TPricerOutcome outcome =
        PriceCourseJson(QByteArray::fromStdString(text), QDir(Fixtures).filePath(QString::fromStdString(c["fees"])));
    EXPECT_EQ(outcome.ExitCode, 2);
    EXPECT_EQ(outcome.Out, "");
    const std::string error = c["error"].get<std::string>();
    ASSERT_FALSE(error.empty());
    const std::string& err = outcome.Err;
    EXPECT_EQ(err.rfind("arvale-price: ", 0), 0u) << err;
    EXPECT_NE(err.find(error), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

TEST(PricerTest, TheGoldenCasesThroughTheToolReadByPython) {
  QProcess python;
  python.start(QStringLiteral("python3"), {QDir(Fixtures).filePath(QStringLiteral("../check_cases.py")),
                                           QStringLiteral(ARVALE_PRICE_TOOL), Fixtures});
  ASSERT_TRUE(python.waitForFinished(300000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardOutput().toStdString()
                                  << python.readAllStandardError().toStdString();
}

}  // namespace
