/*
 * Holds the client side of a conversation over a local socket whose path is derived from a service
 * and a topic, together with the frames it sends. OpenLink connects, starting the server's program
 * if nobody listens, and sends the initiate frame; PokeData then sends one item at a time and
 * waits for a one-byte answer. The socket is kept only once the server has accepted, so a valid
 * socket means an open conversation.
 */
#include "platform/DdeConversation.h"

#include "platform/Coding.h"
#include "platform/ProgramLaunch.h"

#include <QFile>
#include <QFileInfo>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace Dde {

namespace {

// Lower-cases the name, so case does not matter, and writes other bytes as % and two hex digits:
// "My App" gives "my%20app". A dot becomes %2e, which keeps the dot between service and topic
// unambiguous, and a slash becomes %2f, so a name cannot lead into another folder.
QByteArray socketName(const QString& name) {
  QByteArray out;
  for (const char c : name.toLower().toUtf8()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (plain) {
      out.append(c);
    } else {
      out.append('%').append(QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0'));
    }
  }
  return out;
}

void putField(QByteArray& frame, const QByteArray& bytes) {
  // The length counts bytes, not characters: "abc" goes out as 03 00 00 00 61 62 63.
  Coding::PutFixed<quint32>(frame, quint32(bytes.size()));
  frame.append(bytes);
}

}  // namespace

QString SocketPath(const QString& service, const QString& topic) {
  return Sockets::UserSocketFolder() + QStringLiteral("/dde.") + QString::fromLatin1(socketName(service)) + u'.' +
         QString::fromLatin1(socketName(topic));
}

QByteArray EncodeInitiate(const QString& service, const QString& topic) {
  QByteArray frame(1, FrameInitiate);
  putField(frame, service.toUtf8());
  putField(frame, topic.toUtf8());
  return frame;
}

QByteArray EncodePoke(const QString& item, const QByteArray& data) {
  QByteArray frame(1, FramePoke);
  putField(frame, item.toUtf8());
  putField(frame, data);
  return frame;
}

TOwnedFd Listen(const QString& service, const QString& topic, QString& error) {
  return Sockets::ListenUserLocal(SocketPath(service, topic), error);
}

}  // namespace Dde

TDdeClientConv::~TDdeClientConv() { CloseLink(); }

void TDdeClientConv::SetLink(const QString& service, const QString& topic) {
  m_service = service;
  m_topic = topic;
}

// NoServer alone lets OpenLink launch or retry. Once a server of this user is connected, a failed
// send, a timeout or a negative answer all count as Refused.
TDdeClientConv::TAttempt TDdeClientConv::attempt() {
  int error = 0;
  TOwnedFd socket = Sockets::ConnectLocal(Dde::SocketPath(m_service, m_topic), error);
  // Only a server of this user takes part in a conversation.
  if (!socket || Sockets::PeerUid(socket.Get()) != ::geteuid()) return TAttempt::NoServer;
  const Sockets::TDeadline deadline = Sockets::DeadlineIn(m_replyWaitMs);
  char answer = Dde::Refused;
  if (!Sockets::SendAll(socket.Get(), Dde::EncodeInitiate(m_service, m_topic)).Ok() ||
      !Sockets::ReceiveExactly(socket.Get(), &answer, 1, deadline).Ok() || answer != Dde::Accepted)
    return TAttempt::Refused;
  m_socket = std::move(socket);
  return TAttempt::Made;
}

bool TDdeClientConv::OpenLink() {
  CloseLink();
  if (m_service.isEmpty() || m_topic.isEmpty()) return false;
  TAttempt result = attempt();
  if (result != TAttempt::NoServer) return result == TAttempt::Made;
  if (m_serviceApplication.isEmpty() || !ProgramLaunch::Launch(m_serviceApplication, {})) return false;
  const Sockets::TDeadline deadline = Sockets::DeadlineIn(m_startWaitMs);
  for (;;) {
    result = attempt();
    if (result != TAttempt::NoServer) return result == TAttempt::Made;
    // Tested after an attempt, so at least one follows the launch even with no waiting time.
    if (Sockets::TClock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool TDdeClientConv::PokeData(const QString& item, const QByteArray& data) {
  if (!m_socket) return false;
  const Sockets::TDeadline deadline = Sockets::DeadlineIn(m_replyWaitMs);
  char answer = Dde::Refused;
  // A late answer left in the socket would be taken for the answer to the next poke, so a timeout
  // cannot keep the link. A plain refusal returns false too, but leaves it open.
  if (!Sockets::SendAll(m_socket.Get(), Dde::EncodePoke(item, data)).Ok() ||
      !Sockets::ReceiveExactly(m_socket.Get(), &answer, 1, deadline).Ok() ||
      (answer != Dde::Accepted && answer != Dde::Refused)) {
    // A server that closed, fell silent or answers what no server says ends the link.
    CloseLink();
    return false;
  }
  return answer == Dde::Accepted;
}

void TDdeClientConv::CloseLink() { m_socket.Close(); }
