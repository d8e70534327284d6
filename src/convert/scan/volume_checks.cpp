#include "convert/scan/volume_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert/model/progress.h"
#include "log/log.h"
#include "log/log_failure.h"
#include "ntfs/attr_kinds.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "platform/unicode_case.h"

namespace {

constexpr std::uint32_t kSectorBytes = 512;

// ASCII letters compared case-blind, by no locale's rules.
bool SameLettersIgnoringCase(const char* a, const char* b, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (UnicodeUpper(static_cast<unsigned char>(a[i])) != UnicodeUpper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}
constexpr std::size_t kVolumeInfoFlags = 0x0A;  // u16 in the VOLUME_INFORMATION value
constexpr std::uint16_t kVolumeDirty = 0x0001;

constexpr const char* kCheckAdvice =
    "Quorvex has stopped converting and changed nothing. Please check the volume in Windows with \"chkdsk /f\" and "
    "try again.";

// The shared ending of the journal and hibernation messages.
constexpr const char* kNotAtRest =
    "Please start Windows and shut it down fully (hold Shift while choosing Shut down, or turn off Fast "
    "Startup), or check the volume with chkdsk, and try again.";

// $LogFile restart page.
constexpr std::size_t kRestartSystemPageSize = 0x10;  // u32
constexpr std::size_t kRestartAreaOffset = 0x18;      // u16, from the page start
constexpr std::size_t kRaClientInUseList = 0x0C;      // u16, kLogNoClient when no client is open
constexpr std::size_t kRaFlags = 0x0E;                // u16
constexpr std::uint16_t kLogNoClient = 0xFFFF;
constexpr std::uint16_t kRaVolumeIsClean = 0x0002;
constexpr std::uint32_t kRestartHeadBytes = 512;      // the restart area lies in the first sector
// The largest page size accepted from a restart page, and the size of the read buffer.
constexpr std::uint32_t kMaxRestartPage = 65536;

}  // namespace

void RefuseDamagedVolume(const std::string& what)
{
    LogAndThrowFailure("The NTFS volume is damaged: " + what + ".\n" + kCheckAdvice);
}

std::uint64_t FatVolumeSectors(std::uint64_t deviceSectors, std::uint64_t ntfsSectors)
{
    constexpr std::uint64_t kMaxFatSectors = 0xFFFFFFFF;
    const std::uint64_t own = ntfsSectors < ~std::uint64_t {0} ? ntfsSectors + 1 : ntfsSectors;
    // Exactly 2 TiB is 2^32 - 1 sectors of NTFS and its backup boot sector: FAT32 holds the first.
    if (std::min(deviceSectors, ntfsSectors) > kMaxFatSectors)
        LogAndThrowFailure("The coverting volume cannot more than 2TB.");
    return std::min({deviceSectors, own, kMaxFatSectors});
}

void CheckNtfsGeometry(const CNTFSVolume& volume)
{
    char text[512];
    if (!volume.IsRecognised())
        LogAndThrowFailure("This volume is not NTFS, or its boot sector is damaged; it cannot be converted to FAT32.");
    if (volume.sectorSize != kSectorBytes) {
        std::snprintf(text, sizeof text,
                      "The sectors of this volume are %u bytes; FAT32 conversion needs 512-byte sectors.",
                      static_cast<unsigned>(volume.sectorSize));
        LogAndThrowFailure(text);
    }
}

namespace {

enum class Journal {
    kPending,  // a restart area with a client still open: changes not yet on the volume
    kClean,    // Windows's restart area, closed cleanly
    kReset,    // emptied (all 0xFF) by a tool other than Windows: mkntfs, ntfs-3g, ntfsresize, ntfsfix
    kUnknown,  // not readable, or neither of these
};

Journal ReadJournal(CNTFSVolume& volume)
{
    CFileRecord log(&volume);
    if (!log.ParseFileRecord(ntfs::kRecordLogFile))
        return Journal::kUnknown;
    log.attrMask = AttrMaskBit(ntfs::kTypeStdInfo) | AttrMaskBit(ntfs::kTypeAttrList) | AttrMaskBit(ntfs::kTypeData);
    log.ParseAttrs();
    CAttrBase* data = log.FindUnnamedData();
    if (!data)
        return Journal::kUnknown;
    // Two restart pages; the second starts one system page in. A page that is not a restart
    // page says nothing; all 0xFF, it is a journal that was reset.
    std::vector<unsigned char> page(kMaxRestartPage);
    std::uint64_t at = 0;
    bool reset = true;
    for (int copy = 0; copy < 2; ++copy) {
        std::uint32_t actual = 0;
        if (!data->ReadData(at, page.data(), kRestartHeadBytes, &actual) || actual != kRestartHeadBytes)
            return Journal::kUnknown;
        ByteView p(page.data(), actual);
        bool restart = std::memcmp(page.data(), "RSTR", 4) == 0 || std::memcmp(page.data(), "CHKD", 4) == 0;
        if (restart) {
            std::size_t area = p.u16(kRestartAreaOffset);
            auto inUse = p.GetU16(area + kRaClientInUseList);
            auto flags = p.GetU16(area + kRaFlags);
            if (inUse && flags)
                return *inUse == kLogNoClient || (*flags & kRaVolumeIsClean) ? Journal::kClean : Journal::kPending;
        }
        reset = reset && std::all_of(page.begin(), page.begin() + actual, [](unsigned char b) { return b == 0xFF; });
        std::uint32_t systemPage = p.u32(kRestartSystemPageSize);
        if (!restart || systemPage < 512 || systemPage > kMaxRestartPage || (systemPage & (systemPage - 1)))
            systemPage = 4096;
        at += systemPage;
    }
    return reset ? Journal::kReset : Journal::kUnknown;
}

}  // namespace

void CheckCleanShutdown(CFileRecord& volumeRecord)
{
    auto* info = static_cast<CAttr_VolInfo*>(volumeRecord.attrLists[AttrListIndex(ntfs::kTypeVolInfo)].FindFirstEntry());
    auto flags = info ? info->Value().GetU16(kVolumeInfoFlags) : std::nullopt;
    const Journal journal = ReadJournal(*volumeRecord.volume);
    if (journal == Journal::kPending)
        LogAndThrowFailure(std::string("Windows did not close this NTFS volume cleanly: its journal holds changes that are not "
                           "yet on the volume, and converting it would lose data.\n") + kNotAtRest);
    if (!flags || !(*flags & kVolumeDirty))
        return;
    // The dirty flag asks Windows to check (and, if need be, repair) the volume before it uses
    // it again. Set by Windows (its own journal beside it), it means NTFS found something
    // wrong or was not closed as it should: converting first would carry that over into FAT32,
    // where chkdsk can no longer mend it. The tools that resize or repair a volume from other
    // systems set it too, to have Windows look once, after they emptied the journal and left
    // the file system consistent; those volumes convert (the checks of every record still run).
    if (journal != Journal::kReset)
        LogAndThrowFailure(std::string("Windows did not close this NTFS volume cleanly: it is marked to be checked "
                                       "before it is used again.\n") +
                           kCheckAdvice);
    LogWarning("the NTFS volume is marked dirty by a tool that emptied its journal (ntfsresize, ntfsfix): a check "
               "Windows was asked for, not damage it found; converting");
}

void CheckNotHibernated(FILE_ITEM* root)
{
    for (FILE_ITEM* node = root->child; node; node = node->next) {
        std::u16string name = node->Key().GetFileName();
        if (name.size() != 12 || node->IsDirectory())
            continue;
        bool match = true;
        for (std::size_t i = 0; i < 12 && match; ++i)
            match = UnicodeUpper(name[i]) == u"HIBERFIL.SYS"[i];
        if (!match)
            continue;
        CAttrBase* data = node->record->FindUnnamedData();
        char magic[4] = {};
        std::uint32_t actual = 0;
        if (!data || !data->ReadData(0, magic, sizeof magic, &actual) || actual != sizeof magic)
            return;
        for (const char* mark : {"hibr", "wake", "rstr"}) {
            if (SameLettersIgnoringCase(magic, mark, 4))
                LogAndThrowFailure(std::string("Windows left this volume hibernated (Fast Startup); converting it would lose "
                                   "data.\n") + kNotAtRest);
        }
    }
}
