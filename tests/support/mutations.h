// Damage aimed at the metadata of one NTFS image: the boot sector, file record headers, update
// sequences, attribute headers, run lists, names, sequence numbers, the $MFT's own record and
// bitmap, the $Volume record, index blocks and their entries. Variant i is made from a generator
// seeded with (kMutationSeed, i) alone, so any one variant can be remade on its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/ntfs_map.h"

namespace mutation {

// Drawn variants follow from this seed, the index and the sequence of draws. A new seed, a
// reordered table or an extra draw turns old variant numbers into different damage. The standard
// leaves the algorithm of uniform_int_distribution to the library, so numbers compare only between
// builds that use the same one.
constexpr std::uint32_t kMutationSeed = 0x51A7C0DE;
// Variants from this number on are aimed by hand rather than drawn (Mutator::MakeDirected).
constexpr std::size_t kDirected = 1000;
// Must agree with the cases in MakeDirected, which run from 0 to 13; a new case needs this count
// raised with it.
constexpr std::size_t kDirectedCount = 14;

// One byte of damage: an absolute offset in the image and the byte's new value, not a difference
// to apply. A field of several bytes becomes one patch per byte, lowest byte first.
struct Patch {
    std::uint64_t at;
    char byte;
};

// The patches belong together: a field of a mirrored record is listed for both copies, and
// applying half of them would leave the copies disagreeing.
struct Mutation {
    std::string what;
    std::vector<Patch> patches;
    // The damage hides data ntfs-3g cannot read either: a run that ends in success has lost it.
    bool mustRefuse = false;
};

// A named field to draw from. The offset counts from whatever structure the table describes (boot
// sector, record, attribute header, attribute value, index or list entry), and the user adds that
// structure's start. The width is at most 8, since values travel as 64-bit integers.
struct Field {
    const char* name;
    std::size_t offset;
    std::size_t width;
};

inline std::string Hex(std::uint64_t v)
{
    // The longest text is "0x", 16 digits and the terminator, 19 bytes.
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// Makes one mutation from an image and its map. A maker picks a target from the pools and a field
// from a table, NewValue draws a different value, and PutFixed or PutRaw turns it into patches in
// `result`. The image itself is not changed, so old values and positions are read from undamaged
// bytes throughout. Image and map are held by reference and must outlive the object. Patches
// accumulate in `result`, so use a fresh object for each variant.
class Mutator {
public:
    Mutator(const std::string& image, const ntfsmap::NtfsMap& map, std::size_t index)
        : image(image), map(map)
    {
        // The index is part of the seed, so a variant does not depend on which others were made
        // before it.
        std::seed_seq seed {kMutationSeed, static_cast<std::uint32_t>(index)};
        rng.seed(seed);
        // The pools hold pointers into the map's records. NTFS keeps the first 16 record numbers
        // for its own files, of which only number 5, the root folder, counts as a user record
        // here. PickRecord and UserPool fall back on `user` without checking it, so the volume
        // must have at least one such record.
        for (const auto& [n, r] : map.records) {
            all.push_back(&r);
            if (n >= 16 || n == 5)
                user.push_back(&r);
            // Most records are the files of one big folder; the rest (folders, the root, files
            // in many runs or with extension records) are picked as often as all of those.
            if ((n >= 16 || n == 5) && r.path.rfind("/many/", 0) != 0)
                varied.push_back(&r);
        }
        // Blocks of the big folder are left out here, so that PickBlock can give the blocks of
        // other folders a fair share.
        for (const ntfsmap::IndexBlock& b : map.blocks)
            if (map.records.at(b.directory).path != "/many")
                otherBlocks.push_back(&b);
    }

    // Draws a kind of damage by weight and runs its maker. A maker that finds no target returns
    // without a patch, and a record header field is then damaged instead, so the variant still
    // changes something.
    Mutation Make()
    {
        struct Kind {
            int weight;
            void (Mutator::*make)();
        } kinds[] = {
            {8, &Mutator::BootSector},   {12, &Mutator::RecordHeader},   {10, &Mutator::UpdateSequence},
            {14, &Mutator::AttributeHeader}, {12, &Mutator::RunList},    {8, &Mutator::FileName},
            {5, &Mutator::SequenceNumber}, {6, &Mutator::MftRecord},     {5, &Mutator::MftBitmap},
            {4, &Mutator::VolumeRecord}, {8, &Mutator::IndexBlockHeader}, {14, &Mutator::IndexEntryField},
            {4, &Mutator::IndexRoot},    {4, &Mutator::AttributeList},   {3, &Mutator::StandardFlags},
        };
        int total = 0;
        for (const Kind& k : kinds)
            total += k.weight;
        // Weighted choice: the draw is lowered by each weight until it falls inside one. A draw of
        // 25 passes BootSector (25 - 8 = 17) and RecordHeader (17 - 12 = 5), then 5 < 10 selects
        // UpdateSequence. Weights need not add up to a round number, because the total is
        // computed.
        int pick = Below(total);
        for (const Kind& k : kinds) {
            if (pick < k.weight) {
                (this->*k.make)();
                break;
            }
            pick -= k.weight;
        }
        // Emptiness of the patch list is how a maker reports that it found nothing, so makers must
        // not add patches before they are sure of their target.
        if (result.patches.empty())
            RecordHeaderOf(PickRecord());  // the chosen kind found no target on this volume
        return result;
    }

    // Damage aimed by hand at what a reader most easily gets wrong; variant kDirected + k.
    // False when there is no such variant (or its target is not on this volume).
    bool MakeDirected(std::size_t k, Mutation& out)
    {
        auto record = [&](const char* path) { return map.ByPath(path); };
        // Passes a null record through as a null attribute, so the cases below can chain the two
        // lookups and test once.
        auto attribute = [](const ntfsmap::Record* r, std::uint32_t type, const char* name = "") {
            return r ? r->Find(type, name) : nullptr;
        };
        // Sets bits in a flags field and keeps those already there; false when the path or the
        // attribute is not on the volume.
        auto orFlags = [&](const char* path, std::uint32_t type, const char* name, std::size_t at, std::size_t width,
                           std::uint64_t bits, const std::string& part) {
            const ntfsmap::Record* r = record(path);
            const ntfsmap::Attribute* a = attribute(r, type, name);
            if (!a)
                return false;
            // The value of `at` also selects its base: 0x0C is the flags field of the attribute
            // header, and another offset counts from the attribute's value. Case 3 passes 0x20 and
            // so reaches the file attributes inside $STANDARD_INFORMATION. A field at 0x0C of a
            // value cannot be reached this way.
            std::size_t offset = (at == 0x0C ? a->offset : a->valueOffset) + at;
            RecordField(*r, part, offset, width, ntfsmap::Le(r->fixed, offset, width) | bits);
            return true;
        };
        bool made = false;
        switch (k) {
        case 0: made = orFlags("/frag/scattered.bin", 0x80, "", 0x0C, 2, 0x0001, "$DATA attribute flags: compressed"); break;
        case 1: made = orFlags("/medium.bin", 0x80, "", 0x0C, 2, 0x8000, "$DATA attribute flags: sparse"); break;
        case 2: made = orFlags("/links/original.bin", 0x80, "", 0x0C, 2, 0x4000, "$DATA attribute flags: encrypted"); break;
        case 3: made = orFlags("/deep/er/mid.bin", 0x10, "", 0x20, 4, 0x0800, "$STANDARD_INFORMATION: compressed"); break;
        case 4:
            if (const ntfsmap::Record* r = record("/hello.txt")) {
                // Clears just the in-use bit; the other header flags, such as the one marking a
                // folder, stay as they were.
                RecordField(*r, "header flags: not in use", 0x16, 2, r->flags & ~0x0001u);
                made = true;
            }
            break;
        case 5:
        case 6:
            // Needs a file whose attributes spill into extension records; the count check comes
            // first because at() throws for a file without any. The damage goes to the extension
            // record, while the base record still refers to it.
            if (const ntfsmap::Record* r = record("/names/shared.bin"); r && map.extensions.count(r->number)) {
                const ntfsmap::Record& ext = map.records.at(map.extensions.at(r->number).front());
                if (k == 5)
                    RecordField(ext, "extension record magic", 0, 4, 0x444c4f42);
                else
                    RecordField(ext, "extension record header flags: not in use", 0x16, 2, ext.flags & ~0x0001u);
                made = true;
            }
            break;
        case 7:
            if (const ntfsmap::Attribute* a = attribute(record(""), 0x90, "$I30")) {
                // The index header starts 0x10 into the $INDEX_ROOT value and its flags are at
                // 0x0C of that, hence 0x1C. Zero says the folder fits in its root, although
                // $INDEX_ALLOCATION still holds blocks.
                RecordField(*record(""), "$INDEX_ROOT flags: no index blocks", a->valueOffset + 0x1C, 1, 0);
                made = true;
            }
            break;
        case 8:
            if (const ntfsmap::Attribute* a = attribute(record("/many"), 0xA0, "$I30")) {
                // 0x30 is the data size in a non-resident attribute header. One byte less means
                // the size is no longer a whole number of index blocks.
                RecordField(*record("/many"), "$INDEX_ALLOCATION data size: one byte short", a->offset + 0x30, 8,
                            a->dataSize - 1);
                made = true;
            }
            break;
        case 9:
            // Only a non-resident list has a data size at 0x30; in a resident attribute that
            // offset is not a header field.
            if (const ntfsmap::Attribute* a = attribute(record("/names/shared.bin"), 0x20); a && a->nonResident) {
                // The attribute list loses its last entry: the pieces it names are no longer found.
                made = true;
                // An entry for an unnamed attribute has 0x1A bytes of fields, rounded up to 8
                // gives 0x20. A list shorter than one entry gets size 0 rather than wrapping to a
                // huge number.
                RecordField(*record("/names/shared.bin"), "$ATTRIBUTE_LIST data size: one entry short",
                            a->offset + 0x30, 8, a->dataSize >= 0x20 ? a->dataSize - 0x20 : 0);
            }
            break;
        case 10:
        case 11:
        case 12:
        case 13:
            made = HideData(k);
            break;
        default: break;
        }
        // Assigned even when the target was not found, so the caller must go by the return value
        // and not by `out`.
        out = result;
        return made && !result.patches.empty();
    }

private:
    // A file's unnamed $DATA hidden from the attribute walk: the walk ends before it at an
    // attribute of type 0xFFFFFFFF or of length 0xFFFFFFFF (10, 11), at $DATA itself turned
    // into an end marker (12), or $DATA's header names it (13).
    bool HideData(std::size_t k)
    {
        // Hides the data while leaving the rest of the record readable, which is why success would
        // mean silent loss. Returns false without a patch when the file or a suitable attribute is
        // not there.
        const ntfsmap::Record* r = map.ByPath(k == 12 ? "/hello.txt" : "/medium.bin");
        if (!r)
            return false;
        // The attribute count stands for "not found". With several unnamed $DATA pieces in the
        // record, the last one wins.
        std::size_t data = r->attributes.size();
        for (std::size_t i = 0; i < r->attributes.size(); ++i)
            if (r->attributes[i].type == 0x80 && r->attributes[i].name.empty())
                data = i;
        // Position 0 is refused as well, because variants 10 and 11 damage the attribute just
        // before $DATA.
        if (data == 0 || data == r->attributes.size())
            return false;
        const ntfsmap::Attribute& before = r->attributes[data - 1];
        const ntfsmap::Attribute& own = r->attributes[data];
        // Attributes are walked by adding lengths, and type 0xFFFFFFFF ends the walk. Ending it
        // one attribute early (10), giving that attribute a length that leads out of the record
        // (11) or ending it at $DATA (12) all keep $DATA from being reached. Variant 13 leaves the
        // walk whole but gives the stream a one-character name, so no unnamed $DATA remains.
        switch (k) {
        case 10: RecordField(*r, "attribute type 0xFFFFFFFF before $DATA", before.offset, 4, 0xFFFFFFFF); break;
        case 11: RecordField(*r, "attribute length 0xFFFFFFFF before $DATA", before.offset + 4, 4, 0xFFFFFFFF); break;
        case 12: RecordField(*r, "$DATA attribute type 0xFFFFFFFF", own.offset, 4, 0xFFFFFFFF); break;
        default: RecordField(*r, "$DATA name length: 1", own.offset + 9, 1, 1); break;
        }
        result.mustRefuse = true;
        return true;
    }

    // A number from 0 to n - 1; the distribution's upper bound is inclusive. For n of 1 or less
    // the answer is 0 and nothing is drawn, so the size of a pool can shift the draws that follow.
    // Pick on an empty vector would still read element 0, so callers check for emptiness first.
    int Below(int n) { return n <= 1 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(rng); }
    template <class T>
    const T& Pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(Below(static_cast<int>(v.size())))]; }

