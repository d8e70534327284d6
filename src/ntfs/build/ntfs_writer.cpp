// WriteNtfsMetadata and VerifyNtfsMetadata: the order of the writes in one place. Nothing
// here is reachable from the FAT volume or from the NTFS boot sector until the caller's
// commit, so a process that dies at any line leaves FAT whole.
#include <algorithm>

#include "core/failure.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "ntfs/build/attribute_definitions.h"
#include "ntfs/build/boot_sector.h"
#include "ntfs/build/log_file.h"
#include "ntfs/build/node_records.h"
#include "ntfs/build/record_helpers.h"
#include "ntfs/build/run_stream_writer.h"
#include "ntfs/build/security_descriptors.h"
#include "ntfs/build/system_records.h"
#include "ntfs/layout.h"
#include "platform/crc64.h"

namespace {

// Records built and written at a time.
constexpr std::size_t kRecordsPerPiece = 1024;

// Bit 0 is the lowest bit of byte 0, and bits already set stay set. Setting 14 bits from 5 marks
// bits 5 to 7 singly, fills byte 1 with 0xFF, then marks bits 16 to 18. A count of 0 changes
// nothing; the range must lie inside the bitmap.
void SetBits(std::vector<std::uint8_t>& bitmap, std::uint64_t first, std::uint64_t count)
{
    std::uint64_t bit = first;
    const std::uint64_t end = first + count;
    // Bit by bit to a byte boundary, whole bytes, then the last bits: a volume's data runs
    // are gigabytes long.
    for (; bit < end && bit % 8 != 0; ++bit)
        bitmap[bit / 8] = static_cast<std::uint8_t>(bitmap[bit / 8] | (1u << (bit % 8)));
    if (end - bit >= 8) {
        const std::uint64_t bytes = (end - bit) / 8;
        std::fill_n(bitmap.begin() + static_cast<std::ptrdiff_t>(bit / 8), bytes, std::uint8_t {0xFF});
        bit += bytes * 8;
    }
    for (; bit < end; ++bit)
        bitmap[bit / 8] = static_cast<std::uint8_t>(bitmap[bit / 8] | (1u << (bit % 8)));
}

// An empty list marks nothing, so callers can pass the runs of a bitmap or attribute list that is
// resident without asking first.
void MarkRuns(std::vector<std::uint8_t>& bitmap, std::span<const NtfsRun> runs)
{
    for (const NtfsRun& run : runs)
        SetBits(bitmap, run.lcn, run.clusters);
}

// $Bitmap: $Boot, every piece of new metadata and every file's data in use; the bits past
// the last cluster set too, so no reader takes them for free clusters.
std::vector<std::uint8_t> VolumeBitmap(const NtfsPlan& p)
{
    std::vector<std::uint8_t> bitmap(p.bitmapBytes, 0);
    // $Boot has no run list in the plan, as its place at cluster 0 is fixed, so it is marked by
    // itself.
    SetBits(bitmap, 0, ntfs::kBootRegionBytes / p.clusterBytes);
    for (const auto* runs : {&p.mft, &p.mftBitmap, &p.mftMirr, &p.logFile, &p.attrDef, &p.bitmap, &p.secureSds,
                             &p.upcaseRuns})
        MarkRuns(bitmap, *runs);
    for (const auto& [node, folder] : p.large) {
        MarkRuns(bitmap, folder.allocation);
        MarkRuns(bitmap, folder.bitmapRuns);
    }
    for (const auto& [node, split] : p.split)
        MarkRuns(bitmap, split.listRuns);
    for (const NtfsBuildNode& node : p.input.nodes)
        MarkRuns(bitmap, node.runs);
    // Marked in use so that nothing is later allocated on them.
    MarkRuns(bitmap, p.input.badClusters);
    // With 12500 clusters and 1568 bytes, this sets bits 12500 to 12543.
    SetBits(bitmap, p.clusters, p.bitmapBytes * 8 - p.clusters);
    return bitmap;
}

// $MFT's $BITMAP: the records in use are all below the first free one, except the
// reserved 16 to 23.
std::vector<std::uint8_t> RecordBitmap(const NtfsPlan& p, std::uint64_t usedRecords)
{
    std::vector<std::uint8_t> bitmap(p.mftBitmapBytes, 0);
    SetBits(bitmap, 0, 16);
    // The count is the end minus the start, so `usedRecords` must not be below kRecordQuota or it
    // would wrap.
    SetBits(bitmap, ntfs::kRecordQuota, usedRecords - ntfs::kRecordQuota);
    return bitmap;
}

// The number of the first free record, before the rounding to whole clusters in `p.records`. If
// extension records start at 126 and two split files have 3 and 2 pieces, it is 131.
std::uint64_t RecordsInUse(const NtfsPlan& p)
{
    std::uint64_t used = p.firstExtensionRecord;
    for (const auto& [node, split] : p.split)
        used += split.pieceRun.size();
    return used;
}

// The total for the progress display, in whole clusters. It must list the same runs that
// WriteNtfsMetadata writes; $Boot is missing because it is not written there.
std::uint64_t PlannedBytes(const NtfsPlan& p)
{
    std::uint64_t clusters = 0;
    for (const auto* runs : {&p.mft, &p.mftBitmap, &p.mftMirr, &p.logFile, &p.attrDef, &p.bitmap, &p.secureSds,
                             &p.upcaseRuns})
        clusters += ClustersOf(*runs);
    for (const auto& [node, folder] : p.large)
        clusters += ClustersOf(folder.allocation) + ClustersOf(folder.bitmapRuns);
    for (const auto& [node, split] : p.split)
        clusters += ClustersOf(split.listRuns);
    return clusters * p.clusterBytes;
}

// For pieces held complete in memory. $LogFile, $Secure and $MFT are produced in parts and drive a
// RunStreamWriter themselves.
void WriteWhole(CVolumeDevice& device, const NtfsPlan& p, std::span<const NtfsRun> runs, const char* what,
                std::span<const std::uint8_t> bytes, WriteProgress& progress)
{
    RunStreamWriter out(device, p, runs, what, progress);
    out.Write(bytes);
    out.Finish();
}

[[noreturn]] void RecordDoesNotFit(std::uint64_t record)
{
    ThrowFailure("The NTFS file record " + std::to_string(record) + " could not be built as planned.");
}

// Every record of $MFT in order, a folder's index blocks written as its record is built.
void WriteRecords(CVolumeDevice& device, const NtfsPlan& p, WriteProgress& progress,
                  std::vector<std::uint8_t>& mirror)
{
    RunStreamWriter mft(device, p, p.mft, "the NTFS file table", progress);
    // Reused for each piece, so from the second one on a builder receives a span that still holds
    // an earlier record's bytes.
    std::vector<std::uint8_t> piece(kRecordsPerPiece * ntfs::kRecordBytes);
    const std::uint64_t nodes = p.input.nodes.size();
    // Kept outside the loops because the extension records of one file may continue from one piece
    // into the next.
    auto split = p.split.begin();
    std::size_t splitPiece = 0;
    for (std::uint64_t first = 0; first < p.records; first += kRecordsPerPiece) {
        // The last piece may be shorter: 2500 records go out as 1024, 1024 and 452.
        const std::uint64_t count = std::min<std::uint64_t>(kRecordsPerPiece, p.records - first);
        for (std::uint64_t r = first; r < first + count; ++r) {
            std::span<std::uint8_t> record(piece.data() + (r - first) * ntfs::kRecordBytes, ntfs::kRecordBytes);
            const auto number = static_cast<std::uint32_t>(r);
            bool built;
            // The order of the branches matters. The root's record lies among the system files'
            // and must be caught before their branch, and the extension branch relies on every
            // lower record having been handled already.
            if (r == ntfs::kRecordRoot || (r >= ntfs::kFirstBuiltRecord && r < p.firstExtensionRecord)) {
                // The reverse of NodeRecord: record 5 is node 0, record 27 is node 1.
                const auto node = static_cast<std::uint32_t>(r == ntfs::kRecordRoot ? 0 : r - 26);
                FolderBlocks outside;
                built = node < nodes && BuildNodeRecord(p, node, record, outside);
                if (built && !outside.blocks.empty()) {
                    // `at` throws if index blocks come back for a folder the plan did not list as
                    // large.
                    const LargeFolder& folder = p.large.at(node);
                    WriteWhole(device, p, folder.allocation, "a folder's index", outside.blocks, progress);
                    if (!folder.residentBitmap)
                        WriteWhole(device, p, folder.bitmapRuns, "a folder's index bitmap", outside.bitmap, progress);
                }
                if (built && !outside.attributeList.empty())
                    WriteWhole(device, p, p.split.at(node).listRuns, "a file's attribute list", outside.attributeList,
                               progress);
            } else if (r < ntfs::kFirstBuiltRecord) {
                built = BuildSystemRecord(p, number, record);
            } else if (split != p.split.end()) {
                // Consumes the pieces in the order PlanNtfs numbered them: with files of 3 and 2
                // pieces, the first three records are pieces 0 to 2 of the first file, and the
                // fourth is piece 0 of the second.
                built = BuildExtensionRecord(p, split->first, splitPiece, record);
                if (++splitPiece == split->second.pieceRun.size()) {
                    ++split;
                    splitPiece = 0;
                }
            } else {
                // What remains up to `p.records` is the padding that fills $MFT's last cluster.
                built = BuildFreeRecord(number, record);
            }
            if (!built)
                RecordDoesNotFit(r);
        }
        // Copied now because the next round overwrites the buffer. $MFTMirr then gets the very
        // bytes written to $MFT rather than records built a second time.
        if (first == 0)
            mirror.assign(piece.begin(), piece.begin() + ntfs::kMirroredRecords * ntfs::kRecordBytes);
        mft.Write(std::span(piece.data(), count * ntfs::kRecordBytes));
    }
    mft.Finish();
}

}  // namespace

