#pragma once
// The class library's DDE client conversation, as far as this program uses it: name a
// service and a topic, open the link (starting the service's program when nothing
// answers), poke an item's data, close. There is no DDE here: a server is a program
// of the current user listening on a local socket named after the service and topic
// (SocketPath), and the conversation is a few frames over that socket (FORMAT.md
// beside this file, "DDE conversations"). The server side's socket is made here too,
// for the stand-in programs that serve a conversation.

#include "platform/Socket.h"

#include <QByteArray>
#include <QString>


namespace Dde {

// The socket a server of the service and topic listens on: "dde.<service>.<topic>" in
// Sockets::UserSocketFolder(), both names in lower case (DDE names ignore case), every byte
// other than a letter, digit, "-" or "_" written as "%xx".
QString SocketPath(const QString& service, const QString& topic);

// Frame kinds from the client; the server answers each with one byte, Accepted or
// Refused.
inline constexpr char FrameInitiate = 'I';
inline constexpr char FramePoke = 'P';
inline constexpr char Accepted = 1;
inline constexpr char Refused = 0;
// The longest name or data a frame carries.
inline constexpr quint32 MaxFieldSize = 1u << 20;

// An initiate frame (service, topic) and a poke frame (item, data).
QByteArray EncodeInitiate(const QString& service, const QString& topic);
QByteArray EncodePoke(const QString& item, const QByteArray& data);

// A server's listening socket at SocketPath(service, topic): the folder made with
// mode 0700 (one that another user owns, or that others can enter, is refused), a
// socket left behind by a server that ended replaced. Invalid with `error` set when
// another server already listens there or the socket cannot be made.
TOwnedFd Listen(const QString& service, const QString& topic, QString& error);

}  // namespace Dde

// The client conversation. Main thread only; everything it holds goes with it.
class TDdeClientConv {
public:
  // How long OpenLink waits for a program it started to answer, and how long a poke
  // waits for its answer.
  static constexpr int DefaultStartWaitMs = 30000;
  static constexpr int DefaultReplyWaitMs = 30000;

  TDdeClientConv() = default;
  ~TDdeClientConv();
  TDdeClientConv(const TDdeClientConv&) = delete;
  TDdeClientConv& operator=(const TDdeClientConv&) = delete;

  // The program OpenLink starts when the service does not answer (empty: none).
  void SetServiceApplication(const QString& path) { m_serviceApplication = path; }
  QString ServiceApplication() const { return m_serviceApplication; }
  // The service and topic of the next OpenLink.
  void SetLink(const QString& service, const QString& topic);
  QString DdeService() const { return m_service; }
  QString DdeTopic() const { return m_topic; }
  void SetStartWaitMs(int ms) { m_startWaitMs = ms; }
  void SetReplyWaitMs(int ms) { m_replyWaitMs = ms; }

  // Connects to the service's server. When none answers and a program is known, the
  // program is started (platform/ProgramLaunch.h, no arguments) and the server waited
  // for until the start wait ends. False when no conversation was made: nothing
  // answers, the program does not start, or the server refuses the conversation.
  bool OpenLink();
  bool Connected() const { return m_socket.Valid(); }
  // Sends the item and its data; true when the server accepted them. False when no
  // link is open, the server refused, closed the link, or did not answer in time
  // (the link is closed then).
  bool PokeData(const QString& item, const QByteArray& data);
  // Ends the conversation (nothing when none is open).
  void CloseLink();

private:
  enum class TAttempt { Made, NoServer, Refused };
  TAttempt attempt();

  QString m_serviceApplication;
  QString m_service;
  QString m_topic;
  int m_startWaitMs = DefaultStartWaitMs;
  int m_replyWaitMs = DefaultReplyWaitMs;
  TOwnedFd m_socket;
};
