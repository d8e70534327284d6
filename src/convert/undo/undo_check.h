// Whether an undo may go on: the volume must be one that the conversion, or an undo of it cut
// short, could have left. Where the undo writes (the boot area, the FATs, FAT cluster 2) each
// sector holds what FAT32 had there or what the undo brings; every other sector the undo file
// keeps a sum of (the FATs' other sectors, the directory clusters, the NTFS metadata from
// cluster 3 on) holds what it held when the conversion ended. Anything else means the volume
// was used after the cut, and going on would lose what was written since.
#pragma once

#include "convert/undo/undo_load.h"

class CVolumeDevice;

// Throws SimpleException with kUndoUsedText when the volume is not such a volume (the damaged
// text when the undo file's tables do not describe one); reads only.
void CheckUndoStillApplies(CVolumeDevice& device, const LoadedUndo& undo);