void WriteNtfsMetadata(const NtfsPlan& plan, CVolumeDevice& device, IProgressInfor* progress)
{
    const NtfsPlan& p = plan;
    // Drops the pieces of an earlier run on the same plan, so VerifyNtfsMetadata does not compare
    // against outdated checksums.
    p.written.clear();
    WriteProgress counted(progress, PlannedBytes(p));

    WriteWhole(device, p, p.upcaseRuns, "$UpCase", p.upcase.Bytes(), counted);
    WriteWhole(device, p, p.attrDef, "$AttrDef", AttributeDefinitionTable(), counted);
    {
        RunStreamWriter log(device, p, p.logFile, "$LogFile", counted);
        log.Fill(kEmptyLogByte, p.logBytes);
        log.Finish();
    }
    {
        const std::vector<std::uint8_t> entry = SecurityStreamEntry();
        RunStreamWriter sds(device, p, p.secureSds, "$Secure", counted);
        sds.Write(entry);
        // Zeros up to kSdsMirrorOffset, so that the second copy of the entry starts exactly there.
        // The entry must not be longer than that offset, or the subtraction would wrap.
        sds.Fill(0, kSdsMirrorOffset - entry.size());
        sds.Write(entry);
        sds.Finish();
    }
    // Uses the records in use, not `p.records`, so the padding records at the end show as free.
    WriteWhole(device, p, p.mftBitmap, "the NTFS file table's bitmap", RecordBitmap(p, RecordsInUse(p)), counted);
    WriteWhole(device, p, p.bitmap, "$Bitmap", VolumeBitmap(p), counted);
    std::vector<std::uint8_t> mirror;
    WriteRecords(device, p, counted, mirror);
    // Has to follow WriteRecords, which fills `mirror`.
    WriteWhole(device, p, p.mftMirr, "$MFTMirr", mirror, counted);
    if (progress)
        progress->SetFraction(1.0f);
}

