#include "convert/scan/reach_audit.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "convert/model/progress.h"
#include "device/volume_device.h"
#include "log/log.h"
#include "ntfs/attr_base.h"
#include "ntfs/file_record.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/le.h"

namespace {

// A bitmap for more records than this is not one NTFS wrote (4 Gi records).
constexpr std::uint64_t kMaxBitmapBytes = std::uint64_t {512} << 20;
// Records are read this many bytes at a time through the $MFT's $DATA.
constexpr std::uint32_t kPieceBytes = 1 << 20;
constexpr std::uint32_t kNoParent = 0xFFFFFFFF;
// A parent chain longer than the deepest folder nesting the scan follows is a loop.
constexpr unsigned kMaxChain = 4096;
constexpr std::size_t kShownRecords = 5;

// What is known of each record, one byte each.
enum : std::uint8_t {
    kAudited = 0x01,      // in use by the bitmap and by its header, a base record, readable
    kDirectory = 0x02,
    kPassedOver = 0x04,   // a folder the walk leaves out together with everything below it
    kChainKnown = 0x08,   // whether its chain of parents leads into a part left out is settled
    kChainExcluded = 0x10,
    kVisiting = 0x20,
};

struct Name {
    std::uint64_t parent;
    std::uint8_t space;
};

std::uint64_t RecordOf(std::uint64_t reference) { return reference & ntfs::kRecordNumberMask; }
std::uint16_t SequenceOf(std::uint64_t reference) { return static_cast<std::uint16_t>(reference >> 48); }

// Appends the $FILE_NAMEs of a fixed-up record to `names`. When the record has an
// $ATTRIBUTE_LIST, its place and length go to *listAt and *listLength and the result is true.
bool WalkNames(ByteView record, std::vector<Name>& names, std::size_t* listAt, std::uint32_t* listLength)
{
    bool hasList = false;
    std::size_t pos = record.u16(ntfs::kRecordFirstAttr);
    // Each step moves pos forward inside the record, so the walk ends.
    for (;;) {
        auto type = record.GetU32(pos + ntfs::kAttrType);
        if (!type || *type == ntfs::kAttrEnd)
            break;
        auto length = record.GetU32(pos + ntfs::kAttrLength);
        if (!length || *length < ntfs::kResHeaderSize || !record.Has(pos, *length))
            break;
        ByteView attr = record.Sub(pos, *length);
        if (*type == ntfs::kTypeAttrList && listAt) {
            hasList = true;
            *listAt = pos;
            *listLength = *length;
        } else if (*type == ntfs::kTypeFileName && attr.u8(ntfs::kAttrNonResident) == 0) {
            ByteView value = attr.Sub(attr.u16(ntfs::kResValueOffset), attr.u32(ntfs::kResValueLength));
            if (value.Has(0, ntfs::kFnName))
                names.push_back({RecordOf(value.u64(ntfs::kFnParent)), value.u8(ntfs::kFnNameSpace)});
        }
        pos += *length;
    }
    return hasList;
}

// Sorted by record number, so that each record's entries are found in one forward pass.
std::vector<ReachedName> ByRecord(std::vector<ReachedName> names)
{
    std::sort(names.begin(), names.end(), [](const ReachedName& a, const ReachedName& b) {
        return RecordOf(a.reference) < RecordOf(b.reference);
    });
    return names;
}

class Auditor {
public:
    Auditor(CNTFSVolume& volume_, const ReachLog& log, IProgressInfor* progress_)
        : volume(volume_), listed(ByRecord(log.listed)), passedOver(ByRecord(log.passedOver)), damaged(log.damaged),
          mft(&volume_),
          progress(progress_)
    {
    }

