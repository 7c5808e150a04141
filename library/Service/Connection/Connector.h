#pragma once
// Owns the I/O context of a TCP link and connects its socket to a port of
// this machine.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace Halvex {

class Connector {
 public:
  explicit Connector(int port);

  // A socket connected to "localhost" at the port; throws the resolve or
  // connect error (boost::system::system_error). Runs the context until
  // connected, so call it before anything else is queued there.
  boost::asio::ip::tcp::socket connect();

 protected:
  int port_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::resolver resolver_;
};

}  // namespace Halvex