// Works from the list WriteNtfsMetadata left in `written`, so that must have run on this same plan
// first. It stops at the first piece that cannot be read or whose checksum differs.
void VerifyNtfsMetadata(const NtfsPlan& plan, CVolumeDevice& device, IProgressInfor* progress)
{
    std::uint64_t total = 0;
    for (const WrittenPiece& piece : plan.written)
        total += piece.sectors;
    std::uint64_t done = 0;
    std::vector<std::uint8_t> buffer;
    for (const WrittenPiece& piece : plan.written) {
        buffer.resize(piece.sectors * 512);
        if (!device.ReadBackSectors(buffer.data(), piece.sector, piece.sectors))
            ThrowReadFailure(device, piece.sector, "The new NTFS metadata cannot be checked.");
        if (Crc64Of(buffer.data(), buffer.size()) != piece.crc)
            ThrowReadBackMismatch("the NTFS metadata at sector " + std::to_string(piece.sector));
        done += piece.sectors;
        // The test of `total` keeps the division from having a zero divisor.
        if (progress && total)
            progress->SetFraction(static_cast<float>(static_cast<double>(done) / static_cast<double>(total)));
    }
}

// `front()` needs both run lists to be non-empty, which PlanNtfs ensures before it hands out a
// plan. The boot sector gets just the first cluster of $MFT; the rest of its runs are found
// through the table's own first records, hence the planner's demand on the first run.
std::array<std::uint8_t, 512> NtfsBootSector(const NtfsPlan& plan)
{
    BootSectorFields f;
    f.volumeSectors = plan.input.volumeSectors;
    f.clusterBytes = plan.clusterBytes;
    f.sectorsPerTrack = plan.input.sectorsPerTrack;
    f.heads = plan.input.heads;
    f.hiddenSectors = plan.input.hiddenSectors;
    f.mftLcn = plan.mft.front().lcn;
    f.mftMirrLcn = plan.mftMirr.front().lcn;
    f.serial = plan.input.serial;
    return EncodeBootSector(f);
}

// PlanNtfs refuses volumes under 2 sectors, so this does not wrap. For 100000 sectors it is sector
// 99999, which the plan kept outside the NTFS clusters.
std::uint64_t NtfsBackupBootSector(const NtfsPlan& plan)
{
    return plan.input.volumeSectors - 1;
}
