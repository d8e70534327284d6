// Enumerating a directory: the entries of its $INDEX_ROOT, then those of every index block
// in block order. When the record was parsed with $BITMAP selected, blocks the index's bitmap
// marks free are passed over: a freed block keeps the stale entries of files since deleted.
// Blocks that cannot be read are passed over too.
#pragma once

#include <functional>

class CFileRecord;
class CIndexEntry;

// Calls `visit` for every entry that has a FILE_NAME key; `visit` returns false to stop.
// The record must be parsed with $INDEX_ROOT and $INDEX_ALLOCATION (and best $BITMAP,
// kMaskDirectoryWalk) selected. False when the
// walk was stopped by `visit`.
bool ForEachIndexEntry(CFileRecord& directory, const std::function<bool(CIndexEntry&)>& visit);
