#include "volumes/commit_mark.h"

#include <fcntl.h>

#include "convert/write/journal.h"
#include "core/failure.h"
#include "device/volume_device.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"

bool VolumeAwaitsFinish(const std::string& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen())
        return false;
    const auto length = FileOrDeviceLength(fd.Get());
    if (!length)
        return false;
    VolumeHandle handle;
    handle.fd = fd.Get();
    handle.length = *length;
    handle.path = path;
    // The device borrows the descriptor and leaves closing it to `fd`.
    CVolumeDevice device(handle);
    try {
        return ReadJournalMark(device).has_value();
    } catch (const SimpleException&) {
        return false;
    }
}
