// CFileName: the reader's view of a FILE_NAME structure (the value of a $FILE_NAME attribute
// and the key of a file-name index entry).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/le.h"

class CFileName {
public:
    // `structure` holds the FILE_NAME bytes (null data for none). A name that would run
    // past them counts as no name at all.
    explicit CFileName(ByteView structure = {});
    virtual ~CFileName();

    // The name in the case stored on disk; empty when there is none.
    std::u16string GetFileName() const;
    // The FILETIMEs at 0x10, 0x08 and 0x20, moved from UTC to local time; `modified` is
    // required. With no FILE_NAME every time is 0.
    void GetFileTime(std::uint64_t* modified, std::uint64_t* created = nullptr,
                     std::uint64_t* accessed = nullptr) const;

    // Fields of the structure the scan reads; 0 without a FILE_NAME.
    std::uint8_t NameSpace() const;
    std::uint32_t FileAttributes() const;
    std::uint64_t DataSizeHint() const;

    ByteView FileNameBytes() const { return view; }

    const unsigned char* fileName = nullptr;
    std::u16string upperName;  // empty when the name is empty
    std::int32_t nameLength = 0;

private:
    ByteView view;
};

// The case mapping the name comparisons use: the program's own table, the one the $UpCase
// it writes holds.
char16_t UpperCaseChar(char16_t c);

// A FILETIME (100 ns since 1601, UTC) moved into the process's local time zone.
std::uint64_t FileTimeToLocal(std::uint64_t utc);
