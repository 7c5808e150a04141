// Definition bundles: the check, then, for what it lets through, Qt's
// reading of every entry.
#include <QByteArray>
#include <QDirIterator>
#include <QFile>
#include <QResource>

#include "ResourceBundleCheck.h"

// Inputs with a reported defect, or that Qt refuses to register, end early. Otherwise each entry
// below the root is opened and read. Qt uses the bytes in place, so they must outlive the
// registration, which is undone with the same pointer and root.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  if (!Halvex::resourceBundleDefect(bytes).isEmpty()) {
    return 0;
  }
  const auto* tree = reinterpret_cast<const uchar*>(bytes.constData());
  if (!QResource::registerResource(tree, QStringLiteral("/fuzz"))) {
    return 0;
  }
  QDirIterator entries(QStringLiteral(":/fuzz"), QDirIterator::Subdirectories);
  while (entries.hasNext()) {
    QFile file(entries.next());
    if (file.open(QIODevice::ReadOnly)) {
      file.readAll();
    }
  }
  QResource::unregisterResource(tree, QStringLiteral("/fuzz"));
  return 0;
}
