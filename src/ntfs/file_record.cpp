#include "ntfs/file_record.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>
#include <utility>

#include "device/volume_device.h"
#include "log/log.h"
#include "ntfs/attr_kinds.h"
#include "ntfs/index.h"
#include "ntfs/ntfs_volume.h"
#include "platform/le.h"

namespace {

constexpr std::uint64_t kNoRecord = ~std::uint64_t {0};
constexpr std::size_t kEndMarkerBytes = 8;  // the end marker's type and a length field

}  // namespace

CFileRecord::CFileRecord(CNTFSVolume* volume_) : volume(volume_) {}

// The lists go in index order: list 1 holds the extension records, which must go before
// the attributes moved out of them are deleted (their destructors do not touch the bytes).
CFileRecord::~CFileRecord() { ClearLists(); }

void CFileRecord::ClearLists()
{
    for (auto& list : attrLists)
        list.RemoveAll();
}

bool CFileRecord::ReadFileRecord(std::uint64_t n, std::vector<unsigned char>& buffer)
{
    std::uint32_t size = volume ? volume->fileRecordSize : 0;
    if (size == 0 || !volume->device)
        return false;
    buffer.resize(size);  // every byte is read over
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(n, std::uint64_t {size}, &offset))
        return false;
    if (n >= ntfs::kFirstUserRecord && volume->mftData) {
        std::uint32_t actual = 0;
        return volume->mftData->ReadData(offset, buffer.data(), size, &actual) && actual == size;
    }
    // Records 0 to 15, and every record without a mapping, follow the MFT's start.
    if (__builtin_add_overflow(offset, volume->mftOffset, &offset))
        return false;
    return volume->device->ReadSectors(buffer.data(), offset / kSectorSize, size / kSectorSize);
}

namespace {

// The record header (the update sequence array included) that is kept whatever the walk.
constexpr std::size_t kKeptHeaderBytes = 0x48;

// Where the attribute walk of ParseAttrs stops: at the end marker, or at the first attribute
// whose type or length cannot be read or which leaves the record.
std::size_t AttributesEnd(ByteView record)
{
    std::size_t pos = record.u16(ntfs::kRecordFirstAttr);
    for (;;) {
        auto type = record.GetU32(pos + ntfs::kAttrType);
        if (!type || *type == ntfs::kAttrEnd)
            return pos;
        auto length = record.GetU32(pos + ntfs::kAttrLength);
        if (!length || *length == 0 || !record.Has(pos, *length))
            return pos;
        pos += *length;
    }
}

}  // namespace

