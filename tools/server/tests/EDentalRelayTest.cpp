// How arvale-server --edental tells its clients apart: the process on this computer
// that holds the client's end of a loopback connection.

#include "tools/server/EDentalRelay.h"

#include "platform/Socket.h"

#include <gtest/gtest.h>

#include <unistd.h>

TEST(EDentalRelay, AClientIsTheProcessHoldingItsEndOfTheConnection) {
  int error = 0;
  TOwnedFd listener = Sockets::ListenLoopback(0, error);
  ASSERT_TRUE(listener) << error;
  const uint16_t port = Sockets::LocalPort(listener.Get());
  TOwnedFd client = Sockets::ConnectLoopback(port, error);
  ASSERT_TRUE(client) << error;
  TOwnedFd served = Sockets::Accept(listener.Get());
  ASSERT_TRUE(served);
  const QString peer = Sockets::PeerName(served.Get());
  EXPECT_EQ(TEDentalRelay::ClientProcess(peer, port), qint64(::getpid()));
  // The same peer to another port, and a connection that is gone, have no client.
  EXPECT_EQ(TEDentalRelay::ClientProcess(peer, uint16_t(port + 1)), 0);
  client.Close();
  served.Close();
  EXPECT_EQ(TEDentalRelay::ClientProcess(peer, port), 0);
}
