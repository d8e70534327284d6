/*
 * Builds a zip archive front to back through one descriptor: Create opens it, each Add appends an
 * entry, and Close appends the central directory from the records that Add kept in `entries`.
 * `position` marks the end of the accepted bytes and is where the next Append writes. The one
 * write behind it is Add's patch of the CRC and sizes in the local header, known only after the
 * data has been deflated. A failed Add moves `position` back, so a later Add or Close carries on
 * from there.
 */
#include "report/zip_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <memory>

#include "platform/le.h"
#include "report/zip_layout.h"

namespace {

constexpr int kLevel = 8;
constexpr std::size_t kChunk = 64 * 1024;

// Local time as DOS date and time; times before 1980 become 1980-01-01 00:00.
void DosTime(std::time_t t, std::uint16_t& date, std::uint16_t& time)
{
    std::tm tm {};
    if (!::localtime_r(&t, &tm) || tm.tm_year < 80) {
        // Month 1 in bits 5 to 8 and day 1 in bits 0 to 4, with year 0 meaning 1980.
        date = 1 << 5 | 1;
        time = 0;
        return;
    }
    // The year has seven bits, so anything after 2107 is held at 127 instead of spilling out of
    // the field.
    int year = std::min(tm.tm_year - 80, 127);
    // For 2024-03-15 this is 44 << 9 | 3 << 5 | 15 = 22639.
    date = static_cast<std::uint16_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    // Seconds are halved to fit five bits: 13:45:31 stores 15 and reads back as 13:45:30.
    time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
}

bool IsAscii(const std::string& s)
{
    // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
    // and pass the test.
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

struct FileCloser {
    int fd;
    ~FileCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace

ZipWriter::~ZipWriter()
{
    // The result of Close is lost here, so a caller who must know that the archive is complete
    // calls Close itself.
    if (fd >= 0)
        Close();
}

bool ZipWriter::Create(const std::string& path)
{
    ::unlink(path.c_str());
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Close leaves both of these as they were, so resetting them here lets one object write a
    // second archive.
    position = 0;
    entries.clear();
    return fd >= 0;
}

bool ZipWriter::WriteAt(std::uint64_t offset, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    // pwrite may take only part of the data, so the loop goes on with the rest. A return of 0
    // counts as failure, or the loop might never end.
    while (size > 0) {
        ssize_t n = ::pwrite(fd, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ZipWriter::Append(const void* data, std::size_t size)
{
    if (!WriteAt(position, data, size))
        return false;
    // Moves only after the whole block is written; bytes of a partial write lie past `position`
    // and are not counted.
    position += size;
    return true;
}

bool ZipWriter::Add(const std::string& entryName, const std::string& filePath)
{
    if (fd < 0 || entryName.empty() || entryName.size() > 0xFFFF)
        return false;
    FileCloser in {::open(filePath.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    // The size test refuses a large file early. The file may still grow while it is read, so the
    // real counts are tested again after the loop.
    if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) >= std::numeric_limits<std::uint32_t>::max())
        return false;

    const std::uint64_t start = position;
    Entry e {};
    e.name = entryName;
    e.flags = IsAscii(entryName) ? 0 : zip::kFlagUtf8Name;
    DosTime(st.st_mtime, e.date, e.time);
    e.mtime = static_cast<std::uint32_t>(st.st_mtime);
    e.mode = st.st_mode & 0777;
    e.offset = static_cast<std::uint32_t>(start);
    // The offset stored above is only meaningful below this limit. Nothing has been written yet,
    // so there is nothing to undo.
    if (start >= std::numeric_limits<std::uint32_t>::max())
        return false;

    // Local header; the CRC and sizes are filled in once the data is written.
    unsigned char header[zip::local::kSize + zip::timestamp::kLocalSize] = {};
    ByteWriter h(header, sizeof header);
    h.u32(zip::local::kSignatureOff, zip::local::kSignature);
    h.u16(zip::local::kVersionOff, zip::kVersionNeeded);
    h.u16(zip::local::kFlagsOff, e.flags);
    h.u16(zip::local::kMethodOff, zip::kMethodDeflate);
    h.u16(zip::local::kTimeOff, e.time);
    h.u16(zip::local::kDateOff, e.date);
    h.u16(zip::local::kNameLengthOff, static_cast<std::uint16_t>(entryName.size()));
    h.u16(zip::local::kExtraLengthOff, zip::timestamp::kLocalSize);
    ByteWriter x(header + zip::local::kSize, zip::timestamp::kLocalSize);
    x.u16(0, zip::timestamp::kId);
    // The length leaves out the four bytes of the id and of the length itself.
    x.u16(2, zip::timestamp::kLocalSize - 4);
    x.u8(4, zip::timestamp::kHasMtime | zip::timestamp::kHasAtime);
    x.u32(5, e.mtime);
    x.u32(9, static_cast<std::uint32_t>(st.st_atime));

    // Undoes a partly written entry. `entries` needs no undoing, as the record is added only after
    // the last step has succeeded.
    auto fail = [&] {
        position = start;
        (void)!::ftruncate(fd, static_cast<off_t>(start));
        return false;
    };
    // A header that did not fit its buffer is our own fault; no archive gets a half-written one.
    if (h.Overrun() || x.Overrun() || !Append(header, zip::local::kSize) || !Append(entryName.data(), entryName.size()) ||
        !Append(header + zip::local::kSize, zip::timestamp::kLocalSize))
        return fail();

    z_stream z {};
    // Negative window bits select raw deflate, without the zlib header and checksum; the zip
    // headers carry the CRC instead.
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return fail();
    // Owns only zlib's inner state, not `z` itself, which is on the stack: deflateEnd runs on
    // every return from here on.
    std::unique_ptr<z_stream, int (*)(z_stream*)> stream(&z, deflateEnd);
    auto inBuffer = std::make_unique<unsigned char[]>(kChunk);
    auto outBuffer = std::make_unique<unsigned char[]>(kChunk);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t size = 0, compressed = 0;
    int flush = Z_NO_FLUSH;
    // The end of the file takes a pass of its own with n == 0, which flushes the stream. With full
    // reads, 150000 bytes take four passes: 65536, 65536, 18928 and 0. An empty file takes just
    // the last one and still gets a valid deflate stream.
    while (flush != Z_FINISH) {
        ssize_t n = ::read(in.fd, inBuffer.get(), kChunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail();
        flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
        crc = crc32(crc, inBuffer.get(), static_cast<uInt>(n));
        size += static_cast<std::uint64_t>(n);
        z.next_in = inBuffer.get();
        z.avail_in = static_cast<uInt>(n);
        // A full output buffer may mean that more is waiting, so deflate is called again until it
        // leaves room. If the output ended exactly at the buffer's end, the extra call yields
        // nothing and may return Z_BUF_ERROR, which is harmless; hence only Z_STREAM_ERROR is
        // tested.
        do {
            z.next_out = outBuffer.get();
            z.avail_out = kChunk;
            if (deflate(&z, flush) == Z_STREAM_ERROR)
                return fail();
            std::size_t produced = kChunk - z.avail_out;
            if (!Append(outBuffer.get(), produced))
                return fail();
            compressed += produced;
        } while (z.avail_out == 0);
    }
    if (size >= std::numeric_limits<std::uint32_t>::max() || compressed >= std::numeric_limits<std::uint32_t>::max())
        return fail();
    e.crc = static_cast<std::uint32_t>(crc);
    e.size = static_cast<std::uint32_t>(size);
    e.compressed = static_cast<std::uint32_t>(compressed);

    unsigned char sizes[12];
    ByteWriter s(sizes, sizeof sizes);
    s.u32(0, e.crc);
    s.u32(4, e.compressed);
    s.u32(8, e.size);
    // The three values go out as one 12-byte write, which is right only while these fields are
    // adjacent and in this order.
    static_assert(zip::local::kCompressedOff == zip::local::kCrcOff + 4 && zip::local::kSizeOff == zip::local::kCrcOff + 8);
    if (s.Overrun() || !WriteAt(start + zip::local::kCrcOff, sizes, sizeof sizes))
        return fail();
    entries.push_back(std::move(e));
    return true;
}

bool ZipWriter::Close()
{
    if (fd < 0)
        return false;
    bool ok = true;
    // Taken before the first record, since each Append moves `position`; the directory's size is
    // the difference at the end.
    const std::uint64_t centralStart = position;
    for (const Entry& e : entries) {
        unsigned char record[zip::central::kSize + zip::timestamp::kCentralSize] = {};
        ByteWriter c(record, sizeof record);
        c.u32(zip::central::kSignatureOff, zip::central::kSignature);
        c.u16(zip::central::kMadeByOff, zip::kVersionMadeBy);
        c.u16(zip::central::kVersionOff, zip::kVersionNeeded);
        c.u16(zip::central::kFlagsOff, e.flags);
        c.u16(zip::central::kMethodOff, zip::kMethodDeflate);
        c.u16(zip::central::kTimeOff, e.time);
        c.u16(zip::central::kDateOff, e.date);
        c.u32(zip::central::kCrcOff, e.crc);
        c.u32(zip::central::kCompressedOff, e.compressed);
        c.u32(zip::central::kSizeOff, e.size);
        c.u16(zip::central::kNameLengthOff, static_cast<std::uint16_t>(e.name.size()));
        c.u16(zip::central::kExtraLengthOff, zip::timestamp::kCentralSize);
        // The upper half holds the Unix file type and permissions: mode 0644 gives 0x81A4 << 16.
        c.u32(zip::central::kExternalAttrOff, (S_IFREG | e.mode) << 16);
        c.u32(zip::central::kLocalOffsetOff, e.offset);
        ByteWriter x(record + zip::central::kSize, zip::timestamp::kCentralSize);
        x.u16(0, zip::timestamp::kId);
        x.u16(2, zip::timestamp::kCentralSize - 4);
        // The flags describe the local field, which has both times; the central copy carries the
        // modification time alone.
        x.u8(4, zip::timestamp::kHasMtime | zip::timestamp::kHasAtime);
        x.u32(5, e.mtime);
        // After the first failure `ok` stops all further appends, while the loop runs on
        // harmlessly.
        ok = ok && !c.Overrun() && !x.Overrun() && Append(record, zip::central::kSize) && Append(e.name.data(), e.name.size()) &&
             Append(record + zip::central::kSize, zip::timestamp::kCentralSize);
    }
    unsigned char tail[zip::end::kSize] = {};
    ByteWriter t(tail, sizeof tail);
    t.u32(zip::end::kSignatureOff, zip::end::kSignature);
    t.u16(zip::end::kDiskEntriesOff, static_cast<std::uint16_t>(entries.size()));
    t.u16(zip::end::kEntriesOff, static_cast<std::uint16_t>(entries.size()));
    t.u32(zip::end::kCentralSizeOff, static_cast<std::uint32_t>(position - centralStart));
    t.u32(zip::end::kCentralOffsetOff, static_cast<std::uint32_t>(centralStart));
    ok = ok && !t.Overrun() && Append(tail, sizeof tail);
    // close comes first in the expression so that the descriptor is released even when a write has
    // failed.
    ok = ::close(fd) == 0 && ok;
    // Makes a second Close return false and leaves the destructor nothing to do.
    fd = -1;
    return ok;
}
