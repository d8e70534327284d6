// Every operation of the engine's face gives the volume back however it ends: the real taking
// and releasing of a small image file, around an engine whose work (the conversion, the undo,
// dropping the undo file) is a double that succeeds, declines or throws.
#include "convert/face/operations.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/conversion_engine.h"
#include "convert/face/failure_texts.h"
#include "support/temp_dir.h"

namespace {

// Whether a conversion could take the volume at `path` now: the lock of another run is free.
bool Free(const std::string& path)
{
    LockResult lock = TryLockVolume(path, std::nullopt, VolumeAccess::kReadWrite, nullptr, 0);
    const bool taken = lock.handle.IsOpen();
    ReleaseVolume(lock.handle);
    return taken;
}

// A small file to take at `path`: nothing on it is read.
bool MakeImage(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::fclose(f);
    return ::truncate(path.c_str(), 1 << 20) == 0;
}

// The real checks, taking and releasing; the work on the taken volume runs `inside`.
class InsideEngine : public CVolumeEngineBase {
public:
    bool HoldsRunningExecutable(const std::string&) override { return self; }
    bool IsSystemVolume(const std::string&) override { return system; }
    ConversionSummary Convert(const VolumeHandle& handle, IProgressInfor*, ConversionOptions options) override
    {
        Inside(handle);
        if (!options.dryRun && options.confirm && !options.confirm(ConversionSummary {}))
            ThrowFailure(kCancelledMessage);
        return {};
    }
    void Undo(const VolumeHandle& handle, IProgressInfor*, const UndoOptions& options) override
    {
        Inside(handle);
        if (!options.dryRun && options.confirm && !options.confirm(UndoSummary {}))
            ThrowFailure("The undo was cancelled; nothing was written.");
    }
    std::uint64_t DropUndo(const VolumeHandle& handle) override
    {
        Inside(handle);
        return 4096;
    }