    ReachAudit Run()
    {
        if (!LoadMft())
            return result;
        result.bitmapRead = true;
        state.assign(records, 0);
        parents.assign(records, kNoParent);
        ReadEveryRecordInUse();
        SettleListedBefore(~std::uint64_t {0});
        LogBitsPastTheEnd();
        // Records the walk reached but could not take whole count as not reached.
        result.unaccounted.insert(result.unaccounted.end(), damaged.begin(), damaged.end());
        for (auto [record, parent] : missing) {
            if (!ChainExcluded(parent))
                result.unaccounted.push_back(record);
        }
        std::sort(result.unaccounted.begin(), result.unaccounted.end());
        result.unaccounted.erase(std::unique(result.unaccounted.begin(), result.unaccounted.end()),
                                 result.unaccounted.end());
        return result;
    }

private:
    // The $MFT record (read where the boot sector says), its unnamed $DATA and its $BITMAP.
    bool LoadMft()
    {
        recordSize = volume.fileRecordSize;
        if (!volume.IsRecognised() || recordSize == 0)
            return false;
        mft.attrMask = ntfs::kMaskMft | ntfs::kMaskBitmap;
        if (!mft.ParseFileRecord(ntfs::kRecordMft) || !mft.ParseAttrs())
            return false;
        data = mft.FindUnnamedData();
        CAttrBase* map = nullptr;
        for (CAttrBase* attr : mft.attrLists[AttrListIndex(ntfs::kTypeBitmap)]) {
            if (attr->Header().u8(ntfs::kAttrNameLength) == 0) {
                map = attr;
                break;
            }
        }
        if (!data || !map || !data->IsDataRunOK() || !map->IsDataRunOK())
            return false;
        records = data->GetDataSize() / recordSize;
        std::uint64_t size = map->GetDataSize();
        // A record count beyond what the device could hold is damage; it must not size our tables.
        std::uint64_t capacity = volume.device->GetSectorCount() / (recordSize / kSectorSize);
        if (size == 0 || size > kMaxBitmapBytes || records > capacity || records >= kNoParent)
            return false;
        // The bitmap may be longer than the records need: Windows gives small volumes one of
        // 4,104 bytes, and NTFS grows it ahead of the $DATA. Only the part that names records
        // is kept; the rest is read (it is part of the attribute) and its bits only counted.
        const std::uint64_t kept = std::min(size, (records + 63) / 64 * 8);
        bitmap.assign(kept, 0);
        std::vector<unsigned char> past;
        for (std::uint64_t at = 0; at < size; at += kPieceBytes) {
            std::uint32_t want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceBytes, size - at));
            const bool straddles = at + want > kept;
            if (straddles)
                past.resize(want);
            unsigned char* into = straddles ? past.data() : bitmap.data() + at;
            std::uint32_t actual = 0;
            if (!map->ReadData(at, into, want, &actual) || actual != want)
                return false;
            if (!straddles)
                continue;
            if (at < kept)
                std::memcpy(bitmap.data() + at, past.data(), kept - at);
            for (std::uint64_t i = at < kept ? kept - at : 0; i < want; ++i)
                CountPastTheEnd((at + i) * 8, past[i]);
        }
        return true;
    }

    // Bits of the byte that names records from `n` on, all of them past the kept part.
    void CountPastTheEnd(std::uint64_t n, unsigned char byte)
    {
        if (byte == 0)
            return;
        if (setPastTheEnd == 0)
            firstPastTheEnd = n + static_cast<std::uint64_t>(std::countr_zero(byte));
        setPastTheEnd += static_cast<std::uint64_t>(std::popcount(byte));
    }

    // NTFS may set the bits of records it has set aside before the $DATA grows to hold them:
    // past the MFT's end they name no record.
    void LogBitsPastTheEnd() const
    {
        std::uint64_t first = 0, count = 0;
        for (std::uint64_t n = records; n < bitmap.size() * 8; ++n) {
            if (!InUse(n))
                continue;
            if (count++ == 0)
                first = n;
        }
        if (count == 0)
            first = firstPastTheEnd;
        count += setPastTheEnd;
        if (count > 0)
            LogInfo("%llu bits of the MFT bitmap from record %llu are set past the MFT's end (%llu records); "
                    "they name no record",
                    static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
                    static_cast<unsigned long long>(records));
    }

    bool InUse(std::uint64_t n) const { return n / 8 < bitmap.size() && ((bitmap[n / 8] >> (n % 8)) & 1); }

    bool ReadRecords(std::uint64_t first, std::uint32_t count, unsigned char* into)
    {
        std::uint32_t bytes = count * recordSize;
        std::uint32_t actual = 0;
        return data->ReadData(first * recordSize, into, bytes, &actual) && actual == bytes;
    }

    // Checks the magic and applies the fixups; false for a record that is not one.
    bool FixUp(unsigned char* bytes) const
    {
        return std::memcmp(bytes, "FILE", 4) == 0 &&
               volume.ApplyFixups(bytes, recordSize, recordSize / volume.sectorSize);
    }

    void ReadEveryRecordInUse()
    {
        const std::uint32_t perPiece = std::max<std::uint32_t>(1, kPieceBytes / recordSize);
        std::vector<unsigned char> piece(static_cast<std::size_t>(perPiece) * recordSize);
        for (std::uint64_t first = 0; first < records; first += perPiece) {
            // A million records are a gigabyte to read: the bar moves with them.
            if (progress)
                progress->SetFraction(static_cast<float>(static_cast<double>(first) / static_cast<double>(records)));
            std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(perPiece, records - first));
            bool any = false;
            for (std::uint64_t n = first; n < first + count && !any; ++n)
                any = InUse(n);
            if (!any)
                continue;
            bool whole = ReadRecords(first, count, piece.data());
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint64_t n = first + i;
                if (!InUse(n))
                    continue;
                unsigned char* bytes = piece.data() + static_cast<std::size_t>(i) * recordSize;
                // A piece that failed is read again record by record, so one bad sector
                // costs only the records on it.
                bool read = whole || ReadRecords(n, 1, bytes);
                Visit(n, read ? bytes : nullptr);
            }
        }
    }

    // Entries that name records not in use (or past the MFT's end) name nothing the walk may take.
    void SettleListedBefore(std::uint64_t n)
    {
        while (listedAt < listed.size() && RecordOf(listed[listedAt].reference) < n)
            result.unaccounted.push_back(RecordOf(listed[listedAt++].reference));
        while (passedAt < passedOver.size() && RecordOf(passedOver[passedAt].reference) < n)
            ++passedAt;
    }

    // Record n, which the bitmap marks in use; `bytes` is null when it could not be read.
    void Visit(std::uint64_t n, unsigned char* bytes)
    {
        SettleListedBefore(n);
        std::size_t listedEnd = listedAt;
        while (listedEnd < listed.size() && RecordOf(listed[listedEnd].reference) == n)
            ++listedEnd;
        std::size_t passedEnd = passedAt;
        while (passedEnd < passedOver.size() && RecordOf(passedOver[passedEnd].reference) == n)
            ++passedEnd;
        const std::size_t listedBegin = listedAt, passedBegin = passedAt;
        listedAt = listedEnd;
        passedAt = passedEnd;

        const bool user = n >= ntfs::kFirstFreeRecord;
        if (!bytes || !FixUp(bytes)) {
            LogWarning("MFT record %llu is marked in use but cannot be read", static_cast<unsigned long long>(n));
            if (user || listedBegin != listedEnd)
                result.unaccounted.push_back(n);
            return;
        }
        ByteView record(bytes, recordSize);
        const std::uint16_t flags = record.u16(ntfs::kRecordFlags);
        if (!(flags & ntfs::kRecordInUse) || record.u64(ntfs::kRecordBase) != 0) {
            // Free by its header, or a piece of another record: no index may name it.
            if (listedBegin != listedEnd)
                result.unaccounted.push_back(n);
            return;
        }
        state[n] |= kAudited | ((flags & ntfs::kRecordIsDirectory) ? kDirectory : 0);

        names.clear();
        std::size_t listAt = 0;
        std::uint32_t listLength = 0;
        if (WalkNames(record, names, &listAt, &listLength) && !ExtensionNames(n, bytes, listAt, listLength)) {
            result.unaccounted.push_back(n);
            return;
        }
        // The walk takes each name outside the DOS namespace once; a DOS name goes with one of
        // those. A record with DOS names alone is reached by none of its entries.
        expected.clear();
        for (const Name& name : names) {
            if (name.space != ntfs::kNameSpaceDos)
                expected.push_back(name.parent);
        }
        if (expected.empty()) {
            for (const Name& name : names)
                expected.push_back(name.parent);
        }
        if ((state[n] & kDirectory) && !expected.empty() && expected.front() < kNoParent)
            parents[n] = static_cast<std::uint32_t>(expected.front());
        if (user)
            ++result.recordsInUse;

        const std::uint16_t sequence = record.u16(ntfs::kRecordSequence);
        for (std::size_t i = listedBegin; i < listedEnd; ++i) {
            if (SequenceOf(listed[i].reference) != sequence || !TakeName(listed[i].parent)) {
                LogWarning("MFT record %llu is listed by a stale entry or from a folder it is not in",
                           static_cast<unsigned long long>(n));
                result.unaccounted.push_back(n);
            }
        }
        for (std::size_t i = passedBegin; i < passedEnd; ++i) {
            if (TakeName(passedOver[i].parent))
                state[n] |= kPassedOver;
        }
        if (!user)
            return;
        if (names.empty())
            result.unaccounted.push_back(n);
        for (std::uint64_t parent : expected)
            missing.push_back({n, parent});
    }

    // Takes one name whose parent is `parent` off the names still expected.
    bool TakeName(std::uint64_t parent)
    {
        auto found = std::find(expected.begin(), expected.end(), parent);
        if (found == expected.end())
            return false;
        *found = expected.back();
        expected.pop_back();
        return true;
    }

    // Adds the $FILE_NAMEs that record n's $ATTRIBUTE_LIST places in extension records; false
    // when the list or one of those records cannot be read.
    bool ExtensionNames(std::uint64_t n, unsigned char* bytes, std::size_t listAt, std::uint32_t listLength)
    {
        ByteView attr(bytes + listAt, listLength);
        std::vector<unsigned char> list;
        if (attr.u8(ntfs::kAttrNonResident) == 0) {
            ByteView value = attr.Sub(attr.u16(ntfs::kResValueOffset), attr.u32(ntfs::kResValueLength));
            list.assign(value.data(), value.data() + value.size());
        } else {
            CFileRecord owner(&volume);
            CAttrNonResident stored(bytes + listAt, listLength, &owner);
            std::uint64_t size = stored.GetDataSize();
            if (!stored.IsDataRunOK() || size > ntfs::kAlMaxBytes)
                return false;
            list.resize(size);
            std::uint32_t actual = 0;
            if (size > 0 && (!stored.ReadData(0, list.data(), static_cast<std::uint32_t>(size), &actual) ||
                             actual != size))
                return false;
        }
        std::vector<std::uint64_t> holders;  // file references: number and sequence number
        ByteView entries(list.data(), list.size());
        for (std::size_t at = 0; entries.Has(at, ntfs::kAlMinEntry);) {
            std::uint16_t step = entries.u16(at + ntfs::kAlLength);
            if (step < ntfs::kAlMinEntry)
                break;
            std::uint64_t holder = entries.u64(at + ntfs::kAlRecord);
            if (entries.u32(at + ntfs::kAlType) == ntfs::kTypeFileName && RecordOf(holder) != n &&
                std::find(holders.begin(), holders.end(), holder) == holders.end())
                holders.push_back(holder);
            at += step;
        }
        std::vector<unsigned char> extension(recordSize);
        const std::uint64_t base = n | std::uint64_t {ByteView(bytes, recordSize).u16(ntfs::kRecordSequence)} << 48;
        for (std::uint64_t holder : holders) {
            if (RecordOf(holder) >= records || !ReadRecords(RecordOf(holder), 1, extension.data()) ||
                !FixUp(extension.data()))
                return false;
            // The record as the list knew it, still a piece of this base record.
            ByteView view(extension.data(), extension.size());
            if (view.u16(ntfs::kRecordSequence) != SequenceOf(holder) || view.u64(ntfs::kRecordBase) != base)
                return false;
            WalkNames(view, names, nullptr, nullptr);
        }
        return true;
    }

    // Whether the folder `parent` lies where the walk does not go on purpose: in $Extend's
    // tree or below a folder it passes over.
    bool ChainExcluded(std::uint64_t parent)
    {
        std::vector<std::uint64_t> path;
        bool excluded = false;
        std::uint64_t p = parent;
        for (unsigned steps = 0; steps < kMaxChain; ++steps) {
            if (p == ntfs::kRecordExtend) {
                excluded = true;
                break;
            }
            if (p < ntfs::kFirstFreeRecord || p >= records)
                break;
            std::uint8_t& s = state[p];
            if (s & kPassedOver) {
                excluded = true;
                break;
            }
            if (s & kChainKnown) {
                excluded = (s & kChainExcluded) != 0;
                break;
            }
            if (!(s & kAudited) || !(s & kDirectory) || (s & kVisiting) || parents[p] == kNoParent)
                break;
            s |= kVisiting;
            path.push_back(p);
            p = parents[p];
        }
        for (std::uint64_t q : path)
            state[q] = static_cast<std::uint8_t>((state[q] & ~kVisiting) | kChainKnown |
                                                 (excluded ? kChainExcluded : 0));
        return excluded;
    }

    CNTFSVolume& volume;
    const std::vector<ReachedName> listed, passedOver;
    const std::vector<std::uint64_t> damaged;
    std::size_t listedAt = 0, passedAt = 0;
    CFileRecord mft;
    CAttrBase* data = nullptr;
    std::vector<unsigned char> bitmap;  // the part that names records
    std::uint64_t setPastTheEnd = 0, firstPastTheEnd = 0;  // bits set in the bytes past it
    std::uint64_t records = 0;
    std::uint32_t recordSize = 0;
    std::vector<std::uint8_t> state;
    std::vector<std::uint32_t> parents;  // a folder's parent folder
    // (record, parent) of every name the walk did not reach, to be settled once all is read.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> missing;
    std::vector<Name> names;              // of the record being looked at
    std::vector<std::uint64_t> expected;  // its parents still to be matched
    ReachAudit result;
    IProgressInfor* progress;
};

}  // namespace

