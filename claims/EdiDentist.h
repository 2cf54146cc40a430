#pragma once
// The NHS list number and EDI PIN that a claim carries for the patient's dentist,
// shared by every place that builds a GP17 claim file.

#include <cstdint>

class IStaff;

struct TEdiDentistNumbers {
  int32_t ListNumber = 0;
  int32_t Pin = 0;
};

// The numbers of the dentist with this staff number: the list number is the number the
// digits of its NHSNumber form, the PIN its EdiPin. EEdiError with the texts the user
// acts on when the list number has no digit (or more than fit), when the PIN is 0, and
// when the number is 0 or no dentist on the staff list has it: a claim never goes out
// under another dentist's numbers.
TEdiDentistNumbers EdiDentistNumbers(const IStaff& staff, int32_t dentistID);
