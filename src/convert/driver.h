// The one call that converts a locked NTFS volume to FAT32 in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "convert/face/summaries.h"
#include "convert/model/progress.h"
#include "platform/volume.h"

// Converts the volume behind `handle` (locked by LockVolume; not closed here). Throws
// SimpleException with the user's message on refusal or failure; every failed write or flush
// is a failure. A run that succeeds with files whose data could not all be read says so in the
// summary's `damaged` (and in the last progress text).
void ConvertNtfsToFat32(const VolumeHandle& handle, IProgressInfor* sink, const ConversionOptions& options = {});

class CVolumeDevice;
// The same through a device of the caller's (tests put doubles there); `handle` still gives
// the geometry, the length and the partition table to update.
void ConvertNtfsToFat32(CVolumeDevice& device, const VolumeHandle& handle, IProgressInfor* sink,
                        const ConversionOptions& options);
