// The in-memory file tree a conversion works from: one FILE_ITEM per file or directory name,
// each owning its parsed file record, plus what the FAT directory will say about it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/model/progress.h"
#include "ntfs/file_name.h"
#include "ntfs/file_record.h"

struct FILE_ITEM {
    std::unique_ptr<CFileRecord> record;
    FILE_ITEM* child = nullptr;  // first entry of this directory's listing
    FILE_ITEM* next = nullptr;   // next entry of the same listing

    // The FILE_NAME key of the parent's index entry that named this item: its name, times and
    // flags are what the FAT entry shows (a file with several names has one key per name).
    std::vector<unsigned char> key;
    // Path from the root, UTF-8, for messages and the log ("/Photos/IMG_0001.jpg").
    std::string path;
    // A further name of a file already met: FAT has no hard links, so it gets its own copy
    // of the data.
    bool extraLink = false;
    // Sectors of the data could not be read while it moved and were written as zeros: the
    // user is told which files these are.
    bool zeroFilled = false;
    // An entry the conversion adds of its own (the undo file): where its data lies and how long
    // it is, which a file of the volume takes from its data attribute.
    struct Extent {
        std::uint32_t first = 0;
        std::uint32_t size = 0;
    };
    std::optional<Extent> ownExtent;

    // The FAT names, set by AssignFatNames before the space planning.
    std::array<unsigned char, 11> shortName {};  // the short entry's 11 bytes (names/short_name.h)
    std::uint8_t caseFlags = 0;
    std::u16string longName;  // empty when the short entry alone holds the name

    CFileName Key() const { return CFileName(ByteView(key.data(), key.size())); }
    bool IsDirectory() const { return record && record->IsDirectory(); }
};

// Frees a sibling list with every subtree below it: siblings iteratively, children
// recursively (one level per directory level).
void FreeFileTree(FILE_ITEM* node);
// Frees everything below `root` (which stays, with no children), telling `progress` the
// share of `total` items freed so far.
void FreeBelow(FILE_ITEM* root, std::uint64_t total, IProgressInfor* progress);

// Shared holder over an owning pointer with the function that releases it.
template <class T>
class BaseShCount {
public:
    virtual ~BaseShCount() = default;
    virtual T get() const = 0;
};

template <class T, void (*Release)(T)>
class ShCount : public BaseShCount<T> {
public:
    explicit ShCount(T value_) : value(value_) {}
    ShCount(const ShCount&) = delete;
    ShCount& operator=(const ShCount&) = delete;
    ~ShCount() override { Release(value); }
    T get() const override { return value; }

private:
    T value;
};

using FileTreeHolder = ShCount<FILE_ITEM*, FreeFileTree>;

// A new node owning `record`; the holder (or the listing it is linked into) frees it.
FILE_ITEM* NewFileItem(std::unique_ptr<CFileRecord> record);

// Progress of the passes over the tree between the scan and the first write (names, space
// planning): with a million files each pass takes a while, and none knows of the others. While
// `sink` is set, every node a pass visits moves it by 1 / expected (at most about a thousand
// reports); a run sets it for that stretch only and hands it to the passes.
struct TreeWalkProgress {
    IProgressInfor* sink = nullptr;
    std::uint64_t expected = 0;
    std::uint64_t done = 0;
    std::uint64_t next = 0;

    void Tick(std::uint64_t ticks = 1)
    {
        if (!sink || (done += ticks) < next)
            return;
        next = done + std::max<std::uint64_t>(1, expected / 1000);
        sink->SetFraction(expected == 0 || done >= expected ? 1.0f : static_cast<float>(static_cast<double>(done) / static_cast<double>(expected)));
    }
};

// Calls `visit` on every node below `first` (each node, then its children, then its next
// sibling) in tree order; each node ticks `walk` when there is one.
template <class Visit>
void ForEachNode(FILE_ITEM* first, Visit&& visit, TreeWalkProgress* walk = nullptr)
{
    for (FILE_ITEM* node = first; node; node = node->next) {
        if (walk)
            walk->Tick();
        visit(node);
        if (node->child)
            ForEachNode(node->child, visit, walk);
    }
}
