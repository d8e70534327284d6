/*
 * Runs RunConversionSession against a scripted engine, so the order of a conversion session is
 * tested without a disk. A test sets the engine's answers first, runs the session once, then
 * compares the engine's log and the returned SessionOutcome. The engine and the caller's `taken`
 * hook write into the same vector, so one comparison also proves where the hook falls between the
 * engine's calls. Failures are read from outcome.failure: an exception from the engine or a
 * callback must not leave the session.
 */
#include "convert/face/operations.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Records every call in order; each check and the lock answer what the test sets, and Convert
// runs `convert` (which may throw) on the options it was given.
class ScriptedEngine : public IConversionEngine {
public:
    bool HoldsRunningExecutable(const std::string& path) override
    {
        calls.push_back("self " + path);
        return holdsExecutable;
    }
    bool IsSystemVolume(const std::string& path) override
    {
        calls.push_back("system " + path);
        return systemVolume;
    }
    // The offset enters the log only when a range was given: "lock /dev/vol 2048" against plain
    // "lock /dev/vol". The question is put before the scripted result is built, and its answer is
    // only recorded; lockFailure alone decides the outcome.
    LockResult LockVolume(const std::string& path, const std::optional<VolumeRange>& range,
                          const LockQuestion& ask) override
    {
        calls.push_back("lock " + path + (range ? " " + std::to_string(range->offset) : ""));
        if (ask)
            answered = ask("busy?");
        return Take(path);
    }
    LockResult OpenReadOnly(const std::string& path, const std::optional<VolumeRange>&) override
    {
        calls.push_back("read-only " + path);
        return Take(path);
    }
    // Plan, Undo and DropUndo are there for the interface. No expected list contains their
    // entries, so a session that called one would fail the exact comparisons.
    ConversionSummary Plan(const std::string&, IProgressInfor*) override
    {
        calls.push_back("plan");
        return {};
    }
    ConversionSummary Convert(const VolumeHandle& handle, IProgressInfor* sink, ConversionOptions options) override
    {
        // Options and mistakes become suffixes of one entry: keepUndo gives "convert undo", while
        // another handle or sink adds a "wrong-" word that no expected list has. It is logged
        // before anything below can throw, so a failed conversion still shows up.
        calls.push_back(std::string("convert") + (options.dryRun ? " dry" : "") + (options.keepUndo ? " undo" : "") +
                        (handle.fd == kFd ? "" : " wrong-handle") + (sink == &sinkSeen ? "" : " wrong-sink"));
        ConversionSummary summary;
        // A marker value: the same 7 must reach the confirm callback and the session's outcome.
        summary.files = 7;
        if (options.confirm && !options.confirm(summary))
            ThrowFailure("cancelled");
        // Calling an empty std::function would itself throw, so a test that scripts nothing must
        // skip this.
        if (convert)
            convert();
        return summary;
    }
    void Undo(const VolumeHandle&, IProgressInfor*, const UndoOptions&) override { calls.push_back("undo"); }
    std::uint64_t DropUndo(const VolumeHandle&) override
    {
        calls.push_back("drop-undo");
        return 0;
    }
    void ReleaseVolume(VolumeHandle& handle) override
    {
        // The descriptor has to be compared before the next statement replaces the handle.
        calls.push_back(handle.fd == kFd ? "release" : "release wrong-handle");
        handle = VolumeHandle {};
    }

    static constexpr int kFd = 1000;  // never used as a descriptor: everything here is a double
    bool holdsExecutable = false, systemVolume = false;
    LockFailure lockFailure = LockFailure::kNone;
    int lockError = 0;
    bool answered = false;
    std::function<void()> convert;
    std::vector<std::string> calls;
    // Its address is its identity: Convert compares the sink it receives with this member, so a
    // request must point at the same engine object that runs it.
    struct : IProgressInfor {
        void SetFraction(float) override {}
        void SetText(const std::string&) override {}
    } sinkSeen;

private:
    // Shared by the lock and the read-only open, so one scripted failure serves both. The handle
    // is filled only on success; on failure the caller gets a default one with the reason and
    // error number.
    LockResult Take(const std::string& path)
    {
        LockResult result;
        result.failure = lockFailure;
        result.error = lockError;
        if (lockFailure == LockFailure::kNone) {
            result.handle.fd = kFd;
            result.handle.path = path;
        }
        return result;
    }
};

