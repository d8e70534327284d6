// The attribute class tree's roots: CAttrBase and its two storage forms, the resident
// value inside the record and the non-resident value in clusters described by a run list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ntfs/slist.h"
#include "platform/le.h"

class CFileRecord;
class CVolumeDevice;

// One run of a run list. Sparse runs have lcn -1.
struct tagDataRun_Entry {
    std::int64_t lcn = 0;
    std::uint64_t clusters = 0;
    std::uint64_t startVcn = 0;
    std::uint64_t lastVcn = 0;
};
using DataRun_Entry = tagDataRun_Entry;

inline constexpr std::int64_t kSparseLcn = -1;

class CAttrBase {
public:
    // `header` points at an attribute record of `headerLength` bytes inside the buffer of a
    // record (or a test's buffer); the attribute never reads outside those bytes.
    CAttrBase(unsigned char* header, std::uint32_t headerLength, CFileRecord* record);
    CAttrBase(const CAttrBase&) = delete;
    CAttrBase& operator=(const CAttrBase&) = delete;
    virtual ~CAttrBase();

    virtual bool IsDataRunOK() const = 0;
    virtual std::uint64_t GetDataSize(std::uint64_t* allocated = nullptr) const = 0;
    virtual bool ReadData(std::uint64_t offset, void* buffer, std::uint32_t length,
                          std::uint32_t* actual) = 0;

    ByteView Header() const { return ByteView(header, headerLength); }
    std::uint32_t GetType() const;
    bool IsNonResident() const;
    // The attribute's name; empty for the unnamed one or when it lies outside the record.
    std::u16string GetAttrName() const;

    unsigned char* header;
    std::uint32_t headerLength;
    std::uint16_t sectorSize = 0;
    std::uint32_t clusterSize = 0;
    std::uint32_t indexBlockSize = 0;
    CVolumeDevice* device = nullptr;
    CFileRecord* record;
};

class CAttrResident : public CAttrBase {
public:
    CAttrResident(unsigned char* header, std::uint32_t headerLength, CFileRecord* record);

    bool IsDataRunOK() const override { return true; }
    std::uint64_t GetDataSize(std::uint64_t* allocated = nullptr) const override;
    bool ReadData(std::uint64_t offset, void* buffer, std::uint32_t length,
                  std::uint32_t* actual) override;

    ByteView Value() const { return ByteView(value, valueLength); }
    // Whether the value lies where a value can: after the fixed header, inside the attribute
    // record. One that does not is damage (the record's parse fails on it).
    bool ValueInPlace() const { return valueInPlace; }

    // Inside the record; a value that would leave the attribute record is taken as empty.
    const unsigned char* value;
    std::uint32_t valueLength = 0;
    std::uint32_t firstCluster = 0;

private:
    bool valueInPlace = false;
};

class CAttrNonResident : public CAttrBase {
public:
    CAttrNonResident(unsigned char* header, std::uint32_t headerLength, CFileRecord* record);

    bool IsDataRunOK() const override { return runsOK; }
    std::uint64_t GetDataSize(std::uint64_t* allocated = nullptr) const override;
    bool ReadData(std::uint64_t offset, void* buffer, std::uint32_t length,
                  std::uint32_t* actual) override;
    // The initialized size (valid data length) from the header: NTFS reads zeros from there
    // to the data size, whatever the clusters hold.
    std::uint64_t GetInitializedSize() const;

    // Reads `count` clusters from `vcn` on. False only for a range outside this piece or a
    // buffer too small; a failed read shows as *actualBytes below count * clusterSize.
    bool ReadVirtualClusters(void* buffer, std::uint64_t vcn, std::uint32_t count,
                             std::uint32_t bufferSize, std::uint32_t* actualBytes);
    // Reads `count` clusters at `lcn`; lcn -1 gives zeros.
    bool ReadRawClusters(void* buffer, std::uint32_t count, std::int64_t lcn);

    std::uint64_t StartVcn() const;
    std::uint64_t LastVcn() const;
    // Widens this piece to `vcn` (used when later pieces are joined to it).
    // False when the header is too short to hold it (its runs are then not usable either).
    [[nodiscard]] bool SetLastVcn(std::uint64_t vcn);
    // Called once the runs of further pieces were joined to this one.
    virtual void RunsJoined() {}

    CSList<DataRun_Entry> runs;
    bool runsOK = false;
    // One cluster for reads that start or end inside a cluster; empty until the first such read.
    std::vector<unsigned char> clusterBuffer;

private:
    bool ParseDataRuns();
};

// One decoded run: the field sizes come from the header byte's two nibbles.
struct DecodedRun {
    std::uint64_t length = 0;
    std::int64_t delta = 0;
    std::size_t size = 0;  // bytes taken, header byte included
};

// Decodes the run at `cursor` of `runList`. False for a malformed run: a field size over 8,
// a length with bit 63 set, or fields running past the end of the bytes.
bool DecodeRun(ByteView runList, std::size_t cursor, DecodedRun& run);

// Sorts by startVcn, dropping runs whose startVcn is already present.
void SortRuns(CSList<DataRun_Entry>& runs);
