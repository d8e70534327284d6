// Fills one 1 KiB FILE record: the header, attributes appended in type order, the end
// marker and the update sequence. Attribute sizes are known ahead (the planner uses the same
// functions), so a record that would not fit is caught before any byte is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Bytes a resident attribute with a name of `nameChars` and a value of `valueBytes` takes.
std::size_t ResidentAttributeBytes(std::size_t nameChars, std::size_t valueBytes);
// Bytes a non-resident attribute with a name of `nameChars` and an encoded run list takes.
std::size_t NonResidentAttributeBytes(std::size_t nameChars, std::size_t runListBytes);
// Bytes a record has for attributes (after the header, before the end marker).
std::size_t RecordAttributeRoom();

struct NonResidentValue {
    std::uint64_t firstVcn = 0;
    std::uint64_t lastVcn = 0;   // of this piece; firstVcn - 1 when the attribute holds no cluster
    std::uint64_t allocatedBytes = 0;
    std::uint64_t dataBytes = 0;
    std::uint64_t initializedBytes = 0;
    std::span<const std::uint8_t> runList;  // with its terminating zero
};

class MftRecordBuilder {
public:
    // `record` must be kRecordBytes long; it is cleared first.
    MftRecordBuilder(std::span<std::uint8_t> record, std::uint32_t number, std::uint16_t sequence, std::uint16_t flags);

    void SetLinkCount(std::uint16_t links);
    void SetBaseRecord(std::uint64_t reference);

    // False when it does not fit; the record is then unchanged.
    bool AddResident(std::uint32_t type, std::u16string_view name, std::span<const std::uint8_t> value,
                     bool indexed = false);
    bool AddNonResident(std::uint32_t type, std::u16string_view name, const NonResidentValue& value);

    // Writes the end marker, the sizes and the update sequence. False on an overrun.
    bool Finish();

private:
    std::span<std::uint8_t> record;
    std::size_t used;
    std::uint16_t nextInstance = 0;
};
