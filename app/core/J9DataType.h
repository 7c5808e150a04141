#pragma once
// The six range-Doppler views of J9 products.
#include <QObject>

namespace Halvex::J9 {

class DataType : public QObject {
  Q_OBJECT

 public:
  enum Enum {
    RangeDopplerLeftFast = 0,
    RangeDopplerLeftSlow = 1,
    RangeDopplerCenterFast = 2,
    RangeDopplerCenterSlow = 3,
    RangeDopplerRightFast = 4,
    RangeDopplerRightSlow = 5
  };
  Q_ENUM(Enum)
};

}  // namespace Halvex::J9

Q_DECLARE_METATYPE(Halvex::J9::DataType::Enum)
