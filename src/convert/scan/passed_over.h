// What the walk leaves behind on purpose: Windows' own "System Volume Information" folder,
// whose restore points and shadow copies (the previous versions of files) may take hundreds
// of megabytes. The user is told what goes, and how much.
#pragma once

#include <cstdint>
#include <string>

class CNTFSVolume;

// The bytes of every data stream of the files below the folder `record`, each file once
// however many names it has. What cannot be read counts nothing: the folder is left behind
// either way, and its size is only told.
std::uint64_t FolderDataBytes(CNTFSVolume& volume, std::uint64_t record);

// The "not kept" line of that folder: its path, what it holds and its size.
std::string SystemFolderNotKept(const std::string& path, std::uint64_t bytes);
