#include "fat/cluster_bitmap.h"

#include <algorithm>
#include <bit>

#include "convert/progress.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/layout.h"
#include "log/log.h"

namespace {

constexpr std::uint32_t kMoveBufferBytes = 524288;

}  // namespace

NBitmap::NBitmap(CVolumeDevice& device_, const NtfsGeometry& volume_, std::uint32_t ratio_)
    : ratio(ratio_), device(&device_), volume(volume_)
{
    ntfsSectorsPerCluster = volume.sectorSize == 0 ? 0 : volume.clusterSize / volume.sectorSize;
    if (ntfsSectorsPerCluster != 0)
        bitCount = static_cast<std::uint32_t>(volume.totalSectors) / ntfsSectorsPerCluster;
    bits.assign((std::uint64_t {bitCount} + 7) / 8, 0);
    if (volume.clusterSize != 0)
        moveBuffer.resize(std::size_t {volume.clusterSize} * (kMoveBufferBytes / volume.clusterSize));
}

std::uint32_t NBitmap::GetClusterBytes()
{
    return volume.clusterSize * ratio;
}

bool NBitmap::TestBit(std::uint64_t cluster) const
{
    if (cluster >= bitCount)
        return true;
    return (bits[cluster / 8] >> (cluster % 8)) & 1;
}

void NBitmap::Mark(std::uint64_t first, std::uint64_t count, bool inUse)
{
    const std::uint64_t end = std::min<std::uint64_t>(first + count, bitCount);
    for (std::uint64_t c = first; c < end; ++c) {
        const auto mask = static_cast<std::uint8_t>(1u << (c % 8));
        if (inUse)
            bits[c / 8] |= mask;
        else
            bits[c / 8] &= static_cast<std::uint8_t>(~mask);
    }
}

void NBitmap::SetBit(std::uint64_t cluster) { Mark(cluster, 1, true); }
void NBitmap::ClearBit(std::uint64_t cluster) { Mark(cluster, 1, false); }
void NBitmap::SetBits(std::uint64_t first, std::uint64_t count) { Mark(first, count, true); }
void NBitmap::ClearBits(std::uint64_t first, std::uint64_t count) { Mark(first, count, false); }

void NBitmap::Hold(std::uint64_t cluster)
{
    if (cluster >= bitCount)
        return;  // never handed out anyway
    if (held.empty())
        held.assign(bits.size(), 0);
    held[cluster / 8] |= static_cast<std::uint8_t>(1u << (cluster % 8));
}

void NBitmap::Release(std::uint64_t first, std::uint64_t count)
{
    const std::uint64_t end = std::min<std::uint64_t>(first + count, held.size() * 8);
    for (std::uint64_t c = first; c < end; ++c)
        held[c / 8] &= static_cast<std::uint8_t>(~(1u << (c % 8)));
}

bool NBitmap::IsHeld(std::uint64_t cluster) const
{
    return cluster / 8 < held.size() && (held[cluster / 8] >> (cluster % 8)) & 1;
}

bool NBitmap::AnyHeld(std::int64_t start) const
{
    if (held.empty())
        return false;
    for (std::int64_t c = std::max<std::int64_t>(start, 0); c < start + std::int64_t {ratio}; ++c) {
        if (IsHeld(static_cast<std::uint64_t>(c)))
            return true;
    }
    return false;
}

std::int64_t NBitmap::CountInUse(std::int64_t first, std::int64_t count) const
{
    std::int64_t used = 0;
    std::int64_t c = first;
    const std::int64_t end = first + count;
    // Whole bytes at a time where the range covers them; single bits at the edges.
    while (c < end) {
        if (c >= 0 && c % 8 == 0 && c + 8 <= end && c + 8 <= std::int64_t {bitCount}) {
            used += std::popcount(bits[static_cast<std::size_t>(c / 8)]);
            c += 8;
        } else {
            used += (c < 0 || TestBit(static_cast<std::uint64_t>(c))) ? 1 : 0;
            ++c;
        }
    }
    return used;
}

std::int64_t NBitmap::GroupStart(std::int64_t x) const
{
    // C's remainder keeps the sign of the difference, so x in front of dataStart moves up.
    return x - (x - std::int64_t {dataStart}) % std::int64_t {ratio};
}

std::uint64_t NBitmap::FindFreeGroup()
{
    const std::int64_t limit = std::int64_t {lastCluster} - ratio + 1;
    for (std::int64_t s = GroupStart(cursor); s <= limit; s += ratio) {
        if (reservedStart != kNoReserved && s == std::int64_t {reservedStart})
            continue;
        if (CountInUse(s, ratio) == 0 && !AnyHeld(s)) {
            cursor = static_cast<std::uint32_t>(s);
            return static_cast<std::uint64_t>(s);
        }
    }
    return kNone;
}

std::uint64_t NBitmap::FindPartlyUsedGroup()
{
    const std::int64_t limit = std::int64_t {lastCluster} - ratio + 1;
    for (std::int64_t s = GroupStart(cursor); s <= limit; s += ratio) {
        const std::int64_t used = CountInUse(s, ratio);
        if (used == 0 || used == std::int64_t {ratio})
            continue;
        for (std::int64_t m = s; m < s + ratio; ++m) {
            if (m >= 0 && !TestBit(static_cast<std::uint64_t>(m)) && !IsHeld(static_cast<std::uint64_t>(m))) {
                cursor = static_cast<std::uint32_t>(s);
                return static_cast<std::uint64_t>(m);
            }
        }
    }
    return kNone;
}

bool NBitmap::IsRangeInDataArea(std::int64_t first, std::int32_t count) const
{
    if (count <= 0)
        return true;
    const std::int64_t last = first + count - 1;
    if (first < std::int64_t {dataStart} || last > std::int64_t {lastCluster})
        return false;
    if (reservedStart == kNoReserved)
        return true;
    const std::int64_t reserved = reservedStart;
    return last < reserved || first >= reserved + ratio;
}

bool NBitmap::IsGroupFull(std::int64_t x) const
{
    return CountInUse(GroupStart(x), ratio) == std::int64_t {ratio};
}

std::int64_t NBitmap::ToFatCluster(std::uint64_t lcn)
{
    return (static_cast<std::uint32_t>(lcn) - dataStart) / ratio + fat32::kFirstDataCluster;
}

std::vector<std::uint32_t> NBitmap::AllocChain(std::uint32_t count)
{
    std::vector<std::uint32_t> chain(count);
    for (auto& cluster : chain) {
        const std::uint64_t group = FindFreeGroup();
        if (group == kNone)
            throw SimpleException("cann't find free cluster.", 1);
        cluster = static_cast<std::uint32_t>(ToFatCluster(group));
        SetBits(group, ratio);
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        fatTable.at(chain[i]) = fat32::kFatEndOfChain;
        if (i > 0)
            fatTable.at(chain[i - 1]) = chain[i];
    }
    return chain;
}

void NBitmap::WriteClusters(const void* buffer, std::uint32_t cluster, std::uint32_t count)
{
    const std::uint32_t sector = ntfsSectorsPerCluster * (ratio * (cluster - fat32::kFirstDataCluster) + dataStart);
    const std::uint32_t sectors = ntfsSectorsPerCluster * ratio * count;
    if (!device->WriteSectors(buffer, sector, sectors)) {
        LogError("WriteSector err, s:%u, n%u", sector, sectors);
        ThrowWriteFailure(*device, "a cluster", sector);
    }
}
