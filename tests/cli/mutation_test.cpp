// A run either keeps every file or changes nothing, also on a damaged volume. One populated NTFS
// volume is made; about a hundred copies of it get their metadata damaged in one place each,
// chosen by a fixed seed; quorvex-cli converts each copy and other tools judge the result:
//   exit 0      -> fsck.fat finds nothing; mtools reads back every folder and every file that
//                  ntfs-3g read from the damaged copy, at the same path, byte for byte, and every
//                  file ntfs-3g listed but could not read is there too; and every file of the
//                  undamaged volume is still there by its path or by its bytes (damage may rename
//                  a file or change its bytes, but its record and data are still on the volume);
//                  A variant whose damage hides a file's data (the attribute walk ends before its
//                  $DATA) must not exit 0 at all: ntfs-3g cannot read that file either, so
//                  nothing would show it missing, yet the user must learn it;
//   other exits -> the copy is byte for byte as it was;
//   never       -> a signal, a sanitizer report or a hang.
// One line per variant says what was damaged and what happened. Environment:
//   QUORVEX_SKIP_MUTATION=1        skip the test
//   QUORVEX_MUTATION_VARIANTS=3,17,40-45   run only these variants
//   QUORVEX_MUTATION_COUNT=N       run variants 0..N-1 (default 100); the hand-aimed ones
//                                  (1000 and up) run in every full run
//   QUORVEX_MUTATION_CLI=path      convert with this quorvex-cli instead of this build's
//   QUORVEX_MUTATION_KEEP=dir      keep the undamaged volume (base.img) and every failing variant
//                                  (variant-N.img, before conversion) there
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "support/cli_run.h"
#include "support/mutations.h"
#include "support/ntfs_map.h"
#include "support/command.h"
#include "support/fat_judge.h"
#include "support/ntfs_image.h"
#include "support/tree_views.h"
#include "support/temp_dir.h"

