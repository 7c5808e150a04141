#pragma once
// Collects the Qt log messages of its lifetime, from any thread, in order.
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>
#include <ostream>
#include <vector>

// Readable Qt strings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace Halvex::Testing {

struct LoggedMessage {
  QtMsgType type;
  QString text;
};

class MessageLog {
 public:
  MessageLog();
  ~MessageLog();
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  std::vector<LoggedMessage> messages() const;
  // Texts of the messages of one type (all warnings, all infos, ...).
  QStringList texts(QtMsgType type) const;
  QStringList warnings() const { return texts(QtWarningMsg); }
  int count(const QString& text) const;
  bool contains(const QString& text) const { return count(text) > 0; }
  void clear();

 private:
  static void handler(QtMsgType type, const QMessageLogContext& context, const QString& text);

  mutable std::mutex m_mutex;
  std::vector<LoggedMessage> m_messages;
  QtMessageHandler m_previous;
};

}  // namespace Halvex::Testing
