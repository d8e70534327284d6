// FAT to NTFS on damaged volumes: a run keeps every file or changes nothing. One populated
// volume of each FAT width is made with mkfs.fat and mtools; copies of it get their boot
// sector, FSInfo, FATs or folders damaged in one place each (aimed damage from a table, then
// bit flips chosen by a fixed seed), and each copy is converted in this process, as
// quorvex-cli to-ntfs runs it, with a bound on its time. Others judge:
//   converted -> ntfs-3g mounts it and shows exactly what mtools read from the damaged copy,
//                and every file of the undamaged volume is there by its path or its bytes;
//   refused   -> the copy is byte for byte as it was;
//   never     -> a crash, a sanitizer report, an exception of another kind or a hang.
// Aimed damage that no reader can account for must be refused; a hint that lies (FSInfo)
// must not stop the conversion. One line per variant says what happened.
//   QUORVEX_SKIP_MUTATION=1     skip the test
//   QUORVEX_MUTATION_KEEP=dir   keep every failing variant there (before conversion)
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "convert/face/operations.h"
#include "convert/to_ntfs/to_ntfs.h"
#include "platform/le.h"
#include "support/fat_image.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A conversion that takes longer than this is taken for a hang.
constexpr unsigned kRunBoundSeconds = 60;
constexpr std::size_t kBitFlipsPerVolume = 20;
constexpr std::uint32_t kSeed = 20261214;

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The layout of a FAT image in memory, read from its own boot sector, with the few edits the
// damage needs. Every access is bounds-checked; a field past the image reads 0.
class FatBytes {
public:
    explicit FatBytes(std::string& bytes_) : bytes(bytes_)
    {
        spc = U8(13);
        reserved = U16(14);
        fats = U8(16);
        rootEntries = U16(17);
        fat32 = U16(22) == 0;
        fatSectors = fat32 ? U32(36) : U16(22);
        rootCluster = fat32 ? U32(44) : 0;
        fsInfo = fat32 ? U16(48) : 0;
        firstData = reserved + fats * fatSectors + (rootEntries * 32 + 511) / 512;
        const std::uint32_t total = U16(19) != 0 ? U16(19) : U32(32);
        clusterCount = (total - firstData) / spc;
        bits = fat32 ? 32 : clusterCount < 4085 ? 12 : 16;
    }

    std::uint8_t U8(std::size_t at) const { return View().u8(at); }
    std::uint16_t U16(std::size_t at) const { return View().u16(at); }
    std::uint32_t U32(std::size_t at) const { return View().u32(at); }
    void Put8(std::size_t at, std::uint8_t v) { Writer().u8(at, v); }
    void Put16(std::size_t at, std::uint16_t v) { Writer().u16(at, v); }
    void Put32(std::size_t at, std::uint32_t v) { Writer().u32(at, v); }

    std::uint32_t ClusterBytes() const { return spc * 512; }
    std::size_t ClusterOffset(std::uint32_t cluster) const
    {
        return (std::size_t {firstData} + std::size_t {cluster - 2} * spc) * 512;
    }
    std::size_t FatOffset(std::uint32_t copy) const { return (std::size_t {reserved} + std::size_t {copy} * fatSectors) * 512; }