bool CFileRecord::ParseFileRecord(std::uint64_t n)
{
    ClearLists();
    recordBuffer.clear();
    if (!volume) {
        recordNumber = kNoRecord;
        return false;
    }
    std::vector<unsigned char>& buffer = volume->recordScratch;
    if (!ReadFileRecord(n, buffer)) {
        recordNumber = kNoRecord;
        return false;
    }
    recordNumber = n;
    if (std::memcmp(buffer.data(), "FILE", 4) != 0)
        return false;
    if (!volume->ApplyFixups(buffer.data(), buffer.size(), volume->fileRecordSize / volume->sectorSize))
        return false;
    // A conversion keeps one record per file; most use less than half their size. Only the
    // bytes the attribute walk reads are kept, the fields where it stops included, so the walk
    // over the shorter buffer takes the same steps and stops at the same place.
    const std::size_t used = std::min(buffer.size(), std::max(AttributesEnd(ByteView(buffer.data(), buffer.size())) + 8, kKeptHeaderBytes));
    recordBuffer.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

bool CFileRecord::ParseAttrs()
{
    ClearLists();
    attrListIncomplete = false;
    fault = nullptr;
    const char* const walkCut = "its attributes cannot be walked to their end";
    if (recordBuffer.empty())
        return Fail("it is not loaded");
    ByteView record(recordBuffer.data(), recordBuffer.size());
    std::size_t pos = record.u16(ntfs::kRecordFirstAttr);
    std::optional<std::size_t> attrList;
    std::uint32_t attrListLength = 0;
    // Each step moves pos forward inside the record, so the walk ends. It must end at the end
    // marker where the header says the record's bytes end: a walk cut short by a length that
    // leaves the record, or by an end marker with attributes still behind it, has lost them.
    for (;;) {
        auto type = record.GetU32(pos + ntfs::kAttrType);
        if (!type)
            return Fail(walkCut);
        if (*type == ntfs::kAttrEnd) {
            if (std::uint64_t {pos} + kEndMarkerBytes < record.u32(ntfs::kRecordBytesInUse))
                return Fail(walkCut);
            break;
        }
        auto length = record.GetU32(pos + ntfs::kAttrLength);
        if (!length || *length == 0 || !record.Has(pos, *length))
            return Fail(walkCut);
        if (attrMask & AttrMaskBit(*type)) {
            if (*type == ntfs::kTypeAttrList) {
                attrList = pos;
                attrListLength = *length;
            } else if (!AddAttr(pos, *length)) {
                return false;
            }
        }
        pos += *length;
    }
    // The list goes last, so the base record's own attributes lead every list.
    if (attrList) {
        if (!AddAttr(*attrList, attrListLength))
            return false;
        MergeSplitAttrs();
        if (attrListIncomplete)
            return Fail("its attribute list cannot be followed to its end");
    }
    return HasNoTwins();
}

bool CFileRecord::Fail(const char* what)
{
    if (!fault)
        fault = what;
    return false;
}

// A file has one attribute of each type and name, its names aside (and its attribute list,
// which only says where the others are); pieces of one non-resident attribute are one by now. Two of them (an attribute's type damaged into another's, say)
// leave no way to tell which one holds the file.
bool CFileRecord::HasNoTwins()
{
    // An extension record may hold several pieces of one attribute: its base joins them.
    if (isExtension)
        return true;
    for (std::size_t index = 0; index < attrLists.size(); ++index) {
        if (index == AttrListIndex(ntfs::kTypeFileName) || index == AttrListIndex(ntfs::kTypeAttrList) ||
            attrLists[index].Count() <= 1)
            continue;
        std::vector<std::u16string> names;
        for (CAttrBase* attribute : attrLists[index]) {
            std::u16string name = attribute->GetAttrName();
            if (std::find(names.begin(), names.end(), name) != names.end())
                return Fail(attribute->GetType() == ntfs::kTypeData && name.empty()
                                ? "it holds two unnamed data streams"
                                : "it holds one attribute twice");
            names.push_back(std::move(name));
        }
    }
    return true;
}

bool CFileRecord::AddAttr(std::size_t position, std::uint32_t length)
{
    const std::uint32_t type = ByteView(recordBuffer.data(), recordBuffer.size()).u32(position);
    // Types are multiples of 0x10; one between them (0x11, say) would share a list with the
    // type below it and be taken for it.
    std::uint32_t index = AttrListIndex(type);
    if (type % 0x10 != 0 || index >= ntfs::kAttrListCount)
        return Fail("it holds an attribute of an unknown type");
    std::unique_ptr<CAttrBase> attribute = CreateAttr(position, length);
    if (!attribute)
        return Fail("it holds an attribute that cannot be read");
    // A value out of place would read as an empty or a shifted one: a file of 0 bytes, say.
    if (auto* resident = dynamic_cast<CAttrResident*>(attribute.get()); resident && !resident->ValueInPlace())
        return Fail("the value of one of its attributes lies outside the attribute");
    attrLists[index].InsertEntry(std::move(attribute));
    return true;
}

std::unique_ptr<CAttrBase> CFileRecord::CreateAttr(std::size_t position, std::uint32_t length)
{
    unsigned char* header = recordBuffer.data() + position;
    ByteView h(header, length);
    bool nonResident = h.u8(ntfs::kAttrNonResident) != 0;
    auto build = [&]<class Resident, class NonResident>() -> std::unique_ptr<CAttrBase> {
        if (nonResident)
            return std::make_unique<NonResident>(header, length, this);
        return std::make_unique<Resident>(header, length, this);
    };
    switch (h.u32(ntfs::kAttrType)) {
    case ntfs::kTypeStdInfo:
        return std::make_unique<CAttr_StdInfo>(header, length, this);
    case ntfs::kTypeAttrList:
        return build.operator()<CAttr_AttrList<CAttrResident>, CAttr_AttrList<CAttrNonResident>>();
    case ntfs::kTypeFileName:
        return std::make_unique<CAttr_FileName>(header, length, this);
    case ntfs::kTypeVolName:
        return std::make_unique<CAttr_VolName>(header, length, this);
    case ntfs::kTypeVolInfo:
        return std::make_unique<CAttr_VolInfo>(header, length, this);
    case ntfs::kTypeData:
        return build.operator()<CAttr_Data<CAttrResident>, CAttr_Data<CAttrNonResident>>();
    case ntfs::kTypeIndexRoot:
        return std::make_unique<CAttr_IndexRoot>(header, length, this);
    case ntfs::kTypeIndexAlloc:
        return std::make_unique<CAttr_IndexAlloc>(header, length, this);
    case ntfs::kTypeBitmap:
        return build.operator()<CAttr_Bitmap<CAttrResident>, CAttr_Bitmap<CAttrNonResident>>();
    default:
        return build.operator()<CAttrResident, CAttrNonResident>();
    }
}

bool ExpandAttrList(CAttrBase& list, CFileRecord& base, CSList<CFileRecord>& extRecords)
{
    if (base.recordNumber == kNoRecord || base.isExtension)
        return true;
    // A record that holds several pieces of one type is named once per piece; it is loaded
    // once, and gives all of them then.
    std::set<std::pair<std::uint64_t, std::uint32_t>> loaded;
    std::uint64_t size = list.GetDataSize();
    std::uint64_t offset = 0;
    unsigned char entry[ntfs::kAlEntryReadSize];
    // Each step moves offset forward by at least one entry, so the walk ends.
    while (offset < size) {
        std::uint32_t actual = 0;
        if (offset >= ntfs::kAlMaxBytes || !list.ReadData(offset, entry, sizeof entry, &actual) ||
            actual < sizeof entry)
            return false;
        ByteView e(entry, sizeof entry);
        const std::uint32_t type = e.u32(ntfs::kAlType);
        std::uint32_t index = AttrListIndex(type);
        std::uint16_t step = e.u16(ntfs::kAlLength);
        if (type % 0x10 != 0 || index >= ntfs::kAttrListCount || step < ntfs::kAlMinEntry)
            return false;
        offset += step;
        std::uint64_t n = e.u64(ntfs::kAlRecord) & 0xFFFFFFFFFFFFull;
        std::uint32_t bit = AttrMaskBit(e.u32(ntfs::kAlType));
        if (n == base.recordNumber || !(base.attrMask & bit) || !loaded.emplace(n, index).second)
            continue;
        auto owned = std::make_unique<CFileRecord>(base.volume);
        CFileRecord* extension = owned.get();
        extRecords.InsertEntry(std::move(owned));
        extension->isExtension = true;
        extension->attrMask = bit;
        if (!extension->ParseFileRecord(n) || !extension->ParseAttrs())
            return false;
        // A record reused since the list was written (its sequence number moved on), or one
        // that belongs to another base record, does not hold this record's attributes.
        ByteView header(extension->recordBuffer.data(), extension->recordBuffer.size());
        const std::uint16_t listedSequence = static_cast<std::uint16_t>(e.u64(ntfs::kAlRecord) >> 48);
        if (header.u16(ntfs::kRecordSequence) != listedSequence || header.u64(ntfs::kRecordBase) != base.Reference())
            return false;
        // The list says the record holds an attribute of this type; a record without one is
        // not the extension the list was written for.
        if (extension->attrLists[index].Empty())
            return false;
        while (auto attribute = extension->attrLists[index].PopFront()) {
            CAttrBase* moved = attribute.get();
            base.attrLists[index].InsertEntry(std::move(attribute));
            if (base.attrCallback)
                base.attrCallback(&base, moved);
        }
    }
    return true;
}

void CFileRecord::MergeSplitAttrs()
{
    for (auto& list : attrLists) {
        if (list.Count() <= 1)
            continue;
        std::vector<CAttrBase*> order;
        for (CAttrBase* attribute : list)
            order.push_back(attribute);
        // Pieces already joined (deleted, compared by address only) or already a head.
        std::unordered_set<CAttrBase*> done;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (done.count(order[i]))
                continue;
            auto* first = dynamic_cast<CAttrNonResident*>(order[i]);
            if (!first)
                continue;
            std::u16string name = first->GetAttrName();
            std::vector<CAttrNonResident*> pieces {first};
            for (std::size_t j = i + 1; j < order.size(); ++j) {
                if (done.count(order[j]))
                    continue;
                auto* piece = dynamic_cast<CAttrNonResident*>(order[j]);
                if (!piece) {
                    LogWarning("ATTR with ATTR_LIST is a resident attribute!");
                    continue;
                }
                if (piece->GetAttrName() == name)
                    pieces.push_back(piece);
            }
            if (pieces.size() == 1)
                continue;
            // Only the piece that starts at VCN 0 carries the attribute's sizes, so the others
            // are joined onto it, wherever the list holds it (lacking one, onto the lowest).
            CAttrNonResident* head = pieces.front();
            for (CAttrNonResident* piece : pieces) {
                if (piece->StartVcn() < head->StartVcn())
                    head = piece;
            }
            std::uint64_t last = head->LastVcn();
            bool runsOK = head->runsOK;
            for (CAttrNonResident* piece : pieces) {
                if (piece == head)
                    continue;
                while (auto run = piece->runs.PopFront())
                    head->runs.InsertEntry(std::move(run));
                last = std::max(last, piece->LastVcn());
                runsOK = runsOK && piece->runsOK;
                done.insert(piece);
                list.RemoveEntry(piece);
            }
            done.insert(head);
            if (head->LastVcn() < last && !head->SetLastVcn(last))
                runsOK = false;
            head->runsOK = runsOK;
            std::uint64_t previous = 0;
            bool sorted = true, any = false;
            for (DataRun_Entry* run : head->runs) {
                if (any && run->startVcn <= previous)
                    sorted = false;
                previous = run->startVcn;
                any = true;
            }
            if (!sorted)
                SortRuns(head->runs);
            head->RunsJoined();
        }
    }
}

