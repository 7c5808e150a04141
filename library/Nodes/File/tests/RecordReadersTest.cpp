/*
 * Checks the record readers at two levels: cutting records out of a byte stream with RecordCursor,
 * and verifying and decoding a single record. Most tests have the fixture script write a
 * recording, load it into memory and give the cursor those bytes; the first reads through a file
 * descriptor instead, because it is about the cursor's own buffers. The name "rec" passed to the
 * readers is only a label that comes back in warnings, which LogCapture collects.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "LogCapture.h"
#include "Nodes/File/BasebandRecord.h"
#include "Nodes/File/RadarFrameRecord.h"
#include "Nodes/File/RecordCursor.h"
#include "Nodes/File/SignalFrameRecord.h"
#include "RecordingFixtures.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;

namespace {

// Every call in one directory uses the same path, so callers keep the returned bytes and not the
// file.
std::vector<uint8_t> Recording(const TempDir& dir, const std::string& description) {
  const auto path = dir.File("recording");
  MakeRecording(description, path);
  return ReadAll(path);
}

}  // namespace

// A slot may show a record where it was read after the cursor has moved on:
// the reads that follow must leave that memory alone, and the cursor must
// not need new memory for every read.
TEST(RecordCursorTest, HeldRecordsOutliveTheNextReadsInTwoBuffers) {
  TempDir dir;
  const auto path = dir.File("records");
  // 1000-byte records straddle the reads of kReadSize bytes.
  constexpr uint32_t kBody = 996;
  // Enough records for about three full reads, so the cursor has to refill while an earlier record
  // is still held.
  const uint32_t records = 3 * RecordCursor::kReadSize / (kBody + 4);
  {
    std::ofstream out(path, std::ios::binary);
    for (uint32_t index = 0; index < records; ++index) {
      // Each body is filled with its record's index, cut to one byte. The checks below cut the
      // index the same way, so they hold past 255 too.
      const std::vector<char> body(kBody, static_cast<char>(index));
      // The prefix counts the body only: 996, for a record of 1000 bytes.
      out.write(reinterpret_cast<const char*>(&kBody), sizeof kBody);
      out.write(body.data(), kBody);
    }
  }
  const int descriptor = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(descriptor, 0);
  RecordCursor cursor;
  cursor.Reset(descriptor, path);
  // Shares ownership of the memory that the previous record lies in. The span alone would not keep
  // it alive.
  SharedBytes held;
  gsl::span<const uint8_t> previous;
  std::set<const void*> buffers;
  for (uint32_t index = 0; index < records; ++index) {
    const auto record = ReadLengthPrefixedRecord(cursor, path);
    ASSERT_TRUE(record) << index;
    // Runs after the next record has been read, so a read that wrote over held memory shows up
    // here. It starts at 4 to skip the length prefix, and index 0 has no predecessor.
    for (size_t at = 4; index > 0 && at < previous.size(); ++at) {
      ASSERT_EQ(previous[at], static_cast<uint8_t>(index - 1)) << "record " << index - 1 << " changed at " << at;
    }
    ASSERT_EQ((*record)[4], static_cast<uint8_t>(index));
    // Assigning here lets go of the buffer held before, which leaves the cursor free to fill it
    // again.
    held = cursor.Memory();
    previous = *record;
    buffers.insert(held.get());
  }
  EXPECT_FALSE(ReadLengthPrefixedRecord(cursor, path));
  // Two addresses in all: one buffer held by the test while the other is filled. A cursor that
  // took new memory for each read would show more.
  EXPECT_EQ(buffers.size(), 2u);
  ::close(descriptor);
}

// The file has 40 + 56 = 96 bytes. Cutting 3 leaves 53 of the second record's 56; cutting 54
// leaves 42, which is the first record and 2 bytes of the next length prefix. The sizes in the
// warnings count the prefix as well.
TEST(SignalFrameRecordTest, ReadsVerifiedRecordsAndWarnsAboutATruncatedTail) {
  struct Case {
    int truncate;
    const char* warning;  // empty: none
  };
  // Records of 40 and 56 bytes.
  const Case cases[] = {
      {0, ""},
      {3, "Partial frame: 'rec', expected 56, actual 53"},
      {54, "Partial frame header: 'rec', expected 4, actual 2"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const auto bytes = Recording(dir, R"({"format": "signalframe", "records": [
        {"counter": 7, "timestamp": 1000}, {"counter": 8, "timestamp": 2000, "payload": 1}],
        "truncate": )" + std::to_string(c.truncate) + "}");
    LogCapture log;
    RecordCursor cursor(bytes);
    AlignedRecord scratch;
    // The cuts reach only into the second record, so the first must read and verify in every case.
    const auto first = ReadLengthPrefixedRecord(cursor, "rec");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 40u);
    ASSERT_TRUE(VerifySignalFrameRecord(*first, scratch));
    EXPECT_EQ(CounterFromSignalFrame(*first), 7u);
    EXPECT_EQ(TimestampFromSignalFrame(*first), 1000u);

    const auto second = ReadLengthPrefixedRecord(cursor, "rec");
    // A record cut short is not returned in part: the reader gives no value and logs one warning.
    // An uncut file ends without any.
    EXPECT_EQ(second.has_value(), c.truncate == 0);
    EXPECT_EQ(log.At(LogLevel::Warning),
              c.warning[0] ? std::vector<std::string>{c.warning} : std::vector<std::string>{});
  }
}

TEST(SignalFrameRecordTest, VerificationRefusesBadRecordsAtAnyAlignment) {
  TempDir dir;
  const auto good = Recording(dir, R"({"format": "signalframe", "records": [{"counter": 3, "timestamp": 9, "payload": 2}]})");
  const auto corrupt = Recording(dir, R"({"format": "signalframe", "records": [{"counter": 3, "corrupt": true}]})");
  AlignedRecord scratch;
  // Packed after an odd number of bytes, as a foreign recording may hold it.
  std::vector<uint8_t> shifted(1);
  shifted.insert(shifted.end(), good.begin(), good.end());
  // The vector's storage starts at an aligned address, so one byte further on is odd and breaks
  // the alignment FlatBuffers fields expect.
  const gsl::span<const uint8_t> misaligned(shifted.data() + 1, good.size());
  EXPECT_TRUE(VerifySignalFrameRecord(misaligned, scratch));
  // The timestamp is read straight from the misaligned bytes, without the scratch record.
  EXPECT_EQ(TimestampFromSignalFrame(misaligned), 9u);

  EXPECT_FALSE(VerifySignalFrameRecord(corrupt, scratch));
  auto wrongLength = good;
  // Raises the low byte of the length prefix, so the record claims 8 bytes more than the span
  // holds.
  wrongLength[0] += 8;
  EXPECT_FALSE(VerifySignalFrameRecord(wrongLength, scratch));
  // The length prefix alone, with no body behind it, is refused as well.
  EXPECT_FALSE(VerifySignalFrameRecord(gsl::span<const uint8_t>(good).first(4), scratch));
}

TEST(SignalFrameRecordTest, TimestampIsRewrittenOnlyWhereStored) {
  TempDir dir;
  auto stored = Recording(dir, R"({"format": "signalframe", "records": [{"counter": 1, "timestamp": 5}]})");
  auto absent = Recording(dir, R"({"format": "signalframe", "records": [{"counter": 1, "omit_timestamp": true}]})");
  // The value does not fit in 32 bits, so a write of only half the field would be noticed.
  EXPECT_TRUE(OverwriteTimestamp(stored, 123456789012345));
  EXPECT_EQ(TimestampFromSignalFrame(stored), 123456789012345u);
  EXPECT_EQ(CounterFromSignalFrame(stored), 1u);
  const auto before = absent;
  // FlatBuffers stores nothing for an omitted field, so there is no place to overwrite. The call
  // reports false, the bytes stay as they were, and reading gives the default 0.
  EXPECT_FALSE(OverwriteTimestamp(absent, 77));
  EXPECT_EQ(absent, before);
  EXPECT_EQ(TimestampFromSignalFrame(absent), 0u);
  EXPECT_EQ(TimestampFromSignalFrame({}), 0u);  // a slot never written
}

TEST(BasebandRecordTest, ParsesBothHeaderLayouts) {
  TempDir dir;
  // The reader is told only the header size, so that number alone selects the layout; the same
  // expectations must hold for both.
  for (const auto& [format, headerSize] : {std::pair<std::string, size_t>{"baseband_iq", kBasebandIqHeaderSize},
                                           {"baseband_float", kBasebandFloatHeaderSize}}) {
    const auto bytes = Recording(dir, R"({"format": ")" + format + R"(", "records": [
        {"counter": 4, "bins": 3, "bin_length": 0.25, "range_offset": 1.5},
        {"counter": 5, "bins": 2, "bin_length": 0.5, "range_offset": -2.0}]})");
    RecordCursor cursor(bytes);
    const auto first = ReadBasebandRecord(cursor, headerSize, "rec");
    ASSERT_TRUE(first) << format;
    EXPECT_EQ(first->header.frameCounter, 4u);
    EXPECT_EQ(first->header.binCount, 3u);
    EXPECT_EQ(first->header.binLength, 0.25F);
    EXPECT_EQ(first->header.rangeOffset, 1.5F);
    // 3 bins of two 4-byte floats make 24 bytes.
    ASSERT_EQ(first->samples.size(), 24u);
    float samples[6];
    // Copied out because a byte span promises no alignment for float access.
    std::memcpy(samples, first->samples.data(), sizeof(samples));
    // The fixture derives samples from the counter: 4 * 1000 + bin, then the same values negated.
    // The three positive values come first, so the two halves are stored one after the other and
    // not interleaved.
    EXPECT_EQ(std::vector<float>(samples, samples + 6), (std::vector<float>{4000, 4001, 4002, -4000, -4001, -4002}));
    const auto second = ReadBasebandRecord(cursor, headerSize, "rec");
    ASSERT_TRUE(second);
    // Reaching the second header correctly shows that the first read consumed exactly its header
    // and samples.
    EXPECT_EQ(second->header.rangeOffset, -2.0F);
    // Nothing is left over after the last record.
    EXPECT_EQ(cursor.Fill(1), 0u);
  }
}

TEST(BasebandRecordTest, SamplesRunningPastTheFileAreAPartialFrame) {
  TempDir dir;
  const auto bytes = Recording(dir, R"({"format": "baseband_iq", "records": [{"counter": 1, "bins": 4}],
      "truncate": 1})");
  LogCapture log;
  RecordCursor cursor(bytes);
  EXPECT_FALSE(ReadBasebandRecord(cursor, kBasebandIqHeaderSize, "rec"));
  // 4 bins take 32 bytes of samples, and the header makes it 56. One missing byte is enough to
  // drop the record.
  EXPECT_EQ(log.At(LogLevel::Warning), std::vector<std::string>{"Partial frame: 'rec', expected 56, actual 55"});
}

TEST(RadarFrameRecordTest, PlaysTheFirst36ValuesOfBothEntries) {
  TempDir dir;
  const auto bytes = Recording(dir, R"({"format": "radarframe", "records": [
      {"counter": 11, "timestamp": 1700000000123, "entries": 2, "values": 40}]})");
  RecordCursor cursor(bytes);
  const auto record = ReadLengthPrefixedRecord(cursor, "rec");
  ASSERT_TRUE(record);
  AlignedRecord scratch;
  // The frame is a view into serialized bytes, so the record and the scratch memory must both
  // outlive its use.
  const auto* frame = VerifyRadarFrameRecord(*record, scratch);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->counter(), 11u);
  EXPECT_EQ(frame->timestamp(), 1700000000123u);
  std::vector<float> samples(kRadarFrameSamples);
  FillRadarFrameSamples(*frame, samples);
  EXPECT_EQ(samples[0], 0.0F);
  EXPECT_EQ(samples[1], -0.5F);
  EXPECT_EQ(samples[2 * 35], 35.0F);                      // entry 0, bin 35, I
  EXPECT_EQ(samples[2 * 36], 1000.0F);                    // entry 1, bin 0, I
  EXPECT_EQ(samples[kRadarFrameSamples - 1], -1035.5F);  // entry 1, bin 35, Q
}

// Two kinds of refusal: a corrupt buffer fails verification and gives nullptr, while a well-formed
// frame of the wrong shape passes verification and makes the fill step throw.
TEST(RadarFrameRecordTest, RefusesCorruptAndUnplayableFrames) {
  TempDir dir;
  const auto corrupt = Recording(dir, R"({"format": "radarframe", "records": [{"counter": 1, "corrupt": true}]})");
  AlignedRecord scratch;
  EXPECT_EQ(VerifyRadarFrameRecord(corrupt, scratch), nullptr);

  struct Case {
    int entries;
    int values;
    const char* error;
  };
  // Each case breaks one condition of the playable shape, which is exactly 2 entries with at least
  // 36 values each.
  const Case cases[] = {
      {3, 36, "radar frame contains too many BBIQ frames"},
      {1, 36, "radar frame contains too few BBIQ frames"},
      {2, 35, "radar frame BBIQ frame holds fewer than 36 values"},
  };
  for (const auto& c : cases) {
    const auto bytes = Recording(dir, R"({"format": "radarframe", "records": [{"counter": 1, "entries": )" +
                                          std::to_string(c.entries) + R"(, "values": )" + std::to_string(c.values) +
                                          "}]}");
    const auto* frame = VerifyRadarFrameRecord(bytes, scratch);
    ASSERT_NE(frame, nullptr);
    std::vector<float> samples(kRadarFrameSamples);
    try {
      FillRadarFrameSamples(*frame, samples);
      // Reached only when nothing was thrown. It does not end the test, so the remaining cases
      // still run.
      ADD_FAILURE() << c.error;
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}
