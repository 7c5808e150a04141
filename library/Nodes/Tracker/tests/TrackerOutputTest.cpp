// The tracker's output formats and their readers: the 46-float rows, time
// words, the 79 x n double matrix and its conversion back into tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "TrackerFrames.h"
#include "TrackerTestSupport.h"
#include "Nodes/Tracker/TrackerNode.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
using Halvex::Algorithms::BasicTrackEntry;
using tracker_testing::PoolFixture;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Splits the fixed-point word: seconds in the low 32 bits, milliseconds in the high 32.
std::pair<uint32_t, uint32_t> Word(double time) {
  const uint64_t word = TrackListConverter::convertTimestampToFixedPoint(time);
  return {static_cast<uint32_t>(word), static_cast<uint32_t>(word >> 32)};
}

// Milliseconds are cut off, not rounded: 12.3456 gives 345. NaN and negative times become 0.
TEST(TrackListConverterTest, TimeWordsHoldSecondsAndMillisecondsAndSaturate) {
  struct Case {
    double time;
    uint32_t seconds;
    uint32_t milliseconds;
  };
  // 4294967295.25 still fits, as its whole seconds are the largest 32-bit value. Beyond that both
  // parts stop at their maximum, 4294967295 and 999.
  const Case cases[] = {
      {12.3456, 12, 345},   {25.5, 25, 500},           {0.0, 0, 0},
      {kNaN, 0, 0},         {-1.5, 0, 0},              {-1e30, 0, 0},
      {4294967295.25, 4294967295u, 250}, {1e20, 4294967295u, 999}, {std::numeric_limits<double>::infinity(), 4294967295u, 999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Word(c.time), std::make_pair(c.seconds, c.milliseconds)) << c.time;
  }
}

class TrackRowTest : public ::testing::Test, public PoolFixture {
 protected:
  // The serialiser gets a bare pointer, so the buffer must have the full row length. It starts at
  // zero, which is what unused detection blocks are compared with.
  std::vector<float> Row(const trackEntry& track) {
    std::vector<float> row(kTrackRowLength, 0.0f);
    TrackerNode::serialiseTrackEntry(track, row.data());
    return row;
  }
};

// Pins the column layout: 22 leading columns, then four detection blocks of six columns each, 46
// in all. Readers address the columns by number, so a changed position here breaks them.
TEST_F(TrackRowTest, ColumnsOfALiveTrack) {
  trackEntry track(9, pool);
  track.numUpdates = 4;
  track.lastUpdateFrame = 30;
  track.lastDetectionFrame = 29;
  track.status = mht::TENT;
  track.trellisState = mht::Tent_M2;
  track.priority = 1.25f;
  track.time = 12.3456;
  track.walkTest.state = WalkTest::RUNNING;
  // Two different nodes serve as best and external best, so that swapped columns would show.
  track.activateNode(5);
  track.getNode(5).state << 2.5f, -0.6f, 0.0f;
  track.getNode(5).accLLR = 3.0f;
  track.activateNode(2);
  track.getNode(2).state << 2.4f, -0.5f, 0.0f;
  track.getNode(2).accLLR = 1.0f;
  track.setBestNode(5);
  track.setExternalBestNode(2);
  // Added fast map first, then slow, the reverse of the order in which the row must list them.
  track.addDetection(Detection(17, 2.5f, -0.6f), 29);
  track.addDetection(Detection(4, 1.0f, 0.1f, 0.01f, 0.0025f, &slow), 29);

  const std::vector<float> row = Row(track);
  // Columns 7 and 8 are the seconds and milliseconds of 12.3456, and 9 and 10 stay 0 for a track
  // that was not established. Columns 14 to 17 hold the best node with its range, speed and LLR,
  // 18 to 21 the same for the external best node.
  const std::vector<float> head{9, 4, 30, 29, 1, 11, 1.25f, 12, 345, 0, 0, 2, 2, 1, 5, 2.5f, -0.6f, 3, 2, 2.4f, -0.5f, 1};
  EXPECT_EQ(std::vector<float>(row.begin(), row.begin() + 22), head);
  // PD type 0 first, then PD type 1; blocks packed.
  EXPECT_EQ(std::vector<float>(row.begin() + 22, row.begin() + 25), (std::vector<float>{0, 0, 4}));
  // A block starts with PD type, slot and id, followed by range, radial speed and SNR. The second
  // one therefore begins at 22 + 6 = 28.
  EXPECT_EQ(std::vector<float>(row.begin() + 28, row.begin() + 31), (std::vector<float>{1, 0, 17}));
  EXPECT_FLOAT_EQ(row[25], 1.0f);
  EXPECT_NEAR(row[32], -0.6f, 1e-5f);
  // The SNR in a row is a plain power ratio, while the double matrix carries it in dB.
  EXPECT_FLOAT_EQ(row[33], 10.0f);  // power / noise power
  EXPECT_EQ(std::vector<float>(row.begin() + 34, row.end()), std::vector<float>(12, 0.0f));

  // Read back: never established, time in milliseconds.
  const BasicTrackEntry back(gsl::span<const float, kTrackRowLength>(row.data(), kTrackRowLength));
  EXPECT_DOUBLE_EQ(back.time, 12.345);
  // Both words being 0 is read back as NaN, so zero serves as the mark for an unset established
  // time.
  EXPECT_TRUE(std::isnan(back.establishedTime));
  EXPECT_EQ(back.getLastDetection(1, 0)->id, 17u);
  EXPECT_EQ(back.getLastDetection(0, 0)->id, 4u);
}

