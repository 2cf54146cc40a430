// The practice generator: the same seed gives the same objects.

#include "tools/genpractice/PracticeGenerator.h"

#include "store/practice/TarvisServer.h"

#include "platform/testsupport/FakeUserInteraction.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <map>

namespace {

class PracticeGeneratorTest : public testsupport::TempFolders {
protected:
  // Every stored object's stream by ID, and the generator's figures.
  std::map<int32_t, QByteArray> generate(const QString& folder, uint32_t seed, TPracticeGeneratorResult& result) {
    QDir().mkpath(path(folder));
    TTarvisServerOptions serverOptions;
    serverOptions.Version = "1";
    auto server = TTarvisServer::Create(path(folder + "/Arvale.str"), serverOptions);
    SetDataServer(nullptr);
    TPracticeGeneratorOptions options;
    options.Staff = 3;
    options.Years = 0;
    options.FutureDays = 20;
    options.AppointmentsPerDay = 5;
    options.Seed = seed;
    options.Today = EncodeDate(2026, 1, 15);
    result = GeneratePractice(*server, options);
    std::map<int32_t, QByteArray> objects;
    server->ForEachObject(false, [&](const std::shared_ptr<IKeyedDataServer>&, const std::shared_ptr<IDataObject>& object,
                                     int64_t, const TBlockHeader&) {
      objects[object->GetID()] = object->GetObject()->SaveToBytes();
    });
    // The appointments are where the day queries find them.
    size_t listed = 0;
    for (TDateTime day : WorkingDays(result.FirstDay, result.LastDay))
      for (uint8_t staff : result.StaffIDs) listed += server->ListStaffDayAppointments(staff, day).size();
    EXPECT_EQ(int64_t(listed), result.Appointments - result.Cancelled);
    return objects;
  }

  testsupport::ScopedUserInteraction ui;
};

TEST_F(PracticeGeneratorTest, TheSameSeedGivesTheSameObjects) {
  TPracticeGeneratorResult a, b, c;
  const auto first = generate("one", 7, a);
  const auto second = generate("two", 7, b);
  const auto other = generate("three", 8, c);
  EXPECT_EQ(a.Appointments, 3 * 5 * int64_t(WorkingDays(a.FirstDay, a.LastDay).size()));
  EXPECT_GT(a.Cancelled, 0);
  EXPECT_EQ(first, second);
  EXPECT_NE(first, other);
  EXPECT_TRUE(first.count(0x7FFFFFFE) && first.count(0x7FFFFFFD) && first.count(0x7FFFFC16) &&
              first.count(0x7FFFFFFB) && first.count(0x7FFFFFF7));
}

}  // namespace
