/*
 * Keeps the new volume's FAT in memory while its chains are laid out, moves cluster data on the
 * device and writes the finished table to both FAT copies. An NFat builds an empty table from the
 * boot record, and its chain methods then claim entries there, passing over held clusters where
 * they search for free ones. Cluster data goes to the device at once, but entries change only in
 * memory until FlushFatTable is given the table. That writer takes its sectors from
 * FatSectorBytes, which hands out the table's own memory where it can and otherwise encodes into a
 * scratch buffer.
 */
#include "fat/fat_table.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <cstring>

#include "platform/encoded.h"
#include "core/failure.h"
#include "core/progress.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "log/log.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// Writes one FAT copy from `start` on; false at the first failed piece.
bool WriteFatCopy(CVolumeDevice& device, std::span<const std::uint32_t> table, std::uint32_t start,
                  std::uint32_t count, std::vector<std::uint8_t>& scratch, const std::function<void(std::uint32_t)>& done)
{
    // A copy of 20000 sectors goes out as 8192, 8192 and 3616. `done` runs only after a piece was
    // written, so progress never counts a failed one.
    for (std::uint32_t at = 0; at < count;) {
        const std::uint32_t n = std::min(kFatPieceSectors, count - at);
        if (!device.WriteSectors(FatSectorBytes(table, at, n, scratch), start + at, n))
            return false;
        at += n;
        done(n);
    }
    return true;
}

}  // namespace

const std::uint8_t* FatSectorBytes(std::span<const std::uint32_t> table, std::uint64_t first, std::uint32_t count,
                                   std::vector<std::uint8_t>& scratch)
{
    // The result points into either `table` or `scratch`, so it is good only until one of them
    // changes or the next call reuses the scratch buffer.
    const std::uint64_t begin = first * kFatEntriesPerSector;
    const std::uint64_t end = begin + std::uint64_t {count} * kFatEntriesPerSector;
    if constexpr (std::endian::native == std::endian::little) {
        if (end <= table.size())
            return reinterpret_cast<const std::uint8_t*>(table.data() + begin);
    }
    const std::size_t bytes = std::size_t {count} * kSectorBytes;
    // The buffer only grows, so it may be longer than this request; the span below limits the
    // encoding to the bytes asked for.
    if (scratch.size() < bytes)
        scratch.resize(bytes);
    EncodeFatSectors(table, first, std::span<std::uint8_t>(scratch.data(), bytes));
    return scratch.data();
}

void EncodeFatSectors(std::span<const std::uint32_t> table, std::uint64_t first, std::span<std::uint8_t> out)
{
    const std::uint64_t begin = first * kFatEntriesPerSector;
    // The inner maximum keeps `stop` from falling below `begin` when the table ends before the
    // first sector asked for, where `stop - begin` would wrap. With 200 entries, sector 1 and room
    // for 1024 bytes, `begin` is 128 and `stop` 200: 72 entries are encoded and the other 736
    // bytes become zeros.
    const std::uint64_t stop = std::min<std::uint64_t>(begin + out.size() / 4, std::max<std::uint64_t>(begin, table.size()));
    ByteWriter w(out.data(), out.size());
    for (std::uint64_t e = begin; e < stop; ++e)
        w.u32(static_cast<std::size_t>((e - begin) * 4), table[e]);
    CheckEncoded(w, "a piece of the FAT");
    // A table shorter than the FAT (never the case for a table made for this layout) leaves
    // the rest of the FAT free.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>((stop - begin) * 4), out.end(), std::uint8_t {0});
}

FatTable MakeEmptyFatTable(std::span<const std::uint8_t, kSectorBytes> bootRecord)
{
    const BootGeometry g = ReadBootGeometry(bootRecord);
    static_assert(kFatFree == 0, "a FatTable starts all free");
    // The table covers the whole FAT size, which can reach past the last cluster of the data area,
    // so searches must stop at the cluster count too. The minimum of 2 keeps the two reserved
    // entries writable even for a FAT size of 0.
    FatTable table(std::max<std::size_t>(std::size_t {g.bytesPerSector} * g.fatSize / 4, 2));
    table[0] = kFatEntry0;
    table[1] = kFatEntry1;
    return table;
}

// `held` takes its size from `table`, which works because `table` is declared before it; members
// are initialised in declaration order.
NFat::NFat(std::span<const std::uint8_t, kSectorBytes> bootRecord, CVolumeDevice& device_)
    : table(MakeEmptyFatTable(bootRecord)), device(&device_), held(table.size())
{
    std::copy(bootRecord.begin(), bootRecord.end(), boot.begin());
    const BootGeometry g = ReadBootGeometry(boot);
    firstDataSector = g.FirstDataSector();
    clusterCount = g.ClusterCount();
    sectorsPerCluster = g.sectorsPerCluster;
    clusterBytes = sectorsPerCluster * g.bytesPerSector;
}

