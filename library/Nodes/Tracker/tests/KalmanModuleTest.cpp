/*
 * Exercises the tracker's Kalman steps against references worked out in double or by hand. Control
 * follows the filter's order: init_speed_and_acceleration_constant sets the damping that maneuver
 * reads to build F and Q, StatePredict_2D carries state and covariance forward, Associate or
 * AssociateInitPhase gates a detection, and Kalman2D folds it in. The state holds range, radial
 * speed and acceleration. Covariances are clipped element by element at zero, so the references
 * clip too.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "Nodes/Tracker/KalmanModule.h"
#include "TrackerTestSupport.h"

namespace {

using tracker_testing::PoolFixture;
using M3 = kalmanModule::Matrix3;
using D3 = std::array<std::array<double, 3>, 3>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Reference computations in double, written out element by element.
D3 Mul(const D3& a, const D3& b) {
  D3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}
D3 Transpose(const D3& a) {
  D3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}
D3 ToDouble(const M3& m) {
  D3 d{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) d[i][j] = m(i, j);
  return d;
}
void ExpectNear(const M3& actual, const D3& expected, double tolerance) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(actual(i, j), expected[i][j], tolerance) << i << "," << j;
}

// Speed coefficient 0.9 per missed frame, acceleration 0.5; gates 3 (range) and 2 (speed)
// with variance bounds of 0.5..4 resolutions.
class KalmanModuleTest : public ::testing::Test, protected PoolFixture {
 protected:
  // All three modes get the same settings, so differences between modes in the tests come from the
  // module itself. In kRk the range factor comes first and the speed factor second.
  KalmanModuleTest() {
    for (uint32_t m = 0; m < 3; ++m) {
      kalman.kVr[m] = {1.0f, 0.9f};
      kalman.kAr[m] = {1.0f, 0.5f};
      kalman.kRk[m] = {1.0f, 2.0f};
      kalman.rangeGates[m] = {3.0f, 0.5f, 4.0f};
      kalman.speedGates[m] = {2.0f, 0.5f, 4.0f};
    }
  }
  kalmanModule kalman;
};

TEST_F(KalmanModuleTest, TransitionAndNoiseFollowTheCoefficientsOfTheMode) {
  // Two missed frames raise the coefficients to the second power: 0.9 * 0.9 = 0.81 and 0.5 * 0.5 =
  // 0.25. The call has to precede maneuver, which builds F from them.
  kalman.init_speed_and_acceleration_constant(mht::STILL_FAST, 2);
  EXPECT_FLOAT_EQ(kalman.vrCoeff[1], 0.81f);
  EXPECT_FLOAT_EQ(kalman.arCoeff[1], 0.25f);
  M3 F;
  M3 Q;
  const double dt = 0.05;
  kalman.maneuver(static_cast<float>(dt), mht::STILL_FAST, F, Q);
  const double v = 0.81, a = 0.25, s2 = 1.0;
  ExpectNear(F, D3{{{1, v * dt, a * dt * dt / 2}, {0, v, a * dt}, {0, 0, a}}}, 1e-7);
  // Q is the outer product of g scaled by the acceleration variance s2, so Q(0,1) is dt^3 / 2 =
  // 0.0000625 here.
  const double g[3] = {dt * dt / 2, dt, 1};
  D3 q{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) q[i][j] = s2 * g[i] * g[j];
  ExpectNear(Q, q, 1e-7);

  // No missed frame: the enables themselves. No time: only the acceleration noise.
  kalman.init_speed_and_acceleration_constant(mht::WALK_FAST, 0);
  kalman.maneuver(0.0f, mht::WALK_FAST, F, Q);
  EXPECT_EQ(F, (M3() << 1, 0, 0, 0, 1, 0, 0, 0, 1).finished());
  // With dt = 0, g is (0, 0, 1) and one element survives; its 2.25 against 1 for still-fast shows
  // that the noise depends on the mode.
  EXPECT_EQ(Q, (M3() << 0, 0, 0, 0, 0, 0, 0, 0, 2.25f).finished());

  EXPECT_THROW(kalman.maneuver(0.05f, mht::Modes(3), F, Q), std::out_of_range);
  EXPECT_THROW(kalman.init_speed_and_acceleration_constant(mht::Modes(3), 0), std::out_of_range);
}

TEST_F(KalmanModuleTest, PredictionMatchesADoublePrecisionComputation) {
  kalman.init_speed_and_acceleration_constant(mht::WALK_FAST, 0);
  M3 F, Q;
  kalman.maneuver(0.1f, mht::WALK_FAST, F, Q);
  mht::StateVector x(2.0f, -0.6f, 0.2f);
  M3 P;
  P << 0.04f, -0.03f, 0.0f, -0.03f, 0.09f, 0.001f, 0.0f, 0.001f, 0.5f;
  mht::StateVector xPred;
  M3 PPred;
  kalmanModule::StatePredict_2D(x, P, F, Q, xPred, PPred);

  const D3 f = ToDouble(F);
  D3 expected = Mul(Mul(f, ToDouble(P)), Transpose(f));
  const D3 q = ToDouble(Q);
  // F P F^T + Q, clipped at zero as in the module. Element (0,1) of the product is about -0.0207,
  // and the noise is too small to lift it above zero.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) expected[i][j] = std::max(0.0, expected[i][j] + q[i][j]);
  ExpectNear(PPred, expected, 1e-6);
  for (int i = 0; i < 3; ++i) {
    const double xi = f[i][0] * 2.0 + f[i][1] * -0.6 + f[i][2] * 0.2;
    EXPECT_NEAR(xPred(i), xi, 1e-6);
  }
  EXPECT_EQ(PPred(0, 1), 0.0f);  // negative after the product, clipped
}

// An identity F and a zero Q leave the input as the prediction, so only the reflection shows:
// range and speed change sign, acceleration stays. A range of exactly 0 is reflected as well,
// turning a speed of -0.5 into 0.5.
TEST_F(KalmanModuleTest, APredictionThroughTheRadarIsReflected) {
  const M3 identity = M3::Identity();
  mht::StateVector xPred;
  M3 PPred;
  kalmanModule::StatePredict_2D(mht::StateVector(0.0f, -0.5f, 0.1f), identity, identity, M3::Zero(), xPred, PPred);
  EXPECT_EQ(xPred, mht::StateVector(-0.0f, 0.5f, 0.1f));
  kalmanModule::StatePredict_2D(mht::StateVector(-0.2f, -0.5f, 0.1f), identity, identity, M3::Zero(), xPred, PPred);
  EXPECT_EQ(xPred, mht::StateVector(0.2f, 0.5f, 0.1f));
}

TEST_F(KalmanModuleTest, AssociationGatesAgainstPredictionAndBestNode) {
  // Range variance bounds (0.075 m)^2..(0.6 m)^2; speed (0.0125)^2..(0.1 m/s)^2.
  clusteringDetection* d = Detection(1, 2.0f, -0.5f, 0.04f, 0.0025f);
  // Range distance 0.1^2 / 0.04 = 0.25 and speed distance 0.05^2 / 0.0025 = 1 pass the gates of 9
  // and 4. Against farBest the range gives 1 / 0.04 = 25 and fails. The variances lie within their
  // bounds, so clamping does not alter them.
  const mht::StateVector prediction(2.1f, -0.55f, 0.0f);
  const mht::StateVector farBest(3.0f, -0.5f, 0.0f);
  const float dt = 0.05f;
  kalmanModule::Pair d2, gates;

  struct Case {
    const char* what;
    mht::Modes mode;
    mht::StateVector best;
    bool passes;
  };
  const Case cases[] = {
      {"walk-fast ignores the best node", mht::WALK_FAST, farBest, true},
      {"still-fast needs the best node too", mht::STILL_FAST, farBest, false},
      {"still-fast with a near best node", mht::STILL_FAST, prediction, true},
  };
  for (const Case& c : cases) {
    d2 = {};
    EXPECT_EQ(kalman.Associate(dt, prediction, c.best, *d, c.mode, d2, gates), c.passes) << c.what;
  }
  // The outputs hold the distances to the prediction alone, against a double computation.
  ASSERT_TRUE(kalman.Associate(dt, prediction, prediction, *d, mht::STILL_FAST, d2, gates));
  const double vr = 0.04, vv = 0.0025;
  EXPECT_NEAR(d2[0], (2.0 - 2.1) * (2.0 - 2.1) / vr, 1e-4);
  EXPECT_NEAR(d2[1], (-0.5 + 0.55) * (-0.5 + 0.55) / vv, 1e-3);
  // Gates are returned squared, 3^2 and 2^2, to compare with squared distances.
  EXPECT_EQ(gates, (kalmanModule::Pair{9.0f, 4.0f}));

  // A distance exactly on the gate passes: range error 0.6 m at variance 0.04 is 9.
  kalman.kRk[2] = {1.0f, 1.0f};
  // An error of 0.75 m over a variance of 0.0625 gives 0.5625 / 0.0625 = 9. These numbers are
  // exact in binary, which permits the equality test on d2[0]. A prediction at 1.74 gives about
  // 9.24, just outside.
  clusteringDetection* onGate = Detection(2, 2.5f, -0.5f, 0.0625f, 0.0025f);
  const mht::StateVector at(1.75f, -0.5f, 0.0f);
  EXPECT_TRUE(kalman.Associate(dt, at, at, *onGate, mht::WALK_FAST, d2, gates));
  EXPECT_EQ(d2[0], 9.0f);
  EXPECT_FALSE(kalman.Associate(dt, mht::StateVector(1.74f, -0.5f, 0.0f), at, *onGate, mht::WALK_FAST, d2, gates));
}

TEST_F(KalmanModuleTest, InitialAssociationComparesTwoDetections) {
  // Forward and backward errors of 0.5 m at a summed variance of 0.25: dR = 1.
  clusteringDetection* previous = Detection(1, 2.0f, 0.0f, 0.125f, 0.0025f);
  // Both speeds are 0, so the time step moves neither range and the error is equal in both
  // directions.
  clusteringDetection* next = Detection(2, 2.5f, 0.0f, 0.125f, 0.0025f);
  kalmanModule::Pair d2{-1.0f, -1.0f}, gates{-1.0f, -1.0f};
  EXPECT_TRUE(kalman.AssociateInitPhase(0.05f, *previous, *next, mht::WALK_FAST, d2, gates));
  EXPECT_EQ(d2[0], 1.0f);
  EXPECT_EQ(d2[1], 0.0f);
  EXPECT_EQ(gates, (kalmanModule::Pair{9.0f, 4.0f}));

  // dR exactly on the gate passes.
  kalman.rangeGates[2][0] = 1.0f;
  EXPECT_TRUE(kalman.AssociateInitPhase(0.0f, *previous, *next, mht::WALK_FAST, d2, gates));

  // A failed range test writes the range outputs and leaves the speed outputs alone.
  kalman.rangeGates[2][0] = 0.5f;
  // The -1 values mark untouched outputs. The squared gate 0.5^2 = 0.25 is below the distance 1,
  // so a caller must not read the second elements after a failed range test.
  d2 = {-1.0f, -1.0f};
  gates = {-1.0f, -1.0f};
  EXPECT_FALSE(kalman.AssociateInitPhase(0.05f, *previous, *next, mht::WALK_FAST, d2, gates));
  EXPECT_EQ(d2[0], 1.0f);
  EXPECT_EQ(gates[0], 0.25f);
  EXPECT_EQ(d2[1], -1.0f);
  EXPECT_EQ(gates[1], -1.0f);
}

// Reference update in double: S inverted directly (S is regular here).
struct Reference {
  std::array<double, 3> x;
  D3 P;
};
// The measurement picks range and speed, so S is the upper left 2x2 block of the predicted
// covariance plus r0 and r1 on the diagonal. The gain is the first two covariance columns times
// the inverse of S. The inputs have to give a determinant other than 0.
Reference UpdateInDouble(const mht::StateVector& xPredF, const M3& PPredF, double z0, double z1, double r0,
                         double r1) {
  const D3 p = ToDouble(PPredF);
  const double s00 = p[0][0] + r0, s01 = p[0][1], s10 = p[1][0], s11 = p[1][1] + r1;
  const double det = s00 * s11 - s01 * s10;
  const double i00 = s11 / det, i01 = -s01 / det, i10 = -s10 / det, i11 = s00 / det;
  double k[3][2];
  for (int i = 0; i < 3; ++i) {
    k[i][0] = p[i][0] * i00 + p[i][1] * i10;
    k[i][1] = p[i][0] * i01 + p[i][1] * i11;
  }
  const double y0 = z0 - xPredF(0), y1 = z1 - xPredF(1);
  Reference out{};
  for (int i = 0; i < 3; ++i) {
    out.x[i] = xPredF(i) + k[i][0] * y0 + k[i][1] * y1;
    for (int j = 0; j < 3; ++j) out.P[i][j] = std::max(0.0, p[i][j] - (k[i][0] * p[0][j] + k[i][1] * p[1][j]));
  }
  return out;
}

TEST_F(KalmanModuleTest, MeasurementUpdateMatchesADoublePrecisionComputation) {
  clusteringDetection* d = Detection(1, 2.05f, -0.52f, 0.01f, 0.0004f);
  const mht::StateVector xPred(2.0f, -0.5f, 0.1f);
  M3 PPred;
  PPred << 0.02f, 0.004f, 0.001f, 0.004f, 0.01f, 0.002f, 0.001f, 0.002f, 0.3f;
  mht::StateVector x;
  M3 P;
  kalman.Kalman2D(*d, mht::WALK_FAST, xPred, PPred, x, P);

  // The variance factors 1 and 2 repeat kRk for this mode; reading range and speed back from the
  // detection gives both computations the same rounded inputs.
  const Reference ref = UpdateInDouble(xPred, PPred, d->range, d->getRadSpeed(), 0.01, 2.0 * d->getVarRadSpeed());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(x(i), ref.x[i], 1e-5) << i;
  ExpectNear(P, ref.P, 1e-6);
  EXPECT_TRUE((P.array() >= 0.0f).all());
}

TEST_F(KalmanModuleTest, InverseOfASingularInnovationIsFinite) {
  kalmanModule::Matrix2 Sinv;
  kalmanModule::invert_Sk_using_eigen(kalmanModule::Matrix2::Zero(), Sinv);
  EXPECT_TRUE(Sinv.allFinite());

  kalmanModule::Matrix2 S;
  S << 4.0f, 0.0f, 0.0f, 0.0f;
  kalmanModule::invert_Sk_using_eigen(S, Sinv);
  // The regular direction is inverted as usual, 4 to 0.25, while the zero one gives a finite 1e6,
  // as a value of 1e-6 would.
  EXPECT_FLOAT_EQ(Sinv(0, 0), 0.25f);
  EXPECT_FLOAT_EQ(Sinv(1, 1), 1e6f);

  S << 2.0f, 0.5f, 0.5f, 1.0f;
  kalmanModule::invert_Sk_using_eigen(S, Sinv);
  EXPECT_TRUE((S * Sinv).isIdentity(1e-5f));
}

TEST_F(KalmanModuleTest, BadVariancesGiveFiniteStatesOrARefusedGate) {
  const mht::StateVector xPred(2.0f, -0.5f, 0.1f);
  M3 PPred;
  PPred << 0.02f, 0.0f, 0.0f, 0.0f, 0.01f, 0.0f, 0.0f, 0.0f, 0.3f;
  // 1e38 is finite, but its square overflows a float. A factor of 0 times an infinite variance is
  // NaN, so the factor loop adds cases of its own.
  const float variances[] = {kNaN, kInf, -kInf, 0.0f, -1.0f, 1e38f};
  for (float variance : variances) {
    for (const float kRk : {0.0f, 1.0f}) {
      kalman.kRk[2] = {kRk, kRk};
      clusteringDetection* d = Detection(1, 2.05f, -0.52f, variance, variance);
      mht::StateVector x;
      M3 P;
      kalman.Kalman2D(*d, mht::WALK_FAST, xPred, PPred, x, P);
      EXPECT_TRUE(x.allFinite() && P.allFinite()) << "variance " << variance << " factor " << kRk;

      kalmanModule::Pair d2, gates;
      const bool passed = kalman.Associate(0.05f, xPred, xPred, *d, mht::WALK_FAST, d2, gates);
      // Either verdict is accepted; a pass with a distance that is not finite is not.
      if (passed) {
        EXPECT_TRUE(std::isfinite(d2[0]) && std::isfinite(d2[1])) << "variance " << variance;
      }
      const bool initPassed = kalman.AssociateInitPhase(0.05f, *d, *d, mht::WALK_FAST, d2, gates);
      if (initPassed) {
        EXPECT_TRUE(std::isfinite(d2[0]) && std::isfinite(d2[1])) << "variance " << variance;
      }
      // No track holds the detection, so it is handed back in each of the twelve rounds.
      pool->giveBack(d);
    }
  }
  // With zero bounds and zero variance every gate sees 0 / 0 and refuses.
  kalmanModule zeros;
  clusteringDetection* d = Detection(1, 2.0f, -0.5f, 0.0f, 0.0f);
  kalmanModule::Pair d2, gates;
  // Detection and prediction coincide, and 0 / 0 is NaN, which compares false with every gate.
  EXPECT_FALSE(zeros.Associate(0.05f, mht::StateVector(2.0f, -0.5f, 0.0f), mht::StateVector(2.0f, -0.5f, 0.0f), *d,
                               mht::WALK_FAST, d2, gates));
}

}  // namespace
