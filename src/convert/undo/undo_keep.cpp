/*
 * Plans, reserves and writes the undo file during a conversion, and gives it an item in the file
 * tree. Plan picks the clusters for header and payload or sets a refusal, LinkHead chains them,
 * SetExtent fixes the file's size, and Write puts header and payload on the device and reads them
 * back. These steps share chainHead, whose first cluster is the header's, and covered, the count
 * of NTFS clusters held besides. Write needs the FAT and the directory sums to be final, and must
 * run before the sectors it saves are overwritten, because it reads their old contents from the
 * device.
 */
#include "convert/undo/undo_keep.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "convert/write/crc64.h"
#include "convert/model/file_tree.h"
#include "convert/model/progress.h"
#include "platform/encoded.h"
#include "device/volume_device.h"
#include "fat/fat_table.h"
#include "log/log.h"
#include "ntfs/cluster_map.h"
#include "ntfs/layout.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// FAT32 keeps a file's length in 32 bits, so the largest file is one byte short of 4 GiB.
constexpr std::uint64_t kMaxFileBytes = 0xFFFFFFFF;
constexpr std::uint32_t kPieceSectors = 2048;

std::uint64_t ClusterSector(const NFat& fat, std::uint32_t cluster, std::uint32_t spc)
{
    // Cluster numbers start at kFirstDataCluster, so a smaller one would wrap. The offset is
    // widened before it is multiplied, as it may not fit 32 bits. With data from sector 8192 and 8
    // sectors per cluster, the fourth data cluster starts at 8192 + 3 * 8 = 8216.
    return fat.FirstDataSector() + std::uint64_t {cluster - kFirstDataCluster} * spc;
}

// The sectors the payload lies in, in chain order, runs merged; `sectors` long at most.
std::vector<SectorRun> Runs(const NFat& fat, const std::vector<std::uint32_t>& clusters, std::uint32_t spc,
                            std::uint64_t sectors)
{
    std::vector<SectorRun> runs;
    for (std::uint32_t c : clusters) {
        if (sectors == 0)
            break;
        // The last cluster counts only as far as the payload reaches, since ParseUndoHeader wants
        // the runs to add up exactly. With 8 sectors per cluster, 20 sectors in clusters 10, 11
        // and 20 give a run of 16 and a run of 4.
        const std::uint64_t start = ClusterSector(fat, c, spc), n = std::min<std::uint64_t>(spc, sectors);
        if (!runs.empty() && runs.back().start + runs.back().count == start)
            runs.back().count += n;
        else
            runs.push_back({start, n});
        sectors -= n;
    }
    return runs;
}

std::uint64_t NowFileTime()
{
    using namespace std::chrono;
    // A FILETIME counts steps of 100 nanoseconds from 1601, and this is 1970 in that count. Each
    // microsecond since then adds 10 steps; a clock set before 1970 gives 1970.
    constexpr std::uint64_t kUnixEpochInFileTime = 116444736000000000ULL;
    const auto since = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return kUnixEpochInFileTime + static_cast<std::uint64_t>(std::max<std::int64_t>(0, since)) * 10;
}

// What is on the medium, past the cache, is what the undo will read.
void ReadBackUndoFile(CVolumeDevice& device, const std::vector<std::uint8_t>& headerBytes, std::uint64_t headerSector,
                      std::uint32_t spc, const std::vector<SectorRun>& runs, std::uint64_t payloadSum)
{
    // The header is compared byte for byte. The payload is compared by its checksum only, as its
    // bytes are no longer in memory, so the runs must be read in the order they were written.
    std::vector<std::uint8_t> back(headerBytes.size());
    if (!device.ReadBackSectors(back.data(), headerSector, spc) || back != headerBytes)
        ThrowFailure("The undo file's header did not read back as it was written.");
    std::vector<std::uint8_t> buffer(std::size_t {kPieceSectors} * kSectorBytes);
    Crc64 check;
    for (const SectorRun& run : runs) {
        for (std::uint64_t done = 0; done < run.count;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceSectors, run.count - done));
            if (!device.ReadBackSectors(buffer.data(), run.start + done, n))
                ThrowFailure("Reading back the undo file failed: " + device.LastErrorText() + ".");
            check.Update(buffer.data(), std::size_t {n} * kSectorBytes);
            done += n;
        }
    }
    if (check.Value() != payloadSum)
        ThrowFailure("The undo file did not read back as it was written.");
}

}  // namespace

