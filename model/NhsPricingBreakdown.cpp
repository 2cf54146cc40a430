/*
 * Renders one priced part of a course as an HTML table. The base builder writes the fixed frame,
 * asks once for the number of rows and then for each row by index, while the two derived classes
 * fetch the values from their source and pass them through the shared row formatter. The total row
 * prints totals set at construction and not a sum of the rows, so the two can differ. An exception
 * from a row passes through and ends the whole document.
 */
#include "model/NhsPricingBreakdown.h"

#include "model/CoursePricing.h"
#include "model/JsonMembers.h"
#include "model/PricingServices.h"
#include "model/eDentalUtils.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"
#include "store/KeyTexts.h"

#include <QStringList>

#include <algorithm>

namespace {

const QString CrLf = QStringLiteral("\r\n");

// Only the three characters that change the markup: a description with a line break
// or a quote keeps it as it is.
QString escaped(const QString& text) {
  if (!text.contains(u'&') && !text.contains(u'<') && !text.contains(u'>')) return text;
  QString out;
  out.reserve(text.size() + 16);
  for (const QChar c : text) {
    // Going character by character means the ampersand of a replacement is not escaped again, as
    // it could be with one whole-text replacement after another.
    if (c == u'&') out += u"&amp;";
    else if (c == u'<') out += u"&lt;";
    else if (c == u'>') out += u"&gt;";
    else out += c;
  }
  return out;
}

const QString Where = QStringLiteral("pricing answer");

// "[UR1, UL1]" for the teeth 11 and 21: each element's "tooth" number (an element
// that is itself a number is taken as the tooth).
QString teethText(const TJsonValue& teeth) {
  QStringList texts;
  // An element of the wrong type is reported but still adds the text for tooth 0, so the list
  // keeps one entry per element.
  for (const TJsonValue& element : teeth) {
    double tooth = 0;
    if (element.is_object()) tooth = JsonMembers::Number(element, "tooth", Where);
    else if (element.is_number()) tooth = element.get<double>();
    else JsonMembers::WarnWrongType("teeth", Where, element, "an object");
    // No tooth number is this large; a huge one must not overflow the conversion.
    texts << TeDentalUtils::ToothText(tooth >= 0 && tooth < 100 ? int(tooth) : 0);
  }
  return u'[' + texts.join(QStringLiteral(", ")) + u']';
}

}  // namespace

// ---------------------------------------------------------------------------
// TBreakdownBuilder

void TBreakdownBuilder::BuildHtml(QString& html) {
  // Built in a local and assigned at the end, so the caller's text stays as it was when a row
  // throws.
  QString text;
  const auto line = [&text](QStringView l) {
    text += l;
    text += CrLf;
  };
  line(u"<HTML>");
  line(u"<Title>Arvale Treatment Course</Title>");
  line(u"<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" Width=\"100%\">");
  line(u"  <tr>");
  // These seven headings, the cells of RowText and the total row's span of five plus two must
  // change together.
  line(u"    <th>Code</th>\r\n"
       u"    <th>Description</th>\r\n"
       u"    <th>Qty</th>\r\n"
       u"    <th>FR</th>\r\n"
       u"    <th>GP17</th>\r\n"
       u"    <th width=\"10%\" align=\"right\">Fee</th>\r\n"
       u"    <th width=\"10%\" align=\"right\">Patient</th>");
  line(u"  </tr>");
  const int32_t rows = RowCount();
  for (int32_t i = 0; i < rows; ++i) {
    QString row;
    BuildRow(i, row);
    line(u"  <tr>");
    line(row);
    line(u"  </tr>");
  }
  line(u"  <tr>");
  line(u"    <td colspan=\"5\" align=\"right\"><strong>Total</strong></td>");
  line(Format(u"    <td align=\"right\"><strong>%.2f</strong></td>", {m_totalFee}));
  line(Format(u"    <td align=\"right\"><strong>%.2f</strong></td>", {m_totalPatientCharge}));
  line(u"  </tr>");
  line(u"</table>");
  line(u"</HTML>");
  html = text;
}

