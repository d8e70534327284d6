/*
 * Moves file data until each group of VCNs lies in a FAT cluster of its own. RelocateAll first
 * tries PlaceGroups alone; when free FAT clusters run out, it alternates PackPartlyUsedGroups,
 * which empties FAT clusters one NTFS cluster at a time, with further PlaceGroups passes. Both
 * edit the files' run lists and share the bitmap, whose cursor has to be reset before each pass
 * because the searches start from it. CopyLinkedData reads the originals' run lists, so it has to
 * come after RelocateAll has settled them.
 */
#include "convert/routines/relocation_place.h"

#include "convert/model/progress.h"
#include "convert/routines/relocation_move.h"
#include "log/log.h"

namespace {

constexpr const char* kTooFew = "The free space that convert to fat is too few.";

// Groups that go to consecutive FAT clusters are moved together: one read per source piece
// and one write for up to a move buffer's worth.
class PendingMove {
public:
    // A non-null runs_ selects moving; otherwise source_ must be non-null, because Flush
    // dereferences it.
    PendingMove(NBitmap& bitmap_, RunList* runs_, const RunList* source_, std::uint64_t validBytes_)
        : bitmap(bitmap_), runs(runs_), source(source_), validBytes(validBytes_), limit(MoveBufferClusters(bitmap_))
    {
    }
    // Does not write what is still pending: the caller has to Flush after the last Add, or groups
    // already marked in the bitmap never get their data.
    ~PendingMove() = default;

    void Add(std::uint64_t vcn, std::uint64_t clusters, std::uint64_t destination)
    {
        // The batch grows only where the group continues it both in the file and at the
        // destination. With VCNs 0 to 7 pending for cluster 800, VCN 8 going to 808 joins them,
        // while VCN 8 going to 816 flushes them first.
        if (count != 0 && vcn == firstVcn + count && destination == target + count && count + clusters <= limit) {
            count += clusters;
            return;
        }
        Flush();
        // A single group is not checked against the limit, so the move buffer has to hold at least
        // one whole group.
        firstVcn = vcn;
        count = clusters;
        target = destination;
    }

    void Flush()
    {
        if (count == 0)
            return;
        if (runs) {
            MoveRange(bitmap, *runs, firstVcn, count, target, validBytes);
        } else {
            CopyRange(bitmap, *source, firstVcn, count, target, validBytes);
            // The last field is the last VCN itself, not one past it: 8 clusters from VCN 16 on
            // give 16 and 23.
            copied.push_back({static_cast<std::int64_t>(target), count, firstVcn, firstVcn + count - 1});
        }
        count = 0;
    }

    RunList copied;  // where a copy went, when copying

private:
    NBitmap& bitmap;
    RunList* runs;          // moving: the file's runs, edited by each move
    const RunList* source;  // copying: the original's runs, left as they are
    std::uint64_t validBytes;
    std::uint64_t limit;
    std::uint64_t firstVcn = 0;
    std::uint64_t count = 0;
    std::uint64_t target = 0;
};

// Marks the file whose data could not all be read while it moved (its unreadable sectors went
// to FAT32 as zeros), also when the move ends in an exception.
class DamageWatch {
public:
    // The counter covers the whole bitmap, so only its growth during this object's life points to
    // this file. No other file's data may be read while the watch exists.
    DamageWatch(const NBitmap& bitmap_, RelocFile& file_) : bitmap(bitmap_), file(file_), before(bitmap_.ZeroFilledSectors()) {}
    ~DamageWatch()
    {
        if (bitmap.ZeroFilledSectors() != before && file.node)
            file.node->zeroFilled = true;
    }
    DamageWatch(const DamageWatch&) = delete;
    DamageWatch& operator=(const DamageWatch&) = delete;

private:
    const NBitmap& bitmap;
    RelocFile& file;
    std::uint64_t before;
};

// A free FAT cluster for a group of `count` clusters, marked at once so that the next search
// steps over it; kNone when there is none from the cursor on.
std::uint64_t TakeFreeGroup(NBitmap& bitmap, std::uint32_t count)
{
    const std::uint64_t group = bitmap.FindFreeGroup();
    // Only `count` bits are set, so the short last group of a file leaves the rest of its FAT
    // cluster unmarked.
    if (group != NBitmap::kNone)
        bitmap.SetBits(group, count);
    return group;
}

}  // namespace

bool GroupStays(const NBitmap& bitmap, const GroupWalker& walker, std::uint32_t count, std::uint64_t firstVcn)
{
    const std::int64_t first = walker.Lcn(0);
    const auto ratio = static_cast<std::int64_t>(bitmap.Ratio());
    // With a data start of 100 and a ratio of 8, a group for VCN 8 at cluster 116 stays (16 % 8
    // equals 8 % 8), while one at 118 gives 2 and has to move. The range test is needed as well:
    // cluster 92 also gives remainder 0 but lies before the data area.
    return walker.Consecutive(count) &&
           (first - std::int64_t {bitmap.DataStart()}) % ratio == static_cast<std::int64_t>(firstVcn % bitmap.Ratio()) &&
           bitmap.IsRangeInDataArea(first, static_cast<std::int32_t>(count));
}

