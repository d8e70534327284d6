/*
 * Entry points for undoing a conversion that report no undo file on any volume: undoing and
 * dropping throw kNoUndoFileText, and the query answers false. The handle overload opens the
 * device and forwards to the other.
 */
#include "convert/undo.h"

#include "device/volume_device.h"

void UndoConversion(const VolumeHandle& handle, IProgressInfor* sink, const UndoOptions& options)
{
    CVolumeDevice device(handle);
    UndoConversion(device, handle, sink, options);
}

void UndoConversion(CVolumeDevice&, const VolumeHandle&, IProgressInfor*, const UndoOptions&)
{
    throw SimpleException(kNoUndoFileText, 1);
}

std::uint64_t DropUndoFile(CVolumeDevice&)
{
    throw SimpleException(kNoUndoFileText, 1);
}

bool CarriesUndoFile(CVolumeDevice&)
{
    return false;
}
