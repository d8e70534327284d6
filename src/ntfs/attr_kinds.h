// The attribute kinds built on the two storage forms: $STANDARD_INFORMATION, $FILE_NAME,
// $VOLUME_NAME, $VOLUME_INFORMATION, $DATA, $BITMAP and $ATTRIBUTE_LIST.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ntfs/attr_base.h"
#include "ntfs/file_name.h"
#include "ntfs/file_record.h"

class CAttr_StdInfo : public CAttrResident {
public:
    CAttr_StdInfo(unsigned char* header_, std::uint32_t headerLength_, CFileRecord* record_)
        : CAttrResident(header_, headerLength_, record_), stdInfo(value)
    {
    }
    // The file attribute flags at 0x20; 0 when the value is too short.
    std::uint32_t FileAttributes() const;
    // The modification FILETIME at 0x08 (UTC); 0 when the value is too short.
    std::uint64_t ModificationTime() const;

    const unsigned char* stdInfo;
};

class CAttr_FileName : public CAttrResident, public CFileName {
public:
    CAttr_FileName(unsigned char* header_, std::uint32_t headerLength_, CFileRecord* record_)
        : CAttrResident(header_, headerLength_, record_), CFileName(Value())
    {
    }
};

class CAttr_VolName : public CAttrResident {
public:
    CAttr_VolName(unsigned char* header, std::uint32_t headerLength, CFileRecord* record);

    std::u16string wideName;
    // The label in code page 437, at most charCount bytes; a character outside it is "_".
    std::string ansiName;
    std::uint32_t charCount = 0;
};

class CAttr_VolInfo : public CAttrResident {
public:
    CAttr_VolInfo(unsigned char* header_, std::uint32_t headerLength_, CFileRecord* record_)
        : CAttrResident(header_, headerLength_, record_), volInfo(value)
    {
    }
    const unsigned char* volInfo;
};

template <class Base>
class CAttr_Data : public Base {
public:
    CAttr_Data(unsigned char* header_, std::uint32_t headerLength_, CFileRecord* record_)
        : Base(header_, headerLength_, record_)
    {
    }
};

template <class Base>
class CAttr_Bitmap : public Base {
public:
    CAttr_Bitmap(unsigned char* header, std::uint32_t headerLength, CFileRecord* record);

    std::uint64_t bitmapSize = 0;
    // A copy of a resident bitmap; a non-resident one is not loaded.
    std::unique_ptr<unsigned char[]> bitmapBytes;
};

template <>
CAttr_Bitmap<CAttrResident>::CAttr_Bitmap(unsigned char* header, std::uint32_t headerLength,
                                          CFileRecord* record);
extern template class CAttr_Bitmap<CAttrResident>;
extern template class CAttr_Bitmap<CAttrNonResident>;

// Loads the extension records an $ATTRIBUTE_LIST names into `extRecords` and moves their
// attributes of the selected types into `base`'s lists. False when the list could not be
// followed to its end: an entry unreadable or malformed, an extension record that cannot be
// loaded or does not hold what the list says it does. What was found stays in the lists.
bool ExpandAttrList(CAttrBase& list, CFileRecord& base, CSList<CFileRecord>& extRecords);

template <class Base>
class CAttr_AttrList : public Base {
public:
    CAttr_AttrList(unsigned char* header_, std::uint32_t headerLength_, CFileRecord* record_)
        : Base(header_, headerLength_, record_)
    {
        if (record_ && !ExpandAttrList(*this, *record_, extRecords))
            record_->attrListIncomplete = true;
    }

    // Kept alive as long as the attributes moved out of them.
    CSList<CFileRecord> extRecords;
};

// Code page 437 for one UTF-16 unit; '_' when it has no place there.
char ToCodePage437(char16_t c);
