#pragma once
// Setting the fake calculator up where the program looks for the JSON services
// component: its program registered in the settings, fee-scale files in the
// application-data folder, and its control file and record read and written.

#include <QString>
#include <QStringList>

namespace FakeCalculatorSetup {

// Registers the program under the component's class (LocalServer32: default value
// the program, "Arguments" the arguments as comma text).
void Register(const QString& program, const QStringList& arguments = {});

// The fee-scale files of the sample scales in <appDataPath>/FeeScales:
// "FeeScale-20180401.txt" (1 April 2018) and "FeeScale-20180701.txt" (1 July 2018),
// each with a maximum patient charge of 384.00 and a prior-approval limit of 350.00.
// Answers the file names.
QStringList WriteSampleFeeScales(const QString& appDataPath);
// Writes one fee-scale file: the date line, two empty lines, then the fee lines.
void WriteFeeScale(const QString& path, const QString& dateLine, const QStringList& feeLines);
// The NHS codes of the sample scales.
QStringList SampleCodes();

// Writes the control file (JSON text); an empty text removes it.
void SetControl(const QString& appDataPath, const QString& json);
// The requests recorded so far, oldest first, as their texts.
QStringList RecordedRequests(const QString& appDataPath);
// Forgets the recorded requests.
void ClearRecord(const QString& appDataPath);

}  // namespace FakeCalculatorSetup
