// Doubles for the wizard's outside world: a fixed set of volumes, an engine that converts
// nothing until told to, and message boxes that answer from a script and keep what they showed.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ui/main_frame.h"
#include "ui/wizard_services.h"

class FixedVolumes : public IVolumeSource {
public:
    explicit FixedVolumes(std::vector<VolumeInfo> volumes) : volumes(std::move(volumes)) {}
    std::vector<VolumeInfo> Enumerate() override
    {
        ++calls;
        if (onEnumerate)
            onEnumerate();
        return volumes;
    }
    std::vector<VolumeInfo> volumes;
    int calls = 0;
    std::function<void()> onEnumerate;
};

inline VolumeInfo Volume(const std::string& path, const std::string& label, const std::string& fs,
                         std::uint64_t total = 1ull << 30, std::uint64_t free = 1ull << 29, bool system = false)
{
    VolumeInfo v;
    v.path = path;
    v.label = label;
    v.fileSystem = fs;
    v.totalBytes = total;
    v.freeBytes = free;
    v.spaceKnown = true;
    v.systemVolume = system;
    return v;
}

// Converts nothing; Convert waits until Release() and then throws `failure` when set. Plan
// answers `plan`, or throws `planFailure` when set: as a refusal of the volume, or with
// `planNotRun` as a volume it could not read.
class GatedEngine : public IConversionEngine {
public:
    bool HoldsRunningExecutable(const std::string&) override { return holdsExecutable; }
    bool IsSystemVolume(const std::string&) override { return false; }
    LockResult LockVolume(const std::string& path, const std::optional<VolumeRange>&, const LockQuestion& ask) override
    {
        locked = true;
        lockedWhilePlanning = lockedWhilePlanning || planRunning;
        LockResult result;
        if (askQuestion && !ask("busy?")) {
            result.failure = LockFailure::kBusy;
            return result;
        }
        result.handle.fd = 1000;  // never used as a descriptor: Convert and Release are doubles too
        result.handle.path = path;
        return result;
    }
    LockResult OpenReadOnly(const std::string&, const std::optional<VolumeRange>&) override
    {
        ADD_FAILURE() << "the wizard never converts read-only";
        return {};
    }
    ConversionSummary Plan(const std::string&, IProgressInfor* sink) override
    {
        ++plans;
        if (!planFailure.empty() && planNotRun)
            throw PlanNotRun(planFailure);
        if (!planFailure.empty())
            ThrowFailure(planFailure);
        // A long scan: it reports until its caller stops it through the progress (or 10 s pass).
        if (planSpins) {
            planRunning = true;
            try {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (std::chrono::steady_clock::now() < end) {
                    sink->SetFraction(0.1f);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            } catch (...) {
                planStopped = true;
                planRunning = false;
                throw;
            }
            planRunning = false;
        }
        return plan;
    }
    ConversionSummary Convert(const VolumeHandle&, IProgressInfor* sink, ConversionOptions options) override
    {
        converted = true;
        if (!refusal.empty())
            ThrowFailure(refusal);
        const bool keepUndo = options.keepUndo;
        keptUndo = keepUndo;
        ConversionSummary summary = plan;
        summary.warnings = warnings;
        if (!options.confirm(summary))
            ThrowFailure(kCancelledMessage);
        sink->SetText("Converting...");
        sink->SetFraction(0.5f);
        std::unique_lock<std::mutex> hold(lock);
        {
            entered = true;
            changed.notify_all();
        }
        changed.wait(hold, [this] { return released; });
        if (!failure.empty())
            ThrowFailure(failure);
        ConversionSummary done = summary;
        done.damaged = damaged;
        done.keepsUndo = keepUndo;
        return done;
    }
    // The undo asks, reports half way and waits for Release() like a conversion; dropping the
    // undo file gives back `undoBytes`.
    void Undo(const VolumeHandle&, IProgressInfor* sink, const UndoOptions& options) override
    {
        UndoSummary summary;
        summary.undoFileBytes = plan.undoBytes;
        if (options.confirm && !options.confirm(summary))
            ThrowFailure("The undo was cancelled; nothing was written.");
        undone = true;
        sink->SetFraction(0.5f);
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return released; });
        if (!failure.empty())
            ThrowFailure(failure);
    }
    std::uint64_t DropUndo(const VolumeHandle&) override
    {
        dropped = true;
        return plan.undoBytes;
    }
    void ReleaseVolume(VolumeHandle& h) override
    {
        releasedHandle = true;
        h = VolumeHandle {};
    }
    void Release()
    {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [this] { return entered; });
    }

    bool holdsExecutable = false;
    bool askQuestion = false;
    std::vector<std::string> warnings;  // what the planned conversion warns of
    std::string failure;
    std::string refusal;  // thrown by Convert before it asks, as a refusal found by its plan
    std::vector<std::string> damaged;  // files the finished conversion reports as damaged
    ConversionSummary plan = [] {
        ConversionSummary s;
        s.undoBytes = 13'000'000;
        return s;
    }();
    std::string planFailure;
    bool planNotRun = false;
    bool planSpins = false;
    std::atomic<int> plans {0};
    std::atomic<bool> planRunning {false}, planStopped {false}, lockedWhilePlanning {false};
    std::atomic<bool> locked {false}, converted {false}, releasedHandle {false}, keptUndo {false};
    std::atomic<bool> undone {false}, dropped {false};

private:
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

// Message boxes that answer `answer` and keep every text shown.
struct MessageLog {
    std::vector<QString> texts;
    std::vector<QMessageBox::Icon> icons;
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    bool browserStarts = true;  // what opening a web page answers
};

inline WizardServices TestServices(std::shared_ptr<IVolumeSource> volumes, std::shared_ptr<IConversionEngine> engine,
                                   std::shared_ptr<MessageLog> log, std::shared_ptr<std::vector<QUrl>> urls = nullptr)
{
    WizardServices s;
    s.volumes = std::move(volumes);
    s.engine = std::move(engine);
    s.messageBox = [log](QWidget*, const QString& text, QMessageBox::StandardButtons buttons, QMessageBox::Icon icon) {
        log->texts.push_back(text);
        log->icons.push_back(icon);
        return buttons.testFlag(log->answer) ? log->answer : QMessageBox::Ok;
    };
    s.openUrl = [urls, log](const QUrl& url) {
        if (urls)
            urls->push_back(url);
        return log->browserStarts;
    };
    return s;
}

// Runs the event loop until `done` holds or `ms` pass.
inline bool ProcessUntil(const std::function<bool()>& done, int ms = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

inline void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}