    std::uint32_t Fat(std::uint32_t cluster) const
    {
        const std::size_t base = FatOffset(0);
        if (bits == 32)
            return U32(base + cluster * 4) & 0x0FFFFFFF;
        if (bits == 16)
            return U16(base + cluster * 2);
        const std::uint16_t pair = U16(base + cluster * 3 / 2);
        return (cluster & 1) ? pair >> 4 : pair & 0x0FFF;
    }
    // Sets the entry in the copies of `copies` (bit n: copy n).
    void SetFat(std::uint32_t cluster, std::uint32_t value, unsigned copies = ~0u)
    {
        for (std::uint32_t copy = 0; copy < fats; ++copy) {
            if (!(copies & (1u << copy)))
                continue;
            const std::size_t base = FatOffset(copy);
            if (bits == 32) {
                Put32(base + cluster * 4, (U32(base + cluster * 4) & 0xF0000000) | (value & 0x0FFFFFFF));
            } else if (bits == 16) {
                Put16(base + cluster * 2, static_cast<std::uint16_t>(value));
            } else {
                const std::size_t at = base + cluster * 3 / 2;
                const std::uint16_t pair = U16(at);
                Put16(at, static_cast<std::uint16_t>((cluster & 1) ? (pair & 0x000F) | (value << 4)
                                                                   : (pair & 0xF000) | (value & 0x0FFF)));
            }
        }
    }
    std::uint32_t EndMark() const { return bits == 32 ? 0x0FFFFFFF : bits == 16 ? 0xFFFF : 0xFFF; }
    std::uint32_t BadMark() const { return bits == 32 ? 0x0FFFFFF7 : bits == 16 ? 0xFFF7 : 0xFF7; }

    // The chain from `first`, at most clusterCount long.
    std::vector<std::uint32_t> Chain(std::uint32_t first) const
    {
        std::vector<std::uint32_t> chain;
        for (std::uint32_t c = first; c >= 2 && c <= clusterCount + 1 && chain.size() <= clusterCount; c = Fat(c))
            chain.push_back(c);
        return chain;
    }

    // The byte ranges of the root folder: the fixed area, or the clusters of its chain.
    std::vector<std::pair<std::size_t, std::size_t>> RootRanges() const
    {
        if (!fat32)
            return {{FatOffset(fats), std::size_t {rootEntries} * 32}};
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        for (std::uint32_t c : Chain(rootCluster))
            ranges.push_back({ClusterOffset(c), ClusterBytes()});
        return ranges;
    }

    // A short entry found in the root folder.
    struct Entry {
        std::size_t at = 0;  // offset of its 32 bytes in the image
        std::uint32_t first = 0, size = 0;
        std::uint8_t attributes = 0;
        bool longName = false;  // long-name pieces stand right before it
    };
    std::vector<Entry> RootEntries() const
    {
        std::vector<Entry> entries;
        bool previousLong = false;
        for (auto [start, length] : RootRanges()) {
            for (std::size_t at = start; at + 32 <= start + length; at += 32) {
                const std::uint8_t lead = U8(at), attributes = U8(at + 11);
                if (lead == 0)
                    return entries;
                if (lead == 0xE5)
                    continue;
                if ((attributes & 0x3F) == 0x0F) {
                    previousLong = true;
                    continue;
                }
                if (!(attributes & 0x08) && lead != '.')
                    entries.push_back({at, U16(at + 26) | (fat32 ? std::uint32_t {U16(at + 20)} << 16 : 0), U32(at + 28),
                                       attributes, previousLong});
                previousLong = false;
            }
        }
        return entries;
    }
    // The first file of at least `clusters` clusters (with a long name when asked), or the root's
    // first file when none is.
    Entry File(std::uint32_t clusters, bool withLongName = false) const
    {
        const auto entries = RootEntries();
        for (const Entry& e : entries)
            if (!(e.attributes & 0x10) && e.size > (clusters - 1) * ClusterBytes() && (e.longName || !withLongName))
                return e;
        return entries.empty() ? Entry {} : entries.front();
    }
    Entry Folder() const
    {
        for (const Entry& e : RootEntries())
            if (e.attributes & 0x10)
                return e;
        return {};
    }
    void SetFirstCluster(const Entry& e, std::uint32_t cluster)
    {
        Put16(e.at + 26, static_cast<std::uint16_t>(cluster));
        if (fat32)
            Put16(e.at + 20, static_cast<std::uint16_t>(cluster >> 16));
    }
    // The first free cluster of the data area.
    std::uint32_t FreeCluster() const
    {
        for (std::uint32_t c = 2; c <= clusterCount + 1; ++c)
            if (Fat(c) == 0)
                return c;
        return 2;
    }
    // The last cluster some chain uses.
    std::uint32_t LastUsedCluster() const
    {
        std::uint32_t last = 2;
        for (std::uint32_t c = 2; c <= clusterCount + 1; ++c)
            if (Fat(c) != 0)
                last = c;
        return last;
    }