// Blocks are packed, so their position says nothing about the slot; a reader has to take PD type
// and slot from the block itself.
TEST_F(TrackRowTest, ASlotOneDetectionAloneIsTheFirstBlock) {
  trackEntry track(3, pool);
  clusteringDetection* d = Detection(21, 3.0f, 0.6f);
  // Put straight into slot 1 with slot 0 left empty, the gap this test is about.
  track.detections[1][1] = d;
  const std::vector<float> row = Row(track);
  track.detections.clear();  // the slot before it is empty: nothing to release
  EXPECT_EQ(row[12], 1.0f);
  EXPECT_EQ(std::vector<float>(row.begin() + 22, row.begin() + 25), (std::vector<float>{1, 1, 21}));
  EXPECT_EQ(std::vector<float>(row.begin() + 28, row.end()), std::vector<float>(18, 0.0f));
}

// Numbers that do not fit their integer field are clamped, whereas a detection count or index
// outside the fixed arrays throws, since it would address memory beyond them.
TEST(TrackListConverterTest, DamagedRowsSaturateOrAreRefused) {
  std::vector<float> row(kTrackRowLength, 0.0f);
  row[0] = -5.0f;
  row[1] = 1e20f;
  row[2] = std::nanf("");
  row[7] = 1e12f;  // seconds beyond the word
  row[8] = -3.0f;
  const float* data = row.data();
  std::vector<BasicTrackEntry> tracks;
  TrackListConverter::convertBasicTrackMatrixFloat(TrackListConverter::TrackRows(data, boost::extents[1][46]), tracks);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].trackId, 0u);
  EXPECT_EQ(tracks[0].numUpdates, 4294967295u);
  EXPECT_EQ(tracks[0].lastUpdateFrame, 0u);
  // The seconds 1e12 are clamped to 4294967295 and the milliseconds -3 to 0, which leaves a whole
  // number.
  EXPECT_DOUBLE_EQ(tracks[0].time, 4294967295.0);

  struct Refused {
    std::size_t column;
    float value;
  };
  // Column 12 is the number of detection blocks, where four fit. Columns 22 and 23 are the PD type
  // and slot of the first block, with two values allowed for each.
  for (const Refused r : {Refused{12, 5.0f}, Refused{22, 2.0f}, Refused{23, 7.0f}}) {
    std::vector<float> bad(kTrackRowLength, 0.0f);
    // One block has to be announced, or the bad index in it would not be read. The first case
    // overwrites this count with its own 5.
    bad[12] = 1.0f;
    bad[r.column] = r.value;
    const float* values = bad.data();
    EXPECT_THROW(TrackListConverter::convertBasicTrackMatrixFloat(
                     TrackListConverter::TrackRows(values, boost::extents[1][46]), tracks),
                 std::out_of_range)
        << r.column;
  }
}

