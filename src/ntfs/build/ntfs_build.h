// Lays a fresh NTFS volume over data that stays where it is: the file and folder tree, with
// each file's data already on the medium as runs of NTFS clusters, becomes NTFS metadata
// ($MFT, $MFTMirr, $LogFile, $Volume, $AttrDef, the root and every folder's index, $Bitmap,
// $Boot, $BadClus, $Secure, $UpCase, $Extend and its members) written only into clusters the
// caller says are free now. Nothing the caller still uses is touched before the commit, and
// the commit itself is one sector: the boot sector, written after its backup.
//
// Use: PlanNtfs (room and places, no write) -> WriteNtfsMetadata (writes, keeps a checksum of
// every piece) -> VerifyNtfsMetadata (reads every piece back from the medium) -> the caller
// writes `backupBoot` at `backupBootSector`, flushes, writes `boot` at sector 0, flushes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CVolumeDevice;
class IProgressInfor;

// File data on the medium: `clusters` NTFS clusters from cluster `lcn`.
struct NtfsRun {
    std::uint64_t lcn = 0;
    std::uint64_t clusters = 0;
};

// One file or folder of the tree. Node 0 is the root folder (its name empty, its parent 0).
struct NtfsBuildNode {
    std::u16string name;     // the long (Win32) name
    std::u16string dosName;  // the 8.3 name ("PHOTO~1.JPG") when it differs from `name`; empty
                             // when `name` is itself the DOS name (one Win32+DOS name)
    bool directory = false;
    // FILE_ATTRIBUTE_READONLY 0x1, HIDDEN 0x2, SYSTEM 0x4, ARCHIVE 0x20 as FAT gave them; the
    // builder adds what NTFS itself sets (the folder's index flag).
    std::uint32_t fileAttributes = 0;
    // NTFS times: 100-nanosecond intervals since 1601-01-01 UTC.
    std::int64_t creationTime = 0;
    std::int64_t modificationTime = 0;
    std::int64_t accessTime = 0;
    std::uint64_t size = 0;     // bytes of data (0 for folders)
    std::vector<NtfsRun> runs;  // the data in file order, exactly ceil(size / cluster) clusters
    std::uint32_t parent = 0;   // index of the parent folder's node; parents come before children
};

struct NtfsBuildInput {
    std::uint64_t volumeSectors = 0;  // 512-byte sectors of the whole volume (partition)
    std::uint32_t clusterBytes = 0;   // 512, 1024, 2048 or 4096
    std::uint16_t sectorsPerTrack = 63;
    std::uint16_t heads = 255;
    std::uint32_t hiddenSectors = 0;  // the partition's first sector on its disk
    std::uint64_t serial = 0;
    std::u16string label;             // at most 32 characters
    std::vector<NtfsBuildNode> nodes;
    // writable[lcn]: the cluster may hold new metadata now (free in FAT, outside FAT's own
    // areas and outside every node's runs). Clusters past its end are not writable.
    std::vector<bool> writable;
    // Clusters the medium cannot be trusted with (FAT marked them bad), in address order and
    // apart from every node's runs: listed in $BadClus, in use in $Bitmap, and never given
    // new metadata, whatever `writable` says.
    std::vector<NtfsRun> badClusters;
};

// Where everything goes, decided before any write.
struct NtfsPlan;
struct NtfsPlanDeleter {
    void operator()(NtfsPlan* plan) const;
};
using NtfsPlanPtr = std::unique_ptr<NtfsPlan, NtfsPlanDeleter>;

struct NtfsPlanResult {
    NtfsPlanPtr plan;               // null when refused
    std::string refusal;            // why, for the user, when refused
    std::uint64_t bytesNeeded = 0;  // room the new metadata takes
    std::uint64_t bytesFree = 0;    // room the writable clusters give
};

// Plans the volume; writes nothing. Refuses (plan null, `refusal` set) when the writable room
// is too small, the last sector (the backup boot sector's place) is not writable, or a name or
// tree cannot be held by NTFS. Takes the input's nodes by reference: `input` must outlive the plan.
NtfsPlanResult PlanNtfs(const NtfsBuildInput& input);

// Writes all new metadata into the planned clusters (never sector 0, never a cluster that was
// not writable), reporting to `progress` (0 to 1). Throws SimpleException on a failed write,
// with the device's words.
void WriteNtfsMetadata(const NtfsPlan& plan, CVolumeDevice& device, IProgressInfor* progress);

// Reads back from the medium (past the cache) everything WriteNtfsMetadata wrote and compares
// it with the checksum of what was meant; throws SimpleException naming the first difference.
void VerifyNtfsMetadata(const NtfsPlan& plan, CVolumeDevice& device, IProgressInfor* progress);

// The commit's two sectors.
std::array<std::uint8_t, 512> NtfsBootSector(const NtfsPlan& plan);
std::uint64_t NtfsBackupBootSector(const NtfsPlan& plan);  // the volume's last sector
