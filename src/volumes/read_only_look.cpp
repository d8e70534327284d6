/*
 * Opens and sizes the volume, then runs the caller's look on a device that lives only for that
 * call.
 */
#include "volumes/read_only_look.h"

#include "device/volume_device.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"

bool LookReadOnly(const std::string& path, const std::function<bool(CVolumeDevice&)>& look)
{
    // Declared before the device, so the descriptor is closed only after the device is gone.
    UniqueFd fd(OpenVolumeFile(path, VolumeAccess::kReadOnly));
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
    return look(device);
}