std::vector<SavedExtent> UndoKeeper::Saved(const std::vector<SectorRun>& moving) const
{
    // Everything in front of FAT cluster 3 is overwritten: the boot area, the FATs, the root's
    // first cluster. What NTFS uses there is kept, unless it is file data that moves (the undo
    // copies that back from where it went).
    const std::uint32_t spc = fat.ClusterSectors();
    const std::uint64_t end = ClusterSector(fat, kFirstKeptCluster, spc);
    // At least 1, because this is both a divisor and the step of the loop below.
    const std::uint32_t nspc = std::max<std::uint32_t>(1, ntfsUse.SectorsPerCluster());
    std::vector<std::uint8_t> keep(end, 0);
    for (std::uint64_t s = 0; s < end; s += nspc) {
        // The last NTFS cluster may reach past the end of the region, so the fill is cut there.
        if (ntfsUse.InUse(s / nspc))
            std::fill_n(keep.begin() + static_cast<std::ptrdiff_t>(s), std::min<std::uint64_t>(nspc, end - s), 1);
    }
    // Moving data is taken out after the clusters in use were marked, so it wins where the two
    // overlap.
    for (const SectorRun& m : moving) {
        for (std::uint64_t s = m.start; s < m.start + m.count && s < end; ++s)
            keep[s] = 0;
    }
    std::vector<SavedExtent> saved;
    for (std::uint64_t s = 0; s < end; ++s) {
        if (!keep[s])
            continue;
        // Neighbouring sectors grow one extent: sectors 0 to 15 and 24 to 31 become 16 sectors
        // from 0 and 8 from 24. The extents come out in rising order and do not overlap.
        if (!saved.empty() && saved.back().target + saved.back().count == s)
            ++saved.back().count;
        else
            saved.push_back({s, 1});
    }
    return saved;
}

