#include "Service/Connection/AsioTCPConnection.h"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "Core/Log.h"

namespace Halvex {

namespace asio = boost::asio;
using Corvane::LogLevel;

AsioTCPConnection::AsioTCPConnection(asio::ip::tcp::socket socket) : socket_(std::move(socket)) { ReadLength(); }

std::string AsioTCPConnection::FirmwareVersion() { return "N/A"; }

uint32_t AsioTCPConnection::GetDeviceID() {
  CORVANE_LOG(LogLevel::Warning) << "AsioTCPConnection does not know the device ID";
  return 0;
}

void AsioTCPConnection::Send(const uint8_t* header, size_t header_len, const uint8_t* payload, size_t payload_len,
                             SendDone done) {
  // Started on the I/O thread, which alone uses the socket.
  asio::post(socket_.get_executor(), [this, header, header_len, payload, payload_len, done = std::move(done)]() mutable {
    asio::async_write(socket_, asio::buffer(header, header_len),
                      [this, payload, payload_len, done = std::move(done)](const boost::system::error_code& error,
                                                                           std::size_t) mutable {
                        if (error) {
                          done(false);
                          return;
                        }
                        asio::async_write(socket_, asio::buffer(payload, payload_len),
                                          [done = std::move(done)](const boost::system::error_code& payloadError,
                                                                   std::size_t) { done(!payloadError); });
                      });
  });
}

void AsioTCPConnection::Send(const uint8_t* data, size_t len, SendDone done) {
  asio::post(socket_.get_executor(), [this, data, len, done = std::move(done)]() mutable {
    asio::async_write(socket_, asio::buffer(data, len),
                      [done = std::move(done)](const boost::system::error_code& error, std::size_t) { done(!error); });
  });
}

void AsioTCPConnection::SetCallbacks(MessageCallback on_message, CloseCallback on_close) {
  std::lock_guard<std::mutex> lock(callbacksMutex_);
  on_message_ = std::move(on_message);
  on_close_ = std::move(on_close);
  if (closed_) {
    // The close came first; it is still told, on the link's thread.
    asio::post(socket_.get_executor(), [this] {
      std::lock_guard<std::mutex> guard(callbacksMutex_);
      if (on_close_) {
        on_close_();
      }
    });
  }
}

void AsioTCPConnection::SetOpen(uint32_t) {
  throw std::runtime_error("Set_Open shouldn't be called for TCP connections.");
}

bool AsioTCPConnection::ProcessPkg(const HXRPCMessage&) { return false; }

void AsioTCPConnection::Shutdown() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void AsioTCPConnection::ReadLength() {
  asio::async_read(socket_, asio::buffer(lengthBytes_), [this](const boost::system::error_code& error, std::size_t) {
    if (error == asio::error::operation_aborted) {
      return;
    }
    if (error) {
      CORVANE_LOG(LogLevel::Error) << "ReadLength error: " << error.message() << ":" << error.value();
      Closed();
      return;
    }
    GotLength();
  });
}

void AsioTCPConnection::GotLength() {
  const uint32_t payloadLength = ReadHXRPCPayloadLength(lengthBytes_);
  incoming_ = HXRPCMessage::Allocate(kHXRPCHeaderSize + payloadLength);
  std::memcpy(incoming_->data, lengthBytes_, sizeof(lengthBytes_));
  asio::async_read(socket_, asio::buffer(incoming_->data + sizeof(lengthBytes_), payloadLength + 5),
                   [this](const boost::system::error_code& error, std::size_t) {
                     if (error) {
                       incoming_.reset();
                       if (error != asio::error::operation_aborted) {
                         CORVANE_LOG(LogLevel::Error)
                             << "Pkg read error " << error.category().name() << ":" << error.value();
                         Closed();
                       }
                       return;
                     }
                     Deliver();
                   });
}

void AsioTCPConnection::Deliver() {
  auto message = std::move(incoming_);
  try {
    if (!ProcessPkg(*message)) {
      std::lock_guard<std::mutex> lock(callbacksMutex_);
      if (on_message_) {
        on_message_(std::move(message));
      } else {
        CORVANE_LOG(LogLevel::Warning) << "Message of type " << unsigned{message->Type()}
                                       << " before the callbacks were set, dropped";
      }
    }
  } catch (const std::exception& error) {
    // One message must not end the link, nor the process from this thread.
    CORVANE_LOG(LogLevel::Error) << "Message delivery failed: " << error.what();
  }
  ReadLength();
}

void AsioTCPConnection::Closed() {
  std::lock_guard<std::mutex> lock(callbacksMutex_);
  closed_ = true;
  if (on_close_) {
    on_close_();
  }
}

}  // namespace Halvex
