/*
 * Collects what a run was started with into a JSON object and saves it, so that a reader of the
 * path finds either its earlier content or the complete new file. The text goes into a temporary
 * file in the same folder, and only a fully written and closed one is renamed. Each failure is
 * logged, returns false and leaves what stood at the path as it was.
 */
#include "OptionsFile.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "RunInfo.h"

namespace Halvex {

QJsonObject selectedOptions(const RunInfo& runInfo) {
  QJsonObject options;
  options.insert("algorithm", runInfo.algorithm());
  options.insert("timeout", runInfo.timeout());
  options.insert("graphCommitHash", runInfo.algorithmInfo().graphCommitHash);
  options.insert("graphBuildID", runInfo.algorithmInfo().graphBuildID);
  const auto& values = runInfo.optionValues();
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    options.insert(it.key(), it->parb);
  }
  return options;
}

bool writeOptionsFile(const QString& path, const QJsonObject& options) {
  qInfo().noquote() << QString("Writing parameters to %1").arg(path);
  // The rename would replace whatever is there: a FIFO another program
  // reads, a device (as root, /dev/null). Only a file, or a planted link
  // (replaced, never followed), gives way.
  struct stat status {};
  // lstat describes a link itself, where stat would describe its target. When nothing exists at
  // the path the call fails and writing goes on.
  if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode) &&
      !S_ISLNK(status.st_mode)) {
    qWarning().noquote() << QString("Couldn't write parameters to %1: not a regular file").arg(path);
    return false;
  }
  // mkstemp fills in the six X's in this buffer, which then names the file for rename and unlink.
  QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
  const int descriptor = ::mkstemp(temporary.data());  // created with mode 0600
  if (descriptor == -1) {
    qWarning().noquote() << QString("Couldn't open file %1 to save parameters").arg(path);
    return false;
  }
  const QByteArray json = QJsonDocument(options).toJson(QJsonDocument::Indented);
  // A short write counts as a failure.
  bool written = ::write(descriptor, json.constData(), static_cast<size_t>(json.size())) == json.size();
  // close stands first, so the descriptor is released even after a failed write.
  written = ::close(descriptor) == 0 && written;
  written = written && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
  if (!written) {
    ::unlink(temporary.constData());
    qWarning().noquote() << QString("Couldn't write parameters to file %1").arg(path);
  }
  return written;
}

}  // namespace Halvex
