#pragma once
// Stored classes for the index-key tests: an appointment-like record with a
// condition property, and a patient-like record with texts.

#include "store/testsupport/KeyFileHarness.h"
#include "store/DataObjects.h"

class TKeyAppointment : public TDataObject {
  ARVALE_CLASS(TKeyAppointment, TDataObject)
public:
  uint8_t StaffID = 0;
  TDateTime DateTime = 0;
  uint16_t Duration = 0;
  bool IsNotCancelled = false;
};

class TKeyPatient : public TDataObject {
  ARVALE_CLASS(TKeyPatient, TDataObject)
public:
  QString Surname;
  QString Forename;
  int32_t Code = 0;
};

// A key file in a temporary folder, open for the test's life.
class KeyFileTest : public ::testing::Test {
protected:
  KeyFileTest() : file(Env::defaultEnv(), dir.filePath("Arvale.key")) {}
  QTemporaryDir dir;
  keytest::OpenKeyFile file;
};

std::shared_ptr<TKeyPatient> keyPatient(const QString& surname, int32_t code, const QString& forename = {});
std::shared_ptr<TKeyAppointment> keyAppointment(int staff, double when, int duration, bool notCancelled);