// Works out the payload's size, then looks for clusters to hold it. An obstacle is told through
// refusal and not thrown, and chainHead may then be empty or too short, so the later steps must
// not run after a refusal.
void UndoKeeper::Plan(const std::vector<SectorRun>& moving, std::uint64_t movingClusters, std::uint64_t dirClusters,
                      std::uint64_t need, std::uint64_t ntfsFree, std::uint64_t heldClusters)
{
    const std::uint32_t cb = fat.GetClusterBytes(), spc = cb / kSectorBytes;
    // With both remainders zero, each FAT32 cluster lies within a single NTFS cluster. FAT32 data
    // from sector 8196 with 8 sectors per cluster is refused, as 4 remain; so are NTFS clusters of
    // 8 sectors under FAT32 clusters of 16.
    if (fat.FirstDataSector() % spc != 0 || ntfsUse.SectorsPerCluster() % spc != 0) {
        refusal = "An undo file needs the FAT32 clusters to lie on the NTFS clusters, which they do not here.";
        return;
    }
    // One entry per moved cluster at most; the directories as planned.
    UndoTables sizes;
    sizes.saved = Saved(moving);
    sizes.moved.resize(movingClusters);
    sizes.directories.resize(dirClusters);
    sizes.fatSectorSums.resize(ReadBootGeometry(fat.Boot()).fatSize);
    sizes.rootSectorSums.resize(spc);
    std::uint64_t pieces = 0;
    for (const StateRun& run : ntfsState)
        pieces += (run.count + kStatePieceSectors - 1) / kStatePieceSectors;
    sizes.state.resize(pieces);
    plannedPayloadBytes = sizes.DataStart() + sizes.SavedSectors() * kSectorBytes;
    // One cluster for the header, then the payload rounded up: 10240 bytes in clusters of 4096
    // take 1 + 3 = 4.
    const std::uint64_t head = 1 + (plannedPayloadBytes + cb - 1) / cb;

    // A forecast that SetExtent later replaces with the real count.
    covered = heldClusters;
    // The header and the payload go to clusters free in both file systems, taken before the
    // conversion's own writes: in one piece where there is one, since the header names at most
    // a few dozen pieces on small clusters; otherwise the first free clusters.
    const std::uint64_t last = fat.LastCluster();
    auto usable = [&](std::uint64_t c) {
        // The chain takes the cluster, so it must be free in FAT32; Write fills it while NTFS's
        // data is still in place, so it must be free there too.
        return fat.IsFree(c) && ntfsUse.SectorsFree(ClusterSector(fat, static_cast<std::uint32_t>(c), spc), spc);
    };
    chainHead.clear();
    std::uint64_t runStart = 0, runLength = 0;
    // Stops at the first run that is long enough. If 4 clusters are wanted and 5, 6 and 8 to 11
    // are usable, the length falls back to 0 at 7 and reaches 4 at 11, with runStart at 8.
    for (std::uint64_t c = kFirstKeptCluster; c <= last && runLength < head; ++c) {
        runLength = usable(c) ? runLength + 1 : 0;
        runStart = runLength == 1 ? c : runStart;
    }
    if (runLength == head) {
        for (std::uint64_t i = 0; i < head; ++i)
            chainHead.push_back(static_cast<std::uint32_t>(runStart + i));
    } else {
        // Taken in rising order, so that neighbours still merge into one run.
        for (std::uint64_t c = kFirstKeptCluster; chainHead.size() < head && c <= last; ++c) {
            if (usable(c))
                chainHead.push_back(static_cast<std::uint32_t>(c));
        }
    }
    // The payload's pieces: the header cluster is not one of them.
    std::size_t runs = chainHead.size() > 1 ? 1 : 0;
    // Starts at 2 because the first payload cluster, at index 1, has opened a run already.
    // Clusters 5, 7, 8 and 12 make two runs: 7 to 8, and 12.
    for (std::size_t i = 2; i < chainHead.size(); ++i)
        runs += chainHead[i] != chainHead[i - 1] + 1 ? 1 : 0;
    // Finding the clusters is not enough: the need passed in draws on the same free space.
    if (chainHead.size() < head || need + head > ntfsFree) {
        refusal = "This volume has too little free space for the undo file, which needs " +
                  std::to_string((head + covered) * cb / 1024) + " KiB. Convert it without the undo file.";
        return;
    }
    if (runs > MaxPayloadRuns(cb)) {
        refusal = "The free space of this volume is split into too many pieces for the undo file. Convert it without "
                  "the undo file.";
        return;
    }
    // The clusters of NTFS held in the chain count towards the file's length as well.
    if ((head + covered) * cb > kMaxFileBytes) {
        refusal = "The NTFS structures of this volume are larger than a FAT32 file can be (4 GiB), so no undo file "
                  "can hold them.";
        return;
    }
}

std::uint64_t UndoKeeper::Bytes() const
{
    return (chainHead.size() + covered) * fat.GetClusterBytes();
}

// Links the header's cluster and the payload's into one chain. The clusters were only noted by
// Plan, so anything allocated in between could have taken them; the check throws before such an
// entry is overwritten. The covered clusters count in Bytes() but are not linked here.
void UndoKeeper::LinkHead()
{
    for (std::size_t i = 0; i < chainHead.size(); ++i) {
        if (!fat.IsFree(chainHead[i]) || fat.IsHeld(chainHead[i]))
            ThrowFailure("The clusters planned for the undo file were taken before it.");
        fat.SetEntry(chainHead[i], i + 1 < chainHead.size() ? chainHead[i + 1] : kFatEndOfChain);
    }
}

// A count that differs from the plan is only logged, and the real one is used. The limit is
// therefore tested again, which also makes the length fit the 32 bits of the extent.
void UndoKeeper::SetExtent(FILE_ITEM& node, std::uint64_t held)
{
    if (held != covered)
        LogWarning("undo file: %llu clusters of NTFS held, %llu planned", static_cast<unsigned long long>(held),
                   static_cast<unsigned long long>(covered));
    covered = held;
    const std::uint64_t bytes = Bytes();
    if (bytes > kMaxFileBytes)
        ThrowFailure("The NTFS structures of this volume are larger than a FAT32 file can be (4 GiB), so no undo file can "
             "hold them.");
    node.ownExtent = FILE_ITEM::Extent {chainHead.front(), static_cast<std::uint32_t>(bytes)};
    LogInfo("undo file: cluster %u, %llu bytes (%llu clusters of NTFS)", chainHead.front(),
            static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(covered));
}

