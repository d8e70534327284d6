// Short names that would differ only in case, on a real volume: NTFS -> FAT32 -> NTFS. fsck.fat
// and mtools judge the FAT32 volume, ntfs-3g the NTFS one the way back made; the way back refuses
// a folder holding two names equal when case is ignored.
#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

#include <fstream>
#include <map>

#include "convert/face/engine.h"
#include "convert/face/operations.h"
#include "platform/codepage437.h"
#include "platform/text.h"
#include "support/conversion_support.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"

namespace {

bool CanRun()
{
    return CanMakeNtfsImages() && CanJudgeFat() && HasProgram("ntfsfix");
}

std::string Utf8(std::u16string_view text)
{
    return Utf16ToUtf8(std::u16string(text));
}

// Every lowercase letter of code page 437 as a file name of its own, in "letters"; in "pairs",
// for each of them, "zhe + the letter's capital" and "Dz + the letter", whose short names share
// the basis "_" + the capital (neither first character is in the code page); in "tails", a
// name whose short name would be the other's long name.
std::map<std::string, std::string> WriteLetters(const std::string& root, locale_t utf8)
{
    std::map<std::string, std::string> files;
    std::filesystem::create_directories(root + "/letters");
    std::filesystem::create_directories(root + "/pairs");
    auto write = [&](const std::string& path, const std::string& bytes) {
        std::ofstream(root + path, std::ios::binary) << bytes;
        files[path] = bytes;
    };
    for (unsigned b = 0; b < 0x100; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        if (!Cp437IsLower(byte))
            continue;
        const char16_t letter = Cp437Decode(byte);
        // Unicode's capital (glibc's), where the code page holds it.
        const auto upper = static_cast<char16_t>(towupper_l(letter, utf8));
        const char16_t capital = Cp437Encode(upper) ? upper : letter;
        write("/letters/" + Utf8(std::u16string(1, letter)), "letter " + std::to_string(b) + "\n");
        write("/pairs/" + Utf8(std::u16string {u'\u0436', capital}), "capital " + std::to_string(b) + "\n");
        write("/pairs/" + Utf8(std::u16string {u'\u01c4', letter}), "lower " + std::to_string(b) + "\n");
    }
    // A short name made for one file that is another file's long name would find that one.
    std::filesystem::create_directories(root + "/tails");
    write("/tails/foo bar.txt", "spaces\n");
    write("/tails/FOOBAR~1.TXT", "an 8.3 name with a tail of its own\n");
    return files;
}

TEST(CaseRoundTrip, EveryLowercaseLetterOfTheCodePageComesBackToNtfs)
{
    if (!CanRun())
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, ntfsfix, dosfstools and mtools";
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8 == locale_t(0))
        GTEST_SKIP() << "no C.UTF-8 locale";
    NtfsImage image(40, 4096, "CASES");
    ASSERT_TRUE(image.Made() && image.Mount());
    const std::map<std::string, std::string> written = WriteLetters(image.mountPoint, utf8);
    freelocale(utf8);
    ASSERT_EQ(MountedContents(image.mountPoint), written);
    ASSERT_TRUE(image.Unmount());

    RecordingProgress progress;
    auto failure = ConvertImage(image.image, progress);
    ASSERT_FALSE(failure) << failure->message;
    EXPECT_EQ(FsckProblems(image.image), "");
    // mtools reads short names in code page 850 unless told otherwise; ours are in 437.
    const std::string rc = image.dir + "/mtoolsrc";
    std::ofstream(rc) << "default_codepage=437\n";
    EXPECT_EQ(FatContents(image.image, MtoolsEnv() + "MTOOLSRC=" + ShellQuote(rc) + " "), written);
    // Looked up by its name, as a program opens it (a short name of that text would win).
    EXPECT_EQ(FatFile(image.image, "/tails/FOOBAR~1.TXT"), written.at("/tails/FOOBAR~1.TXT"));

    SessionRequest request;
    request.path = image.image;
    request.ask = [](const std::string&) { return false; };
    const SessionOutcome back = RunConversionSession(*MakeToNtfsEngine(), request);
    ASSERT_FALSE(back.failure) << back.failure->message;
    EXPECT_EQ(RunCommand("ntfsfix -n " + ShellQuote(image.image) + " >/dev/null 2>&1").status, 0);
    ASSERT_TRUE(image.Mount());
    EXPECT_EQ(MountedContents(image.mountPoint), written);
}

}  // namespace
