/*
 * Reads a whole FAT volume into one flat list of entries, a list of cluster runs and a map of
 * clusters in use, and throws at the first damage it finds. ReadFatVolume checks the boot sector,
 * loads the allocation table and puts the root at index 0, then goes through the list while it
 * grows. For each folder, TreeReader appends the children and then walks their chains, so a
 * folder's runs are known before its own turn comes. Since all chains mark the same map, two files
 * sharing a cluster are caught wherever they lie, and a last pass uses the map to find clusters no
 * file owns.
 */
#include "fat/fat_volume.h"

#include <unordered_set>

#include "core/failure.h"
#include "core/progress.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/dir_entry.h"
#include "fat/entry_names.h"
#include "fat/fat_chains.h"
#include "platform/le.h"
#include "platform/text.h"

using namespace fat32;

namespace {

// A folder holds at most 65,536 entries of 32 bytes (FAT's own limit); a longer chain is
// refused before its clusters are read, which bounds the memory a folder takes.
constexpr std::uint64_t kMaxFolderBytes = 65536 * kDirEntryBytes;
// Long-name pieces of one name: 20 make 260 units, more than a name may have.
constexpr std::uint8_t kMaxLfnPieces = 20;

// The long-name entries met so far, waiting for the short entry they belong to.
class PendingLongName {
public:
    // False when the piece does not continue the name being gathered.
    bool Add(ByteView e)
    {
        // The pieces of a name are stored back to front: a name of 30 characters has the last flag
        // with sequence 3, then 2, then 1, and its short entry after them.
        const std::uint8_t order = e.u8(kLfnOrder);
        const std::uint8_t sequence = order & 0x1F;
        if (order & kLfnLastFlag) {
            // Read before Start overwrites `expected`: a new name may not begin while another
            // still waits for pieces.
            const bool wasOpen = expected != 0;
            Start(sequence, e.u8(kLfnChecksum));
            if (wasOpen || sequence == 0 || sequence > kMaxLfnPieces)
                return false;
        } else if (expected == 0 || sequence != expected || e.u8(kLfnChecksum) != checksum) {
            // `pieces` is left as it is, so after a false result the state is no longer meaningful
            // and the caller must not go on to Take.
            expected = 0;
            return false;
        }
        // Both branches above have ruled out sequence 0, so this cannot wrap. Piece 3 fills units
        // 26 to 38.
        const std::size_t base = std::size_t {sequence - 1u} * kLfnUnitsPerEntry;
        std::size_t unit = base;
        // One entry spreads its 13 characters over three separate fields of 5, 6 and 2.
        for (auto [offset, count] : {std::pair<std::size_t, std::size_t> {kLfnName1, 5}, {kLfnName2, 6}, {kLfnName3, 2}})
            for (std::size_t i = 0; i < count; ++i)
                units[unit++] = e.u16(offset + 2 * i);
        // Reaches 0 after piece 1, which is what makes the name complete.
        expected = static_cast<std::uint8_t>(sequence - 1);
        return true;
    }
    bool Open() const { return pieces != 0; }
    bool Complete() const { return pieces != 0 && expected == 0; }
    std::uint8_t Checksum() const { return checksum; }
    // The name up to its terminating zero (the padding after it is 0xFFFF).
    std::u16string Take()
    {
        std::u16string name;
        // A name that fills its last piece exactly, such as one of 13 characters, has no
        // terminating zero, so the number of pieces must bound the loop too. Call this only once
        // the name is complete, or units of an earlier name could show up in it.
        for (std::size_t i = 0; i < std::size_t {pieces} * kLfnUnitsPerEntry && units[i] != 0; ++i)
            name.push_back(units[i]);
        pieces = 0;
        expected = 0;
        return name;
    }
    void Clear()
    {
        pieces = 0;
        expected = 0;
    }

private:
    void Start(std::uint8_t sequence, std::uint8_t sum)
    {
        pieces = sequence;
        expected = sequence;
        checksum = sum;
    }

    std::array<char16_t, kMaxLfnPieces * kLfnUnitsPerEntry> units {};
    std::uint8_t pieces = 0;    // pieces the name has
    std::uint8_t expected = 0;  // sequence number of the next piece, 0 when none is awaited
    // Computed from the short name and repeated in every piece; it ties the pieces to each other
    // and to their short entry.
    std::uint8_t checksum = 0;
};

// Adds one folder at a time to a shared volume. It keeps references only, so the device, the
// volume and the chains must outlive it.
class TreeReader {
public:
    TreeReader(CVolumeDevice& device_, FatVolume& volume_, const FatChains& chains_)
        : device(device_), volume(volume_), chains(chains_)
    {
    }

