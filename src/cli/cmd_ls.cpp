// quorvex-cli ls: every file and directory reachable from the root of an NTFS volume through
// the directory indexes, one line each: the path ("/" after a directory), a tab, the data size.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/target.h"
#include "convert/write/journal.h"
#include "convert/write/journal_finish.h"
#include "convert/write/mark_volume.h"
#include "convert/undo/undo.h"
#include "convert/undo/undo_format.h"
#include "convert/scan/reach_audit.h"
#include "device/partition_table.h"
#include "device/volume_device.h"
#include "ntfs/attr_base.h"
#include "ntfs/directory.h"
#include "ntfs/file_record.h"
#include "ntfs/index.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/text.h"
#include "platform/volume.h"

namespace {

// Deeper trees than this are taken as a damaged (looping) index.
constexpr int kMaxDepth = 512;

bool HasNtfsBootSector(int fd, std::uint64_t offset)
{
    unsigned char sector[kSectorSize];
    return ReadFully(fd, sector, sizeof sector, offset) &&
           std::memcmp(sector + ntfs::kBootOemId, ntfs::kOemId, sizeof ntfs::kOemId) == 0;
}

// Whether sector 0 at `offset` is a volume a mark naming `markSectors` can belong to.
bool MarkBelongs(int fd, std::uint64_t offset, std::uint64_t markSectors)
{
    std::array<std::uint8_t, kSectorSize> boot {};
    return ReadFully(fd, boot.data(), boot.size(), offset) && MarkFitsVolume(boot, markSectors);
}

// A conversion cut short in its last step: its mark lies at the same place whatever the
// volume reads as now.
bool HasReadyJournal(int fd, std::uint64_t offset)
{
    std::array<std::uint8_t, kSectorSize> sector {};
    if (!ReadFully(fd, sector.data(), sector.size(), offset + kJournalMarkSector * kSectorSize))
        return false;
    const std::optional<JournalMark> mark = ParseJournalMark(sector);
    return mark && MarkBelongs(fd, offset, mark->volumeSectors);
}

// An undo cut short: the volume is neither NTFS nor FAT32 until the undo is finished.
bool HasUndoMark(int fd, std::uint64_t offset)
{
    std::array<std::uint8_t, kSectorSize> sector {};
    if (!ReadFully(fd, sector.data(), sector.size(), offset + kJournalMarkSector * kSectorSize))
        return false;
    const std::optional<UndoMark> mark = ParseUndoMark(sector);
    return mark && MarkBelongs(fd, offset, mark->volumeSectors);
}

// The bare volume when sector 0 is an NTFS boot sector (or it waits for its conversion or its
// undo to be finished); otherwise the one such partition.
std::optional<VolumeRange> ChooseVolume(int fd, std::uint64_t length)
{
    if (HasNtfsBootSector(fd, 0) || HasReadyJournal(fd, 0) || HasUndoMark(fd, 0))
        return VolumeRange {0, length};
    std::optional<VolumeRange> found;
    for (const PartitionEntry& entry : ReadPartitionTable(fd)) {
        if (!HasNtfsBootSector(fd, entry.range.offset) && !HasReadyJournal(fd, entry.range.offset) &&
            !HasUndoMark(fd, entry.range.offset))
            continue;
        if (found)
            return std::nullopt;  // more than one: the caller must choose
        found = entry.range;
    }
    return found;
}

class Lister {
public:
    explicit Lister(CNTFSVolume& v) : volume(v) {}

    void ListDirectory(CFileRecord& directory, const std::string& prefix, int depth)
    {
        auto visit = [&](CIndexEntry& entry) {
            std::uint64_t number = entry.GetRecordNumber();
            if (number < ntfs::kFirstUserRecord || entry.NameSpace() == ntfs::kNameSpaceDos)
                return true;
            reach.Listed(entry.Raw().u64(ntfs::kIeRecord), directory.recordNumber);
            CFileRecord child(&volume);
            child.attrMask = ntfs::kMaskScan | ntfs::kMaskBitmap;
            bool loaded = child.ParseFileRecord(number) && child.ParseAttrs();
            bool isDirectory = loaded ? child.IsDirectory()
                                      : (entry.FileAttributes() & ntfs::kFnFlagDirectory) != 0;
            std::uint64_t size = 0;
            if (CAttrBase* data = loaded ? child.FindUnnamedData() : nullptr)
                size = data->GetDataSize();
            std::string path = prefix + Utf16ToUtf8(entry.GetFileName());
            if (isDirectory)
                path += '/';
            std::fprintf(stdout, "%s\t%llu\n", path.c_str(), static_cast<unsigned long long>(size));
            if (!loaded)
                std::fprintf(stderr, "quorvex-cli ls: warning: the file record %llu of /%s cannot be read\n",
                             static_cast<unsigned long long>(number), path.c_str());
            if (isDirectory && loaded && depth < kMaxDepth && onPath.insert(number).second) {
                ListDirectory(child, path, depth + 1);
                onPath.erase(number);
            }
            return true;
        };
        IndexDamage damage;
        ForEachIndexEntry(directory, visit, &damage);
        // What a damaged index hides cannot be listed; say so rather than pass it over.
        if (damage.kind == IndexDamage::Kind::BlockSize)
            std::fprintf(stderr, "quorvex-cli ls: warning: the volume is damaged: %s (folder /%s)\n",
                         damage.detail.c_str(), prefix.c_str());
        else if (damage)
            std::fprintf(stderr, "quorvex-cli ls: warning: the index of /%s is damaged (%s); files may be missing\n",
                         prefix.c_str(), damage.detail.c_str());
    }

