// PlanNtfs: every check and every placement before the first write.
#include <algorithm>
#include <array>
#include <chrono>

#include "ntfs/build/cluster_allocator.h"
#include "ntfs/build/folder_shape.h"
#include "ntfs/build/log_file.h"
#include "ntfs/build/mft_record_builder.h"
#include "ntfs/build/ntfs_plan.h"
#include "ntfs/build/record_layout.h"
#include "ntfs/build/security_descriptors.h"
#include "ntfs/build/system_records.h"
#include "ntfs/layout.h"
#include "platform/text.h"

// Turns the input tree into a fixed set of places for the new metadata, or into a refusal with a
// reason. PlanNtfs checks the volume's shape and the nodes first, then works out which folders
// need index blocks and which files need extension records, since those counts decide how large
// $MFT is. It adds up the clusters needed, builds a map of free clusters and hands them out piece
// by piece. The system records are then built once into a scratch buffer, because their run lists
// are known only after placement. Later steps rely on ranges that earlier checks proved, so the
// order matters.
void NtfsPlanDeleter::operator()(NtfsPlan* plan) const
{
    delete plan;
}

namespace {

// One 16-bit entry for each of the 65536 UTF-16 code units, 131072 bytes. Every cluster size
// accepted below divides it evenly, so the plain division by `cb` loses nothing: 32 clusters at
// 4096 bytes.
constexpr std::uint64_t kUpcaseBytes = 65536 * 2;
constexpr std::uint64_t kAttrDefBytes = 2560;
// Records an NTFS file reference can name, less a margin: far beyond any FAT volume.
constexpr std::uint64_t kMaxNodes = 1u << 30;

// Rounds up, so 5000 bytes in 4096-byte clusters give 2, and 0 gives 0, which is why an empty file
// must have no runs. `b` must not be 0, and `a + b - 1` must not overflow.
std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b)
{
    return (a + b - 1) / b;
}

// Rounds up to whole MiB for messages: 1048577 bytes read as "2 MiB".
std::string Mib(std::uint64_t bytes)
{
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MiB";
}

std::int64_t NtfsNow()
{
    // 100-ns intervals from 1601 to 1970, then the clock's.
    constexpr std::int64_t kEpochDifference = 116444736000000000;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // Microseconds times 10 are 100-ns units: one second after the 1970 epoch adds 10000000.
    return kEpochDifference + std::chrono::duration_cast<std::chrono::microseconds>(since).count() * 10;
}

// Lengths count UTF-16 code units, so a surrogate pair uses two of the 255.
bool NameHoldable(std::u16string_view name, std::size_t maxChars)
{
    if (name.empty() || name.size() > maxChars)
        return false;
    return std::none_of(name.begin(), name.end(), [](char16_t c) { return c == 0 || c == u'/'; });
}

// Checks the tree itself; empty when it can be held.
std::string CheckNodes(const NtfsBuildInput& in, std::uint64_t clusters, std::uint64_t bootClusters)
{
    const auto& nodes = in.nodes;
    if (nodes.empty() || !nodes[0].directory || nodes[0].parent != 0)
        return "The file tree has no root folder.";
    if (nodes.size() > kMaxNodes)
        return "The volume holds more files than the converter can place.";
    for (std::size_t n = 0; n < nodes.size(); ++n) {
        const NtfsBuildNode& node = nodes[n];
        // Only a refusal needs the name as text: a million conversions would cost more than the check.
        const auto path = [&] { return Utf16ToUtf8(node.name); };
        if (n > 0) {
            // A parent must have a smaller index than its child. That rules out cycles and
            // self-references in one forward pass, and it is tested first so that the lookup of
            // the parent stays inside the vector.
            if (node.parent >= n || !nodes[node.parent].directory)
                return "The file tree is damaged at \"" + path() + "\".";
            // 12 units are 8 for the name, the dot and 3 for the extension. An empty DOS name
            // passes, since it means the long name serves as both.
            if (!NameHoldable(node.name, 255) || (!node.dosName.empty() && !NameHoldable(node.dosName, 12)))
                return "The name \"" + path() + "\" cannot be held by NTFS.";
        }
        if (node.directory) {
            if (node.size != 0 || !node.runs.empty())
                return "The folder \"" + path() + "\" has data.";
            continue;
        }
        std::uint64_t total = 0;
        for (const NtfsRun& run : node.runs) {
            // The start is tested against `clusters` before the subtraction, which therefore
            // cannot wrap, and a sum of start and length that might overflow is avoided. With 1000
            // clusters, a run of 20 from 990 is refused because 20 > 10.
            if (run.clusters == 0 || run.lcn < bootClusters || run.lcn >= clusters || run.clusters > clusters - run.lcn)
                return "The data of \"" + path() + "\" lies where the NTFS volume cannot hold it.";
            total += run.clusters;
        }
        // 10000 bytes in 4096-byte clusters must come with exactly 3 clusters of runs.
        if (total != CeilDiv(node.size, in.clusterBytes))
            return "The data of \"" + path() + "\" does not match its size.";
    }
    return {};
}

