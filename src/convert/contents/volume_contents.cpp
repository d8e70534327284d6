/*
 * Reads an NTFS volume without converting it: it lists the files, and it tells whether an earlier
 * conversion or undo was cut short. The listing starts at the root directory and goes down
 * recursively, sending entries and warnings to the caller's sink as it meets them. Each listed
 * name is also logged in a record that the final audit compares with the MFT, so the audit has to
 * come after the walk. The check for a pending run needs only two sectors and no readable NTFS.
 */
#include <array>
#include <optional>
#include <set>
#include <string>

#include "convert/face/volume_contents.h"
#include "convert/scan/reach_audit.h"
#include "convert/undo/undo.h"
#include "convert/undo/undo_format.h"
#include "convert/write/journal.h"
#include "convert/write/journal_finish.h"
#include "convert/write/mark_volume.h"
#include "device/volume_device.h"
#include "ntfs/attr_base.h"
#include "ntfs/directory.h"
#include "ntfs/file_record.h"
#include "ntfs/index.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/text.h"

namespace {

// Deeper trees than this are taken as a damaged (looping) index.
constexpr int kMaxDepth = 512;

// Whether sector 0 at `offset` is a volume a mark naming `markSectors` can belong to.
bool MarkBelongs(int fd, std::uint64_t offset, std::uint64_t markSectors)
{
    std::array<std::uint8_t, kSectorSize> boot {};
    return ReadFully(fd, boot.data(), boot.size(), offset) && MarkFitsVolume(boot, markSectors);
}

class Lister {
public:
    Lister(CNTFSVolume& v, IListingSink& s) : volume(v), sink(s) {}

    void ListDirectory(CFileRecord& directory, const std::string& prefix, int depth)
    {
        auto visit = [&](CIndexEntry& entry) {
            std::uint64_t number = entry.GetRecordNumber();
            // A file with a separate DOS short name has two index entries; skipping the DOS one
            // lists it once.
            if (number < ntfs::kFirstUserRecord || entry.NameSpace() == ntfs::kNameSpaceDos)
                return true;
            // Logged before the record is parsed, so an unreadable file still counts as reached
            // and gets only its own warning below.
            reach.Listed(entry.Raw().u64(ntfs::kIeRecord), directory.recordNumber);
            CFileRecord child(&volume);
            child.attrMask = ntfs::kMaskScan | ntfs::kMaskBitmap;
            bool loaded = child.ParseFileRecord(number) && child.ParseAttrs();
            // The index entry keeps its own copy of the directory flag, which stands in when the
            // record cannot be read.
            bool isDirectory = loaded ? child.IsDirectory()
                                      : (entry.FileAttributes() & ntfs::kFnFlagDirectory) != 0;
            // Stays 0 for an unreadable record or one without an unnamed data stream.
            std::uint64_t size = 0;
            if (CAttrBase* data = loaded ? child.FindUnnamedData() : nullptr)
                size = data->GetDataSize();
            // The prefix is empty at the root and otherwise ends in a slash: "a/" and directory
            // "b" give "a/b/", which is the prefix one level down.
            std::string path = prefix + Utf16ToUtf8(entry.GetFileName());
            if (isDirectory)
                path += '/';
            sink.Entry(path, size);
            if (!loaded)
                sink.Warning("warning: the file record " + std::to_string(number) + " of /" + path + " cannot be read");
            // The insert comes last, so a number enters the set only when its directory is really
            // descended into. A directory already on the path is listed but not opened again.
            if (isDirectory && loaded && depth < kMaxDepth && onPath.insert(number).second) {
                ListDirectory(child, path, depth + 1);
                // Only the current chain of parents stays in the set; the same directory met later
                // on another branch is still listed in full.
                onPath.erase(number);
            }
            return true;
        };
        IndexDamage damage;
        ForEachIndexEntry(directory, visit, &damage);
        // What a damaged index hides cannot be listed; say so rather than pass it over.
        if (damage.kind == IndexDamage::Kind::BlockSize)
            sink.Warning("warning: the volume is damaged: " + damage.detail + " (folder /" + prefix + ")");
        else if (damage)
            sink.Warning("warning: the index of /" + prefix + " is damaged (" + damage.detail + "); files may be missing");
    }

    ReachLog reach;  // every name listed, for the count of what could not be reached

private:
    CNTFSVolume& volume;
    IListingSink& sink;
    std::set<std::uint64_t> onPath;  // directories being listed, against index cycles
};

}  // namespace

// Both kinds of mark are looked for in the same sector, the conversion's first. A mark counts only
// if the boot sector fits the volume size it names, so one left over from another layout is
// ignored. A failed read gives kNone.
PendingRun FindPendingRun(int fd, std::uint64_t offset)
{
    std::array<std::uint8_t, kSectorSize> sector {};
    if (!ReadFully(fd, sector.data(), sector.size(), offset + kJournalMarkSector * kSectorSize))
        return PendingRun::kNone;
    if (const std::optional<JournalMark> mark = ParseJournalMark(sector); mark && MarkBelongs(fd, offset, mark->volumeSectors))
        return PendingRun::kConversion;
    if (const std::optional<UndoMark> mark = ParseUndoMark(sector); mark && MarkBelongs(fd, offset, mark->volumeSectors))
        return PendingRun::kUndo;
    return PendingRun::kNone;
}

std::string DescribePendingRun(const VolumeHandle& handle, PendingRun run)
{
    CVolumeDevice device(handle);
    switch (run) {
    case PendingRun::kConversion:
        return DescribeInterruptedCommit(device);
    case PendingRun::kUndo:
        return DescribeInterruptedUndo(device);
    default:
        return {};
    }
}

ListingResult ListNtfsVolume(const VolumeHandle& handle, IListingSink& sink)
{
    CVolumeDevice device(handle);
    CNTFSVolume volume(&device);
    CFileRecord root(&volume);
    root.attrMask = ntfs::kMaskRootDir | ntfs::kMaskBitmap;
    if (!volume.IsRecognised())
        return ListingResult::kNotNtfs;
    // Reached only for a recognised NTFS volume, so kNoRoot means NTFS whose root directory cannot
    // be read.
    if (!root.ParseFileRecord(ntfs::kRecordRoot) || !root.ParseAttrs())
        return ListingResult::kNoRoot;
    Lister lister(volume, sink);
    lister.ListDirectory(root, "", 0);
    // The listing stands; what it misses is said, not refused.
    const ReachAudit audit = AuditReachability(volume, lister.reach);
    // Without the bitmap the list of unreached records says nothing, so it is consulted only when
    // the bitmap was read.
    if (!audit.bitmapRead)
        sink.Warning("which MFT records are in use cannot be read; the listing may be incomplete");
    else if (!audit.unaccounted.empty())
        sink.Warning(std::to_string(audit.unaccounted.size()) + " in-use records were not reached (MFT records " +
                     FirstRecords(audit) + "); check the volume in Windows (chkdsk /f)");
    return ListingResult::kListed;
}