// A frame without tracks keeps its full structure, so a reader can look up the same arrays as in a
// busy frame. The node needs no build-up for this.
TEST(TrackerOutputTest, WithoutTracksTheFrameStillHoldsAllThreeArrays) {
  TrackerNode node(1);
  node.trackerModule.deletedTrackIds = {5, 2};
  SignalFrame slot;
  node.BuildSignalFrameBasicMatrixFloat(77, 3.85, 123456789012ull, slot);
  const auto* frame = ReadSignalFrame(slot);
  const TrackerFrame out = ReadTrackerFrame(frame);
  EXPECT_EQ(out.counter, 77u);
  EXPECT_EQ(out.timestamp, 123456789012ull);
  EXPECT_DOUBLE_EQ(out.time, 3.85);
  // Zero rows, yet the column count is still given.
  EXPECT_EQ(out.rowShape, (std::vector<uint16_t>{0, 46}));
  EXPECT_TRUE(out.tracks.empty());
  // The deleted IDs keep the order in which the module holds them.
  EXPECT_EQ(out.deleted, (std::vector<uint32_t>{5, 2}));
  EXPECT_EQ(ReadShape(slot, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_DELETED_TRACK_IDS), (std::vector<uint16_t>{1, 2}));
  // Pins the order of the arrays within the signal, not just their presence.
  EXPECT_EQ(out.arrayOrder, (std::vector<uint32_t>{0x854a974, 0x53971349, 0xb8cc6806}));
  EXPECT_EQ(frame->signals()->size(), 1u);
  EXPECT_EQ(frame->signals()->Get(0)->semantic(), SIGNAL_SEMANTIC_TRACKER);
  EXPECT_EQ(GetStateChanges(frame), nullptr);
}

class TrackMatrixTest : public ::testing::Test, public PoolFixture {
 protected:
  // The time depends on the id, so a value that lands in a neighbouring track's column is noticed.
  // Node 4 is filled and the others keep their defaults.
  SerialisedTrack Record(uint32_t id) {
    SerialisedTrack record;
    record.id = id;
    record.time = id + 0.5;
    record.nodes[4] = {1, 7, 2.0f, 0.5f, 0.1f, 3.0f, 0.25f};
    return record;
  }
  SignalFrame source;
  SignalFrame slot;
  TrackerNode node{1};
};

TEST_F(TrackMatrixTest, FiftyTracksFitAndFiftyOneDoNot) {
  // The source frame's content does not matter; its counter and timestamp are what the output
  // takes over.
  WriteArray<float>(source, 42, 4242, 1, 1, {1}, {0.0f});
  node.serialisedTracks.assign(50, Record(1));
  node.BuildSignalFrameFromTrackList(slot, *ReadSignalFrame(source));
  EXPECT_EQ(ReadShape(slot, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_MATRIXDOUBLE), (std::vector<uint16_t>{79, 50}));
  EXPECT_EQ(ReadShape(slot, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_TRACK_FLAGS), (std::vector<uint16_t>{1, 50}));
  EXPECT_EQ(ReadSignalFrame(slot)->counter(), 42u);
  EXPECT_EQ(ReadSignalFrame(slot)->timestamp(), 4242u);

  // The size check comes before the write, so a refused list leaves the slot and its previous
  // frame as they were.
  const int writes = slot.writeCount;
  node.serialisedTracks.push_back(Record(2));
  try {
    node.BuildSignalFrameFromTrackList(slot, *ReadSignalFrame(source));
    ADD_FAILURE() << "51 tracks accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Too many tracks for tracker matrix: 51");
  }
  EXPECT_EQ(slot.writeCount, writes);
}