    // The folder's runs must be in the volume already, put there by WalkChain for its parent or by
    // ReadFatVolume for a FAT32 root.
    void ReadFolder(std::uint32_t folder)
    {
        std::vector<std::uint8_t> bytes = FolderBytes(folder);
        ByteView view(bytes.data(), bytes.size());
        PendingLongName pending;
        std::unordered_set<std::u16string> names;
        // Only AddEntry below adds to the list, so everything from this index on is a child of
        // this folder.
        const std::uint32_t firstChild = static_cast<std::uint32_t>(volume.entries.size());
        for (std::size_t at = 0; at + kDirEntryBytes <= bytes.size(); at += kDirEntryBytes) {
            ByteView e = view.Sub(at, kDirEntryBytes);
            const std::uint8_t lead = e.u8(kDirName);
            if (lead == kDirEndMarker)
                break;
            if (lead == kDirDeletedMarker) {
                if (pending.Open())
                    Refuse(folder, "holds a long name without its short entry");
                continue;
            }
            const std::uint8_t attributes = e.u8(kDirAttr);
            // Has to come before the label test below: the long-name attribute value includes the
            // volume label bit, so pieces would otherwise pass for labels.
            if ((attributes & 0x3F) == kAttrLongName) {
                if (!pending.Add(e))
                    Refuse(folder, "holds a long name whose pieces are out of order");
                continue;
            }
            FatEntry entry = ShortEntry(e, folder);
            const bool dotEntry = entry.shortName[0] == '.';
            if (pending.Open()) {
                // A program that knows nothing of long names can replace the short entry and leave
                // the old pieces in front of it; the checksum then no longer matches.
                if (!pending.Complete() || pending.Checksum() != LongNameChecksum(entry.shortName) || dotEntry)
                    Refuse(folder, "holds a long name that does not belong to its short entry (checksum)");
                entry.longName = pending.Take();
            }
            // Such an entry never joins the list, so no chain is walked for it. The first label
            // found in the root wins.
            if (attributes & kAttrVolumeId) {
                // The label lives in the root; elsewhere such an entry names nothing.
                if (folder == 0 && !(attributes & kAttrDirectory) && !volume.label)
                    volume.label = entry.shortName;
                continue;
            }
            // These lead back to the folder itself and its parent, whose clusters are already
            // marked in use. Walking them as children would refuse every healthy subfolder as a
            // loop.
            if (dotEntry) {
                if (folder == 0 || !entry.IsDirectory())
                    Refuse(folder, "holds an entry named \".\" or \"..\" that is not a folder link");
                continue;
            }
            AddEntry(std::move(entry), names);
        }
        if (pending.Open())
            Refuse(folder, "ends with a long name without its short entry");
        // The chains of what the folder holds, now that its own entries are all read.
        for (std::uint32_t child = firstChild; child < volume.entries.size(); ++child)
            WalkChain(child);
    }

private:
    [[noreturn]] void Refuse(std::uint32_t folder, const std::string& why) const
    {
        ThrowFailure("The folder '" + volume.PathOf(folder) + "' " + why +
                     ": the volume is damaged. Check it with fsck.fat first.");
    }

    std::vector<std::uint8_t> FolderBytes(std::uint32_t folder)
    {
        const BootGeometry& g = volume.geometry;
        std::vector<std::uint8_t> bytes;
        if (folder == 0 && g.type != FatType::kFat32) {
            // FAT12/16: the fixed root between the FATs and the data area.
            bytes.resize(std::size_t {g.RootDirSectors()} * kSectorBytes);
            // With 1 reserved sector and two FATs of 9 sectors, the root starts at sector 19. It
            // has no cluster chain, so no runs are involved.
            Read(bytes.data(), std::uint64_t {g.reservedSectors} + std::uint64_t {g.fatCount} * g.fatSize, g.RootDirSectors());
            return bytes;
        }
        const FatEntry& entry = volume.entries[folder];
        std::uint64_t clusters = 0;
        for (std::uint32_t r = 0; r < entry.runCount; ++r)
            clusters += volume.runs[entry.firstRun + r].count;
        // The limit is 2 MiB: with clusters of 32 KiB, 64 of them pass and 65 are refused.
        if (clusters * volume.ClusterBytes() > kMaxFolderBytes)
            Refuse(folder, "is longer than a FAT folder may be");
        bytes.resize(static_cast<std::size_t>(clusters * volume.ClusterBytes()));
        std::size_t at = 0;
        // Runs are in chain order, so a fragmented folder comes out as one continuous list and a
        // long name may cross from one cluster to the next.
        for (std::uint32_t r = 0; r < entry.runCount; ++r) {
            const FatRun& run = volume.runs[entry.firstRun + r];
            const std::uint64_t sectors = std::uint64_t {run.count} * g.sectorsPerCluster;
            Read(bytes.data() + at, g.ClusterSector(run.first), sectors);
            at += static_cast<std::size_t>(sectors * kSectorBytes);
        }
        return bytes;
    }

