/*
 * Gathers a stream in a 1 MiB buffer and sends it to the device run by run, each time the buffer
 * fills. run and runOffset mark where the next byte lands and survive between flushes, so a piece
 * may end inside a run and one flush may cross several runs. Finish must come last: nothing else
 * writes out a partly filled buffer.
 */
#include "ntfs/build/run_stream_writer.h"

#include <algorithm>

#include "core/failure.h"
#include "device/volume_device.h"
#include "device/write_failure.h"
#include "platform/crc64.h"

namespace {

// Large enough that a device sees few calls, small enough to stay a small part of memory.
constexpr std::size_t kPieceBytes = 1024 * 1024;

}  // namespace

void WriteProgress::Add(std::uint64_t bytes)
{
    done += bytes;
    // done is capped at total_, so the fraction stays at or below 1, and a zero total never
    // divides.
    if (sink_ && total_ > 0)
        sink_->SetFraction(static_cast<float>(static_cast<double>(std::min(done, total_)) / static_cast<double>(total_)));
}

RunStreamWriter::RunStreamWriter(CVolumeDevice& device_, const NtfsPlan& plan_, std::span<const NtfsRun> runs_,
                                 const char* what_, WriteProgress& progress_)
    : device(device_), plan(plan_), runs(runs_), what(what_), progress(progress_)
{
    pending.reserve(kPieceBytes);
}

void RunStreamWriter::Write(std::span<const std::uint8_t> bytes)
{
    while (!bytes.empty()) {
        // The buffer is flushed whenever it fills, so there is room here and take is at least 1.
        const std::size_t take = std::min(bytes.size(), kPieceBytes - pending.size());
        pending.insert(pending.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
        bytes = bytes.subspan(take);
        if (pending.size() == kPieceBytes)
            Flush();
    }
}

void RunStreamWriter::Fill(std::uint8_t value, std::uint64_t count)
{
    while (count > 0) {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, kPieceBytes - pending.size()));
        pending.insert(pending.end(), take, value);
        count -= take;
        if (pending.size() == kPieceBytes)
            Flush();
    }
}

void RunStreamWriter::Finish()
{
    // Full pieces hold whole clusters when the cluster size divides 1 MiB, so the buffer alone
    // tells the padding: 5000 bytes in 4096-byte clusters get 3192 zeros.
    const std::size_t slack = pending.size() % plan.clusterBytes;
    if (slack)
        pending.insert(pending.end(), plan.clusterBytes - slack, 0);
    Flush();
}

void RunStreamWriter::Flush()
{
    std::size_t at = 0;
    while (at < pending.size()) {
        if (run >= runs.size())
            ThrowFailure(std::string("The NTFS metadata (") + what + ") is longer than the room planned for it.");
        const NtfsRun& r = runs[run];
        const std::uint64_t runBytes = r.clusters * plan.clusterBytes;
        const std::uint64_t take = std::min<std::uint64_t>(runBytes - runOffset, pending.size() - at);
        // With 4096-byte clusters, lcn 10 and runOffset 8192 give sector 96.
        const std::uint64_t sector = (r.lcn * plan.clusterBytes + runOffset) / 512;
        const std::uint64_t sectors = take / 512;
        if (!device.WriteSectors(pending.data() + at, sector, sectors))
            ThrowWriteFailure(device, what, sector);
        plan.written.push_back({sector, sectors, Crc64Of(pending.data() + at, static_cast<std::size_t>(take))});
        progress.Add(take);
        at += static_cast<std::size_t>(take);
        runOffset += take;
        if (runOffset == runBytes) {
            ++run;
            runOffset = 0;
        }
    }
    pending.clear();
}
