/*
 * Sums the sectors an NTFS volume's state rests on and later finds the first piece that no longer
 * matches. NtfsStateRuns gathers the runs, MergeRuns puts them in order, and SumState cuts them
 * into pieces with a CRC-64 each. EncodeStatePieces and DecodeStatePieces carry the pieces to
 * bytes and back, and FirstChangedPiece sums them again from the device. Summing and checking both
 * go through SumPiece, so both need the same `skip` list, sorted and merged: another list gives
 * other sums for an unchanged volume.
 */
#include "convert/write/volume_state.h"

#include <algorithm>

#include "convert/write/crc64.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/layout.h"
#include "log/log.h"
#include "ntfs/attr_base.h"
#include "ntfs/file_record.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/encoded.h"
#include "platform/le.h"

using fat32::kSectorBytes;

namespace {

constexpr std::uint64_t kRecordMftMirr = 1;
// $LogFile's two restart pages: what a system that mounts the volume rewrites first.
constexpr std::uint64_t kRestartAreaBytes = 8192;

// The first `bytes` of the unnamed $DATA of system file `number` as sector runs (all of it for ~0).
void AddDataRuns(CNTFSVolume& volume, std::uint64_t number, std::uint64_t bytes, std::vector<StateRun>& into)
{
    CFileRecord record(&volume);
    record.attrMask = ntfs::kMaskMft;
    // A file that cannot be parsed costs only its own runs: the caller goes on with the next one.
    if (!record.ParseFileRecord(number) || !record.ParseAttrs()) {
        LogWarning("system file %llu cannot be read for the volume's state", static_cast<unsigned long long>(number));
        return;
    }
    auto* data = dynamic_cast<CAttrNonResident*>(record.FindUnnamedData());
    if (!data || !data->IsDataRunOK())
        return;  // resident data lives in the record, which the $MFT's sums hold
    // Turns clusters into 512-byte sectors: with 4096-byte clusters spc is 8, so 5 clusters at
    // cluster 100 become 40 sectors from sector 800.
    const std::uint64_t spc = std::max<std::uint64_t>(volume.clusterSize / kSectorBytes, 1);
    std::uint64_t left = (bytes + kSectorBytes - 1) / kSectorBytes;
    for (DataRun_Entry* run : data->runs) {
        if (left == 0)
            break;
        // A sparse run has no clusters on the disk, so there is nothing to sum.
        if (run->lcn == kSparseLcn || run->lcn < 0)
            continue;
        // The last run taken is cut to what is still wanted: with 16 sectors left, a run of 40
        // gives its first 16.
        const std::uint64_t n = std::min(left, run->clusters * spc);
        into.push_back({static_cast<std::uint64_t>(run->lcn) * spc, n});
        left -= n;
    }
}

// Whether `sector` lies in `skip`, for ascending sectors: `at` follows the calls along.
bool Skipped(const std::vector<StateRun>& skip, std::size_t& at, std::uint64_t sector)
{
    // Runs that end at or before `sector` are behind for good, since `at` never moves back. A run
    // {10, 5} covers 10 to 14 and is passed at sector 15.
    while (at < skip.size() && skip[at].start + skip[at].count <= sector)
        ++at;
    return at < skip.size() && skip[at].start <= sector;
}

// The piece's sum over the sectors the run does not write; false when it cannot be read.
bool SumPiece(CVolumeDevice& device, std::uint64_t start, std::uint32_t count, const std::vector<StateRun>& skip,
              std::vector<std::uint8_t>& buffer, std::uint64_t& sum)
{
    // Reads the whole piece, skipped sectors included, so one unreadable sector fails it even if
    // it would not count. `buffer` must hold `count` sectors.
    if (!device.ReadSectors(buffer.data(), start, count))
        return false;
    // Each piece looks its first sector up afresh: pieces come in any order.
    std::size_t at = static_cast<std::size_t>(
        std::upper_bound(skip.begin(), skip.end(), start, [](std::uint64_t s, const StateRun& r) { return s < r.start; }) -
        skip.begin());
    // upper_bound finds the first run that starts after `start`, but the one before may still
    // reach into the piece. With runs at 10 and 50 and `start` 20 it finds index 1, and the search
    // begins at 0.
    at = at > 0 ? at - 1 : 0;
    Crc64 crc;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A skipped sector is left out of the sum rather than counted as zeros, so the run may
        // write anything there without changing it.
        if (!Skipped(skip, at, start + i))
            crc.Update(buffer.data() + std::size_t {i} * kSectorBytes, kSectorBytes);
    }
    sum = crc.Value();
    return true;
}

}  // namespace

