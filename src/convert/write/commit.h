// The end of a conversion: the short stretch of writes that turns the volume from NTFS into
// FAT32, and the read-back that proves what landed is what was meant.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "convert/model/phase_table.h"
#include "convert/model/progress.h"
#include "fat/boot_record.h"
#include "fat/ifat.h"

class CVolumeDevice;

// The directory writer's view of the FAT while directories are written: clusters that NTFS
// still uses (the root's first cluster above all) are kept in memory for the commit, the others
// are written at once; every directory cluster is remembered for the read-back by a checksum
// of its bytes, so a volume with many folders does not keep them all in memory.
class StagedFat : public IFat {
public:
    StagedFat(IFat& inner_, std::function<bool(std::uint32_t cluster)> deferred_)
        : inner(inner_), deferred(std::move(deferred_))
    {
    }

    std::uint32_t GetClusterBytes() override { return inner.GetClusterBytes(); }
    std::vector<std::uint32_t> AllocChain(std::uint32_t count) override { return inner.AllocChain(count); }
    std::int64_t ToFatCluster(std::uint64_t lcn) override { return inner.ToFatCluster(lcn); }
    void WriteClusters(const void* buffer, std::uint32_t cluster, std::uint32_t count) override;

    // Writes what was kept back.
    void WriteDeferred();
    // The clusters kept back and their bytes, in the order they are written.
    const std::map<std::uint32_t, std::vector<std::uint8_t>>& DeferredClusters() const { return deferredClusters; }

    // Every directory cluster written: the checksum of the bytes it was meant to hold.
    std::map<std::uint32_t, std::uint64_t> written;
    // When set, sees every directory cluster as it is written (the undo file keeps its own sums).
    std::function<void(std::uint32_t cluster, const std::uint8_t* bytes, std::size_t size)> observe;

private:
    IFat& inner;
    std::function<bool(std::uint32_t)> deferred;
    std::map<std::uint32_t, std::vector<std::uint8_t>> deferredClusters;
};

// The CRC-64 of a directory cluster: the read-back compares directory clusters by it, so the
// clusters themselves need not stay in memory.
std::uint64_t ClusterChecksum(const std::uint8_t* bytes, std::size_t size);

// A failure from the first write of the commit on: NTFS may already be overwritten, so the
// user must not be told that the volume is as it was.
class CommitFailure : public SimpleException {
public:
    explicit CommitFailure(std::string message_) : SimpleException(std::move(message_)) {}
};

// The commit, in this order: flush what was written so far (it must succeed, or nothing of the
// commit is written and a plain SimpleException says why); the directory clusters kept back;
// both FATs; the backup boot record and FSInfo; sector 0 last, each step ended by a flush that
// must succeed. Then reads back, from the medium rather than the cache, both FATs, the boot
// records, FSInfo and every directory cluster and fails loudly on any difference. Every failure
// from the first commit write on is a CommitFailure. Each step reports to `progress` (0 to 1)
// as it goes, the flushes and the read-back included.
// With `safety` (see convert/write/journal.h) the commit is first written to a journal when there is
// room for one, so that a run cut short can be finished by a later one; its `beforeClear` runs
// once the commit is on the medium (before the journal's mark is cleared, or after the
// read-back without a journal).
struct CommitSafety;
void CommitFat32(CVolumeDevice& device, std::span<const std::uint8_t, fat32::kSectorBytes> record,
                 std::span<const std::uint32_t> fat, StagedFat& directories, CommitSafety* safety = nullptr,
                 IProgressInfor* progress = nullptr, const WorkRates& rates = {});

// The read-back on its own (ReadBackSectors), in large pieces into one buffer, reporting to
// `progress` (0 to 1); `directories` maps each directory cluster to its ClusterChecksum.
// Throws SimpleException naming the first difference.
void VerifyWritten(CVolumeDevice& device, std::span<const std::uint8_t, fat32::kSectorBytes> record,
                   std::span<const std::uint32_t> fat, const std::map<std::uint32_t, std::uint64_t>& directories,
                   IProgressInfor* progress = nullptr);
