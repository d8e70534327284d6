#include "platform/uncached_read.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace {

// O_DIRECT wants buffers, offsets and lengths aligned to the logical block size; 4096 covers
// every device we meet, and the offsets of a 512-byte-sector device are checked per read.
constexpr std::size_t kAlignment = 4096;
constexpr std::size_t kBounceBytes = 1024 * 1024;

}  // namespace

void UncachedReader::FreeAligned::operator()(void* p) const
{
    std::free(p);
}

UncachedReader::UncachedReader(const VolumeHandle& volume_) : volume(volume_) {}

UncachedReader::~UncachedReader()
{
    if (directFd >= 0)
        ::close(directFd);
}

bool UncachedReader::OpenDirect()
{
    tried = true;
    if (volume.path.empty())
        return false;
    directFd = ::open(volume.path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (directFd < 0)
        return false;
    direct = true;
    return true;
}

bool UncachedReader::Read(void* buffer, std::size_t count, std::uint64_t offset)
{
    if (offset > volume.length || count > volume.length - offset) {
        errno = ENXIO;
        return false;
    }
    const std::uint64_t at = volume.offset + offset;
    if (!tried)
        OpenDirect();
    if (direct) {
        if (ReadDirect(buffer, count, at))
            return true;
        // EINVAL: the file system or the alignment does not allow O_DIRECT here. Anything
        // else is the medium's own answer.
        if (errno != EINVAL)
            return false;
        direct = false;
    }
    return ReadAfterDrop(buffer, count, at);
}

bool UncachedReader::ReadDirect(void* buffer, std::size_t count, std::uint64_t at)
{
    auto* out = static_cast<unsigned char*>(buffer);
    // A buffer the caller aligned is read into as it is: no copy through the bounce buffer.
    if (reinterpret_cast<std::uintptr_t>(out) % kAlignment == 0 && at % 512 == 0 && count % 512 == 0 && !bounceOnly) {
        if (ReadFully(directFd, out, count, at))
            return true;
        if (errno != EINVAL)
            return false;
        bounceOnly = true;  // the device wants a larger alignment than 512: the bounce buffer has it
    }
    // The bounce buffer only as large as the reads that need it (a sector, mostly: callers
    // with large reads align their buffers), up to a megabyte: it is held until the reader
    // goes, and counts at the peak of a run with many files.
    const std::size_t wanted = std::min(kBounceBytes, (count + 1024 + kAlignment - 1) / kAlignment * kAlignment);
    if (count > 0 && bounceBytes < wanted) {
        bounce.reset();
        bounceBytes = 0;
        bounce.reset(static_cast<unsigned char*>(std::aligned_alloc(kAlignment, wanted)));
        if (!bounce) {
            errno = EINVAL;  // as without O_DIRECT: the reads after a dropped cache need no buffer of ours
            return false;
        }
        bounceBytes = wanted;
    }
    while (count > 0) {
        // Widen the piece to aligned bounds and copy out the part asked for.
        const std::uint64_t start = at / 512 * 512;
        const std::size_t lead = static_cast<std::size_t>(at - start);
        const std::size_t piece = std::min(count, bounceBytes - lead);
        const std::size_t span = (lead + piece + 511) / 512 * 512;
        if (!ReadFully(directFd, bounce.get(), span, start))
            return false;
        std::memcpy(out, bounce.get() + lead, piece);
        out += piece;
        at += piece;
        count -= piece;
    }
    return true;
}

bool UncachedReader::ReadAfterDrop(void* buffer, std::size_t count, std::uint64_t at)
{
    if (!dropped) {
        // Write back what is dirty (failing if the medium refuses it), then forget the cache
        // so that the reads below come from the medium.
        if (::fsync(volume.fd) != 0)
            return false;
        if (volume.blockDevice)
            ::ioctl(volume.fd, BLKFLSBUF, 0);
        else
            ::posix_fadvise(volume.fd, 0, 0, POSIX_FADV_DONTNEED);
        dropped = true;
    }
    return ReadFully(volume.fd, buffer, count, at);
}
