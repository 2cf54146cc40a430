/*
 * Adds up the figures of one claim line, with its teeth in a bit set so that a tooth added twice
 * is marked once, and splits a long code into code and qualifier on request.
 */
#include "model/decl/eDentalIntf.h"

#include "platform/Exceptions.h"

#include <QList>

bool TeDentalTreatment::HasTooth(int tooth) const {
  return tooth >= FirstTooth && tooth <= LastTooth && m_teeth.test(std::size_t(tooth));
}

QList<int> TeDentalTreatment::Teeth() const {
  QList<int> result;
  for (int tooth = FirstTooth; tooth <= LastTooth; ++tooth)
    if (m_teeth.test(std::size_t(tooth))) result.append(tooth);
  return result;
}

void TeDentalTreatment::SetTooth(int tooth, bool marked) {
  if (tooth >= FirstTooth && tooth <= LastTooth) m_teeth.set(std::size_t(tooth), marked);
}

void TeDentalTreatment::AddTreatmentTotals(std::int32_t count, std::span<const int> teeth,
                                           double amount) {
  Qualifier += count;
  Amount += amount;
  for (int tooth : teeth) SetTooth(tooth);
}

void TeDentalTreatment::GetCodeAndQualifier(QString& code, std::int32_t& qualifier) const {
  if (Code.size() < 5) {
    code = Code;
    qualifier = Qualifier;
    return;
  }
  // A 5 character code also ends in the error: only 6 characters can pass, and each must be a
  // digit.
  bool digits = Code.size() == 6;
  for (QChar c : Code) digits = digits && c >= u'0' && c <= u'9';
  if (!digits)
    throw EArvaleError(
        QStringLiteral("\"%1\" is not a valid 6 digit discretionary treatment code").arg(Code));
  // For "123405" the code is "1234" and the qualifier 5; the stored Qualifier is not used.
  code = Code.left(4);
  qualifier = Code.mid(4, 2).toInt();
}
