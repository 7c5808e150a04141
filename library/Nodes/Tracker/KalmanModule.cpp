/*
 * Supplies the arithmetic of a three-state Kalman filter whose motion model depends on the mode.
 * The coefficients for a mode have to be set up before maneuver turns them into F and Q;
 * StatePredict_2D applies those, and its result is what Associate gates and Kalman2D corrects.
 * AssociateInitPhase needs no prediction, since it compares two detections directly. The gate and
 * noise tables start at zero and have to be filled before gating or updating gives useful results.
 */
#include "Nodes/Tracker/KalmanModule.h"

#include <algorithm>
#include <cmath>

#include <Eigen/SVD>

namespace {

// A measurement variance carrying no usable information (NaN, infinite or
// beyond this) is held here, so that the update stays finite and barely
// moves the state; a negative one counts as 0.
constexpr float kMaxMeasurementVariance = 1e12f;

float MeasurementVariance(float variance) {
  // The negated comparison is also true for NaN, which a plain "greater than" would let through.
  if (!(variance <= kMaxMeasurementVariance)) {
    return kMaxMeasurementVariance;
  }
  return std::max(variance, 0.0f);
}

// Variance clamped to the squares of the lower and upper bounds.
float BoundedVariance(float variance, float lower, float upper) {
  // With a resolution of 0.5 and factors 1 and 3, the variance is held between 0.25 and 2.25. The
  // upper bound is applied last and wins if the two cross. A NaN variance passes through and then
  // fails the gate.
  return std::min(std::max(variance, lower * lower), upper * upper);
}

void ClipNegatives(kalmanModule::Matrix3& m) { m = m.cwiseMax(0.0f); }

}  // namespace

kalmanModule::kalmanModule()
    : rangeGates(mht::FilledTable<float, 3, 3>(0.0f)),
      speedGates(mht::FilledTable<float, 3, 3>(0.0f)),
      kVr(mht::FilledTable<float, 3, 2>(0.0f)),
      kAr(mht::FilledTable<float, 3, 2>(0.0f)),
      kRk(mht::FilledTable<float, 3, 2>(0.0f)),
      sigmaQ{0.5f, 1.0f, 1.5f} {
  // H picks range and radial speed out of the state; acceleration is not measured.
  H << 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f;
}

void kalmanModule::init_speed_and_acceleration_constant(mht::Modes mode, uint32_t n) {
  const auto& ar = kAr.at(mode);
  const auto& vr = kVr.at(mode);
  // With enable 1 and decay 0.5, two missed frames give 0.25, while n = 0 gives the enable value
  // itself. The at() calls above refuse a bad mode before either coefficient is written.
  arCoeff[mode] = ar.at(0) * std::pow(ar.at(1), static_cast<float>(n));
  vrCoeff[mode] = vr.at(0) * std::pow(vr.at(1), static_cast<float>(n));
}

void kalmanModule::maneuver(float dt, mht::Modes mode, Matrix3& F, Matrix3& Q) {
  const float s2 = sigmaQ.at(mode) * sigmaQ.at(mode);
  // Indexing may grow the coefficient vector, which is why this method is not const.
  const float a = arCoeff[mode];
  const float v = vrCoeff[mode];
  const float dt2 = dt * dt;
  // With both coefficients 1 this is the constant-acceleration model. A v of 0 stops speed from
  // moving the range and a v below 1 damps the speed; a does the same for the acceleration terms.
  F << 1.0f, v * dt, a * dt2 / 2.0f,  //
      0.0f, v, a * dt,                //
      0.0f, 0.0f, a;
  const float dt3 = std::pow(dt, 3.0f);
  const float dt4 = std::pow(dt, 4.0f);
  // Q is s2 times the outer product of (dt^2/2, dt, 1) with itself, the effect of one random
  // acceleration lasting the whole step.
  Q << s2 * dt4 / 4.0f, s2 * dt3 / 2.0f, s2 * dt2 / 2.0f,  //
      s2 * dt3 / 2.0f, s2 * dt2, s2 * dt,                   //
      s2 * dt2 / 2.0f, s2 * dt, s2;
}

void kalmanModule::StatePredict_2D(const mht::StateVector& x, const Matrix3& P, const Matrix3& F, const Matrix3& Q,
                                   mht::StateVector& xPred, Matrix3& PPred) {
  xPred = F * x;
  PPred = F * P * F.transpose() + Q;
  ClipNegatives(PPred);
  // A target predicted through the radar is reflected.
  if (xPred(0) <= 0.0f) {
    // A prediction of -0.2 m at -1 m/s becomes 0.2 m at +1 m/s, so the range handed to gating is
    // not negative.
    xPred(0) = -xPred(0);
    xPred(1) = -xPred(1);
  }
}

