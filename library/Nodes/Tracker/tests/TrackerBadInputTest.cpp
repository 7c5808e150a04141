// The tracker node and the track-list converters against damaged cluster
// frames, geometries, rows, 79 x n frames and parameter sets, under the
// sanitizers: each is taken, refused with an error or answered with Break,
// never a crash; and no record leaves its pool for good.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/tests/MutatedArrays.h"
#include "TrackerNodeUnderTest.h"
#include "TrackerTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Runs one call; errors are an allowed answer to bad input.
void Survive(const std::function<void()>& call) {
  // Only exceptions derived from std::exception are swallowed. A failed expectation inside the
  // call is still recorded, and a sanitizer report still ends the test.
  try {
    call();
  } catch (const std::exception&) {
  }
}

// The result is checked only when Feed returns; a throw skips the expectation and counts as a
// refusal.
void SurviveProcess(TrackerUnderTest& tracker, const std::vector<uint8_t>& frame) {
  Survive([&] {
    const ProcessResult result = tracker.Feed(frame);
    EXPECT_TRUE(result == ProcessResult::Continue || result == ProcessResult::Break);
  });
}

// After the run every track and detection is back in its pool.
void ExpectPoolsFull(TrackerNode& node) {
  // Records held by live tracks go back first, so any shortfall that remains is a lost record. A
  // run whose geometries were all refused may never have built its pools, hence the null and
  // build-up checks.
  node.returnAllRecords();
  if (node.trackPool != nullptr) {
    EXPECT_EQ(node.trackPool->freeCount, node.trackPool->capacity);
  }
  if (node.detectionPool != nullptr && node.builtUp) {
    EXPECT_EQ(node.detectionPool->freeCount, TrackerNode::kDetectionRecords);
  }
}

// Mixes usable values with zero, negative, huge and non-finite ones. The picks stand in a braced
// list, which is evaluated from left to right, so they are drawn in a fixed order for a given
// seed.
frameConfig MutatedGeometry(Mutator& m) {
  const int32_t bins[] = {0, 1, 64, 65535, -1, 70000};
  const float lengths[] = {0.1f, 0.0f, -0.1f, kNaN, kInf, 1e30f, 1e-30f};
  const float offsets[] = {0.0f, 1.5f, -3.0f, kNaN, 1e30f};
  return {true, bins[m.Pick(std::size(bins))], offsets[m.Pick(std::size(offsets))],
          lengths[m.Pick(std::size(lengths))], static_cast<int32_t>(m.Pick(3))};
}

TEST(TrackerBadInputTest, SeededClusterFramesAndGeometries) {
  const uint32_t semantics[] = {ARRAY_SEMANTIC_CLUSTER_PD0, ARRAY_SEMANTIC_CLUSTER_PD1, kScriptedPowerArray};
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Mutator m(seed);
    TrackerUnderTest tracker;
    // About two seeds in three feed good frames at positions 0 and 1 of every three and a damaged
    // one at position 2. The other seeds get 24 damaged frames and no good one.
    const bool goodGeometry = m.Pick(3) != 0;
    for (int frame = 0; frame < 24; ++frame) {
      // Damaged frames among the walker's, so that they meet live tracks.
      if (frame % 3 != 2 && goodGeometry) {
        SurviveProcess(tracker, ScriptedClusterFrame(40 + frame));
        continue;
      }
      std::vector<std::pair<uint32_t, ValueBuilder>> arrays;
      // One to three arrays; the same semantic can be drawn more than once, so duplicates within a
      // frame are covered as well.
      for (std::size_t n = m.Pick(3) + 1; n > 0; --n) arrays.emplace_back(semantics[m.Pick(3)], m.Array());
      const frameConfig geometry = MutatedGeometry(m);
      SignalFrame slot;
      // About one frame in six carries a foreign signal semantic, and about one in three brings a
      // new geometry, which can therefore change in the middle of a run with live tracks.
      WriteRawFrame(slot, m.Pick(6) == 0 ? 0x12345678u : SIGNAL_SEMANTIC_CLUSTER, arrays,
                    static_cast<uint32_t>(m.Pick(100000)), 1, m.Pick(3) == 0 ? &geometry : nullptr);
      SurviveProcess(tracker, Bytes(slot));
    }
    ExpectPoolsFull(tracker.Node());
  }
}

