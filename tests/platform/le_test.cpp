// A field that does not fit a ByteWriter's buffer is not written, not even in part, and the
// encoder's closing check turns it into a failure instead of a half-written sector.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "platform/encoded.h"
#include "platform/le.h"

TEST(ByteWriter, FieldPastTheEndIsSkippedWhole)
{
    // A guard byte on each side of the six the writer may use.
    std::array<std::uint8_t, 8> bytes {};
    bytes.fill(0xAA);
    ByteWriter w(bytes.data() + 1, 6);
    w.u32(0, 0x04030201);
    w.u16(4, 0x0A09);
    EXPECT_FALSE(w.Overrun());
    w.u32(4, 0x08070605);  // two bytes would fit; none may be written
    EXPECT_TRUE(w.Overrun());
    w.u64(~std::size_t {0} - 2, 1);
    const std::uint8_t one = 1;
    w.bytesAt(6, &one, 1);
    w.u8(5, 0x0B);  // a field that fits still goes in after an overrun
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 8> {0xAA, 0x01, 0x02, 0x03, 0x04, 0x09, 0x0B, 0xAA}));
    EXPECT_TRUE(w.Overrun());
}

TEST(ByteWriter, CheckEncodedFailsOnlyAfterAnOverrun)
{
    std::array<std::uint8_t, 4> bytes {};
    ByteWriter w(bytes.data(), bytes.size());
    w.u32(0, 1);
    EXPECT_NO_THROW(CheckEncoded(w, "a test record"));
    w.u8(4, 1);
    try {
        CheckEncoded(w, "a test record");
        FAIL() << "an overrun passed the check";
    } catch (const SimpleException& e) {
        EXPECT_EQ(e.message, "Internal error: a test record does not fit its buffer.");
        EXPECT_EQ(e.cause, FailureCause::kRefused);
    }
}
