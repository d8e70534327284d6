/*
 * Runs CarriesUndoFile on a read-only device; a failed open comes out as false.
 */
#include "volumes/undo_mark.h"

#include "convert/undo/undo.h"
#include "volumes/read_only_look.h"

bool FatVolumeCarriesUndo(const std::string& path)
{
    return LookReadOnly(path, [](CVolumeDevice& device) { return CarriesUndoFile(device); });
}
