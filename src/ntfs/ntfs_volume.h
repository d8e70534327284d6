// CNTFSVolume: the root object of the NTFS reader. Recognises the boot sector, derives the
// volume's geometry and locates the MFT through its own run list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CVolumeDevice;
class CFileRecord;
class CAttrBase;

class CNTFSVolume {
public:
    // Reads the boot sector and, when it is recognised, locates the MFT. Never fails
    // loudly: an unrecognised volume keeps every field 0 (IsRecognised() false).
    explicit CNTFSVolume(CVolumeDevice* device);
    CNTFSVolume(const CNTFSVolume&) = delete;
    CNTFSVolume& operator=(const CNTFSVolume&) = delete;
    virtual ~CNTFSVolume();

    bool IsRecognised() const { return clusterSize != 0; }

    // The update sequence check and repair of a multi-sector structure of `sectors`
    // sectors of `sectorSize` bytes.
    bool ApplyFixups(unsigned char* buffer, std::size_t bufferSize, std::uint32_t sectors) const;

    // Called for every attribute taken from an extension record of the $MFT record.
    void OnMftAttr(CFileRecord* record, CAttrBase* attribute);

    std::uint32_t fileRecordSize = 0;
    std::uint64_t mftOffset = 0;
    std::int32_t isNtfs3 = 0;
    std::uint16_t version = 0;
    CVolumeDevice* device = nullptr;
    std::uint32_t clusterSize = 0;
    std::uint16_t sectorSize = 0;
    std::uint32_t indexBlockSize = 0;
    std::uint64_t totalSectors = 0;
    std::unique_ptr<CFileRecord> mftRecord;
    CAttrBase* mftData = nullptr;  // owned by mftRecord
    // Where a file record is read and fixed up before the part a CFileRecord keeps is copied
    // out: one buffer for every record of the volume.
    std::vector<unsigned char> recordScratch;

private:
    bool ReadBootSector(CVolumeDevice* volumeDevice);
    void LocateMft();
};

// NTFS guards every 512 bytes of a record or index block, whatever the volume's sector size: a
// 4 KiB record of a volume with 4096-byte sectors carries eight saved values, not one.
inline constexpr std::uint32_t kFixupStride = 512;

// The update sequence rule on its own, over `sectors` sectors of `sectorSize` bytes: the array
// at the offset held at 0x04, of as many entries as 0x06 says (one per 512 bytes, plus one),
// starts with the sequence number, followed by one saved value per 512 bytes; the last two bytes
// of every 512 must hold the number and get their saved value back. False for a mismatch (those
// already visited keep their restored values), an entry count that disagrees with the size, or
// an array or sector outside the buffer.
bool ApplyFixups(unsigned char* buffer, std::size_t bufferSize, std::uint32_t sectors,
                 std::uint32_t sectorSize);

// Sectors per cluster from the boot sector's byte, as Windows reads it: up to 0x80 the count
// itself, above it a negative power of two (0xF4 is 2^12 sectors, 2 MiB clusters of 512-byte
// sectors). 0 for a count that is no power of two or for 2^32 sectors or more.
std::uint32_t DecodeSectorsPerCluster(std::uint8_t raw);

// The boot-sector size rule: n > 0 means n clusters, 0 or -n means 2^n bytes. 0 when the
// result is not a usable size.
std::uint64_t DecodeBootSize(std::int8_t value, std::uint32_t clusterSize);