    void Read(std::uint8_t* into, std::uint64_t sector, std::uint64_t count)
    {
        if (!device.ReadSectors(into, sector, count))
            ThrowReadFailure(device, sector);
    }

    FatEntry ShortEntry(ByteView e, std::uint32_t folder) const
    {
        FatEntry entry;
        for (std::size_t i = 0; i < entry.shortName.size(); ++i)
            entry.shortName[i] = e.u8(kDirName + i);
        entry.attributes = e.u8(kDirAttr);
        entry.ntCase = e.u8(kDirNtRes);
        entry.createTenth = e.u8(kDirCreateTenth);
        entry.createTime = e.u16(kDirCreateTime);
        entry.createDate = e.u16(kDirCreateDate);
        entry.accessDate = e.u16(kDirAccessDate);
        entry.writeTime = e.u16(kDirWriteTime);
        entry.writeDate = e.u16(kDirWriteDate);
        entry.firstCluster = DirEntryFirstCluster(e, volume.geometry.type);
        // A folder's size field is ignored; its length comes from its chain.
        entry.size = entry.IsDirectory() ? 0 : e.u32(kDirFileSize);
        entry.parent = folder;
        return entry;
    }

    void AddEntry(FatEntry entry, std::unordered_set<std::u16string>& names)
    {
        const std::uint32_t index = static_cast<std::uint32_t>(volume.entries.size());
        const std::u16string shown = DisplayName(entry);
        const std::string problem = NtfsNameProblem(shown);
        // Added before the name is judged, because PathOf needs the entry in the list to name it
        // in the message. `entry` is moved from here on, so later lines read the stored one.
        volume.entries.push_back(std::move(entry));
        if (!problem.empty())
            ThrowFailure("'" + volume.PathOf(index) + "' has " + problem + ", which NTFS cannot hold.");
        // Both names of an entry count: NTFS finds a file by either, regardless of case.
        const std::u16string folded = FoldCase(shown);
        const std::u16string foldedShort = FoldCase(StoredShortName(volume.entries[index].shortName));
        // The second insert is skipped when both names fold to the same text, as for README.TXT
        // without a long name; otherwise the entry would collide with itself. A file with a longer
        // name takes two places in the set, so its short name can clash with another file's long
        // one.
        if (!names.insert(folded).second || (foldedShort != folded && !names.insert(foldedShort).second))
            ThrowFailure("'" + volume.PathOf(index) + "' has the name of another entry of its folder when case is "
                         "ignored, which NTFS cannot hold. Rename one of them first.");
    }

    void WalkChain(std::uint32_t index)
    {
        // The reference stays valid because walking a chain adds to the runs and never to the
        // entries.
        FatEntry& entry = volume.entries[index];
        // All runs of an entry are appended in one go, so a start and a count describe them. An
        // empty file gets a count of 0.
        entry.firstRun = static_cast<std::uint32_t>(volume.runs.size());
        const auto what = [this, index] { return "'" + volume.PathOf(index) + "'"; };
        if (entry.IsDirectory()) {
            if (entry.firstCluster == 0)
                ThrowFailure("The FAT of the volume is damaged: the folder " + what() + " has no cluster. Check it with fsck.fat first.");
            // The directory entry gives no length to check against, so any length is accepted
            // here; FolderBytes applies the folder limit when its turn comes.
            chains.Walk(entry.firstCluster, 0, what, volume.inUse, volume.runs);
        } else if (entry.size == 0) {
            if (entry.firstCluster != 0)
                ThrowFailure("The FAT of the volume is damaged: the empty file " + what() +
                             " has clusters. Check it with fsck.fat first.");
        } else {
            // Rounded up: 5000 bytes in clusters of 4096 need 2. The sum is done in 64 bits since
            // a size near 4 GiB would wrap in 32. A first cluster of 0 is refused by Walk, as it
            // lies below the data area.
            const std::uint64_t clusters = (std::uint64_t {entry.size} + volume.ClusterBytes() - 1) / volume.ClusterBytes();
            chains.Walk(entry.firstCluster, clusters, what, volume.inUse, volume.runs);
        }
        entry.runCount = static_cast<std::uint32_t>(volume.runs.size() - entry.firstRun);
    }

    CVolumeDevice& device;
    FatVolume& volume;
    const FatChains& chains;
};

}  // namespace

std::u16string StoredShortName(const std::array<std::uint8_t, 11>& name)
{
    return DecodeShortName(name, 0, false);
}