// Lays out the folder's index; false when even a root with one pointer cannot fit.
bool PlanFolder(NtfsPlan& plan, std::uint32_t node, std::uint64_t& blocks)
{
    const std::vector<std::uint16_t> sizes = FolderEntrySizes(plan, node);
    const std::size_t fixed = FolderFixedBytes(plan, node);
    std::size_t sum = 0;
    for (std::uint16_t s : sizes)
        sum += s;
    // A folder that fits its record gets no entry in `plan.large`, so it adds no index blocks and
    // no clusters to the plan.
    if (IndexNodeBytes(sum, sizes.size(), false) <= SmallFolderRootRoom(fixed))
        return true;
    LargeFolder folder;
    std::size_t bitmapBytes = 8;
    IndexTreeShape shape;
    // The sizes depend on each other: the root's room depends on the bitmap's size, that on the
    // number of blocks, and that on the root's room. Each round shapes the tree with the current
    // guess and starts again when the bitmap turns out another size.
    for (int round = 0; round < 16; ++round) {
        const std::size_t room = LargeFolderRootRoom(fixed, bitmapBytes, folder.residentBitmap);
        if (room < IndexNodeBytes(0, 0, true)) {
            if (!folder.residentBitmap)
                return false;
            // Moving the bitmap into clusters of its own is the one way left to gain room in the
            // record; if that was already done, the folder is refused.
            folder.residentBitmap = false;
            continue;
        }
        shape = ShapeFolder(sizes, room);
        folder.rootRoom = room;
        const std::size_t needed = IndexBitmapBytes(shape.blocks.size());
        // Once the bitmap is outside the record its size no longer changes the root's room, so the
        // shape stands without another round.
        if (folder.residentBitmap && needed != bitmapBytes) {
            bitmapBytes = needed;
            continue;
        }
        break;
    }
    folder.blocks = static_cast<std::uint32_t>(shape.blocks.size());
    blocks += folder.blocks;
    plan.large.emplace(node, std::move(folder));
    return true;
}

}  // namespace