namespace {

constexpr std::size_t kDefaultVariants = 100;

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return "";
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// "3,17,40-45" -> {3, 17, 40, ..., 45}; empty: 0 .. count - 1.
std::vector<std::size_t> ChosenVariants()
{
    std::vector<std::size_t> chosen;
    std::string list = Env("QUORVEX_MUTATION_VARIANTS");
    if (list.empty()) {
        std::size_t count = kDefaultVariants;
        if (std::string n = Env("QUORVEX_MUTATION_COUNT"); !n.empty())
            count = std::strtoul(n.c_str(), nullptr, 10);
        for (std::size_t i = 0; i < count; ++i)
            chosen.push_back(i);
        for (std::size_t k = 0; k < mutation::kDirectedCount; ++k)
            chosen.push_back(mutation::kDirected + k);
        return chosen;
    }
    std::istringstream parts(list);
    std::string part;
    while (std::getline(parts, part, ',')) {
        std::size_t dash = part.find('-');
        std::size_t first = std::strtoul(part.c_str(), nullptr, 10);
        std::size_t last = dash == std::string::npos ? first : std::strtoul(part.c_str() + dash + 1, nullptr, 10);
        for (std::size_t i = first; i <= last; ++i)
            chosen.push_back(i);
    }
    return chosen;
}

// Bytes that are the same on every run, so a variant lands on the same bytes every time.
bool WriteFile(const std::filesystem::path& path, std::size_t size, std::uint32_t seed)
{
    std::mt19937 gen(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(gen() & 0xFF);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

std::string ManyName(int i)
{
    char name[64];
    std::snprintf(name, sizeof name, "many/entry %03d with a longer name.txt", i);
    return name;
}

// Nested folders, a folder of a few hundred files (index blocks), resident and empty files, a
// file in many runs (written across one-cluster holes while the volume was full), a hard link,
// a file with so many names that its record needs an attribute list and extension records,
// and names outside ASCII. Returns what went wrong, or "".
std::string Fill(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const char* dir : {"many", "frag", "deep/er/and/deeper", "empty dir", "Ünïcödé", "links", "names"})
        if (!fs::create_directories(root / dir, ec) && ec)
            return std::string("mkdir ") + dir;
    for (int i = 0; i < 700; ++i)
        if (!WriteFile(root / ManyName(i), 1800 + static_cast<std::size_t>(i) * 37 % 2296, 1000 + i))
            return "write " + ManyName(i);
    {
        // Fill every free cluster, then free every other file of "many": the only free space
        // left is one-cluster holes, and the next file is written across them.
        std::ofstream ballast(root / "ballast", std::ios::binary);
        std::string chunk(1 << 20, 'B');
        for (int i = 0; i < 200 && ballast.write(chunk.data(), static_cast<std::streamsize>(chunk.size())); ++i)
            ballast.flush();
    }
    for (int i = 0; i < 700; i += 2)
        fs::remove(root / ManyName(i), ec);
    if (!WriteFile(root / "frag/scattered.bin", 340 * 4096 + 1234, 7))
        return "write frag/scattered.bin";
    fs::remove(root / "ballast", ec);

    for (int i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "many/tiny %02d.txt", i);
        if (!WriteFile(root / name, static_cast<std::size_t>(i) * 15, 3000 + i))
            return std::string("write ") + name;
    }
    struct {
        const char* path;
        std::size_t size;
    } files[] = {{"hello.txt", 6},           {"empty.bin", 0},          {"resident.bin", 600},
                 {"medium.bin", 300000},     {"deep/er/and/deeper/leaf.txt", 42}, {"deep/er/mid.bin", 9000},
                 {"Ünïcödé/naïve façade.txt", 333}, {"日本語のファイル名.dat", 5000}, {"links/original.bin", 200000},
                 {"names/shared.bin", 20000}, {"names/few.bin", 3000}};
    std::uint32_t seed = 100;
    for (const auto& f : files)
        if (!WriteFile(root / f.path, f.size, seed++))
            return std::string("write ") + f.path;
    if (::link((root / "links/original.bin").c_str(), (root / "links/second name.bin").c_str()) != 0)
        return "link links/second name.bin";
    for (int i = 0; i < 12; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "names/another rather long name for the same file number %02d.bin", i);
        if (::link((root / "names/shared.bin").c_str(), (root / name).c_str()) != 0)
            return std::string("link ") + name;
    }
    for (int i = 0; i < 4; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "names/few %d with a name long enough to need room.bin", i);
        if (::link((root / "names/few.bin").c_str(), (root / name).c_str()) != 0)
            return std::string("link ") + name;
    }
    return "";
}

bool ApplyPatches(const std::string& path, const std::vector<mutation::Patch>& patches)
{
    int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0)
        return false;
    bool ok = true;
    for (const mutation::Patch& p : patches)
        ok = ok && ::pwrite(fd, &p.byte, 1, static_cast<off_t>(p.at)) == 1;
    return ::close(fd) == 0 && ok;
}

struct ConvertRun {
    int status = -1;
    std::string fault;  // a signal, a hang or a sanitizer report; empty when none
    std::string lastLine;
};

// quorvex-cli convert --yes, in a folder of its own (it leaves its log file in the working
// folder), with a minute to finish.
ConvertRun Convert(const std::string& cli, const std::string& image)
{
    ConvertRun run;
    const TempDir workDir("qvx-mut-run");
    const std::string& work = workDir.path;
    const std::string err = work + "/stderr";
    CommandResult r = RunCommand("cd " + ShellQuote(work) + " && TZ=UTC timeout -k 5 60 " + ShellQuote(cli) +
                                 " convert --yes " + ShellQuote(image) + " >/dev/null 2>" + ShellQuote(err));
    run.status = r.status;
    std::string text = ReadAll(err);
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"}) {
        std::size_t at = text.find(mark);
        if (at != std::string::npos) {
            std::size_t start = text.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            run.fault = text.substr(start, text.find('\n', at) - start);
            break;
        }
    }
    if (run.fault.empty() && r.status == 124)
        run.fault = "no exit within 60 s";
    else if (run.fault.empty() && (r.status > 124 || r.status < 0))
        run.fault = "ended by a signal or could not run (status " + std::to_string(r.status) + ")";
    std::string trimmed = text.substr(0, text.find_last_not_of("\n") + 1);
    std::size_t last = trimmed.rfind('\n');
    run.lastLine = last == std::string::npos ? trimmed : trimmed.substr(last + 1);
    return run;
}

