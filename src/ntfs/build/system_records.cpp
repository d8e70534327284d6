#include "ntfs/build/system_records.h"

#include <array>

#include "ntfs/build/attribute_definitions.h"
#include "ntfs/build/index_encoding.h"
#include "ntfs/build/record_helpers.h"
#include "ntfs/build/run_list_encoder.h"
#include "ntfs/build/security_descriptors.h"
#include "ntfs/layout.h"
#include "platform/le.h"

namespace {

constexpr std::uint32_t kSystemFlags = ntfs::kFlagHidden | ntfs::kFlagSystem;
constexpr std::uint64_t kUpcaseBytes = 65536 * 2;
constexpr std::uint64_t kAttrDefBytes = 2560;
constexpr std::size_t kVolumeInfoBytes = 12;
// The default owner id of $Quota, and the one for the Administrators' SID.
constexpr std::uint32_t kQuotaDefaultOwner = 1;
constexpr std::uint32_t kQuotaAdminOwner = 0x100;

NtfsTimes SystemTimes(const NtfsPlan& plan)
{
    return {plan.now, plan.now, plan.now, plan.now};
}

std::uint64_t Reference(std::uint64_t record)
{
    // The sequence comes from RecordSequence, as it does when the record is built, so a reference
    // and its record agree.
    return FileReference(record, RecordSequence(record));
}

struct SystemSizes {
    std::uint64_t allocated = 0;
    std::uint64_t data = 0;
};

SystemSizes SizesOf(const NtfsPlan& plan, std::uint32_t number)
{
    const std::uint64_t cb = plan.clusterBytes;
    switch (number) {
    case 0: return {ClustersOf(plan.mft) * cb, plan.records * ntfs::kRecordBytes};
    case 1: return {ClustersOf(plan.mftMirr) * cb, ntfs::kMirroredRecords * ntfs::kRecordBytes};
    case 2: return {plan.logBytes, plan.logBytes};
    case 4: return {ClustersOf(plan.attrDef) * cb, kAttrDefBytes};
    case 6: return {ClustersOf(plan.bitmap) * cb, plan.bitmapBytes};
    case 7: return {ntfs::kBootRegionBytes, ntfs::kBootRegionBytes};
    case 10: return {kUpcaseBytes, kUpcaseBytes};
    // The rest have an empty unnamed data stream or none at all, so $BadClus shows zero although
    // its $Bad stream spans the volume.
    default: return {};
    }
}

// These flags go into the name value, while RecordFlags sets those of the record header. A file
// that is an index needs its case in both.
std::uint32_t FileNameFlags(std::uint32_t number)
{
    switch (number) {
    case 11: return kSystemFlags | ntfs::kFnFlagDirectory;
    case 9:
    case 24:
    case 25:
    case 26: return kSystemFlags | ntfs::kFlagViewIndex;
    default: return kSystemFlags;
    }
}

std::uint16_t RecordFlags(std::uint32_t number)
{
    switch (number) {
    case 11: return ntfs::kRecordInUse | ntfs::kRecordIsDirectory;
    case 9: return ntfs::kRecordInUse | ntfs::kRecordIsViewIndex;
    case 24:
    case 25:
    case 26: return ntfs::kRecordInUse | ntfs::kRecordIsExtendMember | ntfs::kRecordIsViewIndex;
    default: return ntfs::kRecordInUse;
    }
}

std::vector<std::uint8_t> EndEntry()
{
    std::vector<std::uint8_t> end(ntfs::kIeEndEntrySize);
    ByteWriter w(end.data(), end.size());
    // The end entry has no key: its length covers only itself, and the last flag stops a reader.
    w.u16(ntfs::kIeLength, static_cast<std::uint16_t>(end.size()));
    w.u8(ntfs::kIeFlags, ntfs::kIeFlagLast);
    return end;
}

bool AddViewIndex(MftRecordBuilder& record, std::u16string_view name, std::uint32_t collation,
                  std::vector<std::uint8_t> entries, std::uint32_t clusterBytes)
{
    // The end entry is added here, so callers pass their entries without one; an empty list makes
    // an index holding only the end.
    const std::vector<std::uint8_t> end = EndEntry();
    entries.insert(entries.end(), end.begin(), end.end());
    // Type 0 because the keys are not copies of an attribute, unlike the file names of $I30.
    return record.AddResident(ntfs::kTypeIndexRoot, name, IndexRootValue(0, collation, clusterBytes, entries, false));
}

// $Quota's $Q: the quota record of an owner id, no limits set.
std::vector<std::uint8_t> QuotaEntry(std::uint32_t owner, std::int64_t now, const std::vector<std::uint8_t>& sid)
{
    // The fixed fields take 48 bytes and the SID follows: 64 in all for Administrators, 48 for the
    // default owner, which has none.
    std::vector<std::uint8_t> data(0x30 + sid.size());
    ByteWriter w(data.data(), data.size());
    w.u32(0x00, 2);                     // version
    w.u32(0x04, 1);                     // flags: the default limits
    w.u64(0x08, 0);                     // bytes used
    w.u64(0x10, static_cast<std::uint64_t>(now));  // changed
    w.u64(0x18, ~std::uint64_t {0});    // warning threshold: none
    w.u64(0x20, ~std::uint64_t {0});    // limit: none
    w.u64(0x28, 0);                     // exceeded: never
    if (!sid.empty())
        w.bytesAt(0x30, sid.data(), sid.size());
    std::uint8_t key[4];
    ByteWriter(key, sizeof key).u32(0, owner);
    return ViewEntry(key, data);
}

bool AddBody(const NtfsPlan& plan, std::uint32_t number, MftRecordBuilder& r)
{
    const std::uint32_t cb = plan.clusterBytes;
    const SystemSizes sizes = SizesOf(plan, number);
    switch (number) {
    case 0:
        return AddRunsAttribute(r, ntfs::kTypeData, {}, plan.mft, cb, sizes.data) &&
               AddRunsAttribute(r, ntfs::kTypeBitmap, {}, plan.mftBitmap, cb, plan.mftBitmapBytes);
    case 1: return AddRunsAttribute(r, ntfs::kTypeData, {}, plan.mftMirr, cb, sizes.data);
    case 2: return AddRunsAttribute(r, ntfs::kTypeData, {}, plan.logFile, cb, sizes.data);
    case 3: {
        std::vector<std::uint8_t> label(plan.input.label.size() * 2);
        ByteWriter l(label.data(), label.size());
        for (std::size_t i = 0; i < plan.input.label.size(); ++i)
            l.u16(2 * i, static_cast<std::uint16_t>(plan.input.label[i]));
        std::array<std::uint8_t, kVolumeInfoBytes> info {};
        ByteWriter v(info.data(), info.size());
        v.u8(ntfs::kViMajor, 3);
        v.u8(ntfs::kViMinor, 1);
        return r.AddResident(ntfs::kTypeVolName, {}, label) && r.AddResident(ntfs::kTypeVolInfo, {}, info) &&
               r.AddResident(ntfs::kTypeData, {}, {});
    }
    case 4: return AddRunsAttribute(r, ntfs::kTypeData, {}, plan.attrDef, cb, sizes.data);
    case 6: return AddRunsAttribute(r, ntfs::kTypeData, {}, plan.bitmap, cb, sizes.data);
    case 7: {
        const NtfsRun boot {0, ntfs::kBootRegionBytes / cb};
        return AddRunsAttribute(r, ntfs::kTypeData, {}, std::span(&boot, 1), cb, sizes.data);
    }
    case 8: {
        // $Bad: a stream as long as the volume, each bad cluster mapped at its own number,
        // sparse everywhere else.
        RunListEncoder encoder;
        std::uint64_t vcn = 0;
        for (const NtfsRun& run : plan.input.badClusters) {
            if (run.lcn > vcn)
                encoder.AppendSparse(run.lcn - vcn);
            encoder.Append(run);
            vcn = run.lcn + run.clusters;
        }
        if (vcn < plan.clusters)
            encoder.AppendSparse(plan.clusters - vcn);
        const std::vector<std::uint8_t> list = encoder.Finish();
        NonResidentValue bad;
        bad.lastVcn = plan.clusters - 1;
        bad.allocatedBytes = plan.clusters * cb;
        bad.dataBytes = plan.clusters * cb;
        bad.initializedBytes = 0;
        bad.runList = list;
        return r.AddResident(ntfs::kTypeData, {}, {}) && r.AddNonResident(ntfs::kTypeData, u"$Bad", bad);
    }
    case 9:
        return AddRunsAttribute(r, ntfs::kTypeData, u"$SDS", plan.secureSds, cb, SecurityStreamBytes()) &&
               r.AddResident(ntfs::kTypeIndexRoot, u"$SDH",
                             IndexRootValue(0, ntfs::kCollationSecurityHash, cb, SecurityHashIndexEntries(), false)) &&
               r.AddResident(ntfs::kTypeIndexRoot, u"$SII",
                             IndexRootValue(0, ntfs::kCollationUlong, cb, SecurityIdIndexEntries(), false));
    case 10: return AddRunsAttribute(r, ntfs::kTypeData, {}, plan.upcaseRuns, cb, sizes.data);
    case 11: {
        // $Extend lists its members in name order: $ObjId, $Quota, $Reparse.
        std::vector<std::uint8_t> entries;
        for (std::uint32_t member : {25u, 24u, 26u}) {
            const std::vector<std::uint8_t> key = SystemFileNameValue(plan, member);
            IndexNodeShape one;
            one.entries = {0};
            std::vector<std::uint8_t> bytes(FileNameEntryBytes(key.size()) + ntfs::kIeEndEntrySize);
            const std::size_t end = PutFileNameNode(
                bytes, 0, one,
                [&](std::uint32_t, std::vector<std::uint8_t>& k, std::uint64_t& ref) {
                    k = key;
                    ref = Reference(member);
                },
                1);
            if (end == 0)
                return false;
            entries.insert(entries.end(), bytes.begin(), bytes.end() - ntfs::kIeEndEntrySize);
        }
        const std::vector<std::uint8_t> end = EndEntry();
        entries.insert(entries.end(), end.begin(), end.end());
        return r.AddResident(ntfs::kTypeIndexRoot, u"$I30",
                             IndexRootValue(ntfs::kTypeFileName, ntfs::kCollationFileName, cb, entries, false));
    }
    case 24: {
        std::uint8_t owner[4];
        ByteWriter(owner, sizeof owner).u32(0, kQuotaAdminOwner);
        std::vector<std::uint8_t> sids = ViewEntry(AdministratorsSid(), owner);
        std::vector<std::uint8_t> quotas = QuotaEntry(kQuotaDefaultOwner, plan.now, {});
        const std::vector<std::uint8_t> admin = QuotaEntry(kQuotaAdminOwner, plan.now, AdministratorsSid());
        quotas.insert(quotas.end(), admin.begin(), admin.end());
        return AddViewIndex(r, u"$O", ntfs::kCollationSid, sids, cb) &&
               AddViewIndex(r, u"$Q", ntfs::kCollationUlong, quotas, cb);
    }
    case 25: return AddViewIndex(r, u"$O", ntfs::kCollationUlongs, {}, cb);
    case 26: return AddViewIndex(r, u"$R", ntfs::kCollationUlongs, {}, cb);
    default:
        // Records 12 to 15: reserved, in use, holding nothing.
        return r.AddResident(ntfs::kTypeData, {}, {});
    }
}

}  // namespace

