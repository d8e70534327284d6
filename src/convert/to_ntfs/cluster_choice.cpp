/*
 * Tries sizes from 4096 bytes down by halving, keeps the first that fits, then words the reason
 * from the same two byte counts; it works from the boot geometry alone and touches no device.
 */
#include "convert/to_ntfs/cluster_choice.h"

namespace {

// What current format tools choose for volumes of every size that FAT can hold.
constexpr std::uint32_t kLargestCluster = 4096;
constexpr std::uint32_t kSector = 512;

}  // namespace

NtfsClusterChoice ChooseNtfsCluster(const BootGeometry& g)
{
    const std::uint64_t fatCluster = std::uint64_t {g.sectorsPerCluster} * kSector;
    // Widened before multiplying: from sector 8,388,608 on, the byte offset no longer fits in 32
    // bits.
    const std::uint64_t dataStart = std::uint64_t {g.FirstDataSector()} * kSector;
    NtfsClusterChoice choice;
    // With 4096-byte FAT clusters and data from sector 2082 (byte 1,065,984), 4096 and 2048 leave
    // a remainder and 1024 is taken.
    for (std::uint32_t size = kLargestCluster; size >= kSector; size /= 2) {
        if (size <= fatCluster && fatCluster % size == 0 && dataStart % size == 0) {
            choice.bytes = size;
            break;
        }
    }
    const std::string fatText = std::to_string(fatCluster) + "-byte FAT clusters";
    const std::string startText = "the data area starts at byte " + std::to_string(dataStart);
    // A 4096-byte FAT cluster that is aligned gets this text, not the next; the last covers sizes
    // the data area's start forced down.
    if (choice.bytes == kLargestCluster)
        choice.reason = "the largest NTFS cluster in use today; " + fatText + " starting at byte " +
                        std::to_string(dataStart) + " fall on its boundaries, so file data stays where it is";
    else if (fatCluster < kLargestCluster && choice.bytes == fatCluster)
        choice.reason = "the size of the FAT clusters (" + fatText + "); file data stays where it is";
    else
        choice.reason = "the largest size on whose boundaries every FAT cluster starts (" + fatText + ", " + startText +
                        "); file data stays where it is";
    return choice;
}