// What of `ntfs` is not on `fat`: folders and files missing or different. Files ntfs-3g listed
// but could not read must still be there, whatever their bytes. Damage can make ntfs-3g show a
// name the volume never had (an index block whose update sequence it does not apply, say): a
// file or folder missing under such a name counts as kept when the converter kept it under its
// name on the undamaged volume, with the same bytes.
std::vector<std::string> Lost(const TreeView& ntfs, const TreeView& fat, const TreeView* undamaged)
{
    auto madeUp = [&](const std::string& path) {
        return undamaged && !undamaged->files.count(path) && !undamaged->dirs.count(path);
    };
    auto keptUnderItsName = [&](const std::string& sum) {
        if (!undamaged)
            return false;
        for (const auto& [path, original] : undamaged->files)
            if (original == sum)
                if (auto it = fat.files.find(path); it != fat.files.end() && it->second == sum)
                    return true;
        return false;
    };
    std::vector<std::string> lost;
    for (const std::string& d : ntfs.dirs)
        if (!fat.dirs.count(d) && !madeUp(d))
            lost.push_back("folder missing " + d);
    for (const auto& [path, sum] : ntfs.files) {
        auto it = fat.files.find(path);
        if (it != fat.files.end() && it->second != sum)
            lost.push_back("content differs " + path);
        else if (it == fat.files.end() && fat.unreadable.count(path))
            lost.push_back("unreadable on FAT " + path);
        else if (it == fat.files.end() && !(madeUp(path) && keptUnderItsName(sum)))
            lost.push_back("missing " + path);
    }
    for (const std::string& path : ntfs.unreadable)
        if (!fat.files.count(path) && !fat.unreadable.count(path) && !madeUp(path))
            lost.push_back("missing (listed, unreadable by ntfs-3g) " + path);
    return lost;
}

// Files of the undamaged volume that survive on FAT neither at their path nor with their bytes
// at any path: the damage may rename a file or change its bytes, but it cannot make the file
// go away, since its record and its data are still on the volume.
std::vector<std::string> Vanished(const TreeView& undamaged, const TreeView& fat)
{
    std::set<std::string> contents;
    for (const auto& [path, sum] : fat.files)
        contents.insert(sum);
    std::vector<std::string> vanished;
    for (const auto& [path, sum] : undamaged.files)
        if (!fat.files.count(path) && !fat.unreadable.count(path) && !contents.count(sum))
            vanished.push_back(path);
    return vanished;
}

std::string Joined(const std::vector<std::string>& items, std::size_t most)
{
    std::string text;
    for (std::size_t i = 0; i < items.size() && i < most; ++i)
        text += (i ? "; " : "") + items[i];
    if (items.size() > most)
        text += "; ... " + std::to_string(items.size() - most) + " more";
    return text;
}

struct Verdict {
    bool ok = true;
    std::string text;
    int status = -1;  // the converter's exit status, when it ran
};

Verdict Judge(const ConvertRun& run, const std::string& variantImage, const std::string& before, const TreeView& ntfs,
              const TreeView* undamaged, const std::string& text);