std::u16string DisplayName(const FatEntry& entry)
{
    return entry.longName.empty() ? DecodeShortName(entry.shortName, entry.ntCase, true) : entry.longName;
}

std::string FatVolume::PathOf(std::uint32_t index) const
{
    // An index outside the list gives the same path as the root, so messages can be built from any
    // index.
    if (index == 0 || index >= entries.size())
        return "/";
    std::u16string path;
    // Parents come first, so the walk ends; the bound guards a damaged list all the same.
    for (std::size_t steps = 0; index != 0 && index < entries.size() && steps < entries.size(); ++steps) {
        // Built from the end towards the root: "/b.txt" first, then "/docs/b.txt".
        path.insert(0, u"/" + DisplayName(entries[index]));
        index = entries[index].parent;
    }
    return Utf16ToUtf8(path);
}

FatVolume ReadFatVolume(CVolumeDevice& device, IProgressInfor* progress)
{
    std::array<std::uint8_t, kSectorBytes> boot {};
    if (!device.ReadSectors(boot.data(), 0, 1))
        ThrowReadFailure(device, 0);
    FatVolume volume;
    // Throws for a volume that cannot be followed, so everything below may rely on the geometry.
    volume.geometry = ReadCheckedBoot(device, boot);
    const BootGeometry& g = volume.geometry;
    ByteView b(boot.data(), boot.size());
    const bool fat32 = g.type == FatType::kFat32;
    // FAT32 has extra fields in its boot sector, which move the serial number, the signature and
    // the label to other offsets than on FAT12 and FAT16.
    volume.serial = b.u32(fat32 ? kBootSerial : kBootSerialFat16);
    // The label field counts only when the extended signature is present, and the standard
    // placeholder for an unnamed volume is not taken as a label.
    if (b.u8(fat32 ? kBootSignature29 : kBootSignature29Fat16) == kBootExtendedSignature) {
        std::array<std::uint8_t, 11> label {};
        for (std::size_t i = 0; i < label.size(); ++i)
            label[i] = b.u8((fat32 ? kBootLabel : kBootLabelFat16) + i);
        if (label != kNoNameLabel)
            volume.bootLabel = label;
    }

    const FatChains chains(device, g);
    // Indexed by cluster number, so flags 0 and 1 are there but unused: 100 clusters need 102
    // flags.
    volume.inUse.assign(std::size_t {chains.LastCluster()} + 1, false);

    // The root has no directory entry on disk, so one is made up. It must be the first in the
    // list, because index 0 means the root throughout.
    FatEntry root;
    root.attributes = kAttrDirectory;
    volume.entries.push_back(root);
    if (g.type == FatType::kFat32) {
        volume.entries[0].firstCluster = g.rootCluster;
        chains.Walk(g.rootCluster, 0, [] { return std::string("the root folder"); }, volume.inUse, volume.runs);
        // Nothing was walked before the root, so all runs so far are its own.
        volume.entries[0].runCount = static_cast<std::uint32_t>(volume.runs.size());
    }

    TreeReader reader(device, volume, chains);
    // Folders in the order they were found: parents before children, no recursion.
    for (std::uint32_t folder = 0; folder < volume.entries.size(); ++folder) {
        if (!volume.entries[folder].IsDirectory())
            continue;
        // This can make the list grow and move in memory, so no reference to an entry may be kept
        // across the call, and the loop compares with the current size each time.
        reader.ReadFolder(folder);
        // Reports only at folders whose index is a multiple of 256. As the list is still growing,
        // the fraction can drop from one report to the next.
        if (progress != nullptr && (folder & 0xFF) == 0)
            progress->SetFraction(static_cast<float>(folder) / static_cast<float>(volume.entries.size()));
    }

    // Clusters the FAT gives out but no file holds: fsck would free them, and NTFS would too.
    // A chain that meets a bad cluster was refused above, so one marked bad is free.
    std::uint64_t lost = 0;
    for (std::uint32_t c = kFirstDataCluster; c <= chains.LastCluster(); ++c) {
        std::uint32_t following = 0;
        const FatLink link = chains.Link(c, &following);
        // Tested first so that a bad cluster, which no file holds either, is recorded and not
        // counted as lost.
        if (link == FatLink::kBad)
            volume.badClusters.push_back(c);
        else if (!volume.inUse[c] && link != FatLink::kFree)
            ++lost;
    }
    // Counts clusters, not chains: one forgotten chain of three clusters gives 3.
    if (lost != 0)
        ThrowFailure("The FAT of the volume gives out " + std::to_string(lost) +
                     " clusters that belong to no file (lost clusters). Check it with fsck.fat first.");
    return volume;
}
