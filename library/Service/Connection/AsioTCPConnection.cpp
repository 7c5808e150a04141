/*
 * Turns the byte stream of a socket into whole messages and writes outgoing ones. Receiving is a
 * loop that keeps at most one read pending: ReadMore fills the buffer, CutMessages delivers what
 * is complete, and ReadRest takes over for a message larger than the buffer before handing back to
 * CutMessages. A pause parks the loop and a read error or Shutdown ends it. Sends are posted to
 * the socket's executor and report through their done callback.
 */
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

namespace {
// Holds a few dozen frames of the J9 stream per read.
constexpr size_t kReadBufferSize = 64 * 1024;
}  // namespace

// The handlers capture a plain this, so the object must outlive every handler still to run.
AsioTCPConnection::AsioTCPConnection(asio::ip::tcp::socket socket)
    : readBuffer_(kReadBufferSize), socket_(std::move(socket)) {
  ReadMore();
}

std::string AsioTCPConnection::FirmwareVersion() { return "N/A"; }

uint32_t AsioTCPConnection::GetDeviceID() {
  CORVANE_LOG(LogLevel::Warning) << "AsioTCPConnection does not know the device ID";
  return 0;
}

// Header and payload are not copied: both must stay valid until done is called. Nothing here
// queues sends, and writes on one socket must not overlap, so the next send has to wait for done.
void AsioTCPConnection::Send(const uint8_t* header, size_t header_len, const uint8_t* payload, size_t payload_len,
                             SendDone done) {
  // Started on the I/O thread, which alone uses the socket.
  asio::post(socket_.get_executor(), [this, header, header_len, payload, payload_len, done = std::move(done)]() mutable {
    if (Closed()) {
      done(false);
      return;
    }
    asio::async_write(socket_, asio::buffer(header, header_len),
                      [this, payload, payload_len, done = std::move(done)](const boost::system::error_code& error,
                                                                           std::size_t) mutable {
                        // Without its header the payload would be misread by the peer, so it is
                        // not sent; done still runs exactly once.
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
    if (Closed()) {
      done(false);
      return;
    }
    asio::async_write(socket_, asio::buffer(data, len),
                      [done = std::move(done)](const boost::system::error_code& error, std::size_t) { done(!error); });
  });
}

void AsioTCPConnection::SetCallbacks(MessageCallback on_message, CloseCallback on_close) {
  std::lock_guard<std::mutex> lock(callbacksMutex_);
  on_message_ = std::move(on_message);
  on_close_ = std::move(on_close);
  // ReadFailed may have run before there was a callback to tell. The call is posted because
  // on_close_ must not run inside SetCallbacks, which holds the mutex.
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

// Pauses nest: after two of them reading goes on only after two resumes. The loop in CutMessages
// tests the count before each message, so a pause made during a delivery holds back the next one.
void AsioTCPConnection::PauseReceiving() { ++receivePauses_; }

void AsioTCPConnection::ResumeReceiving() {
  asio::post(socket_.get_executor(), [this] {
    // readingPaused_ tells a parked loop from one whose read is still pending. In the second case
    // that read's handler carries on by itself, and restarting here would put two reads on the
    // same buffer.
    if (--receivePauses_ <= 0 && readingPaused_ && socket_.is_open()) {
      readingPaused_ = false;
      CutMessages();
    }
  });
}

bool AsioTCPConnection::Closed() {
  std::lock_guard<std::mutex> lock(callbacksMutex_);
  return closed_;
}

void AsioTCPConnection::Shutdown() {
  // Set before closing, because a read that has already completed reports success and not an
  // abort; its handler has to see the flag.
  shutDown_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void AsioTCPConnection::ReadMore() {
  if (shutDown_) {
    return;  // a read that completed before the shutdown reads no further
  }
  // Appends behind the unfinished bytes. CutMessages leaves room here, since a message that cannot
  // fit goes to ReadRest.
  socket_.async_read_some(asio::buffer(readBuffer_.data() + buffered_, readBuffer_.size() - buffered_),
                          [this](const boost::system::error_code& error, std::size_t count) {
                            if (error) {
                              ReadFailed(error);
                              return;
                            }
                            buffered_ += count;
                            CutMessages();
                          });
}

// With 50 bytes buffered and payloads of 12 and 32, the first message takes 20 bytes and is
// delivered; the second needs 40 but only 30 are there, so those move to the front and wait for
// the next read.
void AsioTCPConnection::CutMessages() {
  size_t offset = 0;
  while (receivePauses_ <= 0 && buffered_ - offset >= kHXRPCHeaderSize) {
    const uint8_t* start = readBuffer_.data() + offset;
    const size_t length = kHXRPCHeaderSize + ReadHXRPCPayloadLength(start);
    if (buffered_ - offset < length) {
      break;
    }
    // Each message gets its own block, because the buffer is reused as soon as the loop ends.
    auto message = HXRPCMessage::Allocate(length);
    std::memcpy(message->data, start, length);
    offset += length;
    Deliver(std::move(message));
  }
  buffered_ -= offset;
  // The old and new ranges may overlap, which memcpy does not allow.
  std::memmove(readBuffer_.data(), readBuffer_.data() + offset, buffered_);
  if (receivePauses_ > 0) {
    readingPaused_ = true;
    return;
  }
  // What is left is an incomplete message. A payload of 65528 bytes plus the header just fills the
  // buffer; one byte more could never fit, and ReadMore would end up with no space to read into.
  if (buffered_ >= kHXRPCHeaderSize) {
    const size_t length = kHXRPCHeaderSize + ReadHXRPCPayloadLength(readBuffer_.data());
    if (length > readBuffer_.size()) {
      ReadRest(length);
      return;
    }
  }
  ReadMore();
}

void AsioTCPConnection::ReadRest(size_t length) {
  if (shutDown_) {
    return;
  }
  // Held in a member so that the block lives until the read completes.
  incoming_ = HXRPCMessage::Allocate(length);
  std::memcpy(incoming_->data, readBuffer_.data(), buffered_);
  const size_t have = buffered_;
  // Asks for exactly the missing bytes, so nothing of the following message is taken.
  asio::async_read(socket_, asio::buffer(incoming_->data + have, length - have),
                   [this](const boost::system::error_code& error, std::size_t) {
                     if (error) {
                       incoming_.reset();
                       ReadFailed(error);
                       return;
                     }
                     // The buffered start now belongs to the message. Until here the count stays
                     // up, which lets ReadFailed tell a broken message from a missing one.
                     buffered_ = 0;
                     Deliver(std::move(incoming_));
                     // With the buffer empty this either starts the next read or, if the delivery
                     // paused receiving, parks the loop.
                     CutMessages();
                   });
}

// ProcessPkg sees the message first; if it declines, ownership passes to on_message_. That
// callback runs with the mutex held, so it must not call SetCallbacks, whereas Send only posts and
// can be used.
void AsioTCPConnection::Deliver(std::unique_ptr<HXRPCMessage> message) {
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
}

void AsioTCPConnection::ReadFailed(const boost::system::error_code& error) {
  if (error == asio::error::operation_aborted || shutDown_) {
    return;  // our own shutdown, or a read that failed just before it
  }
  // Before the 3 length bytes of the next message the length read failed;
  // after them the rest of the message.
  if (buffered_ < 3) {
    CORVANE_LOG(LogLevel::Error) << "ReadLength error: " << error.message() << ":" << error.value();
  } else {
    CORVANE_LOG(LogLevel::Error) << "Pkg read error " << error.category().name() << ":" << error.value();
  }
  // Setting closed_ and looking for the callback under one lock means a concurrent SetCallbacks
  // either installs on_close_ in time or finds closed_ set and posts the report itself.
  std::lock_guard<std::mutex> lock(callbacksMutex_);
  closed_ = true;
  if (on_close_) {
    on_close_();
  }
}

}  // namespace Halvex
