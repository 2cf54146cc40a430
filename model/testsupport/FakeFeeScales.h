#pragma once
// A fee-scales manager for tests: it knows the scales a test puts in by their dates
// (the one in force at a date is the latest dated on or before it) and records the
// dates it was asked for.

#include "model/decl/FeeScalesIntf.h"

#include <iterator>
#include <map>
#include <memory>
#include <vector>

namespace testsupport {

class FakeFeeScales : public IFeeScalesManager {
public:
  std::map<TDateTime, std::shared_ptr<IFeeScale2>> scales;
  std::vector<TDateTime> asked;

  int32_t Count() override { return int32_t(scales.size()); }
  std::shared_ptr<IFeeScale2> FeeScaleAtDate(TDateTime date) override {
    asked.push_back(date);
    auto it = scales.upper_bound(date);
    return it == scales.begin() ? nullptr : std::prev(it)->second;
  }
  std::shared_ptr<IFeeScale2> GetFeeScale(int32_t) override { return nullptr; }
  std::shared_ptr<IFeeScale2> GetByIndex(int32_t) override { return nullptr; }
  const std::vector<int32_t>& GetIDs() override { return ids; }
  void Remove(int32_t) override {}
  std::vector<int32_t> ids;
};

}  // namespace testsupport
