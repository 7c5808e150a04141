#include "Service/Connection/Connector.h"

#include <string>

#include <fcntl.h>

#include <boost/asio/connect.hpp>

#include "Core/Log.h"

namespace Halvex {

using Corvane::LogLevel;
using boost::asio::ip::tcp;

namespace {
constexpr const char* kHost = "localhost";
}

Connector::Connector(int port) : port_(port), resolver_(io_) {}

tcp::socket Connector::connect() {
  tcp::socket socket(io_);
  CORVANE_LOG(LogLevel::Debug2) << "connect" << " Connecting to " << kHost << ":" << port_;
  const auto endpoints = resolver_.resolve(kHost, std::to_string(port_));
  // Connected through the context: its wait goes on after a signal the
  // process catches, where a blocking connect would fail with EINTR.
  boost::system::error_code error;
  boost::asio::async_connect(socket, endpoints,
                             [&error](const boost::system::error_code& result, const tcp::endpoint&) { error = result; });
  io_.run();
  io_.restart();
  if (error) {
    throw boost::system::system_error(error, "connect");
  }
  // A request goes out as its head and then its body, and each call waits
  // for its answer: delayed small writes would cost a delayed ACK per call.
  socket.set_option(tcp::no_delay(true));
  // A process started later must not inherit the link: it would keep the
  // link open towards the target after this side closed it.
  ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
  CORVANE_LOG(LogLevel::Debug2) << "connect" << " Connected";
  return socket;
}

}  // namespace Halvex
