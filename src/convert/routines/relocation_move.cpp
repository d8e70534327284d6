/*
 * Moves or copies a range of a file's clusters, addressed by VCN, to a new place on the volume.
 * The data passes through the bitmap's single move buffer: ReadRange fills it from the file's
 * runs, then WriteRange writes it out, so nothing else may use the buffer in between. A move frees
 * the source bits and rewrites the run list, while a copy leaves both alone and just marks the
 * destination used. Callers must split larger ranges to fit the buffer.
 */
#include "convert/routines/relocation_move.h"

#include <algorithm>
#include <cstring>

#include "convert/model/progress.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "log/log.h"

namespace {

std::uint64_t SectorsPerCluster(const NBitmap& bitmap)
{
    return bitmap.NtfsClusterBytes() / kSectorSize;
}

[[noreturn]] void ThrowMoveFault(const char* what)
{
    LogError("relocation: %s", what);
    ThrowFailure(std::string("Internal error while moving file data: ") + what);
}

// A failed bulk read is not fatal: the range is retried sector by sector, and the bitmap counts
// those filled with zeros.
void ReadPiece(NBitmap& bitmap, std::uint8_t* buffer, std::uint64_t sector, std::uint64_t sectors)
{
    if (bitmap.Device().ReadSectors(buffer, sector, sectors))
        return;
    LogError("ReadSector err, s:%llu, n%llu", static_cast<unsigned long long>(sector),
             static_cast<unsigned long long>(sectors));
    // Keep what can still be read: only the sectors that fail on their own become zeros.
    for (std::uint64_t s = 0; s < sectors; ++s) {
        std::uint8_t* at = buffer + s * kSectorSize;
        if (!bitmap.Device().ReadSectors(at, sector + s, 1)) {
            std::memset(at, 0, kSectorSize);
            bitmap.CountZeroFilled(1);
        }
    }
}

}  // namespace

std::uint64_t MoveBufferClusters(const NBitmap& bitmap)
{
    // A zero cluster size gives a capacity of 0, so ReadRange then refuses every non-empty range.
    return bitmap.NtfsClusterBytes() == 0 ? 0 : bitmap.MoveBufferBytes() / bitmap.NtfsClusterBytes();
}

void ReadRange(NBitmap& bitmap, const RunList& runs, std::uint64_t firstVcn, std::uint64_t count,
               std::uint64_t validBytes)
{
    if (count > MoveBufferClusters(bitmap))
        ThrowMoveFault("a move larger than the move buffer");
    const std::uint64_t spc = SectorsPerCluster(bitmap);
    const std::uint64_t end = firstVcn + count;
    std::uint64_t vcn = firstVcn;
    std::uint8_t* out = bitmap.MoveBuffer().data();
    for (std::size_t i = FindRun(runs, vcn); i < runs.size() && vcn < end; ++i) {
        const DataRun_Entry& run = runs[i];
        // A gap in the runs ends the loop early, and the check after it throws before anything is
        // written.
        if (vcn < run.startVcn)
            break;
        const std::uint64_t n = std::min(run.lastVcn + 1, end) - vcn;
        const auto lcn = static_cast<std::uint64_t>(run.lcn) + (vcn - run.startVcn);
        const std::uint64_t bytes = n * bitmap.NtfsClusterBytes();
        const std::uint64_t offset = vcn * bitmap.NtfsClusterBytes();
        // Bytes past the valid length are zeroed, not read. With 4096-byte clusters and 512-byte
        // sectors, VCN 2 and validBytes 9000 give offset 8192, keep 808 and 2 sectors; the memset
        // then clears from byte 808 on.
        const std::uint64_t keep = validBytes > offset ? std::min(bytes, validBytes - offset) : 0;
        const std::uint64_t sectors = (keep + kSectorSize - 1) / kSectorSize;
        if (sectors > 0)
            ReadPiece(bitmap, out, lcn * spc, sectors);
        std::memset(out + keep, 0, static_cast<std::size_t>(bytes - keep));
        out += bytes;
        vcn += n;
    }
    if (vcn != end)
        ThrowMoveFault("a move past the end of the file's runs");
}

void WriteRange(NBitmap& bitmap, std::uint64_t destination, std::uint64_t count)
{
    const std::uint64_t spc = SectorsPerCluster(bitmap);
    if (!bitmap.Device().WriteSectors(bitmap.MoveBuffer().data(), destination * spc, count * spc)) {
        LogError("WriteSector err, s:%llu, n%llu", static_cast<unsigned long long>(destination * spc),
                 static_cast<unsigned long long>(count * spc));
        ThrowWriteFailure(bitmap.Device(), "file data", destination * spc);
    }
}

void MoveRange(NBitmap& bitmap, RunList& runs, std::uint64_t firstVcn, std::uint64_t count, std::uint64_t destination,
               std::uint64_t validBytes)
{
    if (count == 0)
        return;
    const std::size_t first = SplitRunAt(runs, firstVcn);
    if (first == runs.size())
        ThrowMoveFault("a move outside the file's runs");
    const std::uint64_t end = firstVcn + count;
    // This split lies behind `first`, so that index stays valid. A range reaching the end of the
    // file has no run to split there.
    const std::size_t stop = end < RunListClusters(runs) ? SplitRunAt(runs, end) : runs.size();

    ReadRange(bitmap, runs, firstVcn, count, validBytes);
    // The source is already in the buffer, so the destination may overlap it. Clearing must come
    // before SetBits below, or shared clusters would end up marked free.
    for (std::size_t i = first; i < stop; ++i)
        bitmap.ClearBits(static_cast<std::uint64_t>(runs[i].lcn), runs[i].clusters);
    WriteRange(bitmap, destination, count);

    // One run now describes the whole range, and the other pieces are erased. Run indexes a caller
    // kept from before may no longer fit.
    runs[first].lcn = static_cast<std::int64_t>(destination);
    runs[first].clusters = count;
    runs[first].lastVcn = firstVcn + count - 1;
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(first) + 1, runs.begin() + static_cast<std::ptrdiff_t>(stop));
    bitmap.SetBits(destination, count);
    MergeAdjacentRuns(runs, first, first + 1);
}

void CopyRange(NBitmap& bitmap, const RunList& runs, std::uint64_t firstVcn, std::uint64_t count,
               std::uint64_t destination, std::uint64_t validBytes)
{
    if (count == 0)
        return;
    // The run list stays as it was, so the caller has to remember where the copy lies.
    ReadRange(bitmap, runs, firstVcn, count, validBytes);
    WriteRange(bitmap, destination, count);
    bitmap.SetBits(destination, count);
}
