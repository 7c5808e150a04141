#pragma once
// Threshold crossings of a range-Doppler map: a cell (range index, centred
// Doppler index) with its power and noise power, linked intrusively so that
// records move between pools and lists without allocation.
#include <cstdint>

class RDMapCoordBase {
 public:
  RDMapCoordBase() = default;
  RDMapCoordBase(int16_t row, int16_t col, float power, float noisePower)
      : row_(row), col_(col), power_(power), noisePower_(noisePower) {}

  void setRowColPair(int16_t row, int16_t col) {
    row_ = row;
    col_ = col;
  }
  void setRow(int16_t row) { row_ = row; }
  void setCol(int16_t col) { col_ = col; }
  void setPower(float power) { power_ = power; }
  void setNoisePwr(float noisePower) { noisePower_ = noisePower; }

  int getRangeIdx() const { return row_; }
  int getRow() const { return row_; }
  int getSpeedIdx() const { return col_; }
  int getCol() const { return col_; }
  float getPower() const { return power_; }
  float getNoisePwr() const { return noisePower_; }
  float getSNR_dB() const;
  bool isEmpty() const { return row_ == -1 || col_ == -1; }
  bool isInitialized() const { return !isEmpty(); }

  RDMapCoordBase* next = nullptr;

 protected:
  int16_t row_ = -1;
  int16_t col_ = -1;
  float power_ = 0.0f;
  float noisePower_ = 0.0f;
};

// A crossing with the range and Doppler variances its SNR implies. The three
// settings are process-wide: every node of every flow shares them, and the
// last writer wins.
class RDMapCoord : public RDMapCoordBase {
 public:
  RDMapCoord();
  RDMapCoord(int16_t row, int16_t col, float power, float noisePower);

  float calcVarRange() const;
  void calcVarDoppler(float dopplerRes);
  // SNR limited to snr_lim_upper_; a NaN SNR gives the limit.
  float getSNR_saturated() const;

  float getDopplerRes() const { return dopplerRes_; }
  float getVarRange() const { return varRange_; }
  float getVarDoppler() const { return varDoppler_; }

  static void setResolutionParams(float dR) { dR_ = dR; }
  static void setSNRlimits(float limit) { snr_lim_upper_ = limit; }
  static void setMinRangeStdDev(float stdDev) { varRange_min_ = stdDev * stdDev; }

  static float dR_;
  static float snr_lim_upper_;
  static float varRange_min_;

 protected:
  float dopplerRes_ = 0.0f;
  float varRange_ = 0.0f;
  float varDoppler_ = 0.0f;
};

enum RangeBinType : int32_t {
  RANGE_BIN_TRUNCATE = 0,
  RANGE_BIN_ROUND = 1,
  RANGE_BIN_NEXT = 2,
};

// A crossing with fractional bins and the Doppler axis it lies on.
class RDMapCoordInterp : public RDMapCoord {
 public:
  RDMapCoordInterp() = default;

  float getRangeBin() const { return rangeBin_; }
  float getDopplerBin() const { return dopplerBin_; }
  float getInterpPower() const { return interpPower_; }
  float getPRF() const { return prf_; }
  uint32_t getDopplerFFTlen() const { return fftLength_; }
  float getDopplerBinDistance_Hz() const { return binSpacing_; }
  float getRange() const { return rangeBinDistance_baseband_ * rangeBin_; }
  float getDoppler_Hz() const { return binSpacing_ * dopplerBin_; }
  // Doppler folded into [-PRF/2, PRF/2).
  float getDopplerNegPos_Hz() const;

  RDMapCoordInterp& calcInterpolatedCoord(const RDMapCoordBase& coord, float prf, unsigned fftLen);

  static float getRangeBinDistance() { return rangeBinDistance_baseband_; }
  static float calcRange(unsigned bin) { return static_cast<float>(bin) * rangeBinDistance_baseband_; }
  static float avgOfSNR(float a, float b) { return (a + b) * 0.5f; }
  static unsigned calcRangeBin(float range, RangeBinType kind);
  static unsigned calcRangeBin(float range, float binDistance, RangeBinType kind);

  // Metres per baseband range bin; process-wide, written by the thresholding.
  static float rangeBinDistance_baseband_;

 private:
  float dopplerBin_ = 0.0f;
  float rangeBin_ = 0.0f;
  float interpPower_ = 0.0f;
  uint32_t reserved_ = 0;
  uint32_t fftLength_ = 0;
  float prf_ = 0.0f;
  float binSpacing_ = 0.0f;
};
