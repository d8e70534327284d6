// A device that silently changes what it is given must not end in "successful": the read-back
// after the commit names the difference.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "support/conversion_support.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

// Alters one write (the first that `pick` chooses) on its way to the disk.
class CorruptingDevice : public CVolumeDevice {
public:
    using Pick = std::function<bool(const std::uint8_t* buffer, std::uint64_t sector)>;
    CorruptingDevice(const VolumeHandle& handle, Pick pick) : CVolumeDevice(handle), pick(std::move(pick)) {}

    // The chosen write goes out as a changed copy, while the caller's buffer keeps the intended
    // bytes and the result is that of the base class. The difference then exists on the disk
    // alone, where reading back must find it.
    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        // Testing done first limits the change to one write: a later write that starts with the
        // same bytes goes through as it is.
        if (done || !pick(bytes, sector))
            return CVolumeDevice::WriteSectors(buffer, sector, count);
        done = true;
        std::vector<std::uint8_t> changed(bytes, bytes + count * kSectorSize);
        // The chosen write must hold at least 41 bytes. With four-byte FAT entries, byte 40
        // belongs to entry 40 / 4 = 10; in a folder's first cluster it lies in the second 32-byte
        // entry, at 40 - 32 = 8, inside its name.
        changed[40] ^= 0x01;
        return CVolumeDevice::WriteSectors(changed.data(), sector, count);
    }

    Pick pick;
    bool done = false;
};

TEST(ReadBack, ADeviceThatChangesAWriteFailsTheConversionWithTheDifference)
{
    if (!CanMakeNtfsImages() || !CanJudgeFat())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools and mtools";
    struct Case {
        const char* what;
        CorruptingDevice::Pick pick;
        const char* named;
    } cases[] = {
        {"a folder's cluster",
         [](const std::uint8_t* b, std::uint64_t) { return std::memcmp(b, ".          ", 11) == 0 && (b[11] & 0x10); },
         "directory cluster"},
        {"the first FAT",  // entry 10 sits at byte 40 of the FAT's first sector
         [](const std::uint8_t* b, std::uint64_t) { return b[0] == 0xF8 && b[1] == 0xFF && b[4] == 0xFF; },
         "FAT copy 1 differs at entry 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NtfsImage image(40, 4096, "RB");
        ASSERT_TRUE(image.Made() && image.Mount());
        ASSERT_TRUE(image.Fill("mkdir -p a/b; echo one > a/1.txt; head -c 9000 /dev/urandom > a/b/2.bin"));
        ASSERT_TRUE(image.Unmount());
        VolumeHandle handle = LockVolume(image.image, std::nullopt, [](const std::string&) { return false; });
        ASSERT_TRUE(handle.IsOpen());
        CorruptingDevice device(handle, c.pick);
        RecordingProgress progress;
        std::optional<SimpleException> failure;
        try {
            ConvertNtfsToFat32(device, handle, &progress, {});
        } catch (const SimpleException& e) {
            failure = e;
        }
        // Released before the checks below, since a failing ASSERT leaves the function at once and
        // would skip it. The failure was copied because the caught exception ends with its
        // handler.
        ReleaseVolume(handle);
        // Comes first because, if pick matched no write, the disk was never altered and a missing
        // failure would prove nothing.
        ASSERT_TRUE(device.done) << "the write to change never came";
        ASSERT_TRUE(failure) << "reported success although the volume differs from what was written";
        EXPECT_NE(failure->message.find("does not read back as it was written"), std::string::npos) << failure->message;
        EXPECT_NE(failure->message.find(c.named), std::string::npos) << failure->message;
        // back() needs at least one element, so emptiness is tested first.
        EXPECT_TRUE(progress.texts.empty() || progress.texts.back() != "Converting NTFS to FAT32 is successful.");
    }
}

}  // namespace
