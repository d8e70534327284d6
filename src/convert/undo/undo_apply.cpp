// The undo: a FAT32 volume that keeps NTFSUNDO.BIN back to the NTFS volume it was.
//
// What the undo reads and what it writes never meet: it reads the undo file's header and
// payload and the present place of moved file data, all in FAT32's data area in clusters NTFS
// does not use; it writes the saved sectors and the moved data back in front of FAT cluster 3
// (the boot area, the FATs and the root's first cluster). So every source stays whole to the
// end, and doing a step twice writes the same bytes twice.
//
// The order, each step on the medium before the next begins:
//   1. the checks: the header, the payload's checksum, and the FAT32 volume as the conversion
//      left it (both FATs and every directory cluster against the checksums the file keeps);
//      a refusal writes nothing;
//   2. the mark, in sector 15 (which FAT32 does not use and NTFS reads only to start a
//      system): it names the undo file's header. From here on the FAT32 structures may go, and
//      a later run finds the undo file through the mark instead;
//   3. the moved file data back to where NTFS has it, then the saved sectors, sector 0 (the
//      NTFS boot sector) last of them, each piece's old bytes kept in the scratch first (see
//      undo_scratch.h: a write torn within a sector is then told from a later one); flushed,
//      then read back past the cache and compared;
//   4. the partition type back to NTFS;
//   5. sector 15 gets back what NTFS had there: the mark is gone, the last write.
// A cut before 2 leaves the FAT32 volume as it was. A cut from 2 on leaves the mark, and the
// next `undo` goes through 3 to 5 again from the undo file the mark names.
#include "convert/undo/undo.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "convert/write/journal.h"
#include "convert/write/journal_finish.h"
#include "convert/undo/undo_check.h"
#include "convert/undo/undo_drop_record.h"
#include "convert/undo/undo_format.h"
#include "convert/undo/undo_load.h"
#include "convert/undo/undo_scratch.h"
#include "device/partition_table.h"
#include "device/volume_device.h"
#include "log/log.h"

using namespace fat32;

