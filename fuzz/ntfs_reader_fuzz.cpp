// Feeds arbitrary volume bytes through the NTFS reader: boot sector, MFT location, the root
// directory's index, the records it names and their data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/attr_base.h"
#include "ntfs/attr_kinds.h"
#include "ntfs/directory.h"
#include "ntfs/file_record.h"
#include "ntfs/index.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "support/memory_device.h"

namespace {

// Runs the getters and two data reads on a record and drops the results, since only the parsing
// they trigger matters here. Both callers get here only after ParseFileRecord and ParseAttrs have
// succeeded.
void Exercise(CNTFSVolume& volume, CFileRecord& record)
{
    record.FindFileName(ntfs::kNameSpaceWin32Dos);
    record.GetFileName();
    record.IsCompressed();
    record.IsEncrypted();
    record.IsSparse();
    if (CAttrBase* data = record.FindUnnamedData()) {
        // Three clusters and 17 bytes, so the request spans several clusters and ends off a
        // boundary: 12305 bytes with 4096-byte clusters.
        std::vector<unsigned char> buffer(3 * volume.clusterSize + 17);
        std::uint32_t actual = 0;
        data->ReadData(0, buffer.data(), static_cast<std::uint32_t>(buffer.size()), &actual);
        // Starts 3 bytes before the first cluster boundary, so the 10 bytes asked for straddle it:
        // 3 from one cluster, 7 from the next.
        data->ReadData(volume.clusterSize - 3, buffer.data(), 10, &actual);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    CMemoryDevice device(std::vector<unsigned char>(bytes, bytes + size));
    CNTFSVolume volume(&device);
    if (!volume.IsRecognised())
        return 0;
    CFileRecord root(&volume);
    root.attrMask = ntfs::kMaskRootDir | ntfs::kMaskBitmap;
    if (root.ParseFileRecord(ntfs::kRecordRoot) && root.ParseAttrs()) {
        int budget = 64;  // bounds the time per input, not the reader
        ForEachIndexEntry(root, [&](CIndexEntry& entry) {
            CFileRecord child(&volume);
            child.attrMask = ntfs::kMaskScan | ntfs::kMaskBitmap;
            if (child.ParseFileRecord(entry.GetRecordNumber()) && child.ParseAttrs()) {
                Exercise(volume, child);
                // Both levels draw on the one budget: a first child with 64 entries brings it to
                // 0, and the outer callback then returns false as well.
                ForEachIndexEntry(child, [&](CIndexEntry&) { return --budget > 0; });
            }
            return --budget > 0;
        });
    }
    // Goes by record number, so these records are tried even when the root directory did not
    // parse.
    for (std::uint64_t n = 0; n < 24; ++n) {
        CFileRecord record(&volume);
        if (record.ParseFileRecord(n) && record.ParseAttrs())
            Exercise(volume, record);
    }
    return 0;
}
