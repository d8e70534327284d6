// The records of the volume's own files, 0 to 26 (the root, record 5, is built as a folder
// with the user's files): $MFT, $MFTMirr, $LogFile, $Volume, $AttrDef, $Bitmap, $Boot,
// $BadClus, $Secure, $UpCase, $Extend and its members $Quota, $ObjId and $Reparse, and the
// reserved records between them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ntfs/build/ntfs_plan.h"

// Fills `record` (kRecordBytes) with system record `number`; false when it does not fit.
bool BuildSystemRecord(const NtfsPlan& plan, std::uint32_t number, std::span<std::uint8_t> record);

// The $FILE_NAME value of a system file as its folder (the root, or $Extend) lists it.
std::vector<std::uint8_t> SystemFileNameValue(const NtfsPlan& plan, std::uint32_t number);

// A record no file uses yet, formatted so it reads as free.
bool BuildFreeRecord(std::uint32_t number, std::span<std::uint8_t> record);
