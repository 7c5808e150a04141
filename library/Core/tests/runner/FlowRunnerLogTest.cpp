/*
 * Runs two nodes through build-up, one cycle and tear-down and compares the runner's log lines,
 * level and text, with an exact list.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <utility>
#include <vector>

#include "../TestFlow.h"
#include "Core/Log.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;

namespace {
std::pair<int, std::string> Line(int level, const char* text) { return {level, text}; }
}  // namespace

TEST(FlowRunnerLogTest, BuildUpProcessAndTearDownLinesAtTheirLevels) {
  TestFlow flow(3);
  // 4000000000 is above the largest int32 value, 2147483647, so an id printed as signed would show
  // up as a wrong line.
  flow.Add(4000000000u, {0}, 1, NodeFlagRoot);
  // The result 9 gets no name in the log, so its expected line has nothing between the arrow and
  // the colon.
  flow.Add(12, {1}, 2).results = {static_cast<ProcessResult>(9)};
  flow.Partition(0, 2);
  flow.Load();

  std::vector<std::pair<int, std::string>> lines;
  // Set after Load, so lines logged while loading stay out of the list.
  OutputToFunction::Set([&](LogLevel level, const char* text) { lines.emplace_back(static_cast<int>(level), text); });
  flow.runner.StartRun();
  flow.runner.RunCycle();
  flow.runner.TearDown();
  OutputToFunction::Clear();

  // ElementsAre checks order and count: build-up follows node order, tear-down runs backwards.
  EXPECT_THAT(lines, ::testing::ElementsAre(Line(6, "BuildUp BEGIN: 4000000000\n"),
                                            Line(6, "BuildUp END: 4000000000\n"),
                                            Line(6, "BuildUp BEGIN: 12\n"),
                                            Line(6, "BuildUp END: 12\n"),
                                            Line(7, "Process BEGIN: 4000000000\n"),
                                            Line(7, "Process END ->Continue: 4000000000\n"),
                                            Line(7, "Process BEGIN: 12\n"),
                                            Line(7, "Process END ->: 12\n"),
                                            Line(6, "TearDown BEGIN: 12\n"),
                                            Line(6, "TearDown End: 12\n"),
                                            Line(6, "TearDown BEGIN: 4000000000\n"),
                                            Line(6, "TearDown End: 4000000000\n")));
}
