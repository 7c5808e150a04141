// Reading an XML flow file into its loader context: paths, root directory,
// graph type, options, shared memory and flow-wide parameter files.
#include <algorithm>
#include <filesystem>

#include "Core/Errors.h"
#include "Core/FlowSharedMemoryImpl.h"
#include "Core/Hash.h"
#include "Core/Log.h"
#include "Serializer/AugmentFlows.h"
#include "Serializer/FlowGraphContext.h"
#include "Serializer/ParameterFile.h"

#include "Serializer/XmlFile.h"
#include "Serializer/XmlFlowConnections.h"
#include "Serializer/XmlPublicParameters.h"

namespace Halvex::Corvane {
namespace {

std::string WithForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// A required numeric block attribute: present, not empty and not 0.
bool HasNonZeroNumber(pugi::xml_attribute attribute) {
  // as_uint yields 0 for text that does not start with a number, so "abc" is refused by the same
  // test as "0".
  return attribute && *attribute.value() != '\0' && attribute.as_uint() != 0;
}

// Logs the message before throwing it, so the reason also reaches the log when a caller swallows
// the exception.
[[noreturn]] void FailBlock(const char* message) {
  CORVANE_LOG(LogLevel::Error) << message;
  throw FlowConfigurationError(message);
}

}  // namespace

// Stores the absolute file path and its directory first, since the parsing step derives the flow
// name from that path. The variables are also defined before parsing, because the root directory,
// the DOT file name and the parameter file names may refer to them.
void FlowGraphContext::OpenFlowFile(const std::string& path, const std::vector<std::string>& definitions) {
  const std::filesystem::path absolute = std::filesystem::absolute(path);
  flowFile = absolute.string();
  flowDirectory = absolute.parent_path().string();
  DefineVariables(definitions);

  pugi::xml_document document;
  LoadXmlFile(document, flowFile, "Error while opening flow file ");
  ParseFlowDocument(document);
}

// Reads the sections in an order that later steps rely on: the root directory comes before the
// augment entries and parameter files that are resolved against it, and the nodes come before the
// connections that look them up. A missing section is a null pugixml node, which reads as empty,
// so it needs no check here.
void FlowGraphContext::ParseFlowDocument(const pugi::xml_document& document) {
  const pugi::xml_node graphElement = document.child("graph");
  const pugi::xml_node configuration = graphElement.child("configuration");

  std::string rootDir = configuration.child("parameters").attribute("rootDir").value();
  SubstituteVariables(rootDir, false);
  // An empty or missing rootDir leaves configuredRootDirectory as it was, and
  // EffectiveRootDirectory is asked again wherever the path is needed.
  if (!rootDir.empty()) {
    configuredRootDirectory = WithForwardSlashes(rootDir);
  }
  CORVANE_LOG(LogLevel::Debug) << "Set context root dir to " << EffectiveRootDirectory();

  // The flow name is the file name without directory and last extension: /flows/main.xml gives
  // main.
  flowName = std::filesystem::path(flowFile).stem().string();
  CORVANE_LOG(LogLevel::Debug) << "Set context flow name to " << flowName;

  if (FindAugmentNamespace(document)) {
    augmentEntries = ParseAugmentDocument(document, EffectiveRootDirectory());
  }
  ParseGraphType(document);

  // Each outputDotFile element overwrites the one before, so the last one counts.
  for (const pugi::xml_node option : graphElement.child("options").children("outputDotFile")) {
    std::string dotFile = option.text().get();
    SubstituteVariables(dotFile, false);
    outputDotFile = dotFile;
  }

  ParseSharedMemory(graphElement.child("sharedMemory"));
  LoadParameterFiles(configuration.child("parameters"), globalParameters);
  ParseProcessing(graphElement.child("processing"));
  // Joins nodes by name and so has to follow ParseProcessing, which adds them.
  ParseConnections(*this, graphElement.child("connections"));
  ParsePublicParameters(*this, graphElement.child("publicParameters"));
}

void FlowGraphContext::ParseGraphType(const pugi::xml_document& document) {
  const pugi::xml_attribute type = document.child("graph").attribute("type");
  // A graph without a type attribute is a main flow; a type that is present goes to ParseFlowType,
  // even when empty.
  graphType = type ? ParseFlowType(type.value()) : FlowType::Main;
}

// Checks and stores the blocks one by one. The first bad block ends the loading with an exception,
// and the blocks before it are then already in memoryBlocks.
void FlowGraphContext::ParseSharedMemory(pugi::xml_node sharedMemory) {
  for (const pugi::xml_node block : sharedMemory.children("block")) {
    const pugi::xml_attribute id = block.attribute("id");
    if (!id || *id.value() == '\0') {
      FailBlock("ERROR: Flow sharedMemory block id must be provided");
    }
    const pugi::xml_attribute size = block.attribute("size");
    if (!HasNonZeroNumber(size)) {
      FailBlock("ERROR: Flow sharedMemory block size of integer type must be provided");
    }
    const pugi::xml_attribute alignmentAttribute = block.attribute("alignment");
    if (!HasNonZeroNumber(alignmentAttribute)) {
      FailBlock("ERROR: Flow sharedMemory block alignment of non zero integer type must be provided.");
    }
    const pugi::xml_attribute model = block.attribute("memoryModel");
    // A missing model is stored as 0, a named one as the lowest byte of its hash: a hash of
    // 0x12345678 would give 0x78.
    const auto memoryModel = static_cast<uint8_t>(model ? Fnv1a(model.value()) & 0xFFu : 0u);
    const auto alignment = static_cast<uint16_t>(alignmentAttribute.as_uint() & 0xFFFFu);
    const Serialization::MemoryBlock entry(Fnv1a(id.value()), size.as_uint(), alignment, memoryModel);
    // The alignment is tested first, so a block with alignment 12 is refused without being
    // inserted. emplace reports false for an id already in the map; as the key is the hash of the
    // id, two texts with the same hash count as duplicates too.
    if (!IsPowerOfTwo(alignment) || !memoryBlocks.emplace(entry.id(), entry).second) {
      throw FlowConfigurationError("Flow sharedMemory block must have a unique ID and alignment of power of 2.");
    }
  }
}

// Hands the same byte vector to the reader for each file in document order. It serves both the
// flow-wide parameters and those of a single node, depending on the vector passed in.
void FlowGraphContext::LoadParameterFiles(pugi::xml_node parameters, std::vector<uint8_t>& bytes) const {
  for (const pugi::xml_node file : parameters.children("file")) {
    std::string name = file.text().get();
    SubstituteVariables(name, false);
    // The slashes are converted after the substitution, so backslashes that come from a variable's
    // value are turned as well.
    const std::string path = ResolvePath(WithForwardSlashes(name), EffectiveRootDirectory());
    // Text parameter files see the flow's variables, with values that cannot
    // change the file's structure.
    Parameter::ReadParameterFile(path, bytes, [this](const std::string& text) {
      std::string substituted = text;
      SubstituteVariables(substituted, true);
      return substituted;
    });
  }
}

}  // namespace Halvex::Corvane
