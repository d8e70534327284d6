// drop-undo cut at any of its writes (a power cut or kill, a write that fails with EIO, a write
// reported done that never lands) and run again: the second run ends the deletion, fsck.fat
// finds nothing to mend, every other file is whole and NTFSUNDO.BIN is gone. Between the two
// runs neither `undo` nor `convert` takes the half-deleted file for anything else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <set>

#include "convert/undo/undo.h"
#include "convert/undo/undo_drop_record.h"
#include "support/dropped_writes.h"
#include "support/power_cut.h"
#include "support/recording_device.h"
#include "support/undo_support.h"

namespace {

using namespace undo_test;
constexpr std::uint64_t kNoCut = ~std::uint64_t {0};
constexpr const char* kUndoPath = "/NTFSUNDO.BIN";

// Fails write number `failWrite` with EIO; every other write goes through.
class FailingWrite : public RecordingDevice {
public:
    FailingWrite(std::uint64_t failWrite_, std::uint64_t sectors) : RecordingDevice(sectors), failWrite(failWrite_) {}
    bool WriteSectors(const void* buffer, std::uint64_t sector, std::uint64_t count) override
    {
        if (++count_ == failWrite) {
            SetLastError(EIO);
            return false;
        }
        return RecordingDevice::WriteSectors(buffer, sector, count);
    }
    std::uint64_t failWrite;
    std::uint64_t count_ = 0;
};

enum class Fault { kPowerCut, kEio, kDropped };

const char* NameOf(Fault fault)
{
    switch (fault) {
    case Fault::kPowerCut:
        return "power cut";
    case Fault::kEio:
        return "EIO";
    default:
        return "write reported done, its first half lost";
    }
}

using Bytes = std::vector<std::uint8_t>;

struct DropRun {
    std::string error;
    std::uint64_t freed = 0;
    std::uint64_t writes = 0;
    std::set<std::uint64_t> written;  // every sector a write reached
};

// drop-undo in this process on the volume `bytes` in memory (the engine's own call), with
// `fault` at write `at` (kNoCut: none); `bytes` then holds what it left. The device takes the
// bytes over for the run: a 40 MiB copy per run would cost more than the run.
template <class Device>
DropRun RunOn(Device& device, Bytes& bytes, std::uint64_t Device::*writes)
{
    std::swap(device.image, bytes);
    DropRun run;
    try {
        run.freed = DropUndoFile(device);
    } catch (const SimpleException& e) {
        run.error = e.message;
    }
    std::swap(device.image, bytes);
    run.writes = device.*writes;
    run.written = device.WrittenSectors();
    return run;
}

DropRun Drop(Bytes& bytes, Fault fault = Fault::kPowerCut, std::uint64_t at = kNoCut)
{
    if (fault == Fault::kPowerCut) {
        PowerCut<RecordingDevice> device(at, 0);
        return RunOn(device, bytes, &PowerCut<RecordingDevice>::writeCount);
    }
    if (fault == Fault::kEio) {
        FailingWrite device(at, 0);
        return RunOn(device, bytes, &FailingWrite::count_);
    }
    DroppingWrites<RecordingDevice> device(std::set<std::uint64_t> {at}, Drop::kFirstHalf, 0);
    return RunOn(device, bytes, &DroppingWrites<RecordingDevice>::writes);
}

Bytes BytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string TextOf(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

bool SameSector(const Bytes& a, const Bytes& b, std::uint64_t s)
{
    return std::memcmp(a.data() + s * kSector, b.data() + s * kSector, kSector) == 0;
}

// The volume a test cuts over and over: set back by rewriting only the sectors the runs wrote,
// and compared with the end it must reach in those sectors and in the ones that differ between
// start and end (every other sector is as it started).
class CutVolume {
public:
    CutVolume(const Bytes& start_, const Bytes& end_) : start(start_), end(end_), bytes(start_)
    {
        for (std::uint64_t s = 0; s < start.size() / kSector; ++s)
            if (!SameSector(start, end, s))
                changes.insert(s);
    }
    void Restart(const Bytes& from)
    {
        for (std::uint64_t s : touched)
            std::memcpy(bytes.data() + s * kSector, from.data() + s * kSector, kSector);
        touched.clear();
        if (&from != restartedFrom) {
            restartedFrom = &from;
            fromChanges.clear();
            for (std::uint64_t s = 0; s < from.size() / kSector; ++s)
                if (!SameSector(from, start, s))
                    fromChanges.insert(s);
        }
    }
    DropRun Run(Fault fault = Fault::kPowerCut, std::uint64_t at = kNoCut)
    {
        DropRun run = Drop(bytes, fault, at);
        touched.insert(run.written.begin(), run.written.end());
        return run;
    }
    // Empty when the volume is the end; otherwise the first sector that is not.
    std::string Difference() const
    {
        for (const std::set<std::uint64_t>* sectors : {&changes, &touched, &fromChanges})
            for (std::uint64_t s : *sectors)
                if (!SameSector(bytes, end, s))
                    return "sector " + std::to_string(s) + " is not as a whole drop leaves it";
        return "";
    }
    // After a run from outside (the command line) that wrote who knows where.
    void Reload(const std::string& path)
    {
        bytes = BytesOf(ReadWholeFile(path));
        for (std::uint64_t s = 0; s < bytes.size() / kSector; ++s)
            if (!SameSector(bytes, start, s))
                touched.insert(s);
    }

    const Bytes& start;
    const Bytes& end;
    Bytes bytes;
    std::set<std::uint64_t> changes, touched;
    // Where the volume a restart began from differs from the start.
    const Bytes* restartedFrom = nullptr;
    std::set<std::uint64_t> fromChanges;
};

struct Volume {
    friend void PrintTo(const Volume& v, std::ostream* os) { *os << v.name; }
    const char* name;
    bool full;  // no free cluster left: the record goes into the undo file's own clusters
};

class DropUndoCut : public ::testing::TestWithParam<Volume> {
    void SetUp() override
    {
        if (!CanJudgeUndo())
            GTEST_SKIP() << kNeeds;
    }
};

TEST_P(DropUndoCut, AtAnyWriteASecondRunFinishesTheDeletion)
{
    const auto started = std::chrono::steady_clock::now();
    Converted c = MakeConverted(40, 4096, kLightFill);
    ASSERT_EQ(c.error, "");
    const std::string& image = c.image->image;
    WriteWhole(image, c.kept);
    if (GetParam().full) {
        const std::uint64_t free = FatFreeBytes(image);
        ASSERT_GT(free, 0u);
        const std::string filler = c.image->dir + "/filler.bin";
        ASSERT_EQ(RunCommand("head -c " + std::to_string(free) + " /dev/urandom > " + ShellQuote(filler) + " && " +
                             MtoolsEnv() + "mcopy -i " + ShellQuote(image) + " " + ShellQuote(filler) + " ::/FILLER.BIN")
                      .status,
                  0);
        ASSERT_EQ(FatFreeBytes(image), 0u);
    }
    const Bytes kept = BytesOf(ReadWholeFile(image));
    ASSERT_EQ(FsckProblems(image), "");
    Contents files = FatContents(image);
    ASSERT_EQ(files.erase(kUndoPath), 1u);
    const std::uint64_t undoBytes = FatChain(image, kUndoPath).size() * FatClusterBytes(TextOf(kept));

    Bytes dropped = kept;
    const DropRun whole = Drop(dropped);
    ASSERT_EQ(whole.error, "");
    EXPECT_EQ(whole.freed, undoBytes);
    WriteWhole(image, TextOf(dropped));
    EXPECT_EQ(FsckProblems(image), "");
    EXPECT_TRUE(FatContents(image) == files);
    EXPECT_EQ(FatListing(image).find("NTFSUNDO"), std::string::npos);
    ASSERT_GT(whole.writes, 6u);

    // Every run that ends the deletion leaves the volume byte for byte as the uncut one did
    // (the record goes to the same place with the same bytes), which fsck.fat and mtools
    // accepted above; they judge every 32nd cut themselves as well.
    CutVolume volume(kept, dropped);
    auto judge = [&](int run) {
        EXPECT_EQ(volume.Difference(), "");
        if (run % 32 != 0)
            return;
        WriteWhole(image, TextOf(volume.bytes));
        EXPECT_EQ(FsckProblems(image), "");
        EXPECT_TRUE(FatContents(image) == files) << "a file is not whole";
        EXPECT_EQ(FatListing(image).find("NTFSUNDO"), std::string::npos);
    };
    int finishedFromRecord = 0, runs = 0;
    for (const Fault fault : {Fault::kPowerCut, Fault::kEio, Fault::kDropped}) {
        // On the full volume only the place of the record differs: the other faults at every
        // eighth write there.
        const std::uint64_t step = fault == Fault::kPowerCut || !GetParam().full ? 1 : 8;
        for (std::uint64_t k = 1; k <= whole.writes; k += step) {
            SCOPED_TRACE(std::string(NameOf(fault)) + " at write " + std::to_string(k) + " of " +
                         std::to_string(whole.writes));
            volume.Restart(kept);
            const DropRun cut = volume.Run(fault, k);
            ++runs;
            if (cut.error.empty()) {
                // Only a write of the bytes a sector holds already (the boot record) may be lost unseen.
                EXPECT_EQ(volume.Difference(), "") << "a fault the run did not notice";
                continue;
            }
            if (fault == Fault::kPowerCut && k == whole.writes / 2) {
                // Half way: the way back is gone and nothing else takes the volume for what
                // it was; the command line finishes the deletion.
                const std::string half = TextOf(volume.bytes);
                WriteWhole(image, half);
                for (const char* command : {"undo --yes ", "convert --yes "}) {
                    const CliRun r = Cli(command + ShellQuote(image));
                    EXPECT_EQ(r.status, 1) << command;
                    EXPECT_NE(r.err.find(kDropWaitingText), std::string::npos) << command << r.err;
                    EXPECT_TRUE(ReadWholeFile(image) == half) << command << "wrote to the volume";
                }
                const CliRun again = Cli("drop-undo --yes " + ShellQuote(image));
                EXPECT_EQ(again.status, 0) << again.err;
                ++finishedFromRecord;
                volume.Reload(image);
                judge(0);
                continue;
            }
            const bool marked = std::memcmp(volume.bytes.data() + 15 * kSector, "QVXDMARK", 8) == 0;
            const DropRun second = volume.Run();
            ASSERT_EQ(second.error, "") << "the second run did not finish (cut: " << cut.error << ")";
            EXPECT_EQ(second.freed, undoBytes);
            finishedFromRecord += marked;
            judge(runs);
        }
    }
    EXPECT_GT(finishedFromRecord, 0);
    std::printf("[ %s ] %d cut runs over %llu writes, %d finished from the record, %.1f s\n", GetParam().name, runs,
                static_cast<unsigned long long>(whole.writes), finishedFromRecord,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    // A second run cut as well is finished by a third.
    if (GetParam().full)
        return;
    volume.Restart(kept);
    volume.Run(Fault::kPowerCut, whole.writes - 4);
    const Bytes cutOnce = volume.bytes;
    const DropRun second = volume.Run();
    ASSERT_EQ(second.error, "");
    for (std::uint64_t k = 1; k <= second.writes; ++k) {
        SCOPED_TRACE("second run cut at write " + std::to_string(k) + " of " + std::to_string(second.writes));
        volume.Restart(cutOnce);
        EXPECT_NE(volume.Run(Fault::kPowerCut, k).error, "");
        ASSERT_EQ(volume.Run().error, "");
        judge(++runs);
    }
}

INSTANTIATE_TEST_SUITE_P(Volumes, DropUndoCut,
                         ::testing::Values(Volume {"free room", false}, Volume {"no free cluster", true}),
                         [](const ::testing::TestParamInfo<Volume>& info) { return TestName(info.param.name); });

}  // namespace