    ReachLog reach;  // every name listed, for the count of what could not be reached

private:
    CNTFSVolume& volume;
    std::set<std::uint64_t> onPath;  // directories being listed, against index cycles
};

int Usage()
{
    std::fputs("usage: quorvex-cli ls [--partition N] [--] TARGET\n", stderr);
    return kExitUsage;
}

}  // namespace

int RunLs(int argc, char** argv)
{
    const std::optional<Arguments> args = ParseArguments(argc, argv, kTakesPartition);
    if (!args)
        return Usage();
    const std::optional<int> partitionNumber = args->partition;
    const char* target = args->target.c_str();
    // A pipe would block the open below; a directory is no volume either.
    if (auto stop = CheckTargetKind(target))
        return *stop;

    int fd = ::open(target, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "quorvex-cli ls: cannot open %s: %s\n", target, std::strerror(errno));
        return kExitNoVolume;
    }
    std::optional<std::uint64_t> length = FileOrDeviceLength(fd);
    std::optional<VolumeRange> range;
    if (length)
        range = partitionNumber ? FindPartition(fd, *partitionNumber) : ChooseVolume(fd, *length);
    if (!range) {
        ::close(fd);
        if (partitionNumber)
            std::fprintf(stderr, "quorvex-cli ls: %s has no partition %d\n", target, *partitionNumber);
        else
            std::fprintf(stderr, "quorvex-cli ls: %s is not an NTFS volume\n", target);
        return kExitFailed;
    }

    VolumeHandle handle;
    handle.fd = fd;
    handle.offset = range->offset;
    handle.length = range->length;
    handle.path = target;
    int result = kExitOk;
    // What `convert` or `undo` would do with the mark: finish it, or refuse a volume used since.
    if (HasReadyJournal(fd, range->offset) || HasUndoMark(fd, range->offset)) {
        CVolumeDevice device(handle);
        const std::string state = HasReadyJournal(fd, range->offset) ? DescribeInterruptedCommit(device)
                                                                      : DescribeInterruptedUndo(device);
        std::fprintf(stderr, "quorvex-cli ls: %s: %s\n", target, state.c_str());
        result = kExitFailed;
    } else {
        CVolumeDevice device(handle);
        CNTFSVolume volume(&device);
        CFileRecord root(&volume);
        root.attrMask = ntfs::kMaskRootDir | ntfs::kMaskBitmap;
        if (!volume.IsRecognised()) {
            std::fprintf(stderr, "quorvex-cli ls: %s is not an NTFS volume\n", target);
            result = kExitFailed;
        } else if (!root.ParseFileRecord(ntfs::kRecordRoot) || !root.ParseAttrs()) {
            std::fputs("quorvex-cli ls: Cannot read root directory of volume.\n", stderr);
            result = kExitFailed;
        } else {
            Lister lister(volume);
            lister.ListDirectory(root, "", 0);
            // The listing stands; what it misses is said, not refused.
            ReachAudit audit = AuditReachability(volume, lister.reach);
            if (!audit.bitmapRead)
                std::fputs("quorvex-cli ls: which MFT records are in use cannot be read; the listing may be "
                           "incomplete\n",
                           stderr);
            else if (!audit.unaccounted.empty())
                std::fprintf(stderr,
                             "quorvex-cli ls: %zu in-use records were not reached (MFT records %s); check the "
                             "volume in Windows (chkdsk /f)\n",
                             audit.unaccounted.size(), FirstRecords(audit).c_str());
        }
    }
    ::close(fd);
    return result;
}