ReachAudit AuditReachability(CNTFSVolume& volume, const ReachLog& log, IProgressInfor* progress)
{
    ReachAudit audit = Auditor(volume, log, progress).Run();
    LogInfo("reachability: %llu records in use, %llu not accounted for%s",
            static_cast<unsigned long long>(audit.recordsInUse),
            static_cast<unsigned long long>(audit.unaccounted.size()),
            audit.bitmapRead ? "" : " (the MFT bitmap cannot be read)");
    return audit;
}

std::string FirstRecords(const ReachAudit& audit)
{
    std::string records;
    for (std::size_t i = 0; i < audit.unaccounted.size() && i < kShownRecords; ++i)
        records += (i ? ", " : "") + std::to_string(audit.unaccounted[i]);
    if (audit.unaccounted.size() > kShownRecords)
        records += ", ...";
    return records;
}

std::string UnaccountedMessage(const ReachAudit& audit)
{
    constexpr const char* kAdvice =
        " Nothing was written. Please check the volume in Windows (chkdsk /f) and try again.";
    if (!audit.bitmapRead)
        return std::string("The volume is damaged: the list of the records in use in its MFT cannot be read, so "
                           "Quorvex cannot tell whether every file would be converted.") +
               kAdvice;
    if (audit.unaccounted.empty())
        return {};
    std::string records = FirstRecords(audit);
    char text[512];
    std::snprintf(text, sizeof text,
                  "The volume is damaged: %llu %s in use cannot be reached through its folders (MFT record%s %s), "
                  "so %s would be lost.",
                  static_cast<unsigned long long>(audit.unaccounted.size()),
                  audit.unaccounted.size() == 1 ? "file or folder" : "files or folders",
                  audit.unaccounted.size() == 1 ? "" : "s", records.c_str(),
                  audit.unaccounted.size() == 1 ? "it" : "they");
    return text + std::string(kAdvice);
}

void RefuseUnaccounted(const ReachAudit& audit)
{
    if (audit.Sound())
        return;
    std::string message = UnaccountedMessage(audit);
    LogError("%s", message.c_str());
    ThrowFailure(message);
}