// Damages a copy of the base image, lets ntfs-3g read it, converts it and judges the result.
// `undamaged` (null for the control run) is what ntfs-3g read from the undamaged volume; a
// successful run must keep each of its files at least by path or by bytes, also where ntfs-3g
// cannot read the damaged copy.
Verdict RunVariant(const std::string& cli, const std::string& baseImage, const std::string& variantImage,
                   const std::vector<mutation::Patch>& patches, const TreeView* undamaged, TreeView* seen = nullptr)
{
    if (RunCommand("cp --sparse=always " + ShellQuote(baseImage) + " " + ShellQuote(variantImage)).status != 0 ||
        !ApplyPatches(variantImage, patches))
        return {false, "could not make the variant"};
    TreeView ntfs = treeview::NtfsView(variantImage);
    if (seen)
        *seen = ntfs;
    std::string text = ntfs.read ? "ntfs-3g: " + std::to_string(ntfs.files.size()) + " files, " +
                                       std::to_string(ntfs.dirs.size()) + " folders" +
                                       (ntfs.unreadable.empty() ? "" : ", " + std::to_string(ntfs.unreadable.size()) + " unreadable")
                                 : "ntfs-3g: no mount (" + ntfs.error + ")";
    const std::string before = ReadAll(variantImage);
    ConvertRun run = Convert(cli, variantImage);
    text += " | exit " + std::to_string(run.status) + " | ";
    Verdict verdict = Judge(run, variantImage, before, ntfs, undamaged, text);
    verdict.status = run.status;
    return verdict;
}

// The verdict on one run of the converter over the variant (see the top of this file).
Verdict Judge(const ConvertRun& run, const std::string& variantImage, const std::string& before, const TreeView& ntfs,
              const TreeView* undamaged, const std::string& text)
{
    if (!run.fault.empty())
        return {false, text + "FAIL crash: " + run.fault};
    if (run.status != 0) {
        if (ReadAll(variantImage) != before)
            return {false, text + "FAIL the volume was changed although the run failed: " + run.lastLine};
        return {true, text + "ok: refused, unchanged (" + run.lastLine + ")"};
    }
    std::vector<std::string> problems;
    if (std::string fsck = FsckProblems(variantImage); !fsck.empty())
        problems.push_back("fsck.fat: " + fsck.substr(0, fsck.find('\n')));
    TreeView fat = treeview::FatView(variantImage);
    if (!fat.read)
        problems.push_back("mtools: " + fat.error);
    if (ntfs.read) {
        std::vector<std::string> lost = Lost(ntfs, fat, undamaged);
        if (!lost.empty())
            problems.push_back("lost " + std::to_string(lost.size()) + ": " + Joined(lost, 4));
    }
    if (undamaged) {
        std::vector<std::string> vanished = Vanished(*undamaged, fat);
        if (!vanished.empty())
            problems.push_back("vanished " + std::to_string(vanished.size()) + " of the undamaged volume's " +
                               std::to_string(undamaged->files.size()) + " files: " + Joined(vanished, 3));
    }
    if (!problems.empty())
        return {false, text + "FAIL " + Joined(problems, 3)};
    return {true, text + (ntfs.read ? "ok: converted, every file kept" : "ok: converted, fsck clean, every file kept")};
}

