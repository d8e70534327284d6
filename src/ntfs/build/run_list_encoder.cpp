/*
 * Packs runs into a byte string one at a time, giving each length and each signed start distance
 * the fewest bytes that hold it. The start of the last run on disk carries over between calls, so
 * runs must be appended in stream order. Finish hands over the list and resets that state, so the
 * encoder can begin another.
 */
#include "ntfs/build/run_list_encoder.h"

namespace {

// Bytes of the shortest little-endian two's-complement form of `v`.
std::size_t SignedBytes(std::int64_t v)
{
    std::size_t n = 1;
    while (n < 8) {
        // One byte spans -128 to 127, so 127 takes one byte and 128 takes two.
        const std::int64_t low = -(std::int64_t {1} << (8 * n - 1));
        const std::int64_t high = (std::int64_t {1} << (8 * n - 1)) - 1;
        if (v >= low && v <= high)
            break;
        ++n;
    }
    return n;
}

// Lengths are unsigned but read as signed: keep the top bit of the last byte clear.
std::size_t LengthBytes(std::uint64_t v)
{
    return SignedBytes(static_cast<std::int64_t>(v));
}

void Put(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::size_t RunListEncoder::SizeOf(const NtfsRun& run) const
{
    const std::int64_t delta = static_cast<std::int64_t>(run.lcn) - previousLcn;
    return 1 + LengthBytes(run.clusters) + SignedBytes(delta);
}

void RunListEncoder::Append(const NtfsRun& run)
{
    const std::int64_t delta = static_cast<std::int64_t>(run.lcn) - previousLcn;
    const std::size_t lengthBytes = LengthBytes(run.clusters);
    const std::size_t offsetBytes = SignedBytes(delta);
    // Start size in the high four bits, length size in the low: a 3-byte start with a 1-byte
    // length gives 0x31.
    bytes.push_back(static_cast<std::uint8_t>(offsetBytes << 4 | lengthBytes));
    Put(bytes, run.clusters, lengthBytes);
    Put(bytes, static_cast<std::uint64_t>(delta), offsetBytes);
    previousLcn = static_cast<std::int64_t>(run.lcn);
}

void RunListEncoder::AppendSparse(std::uint64_t clusters)
{
    const std::size_t lengthBytes = LengthBytes(clusters);
    // High four bits of zero mean no start follows. previousLcn stays, so the next run counts from
    // the last one on disk.
    bytes.push_back(static_cast<std::uint8_t>(lengthBytes));
    Put(bytes, clusters, lengthBytes);
}

std::vector<std::uint8_t> RunListEncoder::Finish()
{
    std::vector<std::uint8_t> out = std::move(bytes);
    out.push_back(0);
    // A moved-from vector has no promised content; clear makes it empty.
    bytes.clear();
    previousLcn = 0;
    return out;
}

std::vector<std::uint8_t> EncodeRunList(std::span<const NtfsRun> runs)
{
    RunListEncoder encoder;
    for (const NtfsRun& run : runs)
        encoder.Append(run);
    return encoder.Finish();
}