std::uint32_t NFat::GetClusterBytes()
{
    return clusterBytes;
}

std::uint32_t NFat::GetEntry(std::uint32_t cluster) const
{
    // Throws std::out_of_range for a cluster past the table.
    return table.at(cluster);
}

std::uint64_t NFat::LastCluster() const
{
    // The table has at least two entries, so the subtraction cannot wrap.
    return std::min<std::uint64_t>(std::uint64_t {clusterCount} + 1, table.size() - 1);
}

bool NFat::LinkRange(std::uint32_t first, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t c = first + i;
        if (!IsFree(c))
            return false;
        // Three clusters from 10 on become 10 to 11, 11 to 12 and 12 as the end. Nothing is undone
        // on failure, so the entry before the refused cluster already points at it.
        table[c] = i + 1 < count ? c + 1 : kFatEndOfChain;
    }
    return true;
}

std::uint64_t NFat::CountFree(std::uint32_t from) const
{
    std::uint64_t free = 0;
    // Held clusters count as free here, so FindFreeChain may be able to take fewer than this
    // number.
    for (std::uint64_t c = from; c <= std::uint64_t {clusterCount} + 1 && c < table.size(); ++c)
        free += table[c] == kFatFree ? 1 : 0;
    return free;
}

std::uint32_t NFat::FindFreeChain(std::uint32_t n, std::uint32_t* last)
{
    const std::uint64_t end = LastCluster();
    std::uint32_t first = 0;
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint64_t j = nextFree;
        while (j <= end && (table[j] != kFatFree || held.IsHeld(j)))
            ++j;
        // Clusters linked before the space ran out stay taken; the caller has to give up the table
        // or free them itself.
        if (j > end)
            ThrowFailure("cann't find free cluster.");
        nextFree = static_cast<std::uint32_t>(j);
        // 0 is never a data cluster, so it can stand for no cluster found yet.
        if (first == 0)
            first = nextFree;
        else
            table[previous] = nextFree;
        // Marking the cluster at once ends the chain properly at every step and makes the next
        // search, which starts at this same cluster, pass over it. With 5 and 7 free and 6 taken,
        // a chain of two from 5 is 5 to 7, and `nextFree` stays at 7.
        table[j] = kFatEndOfChain;
        previous = nextFree;
    }
    if (last)
        *last = previous;
    return first;
}

std::uint64_t NFat::ChainHeld(std::uint32_t from, std::uint32_t last)
{
    std::uint64_t n = 0;
    for (std::uint64_t c = from; c <= std::uint64_t {clusterCount} + 1 && c < table.size(); ++c) {
        if (!held.IsHeld(c))
            continue;
        held.Release(c, 1);
        // Whatever the held cluster's entry said before is overwritten. `last` must be the true
        // end of its chain, since its old link is lost as well: 9 with 20 and 22 held becomes 9,
        // 20, 22 and returns 2.
        table[last] = static_cast<std::uint32_t>(c);
        last = static_cast<std::uint32_t>(c);
        ++n;
    }
    table[last] = kFatEndOfChain;
    return n;
}

std::vector<std::uint32_t> NFat::AllocChain(std::uint32_t count)
{
    std::vector<std::uint32_t> chain;
    chain.reserve(count);
    std::uint32_t cluster = FindFreeChain(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        chain.push_back(cluster);
        // After the last cluster this reads the end mark, but the loop stops before using it. A
        // count of 0 gives an empty list.
        cluster = GetEntry(cluster);
    }
    return chain;
}

void NFat::WriteClusters(const void* buffer, std::uint32_t cluster, std::uint32_t count)
{
    // Cluster 2 is the first of the data area, so `cluster` must be at least 2. With data from
    // sector 2048 and 8 sectors a cluster, cluster 5 starts at 2048 + 3 * 8 = 2072.
    const std::uint32_t sector = (cluster - kFirstDataCluster) * sectorsPerCluster + firstDataSector;
    const std::uint32_t sectors = count * sectorsPerCluster;
    if (!device->WriteSectors(buffer, sector, sectors)) {
        LogError("WriteSector err, s:%u, n%u", sector, sectors);
        ThrowWriteFailure(*device, "a cluster", sector);
    }
}

std::int64_t NFat::ToFatCluster(std::uint64_t lcn)
{
    // With the same layout 256 clusters lie in front of the data area, so 300 becomes 46 and 100
    // becomes -154, hence the signed result. The division is exact only when the data area starts
    // on a cluster boundary.
    return std::int64_t {static_cast<std::uint32_t>(lcn)} - firstDataSector / sectorsPerCluster + kFirstDataCluster;
}

