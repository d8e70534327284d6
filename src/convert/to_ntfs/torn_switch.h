// Sector 0 after a switch to NTFS that lost power while that one sector was being written: it
// starts as the NTFS boot sector and ends as the FAT one. The NTFS backup boot sector, written
// and read back just before (and only after the NTFS metadata was), says what sector 0 must
// become; these read what is there and find that backup.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

class CVolumeDevice;

using BootSectorBytes = std::array<std::uint8_t, 512>;

// The boot parameters run up to here in the NTFS boot sector; the boot code follows.
inline constexpr std::size_t kNtfsBootParameterBytes = 0x54;

// A boot sector an NTFS driver can mount: the name, the signature, and parameters that hold
// together (sectors of 512 bytes to 4 KiB, no reserved sectors or FATs, $MFT and $MFTMirr inside the volume,
// record and index sizes it can use).
bool IsWholeNtfsBootSector(const BootSectorBytes& sector);

// Sector 0 names itself NTFS (the first bytes of the switch landed), whatever follows.
bool NamesItselfNtfs(const BootSectorBytes& sector);

// The NTFS backup boot sector that belongs to `sector0`: a whole NTFS boot sector in the last
// sector of the volume it describes, starting with the same jump and name, and with the disk
// geometry the conversion copied from FAT's own boot sector (which a tear leaves as it was).
// Looked for where the switch can have put it: the device's last sector, the last sector of the
// FAT volume (from sector 0, or FAT32's backup boot record), or where sector 0's NTFS total
// names. Nullopt when none is there; reads a handful of sectors.
std::optional<BootSectorBytes> FindSwitchBackup(CVolumeDevice& device, const BootSectorBytes& sector0);
