// Little-endian access to on-disk bytes with explicit bounds. Reads outside the view give 0
// and mark the view as overrun, so a parser can check once after a group of fields; the
// checked forms (Get*) say directly whether the field lies inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

class ByteView {
public:
    ByteView() = default;
    ByteView(const void* data, std::size_t size) : bytes(static_cast<const unsigned char*>(data)), length(size) {}

    std::size_t size() const { return length; }
    const unsigned char* data() const { return bytes; }

    // True when [offset, offset + count) lies inside the view.
    bool Has(std::size_t offset, std::size_t count) const
    {
        return offset <= length && count <= length - offset;
    }

    ByteView Sub(std::size_t offset, std::size_t count) const
    {
        return Has(offset, count) ? ByteView(bytes + offset, count) : ByteView();
    }

    std::uint8_t u8(std::size_t off) const { return static_cast<std::uint8_t>(Le(off, 1)); }
    std::uint16_t u16(std::size_t off) const { return static_cast<std::uint16_t>(Le(off, 2)); }
    std::uint32_t u32(std::size_t off) const { return static_cast<std::uint32_t>(Le(off, 4)); }
    std::uint64_t u64(std::size_t off) const { return Le(off, 8); }
    std::int8_t s8(std::size_t off) const { return static_cast<std::int8_t>(u8(off)); }

    std::optional<std::uint16_t> GetU16(std::size_t off) const
    {
        return Has(off, 2) ? std::optional<std::uint16_t>(u16(off)) : std::nullopt;
    }
    std::optional<std::uint32_t> GetU32(std::size_t off) const
    {
        return Has(off, 4) ? std::optional<std::uint32_t>(u32(off)) : std::nullopt;
    }

    bool Overrun() const { return overrun; }

private:
    std::uint64_t Le(std::size_t off, std::size_t count) const
    {
        if (!Has(off, count)) {
            overrun = true;
            return 0;
        }
        std::uint64_t v = 0;
        for (std::size_t i = count; i-- > 0;)
            v = (v << 8) | bytes[off + i];
        return v;
    }

    const unsigned char* bytes = nullptr;
    std::size_t length = 0;
    mutable bool overrun = false;
};

// Writes into a mutable buffer with the same bounds rule: a field that does not fit is not
// written and the writer is marked as overrun.
class ByteWriter {
public:
    ByteWriter(void* data, std::size_t size) : bytes(static_cast<unsigned char*>(data)), length(size) {}

    void u8(std::size_t off, std::uint8_t v) { Put(off, v, 1); }
    void u16(std::size_t off, std::uint16_t v) { Put(off, v, 2); }
    void u32(std::size_t off, std::uint32_t v) { Put(off, v, 4); }
    void u64(std::size_t off, std::uint64_t v) { Put(off, v, 8); }
    void bytesAt(std::size_t off, const void* src, std::size_t count)
    {
        if (off > length || count > length - off) {
            overrun = true;
            return;
        }
        std::memcpy(bytes + off, src, count);
    }

    // A field was skipped: the encoding does not fit the buffer. Callers check this once
    // after a group of fields (CheckEncoded throws on it).
    [[nodiscard]] bool Overrun() const { return overrun; }
    unsigned char* data() const { return bytes; }
    std::size_t size() const { return length; }

private:
    void Put(std::size_t off, std::uint64_t v, std::size_t count)
    {
        if (off > length || count > length - off) {
            overrun = true;
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
            bytes[off + i] = static_cast<unsigned char>(v >> (8 * i));
    }

    unsigned char* bytes;
    std::size_t length;
    bool overrun = false;
};