TEST(Mutation, EveryRunOnADamagedVolumeKeepsEveryFileOrChangesNothing)
{
    if (!Env("QUORVEX_SKIP_MUTATION").empty())
        GTEST_SKIP() << "QUORVEX_SKIP_MUTATION is set";
    if (!CanMakeNtfsImages() || !CanJudgeFat() || !HasProgram("timeout") || !HasProgram("sha256sum") ||
        !HasProgram("ifind"))
        GTEST_SKIP() << "needs root, FUSE, mkntfs, ntfs-3g, dosfstools, mtools, coreutils and sleuthkit";
    const std::string cli = Env("QUORVEX_MUTATION_CLI").empty() ? kCli : Env("QUORVEX_MUTATION_CLI");

    NtfsImage image(40, 4096, "MUTANT");
    ASSERT_TRUE(image.Made() && image.Mount());
    ASSERT_EQ(Fill(image.mountPoint), "");
    ASSERT_TRUE(image.Unmount());
    const std::string base = ReadAll(image.image);
    const std::string keep = Env("QUORVEX_MUTATION_KEEP");
    if (!keep.empty()) {
        std::filesystem::create_directories(keep);
        RunCommand("cp --sparse=always " + ShellQuote(image.image) + " " + ShellQuote(keep + "/base.img"));
    }
    ntfsmap::NtfsMap map;
    ASSERT_TRUE(map.Read(base));

    // The map must agree with The Sleuth Kit on where things are, or the damage lands elsewhere.
    for (const char* path : {"/many", "/frag/scattered.bin", "/names/shared.bin", "/deep/er/and/deeper/leaf.txt"}) {
        const ntfsmap::Record* r = map.ByPath(path);
        ASSERT_NE(r, nullptr) << path;
        std::string tsk = RunCommand("ifind -n " + ShellQuote(path + 1) + " " + ShellQuote(image.image)).output;
        EXPECT_EQ(std::strtoull(tsk.c_str(), nullptr, 10), r->number) << path;
    }
    const ntfsmap::Record* shared = map.ByPath("/names/shared.bin");
    EXPECT_TRUE(shared->Find(0x20)) << "the file with many names has no attribute list";
    const ntfsmap::Record* scattered = map.ByPath("/frag/scattered.bin");
    EXPECT_GT(scattered->Find(0x80)->runs.size(), 20u) << "the scattered file is not in many runs";
    std::size_t manyBlocks = 0;
    for (const ntfsmap::IndexBlock& b : map.blocks)
        manyBlocks += b.directory == map.ByPath("/many")->number;
    EXPECT_GT(manyBlocks, 3u);

    const std::string variant = image.dir + "/variant.img";
    std::printf("[mutation] seed %#x, %zu records in use, %zu index blocks, converter %s\n",
                mutation::kMutationSeed, map.records.size(), map.blocks.size(), cli.c_str());

    // The undamaged volume first: what every variant is measured against.
    TreeView undamaged;
    Verdict control = RunVariant(cli, image.image, variant, {}, nullptr, &undamaged);
    std::printf("[mutation] control (no damage) | %s\n", control.text.c_str());
    std::fflush(stdout);
    EXPECT_TRUE(control.ok) << "undamaged volume: " << control.text;
    ASSERT_TRUE(undamaged.read && undamaged.files.size() > 400) << control.text;

    std::size_t failed = 0, ran = 0;
    for (std::size_t index : ChosenVariants()) {
        mutation::Mutation m;
        if (index < mutation::kDirected) {
            m = mutation::Mutator(base, map, index).Make();
        } else if (!mutation::Mutator(base, map, index).MakeDirected(index - mutation::kDirected, m)) {
            ADD_FAILURE() << "variant " << index << ": no such variant on this volume";
            continue;
        }
        Verdict v = RunVariant(cli, image.image, variant, m.patches, &undamaged);
        if (m.mustRefuse && v.status == 0)
            v = {false, v.text + " | FAIL converted although the damage hides a file's data", v.status};
        ++ran;
        std::printf("[mutation %3zu] %s | %s\n", index, m.what.c_str(), v.text.c_str());
        std::fflush(stdout);
        if (!v.ok) {
            ++failed;
            ADD_FAILURE() << "variant " << index << " (" << m.what << "): " << v.text
                          << "\n  rerun alone with QUORVEX_MUTATION_VARIANTS=" << index;
            if (!keep.empty()) {
                std::string copy = keep + "/variant-" + std::to_string(index) + ".img";
                RunCommand("cp --sparse=always " + ShellQuote(image.image) + " " + ShellQuote(copy));
                ApplyPatches(copy, m.patches);
            }
        }
    }
    std::printf("[mutation] %zu variants, %zu failed\n", ran, failed);
}

}  // namespace
