// The one call that converts a FAT12, FAT16 or FAT32 volume to NTFS in place: file data stays
// where it is, NTFS metadata goes into clusters FAT leaves free, and one sector switches the
// volume over at the end.
#pragma once

#include "convert/driver.h"
#include "platform/volume.h"

// Converts the taken volume behind `handle` (not released here). Throws SimpleException on
// refusal (nothing written) or failure (the device's words; FAT is whole unless the message
// says NTFS is). `options.confirm` sees the summary before the first write. A volume that a
// cut left as NTFS gets only what remained (its partition type).
void ConvertFatToNtfs(const VolumeHandle& handle, IProgressInfor* sink, const ConversionOptions& options);

class CVolumeDevice;
// The same through a device of the caller's (tests put doubles there).
void ConvertFatToNtfs(CVolumeDevice& device, const VolumeHandle& handle, IProgressInfor* sink,
                      const ConversionOptions& options);