NtfsPlanResult PlanNtfs(const NtfsBuildInput& in)
{
    NtfsPlanResult result;
    // Keeps whatever `bytesNeeded` and `bytesFree` already hold, so a refusal for lack of room
    // still reports both figures.
    auto refuse = [&](std::string why) {
        result.plan.reset();
        result.refusal = std::move(why);
        return std::move(result);
    };

    const std::uint32_t cb = in.clusterBytes;
    if (cb != 512 && cb != 1024 && cb != 2048 && cb != 4096)
        return refuse("NTFS clusters of " + std::to_string(cb) + " bytes are not made by this converter.");
    const std::uint64_t spc = cb / 512;
    if (in.volumeSectors < 2)
        return refuse("The volume is too small for NTFS.");
    // One sector is held back for the backup boot sector before rounding down. With 8 sectors per
    // cluster, 100003 sectors give 12500 clusters, but 100000 sectors give 12499, as the last
    // whole cluster is then given up.
    const std::uint64_t clusters = (in.volumeSectors - 1) / spc;
    const std::uint64_t bootClusters = ntfs::kBootRegionBytes / cb;
    if (clusters < bootClusters + 64)
        return refuse("The volume is too small for NTFS.");
    if (in.label.size() > 32)
        return refuse("The label is longer than the 32 characters NTFS holds.");
    if (std::string why = CheckNodes(in, clusters, bootClusters); !why.empty())
        return refuse(why);

    // The backup boot sector: in the part of a cluster past the volume's last whole
    // cluster, or in a last whole cluster (outside the NTFS volume) that is free.
    const std::uint64_t last = in.volumeSectors - 1;
    // True when the volume is a whole number of clusters. With 100000 sectors and 8 per cluster,
    // the last sector 99999 lies in cluster 12499, just past the NTFS volume, and that cluster
    // must be free. With 100003 sectors it lies after the last whole cluster, and there is no
    // cluster to ask about.
    if (last < in.volumeSectors / spc * spc) {
        const std::uint64_t c = last / spc;
        const bool bad = std::any_of(in.badClusters.begin(), in.badClusters.end(),
                                     [&](const NtfsRun& run) { return c >= run.lcn && c - run.lcn < run.clusters; });
        if (bad)
            return refuse("The last sector of the volume, where NTFS keeps the copy of its boot sector, is in a "
                          "cluster marked bad.");
        // A cluster past the end of `writable` counts as in use.
        if (c >= in.writable.size() || !in.writable[c])
            return refuse("The last sector of the volume, where NTFS keeps the copy of its boot sector, is in use.");
    }
    // Clusters marked bad: in address order, inside the volume, apart from $Boot.
    std::uint64_t badEnd = bootClusters;
    for (const NtfsRun& run : in.badClusters) {
        // `badEnd` is the end of the run before, so unsorted or overlapping runs are refused:
        // after a run of 4 from 100 it is 104, and a run from 102 fails while one from 104 passes.
        if (run.clusters == 0 || run.lcn < badEnd || run.lcn >= clusters || run.clusters > clusters - run.lcn)
            return refuse("The clusters marked bad lie where the NTFS volume cannot list them.");
        badEnd = run.lcn + run.clusters;
    }

    auto plan = std::make_unique<NtfsPlan>(in);
    NtfsPlan& p = *plan;
    p.clusterBytes = cb;
    p.clusters = clusters;
    p.now = NtfsNow();

    std::string refusal;
    p.folders = SortFolderEntries(in.nodes, p.upcase, refusal);
    if (!refusal.empty())
        return refuse(refusal);

    // Each file's record, split where its run list is too long; each folder's index.
    std::uint64_t nextExtension = ntfs::kFirstBuiltRecord + in.nodes.size() - 1;
    // The root has record 5, so only the other nodes take records from kFirstBuiltRecord on, and
    // the extension records follow the last of them.
    p.firstExtensionRecord = static_cast<std::uint32_t>(nextExtension);
    std::uint64_t indexBlocks = 0;
    std::uint64_t listClusters = 0;
    for (std::uint32_t n = 0; n < in.nodes.size(); ++n) {
        const NtfsBuildNode& node = in.nodes[n];
        const auto path = [&] { return Utf16ToUtf8(node.name); };
        if (node.directory) {
            if (!PlanFolder(p, n, indexBlocks))
                return refuse("The folder \"" + path() + "\" cannot be indexed in one record.");
            continue;
        }
        const std::size_t fixed = NameAndInfoBytes(node);
        // An empty file has no run list to split, and a file whose list fits beside its names and
        // times needs no extension records.
        if (node.runs.empty() ||
            fixed + NonResidentAttributeBytes(0, RunListBytes(node.runs)) <= RecordAttributeRoom())
            continue;
        // One name serves as both long and DOS name, or there are two; the attribute list's size
        // depends on how many.
        const std::size_t names = node.dosName.empty() ? 1 : 2;
        SplitData split;
        split.pieceRun = SplitRunList(node.runs);
        split.firstExtension = static_cast<std::uint32_t>(nextExtension);
        // Extension records are handed out in ascending node order. WriteRecords walks `p.split`
        // in that same key order while it counts records upward, so the two must stay in step.
        nextExtension += split.pieceRun.size();
        split.listBytes = AttributeListBytes(names, split.pieceRun.size());
        split.residentList = AttributeListFitsResident(fixed, names, split.pieceRun.size());
        // NTFS reads no attribute list longer than this.
        if (split.listBytes > ntfs::kAlMaxBytes)
            return refuse("The file \"" + path() + "\" is in too many pieces for NTFS to list.");
        if (!split.residentList)
            listClusters += CeilDiv(split.listBytes, cb);
        p.split.emplace(n, std::move(split));
    }
    // `nextExtension` only grows, so this one test also covers the 32-bit casts made above for
    // each file and for `firstExtensionRecord`.
    if (nextExtension > 0xFFFFFFFFu)
        return refuse("The volume holds more files than the converter can place.");

    // Sizes of the new metadata.
    const std::uint64_t recordsPerCluster = std::max<std::uint64_t>(1, cb / ntfs::kRecordBytes);
    // Rounded up so that $MFT ends on a cluster boundary. With 1024-byte records and 4096-byte
    // clusters, 1001 records become 1004, in 251 clusters; the extra ones are written as free
    // records.
    p.records = CeilDiv(nextExtension, recordsPerCluster) * recordsPerCluster;
    const std::uint64_t mftClusters = p.records * ntfs::kRecordBytes / cb;
    p.mftBitmapBytes = CeilDiv(p.records, 64) * 8;
    // Whole 64-bit words: 12500 clusters need 196 words, 1568 bytes. VolumeBitmap sets the 44 bits
    // left over.
    p.bitmapBytes = CeilDiv(clusters, 64) * 8;
    p.logBytes = LogFileBytes(in.volumeSectors * 512, cb);
    std::uint64_t bitmapBlocksClusters = 0;
    for (const auto& [node, folder] : p.large) {
        if (!folder.residentBitmap)
            bitmapBlocksClusters += CeilDiv(IndexBitmapBytes(folder.blocks), cb);
    }
    // Each piece is rounded up to clusters by itself because each is placed by itself. The counts
    // must match what is taken from the allocator below, or the check for room would not cover the
    // placement.
    const std::array<std::uint64_t, 10> pieces = {
        mftClusters,
        CeilDiv(p.mftBitmapBytes, cb),
        CeilDiv(ntfs::kMirroredRecords * ntfs::kRecordBytes, cb),
        p.logBytes / cb,
        CeilDiv(kAttrDefBytes, cb),
        CeilDiv(p.bitmapBytes, cb),
        CeilDiv(SecurityStreamBytes(), cb),
        kUpcaseBytes / cb,
        indexBlocks * (ntfs::kIndexBlockBytes / cb) + bitmapBlocksClusters,
        listClusters,
    };
    std::uint64_t needed = 0;
    for (std::uint64_t c : pieces)
        needed += c;

    // Free room: the writable clusters of the NTFS volume, less $Boot and every file's data
    // (the caller says they are not writable; this makes sure).
    std::vector<bool> free(clusters, false);
    // Starting after $Boot leaves its clusters marked as taken, and clusters past the end of
    // `writable` keep their initial false.
    for (std::uint64_t c = bootClusters; c < clusters && c < in.writable.size(); ++c)
        free[c] = in.writable[c];
    // Trusts the run to lie inside the volume; CheckNodes and the loop over the bad clusters have
    // already refused those that do not.
    auto take = [&](const NtfsRun& run) {
        std::fill(free.begin() + static_cast<std::ptrdiff_t>(run.lcn),
                  free.begin() + static_cast<std::ptrdiff_t>(run.lcn + run.clusters), false);
    };
    for (const NtfsBuildNode& node : in.nodes)
        std::for_each(node.runs.begin(), node.runs.end(), take);
    // The medium may lose what is written there, however free FAT left them.
    std::for_each(in.badClusters.begin(), in.badClusters.end(), take);
    ClusterAllocator alloc(free);
    free = {};
    result.bytesNeeded = needed * cb;
    result.bytesFree = alloc.FreeClusters() * cb;
    // Enough clusters in total is necessary but not sufficient: the placements below can still
    // fail when the room is too scattered.
    if (needed > alloc.FreeClusters())
        return refuse("The volume has too little free room for the NTFS metadata: it needs " +
                      Mib(result.bytesNeeded) + " and " + Mib(result.bytesFree) + " are free.");

    // $MFT first, in as few runs as possible; its first run must hold the system files.
    p.mft = alloc.TakeFewestRuns(mftClusters);
    if (p.mft.empty() || p.mft.front().clusters * cb < ntfs::kFirstBuiltRecord * ntfs::kRecordBytes)
        return refuse("The free room is too scattered to hold the start of the NTFS file table in one piece.");
    auto place = [&](std::uint64_t count, std::vector<NtfsRun>& into) {
        into = alloc.TakeFewestRuns(count);
        return !into.empty();
    };
    // An empty run list means no room was found; the chain stops there, and the loops below stop
    // on `placed` too.
    bool placed = place(p.logBytes / cb, p.logFile) && place(kUpcaseBytes / cb, p.upcaseRuns) &&
                  place(CeilDiv(SecurityStreamBytes(), cb), p.secureSds) &&
                  place(CeilDiv(p.bitmapBytes, cb), p.bitmap) && place(CeilDiv(kAttrDefBytes, cb), p.attrDef) &&
                  place(CeilDiv(ntfs::kMirroredRecords * ntfs::kRecordBytes, cb), p.mftMirr) &&
                  place(CeilDiv(p.mftBitmapBytes, cb), p.mftBitmap);
    for (auto& [node, folder] : p.large) {
        if (!placed)
            break;
        folder.allocation = alloc.TakeNext(std::uint64_t {folder.blocks} * (ntfs::kIndexBlockBytes / cb));
        // The folder's root was sized before these runs were known, so their encoded list has a
        // fixed room in the record. Blocks scattered over too many runs refuse the plan here
        // instead of failing during the writes.
        placed = !folder.allocation.empty() &&
                 RunListBytes(folder.allocation) <= kIndexAllocationRunListRoom;
        if (placed && !folder.residentBitmap) {
            folder.bitmapRuns = alloc.TakeNext(CeilDiv(IndexBitmapBytes(folder.blocks), cb));
            placed = !folder.bitmapRuns.empty() && RunListBytes(folder.bitmapRuns) <= kIndexBitmapRunListRoom;
        }
    }
    for (auto& [node, split] : p.split) {
        if (!placed)
            break;
        if (split.residentList)
            continue;
        split.listRuns = alloc.TakeNext(CeilDiv(split.listBytes, cb));
        // The base record must still hold the names and times beside the runs of the attribute
        // list.
        placed = !split.listRuns.empty() &&
                 NonResidentAttributeListFits(NameAndInfoBytes(in.nodes[node]), RunListBytes(split.listRuns));
    }
    if (!placed)
        return refuse("The free room is too scattered to place the NTFS metadata.");

    // The system files' records must hold their run lists: build them once to see.
    std::array<std::uint8_t, ntfs::kRecordBytes> scratch {};
    // Built ahead of the loop so that too many bad places get their own message instead of the
    // general one about scattered room.
    if (!BuildSystemRecord(p, static_cast<std::uint32_t>(ntfs::kRecordBadClus), scratch))
        return refuse("The volume has clusters marked bad in " + std::to_string(in.badClusters.size()) +
                      " places: more than NTFS's list of bad clusters ($BadClus) holds in its record.");
    for (std::uint32_t r = 0; r < ntfs::kFirstBuiltRecord; ++r) {
        // The root is left out because BuildNodeRecord makes its record, as for any other folder.
        if (r != ntfs::kRecordRoot && !BuildSystemRecord(p, r, scratch))
            return refuse("The free room is too scattered to place the NTFS metadata.");
    }

    // Ownership passes to the pointer type with NtfsPlanDeleter only on success; on an earlier
    // return the local pointer destroys the plan.
    result.plan.reset(plan.release());
    return result;
}