void NFat::CopyCluster(std::uint32_t source, std::uint32_t destination)
{
    CopyClusters(source, destination, 1);
}

void NFat::CopyClusters(std::uint32_t source, std::uint32_t destination, std::uint32_t count, std::uint64_t keepBytes)
{
    // The device's sectors, whatever the boot record says a sector is.
    const std::uint32_t copyBytes = sectorsPerCluster * std::uint32_t {kSectorBytes};
    // Clusters of 32 KiB go 128 to a pass. The minimum of 1 keeps the loop moving should a cluster
    // be larger than the buffer. Passes run upward, so a destination that overlaps the source must
    // lie below it.
    const std::uint32_t perPass = std::max<std::uint32_t>(1, kCopyBufferBytes / copyBytes);
    while (count > 0) {
        const std::uint32_t n = std::min(count, perPass);
        const std::uint64_t passBytes = std::uint64_t {n} * copyBytes;
        // For three clusters of 4096 bytes and 5000 bytes to keep, 10 sectors are read and bytes
        // 5000 to 12287 are written as zeros.
        const std::uint64_t keep = std::min(keepBytes, passBytes);
        const auto readSectors = static_cast<std::uint32_t>((keep + kSectorBytes - 1) / kSectorBytes);
        copyBuffer.resize(std::size_t {n} * copyBytes);
        const std::uint32_t from = source * sectorsPerCluster;
        const std::uint32_t to = destination * sectorsPerCluster;
        if (readSectors > 0 && !device->ReadSectors(copyBuffer.data(), from, readSectors)) {
            if (n > 1) {
                // Find the unreadable clusters one by one; only they become zeros.
                for (std::uint32_t i = 0; i < n; ++i) {
                    const std::uint64_t at = std::uint64_t {i} * copyBytes;
                    // A count of 1 cannot come back to this branch, so the recursion is one level
                    // deep. Keeping 5000 bytes of three 4096-byte clusters passes on 5000, 904 and
                    // 0. Each call also writes its cluster, which is why the pass then skips its
                    // own write.
                    CopyClusters(source + i, destination + i, 1, keep > at ? keep - at : 0);
                }
                source += n;
                destination += n;
                count -= n;
                keepBytes -= keep;
                continue;
            }
            LogError("ReadSector err, s:%u, n%u", from, sectorsPerCluster);
            // A failed read may have filled part of the buffer, so the whole cluster is cleared
            // and counted, even if fewer of its sectors were wanted.
            std::fill(copyBuffer.begin(), copyBuffer.end(), std::uint8_t {0});
            zeroFilledSectors += sectorsPerCluster;
        }
        // Past the kept bytes the data is not what NTFS holds: zeros.
        std::fill(copyBuffer.begin() + static_cast<std::ptrdiff_t>(keep), copyBuffer.end(), std::uint8_t {0});
        if (!device->WriteSectors(copyBuffer.data(), to, n * sectorsPerCluster)) {
            LogError("WriteSector err, s:%u, n%u", to, n * sectorsPerCluster);
            ThrowWriteFailure(*device, "file data", to);
        }
        source += n;
        destination += n;
        count -= n;
        keepBytes -= keep;
    }
}

bool FlushFatTable(std::span<const std::uint8_t, kSectorBytes> bootRecord, CVolumeDevice& device,
                   std::span<const std::uint32_t> table, IProgressInfor* progress)
{
    const BootGeometry g = ReadBootGeometry(bootRecord);
    const std::uint32_t start = g.reservedSectors;
    const std::uint32_t count = g.fatSize;
    if (count == 0)
        return false;
    std::vector<std::uint8_t> scratch;
    std::uint64_t written = 0;
    const auto done = [&](std::uint32_t n) {
        // Both copies add to one total, so the end of the first copy reports 0.5.
        written += n;
        if (progress)
            progress->SetFraction(static_cast<float>(static_cast<double>(written) / (2.0 * count)));
    };
    // Both copies must be whole: a volume whose FATs differ is one that checkers repair by
    // guessing. The first failure ends the writing; the device keeps its error.
    if (!WriteFatCopy(device, table, start, count, scratch, done)) {
        LogError("write fat table sector fail, start %u, count %u", start, count);
        return false;
    }
    // The second copy follows the first directly: with 32 reserved sectors and a FAT of 1000, they
    // start at 32 and 1032.
    if (!WriteFatCopy(device, table, start + count, count, scratch, done)) {
        LogError("write fat table sector fail, start %u, count %u", start + count, count);
        return false;
    }
    return true;
}
