// The range-Doppler road as a flow runs it: a recording of J5 frames with one
// point target and seeded noise, played by fileSource, cut into slow-time
// blocks by frameStorageBuffer, transformed by the range-Doppler node and fed
// to the noise map, the last three in a looping partition.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Nodes/NoiseMap2D/NoiseMapSemantics.h"
#include "Nodes/RangeDoppler/tests/RangeDopplerTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;

namespace {

constexpr int32_t kRangeBins = 32;
constexpr int32_t kTargetBin = 10;
constexpr int32_t kBlock = 64;          // frames per slow-time block
constexpr double kTargetTurns = 5.0;    // Doppler turns over one block: bin 5 N / 64
constexpr int kFrames = 128;
constexpr uint32_t kRangeDopplerId = 31;
constexpr uint32_t kNoiseMapId = 32;

// Writes the scene as a "signalframe" recording: size-prefixed frames back to back.
void WriteScene(const std::string& path) {
  // A fixed seed repeats the same noise on every run.
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  const frameConfig geometry{true, kRangeBins, 0.5f, 0.1f, 1};
  std::ofstream out(path, std::ios::binary);
  SignalFrame slot;
  for (int t = 0; t < kFrames; ++t) {
    std::vector<float> values(2 * kRangeBins);
    for (int32_t bin = 0; bin < kRangeBins; ++bin) {
      values[bin] = noise(random);
      values[kRangeBins + bin] = noise(random);
    }
    // The phase runs on across block borders, so every block sees the same frequency and only its
    // starting phase differs, which the power does not show.
    const double phase = 2.0 * M_PI * kTargetTurns * t / kBlock;
    values[kTargetBin] += static_cast<float>(std::cos(phase));
    values[kRangeBins + kTargetBin] += static_cast<float>(std::sin(phase));
    // Only the first frame carries the geometry; the nodes downstream have to remember it.
    WriteBaseband(slot, static_cast<uint32_t>(t + 1), 1000000 + 50 * t, values, t == 0 ? &geometry : nullptr);
    const auto bytes = slot.GetBuffer();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

class TempFile {
 public:
  // The process id in the name keeps test processes running at the same time from sharing a file.
  TempFile() : path_(std::filesystem::temp_directory_path() / ("corvane-scene-" + std::to_string(::getpid()) + ".sf")) {}
  ~TempFile() { std::filesystem::remove(path_); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

TEST(RangeDopplerFlowTest, PointTargetPeaksAtItsRangeAndDopplerBin) {
  // Declared before the flows, so the file is removed only after the last of them is gone.
  TempFile recording;
  WriteScene(recording.Path());
  // The block stays at 64 frames, so the longer transforms are zero-padded fourfold and
  // sixteenfold.
  for (const int32_t n : {64, 256, 1024}) {
    const std::string name = "rangeDoppler_" + std::to_string(n);
    InMemoryFlow flow(5);
    FlowNode& source = flow.Add("fileSource", 20, {0}, 1, NodeFlagRoot);
    FlowNode& storage = flow.Add("frameStorageBuffer", 21, {1}, 2);
    FlowNode& transform = flow.Add(name.c_str(), kRangeDopplerId, {2}, 3, NodeFlagTap);
    FlowNode& noise = flow.Add("noisemap", kNoiseMapId, {3}, 4, NodeFlagTap);
    flow.Partition(0, 1);
    flow.Partition(1, 4, true);
    InMemoryFlow::Configure(source, OwnSection({{"Path"_id, StringValue({recording.Path()})}}));
    auto parameters = RangeDopplerParameters({kBlock, n, 20.0f, 32});
    parameters.Set(kNodeSection, "OutputRangeDoppler2D"_id, BoolValue({1}))
        .Set(kNodeSection, 0x7e366b5d, FloatValue({-40.0f}))             // NoiseFloorInit
        .Set(kNodeSection, 0x3672e75c, FloatValue({-100.0f}))            // map limits
        .Set(kNodeSection, 0x29ff73b6, FloatValue({100.0f}))
        .Set(kNodeSection, 0xfad92c35, FloatValue({-100.0f}))            // map steps
        .Set(kNodeSection, 0x5cf8cabe, FloatValue({100.0f}))
        .Set(kNodeSection, 0xd2be7314, FloatValue({0.5f}))               // map smoothing
        .Set(kNodeSection, 0x7410fd2c, FloatValue({0.5f}))
        .Set(kNodeSection, 0x34318872, FloatValue({-10.0f, -0.1f, 0.0f, 10.0f}));
    // One parameter set serves all three nodes.
    for (FlowNode* node : {&storage, &transform, &noise}) {
      InMemoryFlow::Configure(*node, parameters);
    }
    flow.Start();
    while (flow.Cycle() != ProcessResult::EndOfData) {
    }

    // Blocks end at frames 64, 96 and 128: three maps of 32 rows.
    const int32_t targetColumn = n / 2 + static_cast<int32_t>(kTargetTurns) * n / kBlock;
    int maps = 0;
    for (const auto& bytes : flow.tapped[kRangeDopplerId]) {
      const auto* frame = ReadSignalFrame(bytes);
      const auto [shape, data] =
          GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER_2D);
      // Frames for bins other than the last hold a row but no map.
      if (data == nullptr) {
        continue;
      }
      ++maps;
      ASSERT_EQ(std::vector<uint16_t>(shape->begin(), shape->end()),
                (std::vector<uint16_t>{kRangeBins, static_cast<uint16_t>(n)}));
      ASSERT_EQ(data->size(), static_cast<uint32_t>(kRangeBins * n));
      // The map is stored row by row, so dividing the flat index by n gives the range bin and the
      // remainder the Doppler column.
      const auto peak = std::max_element(data->begin(), data->end()) - data->begin();
      EXPECT_EQ(peak / n, kTargetBin) << name;
      EXPECT_EQ(peak % n, targetColumn) << name;
      // Weights divided by their sum give a unit tone that falls exactly on a bin a power of 1;
      // the tolerance leaves room for the noise.
      EXPECT_NEAR(data->Get(static_cast<uint32_t>(peak)), 1.0f, 0.05f) << name;
    }
    EXPECT_EQ(maps, 3) << name;
    // The map frame replaces the last bin's row frame, so three maps give 96 frames, not 99.
    EXPECT_EQ(flow.tapped[kRangeDopplerId].size(), 3u * kRangeBins) << name;

    // One noise-map row per range-Doppler row; the target's cell stands out of the background.
    const auto& rows = flow.tapped[kNoiseMapId];
    ASSERT_EQ(rows.size(), 3u * kRangeBins) << name;
    const auto cells = [&](std::size_t index) {
      return VectorSpan(GetSignalHelper<float>(ReadSignalFrame(rows[index]), SIGNAL_SEMANTIC_NOISEMAP,
                                               ARRAY_SEMANTIC_NOISEMAP_DATA)
                            .second);
    };
    // Noise-map rows are not centred like the map above: at length 256 the target is in cell 20,
    // not column 148.
    const std::size_t targetCell = static_cast<std::size_t>(kTargetTurns) * n / kBlock;  // positive cells first
    // Rows of the third map start at index 64, so the target's row is 74. It is compared with row
    // 84, range bin 20, which holds noise only.
    const auto lastMap = 2 * kRangeBins;
    ASSERT_GT(cells(lastMap + kTargetBin).size(), targetCell) << name;
    EXPECT_GT(cells(lastMap + kTargetBin)[targetCell], 100.0f * cells(lastMap + 20)[targetCell]) << name;
  }
}

}  // namespace
