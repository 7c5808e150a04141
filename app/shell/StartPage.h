#pragma once
// The page the main window shows first.
#include <QObject>

namespace Halvex {

class StartPage : public QObject {
  Q_OBJECT

 public:
  enum class Enum : quint8 { AlgorithmPage = 0, SensorPage = 1, OptionsPage = 2, OutputPage = 3 };
  Q_ENUM(Enum)
};

}  // namespace Halvex
