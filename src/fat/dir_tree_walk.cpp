/*
 * Walks a FAT32 directory tree with an explicit stack of folder clusters instead of recursion, so
 * depth costs no call stack. Each pass pops one folder, reads its whole cluster chain, then
 * decodes its sectors one by one and hands live entries to the callback. Subfolders found on the
 * way are pushed for a later pass. A set of folder clusters already queued keeps loops and
 * cross-linked folders from being read again.
 */
#include "fat/dir_tree_walk.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "device/volume_device.h"
#include "device/write_failure.h"
#include "fat/dir_entry.h"
#include "fat/layout.h"
#include "fat/root_file.h"
#include "platform/le.h"

using namespace fat32;

namespace {

// The most entries a FAT folder may hold.
constexpr std::uint64_t kMaxFolderEntries = 65536;

}  // namespace

bool WalkDirectoryTree(CVolumeDevice& device, const BootGeometry& g, const std::function<void(const DirEntryRef&)>& visit)
{
    const std::uint64_t clusterBytes = std::uint64_t {g.sectorsPerCluster} * kSectorBytes;
    // With 8 sectors per cluster this is 65536 * 32 / 4096 = 512 clusters.
    const std::uint64_t maxClusters = std::max<std::uint64_t>(1, kMaxFolderEntries * kDirEntryBytes / clusterBytes);
    const std::uint32_t lastCluster = g.ClusterCount() + 1;
    std::vector<std::uint32_t> pending {g.rootCluster};
    std::unordered_set<std::uint32_t> walked {g.rootCluster};
    std::vector<std::uint8_t> sector(kSectorBytes);
    while (!pending.empty()) {
        const std::uint32_t folder = pending.back();
        pending.pop_back();
        // A failure here can come after entries of earlier folders were visited, so what the
        // callback gathered is complete only when the result is true.
        const std::vector<std::uint32_t> chain = ReadChain(device, g, folder, maxClusters);
        if (chain.empty())
            return false;
        bool ended = false;
        for (std::size_t i = 0; i < chain.size() && !ended; ++i) {
            const std::uint64_t first = g.ClusterSector(chain[i]);
            for (std::uint32_t s = 0; s < g.sectorsPerCluster && !ended; ++s) {
                if (!device.ReadSectors(sector.data(), first + s, 1))
                    ThrowReadFailure(device, first + s);
                for (std::uint32_t off = 0; off < kSectorBytes; off += kDirEntryBytes) {
                    ByteView e(sector.data() + off, kDirEntryBytes);
                    const std::uint8_t lead = e.u8(kDirName), attributes = e.u8(kDirAttr);
                    if (lead == kDirEndMarker) {
                        ended = true;
                        break;
                    }
                    if (lead == kDirDeletedMarker || lead == '.' || attributes == kAttrLongName ||
                        (attributes & kAttrVolumeId) != 0)
                        continue;
                    DirEntryRef ref;
                    ref.firstCluster = DirEntryFirstCluster(e, FatType::kFat32);
                    ref.size = e.u32(kDirFileSize);
                    ref.attributes = attributes;
                    ref.sector = first + s;
                    ref.offset = off;
                    // The callback runs before the range test, so it also sees entries whose first
                    // cluster is 0 or outside the data area. Such a folder is reported but not
                    // followed, and the walk goes on.
                    visit(ref);
                    const bool inside = ref.firstCluster >= kFirstDataCluster && ref.firstCluster <= lastCluster;
                    if ((attributes & kAttrDirectory) != 0 && inside && walked.insert(ref.firstCluster).second)
                        pending.push_back(ref.firstCluster);
                }
            }
        }
    }
    return true;
}
