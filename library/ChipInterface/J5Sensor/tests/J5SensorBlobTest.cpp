// Blob checks, identity, range and sensitivity of the sensor-module library
// against the emulated module.
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "J5SensorTestSupport.h"

using namespace Halvex;
using namespace Halvex::J5SensorTesting;

namespace {

// The library's view must end at the blob's last byte: an exact-size heap
// copy lets the address sanitizer catch any read past it.
int InitialiseExact(const std::vector<uint8_t>& blob, std::unique_ptr<uint8_t[]>& keep,
                    int (*initialise)(const uint8_t*, size_t) = j5sensor_initialize_i2c) {
  // The caller owns the copy and must keep it until the library is deinitialised, because the
  // library points into the blob. An empty blob still gets one byte, so the library receives a
  // real address together with size 0.
  keep.reset(new uint8_t[blob.size() + (blob.empty() ? 1 : 0)]);
  if (!blob.empty()) std::memcpy(keep.get(), blob.data(), blob.size());
  return initialise(keep.get(), blob.size());
}

class J5SensorBlobTest : public SensorLibraryTest {};

TEST_F(J5SensorBlobTest, HeaderAndPayloadFaultsGiveTheirCodesBeforeTheModuleIsUsed) {
  const auto valid = MakeBlob();
  // The size is stored low byte first. The case that adds 1 to it needs the true value, so that
  // the firmware ends exactly one byte too far.
  const uint16_t firmwareSize = static_cast<uint16_t>(valid[kRecord + 2] | valid[kRecord + 3] << 8);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    int code;
  };
  // Each case damages its own copy of a valid blob. Where two things are wrong, the code shows
  // which check comes first: 10 bytes with a bad type tag give -2, not -4. The payload case sets
  // the length field to 10 and cuts the blob to 24 + 10 = 34 bytes, so that header and size agree
  // and only the record is at fault.
  const Case cases[] = {
      {"exact size", [](auto&) {}, 0},
      {"one byte short", [](auto& b) { b.pop_back(); }, -2},
      {"under 24 bytes", [](auto& b) { b.resize(23); }, -2},
      {"short blob with a wrong type tag", [](auto& b) { b.resize(10), b[0] = 0; }, -2},
      {"type tag in the wrong byte order", [](auto& b) { b[0] = 0xDA, b[1] = 0x1A; }, -4},
      {"format tag", [](auto& b) { b[20] ^= 1; }, -5},
      {"payload shorter than its record", [](auto& b) { PutU32(b, 4, 10), b.resize(34); }, -3},
      {"record offset past the payload", [](auto& b) { PutU16(b, kPayload, 0xFFF0); }, -3},
      {"firmware one byte past the payload", [&](auto& b) { PutU16(b, kRecord + 2, firmwareSize + 1); }, -3},
      {"threshold table past the payload", [](auto& b) { PutU16(b, kRecord + 6, 0x7FFF); }, -3},
      {"range table past the payload", [](auto& b) { PutU16(b, kRecord + 8, 0xFFFF); }, -3},
      {"decimation 0", [](auto& b) { b[kRecord + 19] = 0; }, -3},
      {"no range entry", [](auto& b) { b[kRecord + 18] = 1; }, -3},
      {"25 range entries", [](auto& b) { b[kRecord + 18] = 50; }, -3},
      {"frame rate 0", [](auto& b) { b[kRecord + 20] = 0; }, -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto blob = valid;
    c.damage(blob);
    std::unique_ptr<uint8_t[]> keep;
    EXPECT_EQ(InitialiseExact(blob, keep), c.code);
    // Read before the start call below, whose refusal in the wrong state has a code of its own.
    EXPECT_EQ(j5sensor_get_last_error(), c.code);
    if (c.code != 0) {
      EXPECT_EQ(j5sensor_get_configuration(), nullptr);
      EXPECT_EQ(chipinterface_instance, nullptr) << "a failed initialisation releases the bus";
      EXPECT_EQ(j5sensor_start_normal_mode(), -15);
    }
    // Also runs after a failed initialisation, and must come before the copy in keep is freed at
    // the end of the round.
    j5sensor_deinitialize();
  }
}

TEST_F(J5SensorBlobTest, EveryMutationOfAValidBlobGivesAResultCode) {
  const auto valid = MakeBlob("--bins 24 --decimation 3 --firmware-size 40");
  // The fixed seed repeats the same mutations on each run, so a reported round number is enough to
  // reproduce a failure.
  std::mt19937 random(20261217);
  const int known[] = {0, -2, -3, -4, -5, -14};
  for (int round = 0; round < 300; ++round) {
    auto blob = valid;
    switch (round % 4) {
      case 0:  // a header or record field
        blob[random() % (kRecord + 23)] = static_cast<uint8_t>(random());
        break;
      case 1:  // an offset, size or count of the record
        // Picks one of the five 16-bit fields at record offsets 0, 2, 4, 6 and 8, and gives it a
        // value from 0 to 511, so that both fitting and overlong values occur.
        PutU16(blob, kRecord + 2 * (random() % 5), static_cast<uint16_t>(random() % 512));
        break;
      case 2:  // the geometry bytes
        blob[kRecord + 18 + random() % 5] = static_cast<uint8_t>(random() % 64);
        break;
      default:  // a truncation, with the payload length kept or fitted
        // The new size is below the old one, so at least one byte goes and the blob may even
        // become empty.
        blob.resize(random() % blob.size());
        // The length field fills bytes 4 to 7, hence the minimum of 8. Below 24 bytes the
        // difference wraps: a 10-byte blob gets the length 0xFFFFFFF2.
        if (blob.size() >= 8 && random() % 2 == 0) PutU32(blob, 4, static_cast<uint32_t>(blob.size() - 24));
        break;
    }
    std::unique_ptr<uint8_t[]> keep;
    const int result = InitialiseExact(blob, keep, j5sensor_initialize_spi);
    EXPECT_NE(std::find(std::begin(known), std::end(known), result), std::end(known)) << "round " << round;
    // A mutation that is accepted must also be usable: these calls work on the accepted
    // configuration and firmware, where a wrong offset would show as a read past the copy. Their
    // results do not matter, and a range or level may well be refused.
    if (result == 0) {
      j5sensor_get_range_cm();
      j5sensor_set_range_cm(static_cast<uint16_t>(random() % 600));
      j5sensor_set_sensitivity_level(static_cast<uint8_t>(random() % 8));
      j5sensor_make_firmware_hash();
    }
    j5sensor_deinitialize();
  }
}

TEST_F(J5SensorBlobTest, IdentityComesFromTheHeaderByKindAndFromTheModule) {
  struct Case {
    const char* options;
    uint32_t commitHash;
    uint8_t version[3];
  };
  // The kind decides which identity field is filled: kind 1 the commit hash, kind 2 the version,
  // kind 3 neither. The other fields must read as zero.
  const Case cases[] = {
      {"--kind 1 --commit-hash 0xCAFE0042", 0xCAFE0042, {0, 0, 0}},
      {"--kind 2 --version 3.14.15", 0, {3, 14, 15}},
      {"--kind 3", 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    const auto blob = MakeBlob(std::string(c.options) + " --variant-hash 228621049 --firmware-version 0x01020304");
    ASSERT_EQ(j5sensor_initialize_i2c(blob.data(), blob.size()), 0);
    const j5sensor_info_t* info = j5sensor_get_info();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(uint32_t{info->algorithm_commit_hash}, c.commitHash);
    EXPECT_EQ(std::vector<uint8_t>(info->algorithm_version, info->algorithm_version + 3),
              std::vector<uint8_t>(c.version, c.version + 3));
    EXPECT_EQ(uint32_t{info->algorithm_variant_hash}, 228621049u);
    EXPECT_EQ(uint32_t{info->firmware_version}, 0x01020304u);
    EXPECT_EQ(uint32_t{info->sample_id}, 0x4A35C0DEu) << "read from the module's memory";
    EXPECT_EQ(info->chip_revision_id, 0x21);
    EXPECT_EQ(FtdiSim::Bridge::Get().Gpio().chipEnable, false) << "the module is left powered down";
    j5sensor_deinitialize();
  }
}

TEST_F(J5SensorBlobTest, RangeSelectsTheFirstTableEntryNotBelowIt) {
  // Limits of 0 and 500 are wider than what the library takes: 25 and 401 lie inside them and are
  // still refused.
  const auto blob = MakeBlob("--min-range 0 --max-range 500");
  ASSERT_EQ(j5sensor_initialize_i2c(blob.data(), blob.size()), 0);
  EXPECT_EQ(j5sensor_get_range_cm(), 300) << "the default range";
  const struct {
    uint16_t request;
    int code;
    uint16_t effective;
  } cases[] = {
      {100, 0, 100},  {110, 0, 125},   {400, 0, 400}, {26, 0, 50},
      {25, -14, 50},  {0, -14, 50},    {401, -14, 50}, {501, -14, 50},
      {0x8000, -14, 50},  // negative as a signed range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // Every case starts from 50, so a refused request must show 50 again, and no case depends on
    // the one before. A request of 110 falls between the entries 100 and 125 and takes the upper
    // one.
    ASSERT_EQ(j5sensor_set_range_cm(50), 0);
    EXPECT_EQ(j5sensor_set_range_cm(c.request), c.code);
    EXPECT_EQ(j5sensor_get_range_cm(), c.effective);
  }
}

TEST_F(J5SensorBlobTest, SensitivityLevelsCountFromOneToTheRowCount) {
  const auto blob = MakeBlob("--levels 4 --default-level 3");
  ASSERT_EQ(j5sensor_initialize_i2c(blob.data(), blob.size()), 0);
  EXPECT_EQ(j5sensor_get_sensitivity_level(), 3);
  // 0 and 5 lie just outside the levels 1 to 4; a refusal keeps the level that was set before.
  EXPECT_EQ(j5sensor_set_sensitivity_level(0), -14);
  EXPECT_EQ(j5sensor_set_sensitivity_level(5), -14);
  EXPECT_EQ(j5sensor_get_sensitivity_level(), 3);
  EXPECT_EQ(j5sensor_set_sensitivity_level(4), 0);
  EXPECT_EQ(j5sensor_get_sensitivity_level(), 4);
}

TEST_F(J5SensorBlobTest, UnusableDefaultsFailTheInitialisation) {
  // These blobs are well formed, but their defaults are refused with the code the setters use:
  // ranges 20 and 450 lie outside the accepted 26 to 400.
  for (const char* options : {"--default-level 4", "--default-range 20", "--default-range 450"}) {
    SCOPED_TRACE(options);
    const auto blob = MakeBlob(options);
    EXPECT_EQ(j5sensor_initialize_i2c(blob.data(), blob.size()), -14);
    EXPECT_EQ(j5sensor_get_range_cm(), 0) << "state 0";
    // By now the last error is the -15 of a call made in the wrong state, no longer the -14 that
    // the initialisation returned.
    EXPECT_EQ(j5sensor_get_last_error(), -15);
    EXPECT_EQ(chipinterface_instance, nullptr);
  }
}

TEST_F(J5SensorBlobTest, ValuesDerivedFromTheConfigurationAndTheirNeutralValues) {
  const auto blob = MakeBlob("--bins 255 --decimation 11 --fps 17 --firmware-hex 616263");
  EXPECT_EQ(j5sensor_set_range_cm(100), -15) << "not initialised";
  EXPECT_EQ(j5sensor_get_periodic_report_interval(), 0);
  ASSERT_EQ(j5sensor_initialize_spi(blob.data(), blob.size()), 0);
  // 170 is ten times the frame rate of 17.
  EXPECT_EQ(j5sensor_get_periodic_report_interval(), 170);
  EXPECT_EQ(j5sensor_get_frame_rate(), 17);
  // A recording report holds 19 bytes and 4 for each radar bin: 19 + 4 * 255 = 1039. An event
  // report has the 19 bytes alone.
  EXPECT_EQ(j5sensor_get_max_sensor_data_size_recording_mode(), 1039u);
  EXPECT_EQ(j5sensor_get_max_sensor_data_size_event_mode(), 19u);
  EXPECT_EQ(j5sensor_make_firmware_hash(), 113);
  // A set interval replaces the derived one.
  EXPECT_EQ(j5sensor_set_periodic_report_interval(7), 0);
  EXPECT_EQ(j5sensor_get_periodic_report_interval(), 7);

  ASSERT_EQ(j5sensor_deinitialize(), 0);
  EXPECT_EQ(chipinterface_instance, nullptr);
  EXPECT_EQ(j5sensor_get_configuration(), nullptr);
  EXPECT_EQ(j5sensor_make_firmware_hash(), 0);
  EXPECT_EQ(j5sensor_get_number_of_radar_bins(), 0);
  // With no configuration the bin count is 0, so only the 19 fixed bytes remain.
  EXPECT_EQ(j5sensor_get_max_sensor_data_size_recording_mode(), 19u);
  EXPECT_EQ(j5sensor_get_info(), nullptr);
  EXPECT_EQ(j5sensor_get_last_error(), -15);
}

// Texts are compared character by character, so any change of wording in the library has to be
// repeated here.
TEST(J5SensorErrorTextTest, EveryCodeHasItsText) {
  EXPECT_STREQ(j5sensor_convert_error_to_string(0), "No error.");
  EXPECT_STREQ(j5sensor_convert_error_to_string(-3), "The configuration blob data is corrupt.");
  EXPECT_STREQ(j5sensor_convert_error_to_string(-11),
               "An error happened while verfiying the firmware. Check the hardware connection.");
  EXPECT_STREQ(j5sensor_convert_error_to_string(-16),
               "The measured J5 oscillator frequency is outside the plausible range. This indicates a problem in "
               "the chipinterface implementation.");
  // -6, -7 and -9 lie between valid codes but have no text; 1 and -17 lie just outside the valid
  // codes, and 127 and -128 are the ends of int8_t.
  for (int code : {-6, -7, -9, 1, -17, 127, -128}) {
    EXPECT_STREQ(j5sensor_convert_error_to_string(static_cast<int8_t>(code)), "Invalid error code") << code;
  }
}

}  // namespace