// A request that agrees to the lock question and has no confirm, range, dry run or undo set.
// `calls` is captured by reference and must outlive the request; the tests pass the engine's own
// log so that "taken" lands among its entries.
SessionRequest Request(ScriptedEngine& engine, std::vector<std::string>& calls)
{
    SessionRequest request;
    request.path = "/dev/vol";
    request.sink = &engine.sinkSeen;
    request.ask = [](const std::string&) { return true; };
    request.taken = [&calls] { calls.push_back("taken"); };
    return request;
}

TEST(ConversionSession, ChecksTakesConvertsAndReleasesInOneOrder)
{
    ScriptedEngine engine;
    SessionRequest request = Request(engine, engine.calls);
    request.keepUndo = true;
    request.range = VolumeRange {2048, 4096};
    bool confirmed = false;
    // Stores the result and returns it: a summary without the 7 files would also decline the
    // conversion.
    request.confirm = [&confirmed](const ConversionSummary& s) { return confirmed = s.files == 7; };
    const SessionOutcome outcome = RunConversionSession(engine, request);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(outcome.summary.files, 7u);
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(engine.answered);
    EXPECT_EQ(engine.calls, (std::vector<std::string> {"self /dev/vol", "system /dev/vol", "lock /dev/vol 2048", "taken",
                                                       "convert undo", "release"}));
}

// A dry run writes nothing: no program running from the volume is in its way, it opens the
// volume read-only and asks nothing; the system volume is still refused.
TEST(ConversionSession, ADryRunOpensReadOnlyAndAsksNothing)
{
    ScriptedEngine engine;
    // Would refuse a real run; here it must not matter, and "self" must be missing from the log.
    engine.holdsExecutable = true;
    SessionRequest request = Request(engine, engine.calls);
    request.dryRun = true;
    request.ask = [](const std::string&) -> bool { throw std::logic_error("a dry run asked"); };
    const SessionOutcome outcome = RunConversionSession(engine, request);
    EXPECT_FALSE(outcome.failure);
    EXPECT_EQ(engine.calls,
              (std::vector<std::string> {"system /dev/vol", "read-only /dev/vol", "taken", "convert dry", "release"}));

    ScriptedEngine system;
    system.systemVolume = true;
    // Replaces the whole request, so the sink and hook belong to the new engine, and dryRun has to
    // be set again.
    request = Request(system, system.calls);
    request.dryRun = true;
    const SessionOutcome refused = RunConversionSession(system, request);
    ASSERT_TRUE(refused.failure);
    EXPECT_EQ(system.calls, (std::vector<std::string> {"system /dev/vol"}));
}

