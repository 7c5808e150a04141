#pragma once
// Registers definition bundles (".zev" files, Qt binary resources mapped at
// ":/") and keeps the products of their algorithm folders by name.
#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "AlgorithmOption.h"

namespace Halvex {

// The folder "algorithms" beside the program's folder.
QString rootDirectory();

class AlgorithmLoader : public QObject {
  Q_OBJECT

 public:
  AlgorithmLoader() = default;
  // Unmaps the bundles it registered: their bytes go with it.
  ~AlgorithmLoader() override;

  void registerResource(const QFileInfo& file, bool notify);
  // One bundle of any file name (the command line's choice), then the products.
  void loadResource(const QString& path);
  // Every "*.zev" file of a folder, then the products.
  void loadResources(const QString& folder);
  // Loads every algorithm folder not loaded yet.
  Q_SLOT void loadAlgorithms();
  // Top-level resource folders holding "algorithm.json".
  QStringList getPrefixes() const;
  void loadAlgorithm(const QString& prefix);

  QStringList algorithmsNames() const;
  QString supportedAlgorithms() const;
  std::optional<AlgorithmOption> algorithmOption(const QString& name) const;
  const QMap<QString, AlgorithmOption>& algorithms() const { return m_algorithms; }

 Q_SIGNALS:
  void algorithmsOptionsChanged();
  void resourceRegistered();

 private:
  QMap<QString, AlgorithmOption> m_algorithms;
  QStringList m_registeredFiles;
  QStringList m_loadedPrefixes;
  // Registered bundles are read into memory once, checked and kept for the
  // life of the process: Qt reads them in place.
  QList<QByteArray> m_bundles;
  // The bundles (file names, in registration order) that bring each product
  // folder: of two that bring the same one, Qt reads the first registered.
  QMap<QString, QStringList> m_folderBundles;

  // Warns that the bundle `later` brings the folder `prefix` whose product
  // `kept` comes from the first bundle that brought it.
  void warnSharedFolder(const QString& prefix, const QString& later, const QString& kept) const;
};

// Parses one "algorithm.json" text; none (with the warnings) when it is not
// JSON or not a valid product. `path` names it in the messages.
std::optional<AlgorithmOption> parseAlgorithm(const QString& prefix, const QByteArray& json, const QString& path);

}  // namespace Halvex
