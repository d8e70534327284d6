// Small file trees made by hand for the directory writer and the planning: records parsed from
// hand-made FILE records over a volume whose geometry the test sets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "convert/model/file_tree.h"
#include "ntfs/attr_base.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"
#include "support/memory_device.h"
#include "support/ntfs_builder.h"

// 2021-01-15 12:00:00 UTC as a FILETIME.
inline constexpr std::uint64_t kNoonJan15 = 132551856000000000ull;

class TreeBuilder {
public:
    explicit TreeBuilder(std::uint32_t clusterSize = 4096) : volume(&device)
    {
        volume.fileRecordSize = 1024;
        volume.clusterSize = clusterSize;
        volume.sectorSize = 512;
    }

    struct Shape {
        std::u16string name;
        std::uint8_t nameSpace = ntfs::kNameSpacePosix;
        bool directory = false;
        std::u16string dosName;        // an extra DOS-namespace name in the record
        std::size_t residentBytes = 0; // resident unnamed $DATA of this many bytes
        std::uint32_t keyFlags = 0x20; // archive
        std::uint64_t time = kNoonJan15;
        std::uint64_t recordNumber = 0;  // 0: the next free number

        Shape& Space(std::uint8_t s) { return nameSpace = s, *this; }
        Shape& Directory() { return directory = true, *this; }
        Shape& Dos(std::u16string d) { return dosName = std::move(d), *this; }
        Shape& Resident(std::size_t bytes) { return residentBytes = bytes, *this; }
        Shape& Flags(std::uint32_t f) { return keyFlags = f, *this; }
    };
    static Shape Named(std::u16string name)
    {
        Shape shape;
        shape.name = std::move(name);
        return shape;
    }

    // A node whose record holds $STANDARD_INFORMATION, its $FILE_NAME(s) and, for a file, its
    // resident data; its key is the FILE_NAME of `shape.name`.
    FILE_ITEM* Make(const Shape& shape)
    {
        using namespace ntfs_test;
        Bytes key = FileNameValue(shape.name, shape.nameSpace,
                                  shape.keyFlags | (shape.directory ? ntfs::kFnFlagDirectory : 0));
        for (std::size_t off : {ntfs::kFnCreateTime, ntfs::kFnModifyTime, ntfs::kFnAccessTime})
            Put(key, off, shape.time, 8);
        Bytes stdInfo(0x48, 0);
        Put(stdInfo, ntfs::kSiModifyTime, shape.time, 8);
        std::vector<Bytes> attrs = {ResidentAttr(ntfs::kTypeStdInfo, stdInfo), ResidentAttr(ntfs::kTypeFileName, key)};
        if (!shape.dosName.empty())
            attrs.push_back(ResidentAttr(ntfs::kTypeFileName, FileNameValue(shape.dosName, ntfs::kNameSpaceDos)));
        if (!shape.directory)
            attrs.push_back(ResidentAttr(ntfs::kTypeData, Bytes(shape.residentBytes, 0x5A)));
        return Adopt(FileRecord(1024, shape.directory ? 0x3 : 0x1, attrs), key,
                     shape.recordNumber ? shape.recordNumber : nextRecord++);
    }

    // A file whose unnamed $DATA is non-resident with the given run list.
    FILE_ITEM* MakeNonResident(const std::u16string& name, std::uint64_t clusters, std::uint64_t dataSize,
                               const ntfs_test::Bytes& runList)
    {
        using namespace ntfs_test;
        Bytes key = FileNameValue(name, ntfs::kNameSpacePosix, 0x20);
        std::vector<Bytes> attrs = {ResidentAttr(ntfs::kTypeStdInfo, Bytes(0x48, 0)),
                                    ResidentAttr(ntfs::kTypeFileName, key),
                                    NonResidentAttr(ntfs::kTypeData, 0, clusters - 1, dataSize, runList)};
        return Adopt(FileRecord(1024, 0x1, attrs), key, nextRecord++);
    }

    FILE_ITEM* Root()
    {
        using namespace ntfs_test;
        Bytes key = FileNameValue(u".", ntfs::kNameSpaceWin32Dos, ntfs::kFnFlagDirectory);
        Bytes stdInfo(0x48, 0);
        Put(stdInfo, ntfs::kSiModifyTime, kNoonJan15, 8);
        return Adopt(FileRecord(1024, 0x3, {ResidentAttr(ntfs::kTypeStdInfo, stdInfo), ResidentAttr(ntfs::kTypeFileName, key)}),
                     key, ntfs::kRecordRoot);
    }

    // Links `children` in order under `parent` and sets their paths.
    static void Append(FILE_ITEM* parent, std::vector<FILE_ITEM*> children)
    {
        FILE_ITEM** slot = &parent->child;
        while (*slot)
            slot = &(*slot)->next;
        for (FILE_ITEM* c : children) {
            *slot = c;
            slot = &c->next;
        }
    }

    CMemoryDevice device;
    CNTFSVolume volume;

private:
    FILE_ITEM* Adopt(ntfs_test::Bytes bytes, const ntfs_test::Bytes& key, std::uint64_t number)
    {
        auto record = std::make_unique<CFileRecord>(&volume);
        // The record as ParseFileRecord leaves it: fixups undone.
        ::ApplyFixups(bytes.data(), bytes.size(), 2, 512);
        record->recordBuffer = std::move(bytes);
        record->recordNumber = number;
        record->ParseAttrs();
        FILE_ITEM* node = NewFileItem(std::move(record));
        node->key = key;
        return node;
    }

    std::uint64_t nextRecord = 64;
};

// Owns a tree made with TreeBuilder.
struct TreeOwner {
    explicit TreeOwner(FILE_ITEM* root) : holder(root) {}
    FILE_ITEM* get() const { return holder.get(); }
    FileTreeHolder holder;
};
