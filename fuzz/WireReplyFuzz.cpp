// The client's decoding of reply blocks: the first byte picks the reply kind, the second
// is the reply code at +16, the rest is the body; the header is written around it, so
// that mutations reach the decoders. Kind 7 takes the bytes after the first as the
// whole block as received (the framing checks). Only the project's exceptions may come
// out; a reply that decodes must give its bytes again when encoded.
#include "platform/Coding.h"
#include "fuzz/WireFuzzSupport.h"
#include "model/JsonUtils.h"
#include "store/ComponentStream.h"
#include "store/DataObjects.h"
#include "store/Keys.h"
#include "dataserver/TarvisServer.h"
#include "dataserver/TarvisWire.h"


#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace Wire;
using WireFuzz::Check;
using WireFuzz::CheckSameBytes;

namespace {

// The object replies hold component streams, which have more than one form of the
// same value: their check is that encoding what was decoded is a fixed point.
template <class Decode, class Encode>
void checkStreamFixedPoint(const QByteArray& encoded, Decode decode, Encode encode, const char* what) {
  const QByteArray again = encode(decode(encoded));
  Check(again == encoded, what, encoded);
}

void objectReply(const QByteArray& block) {
  const std::shared_ptr<IDataObject> object = DecodeObjectReply(block);
  if (!object) return;
  const QByteArray encoded = EncodeObjectReply(object);
  checkStreamFixedPoint(encoded, DecodeObjectReply, EncodeObjectReply, "object reply: not a fixed point");
}

void rawKeyDataReply(const QByteArray& block) {
  const std::shared_ptr<IRawKeyData> rows = DecodeRawKeyDataReply(block);
  const QByteArray encoded = EncodeRawKeyDataReply(*rows);
  checkStreamFixedPoint(
      encoded, DecodeRawKeyDataReply, [](const std::shared_ptr<IRawKeyData>& r) { return EncodeRawKeyDataReply(*r); },
      "raw key data reply: not a fixed point");
}

// The client reads a JSON reply as an object; its readable text must read back as the
// same value.
void jsonReply(const QByteArray& block) {
  const QString text = DecodeJsonReply(block);
  CheckSameBytes(block, EncodeJsonReply(text), HeaderSize, "JSON reply: round trip");
  const TJsonValue value = TJsonUtils::ParseObject(text);
  const QString readable = TJsonUtils::JsonToText(value);
  Check(TJsonUtils::ParseObject(readable) == value, "JSON reply: readable text reads differently");
}

// The request is the one the reply answers: as many days as the reply's first count,
// as many staff members as its first day's count.
void appointmentBlocksReply(const QByteArray& block) {
  const QByteArrayView body = QByteArrayView(block).sliced(HeaderSize);
  TAppointmentBlocksRequest request;
  request.First = 46000;
  request.Last = 46000 - 1;
  if (body.size() >= 4) request.Last += Coding::DecodeFixed<uint32_t>(body.data());
  if (body.size() >= 8) request.StaffIDs.resize(std::min<uint32_t>(Coding::DecodeFixed<uint32_t>(body.data() + 4), 255));
  const TAppointmentBlocks blocks = DecodeAppointmentBlocksReply(block, request);
  CheckSameBytes(block, EncodeAppointmentBlocksReply(blocks), HeaderSize, "appointment blocks reply: round trip");
}

void errorReply(const QByteArray& block) {
  const TErrorReply reply = DecodeErrorReply(block);
  CheckSameBytes(block, EncodeErrorReply(reply.Message, reply.Detail), HeaderSize, "error reply: round trip");
}

void decode(uint8_t kind, const QByteArray& block) {
  if (block.size() >= HeaderSize && BlockCode(block) == ReplyError) {
    try {
      errorReply(block);
    } catch (const Exception&) {
    }
  }
  switch (kind) {
    case 0: CheckSameBytes(block, EncodeVersionReply(DecodeVersionReply(block)), HeaderSize, "version reply: round trip"); break;
    case 1: objectReply(block); break;
    case 2: CheckSameBytes(block, EncodeValueReply(DecodeValueReply(block)), HeaderSize, "value reply: round trip"); break;
    case 3: CheckSameBytes(block, EncodeIDListReply(DecodeIDListReply(block)), HeaderSize, "ID list reply: round trip"); break;
    case 4: rawKeyDataReply(block); break;
    case 5: jsonReply(block); break;
    case 6: appointmentBlocksReply(block); break;
    default: CheckReply(block); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterTarvisServerClasses();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t kind = data[0] % 8;
  const QByteArray block = kind == 7 ? WireFuzz::View(data + 1, size - 1).toByteArray()
                                     : WireFuzz::Block(data[1], WireFuzz::View(data + 2, size - 2));
  try {
    decode(kind, block);
  } catch (const Exception&) {
  }
  return 0;
}