    std::uint32_t spc = 0, reserved = 0, fats = 0, rootEntries = 0, fatSectors = 0, rootCluster = 0, fsInfo = 0;
    std::uint32_t firstData = 0, clusterCount = 0, bits = 0;
    bool fat32 = false;

private:
    ByteView View() const { return ByteView(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()); }
    ByteWriter Writer() { return ByteWriter(bytes.data(), bytes.size()); }
    std::string& bytes;
};

enum class Want { kRefusal, kConversion, kEither };

struct AimedDamage {
    const char* name;
    bool fat32Only;
    Want want;
    std::function<void(FatBytes&)> apply;
};

// Damage aimed at what a reader must check. Offsets are the boot sector's fields.
const std::vector<AimedDamage>& AimedDamages()
{
    static const std::vector<AimedDamage> table = {
        {"sectors per cluster 0", false, Want::kRefusal, [](FatBytes& f) { f.Put8(13, 0); }},
        {"sectors per cluster 3", false, Want::kRefusal, [](FatBytes& f) { f.Put8(13, 3); }},
        {"sectors per cluster doubled", false, Want::kEither, [](FatBytes& f) { f.Put8(13, static_cast<std::uint8_t>(f.spc * 2)); }},
        {"bytes per sector 0", false, Want::kRefusal, [](FatBytes& f) { f.Put16(11, 0); }},
        {"bytes per sector 1000", false, Want::kRefusal, [](FatBytes& f) { f.Put16(11, 1000); }},
        {"reserved sectors 0", false, Want::kRefusal, [](FatBytes& f) { f.Put16(14, 0); }},
        {"reserved sectors one more", false, Want::kRefusal, [](FatBytes& f) { f.Put16(14, static_cast<std::uint16_t>(f.reserved + 1)); }},
        {"FAT count 0", false, Want::kRefusal, [](FatBytes& f) { f.Put8(16, 0); }},
        {"FAT count 1", false, Want::kRefusal, [](FatBytes& f) { f.Put8(16, 1); }},
        {"FAT count 200", false, Want::kRefusal, [](FatBytes& f) { f.Put8(16, 200); }},
        {"FAT size 1", false, Want::kRefusal,
         [](FatBytes& f) { f.fat32 ? f.Put32(36, 1) : f.Put16(22, 1); }},
        {"total sectors past the device", false, Want::kRefusal,
         [](FatBytes& f) {
             if (f.U16(19) != 0)
                 f.Put16(19, static_cast<std::uint16_t>(f.U16(19) | 0x8000));
             else
                 f.Put32(32, f.U32(32) * 2);
         }},
        {"total sectors 0", false, Want::kRefusal, [](FatBytes& f) { f.Put16(19, 0); f.Put32(32, 0); }},
        {"root entries 0", false, Want::kRefusal, [](FatBytes& f) { f.Put16(17, f.fat32 ? 16 : 0); }},
        {"no boot signature", false, Want::kRefusal, [](FatBytes& f) { f.Put16(510, 0); }},
        {"the dirty flag", false, Want::kRefusal, [](FatBytes& f) { f.Put8(f.fat32 ? 65 : 37, 1); }},
        {"root cluster 0", true, Want::kRefusal, [](FatBytes& f) { f.Put32(44, 0); }},
        {"root cluster past the end", true, Want::kRefusal, [](FatBytes& f) { f.Put32(44, f.clusterCount + 2); }},
        {"root cluster a file's", true, Want::kRefusal, [](FatBytes& f) { f.Put32(44, f.File(2).first); }},
        {"FSInfo free count lies", true, Want::kConversion, [](FatBytes& f) { f.Put32(f.fsInfo * 512 + 488, 3); }},
        {"FSInfo free count past the volume", true, Want::kConversion,
         [](FatBytes& f) { f.Put32(f.fsInfo * 512 + 488, f.clusterCount * 4); }},
        {"FSInfo next free on a used cluster", true, Want::kConversion,
         [](FatBytes& f) { f.Put32(f.fsInfo * 512 + 492, f.File(2).first); }},
        {"FSInfo next free past the volume", true, Want::kConversion,
         [](FatBytes& f) { f.Put32(f.fsInfo * 512 + 492, 0x0FFFFFF0); }},
        {"FSInfo signatures gone", true, Want::kConversion,
         [](FatBytes& f) { f.Put32(f.fsInfo * 512, 0); f.Put32(f.fsInfo * 512 + 484, 0); }},
        {"FSInfo sector number past the reserved area", true, Want::kConversion,
         [](FatBytes& f) { f.Put16(48, static_cast<std::uint16_t>(f.reserved + 5)); }},
        {"backup boot sector differs", true, Want::kConversion, [](FatBytes& f) { f.Put8(f.U16(50) * 512 + 13, 0); }},
        {"second FAT differs", false, Want::kRefusal,
         [](FatBytes& f) {
             const std::uint32_t c = f.File(2).first;
             f.SetFat(c, f.EndMark(), 2u);
         }},
        {"the clean bit cleared", false, Want::kEither,
         [](FatBytes& f) { f.SetFat(1, f.Fat(1) & ~(f.bits == 32 ? 0x08000000u : 0x8000u)); }},
        {"long name checksum wrong", false, Want::kRefusal,
         [](FatBytes& f) {
             const std::size_t lfn = f.File(1, true).at - 32;
             f.Put8(lfn + 13, static_cast<std::uint8_t>(f.U8(lfn + 13) + 1));
         }},
        {"long name piece out of order", false, Want::kRefusal,
         [](FatBytes& f) {
             const std::size_t lfn = f.File(1, true).at - 32;
             f.Put8(lfn, static_cast<std::uint8_t>(f.U8(lfn) + 1));
         }},
        {"long name without its short entry", false, Want::kRefusal,
         [](FatBytes& f) { f.Put8(f.File(1, true).at, 0xE5); }},
        {"chains cross-linked", false, Want::kRefusal,
         [](FatBytes& f) {
             const FatBytes::Entry a = f.File(2);
             std::uint32_t b = 0;
             for (const auto& e : f.RootEntries())
                 if (e.at != a.at && e.first >= 2 && !(e.attributes & 0x10))
                     b = e.first;
             f.SetFat(f.Chain(a.first).front(), b);
         }},
        {"two entries on one chain", false, Want::kRefusal,
         [](FatBytes& f) {
             const FatBytes::Entry a = f.File(2);
             for (const auto& e : f.RootEntries())
                 if (e.at != a.at && e.first >= 2 && !(e.attributes & 0x10)) {
                     f.SetFirstCluster(e, a.first);
                     f.Put32(e.at + 28, a.size);
                     break;
                 }
         }},
        {"chain loops", false, Want::kRefusal,
         [](FatBytes& f) {
             const auto chain = f.Chain(f.File(2).first);
             f.SetFat(chain.back(), chain.front());
         }},
        {"chain loops on itself", false, Want::kRefusal,
         [](FatBytes& f) {
             const std::uint32_t c = f.File(2).first;
             f.SetFat(c, c);
         }},
        {"chain into a free cluster", false, Want::kRefusal,
         [](FatBytes& f) { f.SetFat(f.File(2).first, f.FreeCluster()); }},
        {"chain past the data area", false, Want::kRefusal,
         [](FatBytes& f) { f.SetFat(f.File(2).first, f.clusterCount + 2); }},
        {"chain into cluster 1", false, Want::kRefusal, [](FatBytes& f) { f.SetFat(f.File(2).first, 1); }},
        {"chain into a bad cluster", false, Want::kRefusal,
         [](FatBytes& f) { f.SetFat(f.Chain(f.File(2).first).back(), f.BadMark()); }},
        {"chain ends early", false, Want::kRefusal,
         [](FatBytes& f) {
             const auto chain = f.Chain(f.File(2).first);
             f.SetFat(chain.front(), f.EndMark());
         }},
        {"a free cluster marked used", false, Want::kRefusal,
         [](FatBytes& f) { f.SetFat(f.FreeCluster(), f.EndMark()); }},
        {"start cluster past the data area", false, Want::kRefusal,
         [](FatBytes& f) { f.SetFirstCluster(f.File(2), f.clusterCount + 5); }},
        {"start cluster 1", false, Want::kRefusal, [](FatBytes& f) { f.SetFirstCluster(f.File(2), 1); }},
        {"start cluster 0 with data", false, Want::kRefusal, [](FatBytes& f) { f.SetFirstCluster(f.File(2), 0); }},
        {"start cluster a free one", false, Want::kRefusal,
         [](FatBytes& f) { f.SetFirstCluster(f.File(2), f.FreeCluster()); }},
        {"start cluster in the middle of a chain", false, Want::kRefusal,
         [](FatBytes& f) {
             const auto chain = f.Chain(f.File(3).first);
             f.SetFirstCluster(f.File(3), chain.size() > 1 ? chain[1] : chain[0]);
         }},
        {"size larger than the chain", false, Want::kRefusal,
         [](FatBytes& f) { f.Put32(f.File(2).at + 28, f.File(2).size + 3 * f.ClusterBytes()); }},
        {"size 4 GiB - 1", false, Want::kRefusal, [](FatBytes& f) { f.Put32(f.File(2).at + 28, 0xFFFFFFFF); }},
        {"size smaller than the chain", false, Want::kRefusal,
         [](FatBytes& f) { f.Put32(f.File(3).at + 28, 1); }},
        {"size 0 with a chain", false, Want::kRefusal, [](FatBytes& f) { f.Put32(f.File(2).at + 28, 0); }},
        {"a file marked a folder", false, Want::kEither,
         [](FatBytes& f) { f.Put8(f.File(2).at + 11, static_cast<std::uint8_t>(f.File(2).attributes | 0x10)); }},
        {"a folder marked a file", false, Want::kRefusal,
         [](FatBytes& f) { f.Put8(f.Folder().at + 11, static_cast<std::uint8_t>(f.Folder().attributes & ~0x10)); }},
        {"a folder on the root's cluster", false, Want::kRefusal,
         [](FatBytes& f) { f.SetFirstCluster(f.Folder(), f.fat32 ? f.rootCluster : f.File(2).first); }},
        {"a folder with no cluster", false, Want::kRefusal, [](FatBytes& f) { f.SetFirstCluster(f.Folder(), 0); }},
        {"a folder's '..' names another folder", false, Want::kEither,
         [](FatBytes& f) {
             const std::size_t dotdot = f.ClusterOffset(f.Folder().first) + 32;
             f.Put16(dotdot + 26, static_cast<std::uint16_t>(f.Folder().first));
         }},
        {"a folder's '.' entry made a file", false, Want::kRefusal,
         [](FatBytes& f) { f.Put8(f.ClusterOffset(f.Folder().first) + 11, 0x20); }},
        {"an end marker in the root", false, Want::kRefusal, [](FatBytes& f) { f.Put8(f.File(1, true).at, 0); }},
        {"a name with a slash", false, Want::kEither, [](FatBytes& f) { f.Put8(f.File(1).at + 1, '/'); }},
        {"a name with a control character", false, Want::kEither, [](FatBytes& f) { f.Put8(f.File(1).at + 1, 0x01); }},
        {"a file's entry deleted", false, Want::kRefusal,
         [](FatBytes& f) {
             const FatBytes::Entry e = f.File(2);
             f.Put8(e.at, 0xE5);
             if (e.longName)
                 f.Put8(e.at - 32, 0xE5);
         }},
        {"a file marked a volume label", false, Want::kRefusal,
         [](FatBytes& f) { f.Put8(f.File(2).at + 11, 0x08); }},
        {"a long name with a lone surrogate", false, Want::kEither,
         [](FatBytes& f) { f.Put16(f.File(1, true).at - 32 + 1, 0xD800); }},
        {"two entries of one name", false, Want::kRefusal,
         [](FatBytes& f) {
             const auto entries = f.RootEntries();
             for (const auto& e : entries)
                 if (!e.longName && e.at != entries.back().at && !entries.back().longName) {
                     for (std::size_t i = 0; i < 11; ++i)
                         f.Put8(entries.back().at + i, f.U8(e.at + i));
                     break;
                 }
         }},
    };
    return table;
}