TEST(TrackerBadInputTest, SeededRowsIntoTheConverter) {
  const float specials[] = {kNaN, kInf, -kInf, 3e38f, -3e38f, 0.0f, 1.0f, 2.0f, 4.0f, 5.0f, -1.0f, 0.5f, 16777217.0f};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Mutator m(seed);
    const std::size_t rows = m.Pick(4);
    std::vector<float> values(rows * kTrackRowLength, 0.0f);
    for (float& v : values) {
      // About a third of the values become special and the rest stay 0, so most rows mix plausible
      // and damaged fields.
      if (m.Pick(3) == 0) v = specials[m.Pick(std::size(specials))];
    }
    const float* data = values.data();
    std::vector<Halvex::Algorithms::BasicTrackEntry> tracks;
    try {
      // Only out_of_range is an accepted refusal here; any other exception fails the test. The
      // size limit below holds after a refusal too, when some rows may already have been
      // converted.
      TrackListConverter::convertBasicTrackMatrixFloat(TrackListConverter::TrackRows(data, boost::extents[rows][46]),
                                                       tracks);
    } catch (const std::out_of_range&) {
    }
    EXPECT_LE(tracks.size(), rows);

    SignalFrame slot;
    WriteRawFrame(slot, SIGNAL_SEMANTIC_TRACKER, {{ARRAY_SEMANTIC_BASIC_MATRIX_FLOAT, m.Array()}});
    // The same converter is now reached through a frame whose array is itself damaged. Reading the
    // matrix out of the frame may fail in more ways than a single row, so every std::exception is
    // accepted.
    Survive([&] {
      TrackListConverter::convertBasicTrackMatrixFloat(TrackListConverter::basicTrackMatrix(ReadSignalFrame(slot)),
                                                       tracks);
    });
  }
}

TEST(TrackerBadInputTest, SeededMatrixFramesIntoTheConverter) {
  tracker_testing::PoolFixture detections;
  // The small pool is shared by all seeds, so a record lost in one seed would show in the count at
  // the end of that seed. It is created by hand and has to be destroyed by hand after the loop.
  auto* tracks = MemoryPool_linkedlist<trackEntry>::create(8, MEMORY_DEFAULT);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Mutator m(seed);
    std::vector<SignalFrame> frames(1);
    std::vector<std::pair<uint32_t, ValueBuilder>> arrays{{ARRAY_SEMANTIC_MATRIXDOUBLE, m.Array()}};
    if (m.Pick(2) == 0) arrays.emplace_back(ARRAY_SEMANTIC_TRACK_FLAGS, m.Array());
    WriteRawFrame(frames[0], m.Pick(6) == 0 ? 7u : SIGNAL_SEMANTIC_TRACKER, arrays);
    const uint32_t inputs[] = {0};
    Survive([&] {
      auto list = TrackListConverter::convertTrackMatrixDoubleToTrackEntryList(frames, inputs, *tracks,
                                                                               detections.pool);
      EXPECT_LE(list.count, 8u);
      // Reached only when the conversion returns a list. If it throws, the converter itself must
      // have put back the records it took, which the free count of 8 after the call verifies.
      tracks->giveBackAll(list);
    });
    EXPECT_EQ(tracks->freeCount, 8u);
  }
  MemoryPool_linkedlist<trackEntry>::destroy(tracks);
}