bool PlaceGroups(std::vector<RelocFile>& files, NBitmap& bitmap, std::uint64_t& moved)
{
    for (RelocFile& file : files) {
        if (file.noData) {
            WarnNoData(file);
            continue;
        }
        // A link copy's runs still name the original's clusters; moving them would release
        // clusters that the original uses.
        if (file.linkCopy)
            continue;
        DamageWatch watch(bitmap, file);
        GroupWalker walker(file.runs, bitmap.Ratio());
        PendingMove pending(bitmap, &file.runs, nullptr, file.validBytes);
        std::uint32_t count = 0;
        std::uint64_t firstVcn = 0;
        while (walker.NextGroup(count, firstVcn)) {
            if (GroupStays(bitmap, walker, count, firstVcn))
                continue;
            const std::uint64_t group = TakeFreeGroup(bitmap, count);
            if (group == NBitmap::kNone) {
                // Groups that were taken but not yet written must reach their marked clusters
                // before the pass gives up. The next pass starts from the run lists, which already
                // show every completed move.
                pending.Flush();
                return false;
            }
            pending.Add(firstVcn, count, group);
            ++moved;
        }
        pending.Flush();
    }
    return true;
}

std::uint64_t PackPartlyUsedGroups(std::vector<RelocFile>& files, NBitmap& bitmap)
{
    std::uint64_t moved = 0;
    for (RelocFile& file : files) {
        if (file.noData || file.linkCopy)
            continue;
        DamageWatch watch(bitmap, file);
        GroupWalker walker(file.runs, bitmap.Ratio());
        std::uint32_t count = 0;
        std::uint64_t firstVcn = 0;
        while (walker.NextGroup(count, firstVcn)) {
            // Taking a cluster from outside the data area would use up room in a partly used FAT
            // cluster without emptying another one.
            if (!bitmap.IsRangeInDataArea(walker.Lcn(0), static_cast<std::int32_t>(count)))
                continue;
            for (std::uint32_t i = 0; i < count; ++i) {
                // Taking one cluster out of a full FAT cluster would only create another partly
                // used one. With a ratio of 4 and two FAT clusters half used, moving the second's
                // two clusters into the first leaves one full and one free.
                if (bitmap.IsGroupFull(walker.Lcn(i)))
                    continue;
                const std::uint64_t free = bitmap.FindPartlyUsedGroup();
                if (free == NBitmap::kNone)
                    return moved;
                if (bitmap.GroupStart(walker.Lcn(i)) != bitmap.GroupStart(static_cast<std::int64_t>(free))) {
                    // The walker's copy of the runs still gives the right source, since a pass
                    // moves each VCN at most once.
                    MoveRange(bitmap, file.runs, firstVcn + i, 1, free, file.validBytes);
                    ++moved;
                }
            }
        }
    }
    return moved;
}

std::uint64_t CountMisplacedGroups(const std::vector<RelocFile>& files, const NBitmap& bitmap)
{
    std::uint64_t misplaced = 0;
    ForEachMisplacedGroup(files, bitmap,
                          [&](const RelocFile&, const GroupWalker&, std::uint32_t, std::uint64_t) { ++misplaced; });
    return misplaced;
}

void RelocateAll(std::vector<RelocFile>& files, NBitmap& bitmap)
{
    std::uint64_t moved = 0;
    bitmap.ResetCursor();
    if (PlaceGroups(files, bitmap, moved))
        return;
    // The count to beat. If 10 groups are left and the rounds then leave 6 and 6 again, the second
    // round ends in the failure. Packing can also pull apart groups that were in place, so the
    // count may even rise.
    std::uint64_t left = CountMisplacedGroups(files, bitmap);
    for (;;) {
        bitmap.ResetCursor();
        const std::uint64_t packed = PackPartlyUsedGroups(files, bitmap);
        bitmap.ResetCursor();
        if (PlaceGroups(files, bitmap, moved))
            return;
        const std::uint64_t now = CountMisplacedGroups(files, bitmap);
        if (now >= left) {
            // Packing freed nothing that placing could use: another round would do the same.
            LogError("The free space that convert to fat too few. %llu groups cannot be placed, %llu clusters packed",
                     static_cast<unsigned long long>(now), static_cast<unsigned long long>(packed));
            ThrowFailure(kTooFew);
        }
        left = now;
    }
}

void CopyLinkedData(std::vector<RelocFile>& files, NBitmap& bitmap)
{
    bitmap.ResetCursor();
    for (RelocFile& file : files) {
        if (!file.linkCopy)
            continue;
        // The original is never a link copy itself, so this loop does not change its runs.
        const RunList& source = files[file.original].runs;
        DamageWatch watch(bitmap, file);
        GroupWalker walker(source, bitmap.Ratio());
        PendingMove pending(bitmap, nullptr, &source, file.validBytes);
        std::uint32_t count = 0;
        std::uint64_t firstVcn = 0;
        while (walker.NextGroup(count, firstVcn)) {
            // There is no GroupStays test here: even a well-placed group of the original needs a
            // second FAT cluster for the copy.
            const std::uint64_t group = TakeFreeGroup(bitmap, count);
            if (group == NBitmap::kNone) {
                LogError("no free FAT cluster left for the copy of a hard-linked file");
                ThrowFailure(kTooFew);
            }
            pending.Add(firstVcn, count, group);
        }
        pending.Flush();
        // A batch also ends when the move buffer is full, so runs recorded one after the other may
        // still be adjacent on the volume.
        MergeAdjacentRuns(pending.copied);
        file.runs = std::move(pending.copied);
    }
}
