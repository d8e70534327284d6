/*
 * Adds up the sizes of the data streams in one folder's tree and words the line that reports the
 * total. The walk goes depth first from the given record: a folder's index is read into a list,
 * then its subfolders are entered and its files measured. One set of record numbers and one
 * running total serve the whole walk.
 */
#include "convert/scan/passed_over.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "ntfs/directory.h"
#include "ntfs/file_record.h"
#include "ntfs/index.h"
#include "ntfs/layout.h"
#include "platform/byte_size.h"

namespace {

// The folder nests two or three levels; a damaged index could send a walk round in circles,
// which the set of records met stops, and this bounds the depth besides.
constexpr unsigned kMaxDepth = 64;

class FolderWalk {
public:
    explicit FolderWalk(CNTFSVolume& volume_) : volume(volume_) {}

    void Folder(std::uint64_t number, unsigned depth)
    {
        // The number is entered before anything is read, so an index that leads back to this
        // folder ends here. Depth 64 is still read, 65 is not.
        if (!seen.insert(number).second || depth > kMaxDepth)
            return;
        // Collected first and visited after the block, so that the folder's record is released
        // before the walk goes deeper.
        std::vector<std::pair<std::uint64_t, bool>> entries;  // record, is a folder
        {
            CFileRecord folder(&volume);
            if (!folder.ParseFileRecord(number))
                return;
            folder.attrMask = ntfs::kMaskRootDir | ntfs::kMaskBitmap;
            if (!folder.ParseAttrs())
                return;
            ForEachIndexEntry(folder, [&](CIndexEntry& entry) {
                // A DOS name is the second name of a file listed under its long one.
                if (entry.fileName && entry.nameLength > 0 && entry.NameSpace() != ntfs::kNameSpaceDos &&
                    entry.GetRecordNumber() >= ntfs::kFirstUserRecord)
                    entries.emplace_back(entry.GetRecordNumber(), (entry.FileAttributes() & ntfs::kFnFlagDirectory) != 0);
                return true;
            });
        }
        for (const auto& [record, isFolder] : entries) {
            // Folder() enters the number in `seen` itself; entering it here as well would make it
            // return at once.
            if (isFolder)
                Folder(record, depth + 1);
            else if (seen.insert(record).second)
                File(record);
        }
    }

    std::uint64_t Bytes() const { return bytes; }

private:
    void File(std::uint64_t number)
    {
        CFileRecord file(&volume);
        if (!file.ParseFileRecord(number))
            return;
        file.attrMask = AttrMaskBit(ntfs::kTypeStdInfo) | AttrMaskBit(ntfs::kTypeAttrList) | AttrMaskBit(ntfs::kTypeData);
        file.ParseAttrs();
        for (CAttrBase* data : file.attrLists[AttrListIndex(ntfs::kTypeData)]) {
            const std::uint64_t size = data->GetDataSize();
            // The sum stops at the largest 64-bit value instead of wrapping: with 5 left below it,
            // a size of 10 gives that maximum, not 4.
            bytes = size > ~std::uint64_t {0} - bytes ? ~std::uint64_t {0} : bytes + size;
        }
    }

    CNTFSVolume& volume;
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t bytes = 0;
};

}  // namespace

std::uint64_t FolderDataBytes(CNTFSVolume& volume, std::uint64_t record)
{
    FolderWalk walk(volume);
    walk.Folder(record, 0);
    return walk.Bytes();
}

std::string SystemFolderNotKept(const std::string& path, std::uint64_t bytes)
{
    return path + ": Windows' system folder, with its restore points and shadow copies (previous versions of files), " +
           ByteSize(bytes);
}
