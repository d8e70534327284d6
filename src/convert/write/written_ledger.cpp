#include "convert/write/written_ledger.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

#include "core/failure.h"
#include "core/progress.h"
#include "fat/layout.h"
#include "log/log.h"
#include "platform/aligned_buffer.h"

namespace {

// A stretch grows by the writes that continue it up to this size (8 MiB): a later write over
// part of it reads back no more than that first.
constexpr std::uint64_t kMaxStretchSectors = 16384;
// More stretches than this (a badly scattered run) are read back at once and forgotten, so the
// ledger stays within a few megabytes however many writes a run makes.
constexpr std::size_t kMaxStretches = 65536;
// The read-back's piece; aligned so that the uncached reader reads straight into it.
constexpr std::uint32_t kPieceSectors = 8192;
constexpr std::size_t kPieceAlignment = 4096;

std::string SectorsText(std::uint64_t first, std::uint64_t count)
{
    char text[96];
    std::snprintf(text, sizeof text, "sectors %llu to %llu", static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(first + count - 1));
    return text;
}

}  // namespace

void WrittenLedger::FreePiece::operator()(std::uint8_t* p) const
{
    FreeAligned(p);
}

WrittenLedger::WrittenLedger(CVolumeDevice& device_) : device(device_)
{
    device.WatchWrites(this);
}

WrittenLedger::~WrittenLedger()
{
    device.WatchWrites(nullptr);
}

void WrittenLedger::Writing(const void* buffer, std::uint64_t sector, std::uint64_t count)
{
    if (count == 0 || sector > ~std::uint64_t {0} - count)
        return;  // the device refuses such a write itself
    const std::uint64_t end = sector + count;
    // What this write replaces no longer holds what was written before: read that back now.
    auto it = stretches.upper_bound(sector);
    if (it != stretches.begin() && std::prev(it)->first + std::prev(it)->second.count > sector)
        --it;
    while (it != stretches.end() && it->first < end) {
        std::string found = Check(it->first, it->second);
        if (difference.empty())
            difference = std::move(found);
        sectors -= it->second.count;
        it = stretches.erase(it);
    }

    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const std::size_t size = static_cast<std::size_t>(count) * fat32::kSectorBytes;
    // A write that continues the stretch in front of it joins it.
    auto next = stretches.lower_bound(sector);
    if (next != stretches.begin()) {
        Stretch& before = std::prev(next)->second;
        if (std::prev(next)->first + before.count == sector && before.count + count <= kMaxStretchSectors) {
            before.sum.Update(bytes, size);
            before.count += count;
            sectors += count;
            return;
        }
    }
    if (stretches.size() >= kMaxStretches)
        CheckAll();
    Stretch& stretch = stretches[sector];
    stretch.count = count;
    stretch.sum.Update(bytes, size);
    sectors += count;
}

std::string WrittenLedger::Check(std::uint64_t first, const Stretch& stretch)
{
    // No larger than the longest stretch met so far: with many small files the read-back comes
    // at the run's peak of memory, and their stretches are small.
    const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPieceSectors, stretch.count));
    if (!piece || pieceSectors < wanted) {
        piece.reset();
        // Aligned blocks come only in sizes that are whole multiples of the alignment.
        const std::size_t bytes =
            (std::size_t {wanted} * fat32::kSectorBytes + kPieceAlignment - 1) / kPieceAlignment * kPieceAlignment;
        piece.reset(static_cast<std::uint8_t*>(AllocateAligned(kPieceAlignment, bytes)));
        if (!piece)
            throw std::bad_alloc();
        pieceSectors = wanted;
    }
    Crc64 back;
    for (std::uint64_t done = 0; done < stretch.count;) {
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(pieceSectors, stretch.count - done));
        if (!device.ReadBackSectors(piece.get(), first + done, n))
            return "sector " + std::to_string(first + done) + " cannot be read: " + device.LastErrorText();
        back.Update(piece.get(), std::size_t {n} * fat32::kSectorBytes);
        done += n;
    }
    if (back.Value() != stretch.sum.Value())
        return SectorsText(first, stretch.count) + " differ from what was written";
    return {};
}

void WrittenLedger::CheckAll()
{
    for (const auto& [first, stretch] : stretches) {
        if (!difference.empty())
            break;
        difference = Check(first, stretch);
    }
    stretches.clear();
    sectors = 0;
}

void WrittenLedger::Verify(IProgressInfor* progress)
{
    const std::uint64_t total = sectors;
    std::uint64_t checked = 0;
    for (auto it = stretches.begin(); it != stretches.end() && difference.empty(); it = stretches.erase(it)) {
        difference = Check(it->first, it->second);
        checked += it->second.count;
        if (progress && total > 0)
            progress->SetFraction(static_cast<float>(static_cast<double>(checked) / static_cast<double>(total)));
    }
    stretches.clear();
    sectors = 0;
    piece.reset();
    if (difference.empty())
        return;
    LogError("read-back before the commit: %s", difference.c_str());
    ThrowFailure("The data written before the conversion's last step does not read back as it was written (" +
                 difference + ").\nThe device may be failing; do not use it for data you cannot lose.");
}
