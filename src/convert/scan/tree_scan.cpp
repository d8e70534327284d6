#include "convert/scan/tree_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "convert/model/progress.h"
#include "convert/names/short_name.h"
#include "convert/scan/passed_over.h"
#include "convert/scan/volume_checks.h"
#include "log/log.h"
#include "log/log_failure.h"
#include "ntfs/attr_kinds.h"
#include "ntfs/directory.h"
#include "ntfs/index.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kFlagHidden = 0x02;
constexpr std::uint32_t kFlagSystem = 0x04;
constexpr std::uint32_t kFlagReparsePoint = 0x0400;
// The FAT32 directory entry holds the size in 32 bits, so 4294967295 bytes still fit and
// 4294967296 do not; hence the >= in ScanListedItem.
constexpr std::uint64_t kFourGiB = std::uint64_t {1} << 32;

std::string Format(const char* format, const std::string& name)
{
    // The format must hold exactly one %s. The name is passed as an argument, so a percent sign in
    // it is printed as it stands. A message longer than 2047 bytes is cut.
    char text[2048];
    std::snprintf(text, sizeof text, format, name.c_str());
    return text;
}

CAttr_StdInfo* StdInfo(CFileRecord& record)
{
    // Null when the record has no such attribute: the cast keeps a null pointer null, and callers
    // must test for it.
    return static_cast<CAttr_StdInfo*>(record.attrLists[AttrListIndex(ntfs::kTypeStdInfo)].FindFirstEntry());
}

std::uint32_t StdInfoFlags(CFileRecord& record)
{
    // A record without standard information counts as having no flags, so it is not taken for a
    // reparse point.
    CAttr_StdInfo* info = StdInfo(record);
    return info ? info->FileAttributes() : 0;
}

// The $FILE_NAMEs of the record that could be read whole, whatever their namespace.
std::vector<CAttr_FileName*> ReadableNames(CFileRecord& record)
{
    std::vector<CAttr_FileName*> names;
    for (CAttrBase* attr : record.attrLists[AttrListIndex(ntfs::kTypeFileName)]) {
        auto* name = dynamic_cast<CAttr_FileName*>(attr);
        if (name && name->fileName)
            names.push_back(name);
    }
    return names;
}

// The name of the record's first $FILE_NAME, whatever its namespace.
std::u16string FirstName(CFileRecord& record)
{
    auto* name = static_cast<CAttr_FileName*>(record.attrLists[AttrListIndex(ntfs::kTypeFileName)].FindFirstEntry());
    return name ? name->GetFileName() : std::u16string();
}

std::string RecordText(std::uint64_t number, const std::string& path)
{
    return "the file record " + std::to_string(number) + " of '" + path + "'";
}

// A stream stored in compression units says so in its flags (compressed, or sparse on older
// Windows); a unit without either is a damaged header, not a compressed file.
bool StrayCompressionUnit(CFileRecord& record)
{
    CAttrBase* data = record.FindUnnamedData();
    if (!data || !data->IsNonResident())
        return false;
    ByteView h = data->Header();
    return h.u16(ntfs::kNonResCompressionUnit) != 0 &&
           (h.u16(ntfs::kAttrFlags) & (ntfs::kAttrCompressionMask | ntfs::kAttrSparse)) == 0;
}

// The folder's index holds a copy of one of the record's own names (its key): the walk names
// and places the file by the key, so the record must hold that name, from that parent. The
// walk takes each name outside the DOS namespace, so it is one of those names (a hard link's,
// say) that must match; the DOS alias goes with one of them. Times, sizes and flags in the key
// may lag behind the record's and are not compared.
bool HoldsKeyName(CFileRecord& record, const CIndexEntry& entry)
{
    const ByteView key = entry.FileNameBytes();
    const std::u16string keyName = entry.GetFileName();
    for (CAttr_FileName* name : ReadableNames(record)) {
        if (name->NameSpace() != ntfs::kNameSpaceDos && name->FileNameBytes().u64(ntfs::kFnParent) ==
                                                            key.u64(ntfs::kFnParent) &&
            name->GetFileName() == keyName)
            return true;
    }
    return false;
}

