/*
 * Converts appointment blocks and JSON channel messages between practice types and the wire. The
 * encoder writes nested counts, days then staff members then entries, and the decoder reads them
 * back in the same order. The decoder holds each count against the request or against the bytes
 * left before it sizes a list by it, so a reply cannot make it reserve memory for data that did
 * not come.
 */
#include "dataserver/TarvisWire.h"

#include "model/JsonUtils.h"

#include <cmath>

namespace Wire {

namespace {

// The first and the last day the date-time values hold: 1 January 0001 and
// 31 December 9999.
constexpr double FirstDate = -693593;
// Exclusive bound, one past the last day's number 2958465, so that a time on that day, such as
// 2958465.99, still passes.
constexpr double LastDate = 2958466;

// Two 8-byte doubles, as the encoder writes them for each entry.
constexpr int EntrySize = 16;

// Must pass before a value is cast to int64_t: converting NaN, an infinity or a double out of
// range is undefined.
bool isDate(TDateTime value) { return std::isfinite(value) && value >= FirstDate && value < LastDate; }

}  // namespace

// Counts both end days whatever their times: 45000.75 to 45002.25 gives 45002 - 45000 + 1 = 3. A
// last day two before the first gives -1, which becomes 0.
int64_t AppointmentBlockDays(TDateTime first, TDateTime last) {
  if (!isDate(first) || !isDate(last))
    throw EWireError(Format(u"Appointment blocks from %g to %g: not dates", {first, last}));
  const int64_t days = static_cast<int64_t>(std::floor(last)) - static_cast<int64_t>(std::floor(first)) + 1;
  return std::max<int64_t>(days, 0);
}

QByteArray EncodeAppointmentBlocksReply(const TAppointmentBlocks& blocks) {
  QByteArray body;
  PutU32(body, static_cast<uint32_t>(blocks.size()));
  for (const auto& day : blocks) {
    PutU32(body, static_cast<uint32_t>(day.size()));
    for (const auto& staff : day) {
      PutU32(body, static_cast<uint32_t>(staff.size()));
      for (const TAppointmentBlock& entry : staff) {
        PutDouble(body, entry.DateTime);
        PutDouble(body, entry.Duration);
      }
    }
  }
  return EncodeReply(body);
}

TAppointmentBlocks DecodeAppointmentBlocksReply(QByteArrayView block, const TAppointmentBlocksRequest& request) {
  CheckReply(block);
  TWireReader r(block, QStringLiteral("appointment blocks reply"));
  const int64_t days = AppointmentBlockDays(request.First, request.Last);
  const uint32_t dayCount = r.U32();
  if (dayCount != days) r.Error(Format(u"%d days where %d were asked for", {int64_t{dayCount}, days}));
  const uint32_t staffWanted = static_cast<uint32_t>(request.StaffIDs.size());
  // Each day takes at least its staff count.
  if (dayCount > r.Remaining() / 4) r.Error(Format(u"%d days in %d bytes", {int64_t{dayCount}, int64_t(r.Remaining())}));
  TAppointmentBlocks blocks(dayCount);
  for (auto& day : blocks) {
    const uint32_t staffCount = r.U32();
    if (staffCount != staffWanted)
      r.Error(Format(u"%d staff members where %d were asked for", {int64_t{staffCount}, int64_t{staffWanted}}));
    day.resize(staffCount);
    for (auto& staff : day) {
      const uint32_t count = r.U32();
      // Dividing the bytes left avoids an overflow: a count of 0x10000000 times 16 would wrap to 0
      // in 32 bits and pass.
      if (count > r.Remaining() / EntrySize)
        r.Error(Format(u"%d appointments in %d bytes", {int64_t{count}, int64_t(r.Remaining())}));
      staff.resize(count);
      for (TAppointmentBlock& entry : staff) {
        entry.DateTime = r.Double();
        entry.Duration = r.Double();
      }
    }
  }
  return blocks;
}

QString JsonChannelRequestText(const QString& channel, const TJsonValue& data) {
  return TJsonUtils::ServiceRequestTextFromJson(QStringLiteral("channel"), channel, QStringLiteral("data"), data, 0);
}

TJsonChannelMessage ReadJsonChannelText(const QString& text) {
  const TJsonValue object = TJsonUtils::ParseObject(text);
  TJsonChannelMessage message;
  if (auto it = object.find("channel"); it != object.end() && it->is_string())
    message.Channel = QString::fromStdString(it->get<std::string>());
  if (auto it = object.find("data"); it != object.end()) message.Data = *it;
  return message;
}

}  // namespace Wire