    // A file record to damage: one of the varied ones, any user record, or any record at all.
    const ntfsmap::Record* PickRecord()
    {
        // Of 20 rolls, 0 to 9 take a varied record, 10 to 16 a user record and 17 to 19 any
        // record, system files included. Without varied records the first ten fall through to
        // `user`, which then gets 17 of 20.
        int roll = Below(20);
        if (roll < 10 && !varied.empty())
            return Pick(varied);
        return roll < 17 ? Pick(user) : Pick(all);
    }
    // The coin is tossed before the pool is checked, so one draw is used up either way. System
    // records other than the root are not in either pool.
    const std::vector<const ntfsmap::Record*>& UserPool() { return Below(2) && !varied.empty() ? varied : user; }
    const ntfsmap::IndexBlock& PickBlock()
    {
        // Half the picks go to folders other than the big one when there are such blocks. The
        // caller must have checked that map.blocks is not empty.
        return Below(2) && !otherBlocks.empty() ? *Pick(otherBlocks) : Pick(map.blocks);
    }

    // A new value for a field of `width` bytes that was `old`, and how it was made.
    std::uint64_t NewValue(std::uint64_t old, std::size_t width, std::string& how)
    {
        // Shifting a 64-bit value by 64 is undefined in C++, so eight-byte fields get their mask
        // separately.
        const std::uint64_t mask = width >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * width)) - 1;
        std::uint64_t v = old;
        // The sixth outcome leaves the value as it was, which sends it to the bit flip below.
        switch (Below(6)) {
        case 0: v = 0; how = "zero"; break;
        case 1: v = mask; how = "all ones"; break;
        case 2: v = old + 1; how = "+1"; break;
        case 3: v = old - 1; how = "-1"; break;
        case 4: v = std::uniform_int_distribution<std::uint64_t>(0, mask)(rng); how = "random"; break;
        default: break;
        }
        // Wraps the result to the field's width: for two bytes, 0 - 1 becomes 0xFFFF and 0xFFFF +
        // 1 becomes 0.
        v &= mask;
        // Guarantees a change. Besides the sixth outcome this catches draws that hit the old
        // value, such as "zero" on a field that is 0: with bit 9 drawn, a two-byte field becomes
        // 0x0200.
        if (v == old) {
            int bit = Below(static_cast<int>(8 * width));
            v = old ^ (std::uint64_t(1) << bit);
            how = "bit " + std::to_string(bit);
        }
        return v;
    }

    // Writes `value` over the field at `offset` of a fixed-up structure (a file record or an
    // index block) at image offset `at`: bytes that the update sequence keeps go to its array.
    void PutFixed(std::uint64_t at, std::size_t size, std::size_t offset, std::size_t width, std::uint64_t value)
    {
        const std::uint32_t sector = map.sectorSize;
        // Read from the undamaged image, so a patch that changes this very field does not move the
        // place where other bytes go.
        const std::size_t usa = ntfsmap::Le(image, at + 4, 2);
        // Bytes past the end of the structure are dropped, so a field that reaches over the end
        // gets fewer patches than its width.
        for (std::size_t i = 0; i < width && offset + i < size; ++i) {
            std::size_t o = offset + i;
            std::uint64_t where = at + o;
            // On disk the last two bytes of each sector hold the update sequence number, and the
            // real bytes are in the array after it. Writing the value in place would look like a
            // torn write instead of a changed field. With 512-byte sectors, byte 511 goes to usa +
            // 2 + 0 + 1 = usa + 3, and byte 1022 to usa + 2 + 2 + 0 = usa + 4.
            if (o % sector >= sector - 2)
                where = at + usa + 2 + 2 * (o / sector) + (o % sector - (sector - 2));
            result.patches.push_back({where, static_cast<char>((value >> (8 * i)) & 0xFF)});
        }
    }

    // Writes bytes where they stand. For places without an update sequence (boot sector, bitmap,
    // clusters of a long attribute list) and for UpdateSequence, which aims at the sequence
    // itself.
    void PutRaw(std::uint64_t at, std::size_t width, std::uint64_t value)
    {
        for (std::size_t i = 0; i < width; ++i)
            result.patches.push_back({at + i, static_cast<char>((value >> (8 * i)) & 0xFF)});
    }

    // Changes a field of a file record; the first four records are mirrored in $MFTMirr and are
    // changed in both copies, so that ntfs-3g still mounts the volume and shows what it can.
    void RecordField(const ntfsmap::Record& r, const std::string& part, std::size_t offset, std::size_t width,
                     std::optional<std::uint64_t> forced = std::nullopt)
    {
        // The old value comes from the record with its sector ends restored, so it is right even
        // for a field that crosses a sector end.
        std::uint64_t old = ntfsmap::Le(r.fixed, offset, width);
        std::string how = "set";
        std::uint64_t v = forced ? *forced : NewValue(old, width, how);
        // Marks where this field's patches begin, so that Mirror copies these and no earlier ones.
        std::size_t first = result.patches.size();
        PutFixed(r.at, map.recordSize, offset, width, v);
        Mirror(r, first);
        Describe(r, part + " (+" + Hex(offset) + ", " + std::to_string(width) + ") " + Hex(old) + " -> " + Hex(v) +
                        " (" + how + ")");
    }

    void Mirror(const ntfsmap::Record& r, std::size_t firstPatch)
    {
        // A mirror offset of 0 stands for no known $MFTMirr; it cannot be a real position, since
        // the boot sector is there.
        if (r.number >= 4 || !map.mirrorAt)
            return;
        const std::uint64_t copy = map.mirrorAt + r.number * map.recordSize;
        // The end is fixed before the loop because the loop appends to the same vector; the copies
        // must not be copied again. The patch is taken by value since push_back may move the
        // elements.
        std::size_t end = result.patches.size();
        for (std::size_t i = firstPatch; i < end; ++i) {
            Patch p = result.patches[i];
            if (p.at >= r.at && p.at < r.at + map.recordSize)
                result.patches.push_back({copy + (p.at - r.at), p.byte});
        }
    }

    static std::string PathText(const ntfsmap::Record& r) { return r.path.empty() ? "/" : r.path; }

    void Describe(const ntfsmap::Record& r, const std::string& text)
    {
        result.what = "record " + std::to_string(r.number) + " " + PathText(r) + ": " + text;
    }

    void BootSector()
    {
        // Offsets here are absolute, since the boot sector starts the image. Only this copy is
        // damaged, not the one NTFS keeps at the end of the volume.
        static const std::vector<Field> fields = {
            {"OEM id", 0x03, 8},          {"bytes per sector", 0x0B, 2},     {"sectors per cluster", 0x0D, 1},
            {"total sectors", 0x28, 8},   {"MFT cluster", 0x30, 8},          {"MFTMirr cluster", 0x38, 8},
            {"clusters per record", 0x40, 1}, {"clusters per index block", 0x44, 1}};
        // One time in four a single bit flips anywhere in the first 0x54 bytes, the part before
        // the boot code, which also reaches bytes that no field in the table names.
        if (Below(4) == 0) {
            std::size_t byte = static_cast<std::size_t>(Below(0x54));
            int bit = Below(8);
            unsigned char old = static_cast<unsigned char>(image[byte]);
            PutRaw(byte, 1, old ^ (1u << bit));
            result.what = "boot sector: byte " + Hex(byte) + " bit " + std::to_string(bit);
            return;
        }
        const Field& f = Pick(fields);
        std::uint64_t old = ntfsmap::Le(image, f.offset, f.width);
        std::string how;
        std::uint64_t v = NewValue(old, f.width, how);
        PutRaw(f.offset, f.width, v);
        result.what = std::string("boot sector: ") + f.name + " " + Hex(old) + " -> " + Hex(v) + " (" + how + ")";
    }

    void RecordHeaderOf(const ntfsmap::Record* r)
    {
        // Damaging the fields that describe the update sequence breaks the reader's view of the
        // whole record, whereas the later ones leave the sector ends intact and test what is
        // checked after that.
        static const std::vector<Field> fields = {
            {"magic", 0, 4},          {"usa offset", 4, 2},         {"usa count", 6, 2},
            {"sequence number", 0x10, 2}, {"link count", 0x12, 2},  {"first attribute offset", 0x14, 2},
            {"flags", 0x16, 2},       {"bytes in use", 0x18, 4},    {"bytes allocated", 0x1C, 4},
            {"base record", 0x20, 6}, {"next attribute id", 0x28, 2}, {"record number", 0x2C, 4}};
        const Field& f = Pick(fields);
        RecordField(*r, std::string("header ") + f.name, f.offset, f.width);
    }

    void RecordHeader() { RecordHeaderOf(PickRecord()); }

    // The update sequence of a file record or an index block: its number, a saved value, or
    // the number at the end of one sector (a torn write).
    void UpdateSequence()
    {
        std::uint64_t at;
        std::size_t size;
        std::string what;
        // Stays null for an index block; this later decides whether the patches are mirrored and
        // how the damage is described.
        const ntfsmap::Record* r = nullptr;
        if (Below(3) == 0 && !map.blocks.empty()) {
            const ntfsmap::IndexBlock& b = PickBlock();
            at = b.at;
            size = map.indexBlockSize;
            what = "index block " + std::to_string(b.number) + " of record " + std::to_string(b.directory) + " " +
                   PathText(map.records.at(b.directory)) + ": ";
        } else {
            r = PickRecord();
            at = r->at;
            size = map.recordSize;
        }
        const std::size_t usa = ntfsmap::Le(image, at + 4, 2);
        const std::size_t sectors = size / map.sectorSize;
        std::uint64_t target;
        std::string part;
        // Changing the number makes the sector ends disagree with it. Changing a saved value
        // passes that check but puts two wrong bytes at the end of sector k. Changing one sector's
        // end makes that sector alone look torn: for k = 1 and 512-byte sectors, that is at +
        // 1022.
        switch (Below(3)) {
        case 0: target = at + usa; part = "update sequence number"; break;
        case 1: {
            std::size_t k = static_cast<std::size_t>(Below(static_cast<int>(sectors)));
            target = at + usa + 2 + 2 * k;
            part = "update sequence saved value " + std::to_string(k);
            break;
        }
        default: {
            std::size_t k = static_cast<std::size_t>(Below(static_cast<int>(sectors)));
            target = at + (k + 1) * map.sectorSize - 2;
            part = "torn sector " + std::to_string(k);
            break;
        }
        }
        std::uint64_t old = ntfsmap::Le(image, target, 2);
        std::string how;
        std::uint64_t v = NewValue(old, 2, how);
        std::size_t first = result.patches.size();
        // PutFixed would redirect a sector's end into the array, and the torn write would turn
        // into a changed saved value.
        PutRaw(target, 2, v);
        std::string text = part + " " + Hex(old) + " -> " + Hex(v) + " (" + how + ")";
        if (r) {
            Mirror(*r, first);
            Describe(*r, text);
        } else {
            result.what = what + text;
        }
    }

    void AttributeHeaderOf(const ntfsmap::Record& r, const ntfsmap::Attribute& a)
    {
        static const std::vector<Field> common = {{"type", 0, 4},       {"length", 4, 4},       {"non-resident flag", 8, 1},
                                                  {"name length", 9, 1}, {"name offset", 0x0A, 2}, {"flags", 0x0C, 2},
                                                  {"id", 0x0E, 2}};
        static const std::vector<Field> resident = {{"value length", 0x10, 4}, {"value offset", 0x14, 2}};
        static const std::vector<Field> nonResident = {
            {"start vcn", 0x10, 8},      {"last vcn", 0x18, 8},  {"run list offset", 0x20, 2},
            {"compression unit", 0x22, 2}, {"allocated size", 0x28, 8}, {"data size", 0x30, 8},
            {"initialized size", 0x38, 8}};
        // A third of the picks go to fields both forms share. From 0x10 on, resident and
        // non-resident headers differ, so the table has to match the attribute's form for the
        // description to be true.
        const Field& f = Below(3) == 0 ? Pick(common) : Pick(a.nonResident ? nonResident : resident);
        RecordField(r, "attribute " + Hex(a.type) + (a.name.empty() ? "" : " " + a.name) + " " + f.name,
                    a.offset + f.offset, f.width);
    }

    void AttributeHeader()
    {
        const ntfsmap::Record* r = PickRecord();
        if (!r->attributes.empty())
            AttributeHeaderOf(*r, Pick(r->attributes));
    }

    void RunListOf(const ntfsmap::Record& r, const ntfsmap::Attribute& a)
    {
        std::size_t end = a.runsOffset;
        // A run starts with a byte whose low half counts the length bytes and whose high half
        // counts the offset bytes; a zero byte ends the list. Header 0x21 therefore advances by 1
        // + 1 + 2 = 4. The attribute's end bounds the walk if no terminator turns up.
        while (end < a.offset + a.length && r.fixed[end] != 0) {
            unsigned head = static_cast<unsigned char>(r.fixed[end]);
            end += 1 + (head & 0x0F) + (head >> 4);
        }
        // The terminator counts as a target, so damage there can make a reader run on past the
        // list. One run with header 0x21 gives 5 candidate bytes, 0 to 4.
        std::size_t length = std::min<std::size_t>(end + 1, a.offset + a.length) - a.runsOffset;
        std::size_t byte = a.runsOffset + static_cast<std::size_t>(Below(static_cast<int>(length)));
        RecordField(r, "attribute " + Hex(a.type) + (a.name.empty() ? "" : " " + a.name) + " run list byte " +
                           std::to_string(byte - a.runsOffset),
                    byte, 1);
    }

    void RunList()
    {
        std::vector<std::pair<const ntfsmap::Record*, const ntfsmap::Attribute*>> targets;
        // The range expression is evaluated once, so the whole target list comes from one pool:
        // user or varied records four times in five, otherwise any record.
        for (const ntfsmap::Record* r : Below(5) ? UserPool() : all)
            for (const ntfsmap::Attribute& a : r->attributes)
                if (a.nonResident)
                    targets.push_back({r, &a});
        if (!targets.empty()) {
            auto [r, a] = Pick(targets);
            RunListOf(*r, *a);
        }
    }

    void FileName()
    {
        std::vector<std::pair<const ntfsmap::Record*, const ntfsmap::Attribute*>> targets;
        // A file can carry several $FILE_NAME attributes, for hard links and short names; each is
        // a target of its own.
        for (const ntfsmap::Record* r : UserPool())
            for (const ntfsmap::Attribute& a : r->attributes)
                if (a.type == 0x30 && !a.nonResident)
                    targets.push_back({r, &a});
        if (targets.empty())
            return;
        auto [r, a] = Pick(targets);
        static const std::vector<Field> fields = {{"parent reference", 0, 6}, {"parent sequence", 6, 2},
                                                  {"data size", 0x30, 8},     {"flags", 0x38, 4},
                                                  {"name length", 0x40, 1},   {"namespace", 0x41, 1}};
        // One time in four a character of the name changes instead of a field. Names start at 0x42
        // with two bytes per character, so character 3 is at 0x48 of the value.
        if (Below(4) == 0) {
            std::size_t chars = ntfsmap::Le(r->fixed, a->valueOffset + 0x40, 1);
            std::size_t k = static_cast<std::size_t>(Below(static_cast<int>(std::max<std::size_t>(chars, 1))));
            RecordField(*r, "$FILE_NAME name character " + std::to_string(k), a->valueOffset + 0x42 + 2 * k, 2);
            return;
        }
        const Field& f = Pick(fields);
        RecordField(*r, std::string("$FILE_NAME ") + f.name, a->valueOffset + f.offset, f.width);
    }

    void StandardFlags()
    {
        const ntfsmap::Record* r = Pick(UserPool());
        const ntfsmap::Attribute* a = r->Find(0x10);
        if (a && !a->nonResident)
            RecordField(*r, "$STANDARD_INFORMATION file attributes", a->valueOffset + 0x20, 4);
    }

    // The sequence number a record carries, and the ones references to it carry.
    void SequenceNumber()
    {
        // A reference is a six-byte record number and a two-byte sequence number that must match
        // the record's own. The damage goes to the record, to the parent reference in a
        // $FILE_NAME, or to a folder's index entry. Without index blocks the record is the target
        // whatever was drawn.
        int which = Below(3);
        if (which == 0 || map.blocks.empty()) {
            RecordField(*Pick(UserPool()), "header sequence number", 0x10, 2);
        } else if (which == 1) {
            FileNameParentSequence();
        } else {
            BlockEntryField("file reference sequence", 6, 2);
        }
    }

    void FileNameParentSequence()
    {
        const ntfsmap::Record* r = Pick(UserPool());
        const ntfsmap::Attribute* a = r->Find(0x30);
        if (a && !a->nonResident)
            RecordField(*r, "$FILE_NAME parent sequence", a->valueOffset + 6, 2);
    }

    void MftRecord()
    {
        // Record 0 is the $MFT itself: its $DATA runs say where the other file records are, so
        // damage here can affect the whole volume. RecordField repeats the change in the mirror.
        auto it = map.records.find(0);
        if (it == map.records.end())
            return;
        const ntfsmap::Record& r = it->second;
        std::vector<const ntfsmap::Attribute*> targets;
        for (const ntfsmap::Attribute& a : r.attributes)
            if (a.type == 0x80 || a.type == 0xB0)
                targets.push_back(&a);
        // A quarter of the picks, or all of them when neither $DATA nor $BITMAP is in the record,
        // damage the record header.
        if (targets.empty() || Below(4) == 0)
            return RecordHeaderOf(&r);
        const ntfsmap::Attribute* a = Pick(targets);
        if (a->nonResident && Below(2))
            RunListOf(r, *a);
        else
            AttributeHeaderOf(r, *a);
    }

    // A bit of the $MFT's $BITMAP: an in-use record marked free, or a free one marked in use.
    void MftBitmap()
    {
        auto it = map.records.find(0);
        if (it == map.records.end())
            return;
        // The bit is found through the attribute's clusters, so a bitmap kept inside the record is
        // not handled and Make falls back.
        const ntfsmap::Attribute* bitmap = it->second.Find(0xB0);
        if (!bitmap || !bitmap->nonResident)
            return;
        std::uint64_t n;
        std::string what;
        if (Below(3)) {
            n = Pick(UserPool())->number;
            what = "in use, marked free";
        } else {
            // Drawing up to 8 past the highest record leaves at least seven numbers not in the
            // map, so the loop ends even when the records have no gaps. With 69 as the highest, 70
            // to 76 qualify.
            std::uint64_t count = map.records.rbegin()->first + 8;
            do
                n = static_cast<std::uint64_t>(Below(static_cast<int>(count)));
            while (map.records.count(n));
            what = "free, marked in use";
        }
        // One bit per record: record 70 is in byte 8, bit 6, mask 0x40. A number beyond the
        // bitmap's mapped bytes gives no position and no patch.
        auto at = ntfsmap::MapStream(bitmap->runs, map.clusterSize, n / 8, 1);
        if (!at)
            return;
        unsigned char old = static_cast<unsigned char>(image[*at]);
        PutRaw(*at, 1, old ^ (1u << (n % 8)));
        auto r = map.records.find(n);
        result.what = "$MFT bitmap: record " + std::to_string(n) + (r != map.records.end() ? " " + PathText(r->second) : "") +
                      " " + what;
    }

    void VolumeRecord()
    {
        auto it = map.records.find(3);
        if (it == map.records.end())
            return;
        const ntfsmap::Record& r = it->second;
        const ntfsmap::Attribute* info = r.Find(0x70);
        const ntfsmap::Attribute* name = r.Find(0x60);
        // The fourth outcome, and any outcome whose attribute is not there, leads to the attribute
        // header damage below. Record 3 is among the mirrored ones, so both copies change.
        switch (Below(4)) {
        case 0:
            if (info)
                return RecordField(r, "$VOLUME_INFORMATION flags", info->valueOffset + 0x0A, 2);
            break;
        case 1:
            if (info)
                return RecordField(r, Below(2) ? "$VOLUME_INFORMATION major version" : "$VOLUME_INFORMATION minor version",
                                   info->valueOffset + 8 + static_cast<std::size_t>(Below(2)), 1);
            break;
        case 2:
            // The name is two-byte characters, so at least two bytes are needed; a 12-byte name
            // gives characters 0 to 5 at offsets 0 to 10.
            if (name && name->valueLength >= 2)
                return RecordField(r, "$VOLUME_NAME character",
                                   name->valueOffset + 2 * static_cast<std::size_t>(Below(static_cast<int>(name->valueLength / 2))), 2);
            break;
        default: break;
        }
        if (!r.attributes.empty())
            AttributeHeaderOf(r, Pick(r.attributes));
    }

    void IndexBlockHeader()
    {
        if (map.blocks.empty())
            return;
        const ntfsmap::IndexBlock& b = PickBlock();
        static const std::vector<Field> fields = {{"magic", 0, 4},          {"usa offset", 4, 2},
                                                  {"usa count", 6, 2},      {"vcn", 0x10, 8},
                                                  {"entries offset", 0x18, 4}, {"entries length", 0x1C, 4},
                                                  {"allocated length", 0x20, 4}, {"flags", 0x24, 1}};
        const Field& f = Pick(fields);
        BlockField(b, std::string("header ") + f.name, f.offset, f.width);
    }

    void BlockField(const ntfsmap::IndexBlock& b, const std::string& part, std::size_t offset, std::size_t width,
                    std::optional<std::uint64_t> forced = std::nullopt)
    {
        // The map keeps no restored copy of a block, so one is made here to read the true old
        // value. PutFixed later does the reverse and sends bytes at sector ends to the array.
        // Index blocks have no mirror.
        std::string fixed = image.substr(b.at, map.indexBlockSize);
        ntfsmap::Unfix(fixed, map.sectorSize);
        std::uint64_t old = ntfsmap::Le(fixed, offset, width);
        std::string how = "set";
        std::uint64_t v = forced ? *forced : NewValue(old, width, how);
        PutFixed(b.at, map.indexBlockSize, offset, width, v);
        result.what = "index block " + std::to_string(b.number) + " of record " + std::to_string(b.directory) + " " +
                      PathText(map.records.at(b.directory)) + ": " + part + " (+" + Hex(offset) + ") " + Hex(old) + " -> " +
                      Hex(v) + " (" + how + ")";
    }

    // A field of one entry of an index block (its key is the FILE_NAME at +0x10).
    void BlockEntryField(const std::string& part, std::size_t offset, std::size_t width,
                         std::optional<std::uint64_t> forced = std::nullopt)
    {
        if (map.blocks.empty())
            return;
        const ntfsmap::IndexBlock& b = PickBlock();
        std::vector<const ntfsmap::IndexEntry*> targets;
        // The last entry of a block has no key, so it qualifies only for fields in the first 0x10
        // bytes; a key field would lie beyond it.
        for (const ntfsmap::IndexEntry& e : b.entries)
            if (e.keyLength || offset < 0x10)
                targets.push_back(&e);
        if (targets.empty())
            return;
        const ntfsmap::IndexEntry* e = Pick(targets);
        BlockField(b, "entry at +" + Hex(e->offset) + " " + part, e->offset + offset, width, forced);
    }

    void IndexEntryField()
    {
        static const std::vector<Field> fields = {
            {"entry length", 8, 2},          {"key length", 0x0A, 2},          {"flags", 0x0C, 1},
            {"key parent reference", 0x10, 6}, {"key flags", 0x10 + 0x38, 4}, {"key name length", 0x10 + 0x40, 1},
            {"key namespace", 0x10 + 0x41, 1}, {"key name character 0", 0x10 + 0x42, 2}};
        // A quarter of the picks change the file reference blindly, a quarter aim it at a chosen
        // record, and half take a field from the table.
        switch (Below(4)) {
        case 0: return BlockEntryField("file reference", 0, 6);
        case 1: {
            // A reference that names another record in use, or a record that is free.
            std::uint64_t n;
            std::string what;
            if (Below(2)) {
                n = Pick(all)->number;
                what = "file reference -> record in use";
            } else {
                std::uint64_t count = map.records.rbegin()->first + 8;
                do
                    n = static_cast<std::uint64_t>(Below(static_cast<int>(count)));
                while (map.records.count(n));
                what = "file reference -> free record";
            }
            // Just the six bytes of the record number are replaced. The sequence number stays, so
            // the entry points to another record with the sequence of the former one.
            return BlockEntryField(what, 0, 6, n);
        }
        default: {
            const Field& f = Pick(fields);
            return BlockEntryField(f.name, f.offset, f.width);
        }
        }
    }

    void IndexRoot()
    {
        std::vector<std::pair<const ntfsmap::Record*, const ntfsmap::Attribute*>> targets;
        for (const ntfsmap::Record* r : varied)
            if (const ntfsmap::Attribute* a = r->Find(0x90, "$I30"); a && !a->nonResident)
                targets.push_back({r, a});
        if (targets.empty())
            return;
        auto [r, a] = Pick(targets);
        const std::size_t v = a->valueOffset;
        // Both numbers count from the index header at v + 0x10. An entries offset of 0x10 and a
        // length of 0x28 give the range from v + 0x20 to v + 0x38.
        auto entries = ntfsmap::NtfsMap::Entries(r->fixed, v + 0x10 + ntfsmap::Le(r->fixed, v + 0x10, 4),
                                                 v + 0x10 + ntfsmap::Le(r->fixed, v + 0x14, 4));
        static const std::vector<Field> header = {{"indexed type", 0, 4},   {"entries offset", 0x10, 4},
                                                  {"entries length", 0x14, 4}, {"flags", 0x1C, 1}};
        static const std::vector<Field> entry = {{"file reference", 0, 6}, {"entry length", 8, 2},
                                                 {"key length", 0x0A, 2},  {"flags", 0x0C, 1},
                                                 {"key name length", 0x50, 1}};
        if (entries.empty() || Below(2)) {
            const Field& f = Pick(header);
            return RecordField(*r, std::string("$INDEX_ROOT ") + f.name, v + f.offset, f.width);
        }
        const ntfsmap::IndexEntry& e = Pick(entries);
        const Field& f = Pick(entry);
        // The last entry has no key, so the name length at 0x50 would lie outside it; its flags
        // are damaged instead.
        if (f.offset >= 0x10 && !e.keyLength)
            return RecordField(*r, "$INDEX_ROOT last entry flags", e.offset + 0x0C, 1);
        RecordField(*r, "$INDEX_ROOT entry at +" + Hex(e.offset) + " " + f.name, e.offset + f.offset, f.width);
    }

    // An entry of an $ATTRIBUTE_LIST: which record holds which piece of the file. The list is
    // in the record or, when long, in clusters of its own.
    void AttributeList()
    {
        std::vector<std::pair<const ntfsmap::Record*, const ntfsmap::Attribute*>> targets;
        for (const ntfsmap::Record* r : all)
            if (const ntfsmap::Attribute* a = r->Find(0x20))
                targets.push_back({r, a});
        if (targets.empty())
            return;
        auto [r, a] = Pick(targets);
        std::string list;
        if (a->nonResident) {
            // Collected byte by byte because the list may be spread over several runs. Reading
            // stops at 64 KiB or at the first byte that no run covers.
            for (std::uint64_t i = 0; i < a->dataSize && i < 0x10000; ++i) {
                auto at = ntfsmap::MapStream(a->runs, map.clusterSize, i, 1);
                if (!at)
                    break;
                list += image[*at];
            }
        } else {
            list = r->fixed.substr(a->valueOffset, a->valueLength);
        }
        std::vector<std::size_t> entries;
        // The bound keeps all fields of an entry inside the list, the last of them ending at 0x1A.
        // An entry length below 0x20 stops the walk, as a length of 0 would repeat the same entry
        // forever. Entries of 0x20, 0x28 and 0x20 bytes start at 0, 0x20 and 0x48.
        for (std::size_t at = 0; at + 0x20 <= list.size();) {
            entries.push_back(at);
            std::size_t length = ntfsmap::Le(list, at + 4, 2);
            if (length < 0x20)
                break;
            at += length;
        }
        if (entries.empty())
            return;
        static const std::vector<Field> fields = {{"type", 0, 4},          {"entry length", 4, 2},
                                                  {"start vcn", 8, 8},     {"record reference", 0x10, 6},
                                                  {"record sequence", 0x16, 2}, {"attribute id", 0x18, 2}};
        std::size_t entry = Pick(entries);
        const Field& f = Pick(fields);
        const std::string part = "$ATTRIBUTE_LIST entry at +" + Hex(entry) + " " + f.name;
        // A resident list is part of the record, so it goes through RecordField for the sector
        // ends and the mirror.
        if (!a->nonResident)
            return RecordField(*r, part, a->valueOffset + entry + f.offset, f.width);
        std::uint64_t old = ntfsmap::Le(list, entry + f.offset, f.width);
        std::string how;
        std::uint64_t v = NewValue(old, f.width, how);
        // The list's own clusters have no update sequence, so the bytes are written raw. Each is
        // mapped separately, because a field may continue in another run.
        for (std::size_t i = 0; i < f.width; ++i)
            if (auto at = ntfsmap::MapStream(a->runs, map.clusterSize, entry + f.offset + i, 1))
                PutRaw(*at, 1, (v >> (8 * i)) & 0xFF);
        Describe(*r, part + " (in its clusters) " + Hex(old) + " -> " + Hex(v) + " (" + how + ")");
    }

    const std::string& image;
    const ntfsmap::NtfsMap& map;
    std::mt19937 rng;
    // All point into the map. `varied` is a subset of `user`, and `user` of `all`.
    std::vector<const ntfsmap::Record*> all, user, varied;
    std::vector<const ntfsmap::IndexBlock*> otherBlocks;
    Mutation result;
};

}  // namespace mutation
