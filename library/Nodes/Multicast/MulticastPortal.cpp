#include "Nodes/Multicast/MulticastPortal.h"

#include <system_error>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/bad_address_cast.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

namespace Halvex::Corvane {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// The group membership: on the interface that has the listen address, or on
// the default interface when the listen address is unspecified.
asio::ip::multicast::join_group Membership(const asio::ip::address& listen, const asio::ip::address& group) {
  if (listen.is_unspecified()) {
    return asio::ip::multicast::join_group(group);
  }
  if (listen.is_v6()) {
    throw asio::ip::bad_address_cast();
  }
  return asio::ip::multicast::join_group(group.to_v4(), listen.to_v4());
}

}  // namespace

MulticastPortal::MulticastPortal(const MulticastPortalSettings& settings)
    : sendEndpoint_(settings.senderGroupAddress, settings.senderPort),
      sendSocket_(io_, sendEndpoint_.protocol()),
      workGuard_(std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(io_.get_executor())),
      receiveSocket_(io_) {
  const udp::endpoint listenEndpoint(settings.receiverListenAddress, settings.receiverPort);
  receiveSocket_.open(listenEndpoint.protocol());
  receiveSocket_.set_option(udp::socket::reuse_address(true));
  const auto membership = Membership(settings.receiverListenAddress, settings.receiverGroupAddress);
  // Bound to the group, not to the listen address: on Linux a socket bound
  // to a unicast address receives no multicast, and the group keeps the
  // datagrams of other groups on this port out.
  receiveSocket_.bind(udp::endpoint(settings.receiverGroupAddress, settings.receiverPort));
  receiveSocket_.set_option(membership);
  StartIoThread();
}

MulticastPortal::~MulticastPortal() {
  StopReceiving();  // a failed close at the end has no one to report to
  boost::system::error_code ignored;
  sendSocket_.close(ignored);
}

void MulticastPortal::StartIoThread() {
  try {
    ioThread_ = std::thread([this] { io_.run(); });
  } catch (const std::system_error& error) {
    throw boost::system::system_error(
        boost::system::error_code(error.code().value(), boost::system::system_category()),
        "thread constructor failed");
  }
}

std::size_t MulticastPortal::Send(gsl::span<const uint8_t> bytes) {
  return sendSocket_.send_to(asio::buffer(bytes.data(), bytes.size()), sendEndpoint_, 0);
}

std::size_t MulticastPortal::Receive(gsl::span<uint8_t> buffer) {
  std::size_t received = 0;
  bool done = false;
  std::unique_lock<std::mutex> lock(mutex_);
  if (cancelled_) {
    return 0;
  }
  // Started on the I/O thread, which alone touches the receive socket while
  // it runs. Posting under the mutex orders it before any later Cancel.
  asio::post(io_, [this, buffer, &received, &done] {
    receiveSocket_.async_receive_from(
        asio::buffer(buffer.data(), buffer.size()), senderEndpoint_,
        [this, &received, &done](const boost::system::error_code& error, std::size_t count) {
          {
            std::lock_guard<std::mutex> guard(mutex_);
            if (!error) {
              received = count;
            }
            done = true;
          }
          received_.notify_all();
        });
  });
  received_.wait(lock, [&done] { return done; });
  return received;
}

void MulticastPortal::Cancel() {
  const auto error = StopReceiving();
  if (error) {
    throw boost::system::system_error(error, "close");
  }
}

boost::system::error_code MulticastPortal::StopReceiving() {
  std::lock_guard<std::mutex> stopping(stopMutex_);
  boost::system::error_code closeError;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (cancelled_) {
      return closeError;
    }
    cancelled_ = true;
    // Closed on the I/O thread: a pending receive then completes there with
    // the cancellation, and nothing else uses the socket meanwhile.
    asio::post(io_, [this, &closeError] {
      receiveSocket_.close(closeError);
      workGuard_.reset();
    });
  }
  ioThread_.join();
  return closeError;
}

}  // namespace Halvex::Corvane