// A metadata byte range a bit flip may hit.
struct Region {
    const char* name;
    std::size_t start, length;
    bool everyFatCopy = false;  // the flip goes to the same place in every copy
};

std::vector<Region> MetadataRegions(FatBytes& f)
{
    // The boot sector's fields, up to where its boot code starts.
    std::vector<Region> regions = {{"boot sector", 0, f.fat32 ? 90u : 62u}};
    if (f.fat32)
        regions.push_back({"FSInfo", f.fsInfo * 512u, 512});
    // The FAT entries in use, identical in every copy.
    regions.push_back({"FAT", f.FatOffset(0), (std::size_t {f.LastUsedCluster()} + 2) * f.bits / 8, true});
    // The root folder's entries up to its end marker, and the first cluster of each folder in it.
    for (auto [start, length] : f.RootRanges()) {
        std::size_t used = 0;
        while (used + 32 <= length && f.U8(start + used) != 0)
            used += 32;
        if (used != 0)
            regions.push_back({"root folder", start, used});
    }
    for (const auto& e : f.RootEntries())
        if (e.attributes & 0x10)
            regions.push_back({"a folder", f.ClusterOffset(e.first), f.ClusterBytes()});
    return regions;
}

// Made when its turn comes: a few hundred copies of a volume at once would not be cheap.
struct Variant {
    std::string name;
    Want want = Want::kEither;
    std::function<void(std::string&)> damage;
};

