// Whether an NTFS volume is one a driver can mount and read: the volume the next run may call
// "NTFS already". A sector 0 that only looks like NTFS (zeroed metadata behind it, or a stale
// boot sector over a FAT volume) is no such volume.
#pragma once

#include <string>

#include "convert/to_ntfs/torn_switch.h"

class CVolumeDevice;

// What keeps the NTFS that `boot` describes from being read whole on `device`, with `boot`
// standing in for sector 0 (so that a backup can be judged before it is written there):
// the boot sector, $MFT, $MFTMirr against $MFT's first records, the root folder. Empty when
// nothing does. Only reads.
std::string WholeNtfsFault(CVolumeDevice& device, const BootSectorBytes& boot);