std::vector<StateRun> MergeRuns(std::vector<StateRun> runs)
{
    std::erase_if(runs, [](const StateRun& r) { return r.count == 0; });
    std::sort(runs.begin(), runs.end(), [](const StateRun& a, const StateRun& b) { return a.start < b.start; });
    std::vector<StateRun> merged;
    for (const StateRun& r : runs) {
        // Touching runs join as well as overlapping ones: {0, 8} and {8, 4} become {0, 12}. The
        // max keeps a run that encloses the next: {0, 20} stays as it is after {5, 3}.
        if (!merged.empty() && r.start <= merged.back().start + merged.back().count)
            merged.back().count = std::max(merged.back().count, r.start + r.count - merged.back().start);
        else
            merged.push_back(r);
    }
    return merged;
}

std::vector<StateRun> NtfsStateRuns(CNTFSVolume& volume, std::uint64_t volumeSectors)
{
    std::vector<StateRun> runs;
    if (!volume.IsRecognised())
        return runs;
    runs.push_back({0, 1});
    // The copy of the boot sector: the volume's last sector, or the one after its end.
    const std::uint64_t ntfsSectors = volume.totalSectors * std::max<std::uint64_t>(volume.sectorSize / kSectorBytes, 1);
    // Both places are listed; if the volume ends at ntfsSectors, the clipping below empties this
    // one and MergeRuns drops it.
    runs.push_back({ntfsSectors, 1});
    if (ntfsSectors > 0)
        runs.push_back({ntfsSectors - 1, 1});
    AddDataRuns(volume, ntfs::kRecordMft, ~std::uint64_t {0}, runs);
    AddDataRuns(volume, kRecordMftMirr, ~std::uint64_t {0}, runs);
    AddDataRuns(volume, ntfs::kRecordBitmap, ~std::uint64_t {0}, runs);
    AddDataRuns(volume, ntfs::kRecordLogFile, kRestartAreaBytes, runs);
    for (StateRun& r : runs) {
        // The start is clipped first so that the subtraction cannot wrap. On 1000 sectors {990,
        // 20} becomes {990, 10}, and {1000, 1} becomes empty.
        r.start = std::min(r.start, volumeSectors);
        r.count = std::min(r.count, volumeSectors - r.start);
    }
    return MergeRuns(std::move(runs));
}

std::vector<StatePiece> SumState(CVolumeDevice& device, const std::vector<StateRun>& runs,
                                 const std::vector<StateRun>& skip)
{
    std::vector<StatePiece> pieces;
    std::vector<std::uint8_t> buffer(std::size_t {kStatePieceSectors} * kSectorBytes);
    for (const StateRun& run : runs) {
        for (std::uint64_t done = 0; done < run.count;) {
            // A piece never spans two runs, and the last of a run may be short: 300 sectors give
            // pieces of 128, 128 and 44.
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kStatePieceSectors, run.count - done));
            StatePiece piece {run.start + done, n, 0};
            if (!SumPiece(device, piece.start, n, skip, buffer, piece.sum))
                ThrowReadFailure(device, piece.start);
            pieces.push_back(piece);
            done += n;
        }
    }
    return pieces;
}

std::optional<StatePiece> FirstChangedPiece(CVolumeDevice& device, std::span<const StatePiece> pieces,
                                            const std::vector<StateRun>& skip)
{
    std::vector<std::uint8_t> buffer(std::size_t {kStatePieceSectors} * kSectorBytes);
    for (const StatePiece& piece : pieces) {
        std::uint64_t sum = 0;
        // The order of the tests matters: the count must fit the buffer before anything is read,
        // the start must lie on the device before it is subtracted, and `sum` means something only
        // after a successful read.
        if (piece.count > kStatePieceSectors || piece.start >= device.GetSectorCount() ||
            piece.count > device.GetSectorCount() - piece.start ||
            !SumPiece(device, piece.start, piece.count, skip, buffer, sum) || sum != piece.sum)
            return piece;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> EncodeStatePieces(std::span<const StatePiece> pieces)
{
    // Zero-filled, so the four bytes at offset 12 of each record, which nothing below writes, stay
    // 0.
    std::vector<std::uint8_t> bytes(pieces.size() * kStatePieceBytes, 0);
    ByteWriter w(bytes.data(), bytes.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        w.u64(i * kStatePieceBytes, pieces[i].start);
        w.u32(i * kStatePieceBytes + 8, pieces[i].count);
        w.u64(i * kStatePieceBytes + 16, pieces[i].sum);
    }
    CheckEncoded(w, "the checksums of the volume's state");
    return bytes;
}

std::optional<std::vector<StatePiece>> DecodeStatePieces(std::span<const std::uint8_t> bytes, std::uint64_t count)
{
    // Dividing the size, not multiplying `count`, keeps a huge count from overflowing past the
    // test. Three records need 72 bytes.
    if (count > bytes.size() / kStatePieceBytes)
        return std::nullopt;
    ByteView v(bytes.data(), bytes.size());
    std::vector<StatePiece> pieces;
    pieces.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < count; ++i)
        pieces.push_back({v.u64(i * kStatePieceBytes), v.u32(i * kStatePieceBytes + 8), v.u64(i * kStatePieceBytes + 16)});
    return pieces;
}