// The image file, rewritten only where a variant or a run made it differ: most of a volume
// is the same from one variant to the next.
class ImageFile {
public:
    ImageFile(std::string path_, const std::string& bytes) : path(std::move(path_)), current(bytes) {}

    // Makes the file hold `bytes` (of the same size).
    void Become(const std::string& bytes)
    {
        std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
        for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
            const std::size_t length = std::min(kBlock, bytes.size() - at);
            if (current.compare(at, length, bytes, at, length) != 0) {
                file.seekp(static_cast<std::streamoff>(at));
                file.write(bytes.data() + at, static_cast<std::streamsize>(length));
            }
        }
        current = bytes;
    }
    // Reads the file back: true when it holds `bytes`.
    bool Holds(const std::string& bytes)
    {
        current = ReadWholeFile(path);
        return current == bytes;
    }
    // After a run that may have written: what the file holds now.
    void Reread() { current = ReadWholeFile(path); }

private:
    static constexpr std::size_t kBlock = 65536;
    std::string path;
    std::string current;
};

struct RunResult {
    enum Kind { kConverted, kRefused, kCrashed } kind;
    std::string said;
};

// Ends the test process when a run takes longer than the bound: a hang shows as a hang, with
// the variant named, rather than as a test that never ends.
class Watchdog {
public:
    explicit Watchdog(std::string what_) : what(std::move(what_)), thread([this] { Watch(); }) {}
    ~Watchdog()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        wake.notify_one();
        thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    void Watch()
    {
        std::unique_lock lock(mutex);
        if (!wake.wait_for(lock, std::chrono::seconds(kRunBoundSeconds), [this] { return done; })) {
            std::fprintf(stderr, "HUNG: %s still runs after %u s\n", what.c_str(), kRunBoundSeconds);
            std::abort();
        }
    }
    std::string what;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};

