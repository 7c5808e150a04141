// Plug-in loading: shared libraries in the "Nodes" folder beside this library.
#include <dlfcn.h>

#include <boost/dll/import.hpp>
#include <boost/dll/shared_library.hpp>
#include <boost/filesystem.hpp>

#include "Core/NodeRegistry.h"

namespace Halvex::Corvane {
namespace {

namespace fs = boost::filesystem;

// Its address names the file this library was loaded from.
void LibraryAnchor() {}

const char* OwnLibraryFile() {
  Dl_info info{};
  // dladdr signals failure with 0; the null returned then makes LoadPluginsBeside log a line and
  // load nothing.
  if (dladdr(reinterpret_cast<void*>(&LibraryAnchor), &info) == 0) {
    return nullptr;
  }
  return info.dli_fname;
}

}  // namespace

void NodeRegistryNative::LoadPlugins() { LoadPluginsBeside(OwnLibraryFile()); }

void NodeRegistryNative::LoadPluginsBeside(const char* libraryFile) {
  if (libraryFile == nullptr || *libraryFile == '\0') {
    CORVANE_LOG(LogLevel::Info) << "Library location not found, no plugins loaded.";
    return;
  }
  const fs::path folder = fs::absolute(fs::path(libraryFile).parent_path()) / "Nodes";
  boost::system::error_code error;
  // The error_code overload turns a failed query into false, so a missing folder ends in a log
  // line and not in an exception.
  if (!fs::is_directory(folder, error)) {
    CORVANE_LOG(LogLevel::Info) << "Nodes directory not found, no plugins loaded.";
    return;
  }
  LoadPlugins(folder.string());
}

void NodeRegistryNative::LoadPlugins(const std::string& folder) {
  boost::system::error_code error;
  // Each level of the recursion has its own iterator and error, so a sub-folder that cannot be
  // opened ends only its own walk.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& entry = it->path();
    // symlink_status: a link to a directory is not entered, so a link loop
    // cannot hang the library load.
    if (fs::is_directory(it->symlink_status(error))) {
      LoadPlugins(entry.string());
    } else if (fs::is_regular_file(it->status(error)) &&
               entry.extension() == boost::dll::shared_library::suffix()) {
      TryPlugin(entry.string());
    }
  }
}

void NodeRegistryNative::TryPlugin(const std::string& file) {
  const fs::path name(file);
  CORVANE_LOG(LogLevel::Debug) << "Peeking into " << name;
  boost::dll::shared_library library;
  try {
    library.load(name);
    if (!library.has("FactoryFunctions")) {
      CORVANE_LOG(LogLevel::Debug) << name << " is not a plugin.";
      library.unload();
      return;
    }
    // Injected before FactoryFunctions is called, so a plug-in can already log while it builds its
    // map.
    if (library.has("InjectLogOutputter")) {
      library.get<PluginInjectLogOutputter>("InjectLogOutputter")(&ProxyLogOutputter::Instance());
    } else {
      CORVANE_LOG(LogLevel::Warning) << name << " unable to inject logger.";
    }
    // The import holds its own reference to the library, so the unload below drops just the local
    // handle. It is stored before registering: should a registration throw, factories already
    // added still have their code loaded.
    plugins_.emplace_back(boost::dll::import<PluginFactoryFunctions>(library, "FactoryFunctions"));
    for (const auto& [typeId, factory] : plugins_.back()()) {
      CORVANE_LOG(LogLevel::Debug) << "Found node for " << typeId << " in " << name;
      // An id already taken keeps its factory. If two plug-ins offer the same id, the one the
      // directory walk reaches first wins, and that order is unspecified.
      Register(typeId, factory);
    }
    library.unload();
  } catch (const std::exception& error) {
    CORVANE_LOG(LogLevel::Info) << "Failed registering flow node plugin: " << error.what();
    library.unload();
  }
}

}  // namespace Halvex::Corvane
