// Enumerating a directory: the entries of its $INDEX_ROOT, then those of every index block
// in block order (whatever the $BITMAP says). Blocks that cannot be read are passed over.
#pragma once

#include <functional>

class CFileRecord;
class CIndexEntry;

// Calls `visit` for every entry that has a FILE_NAME key; `visit` returns false to stop.
// The record must be parsed with $INDEX_ROOT and $INDEX_ALLOCATION selected. False when the
// walk was stopped by `visit`.
bool ForEachIndexEntry(CFileRecord& directory, const std::function<bool(CIndexEntry&)>& visit);
