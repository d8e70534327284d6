#include "volumes/probe.h"

#include <blkid/blkid.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/codepage437.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"

namespace {

struct ProbeDeleter {
    void operator()(blkid_probe probe) const { blkid_free_probe(probe); }
};

std::string Value(blkid_probe probe, const char* name)
{
    const char* data = nullptr;
    std::size_t length = 0;
    if (blkid_probe_lookup_value(probe, name, &data, &length) != 0 || !data)
        return "";
    std::string text(data, length);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// A FAT label (from the root folder's label entry, or else the boot record, as libblkid
// chooses) is eleven bytes of code page 437, padded with blanks; libblkid hands the bytes on
// as they are.
std::string FatLabel(blkid_probe probe)
{
    std::string raw = Value(probe, "LABEL_RAW");
    if (raw.empty())
        raw = Value(probe, "LABEL");
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\0'))
        raw.pop_back();
    return Utf16ToUtf8(Cp437Decode(raw));
}

}  // namespace


ProbeResult ProbeVolume(const std::string& path)
{
    ProbeResult result;
    UniqueFd fd(OpenVolumeFile(path, VolumeAccess::kReadOnly));
    if (fd.Get() < 0) {
        result.status = errno == ENOMEDIUM ? ProbeResult::kNoMedium : ProbeResult::kFailed;
        result.error = errno;
        return result;
    }
    std::unique_ptr<blkid_struct_probe, ProbeDeleter> probe(blkid_new_probe());
    if (!probe || blkid_probe_set_device(probe.get(), fd.Get(), 0, 0) != 0) {
        // An empty drive may open and still have no size to probe.
        result.status = errno == ENOMEDIUM ? ProbeResult::kNoMedium : ProbeResult::kFailed;
        result.error = errno ? errno : EIO;
        return result;
    }
    blkid_probe_enable_superblocks(probe.get(), 1);
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_LABELRAW |
                                                      BLKID_SUBLKS_VERSION);
    int rc = blkid_do_safeprobe(probe.get());
    if (rc == 1) {
        result.status = ProbeResult::kNothing;
        return result;
    }
    if (rc != 0) {
        // -2: more than one file system claims the volume; converting it would be a guess.
        result.status = rc == -2 ? ProbeResult::kNothing : ProbeResult::kFailed;
        result.error = rc == -2 ? 0 : (errno ? errno : EIO);
        return result;
    }
    result.status = ProbeResult::kFound;
    const std::string type = Value(probe.get(), "TYPE");
    result.fileSystem = FileSystemName(type, Value(probe.get(), "VERSION"));
    result.label = type == "vfat" || type == "msdos" ? FatLabel(probe.get()) : Value(probe.get(), "LABEL");
    return result;
}
