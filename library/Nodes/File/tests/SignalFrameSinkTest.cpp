/*
 * Drives the sink by hand, one cycle at a time, and checks what ends up on disk. A test configures
 * the node, calls BuildUp, fills input slots with Produce, calls Process, and finally TearDown,
 * which writes out what is still buffered or queued; only then are the files complete. They are
 * compared with the bytes Produce returned, or played through CorvaneSource to get their counters.
 * Errors may surface in Process or later in TearDown, depending on whether writing is direct or
 * asynchronous.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/Errors.h"
#include "Core/SignalFrameHelper.h"
#include "LogCapture.h"
#include "NodeTesting.h"
#include "Nodes/File/CorvaneSource.h"
#include "Nodes/File/SignalFrameSink.h"
#include "RecordingFixtures.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;

namespace {

using Bytes = std::vector<uint8_t>;

// The sink reads slots 0 and 1.
struct SinkRun {
  SignalFrameSink node{2};
  std::array<SignalFrame, 2> frames;
  // The slots to record, in the order in which they go into the file. By default only slot 0 is
  // read.
  std::vector<uint32_t> inputs{0};

  // Writes a frame of about `payload` bytes into `slot` as its producer's
  // output of this cycle; returns its bytes.
  Bytes Produce(size_t slot, uint32_t counter, uint64_t timestamp = 1000, size_t payload = 16) {
    // The payload repeats the counter's low byte, so neighbouring records differ in content as
    // well as in their counter.
    const Bytes data(payload, static_cast<uint8_t>(counter));
    WriteSignalFrame(frames[slot], [&](flatbuffers::FlatBufferBuilder& fbb) {
      // Every element is stored, whatever the shape says.
      return BuildSignalFrame(fbb, {1}, counter, timestamp, 1, 2, data);
    });
    // The sink goes by this status: a frame left at Break is not recorded.
    frames[slot].SetStatus(ProcessResult::Continue);
    const auto buffer = frames[slot].GetBuffer();
    // Returns a copy, since the next Produce writes over the slot.
    return {buffer.begin(), buffer.end()};
  }
  void Skip(size_t slot) { frames[slot].SetStatus(ProcessResult::Break); }
  // A failed ASSERT leaves only this helper, so the test itself carries on. Tests that expect
  // Process to throw mostly call it directly.
  void Cycle() { ASSERT_EQ(node.Process(frames, inputs, 0), ProcessResult::Continue); }
};

std::vector<std::string> FilesIn(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : boost::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

Bytes Concatenated(const std::vector<Bytes>& records) {
  Bytes all;
  for (const auto& record : records) {
    all.insert(all.end(), record.begin(), record.end());
  }
  return all;
}

// Plays a recording with the real file source and returns its counters; the first result other
// than Continue ends the loop. No root directory is set, so the path is passed in full.
std::vector<uint32_t> PlayedCounters(const std::string& path) {
  CorvaneSource source(1);
  std::array<SignalFrame, 1> frames;
  Configure(source, NodeParameters().Set("Path", path));
  source.BuildUp();
  std::vector<uint32_t> counters;
  while (source.Process(frames, {}, 0) == ProcessResult::Continue) {
    counters.push_back(ReadSignalFrame(frames[0])->counter());
  }
  source.TearDown();
  return counters;
}

constexpr uint64_t kStart = 1706745599000;  // 2024-01-31T23:59:59Z

}  // namespace

TEST(SignalFrameSinkTest, RecordsTheFramesOfItsInputsInOrderForTheFileSource) {
  for (const bool async : {false, true}) {
    TempDir dir;
    SinkRun run;
    // Slot 1 is listed before slot 0, so a sink that went by slot number would write the records
    // in the wrong order.
    run.inputs = {1, 0};
    Configure(run.node, NodeParameters().Set("Path", "rec.sf").Set("WriteAsync", async), dir.Path());
    run.node.BuildUp();
    std::vector<Bytes> written;
    std::vector<uint32_t> counters;
    for (uint32_t cycle = 0; cycle < 200; ++cycle) {
      // Payloads grow from 8 to 207 bytes, so the records do not all have one size. Slot 1 carries
      // the even counters and slot 0 the odd ones.
      written.push_back(run.Produce(1, 2 * cycle, 1000, 8 + cycle));
      counters.push_back(2 * cycle);
      // Cycles 0, 3, 6 and so on leave slot 0 out, 67 of the 200, so the file must hold 333
      // records.
      if (cycle % 3 == 0) {
        run.Skip(0);  // its producer returned Break: not recorded
      } else {
        written.push_back(run.Produce(0, 2 * cycle + 1));
        counters.push_back(2 * cycle + 1);
      }
      run.Cycle();
    }
    // Everything queued is written when TearDown returns.
    run.node.TearDown();
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"rec.sf"});
    EXPECT_EQ(ReadAll(dir.File("rec.sf")), Concatenated(written)) << "async " << async;
    EXPECT_EQ(PlayedCounters(dir.File("rec.sf")), counters);
  }
}

TEST(SignalFrameSinkTest, NothingIsWrittenBeforeTheFirstFrameOrWhenDisabled) {
  TempDir dir;
  // The file is opened with the first record and not in BuildUp, so a run without frames leaves no
  // empty file behind.
  SinkRun idle;
  Configure(idle.node, NodeParameters().Set("Path", dir.File("idle.sf")));
  idle.node.BuildUp();
  idle.node.TearDown();

  SinkRun disabled;
  Configure(disabled.node, NodeParameters().Set("Path", dir.File("off.sf")).Set("Enabled", false));
  disabled.node.BuildUp();
  disabled.Produce(0, 1);
  // A disabled sink still returns Continue, so the rest of a flow would keep running.
  disabled.Cycle();
  disabled.node.TearDown();
  EXPECT_TRUE(FilesIn(dir).empty());

  // Never configured, so it has no path. BuildUp reports that before the first frame arrives.
  SinkRun unnamed;
  try {
    unnamed.node.BuildUp();
    FAIL() << "no path accepted";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "No output file configured ([FileOutput]->Path)");
  }
}

TEST(SignalFrameSinkTest, SplitMinSizeHasAFloor) {
  struct Case {
    int32_t size;
    std::vector<std::string> warnings;
  };
  // 1048576 bytes is the smallest split size. Anything lower is raised to it with a warning, 0
  // included, and the exact limit passes silently.
  const Case cases[] = {
      {1000, {"File split size set to minimum value: 1048576"}},
      {0, {"File split size set to minimum value: 1048576"}},
      {1048576, {}},
  };
  for (const auto& c : cases) {
    LogCapture log;
    SignalFrameSink node(1);
    Configure(node, NodeParameters().Set("SplitMinSize", c.size));
    EXPECT_EQ(log.At(LogLevel::Warning), c.warnings) << c.size;
  }
  SignalFrameSink node(1);
  try {
    // A negative size is not raised to the minimum but rejected while the parameters are being
    // set.
    Configure(node, NodeParameters().Set("SplitMinSize", -1));
    FAIL() << "negative size accepted";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "SplitMinSize cannot be a negative number");
  }
}

TEST(SignalFrameSinkTest, SplitsBySizeIntoTimeStampedFiles) {
  TempDir dir;
  SinkRun run;
  Configure(run.node, NodeParameters()
                          .Set("Path", dir.File("rec.sf"))
                          .Set("SplitMinSize", 1048576)
                          .Set("SplitTimeSource", "FrameTime"));
  run.node.BuildUp();
  std::vector<Bytes> records;
  // Two records of about 400000 bytes stay below 1048576 and the third passes it, so the fourth
  // opens a new file. That one arrives 90.5 seconds after the first, hence 000130 in its name.
  // FrameTime takes the names from these timestamps and not from the wall clock, which keeps them
  // predictable.
  const uint64_t times[] = {kStart, kStart + 1000, kStart + 2000, kStart + 90500, kStart + 91000};
  for (uint32_t i = 0; i < 5; ++i) {
    records.push_back(run.Produce(0, i, times[i], 400000));
    run.Cycle();
  }
  run.node.TearDown();
  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"rec_20240131T235959[000000].sf", "rec_20240131T235959[000130].sf"}));
  EXPECT_EQ(ReadAll(dir.File("rec_20240131T235959[000000].sf")), Concatenated({records[0], records[1], records[2]}));
  EXPECT_EQ(ReadAll(dir.File("rec_20240131T235959[000130].sf")), Concatenated({records[3], records[4]}));
}

TEST(SignalFrameSinkTest, SplitMessagesNeverOverwriteARecording) {
  TempDir dir;
  SinkRun run;
  Configure(run.node, NodeParameters()
                          .Set("Path", dir.File("rec.sf"))
                          .Set("SplitManual", true)
                          .Set("SplitTimeSource", "FrameTime"));
  run.node.BuildUp();
  LogCapture log;
  uint32_t counter = 0;
  // Every record has the same timestamp, so each time-stamped name would be the same and only the
  // numbering keeps the files apart.
  auto record = [&] {
    run.Produce(0, counter++, kStart);
    run.Cycle();
  };
  record();                                                         // rec_...[000000].sf
  // A split request waits for the next record. Taken back before that, it has no effect, so
  // records 0 and 1 share the first file.
  SendMessage(run.node, NodeParameters().Set("SplitNow", 1));
  SendMessage(run.node, NodeParameters().Set("SplitNow", 0));       // cancels the request
  record();
  SendMessage(run.node, NodeParameters().Set("SplitNow", 1));
  record();                                                         // same second: rec_...[000000]_1.sf
  // The name and the request travel in one message, and the name already applies to the file that
  // this request opens.
  SendMessage(run.node, NodeParameters().Set("SplitName", "abc").Set("SplitNow", 1));
  record();                                                         // abc.sf
  SendMessage(run.node, NodeParameters().Set("SplitNow", 1));
  record();                                                         // abc.sf is taken: abc_1.sf
  // The refused name does not cancel the split: the name abc set earlier stays in force, and the
  // next free number is 2.
  SendMessage(run.node, NodeParameters().Set("SplitName", "../escape").Set("SplitNow", 1));
  record();                                                         // refused name: abc_2.sf
  run.node.TearDown();

  EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"abc.sf", "abc_1.sf", "abc_2.sf",
                                                    "rec_20240131T235959[000000].sf",
                                                    "rec_20240131T235959[000000]_1.sf"}));
  EXPECT_EQ(PlayedCounters(dir.File("rec_20240131T235959[000000].sf")), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(PlayedCounters(dir.File("abc.sf")), std::vector<uint32_t>{3});
  // Counters follow the record calls: 3 opened abc.sf, 4 went to abc_1.sf and 5 to abc_2.sf.
  EXPECT_EQ(PlayedCounters(dir.File("abc_2.sf")), std::vector<uint32_t>{5});
  EXPECT_EQ(log.At(LogLevel::Warning),
            std::vector<std::string>{"SplitName refused: '../escape' is not a plain file name"});
}

TEST(SignalFrameSinkTest, SplitMessagesNeedSplitManual) {
  TempDir dir;
  SinkRun run;
  Configure(run.node, NodeParameters().Set("Path", dir.File("rec.sf")));
  run.node.BuildUp();
  run.Produce(0, 1);
  run.Cycle();
  // SplitManual was not set, so neither the name nor the request has an effect, and both records
  // go to the plain path without a time stamp.
  SendMessage(run.node, NodeParameters().Set("SplitName", "abc").Set("SplitNow", 1));
  run.Produce(0, 2);
  run.Cycle();
  run.node.TearDown();
  EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"rec.sf"});
  EXPECT_EQ(PlayedCounters(dir.File("rec.sf")), (std::vector<uint32_t>{1, 2}));
}

TEST(SignalFrameSinkTest, ARecordLargerThanTheWriteQueueIsAnError) {
  TempDir dir;
  SinkRun run;
  Configure(run.node, NodeParameters()
                          .Set("Path", dir.File("rec.sf"))
                          .Set("WriteAsync", true)
                          .SetUInt32(SignalFrameSink::kAsyncBlockSizeKey, 128)
                          .SetUInt32(SignalFrameSink::kAsyncBlockCountKey, 2));
  run.node.BuildUp();
  run.Produce(0, 1, 1000, 8);
  run.Cycle();
  run.Produce(0, 2, 1000, 300);
  try {
    run.node.Process(run.frames, run.inputs, 0);
    FAIL() << "accepted";
  } catch (const FlowProcessError& error) {
    // Only the end is compared, because the text before it depends on the serialized size of the
    // record.
    EXPECT_THAT(error.what(), ::testing::EndsWith("bytes exceeds the write queue of 256 bytes"));
  }
  // The refusal concerns only the large record. The one accepted before it is still written, and
  // TearDown does not throw.
  run.node.TearDown();
  EXPECT_EQ(PlayedCounters(dir.File("rec.sf")), std::vector<uint32_t>{1});
}

TEST(SignalFrameSinkTest, AFailureOnTheWriterThreadEndsTheFlowWithAnError) {
  TempDir dir;
  const auto path = dir.File("missing/rec.sf");
  SinkRun run;
  Configure(run.node, NodeParameters().Set("Path", path).Set("WriteAsync", true));
  run.node.BuildUp();
  LogCapture log;
  run.Produce(0, 1);
  run.Cycle();  // queued; opening the file fails on the writer thread
  // The writer thread fails at a moment the test cannot foresee, so any later Process call may
  // report it. TearDown is the last chance if none does.
  try {
    for (uint32_t i = 2; i < 1000; ++i) {
      run.Produce(0, i);
      run.node.Process(run.frames, run.inputs, 0);
    }
    run.node.TearDown();
    FAIL() << "the failure was not reported";
  } catch (const FileError& error) {
    EXPECT_EQ(error.Path(), path);
  }
  // Exactly one log entry: further cycles and the report to the caller must not repeat it.
  EXPECT_EQ(log.At(LogLevel::Error), std::vector<std::string>{"No such file or directory: " + path});
}

// The sink creates the pipe with its first record, and opening a pipe for writing waits for a
// reader. The reader therefore runs on its own thread and polls until the path exists.
TEST(SignalFrameSinkTest, NamedPipeIsPrivateAndNeverReplacesAFile) {
  TempDir dir;
  const auto pipe = dir.File("stream.fifo");
  auto reader = std::async(std::launch::async, [&] {
    struct stat status {};
    while (::stat(pipe.c_str(), &status) != 0) {
      std::this_thread::yield();
    }
    // Returns only at end of file, which comes when the sink closes its end.
    return ReadAll(pipe);
  });
  SinkRun run;
  Configure(run.node, NodeParameters().Set("Path", pipe).Set("MakeFIFO", true));
  run.node.BuildUp();
  const auto first = run.Produce(0, 1);
  run.Cycle();
  struct stat status {};
  ASSERT_EQ(::stat(pipe.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  // Read and write for the owner and nothing for group or others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  const auto second = run.Produce(0, 2);
  run.Cycle();
  run.node.TearDown();
  // Must come after TearDown; before it the pipe is still open and get() would wait forever.
  EXPECT_EQ(reader.get(), Concatenated({first, second}));

  const auto regular = dir.File("notes.txt");
  { std::ofstream(regular) << "precious"; }
  // With MakeFIFO set, an existing regular file at the path is an error, and its content has to
  // survive.
  SinkRun refused;
  Configure(refused.node, NodeParameters().Set("Path", regular).Set("MakeFIFO", true));
  refused.node.BuildUp();
  refused.Produce(0, 1);
  EXPECT_THROW(refused.node.Process(refused.frames, refused.inputs, 0), FileError);
  const auto kept = ReadAll(regular);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
}

TEST(SignalFrameSinkTest, APipeWhoseReaderHasGoneIsAWriteErrorNotASignal) {
  TempDir dir;
  const auto pipe = dir.File("gone.fifo");
  // The reader opens the pipe and leaves at once.
  auto reader = std::async(std::launch::async, [&] {
    struct stat status {};
    while (::stat(pipe.c_str(), &status) != 0) {
      std::this_thread::yield();
    }
    ::close(::open(pipe.c_str(), O_RDONLY));
  });
  SinkRun run;
  Configure(run.node, NodeParameters().Set("Path", pipe).Set("MakeFIFO", true));
  run.node.BuildUp();
  LogCapture log;
  run.Produce(0, 1);
  // The first write may still succeed if the reader has not closed yet, so the test repeats the
  // cycle until one fails, with an upper limit so that it ends in any case.
  bool failed = false;
  // Opening waits for the reader; a write after it has gone fails with EPIPE.
  for (uint32_t counter = 2; counter < 100 && !failed; ++counter) {
    try {
      run.node.Process(run.frames, run.inputs, 0);
      // Once this returns, the reader has closed its end and the next write has nobody to receive
      // it. wait() may be called again in later rounds, which get() would not allow.
      reader.wait();
      run.Produce(0, counter);
    } catch (const FlowProcessError& error) {
      EXPECT_STREQ(error.what(), "Could not write to file.");
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_THAT(log.At(LogLevel::Error), testing::Contains(testing::HasSubstr("Broken pipe")));
  // With the default action SIGPIPE would have ended the process already. This checks the other
  // case as well, that no blocked signal stays pending to strike later.
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  // The failure is remembered: closing the node after a failed write reports it again and does not
  // pass for a complete recording.
  EXPECT_THROW(run.node.TearDown(), FlowProcessError);
}

TEST(SignalFrameSinkTest, RecordsGoToTheFileInLargeWrites) {
  TempDir dir;
  const auto path = dir.File("large.sf");
  SinkRun run;
  Configure(run.node, NodeParameters().Set("Path", path));
  run.node.BuildUp();
  std::vector<Bytes> records;
  // About 600 KiB of small records stay in the stream's buffer.
  for (uint32_t counter = 0; counter < 150; ++counter) {
    // 150 payloads of 4096 bytes are 614400 bytes. The total must stay below the size of the
    // stream's buffer, or part of it reaches the file early and the check after the loop fails.
    records.push_back(run.Produce(0, counter, 1000, 4096));
    run.Cycle();
  }
  // Nothing is visible in the file while the node is still running. Only TearDown writes the
  // buffer out, after which the content must be complete.
  EXPECT_TRUE(ReadAll(path).empty());
  run.node.TearDown();
  EXPECT_EQ(ReadAll(path), Concatenated(records));
}