bool kalmanModule::AssociateInitPhase(float dt, const clusteringDetection& previous,
                                      const clusteringDetection& detection, mht::Modes mode, Pair& d2,
                                      Pair& gates) const {
  const auto& rangeRow = rangeGates.at(mode);
  const auto& speedRow = speedGates.at(mode);
  const float rangeRes = detection.map->getRangeRes();
  const float speedRes = detection.map->getRadSpeedRes();
  const float rp = previous.range;
  const float vp = previous.getRadSpeed();
  const float rn = detection.range;
  const float vn = detection.getRadSpeed();

  const float vr = BoundedVariance(previous.varRange + detection.varRange, rangeRes * rangeRow.at(1),
                                   rangeRes * rangeRow.at(2));
  // The earlier detection is carried forward and the new one backward, each at its own speed, and
  // the two squared errors are averaged. With 1.0 m then 1.0 m, both at -1 m/s and dt 0.1, the
  // errors are 0.1 and -0.1, so d2[0] is 0.01 / vr. The absolute value mirrors a path through the
  // radar, as the prediction does.
  const float forward = rn - std::fabs(rp + vp * dt);
  const float backward = rp - std::fabs(rn - vn * dt);
  d2[0] = (forward * forward + backward * backward) / (2.0f * vr);
  gates[0] = rangeRow.at(0) * rangeRow.at(0);
  // On a range miss the speed entries of d2 and gates are left as the caller passed them.
  if (!(d2[0] <= gates[0])) {
    return false;
  }
  const float vv = BoundedVariance(previous.getVarRadSpeed() + detection.getVarRadSpeed(), speedRes * speedRow.at(1),
                                   speedRes * speedRow.at(2));
  d2[1] = (vn - vp) * (vn - vp) / vv;
  gates[1] = speedRow.at(0) * speedRow.at(0);
  return d2[1] <= gates[1];
}

bool kalmanModule::Associate(float dt, const mht::StateVector& xPred, const mht::StateVector& xBest,
                             const clusteringDetection& detection, mht::Modes mode, Pair& d2, Pair& gates) const {
  const auto& rangeRow = rangeGates.at(mode);
  const auto& speedRow = speedGates.at(mode);
  const float r = detection.range;
  const float v = detection.getRadSpeed();
  const float rangeRes = detection.map->getRangeRes();
  const float speedRes = detection.map->getRadSpeedRes();
  const bool stillMode = mode != mht::WALK_FAST;

  const float vr = BoundedVariance(detection.varRange, rangeRes * rangeRow.at(1), rangeRes * rangeRow.at(2));
  const float a = (r - xPred(0)) * (r - xPred(0));
  // In the still modes the detection must also fit the best node carried forward at its own speed.
  const float carried = r - (xBest(0) + dt * xBest(1));
  const float b = carried * carried;
  // The gate judges the larger of the two distances, so a still mode needs agreement with both the
  // prediction and the carried best node.
  const float rangeDistance = stillMode && b > a ? b : a;
  const float rangeGate = rangeRow.at(0) * rangeRow.at(0);
  if (!(rangeDistance / vr <= rangeGate)) {
    return false;
  }
  const float vv = BoundedVariance(detection.getVarRadSpeed(), speedRes * speedRow.at(1), speedRes * speedRow.at(2));
  const float c = (v - xPred(1)) * (v - xPred(1));
  const float speedDistance = stillMode ? std::max((v - xBest(1)) * (v - xBest(1)), c) : c;
  const float speedGate = speedRow.at(0) * speedRow.at(0);
  if (!(speedDistance / vv <= speedGate)) {
    return false;
  }
  // Reached only when both gates pass, so a refusal leaves d2 and gates untouched. The distances
  // reported are those from the prediction, even where the gate was decided by the best node.
  d2[0] = a / vr;
  d2[1] = c / vv;
  gates[0] = rangeGate;
  gates[1] = speedGate;
  return true;
}

void kalmanModule::Kalman2D(const clusteringDetection& detection, mht::Modes mode, const mht::StateVector& xPred,
                            const Matrix3& PPred, mht::StateVector& x, Matrix3& P) const {
  const auto& noise = kRk.at(mode);
  Matrix2 R = Matrix2::Zero();
  R(0, 0) = MeasurementVariance(detection.varRange * noise.at(0));
  R(1, 1) = MeasurementVariance(detection.getVarRadSpeed() * noise.at(1));
  const Eigen::Matrix<float, 2, 1> z(detection.range, detection.getRadSpeed());

  const Eigen::Matrix<float, 2, 1> y = z - H * xPred;
  const Matrix2 S = H * PPred * H.transpose() + R;
  Matrix2 Sinv;
  invert_Sk_using_eigen(S, Sinv);
  // The gain weighs prediction against measurement: with no range-speed covariance, a predicted
  // and a measured range variance of 1 each give 0.5, and the range moves halfway to the
  // measurement.
  const Eigen::Matrix<float, 3, 2> K = PPred * H.transpose() * Sinv;
  x = xPred + K * y;
  P = PPred - K * H * PPred;
  ClipNegatives(P);
}

void kalmanModule::invert_Sk_using_eigen(const Matrix2& S, Matrix2& Sinv) {
  const Eigen::JacobiSVD<Matrix2> svd(S, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix<float, 2, 1> w = svd.singularValues();
  for (int i = 0; i < 2; ++i) {
    // 1/sigma capped: a zero singular value (zero variances) stays finite.
    w(i) = w(i) >= 1e-6f ? std::max(1.0f / w(i), 1e-6f) : 1e6f;
  }
  // S is U W V^T, so its inverse is V W^-1 U^T; a singular value of 4 enters as 0.25 and one of
  // 1e-8 as 1e6.
  Sinv = svd.matrixV() * w.asDiagonal() * svd.matrixU().transpose();
}
