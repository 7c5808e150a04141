/*
 * Reads bundle files into memory, maps them into Qt's resource tree at ":/", and turns each
 * top-level folder with a definition file into an entry of m_algorithms. Registering and loading
 * are separate steps: registerResource() only maps a bundle, and its products appear once
 * loadAlgorithms() has scanned the tree. m_registeredFiles keeps a file from being mapped twice,
 * and m_loadedPrefixes keeps a loaded folder from being parsed again. Problems are logged and
 * skipped, so one bad bundle doesn't stop the others.
 */
#include "AlgorithmLoader.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QResource>

#include "QuoteSpaces.h"
#include "ResourceBundleCheck.h"

namespace Halvex {

namespace {

const QString kDefinitionFile = QStringLiteral("algorithm.json");

}  // namespace

QString rootDirectory() {
  // Computed on the first call and kept. applicationDirPath() needs the QCoreApplication to exist
  // by then. A program in /opt/x/bin gives /opt/x/bin/../algorithms.
  static const QString folder = QCoreApplication::applicationDirPath() + QDir::separator() + QStringLiteral("..") +
                                QDir::separator() + QStringLiteral("algorithms");
  return folder;
}

AlgorithmLoader::~AlgorithmLoader() {
  // Unregistering takes the same address and root as registering did. The bytes are still alive
  // here, since members are destroyed after this body.
  for (const QByteArray& bytes : qAsConst(m_bundles)) {
    QResource::unregisterResource(reinterpret_cast<const uchar*>(bytes.constData()), QString());
  }
}

void AlgorithmLoader::registerResource(const QFileInfo& file, bool notify) {
  const QString path = file.absoluteFilePath();
  if (m_registeredFiles.contains(path)) {
    qWarning() << QStringLiteral("Resource already registered");
    return;
  }
  qInfo().noquote() << QString("Registering resources from %1").arg(file.fileName());
  QFile bundle(path);
  QByteArray bytes;
  QString defect;
  if (file.exists() && !file.isFile()) {
    defect = QStringLiteral("not a regular file");
  } else if (bundle.open(QIODevice::ReadOnly)) {
    // The size is checked before reading, so an oversized file is never pulled into memory. A file
    // of exactly the limit is accepted.
    if (quint64(bundle.size()) > kMaxBundleBytes) {
      defect = QString("larger than %1 bytes").arg(kMaxBundleBytes);
    } else {
      bytes = bundle.readAll();
    }
  }
  // A failed open or read leaves an error on the file and reports that text; the content is
  // checked only when the whole file was read.
  if (defect.isEmpty()) {
    defect = bundle.error() == QFileDevice::NoError ? resourceBundleDefect(bytes) : bundle.errorString();
  }
  // A defect short-circuits the condition, so Qt never sees bytes that failed the check. On
  // failure nothing is recorded, and the same path can be tried again.
  if (!defect.isEmpty() ||
      !QResource::registerResource(reinterpret_cast<const uchar*>(bytes.constData()), QString())) {
    qWarning().noquote() << QString("Couldn't register resources from %1").arg(file.fileName());
    if (!file.exists()) {
      qWarning().noquote() << QString("The file %1 does not exist").arg(file.filePath());
    }
    if (!defect.isEmpty()) {
      qDebug().noquote() << defect;
    }
    return;
  }
  // The list entry shares its buffer with `bytes`, so the address given to Qt stays valid after
  // this method returns.
  m_bundles.append(bytes);
  m_registeredFiles.append(path);
  for (const QString& prefix : resourceBundleProductFolders(bytes)) {
    QStringList& bundles = m_folderBundles[prefix];
    bundles.append(file.fileName());
    // A folder whose product is loaded already hides this bundle's now; one
    // not loaded yet is reported when it loads.
    if (bundles.size() > 1 && m_loadedPrefixes.contains(prefix)) {
      // Products are keyed by name, not by folder, so finding the one of this folder takes a scan.
      for (const AlgorithmOption& algorithm : qAsConst(m_algorithms)) {
        if (algorithm.m_prefix == prefix) {
          warnSharedFolder(prefix, bundles.last(), algorithm.info().name);
        }
      }
    }
  }
  if (notify) {
    Q_EMIT resourceRegistered();
  }
}

void AlgorithmLoader::loadResource(const QString& path) {
  registerResource(QFileInfo(path), false);
  loadAlgorithms();
}

void AlgorithmLoader::loadResources(const QString& folder) {
  qInfo().noquote() << QString("Registering resources from %1").arg(QDir::toNativeSeparators(folder));
  const QDir dir(folder);
  // Sorting by name fixes the registration order, and with it which bundle wins a shared folder:
  // of a.zev and b.zev, a.zev is kept.
  const auto files = dir.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
  for (const QFileInfo& file : files) {
    if (file.suffix() == QLatin1String("zev")) {
      registerResource(file, false);
    }
  }
  loadAlgorithms();
}

void AlgorithmLoader::loadAlgorithms() {
  for (const QString& prefix : getPrefixes()) {
    // A folder counts as loaded only after success, so a rejected one is tried, and warned about,
    // again on the next call.
    if (!m_loadedPrefixes.contains(prefix)) {
      loadAlgorithm(prefix);
    }
  }
}

QStringList AlgorithmLoader::getPrefixes() const {
  QStringList prefixes;
  const QDir root(QStringLiteral(":/"));
  const auto folders = root.entryList(QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QString& folder : folders) {
    const QDir algorithmFolder(QStringLiteral(":/") + folder);
    const auto files = algorithmFolder.entryList(QDir::Files | QDir::Readable | QDir::NoSymLinks);
    if (files.contains(kDefinitionFile)) {
      prefixes.append(folder);
    }
  }
  return prefixes;
}

std::optional<AlgorithmOption> parseAlgorithm(const QString& prefix, const QByteArray& json, const QString& path) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  // Only a parse failure gives a null document. A JSON array passes and yields an empty object,
  // which is left to isValid().
  if (document.isNull()) {
    qWarning().noquote() << QString("Couldn't parser json data from %1: %2").arg(path, error.errorString());
    return std::nullopt;
  }
  AlgorithmOption algorithm(prefix, document.object());
  if (!algorithm.isValid()) {
    qWarning().noquote() << QString("Couldn't load algorithm from %1").arg(path);
    return std::nullopt;
  }
  return algorithm;
}

