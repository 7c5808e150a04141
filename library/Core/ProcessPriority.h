#pragma once
// The process priority of a run that reads a radar chip in real time: raised
// while the chip is read, so frames are not dropped under load.
namespace Halvex::Corvane {

// Sets the nice value of the whole process to -5; false when refused (for
// instance without the right to raise it).
bool RaiseProcessPriority();
// Sets it back to 0; the outcome is not looked at.
void RestoreProcessPriority();

}  // namespace Halvex::Corvane
