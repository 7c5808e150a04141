/*
 * Loads plug-ins from temporary folders and checks the log lines, the registered node types and
 * which libraries stay loaded. Two tests work on the registry inside this process, while the last
 * one starts a host program, so that loading begins afresh in a child process. The registry is
 * shared by the whole process and the fixture does not reset it, so what one test registers
 * remains for later tests in the same run.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Core/FrameInputNode.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"

using namespace Halvex::Corvane;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::pair<int, std::string>>;

// Gives a test its own folder and collects the log as pairs of level and text, in the order they
// were logged.
class PluginLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the real path
    // is known only after the call.
    std::string pattern = (fs::temp_directory_path() / "corvane-plugins-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    OutputToFunction::Set([this](LogLevel level, const char* text) { lines_.emplace_back(static_cast<int>(level), text); });
  }
  void TearDown() override {
    // The log function captures this fixture, so it has to be removed before the fixture is
    // destroyed.
    OutputToFunction::Clear();
    fs::remove_all(root_);
  }

  fs::path Place(const char* file, const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path target = folder / fs::path(file).filename();
    // Keeps the file name and throws if the target already exists, so a file can be placed only
    // once in a folder.
    fs::copy_file(file, target);
    return target;
  }

  // A copy of the library with the host program beside it.
  fs::path PlaceLibrary(const fs::path& folder) {
    fs::create_directories(folder);
    // Stored under its soname, the name by which the dynamic loader looks for a linked library.
    fs::copy_file(CORVANE_LIBRARY_FILE, folder / CORVANE_LIBRARY_SONAME);
    return Place(PLUGIN_HOST_FILE, folder);
  }

  static std::string Run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    char chunk[256];
    // A chunk holds at most 255 characters, so longer lines arrive in pieces and are joined here.
    // If the command could not be started, the result is an empty string.
    while (pipe != nullptr && fgets(chunk, sizeof chunk, pipe) != nullptr) {
      output += chunk;
    }
    if (pipe != nullptr) {
      pclose(pipe);
    }
    return output;
  }

  static bool StillLoaded(const fs::path& file) {
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so asking does not load
    // it. A returned handle adds a reference, which the dlclose below gives back.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
      dlclose(handle);
    }
    return handle != nullptr;
  }

  static std::string Quoted(const fs::path& file) { return "\"" + file.string() + "\""; }

  fs::path root_;
  Lines lines_;
};

}  // namespace

TEST_F(PluginLoadingTest, LoadsEveryPluginOfTheFolderTreeAndSkipsTheRest) {
  const fs::path nodes = root_ / "Nodes";
  const fs::path plugin = Place(TEST_PLUGIN_FILE, nodes / "sub");
  const fs::path quiet = Place(QUIET_PLUGIN_FILE, nodes);
  const fs::path notPlugin = Place(NOT_PLUGIN_FILE, nodes);
  const fs::path broken = nodes / "broken.so";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // folder is scanned.
  std::ofstream(broken) << "not a shared library";
  std::ofstream(nodes / "readme.txt") << "text";
  // Points back to the top folder: a scan that followed the link would meet the same files again
  // under paths containing "/loop/", which the check on the log lines rules out.
  fs::create_directory_symlink(nodes, nodes / "sub" / "loop");

  NodeRegistryNative::Instance().LoadPlugins(nodes.string());

  const std::string pluginId = std::to_string(Fnv1a("pluginNode"));
  const std::string frameInputId = std::to_string(Fnv1a("frameInput"));
  EXPECT_THAT(lines_, Contains(Pair(3, "Peeking into " + Quoted(plugin) + "\n")));
  EXPECT_THAT(lines_, Contains(Pair(2, "pluginNode factories requested\n")));
  // Found in ascending id order.
  const Lines::value_type found[] = {{3, "Found node for " + frameInputId + " in " + Quoted(plugin) + "\n"},
                                     {3, "Found node for " + pluginId + " in " + Quoted(plugin) + "\n"}};
  // The expected order of the two lines depends on these hashes, so the test stops here if they
  // ever compare the other way round.
  ASSERT_LT(Fnv1a("frameInput"), Fnv1a("pluginNode"));
  const auto first = std::find(lines_.begin(), lines_.end(), found[0]);
  ASSERT_NE(first, lines_.end());
  EXPECT_EQ(*std::next(first), found[1]);
  EXPECT_THAT(lines_, Contains(Pair(1, Quoted(quiet) + " unable to inject logger.\n")));
  EXPECT_THAT(lines_, Contains(Pair(3, Quoted(notPlugin) + " is not a plugin.\n")));
  EXPECT_THAT(lines_, Contains(Pair(3, "Peeking into " + Quoted(broken) + "\n")));
  EXPECT_THAT(lines_, Contains(Pair(2, StartsWith("Failed registering flow node plugin: "))));
  for (const auto& line : lines_) {
    EXPECT_EQ(line.second.find("readme.txt"), std::string::npos) << line.second;
    EXPECT_EQ(line.second.find("/loop/"), std::string::npos) << line.second;
  }

  // New ids come from the plug-ins; "frameInput" was registered first by the
  // library itself and stays built-in.
  auto& registry = NodeRegistryNative::Instance();
  ASSERT_NE(registry.Find(Fnv1a("pluginNode")), nullptr);
  ASSERT_NE(registry.Find(Fnv1a("quietPluginNode")), nullptr);
  std::vector<SignalFrame> frames(1);
  EXPECT_EQ((*registry.Find(Fnv1a("pluginNode")))(1)->Process(frames, {}, 0), ProcessResult::SubgraphBreak);
  // The id was also found in the plug-in, so the type of the created node shows which factory the
  // registry kept.
  EXPECT_NE(dynamic_cast<FrameInputNode*>((*registry.Find(Fnv1a("frameInput")))(1).get()), nullptr);

  // The registry still holds factories whose code lies in the plug-in, so that library must stay
  // mapped; the one without an entry point has to be released.
  EXPECT_TRUE(StillLoaded(plugin));
  EXPECT_FALSE(StillLoaded(notPlugin));
}

TEST_F(PluginLoadingTest, WithoutALibraryLocationNoFolderIsTried) {
  // A "Nodes" folder in the working directory must not be used.
  Place(TEST_PLUGIN_FILE, root_ / "Nodes");
  // The working directory belongs to the whole process, so it is saved here and put back before
  // the temporary folder is removed.
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  NodeRegistryNative::Instance().LoadPluginsBeside(nullptr);
  NodeRegistryNative::Instance().LoadPluginsBeside("");
  // The library path lies inside "Nodes" itself, so the folder looked for is "Nodes/Nodes", which
  // does not exist. This gives the third message instead of the second.
  NodeRegistryNative::Instance().LoadPluginsBeside((root_ / "Nodes" / "libCorvane.so").c_str());
  fs::current_path(previous);
  EXPECT_THAT(lines_, ElementsAre(Pair(2, "Library location not found, no plugins loaded.\n"),
                                  Pair(2, "Library location not found, no plugins loaded.\n"),
                                  Pair(2, "Nodes directory not found, no plugins loaded.\n")));
  // Holds only if nothing earlier in this process has registered the plug-in's id.
  EXPECT_EQ(NodeRegistryNative::Instance().Find(Fnv1a("pluginNode")), nullptr);
}

TEST_F(PluginLoadingTest, LibraryLoadsItsPluginsBeforeItsBuiltInTypes) {
  const fs::path host = PlaceLibrary(root_ / "lib");
  Place(TEST_PLUGIN_FILE, root_ / "lib" / "Nodes");
  // This second copy has no "Nodes" folder beside it, so its host can show only built-in nodes.
  const fs::path bareHost = PlaceLibrary(root_ / "bare");

  // The plug-in's "frameInput" wins over the built-in one (answers 4, not 2).
  const std::string run = "env -u LD_LIBRARY_PATH ";
  EXPECT_EQ(Run(run + host.string() + " frameInput pluginNode"), "frameInput 4\npluginNode 4\n");
  // Only the folder beside the library counts, not the working directory's.
  EXPECT_EQ(Run("cd " + (root_ / "lib").string() + " && " + run + bareHost.string() + " frameInput"),
            "frameInput 2\n");
}