// A value of the parameter's own structure gone wrong: other shapes, the
// other element type, edge values.
ValueBuilder MutatedValue(Mutator& m, const TrackerParameter& p) {
  const float floats[] = {kNaN, kInf, -kInf, -1.0f, 0.0f, 1e30f, 0.5f, 3.0f};
  const int32_t ints[] = {-1, 0, 1, 2, 3, 65536, std::numeric_limits<int32_t>::max(),
                          std::numeric_limits<int32_t>::min()};
  const std::size_t count = p.values.size();
  std::vector<uint16_t> shape = p.shape;
  // For a 3 x 3 parameter with 9 values, case 0 gives the flat shape {9}, and case 2 gives {3, 4},
  // which asks for 12 values. Case 1 alters only shapes that are not square, case 3 drops the
  // shape, and case 4 keeps it. Case 2 calls back(), so it needs a shape with at least one
  // dimension.
  switch (m.Pick(5)) {
    case 0: shape = {static_cast<uint16_t>(count)}; break;
    case 1: if (shape.size() == 2) std::swap(shape[0], shape[1]); break;
    case 2: shape.back() = static_cast<uint16_t>(shape.back() + 1); break;
    case 3: shape = {}; break;
    default: break;
  }
  // About one value in four may get up to 7 surplus elements, independently of the shape chosen
  // above.
  const std::size_t n = m.Pick(4) == 0 ? count + m.Pick(8) : count;
  const bool otherType = m.Pick(4) == 0;
  // True for a float parameter that keeps its type and for any other parameter that swaps it; the
  // remaining two combinations fall through to integers.
  if ((p.kind == Kind::Float) != otherType) {
    std::vector<float> values(n);
    for (float& v : values) v = floats[m.Pick(std::size(floats))];
    return FloatValue(values, shape);
  }
  std::vector<int32_t> values(n);
  for (int32_t& v : values) v = ints[m.Pick(std::size(ints))];
  return Int32Value(values, shape);
}

TEST(TrackerBadInputTest, StructureAwareParameterSets) {
  const std::vector<TrackerParameter> table = TrackerParameterTable();
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Mutator m(seed);
    TestParameterSet parameters = TrackerParameters();
    // One to five parameters are damaged per seed, and the same one can be drawn twice. About one
    // in five gets an arbitrary array instead of a distorted value of its own structure.
    for (std::size_t k = m.Pick(5) + 1; k > 0; --k) {
      const TrackerParameter& p = table[m.Pick(table.size())];
      SetTrackerParameter(parameters, p.name, m.Pick(5) == 0 ? m.Array() : MutatedValue(m, p));
    }
    // The map settings the node derives its rate, period and budgets from.
    const uint32_t mapKeys[][2] = {{kChipSection, Fnv1a("FPS")},
                                   {kFastMapSection, 2644684297},  // FrameStep
                                   {kFastMapSection, 233638754},
                                   {kFastMapSection, Fnv1a("MaxNumClusters")},
                                   {kSlowMapSection, Fnv1a("MaxNumClusters")}};
    if (m.Pick(3) == 0) {
      const auto& key = mapKeys[m.Pick(std::size(mapKeys))];
      parameters.Set(key[0], key[1], m.Pick(2) == 0 ? m.Array() : Int32Value({std::numeric_limits<int32_t>::min()}));
    }
    NodeUnderTest test("tracker");
    test.node->sections = kTrackerMapSections;
    try {
      // A set refused here ends the seed, as there is no run to check. Exceptions of other types
      // are not caught and fail the test.
      test.node->SetParameters(test.context, parameters.Finish(), kTrackerMapSections);
    } catch (const FlowConfigurationError&) {
      continue;
    } catch (const std::runtime_error&) {
      continue;  // a matrix given without rows
    }
    auto& node = static_cast<TrackerNode&>(*test.node);
    for (int i = 0; i < 48; ++i) {
      test.In().CopyFrom(ScriptedClusterFrame(30 + i));
      test.In().SetStatus(ProcessResult::Continue);
      bool failed = false;
      try {
        // The frames are good, so only the parameters can be at fault. A configuration error ends
        // the run quietly, while any other exception counts as a failure, unlike in the tests with
        // damaged frames.
        test.Process();
      } catch (const FlowConfigurationError&) {
        failed = true;  // limits found at build-up
      } catch (const std::exception& error) {
        ADD_FAILURE() << "unexpected error: " << error.what();
        failed = true;
      }
      if (failed) break;
    }
    // The pools are counted before TearDown, while the node still has them, and also after a run
    // that stopped early.
    ExpectPoolsFull(node);
    node.TearDown();
  }
}

}  // namespace