QString TBreakdownBuilder::RowText(const QString& code, const QString& description, int32_t quantity,
                                   int32_t freeCount, bool gp17, double fee, double patientCharge) {
  // The values fill the placeholders by position, so their order is the column order.
  return Format(u"    <td align=\"left\">%s</td>\r\n"
                u"    <td align=\"left\">%s</td>\r\n"
                u"    <td align=\"right\">%d</td>\r\n"
                u"    <td align=\"right\">%d</td>\r\n"
                u"    <td align=\"center\">%s</td>\r\n"
                u"    <td align=\"right\">%.2f</td>\r\n"
                u"    <td align=\"right\">%.2f</td>\r\n",
                {escaped(code), escaped(description), int(quantity), int(freeCount),
                 QString(gp17 ? QStringLiteral("Yes") : QStringLiteral("No")), fee, patientCharge});
}

// ---------------------------------------------------------------------------
// TOldPricingBreakdown

TOldPricingBreakdown::TOldPricingBreakdown(ICoursePricing& pricing)
    : TBreakdownBuilder(pricing.GetTotalFee(), pricing.GetTotalPatientCharge()), m_pricing(pricing) {}

int32_t TOldPricingBreakdown::RowCount() { return m_pricing.ItemCount(); }

void TOldPricingBreakdown::BuildRow(int32_t index, QString& row) {
  const TPricingItem* line = m_pricing.GetItem(index);
  row = RowText(line->Code, line->Description, line->GetCount(), line->FreeCount, line->GP17, line->Fee,
                line->PatientCharge);
}

// ---------------------------------------------------------------------------
// TDotNetPricingBreakdown

TDotNetPricingBreakdown::TDotNetPricingBreakdown(const TJsonValue& parameters, double patientChargeLimit)
    : TBreakdownBuilder(0, 0), m_parameters(parameters) {
  double patientCharge = 0;
  // The total fee goes straight into the member, but the patient charge stops in a local so that
  // the limit applies before it is stored.
  TPricingServices::ReadTotals(parameters, m_totalFee, patientCharge);
  // With a limit of 100 and an answer of 120 the total row shows 100, while the rows keep their
  // own patient amounts and may add up to more.
  m_totalPatientCharge = std::min(patientChargeLimit, patientCharge);
  m_treatments = JsonMembers::List(parameters, "treatments", Where);
  // Throwing here lets RowCount and BuildRow use the pointer without a null check. It points into
  // the caller's parameters, not into a copy.
  if (!m_treatments) throw EArvaleError(QStringLiteral("NHS pricing has no \"treatments\" list."));
}

int32_t TDotNetPricingBreakdown::RowCount() { return int32_t(m_treatments->size()); }

void TDotNetPricingBreakdown::BuildRow(int32_t index, QString& row) {
  const TJsonValue& treatment = (*m_treatments)[std::size_t(index)];
  if (!treatment.is_object())
    throw EArvaleError(Format(u"NHS pricing treatment %d is not an object.", {int(index)}));
  // Read in a fixed order, so that the warnings come in the order of the members.
  const QString code = JsonMembers::String(treatment, "code", Where);
  QString description = JsonMembers::String(treatment, "description", Where);
  const TJsonValue* teeth = JsonMembers::List(treatment, "teeth", Where);
  // The teeth join the description before RowText escapes it, so both are escaped in one pass.
  if (teeth && !teeth->empty()) description += u' ' + teethText(*teeth);
  const int32_t quantity = keytexts::TextToInteger(JsonMembers::String(treatment, "qualifier", Where));
  const double fee = JsonMembers::Number(treatment, "value", Where);
  const double patientCharge = JsonMembers::Number(treatment, "patient", Where);
  row = RowText(code, description, quantity, 0, true, fee, patientCharge);
}
