// Enumerating a directory: the entries of its $INDEX_ROOT, then those of every index block
// in block order. When the record was parsed with $BITMAP selected, blocks the index's bitmap
// marks free are passed over: a freed block keeps the stale entries of files since deleted.
// A block in use that cannot be read, and an index node whose entries are cut short, are
// damage: the walk goes on with what it can read and tells the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CFileRecord;
class CIndexEntry;

// The first damage an index walk met; the walk still visits every entry it can read.
struct IndexDamage {
    enum class Kind {
        None,
        // The folder's index records a block size that the boot sector's cannot agree with:
        // one of the two is wrong, so the volume as a whole is damaged.
        BlockSize,
        // Anything else: a missing or unusable index part, a block in use that cannot be
        // read, a node whose entries are cut short.
        Index,
    };
    Kind kind = Kind::None;
    std::string detail;  // what was wrong, for messages ("index block 3 fails its update sequence check")

    explicit operator bool() const { return kind != Kind::None; }
};

// Calls `visit` for every entry that has a FILE_NAME key; `visit` returns false to stop.
// The record must be parsed with $INDEX_ROOT and $INDEX_ALLOCATION (and best $BITMAP,
// ntfs::kMaskBitmap) selected. False when the walk was stopped by `visit`. `damage`, when
// given, receives the first damage met (left as it is when there is none).
bool ForEachIndexEntry(CFileRecord& directory, const std::function<bool(CIndexEntry&)>& visit,
                       IndexDamage* damage = nullptr);