// The 79 rows are 16 for the track and 7 for each of 9 nodes: 16 + 7 * 9 = 79. Node n starts at
// row 16 + 7 * n.
TEST_F(TrackMatrixTest, RowsOfEachTrackAndTheWayBack) {
  WriteArray<float>(source, 1, 1, 1, 1, {1}, {0.0f});
  node.serialisedTracks = {Record(11), Record(12), Record(13)};
  node.BuildSignalFrameFromTrackList(slot, *ReadSignalFrame(source));
  const auto matrix = ReadValues<double>(slot, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_MATRIXDOUBLE);
  ASSERT_EQ(matrix.size(), 79u * 3);
  // A column is a track, and the values are stored row by row: row 5 of track 2 is element 5 * 3 +
  // 2 = 17, the time 13.5 of record 13.
  const auto at = [&](std::size_t row, std::size_t track) { return matrix[row * 3 + track]; };
  EXPECT_EQ(at(0, 1), 12.0);
  EXPECT_EQ(at(5, 2), 13.5);
  EXPECT_TRUE(std::isnan(at(6, 0)));   // never established
  EXPECT_TRUE(std::isnan(at(13, 0)));  // no detection
  EXPECT_EQ(at(16 + 7 * 4, 0), 1.0);   // node 4 active
  EXPECT_EQ(at(17 + 7 * 4, 0), 7.0);
  EXPECT_EQ(at(22 + 7 * 4, 2), 0.25);
  // Node 3 was not filled, so its active flag is 0.
  EXPECT_EQ(at(16 + 7 * 3, 0), 0.0);
  EXPECT_EQ(ReadValues<uint32_t>(slot, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_TRACK_FLAGS),
            (std::vector<uint32_t>{0, 0, 0}));

  // Back into tracks of a pool of two: the third finds no record.
  auto* tracks = MemoryPool_linkedlist<trackEntry>::create(2, MEMORY_DEFAULT);
  std::vector<SignalFrame> frames(1);
  frames[0].CopyFrom(Bytes(slot));
  const uint32_t inputs[] = {0};
  const auto list = TrackListConverter::convertTrackMatrixDoubleToTrackEntryList(frames, inputs, *tracks, pool);
  // Running out of records ends in a shorter list, not in an error; the first two tracks are kept
  // in their order.
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.head->trackId, 11u);
  EXPECT_EQ(list.tail->trackId, 12u);
  EXPECT_EQ(list.head->numUpdates, 0u);
  MemoryPool_linkedlist<trackEntry>::destroy(tracks);
}

// Checks the step from a live track to the record behind the double matrix, with a detection that
// belongs to the latest update.
TEST_F(TrackMatrixTest, ALiveTrackSerialised) {
  trackEntry track(8, pool);
  track.numUpdates = 3;
  track.lastUpdateFrame = 12;
  track.lastDetectionFrame = 12;
  track.establishedTime = 2.5;
  track.walkTest.state = WalkTest::PASSED;
  track.activateNode(4);  // mode 1 (fast map), slot 0
  track.getNode(4).state << 2.0f, 0.5f, 0.1f;
  track.getNode(4).lastUpdateFrame = 12;
  track.setBestNode(4);
  track.setExternalBestNode(4);
  clusteringDetection* d = Detection(30, 2.1f, 0.4f);
  // A power ratio of 100 is 10 * log10(100) = 20 dB in the record.
  d->power = 100.0f;
  d->noisePower = 1.0f;
  track.addDetection(d, 12);
  const SerialisedTrack record = TrackerNode::convertToSerialisedTrack(track);
  EXPECT_EQ(record.id, 8u);
  EXPECT_EQ(record.bestNode, 4u);
  EXPECT_EQ(record.bestNodeAgain, 4u);
  EXPECT_EQ(record.bestNodeUpdateFrame, 12u);
  EXPECT_EQ(record.walkFlag, 1);
  EXPECT_EQ(record.activeNodes, 1u);
  EXPECT_FLOAT_EQ(record.detectionRange, 2.1f);
  EXPECT_NEAR(record.detectionRadSpeed, 0.4f, 1e-5f);
  EXPECT_FLOAT_EQ(record.detectionSnr_dB, 20.0f);
  EXPECT_EQ(record.nodes[4].active, 1);
  EXPECT_FLOAT_EQ(record.nodes[4].radAccel, 0.1f);
  EXPECT_EQ(record.nodes[3].active, 0);

  // A frame without a new detection leaves the detection fields NaN.
  track.lastUpdateFrame = 13;
  EXPECT_TRUE(std::isnan(TrackerNode::convertToSerialisedTrack(track).detectionRange));
}

