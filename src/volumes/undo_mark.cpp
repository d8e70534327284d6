/*
 * Decides whether a FAT volume carries an undo file by opening it read-only and handing a device
 * over that descriptor to CarriesUndoFile.
 */
#include "volumes/undo_mark.h"

#include <fcntl.h>

#include "convert/undo/undo.h"
#include "device/volume_device.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"

bool FatVolumeCarriesUndo(const std::string& path)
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
    // `device` is destroyed before `fd`, so its borrowed descriptor stays open throughout.
    return CarriesUndoFile(device);
}
