/*
 * Collects the messages that Qt logs while a MessageLog object lives, so that tests can compare
 * them. The constructor puts a handler in place of the current one and the destructor brings that
 * one back. One global pointer leads the static handler to the log, so there is one active log at
 * a time. A mutex guards the list because messages can come from other threads.
 */
#include "MessageLog.h"

#include <atomic>

namespace Halvex::Testing {

namespace {

std::atomic<MessageLog*> active{nullptr};

}  // namespace

MessageLog::MessageLog() {
  // Set before the handler is installed, so the first message already finds its log.
  active = this;
  m_previous = qInstallMessageHandler(&MessageLog::handler);
}

MessageLog::~MessageLog() {
  qInstallMessageHandler(m_previous);
  active = nullptr;
}

void MessageLog::handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (MessageLog* log = active.load()) {
    const std::lock_guard<std::mutex> lock(log->m_mutex);
    log->m_messages.push_back({type, text});
  }
}

std::vector<LoggedMessage> MessageLog::messages() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_messages;
}

QStringList MessageLog::texts(QtMsgType type) const {
  QStringList found;
  // Works on the copy that messages() returns, so the lock is not held during the search.
  for (const auto& message : messages()) {
    if (message.type == type) {
      found.append(message.text);
    }
  }
  return found;
}

int MessageLog::count(const QString& text) const {
  int found = 0;
  for (const auto& message : messages()) {
    found += message.text == text ? 1 : 0;
  }
  return found;
}

void MessageLog::clear() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_messages.clear();
}

}  // namespace Halvex::Testing
