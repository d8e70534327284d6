#include "ntfs/build/record_layout.h"

#include "ntfs/build/attribute_values.h"
#include "ntfs/build/mft_record_builder.h"
#include "ntfs/build/run_list_encoder.h"
#include "ntfs/layout.h"

namespace {

constexpr std::size_t kI30Chars = 4;         // "$I30"
constexpr std::size_t kAttrListEntryBytes = 0x20;  // an entry of an unnamed attribute

// Room for entries: what an empty INDEX_ROOT attribute leaves of `free`.
std::size_t RootRoom(std::size_t free)
{
    const std::size_t emptyRoot = ResidentAttributeBytes(kI30Chars, ntfs::kIrSize);
    // Gives 0 rather than wrapping when not even the empty root fits.
    return free > emptyRoot ? free - emptyRoot : 0;
}

}  // namespace

std::size_t NameAndInfoBytes(const NtfsBuildNode& node)
{
    std::size_t bytes = ResidentAttributeBytes(0, ntfs::kSiSize);
    bytes += ResidentAttributeBytes(0, FileNameValueBytes(node.name.size()));
    if (!node.dosName.empty())
        bytes += ResidentAttributeBytes(0, FileNameValueBytes(node.dosName.size()));
    return bytes;
}

std::size_t SystemNameAndInfoBytes(std::size_t nameChars)
{
    return ResidentAttributeBytes(0, ntfs::kSiSize) + ResidentAttributeBytes(0, FileNameValueBytes(nameChars));
}

std::size_t RunListBytes(std::span<const NtfsRun> runs)
{
    RunListEncoder encoder;
    // Starts at one for the terminator, so an empty list still takes a byte.
    std::size_t bytes = 1;
    for (const NtfsRun& run : runs) {
        // A run is stored relative to the one before it, so its size must be asked before it is
        // appended.
        bytes += encoder.SizeOf(run);
        encoder.Append(run);
    }
    return bytes;
}

std::size_t AttributeListBytes(std::size_t fileNames, std::size_t pieces)
{
    // The extra entry is for $STANDARD_INFORMATION. With 2 names and 3 pieces the list has 6
    // entries of 32 bytes, 192 in all.
    return kAttrListEntryBytes * (1 + fileNames + pieces);
}

std::vector<std::uint32_t> SplitRunList(std::span<const NtfsRun> runs)
{
    // An extension record holds one $DATA piece: its header, then as many runs as fit.
    const std::size_t room = RecordAttributeRoom() - NonResidentAttributeBytes(0, 0);
    std::vector<std::uint32_t> pieces;
    RunListEncoder encoder;
    std::size_t used = 1;
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const std::size_t bytes = encoder.SizeOf(runs[r]);
        if (pieces.empty() || ((used + bytes + 7) & ~std::size_t {7}) > room) {
            pieces.push_back(static_cast<std::uint32_t>(r));
            encoder = RunListEncoder {};
            used = 1;
        }
        used += encoder.SizeOf(runs[r]);
        encoder.Append(runs[r]);
    }
    return pieces;
}

bool AttributeListFitsResident(std::size_t baseFixedBytes, std::size_t fileNames, std::size_t pieces)
{
    return baseFixedBytes + ResidentAttributeBytes(0, AttributeListBytes(fileNames, pieces)) <= RecordAttributeRoom();
}

bool NonResidentAttributeListFits(std::size_t baseFixedBytes, std::size_t runListBytes)
{
    return baseFixedBytes + NonResidentAttributeBytes(0, runListBytes) <= RecordAttributeRoom();
}

std::size_t SmallFolderRootRoom(std::size_t fixedBytes)
{
    const std::size_t room = RecordAttributeRoom();
    return fixedBytes < room ? RootRoom(room - fixedBytes) : 0;
}

std::size_t LargeFolderRootRoom(std::size_t fixedBytes, std::size_t bitmapBytes, bool residentBitmap)
{
    // The run lists are not known yet, so their largest allowed size is reserved; the planner
    // later refuses longer ones.
    const std::size_t allocation = NonResidentAttributeBytes(kI30Chars, kIndexAllocationRunListRoom);
    const std::size_t bitmap = residentBitmap ? ResidentAttributeBytes(kI30Chars, bitmapBytes)
                                              : NonResidentAttributeBytes(kI30Chars, kIndexBitmapRunListRoom);
    const std::size_t taken = fixedBytes + allocation + bitmap;
    const std::size_t room = RecordAttributeRoom();
    return taken < room ? RootRoom(room - taken) : 0;
}

std::size_t IndexBitmapBytes(std::size_t blocks)
{
    // One bit for each block in steps of 8 bytes: 64 blocks take 8 bytes, 65 take 16.
    return ((blocks + 63) / 64) * 8;
}
