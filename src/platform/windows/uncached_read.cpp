#include "platform/uncached_read.h"

#include <windows.h>
#include <winioctl.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/aligned_buffer.h"
#include "platform/sector_reads.h"
#include "platform/windows/system_text.h"

namespace {

// Unbuffered transfers must start, end and sit in memory on the device's sector size: 4096
// covers the sectors of every disk and of the volume behind an image file; a volume's own
// size is asked for, since its end need not fall on 4096.
constexpr std::size_t kFileAlignment = 4096;
constexpr std::size_t kBounceBytes = 1024 * 1024;

HANDLE HandleOf(int fd)
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

std::size_t SectorBytes(HANDLE h, bool device)
{
    if (!device)
        return kFileAlignment;
    DISK_GEOMETRY geometry {};
    DWORD returned = 0;
    if (::DeviceIoControl(h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned,
                          nullptr) &&
        geometry.BytesPerSector >= 512 && (geometry.BytesPerSector & (geometry.BytesPerSector - 1)) == 0)
        return geometry.BytesPerSector;
    return 512;
}

// One unbuffered read of whole sectors; at the end of an image file the system hands back
// fewer bytes, which is enough when they cover `needed`.
bool ReadSectors(HANDLE h, void* buffer, std::size_t span, std::uint64_t at, std::size_t needed)
{
    std::size_t done = 0;
    while (done < needed) {
        OVERLAPPED where {};
        const std::uint64_t offset = at + done;
        where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(span - done, std::size_t {1} << 30));
        if (!::ReadFile(h, static_cast<unsigned char*>(buffer) + done, ask, &got, &where))
            return FailWithLastError();
        if (got == 0 || got > ask) {
            errno = got == 0 ? ENXIO : EIO;
            return false;
        }
        done += got;
    }
    return true;
}

}  // namespace

void UncachedReader::FreeAligned::operator()(void* p) const
{
    ::FreeAligned(p);
}

UncachedReader::UncachedReader(const VolumeHandle& volume_) : volume(volume_) {}

UncachedReader::~UncachedReader()
{
    if (directFd >= 0)
        ::_close(directFd);
}

bool UncachedReader::OpenDirect()
{
    tried = true;
    if (volume.path.empty())
        return false;
    HANDLE h = ::CreateFileW(SystemPath(volume.path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_FLAG_WRITE_THROUGH, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FailWithLastError();
    directFd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_RDONLY);
    if (directFd < 0) {
        ::CloseHandle(h);
        return false;
    }
    sectorBytes = SectorBytes(h, volume.blockDevice);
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
    if (direct)
        return ReadDirect(buffer, count, at);
    return ReadAfterDrop(buffer, count, at);
}

bool UncachedReader::ReadDirect(void* buffer, std::size_t count, std::uint64_t at)
{
    HANDLE h = HandleOf(directFd);
    const std::size_t align = sectorBytes;
    // The bounce buffer only as large as the reads that need it (a sector, mostly: callers
    // with large reads align their buffers), up to a megabyte, in whole sectors.
    const std::size_t unit = std::max(align, kFileAlignment);
    const std::size_t wanted = std::min(kBounceBytes, (count + 2 * align + unit - 1) / unit * unit);
    if (count > 0 && bounceBytes < wanted) {
        bounce.reset();
        bounceBytes = 0;
        bounce.reset(static_cast<unsigned char*>(AllocateAligned(unit, wanted)));
        if (!bounce) {
            errno = ENOMEM;
            return false;
        }
        bounceBytes = wanted;
    }
    const SectorRead read = [h](void* into, std::size_t span, std::uint64_t from, std::size_t needed) {
        return ReadSectors(h, into, span, from, needed);
    };
    return ReadInSectors(read, buffer, count, at, align, bounce.get(), bounceBytes);
}

bool UncachedReader::ReadAfterDrop(void* buffer, std::size_t count, std::uint64_t at)
{
    // No second handle: what is dirty is written back, and the read goes through the cache.
    if (!dropped) {
        if (!::FlushFileBuffers(HandleOf(volume.fd)))
            return FailWithLastError();
        dropped = true;
    }
    return ReadFully(volume.fd, buffer, count, at);
}