// A cluster seen again replaces its earlier sum, so the last bytes passed in are the ones that
// count.
void UndoKeeper::ObserveDirectory(std::uint32_t cluster, const std::uint8_t* bytes, std::size_t size)
{
    directorySums[cluster] = DirectorySumOf(bytes, size);
    if (cluster != kFirstDataCluster)
        return;
    // Cleared first, so that passing the root's first cluster twice does not leave two sets of
    // sums.
    rootSectorSums.clear();
    for (std::size_t at = 0; at + kSectorBytes <= size; at += kSectorBytes)
        rootSectorSums.push_back(DirectorySumOf(bytes + at, kSectorBytes));
}

UndoTables UndoKeeper::Tables(CVolumeDevice& device, const BootGeometry& g) const
{
    UndoTables tables;
    // Saved wants the places the data left, so only the source of each move is handed on.
    std::vector<SectorRun> moved;
    for (const MovedRun& m : moves)
        moved.push_back({m.from, m.count});
    tables.saved = Saved(moved);
    tables.moved = moves;
    for (const auto& [cluster, sum] : directorySums)
        tables.directories.push_back({cluster, sum});
    std::vector<std::uint8_t> scratch;
    // One pass gives both the sum of the whole copy and the sums of its sectors, which land in
    // sector order because FatCopySum asks for its pieces in rising order.
    tables.fatSum = FatCopySum(g.fatSize, [&](std::uint64_t first, std::uint32_t count) {
        const std::uint8_t* bytes = FatSectorBytes(fat.Table(), first, count, scratch);
        for (std::uint32_t i = 0; i < count; ++i)
            tables.fatSectorSums.push_back(FatSectorSum(bytes + std::size_t {i} * kSectorBytes, first + i == 0));
        return bytes;
    });
    tables.reservedSectors = g.reservedSectors;
    tables.fatCount = g.fatCount;
    tables.rootSectorSums = rootSectorSums;
    // In front of cluster 3 the undo writes, and the sector sums above stand for FAT32 there;
    // from cluster 3 on, NTFS's metadata is what the conversion left alone and so must the
    // volume have, when an undo cut short is finished.
    tables.state = SumState(device, ntfsState, {{0, g.ClusterSector(kFirstKeptCluster)}});
    return tables;
}

