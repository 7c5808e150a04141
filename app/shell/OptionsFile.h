#pragma once
// The options file: what a streaming run was started with, for the programs
// that read the frame stream.
#include <QJsonObject>
#include <QString>

namespace Halvex {

class RunInfo;

// "algorithm", "timeout", "graphCommitHash", "graphBuildID", then one member
// per option with a chosen value: its parameter file.
QJsonObject selectedOptions(const RunInfo& runInfo);
// Writes the object as indented JSON. The file is written beside the path
// and renamed onto it, so a link planted at the path is replaced, never
// followed, and the file is readable by its owner only. Anything else at
// the path but a file or a link (a FIFO, a device, a folder) is refused.
// Warns on failure.
bool writeOptionsFile(const QString& path, const QJsonObject& options);

}  // namespace Halvex