// Each case breaks one condition of the matrix reader and expects its own message. A matrix with
// zero tracks is treated like an absent one and gives the same error.
TEST(TrackListConverterTest, MatrixFramesItCannotRead) {
  struct Case {
    const char* name;
    std::function<void(SignalFrame&)> write;
    const char* error;
  };
  const Case cases[] = {
      {"other signal", [](SignalFrame& s) { WriteArray<double>(s, 1, 1, 5, ARRAY_SEMANTIC_MATRIXDOUBLE, {79, 1}, std::vector<double>(79)); },
       "Expected signal SIGNAL_SEMANTIC_FSB / ARRAY_SEMANTIC_MATRIXDOUBLE see Semantics"},
      {"no matrix", [](SignalFrame& s) { WriteArray<uint32_t>(s, 1, 1, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_TRACK_FLAGS, {1, 1}, {0u}); },
       "Expected signal SIGNAL_SEMANTIC_FSB / ARRAY_SEMANTIC_MATRIXDOUBLE see Semantics"},
      {"empty matrix", [](SignalFrame& s) { WriteArray<double>(s, 1, 1, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_MATRIXDOUBLE, {79, 0}, {}); },
       "Expected signal SIGNAL_SEMANTIC_FSB / ARRAY_SEMANTIC_MATRIXDOUBLE see Semantics"},
      {"floats", [](SignalFrame& s) { WriteArray<float>(s, 1, 1, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_MATRIXDOUBLE, {79, 1}, std::vector<float>(79)); },
       "Semantic has bad datatype."},
      {"one dimension", [](SignalFrame& s) { WriteArray<double>(s, 1, 1, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_MATRIXDOUBLE, {79}, std::vector<double>(79)); },
       "track matrix must have two dimensions [rows, tracks]"},
      {"more columns than values", [](SignalFrame& s) {
         // The frame is assembled by hand because shape and data contradict each other: 79 x 500
         // announces 39500 values and two are there. The reader has to compare them before it
         // indexes.
         WriteRawFrame(s, SIGNAL_SEMANTIC_TRACKER, {{ARRAY_SEMANTIC_MATRIXDOUBLE, [](flatbuffers::FlatBufferBuilder& fbb) {
           const std::vector<double> values{1, 2};
           const std::vector<uint16_t> shape{79, 500};
           return Halvex::Serialization::CreateVariantArrayDirect(fbb, Halvex::Serialization::DataType::Double, &shape, nullptr, nullptr,
                                                          nullptr, nullptr, &values);
         }}});
       },
       "track matrix holds fewer values than its shape"},
  };
  PoolFixture pools;
  auto* tracks = MemoryPool_linkedlist<trackEntry>::create(4, MEMORY_DEFAULT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SignalFrame> frames(1);
    c.write(frames[0]);
    const uint32_t inputs[] = {0};
    try {
      TrackListConverter::convertTrackMatrixDoubleToTrackEntryList(frames, inputs, *tracks, pools.pool);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
  // Without an input there is no frame to look at, which raises a different error type than a
  // frame with bad content.
  std::vector<SignalFrame> none;
  EXPECT_THROW(TrackListConverter::convertTrackMatrixDoubleToTrackEntryList(none, {}, *tracks, pools.pool),
               FlowProcessError);
  // The track pool is still full, so none of the refused frames has cost a record.
  EXPECT_EQ(tracks->freeCount, 4u);
  MemoryPool_linkedlist<trackEntry>::destroy(tracks);
}

}  // namespace