// Named data streams and reparse data are left behind: say so, once per file.
void NoteDropped(CFileRecord& record, const std::string& path, ScanState& state)
{
    // Runs for each listed name, so a file with two hard links is noted under both paths.
    for (CAttrBase* data : record.attrLists[AttrListIndex(ntfs::kTypeData)]) {
        std::u16string name = data->GetAttrName();
        // The unnamed stream is the file's ordinary content, which is converted.
        if (name.empty())
            continue;
        std::string what = path + ": alternate data stream '" + Utf16ToUtf8(name) + "'";
        LogWarning("FAT32 cannot keep %s; it is not converted", what.c_str());
        state.dropped.push_back(what);
    }
    if (StdInfoFlags(record) & kFlagReparsePoint) {
        std::string what = path + ": reparse point (link)";
        LogWarning("FAT32 cannot keep %s; only its data is converted", what.c_str());
        state.dropped.push_back(what);
    }
}

void CountScanned(ScanState& state)
{
    // The count only rises when there is a progress object and an expected total. With 50000
    // expected, the first record is reported, the next report comes at 51, then at 101, and so on.
    if (!state.progress || state.expected == 0 || ++state.seen < state.nextReport)
        return;
    state.nextReport = state.seen + std::max<std::uint64_t>(1, state.expected / 1000);
    // A file with several names is read once for each of them, so seen can pass expected; the
    // fraction is held at 1.
    state.progress->SetFraction(static_cast<float>(std::min(1.0, static_cast<double>(state.seen) / static_cast<double>(state.expected))));
}

// A file the index names but whose record cannot be read would be missing from the FAT
// volume: the volume is refused rather than converted without it.
std::unique_ptr<CFileRecord> ReadListedRecord(std::uint64_t number, const std::string& path, ScanState& state)
{
    auto record = std::make_unique<CFileRecord>(state.volume);
    if (!record->ParseFileRecord(number)) {
        LogWarning("can't parse a file record %lld", static_cast<long long>(number));
        RefuseDamagedVolume("the file record " + std::to_string(number) + " of '" + path + "' cannot be read");
    }
    record->attrMask = ntfs::kMaskScan | ntfs::kMaskBitmap;
    CountScanned(state);
    // Attributes the record could not give (an extension record missing) may be its names or
    // its data: nothing else about it can be trusted.
    if (!record->ParseAttrs()) {
        LogWarning("%lld File Record parse failed.", static_cast<long long>(number));
        RefuseDamagedVolume(RecordText(number, path) + " cannot be parsed" +
                            (record->fault ? std::string(": ") + record->fault : std::string()));
    }
    // No name the reader could take whole, or one of a namespace NTFS does not have: damage,
    // not a name of another system's kind.
    const std::vector<CAttr_FileName*> names = ReadableNames(*record);
    if (names.empty())
        RefuseDamagedVolume(RecordText(number, path) + " holds no name that can be read");
    for (CAttr_FileName* name : names) {
        if (name->NameSpace() > ntfs::kNameSpaceWin32Dos)
            RefuseDamagedVolume(RecordText(number, path) + " holds a name in namespace " +
                                std::to_string(name->NameSpace()) + ", which NTFS does not have");
    }
    if (StrayCompressionUnit(*record))
        RefuseDamagedVolume(RecordText(number, path) +
                            " says its data is stored in compression units but not that it is compressed");
    // Runs that cannot be decoded to the list's end give other clusters than the file's.
    if (CAttrBase* data = record->FindUnnamedData(); data && data->IsNonResident() && !data->IsDataRunOK())
        RefuseDamagedVolume(RecordText(number, path) + " holds a run list of its data that cannot be read to its end");
    if (record->IsSparse())
        LogAndThrowFailure(
            Format("The file '%s' is a sparse file, FAT32 is not supported.", Utf16ToUtf8(FirstName(*record))));
    return record;
}

