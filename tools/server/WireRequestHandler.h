#pragma once
// What the network data server stand-in does with one request block: decodes it
// (wire/WireProtocol.h), carries it out on the practice data server as the full
// program's own server does the same operation, and answers the reply block. Any
// failure, a malformed request included, is answered with an error reply: text 1 the
// message, text 2 the error's class name; nothing of a malformed request reaches the
// data server.
//
// The JSON channel routes by channel name (case ignored): "FeeFiles" answers
// "GetFileNames" and "GetFile" from a folder of fee files, "eDental" answers an empty
// text (after handing the request's data to TOptions::EDental when one is set), any
// other channel is an error.

#include "store/JsonSerialization.h"
#include "dataserver/TarvisServer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <memory>

// The fee files the "FeeFiles" channel serves: "FeeScales/<name>" (kind "FeeScale")
// and "FeeInformation/<name>" (kind "FeeInformation") in one folder.
class TFeeFilesChannel {
public:
  explicit TFeeFilesChannel(QString folder) : m_folder(std::move(folder)) {}

  // The response text to a request object: {"request":"GetFileNames"} gives
  // {"response":"GetFileNames","params":{"FeeScales":[...],"FeeInformation":[...]}}
  // (names in order, a missing folder gives an empty list); {"request":"GetFile",
  // "params":{"fileType":kind,"fileName":name}} gives {"response":"GetFile","params":
  // {"content":text}}, the file's bytes as Windows-1252 text. Unknown requests, kinds,
  // names that are not plain file names and missing files raise.
  QString Answer(const TJsonValue& request) const;

private:
  QString m_folder;
};

class TWireRequestHandler {
public:
  struct TOptions {
    QString Version;         // answered to the log-on
    QString FeeFilesFolder;  // of the "FeeFiles" channel
    // Where the handler reports log-ons and failed requests (one line each).
    std::function<void(const QString&)> Log;
    // Takes the data of each "eDental" channel request and the peer that sent it.
    std::function<void(const QString& peer, const TJsonValue& data)> EDental;
  };

  // The most day entries x staff members an appointment-blocks request may ask for.
  static constexpr int64_t MaxAppointmentBlockCells = 100000;

  TWireRequestHandler(std::shared_ptr<TTarvisServer> server, TOptions options);

  // The reply to one whole request block (its length field equal to its size); `peer`
  // names the client in the log.
  QByteArray Handle(QByteArrayView block, const QString& peer);

private:
  QByteArray execute(QByteArrayView block, const QString& peer);
  QByteArray jsonChannel(const QString& text, const QString& peer);

  std::shared_ptr<TTarvisServer> m_server;
  TOptions m_options;
  TFeeFilesChannel m_feeFiles;
};