void AlgorithmLoader::loadAlgorithm(const QString& prefix) {
  const QString path = QString(":/%1/%2").arg(prefix, kDefinitionFile);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qWarning().noquote() << QString("Couldn't open %1").arg(path);
    return;
  }
  const auto algorithm = parseAlgorithm(prefix, file.readAll(), path);
  if (!algorithm) {
    return;
  }
  const QString name = algorithm->info().name;
  // The key includes the shortened version: 1.2.3 and 1.3.0 of one product live side by side,
  // while 1.2.3 and 1.2.4 both end in "1.2" and the first loaded stays.
  if (m_algorithms.contains(name)) {
    qWarning().noquote() << QString("Duplicated algorithm: %1").arg(name);
    return;
  }
  qInfo().noquote() << QString("Loaded %1 algorithm").arg(name);
  m_algorithms.insert(name, *algorithm);
  m_loadedPrefixes.append(prefix);
  const QStringList bundles = m_folderBundles.value(prefix);
  // Entry 0 is the bundle the product came from, so warnings start at 1. A folder that no bundle
  // listed gives an empty list and no warning.
  for (int later = 1; later < bundles.size(); ++later) {
    warnSharedFolder(prefix, bundles[later], name);
  }
  Q_EMIT algorithmsOptionsChanged();
}

// Needs at least one entry for `prefix` in m_folderBundles, as first() requires. Both callers get
// here only with two or more.
void AlgorithmLoader::warnSharedFolder(const QString& prefix, const QString& later, const QString& kept) const {
  qWarning().noquote() << QString("Bundles %1 and %2 both hold the product folder \"%3\": %4 from %1 is kept, "
                                  "the product of %2 is hidden")
                              .arg(m_folderBundles.value(prefix).first(), later, prefix, kept);
}

QStringList AlgorithmLoader::algorithmsNames() const {
  QStringList names;
  // keys() comes sorted, so the list doesn't depend on load order. Names are quoted for display,
  // while algorithmOption() looks up the plain key.
  for (const QString& name : m_algorithms.keys()) {
    names.append(quoteSpaces(name));
  }
  return names;
}

QString AlgorithmLoader::supportedAlgorithms() const {
  return QString("Supported algorithms:\n%1").arg(algorithmsNames().join(QLatin1Char('\n')));
}

std::optional<AlgorithmOption> AlgorithmLoader::algorithmOption(const QString& name) const {
  const auto it = m_algorithms.constFind(name);
  if (it == m_algorithms.constEnd()) {
    return std::nullopt;
  }
  return *it;
}

}  // namespace Halvex