// The payload goes out first, since the header holds its checksum, then the header. The flush
// comes before the reading back, which is meant to see the medium. Any failure throws.
void UndoKeeper::Write(CVolumeDevice& device)
{
    const std::uint32_t cb = fat.GetClusterBytes(), spc = cb / kSectorBytes;
    const BootGeometry g = ReadBootGeometry(fat.Boot());
    const UndoTables tables = Tables(device, g);

    const std::vector<std::uint8_t> head = BuildUndoTables(tables);
    const std::uint64_t payloadSectors = head.size() / kSectorBytes + tables.SavedSectors();
    const std::vector<std::uint32_t> payloadClusters(chainHead.begin() + 1, chainHead.end());
    // Past the runs PayloadSector leaves the count at 0, and the loop in put would make no
    // progress. The real tables may differ from the planned ones, so the room is checked before
    // anything is written.
    if (payloadSectors > std::uint64_t {payloadClusters.size()} * spc)
        ThrowFailure("The undo file's payload outgrew the room planned for it.");
    const std::vector<SectorRun> runs = Runs(fat, payloadClusters, spc, payloadSectors);

    Crc64 crc;
    std::uint64_t logical = 0;
    // The position in the payload carries over from call to call, and a write is split where a run
    // ends. With runs of 8 sectors from 800 and from 1600, 5 sectors at position 6 go as 2 to 806
    // and 3 to 1600.
    auto put = [&](const std::uint8_t* bytes, std::uint64_t sectors) {
        crc.Update(bytes, sectors * kSectorBytes);
        while (sectors > 0) {
            std::uint64_t left = 0;
            const std::uint64_t at = PayloadSector(runs, logical, &left);
            const std::uint64_t n = std::min(left, sectors);
            if (!device.WriteSectors(bytes, at, n))
                ThrowFailure("Writing the undo file failed: " + device.LastErrorText() + ".");
            bytes += n * kSectorBytes;
            logical += n;
            sectors -= n;
        }
    };
    put(head.data(), head.size() / kSectorBytes);
    std::vector<std::uint8_t> buffer(std::size_t {kPieceSectors} * kSectorBytes);
    for (const SavedExtent& e : tables.saved) {
        // Read in table order, since a saved sector's place in the payload follows only from the
        // extents before it.
        for (std::uint64_t done = 0; done < e.count;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceSectors, e.count - done));
            // Every sector kept must be kept whole: an unreadable one would make the undo lie.
            if (!device.ReadSectors(buffer.data(), e.target + done, n))
                ThrowFailure("Reading sector " + std::to_string(e.target + done) + " of the volume for the undo file failed: " +
                     device.LastErrorText() + ".");
            put(buffer.data(), n);
            done += n;
        }
    }

    UndoHeader header;
    header.headerBytes = cb;
    header.volumeSectors = g.totalSectors;
    header.clusterBytes = cb;
    header.firstDataSector = fat.FirstDataSector();
    header.payloadBytes = payloadSectors * kSectorBytes;
    header.payloadSum = crc.Value();
    header.runs = runs;
    const std::vector<std::uint8_t> headerBytes = BuildUndoHeader(header);
    const std::uint64_t headerSector = ClusterSector(fat, chainHead.front(), spc);
    // The header fills its cluster exactly, as headerBytes was set to the cluster's size.
    if (!device.WriteSectors(headerBytes.data(), headerSector, spc))
        ThrowFailure("Writing the undo file failed: " + device.LastErrorText() + ".");
    if (!device.Flush())
        ThrowFailure("Writing the undo file failed: " + device.LastErrorText() + ".");

    ReadBackUndoFile(device, headerBytes, headerSector, spc, runs, header.payloadSum);
    LogInfo("undo file written: %llu saved sectors, %llu moved runs, %llu directory clusters",
            static_cast<unsigned long long>(tables.SavedSectors()), static_cast<unsigned long long>(tables.moved.size()),
            static_cast<unsigned long long>(tables.directories.size()));
}

// Builds the name record in the NTFS layout, as no such file exists on the volume to take it from.
// The item has no extent until SetExtent gives it one.
FILE_ITEM* NewUndoFileItem(FILE_ITEM* root)
{
    FILE_ITEM* node = NewFileItem(std::make_unique<CFileRecord>(nullptr));
    const std::u16string name = u"NTFSUNDO.BIN";
    // Each character takes two bytes, so the 12 of the name add 24 to the fixed part.
    node->key.assign(ntfs::kFnName + name.size() * 2, 0);
    ByteWriter w(node->key.data(), node->key.size());
    const std::uint64_t now = NowFileTime();
    w.u64(ntfs::kFnCreateTime, now);
    w.u64(ntfs::kFnModifyTime, now);
    w.u64(ntfs::kFnAccessTime, now);
    w.u32(ntfs::kFnFlags, kAttrReadOnly | kAttrHidden | kAttrSystem);
    w.u8(ntfs::kFnNameLength, static_cast<std::uint8_t>(name.size()));
    for (std::size_t i = 0; i < name.size(); ++i)
        w.u16(ntfs::kFnName + 2 * i, name[i]);
    CheckEncoded(w, "the undo file's name");
    node->path = "/NTFSUNDO.BIN";
    node->shortName = kUndoShortName;
    // Last in the root's listing.
    FILE_ITEM** link = &root->child;
    // Following the links themselves lets an empty root take the item without a case of its own.
    while (*link)
        link = &(*link)->next;
    *link = node;
    return node;
}

// Compares short names, so these must be set beforehand; an empty string means no clash. An item
// with its own extent, such as SetExtent gives the undo file, is passed over.
std::string UndoNameRefusal(FILE_ITEM* root)
{
    for (FILE_ITEM* node = root->child; node; node = node->next) {
        if (node->shortName == kUndoShortName && !node->ownExtent)
            return "The root folder already holds a file named NTFSUNDO.BIN, the name of the undo file.";
    }
    return {};
}
