#pragma once
// The practice's shared routines that need no window: the patient's sex as text, the
// patient's JSON fields, the fee-scale errors and test mode, and the mail client.

#include "model/decl/DentalIntf.h"
#include "platform/SharedRoutines.h"
#include "store/TypInfo.h"

#include <nlohmann/json_fwd.hpp>

// ---------------------------------------------------------------------------------
// The patient's sex

// TSex is declared with the dental enumerations (model/decl/DentalIntf.h).

QString SexName(TSex sex);     // "Male", "Female"; empty for a value outside them
QString SexInitial(TSex sex);  // "M", "F"
// Trims; one character: "M"/"F" in any case; longer: "male"/"female" in any case.
// Anything else raises EArvaleError "\"%s\" is not a valid sex." with the trimmed text.
TSex ParseSex(QStringView text);

// ---------------------------------------------------------------------------------
// Money

// An AG3 certificate amount in pounds as the whole pence stored: rounded to the
// nearest penny, a half to the even neighbour. EArvaleError "%s is not a valid AG3
// amount" for NaN or an amount whose pence do not fit 32 bits.
int32_t AG3Pence(double pounds);

// ---------------------------------------------------------------------------------
// Fee scales

// Raises EArvaleError "No fee scale available for date %s" with the date as
// "dd-mmm-yyyy" (today for the date 0).
[[noreturn]] void RaiseNoFeeScaleForDate(TDateTime date);

// The debug switch "FeeScalesTestMode" of the current user (key not created).
bool IsFeeScalesTestMode();
// CommonAppDataFolder(), with "/TestMode" appended in fee-scales test mode (and a
// warning in the debug log saying so).
QString ClientCommonAppDataFolder();

// ---------------------------------------------------------------------------------
// Settings

// Whether a program is registered to open "mailto:" addresses: the settings class
// "mailto\shell\open\command", else the desktop's own association (IShellOpen).
bool HasDefaultMailClient();

// ---------------------------------------------------------------------------------
// JSON

// Adds, in this order, "forename", "surname", "address", "postcode" (trimmed),
// "sex" (SexName), "chiNumber" and "dateOfBirth" (TJsonHelpers::FormatDate).
void AddPatientFields(nlohmann::ordered_json& object, const QString& forename, const QString& surname,
                      const QString& address, const QString& postcode, TSex sex, const QString& chiNumber,
                      TDateTime dateOfBirth);
