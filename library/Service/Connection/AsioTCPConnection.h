#pragma once
// A CorvaneConnection over a connected TCP socket: messages travel as they
// are (8-byte header, payload), read back by their 24-bit length. Reads take
// what the socket has into one buffer and cut messages from it, so that a
// stream of small messages costs few reads; a message larger than the
// buffer is read straight into its own block. All reads,
// writes and callbacks run on the thread that runs the socket's I/O context;
// whoever runs it stops it only after Shutdown has run there.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "Service/Connection/CorvaneConnection.h"

namespace Halvex {

class AsioTCPConnection : public CorvaneConnection {
 public:
  // Takes the socket and starts reading; the reads run once somebody runs
  // the I/O context.
  explicit AsioTCPConnection(boost::asio::ip::tcp::socket socket);

  std::string FirmwareVersion() override;
  uint32_t GetDeviceID() override;
  void Send(const uint8_t* header, size_t header_len, const uint8_t* payload, size_t payload_len,
            SendDone done) override;
  void Send(const uint8_t* data, size_t len, SendDone done) override;
  void SetCallbacks(MessageCallback on_message, CloseCallback on_close) override;
  void SetOpen(uint32_t value) override;
  void UpdateBusSpeed() override {}
  // While paused the socket is not read: the peer's writes wait in TCP.
  void PauseReceiving() override;
  void ResumeReceiving() override;
  // Offered every received message first; true when the link consumed it.
  virtual bool ProcessPkg(const HXRPCMessage& message);

 protected:
  // Run on the I/O thread: closes the socket, so that pending writes
  // complete with false and the read loop ends without a close report.
  void Shutdown();

 private:
  // Whether the read loop ended: the peer is gone, and a write would wait
  // for ever on a socket that never reports itself writable again, so sends
  // complete with false at once.
  bool Closed();
  void ReadMore();
  // Delivers every whole message in the buffer, then reads on; while paused
  // the rest stays in the buffer and nothing is read.
  void CutMessages();
  void ReadRest(size_t length);
  void Deliver(std::unique_ptr<HXRPCMessage> message);
  // Ends the read loop on a read error: logged, then on_close, once.
  void ReadFailed(const boost::system::error_code& error);

  MessageCallback on_message_;
  CloseCallback on_close_;
  std::vector<uint8_t> readBuffer_;
  // Bytes at the start of the buffer not yet cut into messages.
  size_t buffered_ = 0;
  boost::asio::ip::tcp::socket socket_;
  // Guards the callbacks, which the caller installs while the I/O thread reads.
  std::mutex callbacksMutex_;
  bool closed_ = false;
  std::unique_ptr<HXRPCMessage> incoming_;
  // Pauses not yet resumed, and whether the read loop waits for them; both
  // are touched on the I/O thread only.
  int receivePauses_ = 0;
  bool readingPaused_ = false;
  bool shutDown_ = false;  // set by Shutdown; read and written on the I/O thread only
};

}  // namespace Halvex
