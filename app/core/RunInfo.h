#pragma once
// The selection the next run executes: product, sensor, a value for every
// option and the presence-keep timeout. Turns it into the flow file and the
// ordered parameter files of the run.
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "AlgorithmOption.h"

namespace Halvex {

class AlgorithmLoader;

struct OptionValue {
  QString name;
  QString parb;  // relative to the algorithm folder
  int index = 0;  // position of the option among the sensor's options in the file
  bool visible = true;
};

class RunInfo : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString algorithm READ algorithm WRITE setAlgorithm NOTIFY algorithmChanged)
  Q_PROPERTY(QString sensor READ sensor WRITE setSensor NOTIFY sensorChanged)
  Q_PROPERTY(QString output READ output NOTIFY outputChanged)
  Q_PROPERTY(double outputFrequency READ outputFrequency NOTIFY outputFrequencyChanged)
  Q_PROPERTY(double timeoutStart READ timeoutStart NOTIFY timeoutStartChanged)
  Q_PROPERTY(double timeoutEnd READ timeoutEnd NOTIFY timeoutEndChanged)
  Q_PROPERTY(double timeoutDefaultValue READ timeoutDefaultValue NOTIFY timeoutDefaultValueChanged)
  Q_PROPERTY(double timeoutIncriment READ timeoutIncriment NOTIFY timeoutIncrimentChanged)
  Q_PROPERTY(double timeout READ timeout WRITE setTimeout NOTIFY timeoutChanged)
  Q_PROPERTY(int32_t maxRange READ maxRange NOTIFY maxRangeChanged)

 public:
  RunInfo(const AlgorithmLoader& loader, QObject* parent);

  // An algorithm is chosen and every option of the chosen sensor has a value.
  bool isValid() const;
  bool checkValuesSet() const;
  std::optional<SensorOption> availableOptions() const;
  // Sets the default of every option of the sensor that has none yet.
  void applyDefaultValues();
  // ":/prefix/flow" of the sensor's flow, else of the algorithm's.
  QString sflFile() const;
  // ":/prefix/parb" of each chosen value, in the order of the options in the file.
  QStringList parbFiles() const;

  const QString& prefix() const { return m_prefix; }
  const AlgorithmInfo& algorithmInfo() const { return m_algorithm; }
  const SensorInfo& sensorInfo() const { return m_sensor; }
  const QMap<QString, OptionValue>& optionValues() const { return m_optionValues; }

  Q_INVOKABLE void setOptionValue(const QString& option, const QString& valueName, const QString& parb, int index,
                                  bool visible = true);
  Q_INVOKABLE QString getOptionValue(const QString& optionName) const;

 Q_SIGNALS:
  void algorithmChanged();
  void sensorChanged();
  void outputChanged();
  void timeoutStartChanged();
  void timeoutEndChanged();
  void timeoutDefaultValueChanged();
  void timeoutIncrimentChanged();
  void timeoutChanged(double timeout);
  void outputFrequencyChanged();
  void maxRangeChanged();

 public Q_SLOTS:
  QString output() const;
  double outputFrequency() const;
  double timeoutStart() const;
  double timeoutEnd() const;
  double timeoutDefaultValue() const;
  double timeoutIncriment() const;
  bool setAlgorithm(const QString& algorithmName);
  QString algorithm() const;
  bool setSensor(const QString& sensorName);
  QString sensor() const;
  void setTimeout(double timeout);
  double timeout() const;
  int32_t maxRange() const;

 private Q_SLOTS:
  void algorithmChangedSlot();
  void sensorChangedSlot();

 private:
  const AlgorithmLoader& m_loader;
  QString m_prefix;
  AlgorithmInfo m_algorithm;
  SensorInfo m_sensor;
  QMap<QString, OptionValue> m_optionValues;
  double m_timeout = 0.0;
  int m_maxRange = 0;
};

}  // namespace Halvex