CAttrBase* CFileRecord::FindUnnamedData()
{
    auto& list = attrLists[AttrListIndex(ntfs::kTypeData)];
    for (CAttrBase* a : list) {
        if (a->Header().u8(ntfs::kAttrNameLength) == 0)
            return a;
    }
    return nullptr;
}

bool CFileRecord::IsCompressed()
{
    CAttrBase* data = FindUnnamedData();
    if (!data || !data->IsNonResident())
        return false;
    ByteView h = data->Header();
    return (h.u16(ntfs::kAttrFlags) & ntfs::kAttrCompressionMask) != 0 || h.u16(ntfs::kNonResCompressionUnit) != 0;
}

bool CFileRecord::IsEncrypted()
{
    CAttrBase* data = FindUnnamedData();
    return data && (data->Header().u16(ntfs::kAttrFlags) & ntfs::kAttrEncrypted) != 0;
}

bool CFileRecord::IsSparse()
{
    CAttrBase* data = FindUnnamedData();
    if (!data)
        return false;
    if (data->Header().u16(ntfs::kAttrFlags) & ntfs::kAttrSparse)
        return true;
    // A compressed stream leaves holes where units shrank; those are its compression's.
    if (!data->IsNonResident() || IsCompressed())
        return false;
    for (DataRun_Entry* run : static_cast<CAttrNonResident*>(data)->runs) {
        if (run->lcn == kSparseLcn)
            return true;
    }
    return false;
}