std::vector<std::uint8_t> SystemFileNameValue(const NtfsPlan& plan, std::uint32_t number)
{
    // Members of $Extend name it as their parent; lower numbers name the root.
    const bool extendMember = number >= ntfs::kRecordQuota;
    FileNameFields fields;
    fields.parentReference = Reference(extendMember ? ntfs::kRecordExtend : ntfs::kRecordRoot);
    fields.times = SystemTimes(plan);
    // A folder's listing repeats the sizes, so they come from the same table that AddBody uses.
    const SystemSizes sizes = SizesOf(plan, number);
    fields.allocatedBytes = sizes.allocated;
    fields.dataBytes = sizes.data;
    fields.fileAttributes = FileNameFlags(number);
    fields.name = SystemFileName(number);
    fields.nameSpace = ntfs::kNameSpaceWin32Dos;
    return FileNameValue(fields);
}

bool BuildSystemRecord(const NtfsPlan& plan, std::uint32_t number, std::span<std::uint8_t> record)
{
    if (number >= 16 && number < ntfs::kRecordQuota)
        return BuildFreeRecord(number, record);
    MftRecordBuilder r(record, number, RecordSequence(number), RecordFlags(number));
    const bool named = !SystemFileName(number).empty();
    std::vector<std::vector<std::uint8_t>> names;
    if (named) {
        names.push_back(SystemFileNameValue(plan, number));
        r.SetLinkCount(1);
    }
    // The chain stops at the first failure, so Finish runs only when everything before it fitted.
    return AddInfoAndNames(r, SystemTimes(plan), kSystemFlags, names) && AddBody(plan, number, r) && r.Finish();
}

bool BuildFreeRecord(std::uint32_t number, std::span<std::uint8_t> record)
{
    // Flags of 0 leave the in-use bit clear, which is what marks the record free; no attributes
    // are added.
    MftRecordBuilder r(record, number, 1, 0);
    return r.Finish();
}