    bool self = false, system = false;
    std::function<void()> inside;
    int ran = 0;
    bool heldWhileRunning = true;

private:
    void Inside(const VolumeHandle& handle)
    {
        ++ran;
        // While the work runs the volume is held: no other run could take it.
        heldWhileRunning = heldWhileRunning && handle.IsOpen() && !Free(handle.path);
        if (inside)
            inside();
    }
};

enum class Op { kConvert, kDryRun, kPlan, kUndo, kUndoDryRun, kDropUndo };

const char* Name(Op op)
{
    constexpr const char* kNames[] = {"convert", "convert --dry-run", "plan", "undo", "undo --dry-run", "drop-undo"};
    return kNames[static_cast<int>(op)];
}

bool Writes(Op op)
{
    return op == Op::kConvert || op == Op::kUndo || op == Op::kDropUndo;
}

// Runs `op` through the face; the failure it hands back.
std::optional<SimpleException> RunOp(Op op, InsideEngine& engine, const std::string& path, bool decline)
{
    CVolumeOperations face(engine);
    auto no = [decline](const auto&) { return !decline; };
    switch (op) {
    case Op::kConvert:
    case Op::kDryRun: {
        SessionRequest request;
        request.path = path;
        request.dryRun = op == Op::kDryRun;
        request.confirm = no;
        return face.Convert(request).failure;
    }
    case Op::kPlan:
        return face.Plan(path, nullptr).failure;
    case Op::kUndo:
    case Op::kUndoDryRun:
    case Op::kDropUndo: {
        UndoSessionRequest request;
        request.path = path;
        request.dryRun = op == Op::kUndoDryRun;
        request.confirm = no;
        return op == Op::kDropUndo ? face.DropUndo(request).failure : face.Undo(request).failure;
    }
    }
    return std::nullopt;
}

TEST(VolumeOperations, EveryOperationGivesTheVolumeBackHoweverItEnds)
{
    const TempDir dir("face");
    const std::string path = dir.path + "/volume.img";
    ASSERT_TRUE(MakeImage(path));
    struct Case {
        const char* what;
        bool self, system, decline;
        std::function<void()> inside;
        std::optional<FailureCause> cause;  // for every operation that reaches the work
        std::string text;
    };
    const std::vector<Case> cases = {
        {"succeeds", false, false, false, nullptr, std::nullopt, ""},
        {"the user says no", false, false, true, nullptr, FailureCause::kCancelled, ""},
        {"refuses", false, false, false, [] { ThrowFailure("This volume is refused."); }, FailureCause::kRefused,
         "This volume is refused."},
        {"a system call fails", false, false, false, [] { throw SimpleException::SystemCall("pwrite", 5); },
         FailureCause::kSystemCall, "pwrite"},
        {"memory runs out", false, false, false, [] { throw std::bad_alloc(); }, FailureCause::kOutOfMemory,
         kOutOfMemoryText},
        {"another library throws", false, false, false, [] { throw std::runtime_error("broken"); },
         FailureCause::kUnexpected, "broken"},
        {"runs from the volume", true, false, false, nullptr, std::nullopt, ""},
        {"is the system volume", false, true, false, nullptr, FailureCause::kSystemVolume,
         "The volume '" + path + "' holds the running system; it is never converted."},
    };
    for (const Case& c : cases) {
        for (Op op : {Op::kConvert, Op::kDryRun, Op::kPlan, Op::kUndo, Op::kUndoDryRun, Op::kDropUndo}) {
            SCOPED_TRACE(std::string(Name(op)) + ", " + c.what);
            InsideEngine engine;
            engine.self = c.self;
            engine.system = c.system;
            engine.inside = c.inside;
            const std::optional<SimpleException> failure = RunOp(op, engine, path, c.decline);
            EXPECT_TRUE(Free(path)) << "the volume was not given back";

            // What each case must end with: refusals before the volume is taken never reach
            // the work; running from the volume stops only what writes; no question is asked
            // of a run that writes nothing or of dropping the undo file.
            std::optional<FailureCause> cause = c.cause;
            if (c.self && Writes(op))
                cause = FailureCause::kRunningExecutable;
            if (c.decline && (!Writes(op) || op == Op::kDropUndo))
                cause = std::nullopt;
            ASSERT_EQ(failure.has_value(), cause.has_value());
            if (failure) {
                EXPECT_EQ(failure->cause, *cause);
                if (!c.text.empty()) {
                    EXPECT_EQ(failure->message, c.text);
                }
            }
            const bool refusedBeforeTaking = c.system || (c.self && Writes(op));
            EXPECT_EQ(engine.ran, refusedBeforeTaking ? 0 : 1);
            EXPECT_TRUE(engine.heldWhileRunning);
        }
    }
}

// A volume another run holds is not taken, and every operation says so by the same cause.
TEST(VolumeOperations, AVolumeHeldByAnotherRunIsNotTaken)
{
    const TempDir dir("face");
    const std::string path = dir.path + "/volume.img";
    ASSERT_TRUE(MakeImage(path));
    LockResult other = TryLockVolume(path, std::nullopt, VolumeAccess::kReadWrite, nullptr, 0);
    ASSERT_TRUE(other.handle.IsOpen());
    for (Op op : {Op::kConvert, Op::kDryRun, Op::kUndo, Op::kUndoDryRun, Op::kDropUndo}) {
        SCOPED_TRACE(Name(op));
        InsideEngine engine;
        const std::optional<SimpleException> failure = RunOp(op, engine, path, false);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->cause, FailureCause::kVolumeInUse);
        EXPECT_TRUE(NotTaken(*failure));
        EXPECT_EQ(engine.ran, 0);
        EXPECT_EQ(FailureText(*failure, path, Wording::kCommandLine),
                  "quorvex-cli: the volume '" + path + "' is in use by another conversion; try again when it "
                  "has finished.");
    }
    ReleaseVolume(other.handle);
    EXPECT_TRUE(Free(path));
}

}  // namespace