// Converts `image` in this process as quorvex-cli to-ntfs --yes does: the session's checks,
// taking the volume, the conversion. A crash ends the test (the line before names the variant).
RunResult Convert(const std::string& image, const std::string& what)
{
    std::fflush(nullptr);
    const Watchdog watchdog(what);
    SessionRequest request;
    request.path = image;
    request.ask = [](const std::string&) { return false; };
    try {
        const SessionOutcome outcome = RunConversionSession(*MakeToNtfsEngine(), request);
        if (outcome.lockFailure != LockFailure::kNone)
            return {RunResult::kCrashed, "the volume was not taken"};
        if (outcome.failure)
            return {RunResult::kRefused, outcome.failure->message};
        return {RunResult::kConverted, ""};
    } catch (const std::exception& e) {
        return {RunResult::kCrashed, std::string("threw ") + e.what()};
    }
}

// Every regular file under `root` by its path (relative) and its bytes.
std::map<std::string, std::string> FilesUnder(const fs::path& root)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file())
            files[fs::relative(it->path(), root).string()] = ReadWholeFile(it->path());
    return files;
}

// What is wrong with a converted variant: empty when ntfs-3g shows what mtools read from the
// damaged FAT copy, and every file of the undamaged volume by its path or its bytes.
std::string JudgeConverted(const std::string& image, const std::string& damaged, const fs::path& work,
                           const std::map<std::string, std::string>& original)
{
    const std::string fatCopy = (work / "damaged.img").string();
    std::ofstream(fatCopy, std::ios::binary) << damaged;
    const fs::path fatView = work / "fat-view", ntfsView = work / "ntfs-view";
    fs::remove_all(fatView);
    fs::create_directories(fatView);
    fs::create_directories(ntfsView);
    const CommandResult copied =
        RunCommand("timeout 30 env " + Mtools(fatCopy, "mcopy -s -n -m") + "::/* " + ShellQuote(fatView.string()) + " >/dev/null 2>&1");
    if (RunCommand("ntfs-3g -o ro " + ShellQuote(image) + " " + ShellQuote(ntfsView.string()) + " 2>&1").status != 0)
        return "ntfs-3g does not mount it";
    std::string faults;
    if (copied.status != 0)
        faults += "mtools cannot read the damaged copy that was converted\n";
    const std::map<std::string, std::string> onNtfs = FilesUnder(ntfsView);
    std::multiset<std::string> contents;
    for (const auto& [path, bytes] : onNtfs)
        contents.insert(bytes);
    // By path, or by bytes under another name: a flipped bit in a short name is a new name
    // that mtools and NTFS may spell differently (mtools ends a short name at a space).
    const auto lost = [&](const std::map<std::string, std::string>& files, const char* whose) {
        for (const auto& [path, bytes] : files) {
            const auto it = onNtfs.find(path);
            if ((it == onNtfs.end() || it->second != bytes) && contents.count(bytes) == 0)
                faults += std::string("lost (") + whose + "): " + path + "\n";
        }
    };
    const std::map<std::string, std::string> onFat = FilesUnder(fatView);
    lost(onFat, "as mtools read the damaged copy");
    lost(original, "of the undamaged volume");
    if (onFat.size() != onNtfs.size())
        faults += std::to_string(onFat.size()) + " files in the damaged copy, " + std::to_string(onNtfs.size()) + " on NTFS\n";
    RunCommand("umount " + ShellQuote(ntfsView.string()));
    return faults;
}

