// CRC-64 (the ECMA-182 polynomial in its reflected form, as XZ uses it): the checksum that
// tells a whole journal of the commit from one the power cut short or the medium damaged.
#pragma once

#include <cstddef>
#include <cstdint>

class Crc64 {
public:
    void Update(const std::uint8_t* bytes, std::size_t size);
    std::uint64_t Value() const { return ~state; }

private:
    std::uint64_t state = ~std::uint64_t {0};
};

// The checksum of one buffer.
std::uint64_t Crc64Of(const std::uint8_t* bytes, std::size_t size);