// The checks and the descent that follow once a listed file is in the tree.
void ScanListedItem(FILE_ITEM* item, CIndexEntry& entry, bool isDirectory, ScanState& state)
{
    CFileRecord& rec = *item->record;
    // On a folder, NTFS uses these attributes only as the default for new files in it, so a folder
    // is not refused for them.
    if (!rec.IsDirectory() && (rec.IsEncrypted() || rec.IsCompressed()))
        LogAndThrowFailure(Format("The file '%s' contain Compressed or Encrypted attribute, please remove these "
                                  "attributes and retry!",
                                  Utf16ToUtf8(rec.GetFileName())));
    // The result is not used: runs that fall short are logged and the scan goes on.
    CheckRunCoverage(rec);
    CopyIndexTimes(entry, rec);
    NoteDropped(rec, item->path, state);

    if (isDirectory) {
        // The depth is the number of folders open below the root. A folder at level 2048 is
        // entered with depth 2047; one at level 2049 finds depth 2048 and is refused. This bounds
        // the recursion, and with it the stack.
        if (state.depth >= kMaxDirectoryDepth)
            LogAndThrowFailure(Format("The folder '%s' is nested too deeply to be converted.", item->path));
        ++state.depth;
        ScanDirectory(rec, state, item);
        --state.depth;
        ++state.directoryCount;
    } else {
        CAttrBase* data = rec.FindUnnamedData();
        // A file without its data (a damaged header hid it) would become an empty file: the
        // audit counts it with the records the walk could not take.
        if (!data && !(StdInfoFlags(rec) & kFlagReparsePoint)) {
            LogWarning("MFT record %llu ('%s') is a file without an unnamed $DATA",
                       static_cast<unsigned long long>(rec.recordNumber), item->path.c_str());
            // Only noted, not refused at once: the walk goes on and the node stays in the tree.
            state.reach.Damaged(rec.recordNumber);
        }
        if (data && data->GetDataSize() >= kFourGiB)
            ThrowFailure(Format("The size of File '%s' is more than 4GB, FAT32 don't support.\n Please split the file, "
                                "make single file less than 4GB.",
                                Utf16ToUtf8(rec.GetFileName())));
        // insert reports false for a record number already present. If record 70 is listed under
        // two names, the first node gets extraLink false and the second true, while fileCount
        // rises by two.
        item->extraLink = !state.files.insert(rec.recordNumber).second;
        ++state.fileCount;
    }
    // What later steps do not need goes now: the tree keeps one record per file.
    rec.attrLists[AttrListIndex(ntfs::kTypeStdInfo)].RemoveAll();
    // This must stay after ScanDirectory has returned, since the walk reads the folder's entries
    // from these attributes. The $DATA and $FILE_NAME attributes are kept.
    rec.attrLists[AttrListIndex(ntfs::kTypeIndexRoot)].RemoveAll();
    rec.attrLists[AttrListIndex(ntfs::kTypeIndexAlloc)].RemoveAll();
    rec.attrLists[AttrListIndex(ntfs::kTypeBitmap)].RemoveAll();
}

