#pragma once
// A UDP endpoint pair: one socket that sends to a multicast group and one
// that has joined a group and receives from it. Receives complete on a
// private I/O thread; the flow's thread gets a blocking Send and Receive.
// The portal moves byte spans and knows nothing of frames.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>
#include <gsl/span>

namespace Halvex::Corvane {

struct MulticastPortalSettings {
  boost::asio::ip::address senderGroupAddress = boost::asio::ip::address_v4({224, 1, 1, 2});
  uint16_t senderPort = 54321;
  // A specific address chooses the interface on which the group is joined.
  boost::asio::ip::address receiverListenAddress = boost::asio::ip::address_v4::any();
  boost::asio::ip::address receiverGroupAddress = boost::asio::ip::address_v4({224, 1, 1, 1});
  uint16_t receiverPort = 54321;
};

class MulticastPortal {
 public:
  // Opens both sockets, joins the group and starts the I/O thread; throws
  // boost::system::system_error (or bad_address_cast) with nothing left running.
  explicit MulticastPortal(const MulticastPortalSettings& settings);
  virtual ~MulticastPortal();

  MulticastPortal(const MulticastPortal&) = delete;
  MulticastPortal& operator=(const MulticastPortal&) = delete;

  // One datagram to the sender group; an empty span sends a zero-length one.
  virtual std::size_t Send(gsl::span<const uint8_t> bytes);
  // Waits for one datagram and stores what fits at the start of `buffer`;
  // 0 when the receive failed or the portal was cancelled.
  virtual std::size_t Receive(gsl::span<uint8_t> buffer);
  // Closes the receive socket (waking a waiting Receive) and ends the I/O
  // thread. Callable from any thread; Send stays usable.
  void Cancel();

 private:
  void StartIoThread();
  // Closes the receive socket on the I/O thread and joins it, once; the
  // error of the close.
  boost::system::error_code StopReceiving();

  boost::asio::io_context io_;
  boost::asio::ip::udp::endpoint sendEndpoint_;
  boost::asio::ip::udp::socket sendSocket_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> workGuard_;
  boost::asio::ip::udp::socket receiveSocket_;
  boost::asio::ip::udp::endpoint senderEndpoint_;
  std::thread ioThread_;
  std::mutex mutex_;
  std::condition_variable received_;
  // Held while stopping, so that a destructor following a Cancel from
  // another thread waits until that Cancel has joined the I/O thread.
  std::mutex stopMutex_;
  // Set under the mutex; a Receive after it returns at once, as no thread
  // would complete it.
  bool cancelled_ = false;
};

}  // namespace Halvex::Corvane
