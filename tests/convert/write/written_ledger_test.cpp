// The ledger of what was written before the commit: a write the device dropped or cut short is
// found when the ledger is read back, whether it stood alone, continued another, or was later
// written over; writes that landed pass, however they overlap.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/dropped_writes.h"
#include "core/failure.h"
#include "convert/write/written_ledger.h"

namespace {

struct Write {
    std::uint64_t sector;
    std::uint64_t count;
};

// The writes in order, each with bytes of its own, through a ledger; the read-back's failure.
std::optional<std::string> WriteAndVerify(RecordingDevice& device, const std::vector<Write>& writes)
{
    WrittenLedger ledger(device);
    std::uint8_t fill = 0;
    for (const Write& w : writes) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w.count) * kSectorSize, ++fill);
        EXPECT_TRUE(device.WriteSectors(bytes.data(), w.sector, w.count));
    }
    try {
        ledger.Verify();
    } catch (const SimpleException& e) {
        return e.message;
    }
    return std::nullopt;
}

TEST(WrittenLedger, FindsEveryDroppedOrShortWriteAndPassesWhatLanded)
{
    struct Case {
        const char* what;
        std::vector<Write> writes;
        std::set<std::uint64_t> dropped;  // 1-based
        Drop how;
        const char* named;  // in the message; null: the read-back passes
    };
    const std::vector<Case> cases = {
        {"writes that all landed, one continuing another, one over two others",
         {{10, 4}, {14, 4}, {40, 8}, {12, 30}}, {}, Drop::kWhole, nullptr},
        {"a write dropped whole", {{10, 4}, {40, 8}, {60, 1}}, {2}, Drop::kWhole, "sectors 40 to 47"},
        {"a write cut short", {{10, 4}, {40, 8}}, {2}, Drop::kFirstHalf, "sectors 40 to 47"},
        {"a dropped write that continues one that landed", {{10, 4}, {14, 4}}, {2}, Drop::kWhole, "sectors 10 to 17"},
        {"a dropped write that a later one covers", {{10, 4}, {40, 8}, {38, 20}}, {2}, Drop::kWhole,
         "sectors 40 to 47"},
        {"the last of overlapping writes dropped", {{10, 4}, {12, 4}}, {2}, Drop::kFirstHalf, "sectors 12 to 15"},
        {"a one-sector write cut short", {{99, 1}}, {1}, Drop::kFirstHalf, "sectors 99 to 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DroppingWrites<RecordingDevice> device(c.dropped, c.how, 128);
        const std::optional<std::string> failure = WriteAndVerify(device, c.writes);
        EXPECT_EQ(device.droppedDone, c.dropped.size());
        if (!c.named) {
            EXPECT_FALSE(failure) << *failure;
            continue;
        }
        ASSERT_TRUE(failure) << "a lost write read back as written";
        EXPECT_NE(failure->find(c.named), std::string::npos) << *failure;
        EXPECT_NE(failure->find("The device may be failing"), std::string::npos) << *failure;
    }
}

// A run that writes more scattered pieces than the ledger keeps at once still has its first
// write checked.
TEST(WrittenLedger, ADroppedWriteAmongVeryManyIsFound)
{
    constexpr std::uint64_t kPieces = 70000;
    std::vector<Write> writes;
    for (std::uint64_t i = 0; i < kPieces; ++i)
        writes.push_back({2 * i, 1});
    DroppingWrites<RecordingDevice> device({1}, Drop::kWhole, 2 * kPieces);
    const std::optional<std::string> failure = WriteAndVerify(device, writes);
    ASSERT_TRUE(failure) << "a lost write read back as written";
    EXPECT_NE(failure->find("sectors 0 to 0"), std::string::npos) << *failure;
}

}  // namespace
