#include "fat/cluster_bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/failure.h"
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
    bits = ZeroedBytes((std::uint64_t {bitCount} + 7) / 8);
    held = HeldClusters(bitCount);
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
    held.Hold(cluster);
}

void NBitmap::Release(std::uint64_t first, std::uint64_t count)
{
    held.Release(first, count);
}

void NBitmap::HoldInUse(std::span<const std::uint8_t> used, std::uint64_t usedBits)
{
    const std::uint64_t whole = std::min<std::uint64_t>(bitCount, std::min<std::uint64_t>(usedBits, used.size() * 8)) / 8;
    std::uint64_t i = 0;
    for (; i + 8 <= whole; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, used.data() + i, 8);
        std::memcpy(&b, bits.data() + i, 8);
        if ((a | b) != 0)  // otherwise the page of the held set stays untouched
            held.HoldWord(i * 8, a | b);
    }
    for (; i < whole; ++i)
        held.HoldByte(i * 8, static_cast<std::uint8_t>(used[i] | bits[i]));
    // Single bits from there: a cluster the other map does not cover counts as used.
    for (std::uint64_t c = whole * 8; c < bitCount; ++c) {
        const bool inUse = c >= usedBits || c / 8 >= used.size() || ((used[c / 8] >> (c % 8)) & 1) || TestBit(c);
        if (inUse)
            held.Hold(c);
    }
}

std::uint64_t NBitmap::NextUsedOrHeld(std::uint64_t from) const
{
    std::uint64_t c = from;
    while (c < bitCount) {
        if (c % 64 == 0 && c + 64 <= bitCount) {
            std::uint64_t word;
            std::memcpy(&word, bits.data() + c / 8, 8);
            word |= held.Word(c);
            if (word == 0) {
                c += 64;
                continue;
            }
        }
        if (TestBit(c) || IsHeld(c))
            return c;
        ++c;
    }
    return std::max<std::uint64_t>(from, bitCount);
}

bool NBitmap::IsHeld(std::uint64_t cluster) const
{
    return held.IsHeld(cluster);
}

bool NBitmap::AnyHeld(std::int64_t start) const
{
    return held.AnyHeld(start, ratio);
}

std::int64_t NBitmap::CountInUse(std::int64_t first, std::int64_t count) const
{
    std::int64_t used = 0;
    std::int64_t c = first;
    const std::int64_t end = first + count;
    // Whole bytes at a time where the range covers them; single bits at the edges.
    while (c < end) {
        if (c >= 0 && c % 8 == 0 && c + 8 <= end && c + 8 <= std::int64_t {bitCount}) {
            const std::uint8_t byte = bits[static_cast<std::size_t>(c / 8)];
            used += byte == 0 ? 0 : std::popcount(byte);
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
            ThrowFailure("cann't find free cluster.");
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
