// TARGET as every volume command of quorvex-cli checks it, and the messages for a volume that
// could not be taken.
#pragma once

#include <optional>
#include <string>

#include "core/failure.h"
#include "platform/volume.h"

// What a command will do with its TARGET.
enum class TargetUse { kWrite, kReadOnly };

// The exit code when `target` is no volume at all (missing, a directory, a character device,
// a pipe), with a message naming it on stderr; nullopt for a block device or an image file.
std::optional<int> CheckTargetKind(const std::string& target);

// CheckTargetKind; for writing, that the volume may be written; then the partition's range
// and the refusal of the system volume. The exit code when the command must stop there (the
// message on stderr), nullopt when it may go on. Asks nothing.
std::optional<int> PrepareTarget(const std::string& target, std::optional<int> partition,
                                 std::optional<VolumeRange>* range, TargetUse use);

// What stopped a run on `target`, on stderr; the exit code (a volume that was not taken has
// its own).
int ReportFailure(const SimpleException& failure, const std::string& target);