void ScanIndexEntry(FILE_ITEM* node, FILE_ITEM*& last, CIndexEntry& entry, ScanState& state)
{
    std::uint64_t number = entry.GetRecordNumber();
    if (number < ntfs::kFirstUserRecord)
        return;
    if (!entry.fileName || entry.nameLength <= 0 || entry.NameSpace() == ntfs::kNameSpaceDos)
        return;
    std::u16string keyName = entry.GetFileName();
    const std::uint64_t reference = entry.Raw().u64(ntfs::kIeRecord);
    if (keyName == u"System Volume Information" && (entry.FileAttributes() & (kFlagHidden | kFlagSystem))) {
        state.reach.PassedOver(reference, node->record->recordNumber);
        // Its shadow copies are the previous versions of the user's files: never gone unsaid.
        const std::string what = SystemFolderNotKept(node->path + "/" + Utf16ToUtf8(keyName),
                                                     FolderDataBytes(*state.volume, number));
        LogWarning("FAT32 will not keep %s; it is not converted", what.c_str());
        state.dropped.push_back(what);
        return;
    }
    state.reach.Listed(reference, node->record->recordNumber);

    std::string path = node->path + "/" + Utf16ToUtf8(keyName);
    if (entry.NameSpace() > ntfs::kNameSpaceWin32Dos)
        RefuseDamagedVolume("the folder '" + (node->path.empty() ? std::string("/") : node->path) +
                            "' lists '" + Utf16ToUtf8(keyName) + "' under a name in namespace " +
                            std::to_string(entry.NameSpace()) + ", which NTFS does not have");
    std::unique_ptr<CFileRecord> record = ReadListedRecord(number, path, state);
    // Where index and record disagree on what the file is, or on its name, one of them is
    // damaged, and the file would come out as something else: a file as an empty folder, say.
    if (record->IsDirectory() != ((entry.FileAttributes() & ntfs::kFnFlagDirectory) != 0))
        RefuseDamagedVolume(RecordText(number, path) + (record->IsDirectory()
                                                             ? " is a folder, but its folder's index lists it as a file"
                                                             : " is a file, but its folder's index lists it as a folder"));
    if (!HoldsKeyName(*record, entry))
        RefuseDamagedVolume(RecordText(number, path) + " does not hold the name its folder lists it under");

    // A name only the POSIX namespace holds may carry characters FAT cannot.
    if (entry.NameSpace() == ntfs::kNameSpacePosix && !IsFatLongNameValid(keyName))
        LogAndThrowFailure(Format("The name of '%s' cannot be kept on FAT32 (it holds a character such as \" * / : < > "
                                  "? \\ | or ends with a dot or a space), please rename it and try again.",
                                  path));

    bool isDirectory = (entry.FileAttributes() & ntfs::kFnFlagDirectory) != 0;
    if (isDirectory && !state.directories.insert(number).second) {
        LogWarning("directory record %lld is listed more than once; passed over", static_cast<long long>(number));
        return;
    }

    FILE_ITEM* item = NewFileItem(std::move(record));
    const ByteView keyBytes = entry.FileNameBytes();
    item->key.assign(keyBytes.data(), keyBytes.data() + keyBytes.size());
    item->path = path;
    if (last)
        last->next = item;
    if (!node->child)
        node->child = item;
    last = item;
    ScanListedItem(item, entry, isDirectory, state);
}

}  // namespace

std::uint64_t CountRecordsInUse(CNTFSVolume& volume)
{
    CFileRecord mft(&volume);
    mft.attrMask = ntfs::kMaskMft | ntfs::kMaskBitmap;
    if (!mft.ParseFileRecord(ntfs::kRecordMft) || !mft.ParseAttrs())
        return 0;
    for (CAttrBase* map : mft.attrLists[AttrListIndex(ntfs::kTypeBitmap)]) {
        // The bitmap of records is the unnamed one.
        if (map->Header().u8(ntfs::kAttrNameLength) != 0 || !map->IsDataRunOK())
            continue;
        constexpr std::uint32_t kPiece = 64 * 1024;
        std::vector<unsigned char> piece(kPiece);
        const std::uint64_t size = map->GetDataSize();
        std::uint64_t inUse = 0;
        for (std::uint64_t at = 0; at < size; at += kPiece) {
            // The last piece may be shorter: a bitmap of 100000 bytes is read as 65536 and then
            // 34464.
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPiece, size - at));
            std::uint32_t actual = 0;
            // A failed or short read gives 0, meaning unknown, rather than a partial count.
            if (!map->ReadData(at, piece.data(), want, &actual) || actual != want)
                return 0;
            // Each bit stands for one record, NTFS's own and extension records included, so the
            // total is an estimate of what the scan reads.
            for (std::uint32_t i = 0; i < want; ++i)
                inUse += static_cast<std::uint64_t>(std::popcount(piece[i]));
        }
        return inUse;
    }
    return 0;
}

