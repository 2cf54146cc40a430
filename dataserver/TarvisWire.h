#pragma once
// The parts of the wire protocol (wire/WireProtocol.h) that carry practice types: the
// reply of the appointment-blocks request and the text of the JSON channel.
// wire/FORMAT.md gives the bytes.

#include "model/decl/TarvisServerIntf.h"
#include "store/JsonSerialization.h"
#include "wire/WireProtocol.h"

namespace Wire {

// The day entries of an appointment-blocks reply: from the day of `first` to the day of
// `last` (0 when that comes before it). EWireError for a value that is no date of the
// years 1 to 9999.
int64_t AppointmentBlockDays(TDateTime first, TDateTime last);

// Per day, per staff member, the count and the 16-byte entries (start, duration).
QByteArray EncodeAppointmentBlocksReply(const TAppointmentBlocks& blocks);
// The reply to the request (after CheckReply): EWireError unless it holds exactly as
// many days as the request spans and, per day, as many staff entries as it names.
TAppointmentBlocks DecodeAppointmentBlocksReply(QByteArrayView block, const TAppointmentBlocksRequest& request);

// The request text of the JSON channel: {"channel": name, "data": data} laid out as
// TJsonUtils::ServiceRequestTextFromJson lays it out at indent 0.
QString JsonChannelRequestText(const QString& channel, const TJsonValue& data);

// What a JSON channel text holds: the members "channel" (empty when missing or not a
// text) and "data" (null when missing).
struct TJsonChannelMessage {
  QString Channel;
  TJsonValue Data;
};
// EConvertError for text that is not JSON; EInvalidCast for JSON that is not an object.
TJsonChannelMessage ReadJsonChannelText(const QString& text);

}  // namespace Wire
