#pragma once
// The legacy fee scale the patient-window benchmarks price against: a practice's
// scale of some hundred lines, the NHS codes the legacy engine knows first, then the
// practice's own items "P<n>".

#include "model/FeeScales2.h"
#include "platform/SysUtils.h"

#include <QString>

#include <initializer_list>
#include <memory>

namespace bench {

// The NHS lines most benchmarks price.
inline constexpr std::initializer_list<const char*> LegacyNhsLines = {
    "Diagnosis,0101,Examination,0101,10.00,8.00",      "Radiographs,0201,Small film,0201,4.00,3.20",
    "Prevention,1021,Fissure sealants,1021,5.00,4.00", "Fillings,1401,One surface,1401,10.00,8.00",
    "Fillings,1402,Two surfaces,1402,15.00,12.00",     "Fillings,1420,Resin two or more,1420,25.00,20.00",
    "Extractions,2101,Extraction,2101,10.00,8.00",     "Crowns,6202,Crown,6202,100.00,80.00",
    "Periodontal,1001,Scale and polish,1001,12.00,9.60",
};

struct LegacyFeeScaleShape {
  std::initializer_list<const char*> nhs = LegacyNhsLines;
  // The scale's whole length, the practice's items making up what the NHS lines leave.
  int lines = 700;
  // The practice's items also carry the private fee columns.
  bool privateColumns = false;
};

// A scale in force from 1 April 2018 of the shape given.
inline std::shared_ptr<TFeeScale2> LegacyFeeScale(const LegacyFeeScaleShape& shape = {}) {
  auto scale = std::make_shared<TFeeScale2>();
  scale->SetDate(EncodeDate(2018, 4, 1));
  scale->SetMaxPatientCharge(384);
  scale->SetPriorApproval(390);
  for (const char* line : shape.nhs) scale->GetFees().Add(QString::fromLatin1(line));
  const QString practiceItem = shape.privateColumns ? QStringLiteral("Other,P%1,Practice item %1,%2,%3.00,%4.00,%3.00,%4.00")
                                                    : QStringLiteral("Other,P%1,Practice item %1,%2,%3.00,%4.00");
  for (int i = scale->FeeCount(); i < shape.lines; ++i)
    scale->GetFees().Add(practiceItem.arg(i).arg(5000 + i).arg(10 + i % 50).arg(8 + i % 40));
  return scale;
}

}  // namespace bench
