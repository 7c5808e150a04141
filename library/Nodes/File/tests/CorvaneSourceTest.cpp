/*
 * Plays small generated recordings through the source node and checks what each cycle returns,
 * emits and logs. A test writes files to a temporary directory, configures the node, calls BuildUp
 * and then steps it: Continue means that slot 1 holds a new frame, Break that the cycle brought
 * none, EndOfData that playback is over. Without pacing the frames can be drained in a loop. With
 * pacing the input frame must first carry the time that the node has requested from the clock.
 * Where log messages are compared, the capture starts after BuildUp and so covers playback alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "Core/Errors.h"
#include "Core/FrameConfig.h"
#include "Core/SignalFrameHelper.h"
#include "LogCapture.h"
#include "NodeTesting.h"
#include "Nodes/File/CorvaneSource.h"
#include "Nodes/File/RadarSemantics.h"
#include "RecordingFixtures.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;

namespace {

struct Record {
  uint32_t counter;
  uint64_t timestamp;
};

// A "signalframe" fixture description; `extra` adds top-level keys such as "truncate".
std::string SignalFrames(const std::vector<Record>& records, const std::string& extra = "") {
  // The result is a JSON text. As `extra` is placed directly behind the closing bracket of the
  // records, it has to begin with a comma, as in `, "truncate": 3`.
  std::string description = R"({"format": "signalframe", "records": [)";
  for (size_t i = 0; i < records.size(); ++i) {
    description += (i ? ", " : "") + std::string(R"({"counter": )") + std::to_string(records[i].counter) +
            R"(, "timestamp": )" + std::to_string(records[i].timestamp) + "}";
  }
  return description + "]" + extra + "}";
}

// Sequence(3, 10) yields the counters 10, 11 and 12 with the timestamps 1000, 1100 and 1200.
std::vector<Record> Sequence(uint32_t count, uint32_t firstCounter = 0, uint64_t firstTimestamp = 1000,
                             uint64_t step = 100) {
  std::vector<Record> records;
  for (uint32_t i = 0; i < count; ++i) {
    records.push_back({firstCounter + i, firstTimestamp + i * step});
  }
  return records;
}

// Slot 0 is the flow's input frame, slot 1 the node's output.
struct SourceRun {
  CorvaneSource node{1};
  TestServices services;
  std::array<SignalFrame, 2> frames;
  // Indices into frames. A test may clear it to run the node without an input.
  std::vector<uint32_t> inputs{0};

  // The node keeps a pointer to a member of this object, so a SourceRun must stay where it was
  // constructed.
  SourceRun() { node.services = &services; }

  ProcessResult Step() { return node.Process(frames, inputs, 1); }
  // Points into the buffer of slot 1, so read it before the next Step writes there.
  const Halvex::Serialization::SignalFrame* Output() { return ReadSignalFrame(frames[1]); }

  // The runner's stamp of the input frame.
  void StampInput(uint64_t timestamp) {
    // Only the timestamp matters for pacing; the counter is 0 and there is no signal data.
    WriteSignalFrame(frames[0], [&](flatbuffers::FlatBufferBuilder& fbb) {
      return Halvex::Serialization::CreateSignalFrame(fbb, 0, timestamp);
    });
  }

  // Counters of the frames emitted until the end of the data.
  std::vector<uint32_t> EmittedCounters() {
    std::vector<uint32_t> counters;
    // The bound turns a node that never reports its end into a test failure instead of a hang.
    // Cycles that return Break use up the count but add no counter.
    for (int cycle = 0; cycle < 10000; ++cycle) {
      const auto result = Step();
      if (result == ProcessResult::EndOfData) {
        return counters;
      }
      if (result == ProcessResult::Continue) {
        counters.push_back(Output()->counter());
      }
    }
    ADD_FAILURE() << "no end of data";
    return counters;
  }
};

}  // namespace

TEST(CorvaneSourceTest, PlaysRecordsVerbatimAcrossFilesSkippingATruncatedTail) {
  TempDir dir;
  // Three records of 40 bytes lose their last 3 bytes, which leaves 37 bytes of the record with
  // counter 2.
  MakeRecording(SignalFrames(Sequence(3, 0), R"(, "truncate": 3)"), dir.File("one.sf"));
  MakeRecording(SignalFrames(Sequence(2, 10)), dir.File("two.sf"));
  const auto second = ReadAll(dir.File("two.sf"));

  SourceRun run;
  // The relative name is resolved against the directory passed as the last argument.
  Configure(run.node, NodeParameters().Set("Path", "one.sf"), dir.Path());
  // A second parameter buffer with AppendPath extends the list, so one.sf stays the first file.
  Configure(run.node, NodeParameters().Set("AppendPath", true).Set("Path", dir.File("two.sf")));
  run.node.BuildUp();
  LogCapture log;
  // Counter 2 is missing because its record is incomplete; playback still goes on with the next
  // file.
  EXPECT_EQ(run.EmittedCounters(), (std::vector<uint32_t>{0, 1, 10, 11}));
  EXPECT_EQ(log.At(LogLevel::Warning),
            std::vector<std::string>{"Partial frame: '" + dir.File("one.sf") + "', expected 40, actual 37"});
  const auto last = run.frames[1].GetBuffer();
  // The slot must equal the file from byte 40 on, which is the whole second record, so the node
  // has copied it without building a new frame.
  EXPECT_EQ(std::vector<uint8_t>(last.begin(), last.end()), std::vector<uint8_t>(second.begin() + 40, second.end()));
  EXPECT_EQ(run.Step(), ProcessResult::EndOfData);
  run.node.TearDown();
}

TEST(CorvaneSourceTest, ADirectoryPlaysItsMatchingFilesInNameOrder) {
  TempDir dir;
  // b.sf is written before a.sf, so the expected order cannot come from the order of creation.
  MakeRecording(SignalFrames(Sequence(2, 20)), dir.File("b.sf"));
  MakeRecording(SignalFrames(Sequence(2, 10)), dir.File("a.sf"));
  // Holds valid records, so the pattern alone keeps the counters 90 and 91 out.
  MakeRecording(SignalFrames(Sequence(2, 90)), dir.File("notes.txt"));
  SourceRun run;
  Configure(run.node, NodeParameters().Set("Path", ".").Set("Pattern", R"(.*\.sf)"), dir.Path());
  run.node.BuildUp();
  EXPECT_EQ(run.EmittedCounters(), (std::vector<uint32_t>{10, 11, 20, 21}));

  SourceRun partial;
  Configure(partial.node, NodeParameters().Set("Path", dir.Path()).Set("Pattern", "sf"));
  // The pattern has to match a whole name. "sf" matches none, and a source left without files is
  // an error rather than an empty playback.
  EXPECT_THROW(partial.node.BuildUp(), FlowConfigurationError);
}

TEST(CorvaneSourceTest, SlicingSelectsFramesByIndexSequenceNumberOrTime) {
  struct Case {
    const char* parameter;
    // Half-open pairs, and a single value has no upper end. As frame indices, 2, 4, 10, 12 select
    // 2, 3, 10 and 11, which are the counters 102, 103, 110 and 111.
    std::vector<int32_t> ranges;
    std::vector<uint32_t> emitted;
  };
  // Counters 100 to 119, timestamps from 5000 in steps of 300 ms (the first is 0).
  const Case cases[] = {
      {"FrameRanges", {2, 4, 10, 12}, {102, 103, 110, 111}},
      {"FrameRanges", {17}, {117, 118, 119}},
      {"SequenceNumberRanges", {105, 107}, {105, 106}},
      {"TimeStampRanges", {0, 1000}, {100, 101, 102, 103, 104}},
  };
  TempDir dir;
  auto records = Sequence(20, 100, 5000, 300);
  // The reference becomes 5300, the time of counter 101. Counter 104 lies 900 ms after it and is
  // inside [0, 1000), counter 105 lies 1200 ms after it and is outside. The record with timestamp
  // 0 is emitted as well.
  records[0].timestamp = 0;  // the reference is the first non-zero timestamp
  MakeRecording(SignalFrames(records), dir.File("rec.sf"));
  for (const auto& c : cases) {
    SourceRun run;
    Configure(run.node, NodeParameters().Set("Path", dir.File("rec.sf")).Set(c.parameter, c.ranges));
    run.node.BuildUp();
    EXPECT_EQ(run.EmittedCounters(), c.emitted) << c.parameter;
  }
}

TEST(CorvaneSourceTest, RefusesBadConfiguration) {
  struct Case {
    NodeParameters parameters;
    const char* message;
  };
  const Case cases[] = {
      {NodeParameters().Set("Format", "Signalframe"),
       R"(Unsupported file format Signalframe specified in parameters. Must be either "signalframe", "baseband_iq", or "baseband_float".)"},
      {NodeParameters().Set("FrameRanges", 1).Set("TimeStampRanges", std::vector<int32_t>{0, 10}),
       "At most one file slice range type can be specified"},
      {NodeParameters().Set("SequenceNumberRanges", std::vector<int32_t>{1, 2, 3}),
       "SequenceNumberRanges length needs to be an even number or 1"},
      {NodeParameters().Set(ParameterHelper::kSyncDenominatorKey, 0), "SyncDenominator must be greater than 0, got 0"},
  };
  for (const auto& c : cases) {
    CorvaneSource node(1);
    try {
      // The error has to come from Configure itself, before BuildUp looks at a file. The full text
      // is compared, so a changed message needs a change here too.
      Configure(node, c.parameters);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const FlowConfigurationError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
  // With pacing the slice ranges are not read at all.
  CorvaneSource paced(1);
  // The same two kinds of range were refused above; SyncOffset, even with the value 0, turns
  // pacing on and makes the difference.
  EXPECT_NO_THROW(Configure(paced, NodeParameters()
                                       .Set("SyncOffset", 0)
                                       .Set("FrameRanges", 1)
                                       .Set("TimeStampRanges", std::vector<int32_t>{0, 10})));

  CorvaneSource empty(1);
  try {
    // Configure can be called several times to collect paths, so an empty list shows up as an
    // error in BuildUp.
    empty.BuildUp();
    ADD_FAILURE() << "no files accepted";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "CorvaneSource::No source files");
  }
  TempDir dir;
  CorvaneSource missing(1);
  // Accepts the path unseen; the missing file is reported by BuildUp.
  Configure(missing, NodeParameters().Set("Path", dir.File("missing.sf")));
  EXPECT_THROW(missing.BuildUp(), FileError);
}

TEST(CorvaneSourceTest, ABadRecordEndsPlaybackWithAWarningNamingItsPosition) {
  TempDir dir;
  const std::string path = dir.File("rec.sf");
  // The damaged record is the second one and starts at byte 40, right behind the first, which is
  // the position the warning has to name.
  MakeRecording(R"({"format": "signalframe", "records": [
      {"counter": 1, "timestamp": 1000}, {"counter": 2, "timestamp": 2000, "corrupt": true},
      {"counter": 3, "timestamp": 3000}]})",
                path);
  MakeRecording(SignalFrames(Sequence(2, 10)), dir.File("next.sf"));
  for (const bool paced : {false, true}) {
    SourceRun run;
    Configure(run.node, NodeParameters().Set("Path", path));
    // Pacing follows the last parameter buffer.
    auto parameters = NodeParameters().Set("AppendPath", true).Set("Path", dir.File("next.sf"));
    if (paced) {
      parameters.Set("SyncOffset", 0);
    }
    Configure(run.node, parameters);
    run.node.BuildUp();
    LogCapture log;
    if (paced) {
      // The first paced step emits nothing; it asks the clock for the time of record 1. With
      // offset 0 and no scaling that is 1000, the stamp set next.
      EXPECT_EQ(run.Step(), ProcessResult::Break);
      run.StampInput(1000);
    }
    EXPECT_EQ(run.Step(), ProcessResult::Continue);
    EXPECT_EQ(run.Output()->counter(), 1u);
    // The end is final: further steps neither resume behind the damaged record nor move on to
    // next.sf, and they must not repeat the warning, since the log is compared with a single
    // entry.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(run.Step(), ProcessResult::EndOfData) << "paced " << paced;
    }
    EXPECT_EQ(log.At(LogLevel::Warning),
              std::vector<std::string>{"Invalid signal frame record at byte 40 of '" + path + "', playback ends"});
  }
}

TEST(CorvaneSourceTest, PacingReleasesEachRecordInTheCycleStampedWithItsTime) {
  struct Case {
    int32_t offset;
    int32_t numerator;
    int32_t denominator;
    // Computed as (timestamp + offset) * numerator / denominator, rounded down. With offset 1 and
    // 1/3, 1000 gives 1001 / 3 = 333 and 2500 gives 2501 / 3 = 833. With offset -1000 and 1/2,
    // 1500 gives 500 / 2 = 250.
    std::vector<uint64_t> times;  // of the records 1000, 1500, 2500
  };
  const Case cases[] = {
      {0, 1, 1, {1000, 1500, 2500}},
      {0, 2, 1, {2000, 3000, 5000}},
      {-1000, 1, 2, {0, 250, 750}},
      {1, 1, 3, {333, 500, 833}},
  };
  TempDir dir;
  MakeRecording(SignalFrames({{1, 1000}, {2, 1500}, {3, 2500}}), dir.File("rec.sf"));
  for (const auto& c : cases) {
    SourceRun run;
    Configure(run.node, NodeParameters()
                            .Set("Path", dir.File("rec.sf"))
                            .Set("SyncOffset", c.offset)
                            .Set(ParameterHelper::kSyncNumeratorKey, c.numerator)
                            .Set(ParameterHelper::kSyncDenominatorKey, c.denominator));
    run.node.BuildUp();
    // Emits nothing yet but registers the time of the first record, which the loop expects to find
    // pending.
    ASSERT_EQ(run.Step(), ProcessResult::Break);
    for (size_t i = 0; i < c.times.size(); ++i) {
      // One time is pending, that of the next record; later records are not announced ahead.
      ASSERT_EQ(run.services.clock.pending, std::vector<uint64_t>{c.times[i]}) << i;
      run.StampInput(c.times[i] + 1);  // another node's time: not yet
      // A stamp 1 ms past the requested time doesn't release the record: the times must be equal,
      // not merely reached.
      EXPECT_EQ(run.Step(), ProcessResult::Break);
      run.StampInput(run.services.clock.NextTimestamp());
      // This step also registers the time of the following record, because the next round checks
      // the pending list before it steps again.
      ASSERT_EQ(run.Step(), ProcessResult::Continue);
      EXPECT_EQ(run.Output()->counter(), i + 1);
      // The frame carries the computed time instead of the recorded one: with numerator 2, the
      // record of 1500 comes out as 3000.
      EXPECT_EQ(run.Output()->timestamp(), c.times[i]);
    }
    EXPECT_EQ(run.Step(), ProcessResult::EndOfData);
  }
}

TEST(CorvaneSourceTest, PacingWithoutAnInputNeverEmits) {
  TempDir dir;
  MakeRecording(SignalFrames(Sequence(2)), dir.File("rec.sf"));
  SourceRun run;
  run.inputs.clear();
  // A sync numerator alone is enough to turn pacing on, without SyncOffset.
  Configure(run.node, NodeParameters().Set("Path", dir.File("rec.sf")).Set(ParameterHelper::kSyncNumeratorKey, 1));
  run.node.BuildUp();
  for (int i = 0; i < 5; ++i) {
    // With no input there is no stamp to compare with the record's time, so the node neither emits
    // nor reports an end.
    EXPECT_EQ(run.Step(), ProcessResult::Break);
  }
}

TEST(CorvaneSourceTest, BasebandRecordsBecomeJ5FramesWithGeometryOnChange) {
  // The two formats must lead to identical frames, so one set of expectations serves both.
  for (const char* format : {"baseband_iq", "baseband_float"}) {
    TempDir dir;
    MakeRecording(std::string(R"({"format": ")") + format + R"(", "records": [
        {"counter": 1, "bins": 3, "bin_length": 0.25, "range_offset": 1.5},
        {"counter": 2, "bins": 3, "bin_length": 0.25, "range_offset": 1.5},
        {"counter": 3, "bins": 2018, "bin_length": 0.5, "range_offset": 2.5}]})",
                  dir.File("rec.bb"));
    SourceRun run;
    Configure(run.node, NodeParameters().Set("Path", dir.File("rec.bb")).Set("Format", format));
    run.node.BuildUp();
    // The described records have no timestamp, so the frame is expected to carry the time of
    // playback. The check below allows 1 ms less than this moment.
    const auto before = std::chrono::system_clock::now();

    ASSERT_EQ(run.Step(), ProcessResult::Continue);
    const auto* frame = run.Output();
    EXPECT_EQ(frame->counter(), 1u);
    EXPECT_GE(frame->timestamp(), static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            before.time_since_epoch())
                                                            .count()) - 1);
    // The helper looks the array up by its semantics and yields a null pointer if the frame lacks
    // it, so data is checked before use.
    const auto [shape, data] = GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(shape->begin(), shape->end()), (std::vector<uint16_t>{2, 3}));
    // Shape {2, 3} puts the three values of the first component before the three of the second,
    // rather than interleaving them by bin.
    EXPECT_EQ(std::vector<float>(data->begin(), data->end()),
              (std::vector<float>{1000, 1001, 1002, -1000, -1001, -1002}));
    // The first frame has to describe the geometry, as a receiver knows none before it.
    const auto geometry = ReadFrameConfig(GetStateChanges(frame));
    EXPECT_TRUE(geometry.valid);
    EXPECT_EQ(geometry.numberOfBins, 3);
    EXPECT_EQ(geometry.rangeOffset, 1.5F);
    EXPECT_EQ(geometry.binLength, 0.25F);

    ASSERT_EQ(run.Step(), ProcessResult::Continue);
    // Record 2 repeats the geometry of record 1, so the frame has no state changes at all, not an
    // empty set.
    EXPECT_EQ(GetStateChanges(run.Output()), nullptr);
    ASSERT_EQ(run.Step(), ProcessResult::Continue);
    // The bin count went from 3 to 2018, so the geometry is sent again. 2018 is also the highest
    // count accepted, as 2019 is refused in the next test.
    EXPECT_EQ(ReadFrameConfig(GetStateChanges(run.Output())).numberOfBins, 2018);
    EXPECT_EQ(run.Step(), ProcessResult::EndOfData);
    // Stepping past the end repeats EndOfData and doesn't start over.
    EXPECT_EQ(run.Step(), ProcessResult::EndOfData);
  }
}

TEST(CorvaneSourceTest, AnUnlikelyBinCountStopsPlayback) {
  TempDir dir;
  MakeRecording(R"({"format": "baseband_iq", "records": [{"counter": 1, "bins": 2019}]})", dir.File("rec.bb"));
  SourceRun run;
  Configure(run.node, NodeParameters().Set("Path", dir.File("rec.bb")).Set("Format", "baseband_iq"));
  run.node.BuildUp();
  try {
    // The count is checked when the record is played, so BuildUp succeeds and the first step
    // throws.
    run.Step();
    FAIL() << "played";
  } catch (const FileError& error) {
    // The exception carries the path separately as well, so a host need not parse the message.
    EXPECT_EQ(error.Path(), dir.File("rec.bb"));
    EXPECT_STREQ(error.what(), ("Unlikely number of bins encountered, aborting: " + dir.File("rec.bb")).c_str());
  }
}

TEST(CorvaneSourceTest, ADamagedRadarFrameRecordIsAnError) {
  TempDir dir;
  const auto path = dir.File("rec.rf");
  MakeRecording(R"({"format": "radarframe", "records": [
      {"counter": 5, "timestamp": 1700000000000, "values": 40},
      {"counter": 6, "corrupt": true}, {"counter": 7}]})",
                path);
  SourceRun run;
  Configure(run.node, NodeParameters().Set("Path", path).Set("Format", "radarframe"));
  run.node.BuildUp();
  LogCapture log;
  ASSERT_EQ(run.Step(), ProcessResult::Continue);
  const auto* frame = run.Output();
  EXPECT_EQ(frame->counter(), 5u);
  // Unlike the baseband formats, this one keeps the recorded time.
  EXPECT_EQ(frame->timestamp(), 1700000000000u);
  const auto [shape, data] = GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_XTMIN);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(shape->begin(), shape->end()), (std::vector<uint16_t>{2, 36, 2}));
  // In the shape {2, 36, 2} one entry spans 36 * 2 = 72 values and one bin spans 2, so [1][0][1]
  // is element 72 + 0 + 1 = 73.
  EXPECT_EQ(data->Get(2 * 36 + 1), -1000.5F);  // entry 1, bin 0, Q
  // A host must tell a damaged recording from its end.
  try {
    // The second record is corrupt. For a signalframe recording that ends playback with a warning;
    // here the step has to throw.
    run.Step();
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "radar prefixed frame verify failed");
  }
  const auto bytes = ReadAll(path);
  // A record starts with its length as four bytes, lowest first, not counting those four. A prefix
  // of 100, 0, 0, 0 would make the record 104 bytes long, and the damaged one starts right there.
  const uint32_t firstRecordSize = 4 + (bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24);
  EXPECT_EQ(log.At(LogLevel::Error), std::vector<std::string>{"Damaged radarframe record at byte " +
                                                              std::to_string(firstRecordSize) + " of '" + path + "'"});
}

TEST(CorvaneSourceTest, ARecordingCutWhilePlayingEndsAtItsLastWholeRecord) {
  TempDir dir;
  const auto path = dir.File("cut.sf");
  // Larger than one read, so that the cut lies beyond what was read first.
  const uint64_t size = 3 * RecordCursor::kReadSize;
  {
    std::ofstream out(path, std::ios::binary);
    SignalFrame slot;
    const std::vector<float> samples(2048, 1.0F);
    // Counters from 1: a counter of 0 is not stored, and every record has one size.
    for (uint32_t counter = 1; static_cast<uint64_t>(out.tellp()) < size; ++counter) {
      WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
        return BuildSignalFrame(fbb, {2, 1024}, counter, 1000 + counter, 1, 2, samples);
      });
      const auto bytes = slot.GetBuffer();
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  SourceRun run;
  Configure(run.node, NodeParameters().Set("Path", path));
  run.node.BuildUp();
  LogCapture log;
  // Brings the first part of the file into memory before the file is shortened.
  ASSERT_EQ(run.Step(), ProcessResult::Continue);
  // Halfway through the file of three read sizes, plus 100 bytes: beyond the first read, yet well
  // before the old end.
  const uint64_t cut = 3 * RecordCursor::kReadSize / 2 + 100;
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
  const auto played = run.EmittedCounters();
  ASSERT_FALSE(played.empty());
  const uint64_t recordSize = run.frames[1].GetBuffer().size();
  // The division counts the whole records before the cut, and the 1 stands for the frame taken by
  // the single step above. With 12 whole records, played holds the counters 2 to 12, which are 11
  // entries.
  EXPECT_EQ(played.size() + 1, cut / recordSize);
  // Counters start at 1, so the last one played equals the number of whole records.
  EXPECT_EQ(played.back(), cut / recordSize);
  // Integer division drops the partial record, which gives the byte where the last whole record
  // ends.
  const uint64_t end = cut / recordSize * recordSize;
  EXPECT_THAT(log.At(LogLevel::Warning),
              testing::Contains("Recording '" + path + "' was cut while it was played; its playback ends at byte " +
                                std::to_string(end)));
}