CAttr_FileName* CFileRecord::FindFileName(std::uint8_t nameSpace)
{
    auto& list = attrLists[AttrListIndex(ntfs::kTypeFileName)];
    for (CAttrBase* a : list) {
        auto* name = dynamic_cast<CAttr_FileName*>(a);
        if (name && name->fileName && name->NameSpace() == nameSpace)
            return name;
    }
    return nullptr;
}

std::u16string CFileRecord::GetFileName()
{
    auto& list = attrLists[AttrListIndex(ntfs::kTypeFileName)];
    for (CAttrBase* a : list) {
        auto* name = dynamic_cast<CAttr_FileName*>(a);
        if (name && name->fileName && name->nameLength > 0 && name->NameSpace() != ntfs::kNameSpaceDos)
            return name->GetFileName();
    }
    return {};
}

std::uint64_t CFileRecord::Reference() const
{
    const std::uint16_t sequence = ByteView(recordBuffer.data(), recordBuffer.size()).u16(ntfs::kRecordSequence);
    return (recordNumber & ntfs::kRecordNumberMask) | std::uint64_t {sequence} << 48;
}

bool CFileRecord::IsDirectory() const
{
    return ByteView(recordBuffer.data(), recordBuffer.size()).u16(ntfs::kRecordFlags) &
           ntfs::kRecordIsDirectory;
}
