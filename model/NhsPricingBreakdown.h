#pragma once
// The HTML breakdown of one part of a course's NHS pricing (its estimate items or its
// completed items): a table with one row per priced line (code, description,
// quantity, free replacements, GP17 flag, fee, patient charge) and a row of the two
// totals. TOldPricingBreakdown takes its rows from the legacy engine's pricing,
// TDotNetPricingBreakdown from the parameters of the calculator's "pricing" answer.
//
// The document, every line ending with CR LF:
//   <HTML>
//   <Title>Arvale Treatment Course</Title>
//   <table border="1" cellspacing="0" cellpadding="3" Width="100%">
//     <tr>, the seven header cells, </tr>
//     per row: "  <tr>", the row's seven cells (each line ending with CR LF, so that an
//              empty line stands before the row's "  </tr>"), "  </tr>"
//     <tr>, "Total" over five columns, the total fee and patient charge (%.2f), </tr>
//   </table>
//   </HTML>
// Codes and descriptions are HTML-escaped ("&", "<" and ">"; a row without them keeps
// its text as it is).

#include "model/decl/CoursePricingIntf.h"
#include "store/DataObjects.h"
#include "store/JsonSerialization.h"

#include <QString>

#include <cstdint>

class IPricingBreakdown : public virtual IInterface {
public:
  virtual void BuildHtml(QString& html) = 0;
};

class TBreakdownBuilder : public IPricingBreakdown {
public:
  void BuildHtml(QString& html) override;

protected:
  TBreakdownBuilder(double totalFee, double totalPatientCharge)
      : m_totalFee(totalFee), m_totalPatientCharge(totalPatientCharge) {}

  virtual int32_t RowCount() = 0;
  // The seven cells of one row, each line ending with CR LF.
  virtual void BuildRow(int32_t index, QString& row) = 0;

  // The cells of one priced line; the code and the description are escaped here.
  static QString RowText(const QString& code, const QString& description, int32_t quantity, int32_t freeCount,
                         bool gp17, double fee, double patientCharge);

  double m_totalFee = 0;
  double m_totalPatientCharge = 0;
};

// Rows and totals of a legacy pricing, which must outlive the builder.
class TOldPricingBreakdown : public TBreakdownBuilder {
public:
  explicit TOldPricingBreakdown(ICoursePricing& pricing);

protected:
  int32_t RowCount() override;
  void BuildRow(int32_t index, QString& row) override;

private:
  ICoursePricing& m_pricing;
};

// Rows and totals of the parameters of a calculator "pricing" answer, which must
// outlive the builder. The total fee is the answer's "total" "dentist", the total
// patient charge the smaller of the limit and its "total" "patient" (0 when absent).
// Each element of "treatments" (an object) gives one row: "code"; "description", with
// a blank and the teeth ("[UR1, UL1]", from each element's "tooth" number, or the
// element itself when it is a number) when its "teeth" list is not empty; the
// "qualifier" text as the quantity (EConvertError when it is no integer); no free
// replacements; GP17 "Yes"; "value" and "patient". A member of the wrong type reads as
// missing, with a warning in the debug log (model/JsonMembers.h).
class TDotNetPricingBreakdown : public TBreakdownBuilder {
public:
  // EArvaleError "NHS pricing has no \"treatments\" list." when it has none.
  TDotNetPricingBreakdown(const TJsonValue& parameters, double patientChargeLimit);

protected:
  int32_t RowCount() override;
  // EArvaleError for an element that is not an object.
  void BuildRow(int32_t index, QString& row) override;

private:
  const TJsonValue& m_parameters;
  const TJsonValue* m_treatments = nullptr;
};