// Each refusal before the volume is taken: what was called, the text, and the lock's reason.
TEST(ConversionSession, ARefusedVolumeIsNeverTakenAndSaysWhy)
{
    struct Case {
        bool self, system;
        LockFailure lock;
        std::vector<std::string> calls;
        std::string text;
    };
    // Both lock failures share this text; only lockFailure and lockError tell them apart.
    const std::string openFailed = "Opening the volume '/dev/vol' is failed, \nplease try to close the programs that is "
                                   "running on this volume.";
    // The first row sets both flags, yet expects only "self": that check comes first and ends the
    // session. No row expects "taken" or "release", since nothing was acquired.
    const std::vector<Case> cases = {
        {true, true, LockFailure::kNone, {"self /dev/vol"},
         "The program self is running on the volume '/dev/vol' which will be converted,\nplease put Quorvex installs to "
         "other volume and try again."},
        {false, true, LockFailure::kNone, {"self /dev/vol", "system /dev/vol"},
         "The volume '/dev/vol' holds the running system; it is never converted."},
        {false, false, LockFailure::kBusy, {"self /dev/vol", "system /dev/vol", "lock /dev/vol"}, openFailed},
        {false, false, LockFailure::kOpenFailed, {"self /dev/vol", "system /dev/vol", "lock /dev/vol"}, openFailed},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        engine.holdsExecutable = c.self;
        engine.systemVolume = c.system;
        engine.lockFailure = c.lock;
        // Set for every row, but the first two never reach the lock, so their outcome must still
        // report 0.
        engine.lockError = 13;
        const SessionOutcome outcome = RunConversionSession(engine, Request(engine, engine.calls));
        ASSERT_TRUE(outcome.failure) << c.text;
        EXPECT_EQ(outcome.failure->message, c.text);
        EXPECT_EQ(engine.calls, c.calls) << c.text;
        EXPECT_EQ(outcome.lockFailure, c.lock);
        EXPECT_EQ(outcome.lockError, c.lock == LockFailure::kNone ? 0 : 13);
    }
}

// Whatever the conversion throws comes back as the failure, and the volume is released.
TEST(ConversionSession, EveryExceptionBecomesTheFailureAndTheVolumeIsReleased)
{
    const std::string longText(300, 'x');
    struct Case {
        std::function<void()> thrower;
        std::string text;
    };
    // The 300-character text must come back cut to 260, and the thrown int is no std::exception,
    // so it needs the general message. Keep the system call first: cases[0] is used again below.
    const std::vector<Case> cases = {
        {[] { throw SimpleException::SystemCall("write", 5); }, "write"},
        {[] { throw std::bad_alloc(); }, "Out of memory. Please increase the RAM of your computer and try again."},
        {[&longText] { throw std::runtime_error(longText); }, std::string(260, 'x')},
        {[] { throw 42; }, "The conversion stopped on an unexpected error."},
    };
    for (const Case& c : cases) {
        ScriptedEngine engine;
        engine.convert = c.thrower;
        const SessionOutcome outcome = RunConversionSession(engine, Request(engine, engine.calls));
        ASSERT_TRUE(outcome.failure) << c.text;
        EXPECT_EQ(outcome.failure->message, c.text);
        EXPECT_EQ(outcome.lockFailure, LockFailure::kNone);
        EXPECT_EQ(engine.calls.back(), "release") << c.text;
    }
    // A system call's failure keeps its kind and error number.
    ScriptedEngine engine;
    engine.convert = cases[0].thrower;
    const SessionOutcome outcome = RunConversionSession(engine, Request(engine, engine.calls));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->cause, FailureCause::kSystemCall);
    EXPECT_EQ(outcome.failure->code, 5);

    // A question that throws, and a hook that throws, still give the volume back.
    ScriptedEngine declined;
    SessionRequest request = Request(declined, declined.calls);
    // The engine calls confirm inside Convert, so this throws with the volume already held.
    request.confirm = [](const ConversionSummary&) -> bool { throw std::bad_alloc(); };
    EXPECT_TRUE(RunConversionSession(declined, request).failure);
    EXPECT_EQ(declined.calls.back(), "release");
    ScriptedEngine hooked;
    request = Request(hooked, hooked.calls);
    // Throws between the lock and the conversion. It replaces the logging hook, so the expected
    // list goes from "lock" straight to "release", with neither "taken" nor "convert".
    request.taken = [] { throw std::runtime_error("hook"); };
    const SessionOutcome stopped = RunConversionSession(hooked, request);
    ASSERT_TRUE(stopped.failure);
    EXPECT_EQ(stopped.failure->message, "hook");
    EXPECT_EQ(hooked.calls, (std::vector<std::string> {"self /dev/vol", "system /dev/vol", "lock /dev/vol", "release"}));
}

}  // namespace
