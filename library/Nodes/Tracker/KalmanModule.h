#pragma once
// The tracker's per-mode kinematic model over the state (range m, radial
// speed m/s, radial acceleration m/s^2) and its numerical steps for one
// hypothesis at a time: transition and process noise of a mode, prediction,
// the two association gates and the measurement update with (range, radial
// speed). Between calls it keeps only the coefficients of the last mode set
// up. Table rows are modes; a mode above 2 is refused with std::out_of_range.
#include <cstdint>

#include <Eigen/Core>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/Tracker/FixedVector.h"
#include "Nodes/Tracker/TrackerTypes.h"

class kalmanModule {
 public:
  using Matrix3 = Eigen::Matrix<float, 3, 3>;
  using Matrix2 = Eigen::Matrix<float, 2, 2>;
  using Pair = mht::FixedVector<float, 2>;

  kalmanModule();

  // Coefficients of `mode` after n frames without a detection.
  void init_speed_and_acceleration_constant(mht::Modes mode, uint32_t n);
  // Coefficients not yet set up for the mode count as 0.
  void maneuver(float dt, mht::Modes mode, Matrix3& F, Matrix3& Q);
  static void StatePredict_2D(const mht::StateVector& x, const Matrix3& P, const Matrix3& F, const Matrix3& Q,
                              mht::StateVector& xPred, Matrix3& PPred);
  // Gates are inclusive; a NaN distance never passes.
  bool AssociateInitPhase(float dt, const clusteringDetection& previous, const clusteringDetection& detection,
                          mht::Modes mode, Pair& d2, Pair& gates) const;
  bool Associate(float dt, const mht::StateVector& xPred, const mht::StateVector& xBest,
                 const clusteringDetection& detection, mht::Modes mode, Pair& d2, Pair& gates) const;
  void Kalman2D(const clusteringDetection& detection, mht::Modes mode, const mht::StateVector& xPred,
                const Matrix3& PPred, mht::StateVector& x, Matrix3& P) const;
  // Inverse through the singular values, each inverted value kept within [1e-6, 1e6].
  static void invert_Sk_using_eigen(const Matrix2& S, Matrix2& Sinv);

  mht::FixedTable<float, 3, 3> rangeGates;  // absolute gate, min and max std dev in range resolutions
  mht::FixedTable<float, 3, 3> speedGates;  // the same for the radial speed
  mht::FixedTable<float, 3, 2> kVr;         // enable, decay per missed frame of the speed coefficient
  mht::FixedTable<float, 3, 2> kAr;         // the same for the acceleration coefficient
  mht::FixedTable<float, 3, 2> kRk;         // factors on the range and speed measurement variances
  mht::FixedVector<float, 3> sigmaQ;
  float maxDiff = 0.0f;
  Eigen::Matrix<float, 2, 3> H;
  mht::FixedVector<float, 3> arCoeff;
  mht::FixedVector<float, 3> vrCoeff;
};
