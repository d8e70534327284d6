// What a conversion writes before its commit, kept as one checksum per stretch of neighbouring
// sectors, and the read-back that holds the medium against it before the commit begins.
// A device may report a write as done that it never kept (cheap sticks whose controller drops
// writes past their real size do): only reading it back from the medium tells. Before the commit
// the NTFS volume is still whole, so that is where a failing device must stop the run.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "convert/write/crc64.h"
#include "device/volume_device.h"

class IProgressInfor;

class WrittenLedger : public IWriteWatcher {
public:
    // Watches the writes of `device` for as long as the ledger lives.
    explicit WrittenLedger(CVolumeDevice& device);
    ~WrittenLedger();
    WrittenLedger(const WrittenLedger&) = delete;
    WrittenLedger& operator=(const WrittenLedger&) = delete;

    void Writing(const void* buffer, std::uint64_t sector, std::uint64_t count) override;

    // Reads every stretch back from the medium, past the cache, and compares it with what was
    // written, reporting to `progress` (0 to 1). Throws SimpleException naming the first
    // difference, or the first sector that cannot be read.
    void Verify(IProgressInfor* progress = nullptr);

    // Sectors written and not yet read back.
    std::uint64_t Sectors() const { return sectors; }

private:
    struct Stretch {
        std::uint64_t count = 0;  // sectors
        Crc64 sum;                // of the bytes as they were handed to the device
    };
    using Stretches = std::map<std::uint64_t, Stretch>;  // by first sector

    // Reads one stretch back; the words for the difference, empty when it matches.
    std::string Check(std::uint64_t first, const Stretch& stretch);
    // Checks every stretch at once, keeping the first difference, and forgets them.
    void CheckAll();

    struct FreePiece {
        void operator()(std::uint8_t* p) const;
    };

    CVolumeDevice& device;
    Stretches stretches;
    // The read-back's buffer, from the first read back until Verify ends.
    std::unique_ptr<std::uint8_t, FreePiece> piece;
    std::uint32_t pieceSectors = 0;
    std::uint64_t sectors = 0;
    // A difference found while writing went on (a stretch about to be overwritten is read back
    // first): reported by Verify.
    std::string difference;
};