namespace {

constexpr std::uint32_t kPieceSectors = 2048;
static_assert(kMaxScratchSectors == 1 + kPieceSectors, "the scratch holds one piece of the undo's writes");
constexpr const char* kCancelled = "The undo was cancelled; nothing was written.";

// Once the mark is down a failure leaves a volume that is neither: only another run mends it.
[[noreturn]] void FailUnderWay(const std::string& what, const CVolumeDevice& device)
{
    LogError("undo: %s: %s", what.c_str(), device.LastErrorText().c_str());
    ThrowFailure(what + ": " + device.LastErrorText() + ".\nThe undo is not finished: run quorvex-cli undo on this volume "
                                                "again to finish it. Do not write to the volume until then.");
}

// One write of the undo: `count` sectors to `target`, whose bytes `source(into, first, n)` gives.
struct Restore {
    std::uint64_t target = 0;
    std::uint64_t count = 0;
    std::function<bool(std::uint8_t* into, std::uint64_t first, std::uint64_t n)> source;
};

// The writes of step 3 in their order; the mark's sector is left for step 5.
std::vector<Restore> PlanRestores(CVolumeDevice& device, const LoadedUndo& undo, Restore* clear)
{
    std::vector<Restore> restores, last;
    for (const MovedRun& m : undo.tables.moved) {
        restores.push_back({m.from, m.count, [&device, m](std::uint8_t* into, std::uint64_t first, std::uint64_t n) {
                                return device.ReadSectors(into, m.to + first, n);
                            }});
    }
    std::uint64_t logical = undo.tables.DataStart() / kSectorBytes;
    for (const SavedExtent& e : undo.tables.saved) {
        const std::uint64_t at = logical;
        auto from = [&device, &undo, at](std::uint64_t offset) {
            return [&device, &undo, at, offset](std::uint8_t* into, std::uint64_t first, std::uint64_t n) {
                return ReadPayloadSectors(device, undo.header.runs, at + offset + first, n, into);
            };
        };
        // Split around sector 0 (written last of step 3) and the mark (step 5).
        for (std::uint64_t s = e.target; s < e.target + e.count;) {
            if (s == 0) {
                last.push_back({0, 1, from(0)});
                ++s;
                continue;
            }
            if (s == kJournalMarkSector) {
                *clear = {s, 1, from(s - e.target)};
                ++s;
                continue;
            }
            std::uint64_t end = e.target + e.count;
            if (s < kJournalMarkSector)
                end = std::min<std::uint64_t>(end, kJournalMarkSector);
            restores.push_back({s, end - s, from(s - e.target)});
            s = end;
        }
        logical += e.count;
    }
    restores.insert(restores.end(), last.begin(), last.end());
    return restores;
}

// With a scratch, each piece's old bytes are kept there and flushed before the piece is
// written, and the piece is flushed and read back before the next is kept: a write reported
// done that was not (or only in part) stops the run while the scratch still holds its old bytes.
void WriteRestore(CVolumeDevice& device, const Restore& r, std::vector<std::uint8_t>& buffer,
                  const std::optional<UndoScratch>& scratch)
{
    const std::uint64_t piece = scratch ? std::min<std::uint64_t>(kPieceSectors, scratch->sectors - 1) : kPieceSectors;
    std::vector<std::uint8_t> back(scratch ? buffer.size() : 0);
    for (std::uint64_t done = 0; done < r.count;) {
        const std::uint64_t n = std::min<std::uint64_t>(piece, r.count - done);
        if (!r.source(buffer.data(), done, n))
            FailUnderWay("Reading the undo file or the moved data failed", device);
        if (scratch && !KeepBeforeWrite(device, *scratch, r.target + done, n))
            FailUnderWay("Keeping what sector " + std::to_string(r.target + done) + " holds failed", device);
        if (!device.WriteSectors(buffer.data(), r.target + done, n))
            FailUnderWay("Writing sector " + std::to_string(r.target + done) + " failed", device);
        if (scratch && !device.Flush())
            FailUnderWay("Flushing the volume failed", device);
        if (scratch && (!device.ReadBackSectors(back.data(), r.target + done, n) ||
                        std::memcmp(back.data(), buffer.data(), n * kSectorBytes) != 0)) {
            LogError("undo: sector %llu did not read back as written", static_cast<unsigned long long>(r.target + done));
            ThrowFailure("The NTFS structures did not read back as they were written (from sector " +
                         std::to_string(r.target + done) + "): the device does not keep what is written to it.\nThe "
                         "undo is not finished: run quorvex-cli undo on this volume again to finish it.");
        }
        done += n;
    }
}

void VerifyRestore(CVolumeDevice& device, const Restore& r, std::vector<std::uint8_t>& want,
                   std::vector<std::uint8_t>& got)
{
    for (std::uint64_t done = 0; done < r.count;) {
        const std::uint64_t n = std::min<std::uint64_t>(kPieceSectors, r.count - done);
        if (!r.source(want.data(), done, n))
            FailUnderWay("Reading the undo file or the moved data failed", device);
        if (!device.ReadBackSectors(got.data(), r.target + done, n))
            FailUnderWay("Reading back sector " + std::to_string(r.target + done) + " failed", device);
        if (std::memcmp(want.data(), got.data(), n * kSectorBytes) != 0) {
            LogError("undo: sector %llu did not read back as written", static_cast<unsigned long long>(r.target + done));
            ThrowFailure("The NTFS structures did not read back as they were written (from sector " +
                 std::to_string(r.target + done) + "): the device does not keep what is written to it.\nThe undo "
                 "is not finished: run quorvex-cli undo on this volume again to finish it.");
        }
        done += n;
    }
}

void WriteMark(CVolumeDevice& device, const LoadedUndo& undo, const std::optional<UndoScratch>& scratch)
{
    std::array<std::uint8_t, kSectorBytes> sector {};
    BuildUndoMark({undo.header.volumeSectors, undo.headerSector, undo.header.headerBytes, undo.headerSum, scratch},
                  sector);
    if (!device.WriteSectors(sector.data(), kJournalMarkSector, 1) || !device.Flush())
        ThrowFailure("Writing sector " + std::to_string(kJournalMarkSector) + " failed: " + device.LastErrorText() +
             ". The volume may still be the FAT32 volume it was; run quorvex-cli undo again.");
    std::array<std::uint8_t, kSectorBytes> back {};
    if (!device.ReadBackSectors(back.data(), kJournalMarkSector, 1) || back != sector)
        FailUnderWay("The mark of the undo did not read back as written", device);
}

LoadedUndo Load(CVolumeDevice& device, UndoSummary& summary)
{
    if (const std::optional<UndoMark> mark = ReadUndoMark(device)) {
        LogInfo("an undo under way: its header at sector %llu", static_cast<unsigned long long>(mark->headerSector));
        summary.resumes = true;
        return LoadUndoFromMark(device, *mark);
    }
    if (ReadJournalMark(device))
        ThrowFailure(DescribeInterruptedCommit(device));
    // The undo file is half deleted: only the drop may go on.
    if (ReadDropMark(device))
        ThrowFailure(kDropWaitingText);
    return LoadUndoFromFat(device);
}

}  // namespace