ScanState::ScanState(CNTFSVolume* volume_) : volume(volume_)
{
    directories.insert(ntfs::kRecordRoot);  // the root is where every walk begins
}

FILE_ITEM* LoadRootDirectory(CNTFSVolume& volume)
{
    auto root = std::make_unique<CFileRecord>(&volume);
    if (!root->ParseFileRecord(ntfs::kRecordRoot))
        ThrowFailure("Cannot read root directory of volume.");
    // With the index bitmap, blocks freed long ago (still holding stale names) are passed over.
    root->attrMask = ntfs::kMaskRootDir | ntfs::kMaskBitmap;
    if (!root->ParseAttrs())
        ThrowFailure("Cannot parse attributes");
    return NewFileItem(std::move(root));
}

void ScanDirectory(CFileRecord& directory, ScanState& state, FILE_ITEM* node)
{
    FILE_ITEM* last = nullptr;
    IndexDamage damage;
    // Damage is collected during the walk and judged after it, so entries met before the damage
    // are already in the tree when the refusal is thrown.
    ForEachIndexEntry(
        directory,
        [&](CIndexEntry& entry) {
            ScanIndexEntry(node, last, entry, state);
            return true;
        },
        &damage);
    // Files a damaged index hides would be missing from the FAT volume without a word.
    std::string folder = node->path.empty() ? "/" : node->path;
    if (damage.kind == IndexDamage::Kind::BlockSize)
        RefuseDamagedVolume("the index block size is inconsistent: " + damage.detail + " (folder '" + folder + "')");
    if (damage)
        RefuseDamagedVolume("the index of the folder '" + folder + "' is damaged: " + damage.detail);
}

void CopyIndexTimes(const CFileName& key, CFileRecord& record)
{
    if (!key.fileName)
        return;
    // NTFS keeps these fields current in the parent's index, while the record's own $FILE_NAME
    // often still holds the values from its creation or last rename.
    const ByteView from = key.FileNameBytes();
    // A name in the POSIX namespace is not touched and keeps its own values.
    for (std::uint8_t space : {ntfs::kNameSpaceWin32Dos, ntfs::kNameSpaceWin32, ntfs::kNameSpaceDos}) {
        CAttr_FileName* name = record.FindFileName(space);
        if (!name || !name->fileName)
            continue;
        // The value lives inside the record's buffer; the reader checked its bounds.
        auto* to = const_cast<unsigned char*>(name->fileName);
        ByteView target = name->FileNameBytes();
        for (auto [offset, size] : {std::pair {ntfs::kFnFlags, 4}, {ntfs::kFnModifyTime, 8}, {ntfs::kFnCreateTime, 8},
                                    {ntfs::kFnAccessTime, 8}}) {
            // A field that either side is too short to hold is left as it was.
            if (from.Has(offset, size) && target.Has(offset, size))
                std::memcpy(to + offset, from.data() + offset, static_cast<std::size_t>(size));
        }
    }
}

bool CheckRunCoverage(CFileRecord& record)
{
    // A file is measured by its unnamed data, a folder by its index allocation. A record with
    // neither, or with a resident value, has no runs to check and passes.
    CAttrBase* attr = record.FindUnnamedData();
    if (!attr)
        attr = record.attrLists[AttrListIndex(ntfs::kTypeIndexAlloc)].FindFirstEntry();
    if (!attr || !attr->IsNonResident())
        return true;
    auto* nonResident = static_cast<CAttrNonResident*>(attr);
    std::uint64_t clusters = 0;
    for (DataRun_Entry* run : nonResident->runs)
        clusters += run->clusters;
    // Three clusters of 4096 bytes cover 12288: enough for a size of 12000, too little for 13000.
    std::uint64_t covered = clusters * nonResident->clusterSize;
    if (covered < attr->GetDataSize()) {
        LogInfo("%lld FR actual data run size %lld < file size %lld", static_cast<long long>(record.recordNumber),
                static_cast<long long>(covered), static_cast<long long>(attr->GetDataSize()));
        return false;
    }
    return true;
}
