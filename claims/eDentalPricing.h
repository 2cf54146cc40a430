#pragma once
// The treatment lines of an eDental claim made from a course priced by the legacy NHS
// rules engine: the claimed priced lines in runs of one code (case ignored), each run
// giving a plain line and a CUR line, each made when first needed.

#include "model/decl/eDentalIntf.h"
#include "store/DataObjects.h"

#include <cstdint>
#include <memory>
#include <deque>
#include <vector>

class ICoursePricing;
class TPricingItem;

class IeDentalTreatments : public virtual IInterface {
public:
  virtual int32_t Count() const = 0;
  // EListError for an index outside the lines.
  virtual const TeDentalTreatment& Items(int32_t index) const = 0;
};

class TeDentalTreatments : public IeDentalTreatments {
public:
  int32_t Count() const override { return int32_t(m_items.size()); }
  const TeDentalTreatment& Items(int32_t index) const override;
  // A new line at the end.
  TeDentalTreatment& Add(const QString& code, bool cur);

private:
  std::deque<TeDentalTreatment> m_items;  // lines keep their place as others are added
};

class IeDentalPricing : public virtual IInterface {
public:
  virtual void BuildTreatments(ICoursePricing& pricing, std::shared_ptr<IeDentalTreatments>& treatments) = 0;
};

class TeDentalPricing : public IeDentalPricing {
public:
  // The lines whose claim flag is set, sorted by code (case ignored, equal codes in
  // their order), walked in runs of one code. Of each priced line, its count less its
  // CUR count goes to the run's plain line and its CUR count to the run's CUR line.
  // Split between the two, a line's amount is shared in whole pence: the plain share
  // is rounded, the CUR share is the rest, so that the two add up to the line's.
  void BuildTreatments(ICoursePricing& pricing, std::shared_ptr<IeDentalTreatments>& treatments) override;

  // The share of `amount` (pounds) that `items` of `count` items carry, rounded to
  // the penny; the whole amount when items is count.
  static double Share(double amount, int32_t items, int32_t count);
};