void UndoConversion(const VolumeHandle& handle, IProgressInfor* sink, const UndoOptions& options)
{
    CVolumeDevice device(handle);
    UndoConversion(device, handle, sink, options);
}

void UndoConversion(CVolumeDevice& device, const VolumeHandle& handle, IProgressInfor* sink, const UndoOptions& options)
{
    sink->SetFraction(0.0f);
    sink->SetText("Checking the undo file...");
    UndoSummary summary;
    summary.path = handle.path;
    const LoadedUndo undo = Load(device, summary);
    CheckUndoTables(undo, device.GetSectorCount());
    // A fresh undo and one that goes on after a cut alike: only on a volume nobody wrote to since.
    CheckUndoStillApplies(device, undo);
    summary.volumeBytes = undo.header.volumeSectors * kSectorBytes;
    summary.clusterBytes = undo.header.clusterBytes;
    summary.undoFileBytes = undo.fileBytes;
    summary.restoredSectors = undo.tables.SavedSectors();
    for (const MovedRun& m : undo.tables.moved)
        summary.restoredSectors += m.count;
    if (options.summary)
        *options.summary = summary;
    if (options.dryRun)
        return;
    if (options.confirm && !options.confirm(summary))
        ThrowFailure(kCancelled);

    Restore clear;
    const std::vector<Restore> restores = PlanRestores(device, undo, &clear);
    if (!clear.source)
        ThrowFailure(kUndoDamagedText);

    // A first run takes its scratch from the FAT, still whole; one that goes on, the mark's.
    std::optional<UndoScratch> scratch = summary.resumes ? undo.scratch
                                                         : ChooseUndoScratch(device, undo, kMaxScratchSectors);
    if (scratch && !ScratchFits(undo, *scratch, device.GetSectorCount()))
        scratch.reset();
    if (!scratch)
        LogWarning("undo: no scratch for the old bytes of its writes: a write torn within a sector will be refused");

    sink->SetFraction(0.1f);
    sink->SetText(summary.resumes ? kUndoFinishingText : "Turning the volume back into NTFS...");
    if (!summary.resumes)
        WriteMark(device, undo, scratch);
    std::vector<std::uint8_t> a(std::size_t {kPieceSectors} * kSectorBytes), b(a.size());
    std::uint64_t total = 0, done = 0;
    for (const Restore& r : restores)
        total += r.count;
    for (const Restore& r : restores) {
        WriteRestore(device, r, a, scratch);
        done += r.count;
        sink->SetFraction(0.1f + 0.5f * static_cast<float>(done) / static_cast<float>(std::max<std::uint64_t>(total, 1)));
    }
    ProgressStage flush(sink, 0.6f, 0.1f);
    if (!device.FlushReporting(&flush))
        FailUnderWay("Flushing the volume failed", device);
    sink->SetText("Reading back what was written...");
    done = 0;
    for (const Restore& r : restores) {
        VerifyRestore(device, r, a, b);
        done += r.count;
        sink->SetFraction(0.7f + 0.28f * static_cast<float>(done) / static_cast<float>(std::max<std::uint64_t>(total, 1)));
    }

    // The type before the clear: a cut in between sets it again on the next run.
    const PartitionMark partition = MarkPartitionNtfs(handle);
    const int partitionError = errno;

    WriteRestore(device, clear, a, scratch);
    if (!device.Flush())
        FailUnderWay("Flushing the volume failed", device);
    VerifyRestore(device, clear, a, b);
    LogInfo("undo finished: %llu sectors restored", static_cast<unsigned long long>(summary.restoredSectors));
    if (partition == PartitionMark::Failed)
        ThrowFailure(std::string("The volume is the NTFS volume it was, but its partition type could not be changed back to "
                         "NTFS (") +
             std::strerror(partitionError) + "); some systems go by that type. Set it to 0x07 with fdisk.");
    sink->SetFraction(1.0f);
    sink->SetText(kUndoDoneText);
}