struct VolumeKind {
    FatLayout layout;
};

// Names the volume in test names and messages instead of its bytes.
void PrintTo(const VolumeKind& kind, std::ostream* out)
{
    *out << kind.layout.name;
}

class DamagedFat : public ::testing::TestWithParam<VolumeKind> {};

TEST_P(DamagedFat, EveryFileKeptOrNothingChanged)
{
    if (Env("QUORVEX_SKIP_MUTATION") == "1")
        GTEST_SKIP() << "QUORVEX_SKIP_MUTATION=1";
    if (::geteuid() != 0)
        GTEST_SKIP() << "ntfs-3g needs root here";
    const FatLayout& layout = GetParam().layout;
    TempDir dir("qvx-damaged-fat");
    const fs::path work(dir.path);
    const std::string image = (work / "fat.img").string();
    ASSERT_TRUE(MakeFatVolume(image, layout));
    const fs::path source = work / "source";
    ASSERT_FALSE(WriteSampleTree(image, source, 512u * static_cast<std::uint32_t>(layout.sectorsPerCluster)).empty());
    std::string original = ReadWholeFile(image);
    const std::map<std::string, std::string> originalFiles = FilesUnder(source);
    FatBytes base(original);
    ASSERT_EQ(base.bits, static_cast<std::uint32_t>(layout.fatBits));

    std::vector<Variant> variants;
    for (const AimedDamage& d : AimedDamages()) {
        if (d.fat32Only && !base.fat32)
            continue;
        variants.push_back({d.name, d.want, [&d](std::string& bytes) {
                                FatBytes f(bytes);
                                d.apply(f);
                            }});
    }
    std::mt19937 random(kSeed + static_cast<std::uint32_t>(layout.fatBits));
    const std::vector<Region> regions = MetadataRegions(base);
    for (std::size_t n = 0; n < kBitFlipsPerVolume; ++n) {
        const Region& r = regions[random() % regions.size()];
        const std::size_t at = r.start + random() % r.length;
        const unsigned bit = random() % 8;
        const std::size_t step = std::size_t {base.fatSectors} * 512;
        const std::uint32_t copies = r.everyFatCopy ? base.fats : 1u;
        variants.push_back({"bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " (" + r.name + ")", Want::kEither,
                            [at, bit, step, copies](std::string& bytes) {
                                for (std::uint32_t copy = 0; copy < copies; ++copy)
                                    bytes[at + copy * step] = static_cast<char>(bytes[at + copy * step] ^ (1 << bit));
                            }});
    }

    ImageFile onDisk(image, original);
    const std::string keep = Env("QUORVEX_MUTATION_KEEP");
    for (std::size_t n = 0; n < variants.size(); ++n) {
        const Variant& v = variants[n];
        const auto started = std::chrono::steady_clock::now();
        std::string damaged = original;
        v.damage(damaged);
        onDisk.Become(damaged);
        const RunResult r = Convert(image, std::string(layout.name) + " variant " + std::to_string(n) + ": " + v.name);
        std::string fault;
        switch (r.kind) {
        case RunResult::kConverted:
            onDisk.Reread();
            if (v.want == Want::kRefusal)
                fault = "converted a volume it should refuse\n";
            fault += JudgeConverted(image, damaged, work, originalFiles);
            break;
        case RunResult::kRefused:
            if (v.want == Want::kConversion)
                fault = "refused a volume it should convert\n";
            if (!onDisk.Holds(damaged))
                fault += "refused, yet the volume changed\n";
            break;
        case RunResult::kCrashed:
            onDisk.Reread();
            fault = "crashed: " + r.said + "\n";
            break;
        }
        const char* outcome = r.kind == RunResult::kConverted ? "converted" : r.kind == RunResult::kRefused ? "refused" : "CRASHED";
        const long ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
        std::printf("[%s %2zu] %-44s %5ld ms %s%s%s\n", layout.name, n, v.name.c_str(), ms, outcome, r.said.empty() ? "" : ": ",
                    r.said.substr(0, 100).c_str());
        EXPECT_EQ(fault, "") << layout.name << " variant " << n << ": " << v.name;
        if (!fault.empty() && !keep.empty()) {
            fs::create_directories(keep);
            std::ofstream(fs::path(keep) / (std::string("fat") + std::to_string(layout.fatBits) + "-variant-" + std::to_string(n) + ".img"),
                          std::ios::binary)
                << damaged;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, DamagedFat,
                         ::testing::Values(VolumeKind {{"FAT12", 12, 1, 2048, true, 0, "TWELVE"}},
                                           VolumeKind {{"FAT16", 16, 2, 8192, true, 0, ""}},
                                           VolumeKind {{"FAT32", 32, 1, 34 * 1024, true, 0, "THIRTYTWO"}}),
                         [](const auto& info) { return std::string(info.param.layout.name); });

}  // namespace
