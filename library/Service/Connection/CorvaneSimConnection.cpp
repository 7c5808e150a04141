/*
 * Opens the link while the bases are initialised, then runs the I/O context on the pool thread
 * until the destructor shuts the link and joins that thread. The interface calls add a log entry
 * and pass their arguments on to the TCP base, callbacks by move, while the device ID is a
 * constant. ProcessPkg returns true just for messages it has consumed.
 */
#include "Service/Connection/CorvaneSimConnection.h"

#include <utility>

#include <boost/asio/post.hpp>

#include "Core/Log.h"

namespace Halvex {

namespace asio = boost::asio;
using Corvane::LogLevel;

CorvaneSimConnection::CorvaneSimConnection(int port)
    : Connector(port), AsioTCPConnection(connect()), work_(asio::make_work_guard(io_)) {
  // Posted once work_ is in place, because run() returns at once when it finds no work.
  asio::post(pool_, [this] { io_.run(); });
}

CorvaneSimConnection::~CorvaneSimConnection() {
  // Closing on the I/O thread completes what is pending there; with the
  // work released the context then runs out of work and the thread ends.
  asio::post(io_, [this] {
    Shutdown();
    work_.reset();
  });
  // Handlers use this object until run() has returned, so its members must outlast the join. The
  // destructor has to run on another thread: the pool's own thread would wait for itself.
  pool_.join();
}

std::string CorvaneSimConnection::FirmwareVersion() {
  CORVANE_LOG(LogLevel::Debug2) << "FirmwareVersion";
  return AsioTCPConnection::FirmwareVersion();
}

uint32_t CorvaneSimConnection::GetDeviceID() {
  CORVANE_LOG(LogLevel::Debug2) << "GetDeviceID";
  return kDeviceID;
}

void CorvaneSimConnection::Send(const uint8_t* header, size_t header_len, const uint8_t* payload,
                                size_t payload_len, SendDone done) {
  CORVANE_LOG(LogLevel::Debug2) << "Send" << " header_len: " << header_len << " pkt_len: " << payload_len;
  AsioTCPConnection::Send(header, header_len, payload, payload_len, std::move(done));
}

void CorvaneSimConnection::Send(const uint8_t* data, size_t len, SendDone done) {
  CORVANE_LOG(LogLevel::Debug2) << "Send" << " header_len: " << len;
  AsioTCPConnection::Send(data, len, std::move(done));
}

void CorvaneSimConnection::SetCallbacks(MessageCallback on_message, CloseCallback on_close) {
  CORVANE_LOG(LogLevel::Debug2) << "SetCallbacks";
  AsioTCPConnection::SetCallbacks(std::move(on_message), std::move(on_close));
}

void CorvaneSimConnection::SetOpen(uint32_t value) {
  CORVANE_LOG(LogLevel::Debug2) << "SetOpen";
  AsioTCPConnection::SetOpen(value);
}

bool CorvaneSimConnection::ProcessPkg(const HXRPCMessage& message) {
  CORVANE_LOG(LogLevel::Debug3) << "ProcessPkg";
  // The length is tested first because Type() reads byte 3. A bare 8-byte header of type 7 logs an
  // empty text.
  if (message.length < kHXRPCHeaderSize || message.Type() != kHXRPCLogLineType) {
    return false;
  }
  CORVANE_LOG(LogLevel::Info) << "SimLog(" << message.Id() << "): "
                              << std::string(reinterpret_cast<const char*>(message.data + kHXRPCHeaderSize),
                                             message.length - kHXRPCHeaderSize);
  return true;
}

}  // namespace Halvex
