#include "platform/uncached_read.h"

#include <windows.h>
#include <winioctl.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/aligned_buffer.h"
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
    auto* out = static_cast<unsigned char*>(buffer);
    const std::size_t align = sectorBytes;
    // A buffer the caller aligned is read into as it is: no copy through the bounce buffer.
    if (reinterpret_cast<std::uintptr_t>(out) % std::max(align, AlignedBuffer::kAlignment) == 0 && at % align == 0 &&
        count % align == 0 && !bounceOnly)
        return ReadSectors(h, out, count, at, count);
    const std::size_t wanted =
        std::min(kBounceBytes, (count + 2 * align + kFileAlignment - 1) / kFileAlignment * kFileAlignment);
    if (count > 0 && bounceBytes < wanted) {
        bounce.reset();
        bounceBytes = 0;
        bounce.reset(static_cast<unsigned char*>(AllocateAligned(std::max(align, kFileAlignment), wanted)));
        if (!bounce) {
            errno = ENOMEM;
            return false;
        }
        bounceBytes = wanted;
    }
    while (count > 0) {
        // Widen the piece to sector bounds and copy out the part asked for.
        const std::uint64_t start = at / align * align;
        const std::size_t lead = static_cast<std::size_t>(at - start);
        const std::size_t piece = std::min(count, bounceBytes - align - lead);
        const std::size_t span = (lead + piece + align - 1) / align * align;
        if (!ReadSectors(h, bounce.get(), span, start, lead + piece))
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
    // No second handle: what is dirty is written back, and the read goes through the cache.
    if (!dropped) {
        if (!::FlushFileBuffers(HandleOf(volume.fd)))
            return FailWithLastError();
        dropped = true;
    }
    return ReadFully(volume.fd, buffer, count, at);
}
