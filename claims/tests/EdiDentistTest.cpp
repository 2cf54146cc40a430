// The list number and PIN a claim carries for the patient's dentist, and the faults
// that stop the claim instead of sending it under the wrong numbers.

#include "claims/EdiDentist.h"
#include "model/StaffUnit.h"
#include "model/decl/EdiExceptions.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Each id asked for either gives both numbers or raises an EEdiError whose full text is compared.
TEST(EdiDentistNumbers, FromTheStaffList) {
  TStaff staff;
  const auto add = [&](int32_t id, const QString& name, const QString& nhsNumber, int32_t pin) {
    TDentist* dentist = staff.NewDentist();
    dentist->ID = id;
    dentist->Name = name;
    dentist->NHSNumber = nhsNumber;
    dentist->EdiPin = pin;
  };
  // The letter, blank and hyphen are dropped, leaving 12345.
  add(3, QStringLiteral("Anna Reid"), QStringLiteral("L 123-45"), 678);
  add(4, QStringLiteral("Bo Lee"), QStringLiteral("none"), 1);
  // Leading zeros do not spoil the list number, so this dentist gets past that check and fails on
  // the PIN of 0.
  add(5, QStringLiteral("Cy Dunn"), QStringLiteral("00042"), 0);
  // Eleven digits do not fit the 32-bit list number, whose largest value is 2147483647; this must
  // be refused, not cut down to some other number.
  add(6, QStringLiteral("Di Shaw"), QStringLiteral("99999999999"), 5);
  // On the staff list but not a dentist, so id 9 gets the same message as the ids 0 and 7, which
  // nobody has.
  TStaffMember* nurse = staff.NewStaffMember();
  nurse->ID = 9;
  nurse->Name = QStringLiteral("Ed Nurse");

  const QString noList = QStringLiteral(
      "Dentist %1 (%2) does not have a valid NHS list number - please set this using the File | Preferences menu option");
  const QString noPin = QStringLiteral(
      "Dentist %1 (%2) does not have a valid EDI PIN - please set this using the File | Preferences menu option");
  const QString notADentist = QStringLiteral(
      "Patient's dentist (%1) is not a dentist on the staff list - please choose the patient's dentist on the "
      "Personal Details tab");
  struct Case {
    int32_t id;
    std::optional<std::pair<int32_t, int32_t>> numbers;
    QString error;
  };
  const std::vector<Case> cases = {
      {3, std::make_pair(12345, 678), {}},
      {4, std::nullopt, noList.arg("Bo Lee").arg(4)},
      {5, std::nullopt, noPin.arg("Cy Dunn").arg(5)},
      {6, std::nullopt, noList.arg("Di Shaw").arg(6)},
      {0, std::nullopt, notADentist.arg(0)},
      {7, std::nullopt, notADentist.arg(7)},
      {9, std::nullopt, notADentist.arg(9)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.id);
    try {
      const TEdiDentistNumbers numbers = EdiDentistNumbers(staff, test.id);
      // Reaching this line means nothing was raised, which is wrong for a case that expects an
      // error.
      ASSERT_TRUE(test.numbers.has_value());
      EXPECT_EQ(numbers.ListNumber, test.numbers->first);
      EXPECT_EQ(numbers.Pin, test.numbers->second);
    } catch (const EEdiError& e) {
      // The reverse: a case with numbers must not end up here. An exception outside the EEdiError
      // family is not caught and fails the test.
      EXPECT_FALSE(test.numbers.has_value());
      EXPECT_EQ(e.message().toStdString(), test.error.toStdString());
    }
  }
}

}  // namespace
