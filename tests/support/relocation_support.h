// Running the relocation directly on a real volume held in a device double, as the driver
// would, but with the FAT cluster size a test chooses (two or four NTFS clusters even on a
// volume small enough for the driver to keep the NTFS cluster).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "convert/names/fat_names.h"
#include "convert/model/file_tree.h"
#include "convert/write/journal.h"
#include "convert/routines/relocation.h"
#include "convert/scan/tree_scan.h"
#include "fat/boot_record.h"
#include "support/recording_device.h"
#include "ntfs/cluster_map.h"
#include "ntfs/layout.h"
#include "ntfs/ntfs_volume.h"

class NullSink : public IProgressInfor {
public:
    void SetFraction(float) override {}
    void SetText(const std::string&) override {}
};

inline const fat32::VolumeLabel kRelocLabel = {'R', 'E', 'L', 'O', 'C', ' ', 'T', 'E', 'S', 'T', ' '};

struct RelocOutcome {
    bool written = false;
    std::optional<ConversionPlan> plan;
    std::string error;
};

// Scans the volume in `device` as the driver does and runs the relocation with `spc` sectors
// per FAT cluster over the first `sectors` sectors. With `readNtfsUse` the NTFS allocation
// bitmap is read and passed, as the driver passes it.
inline RelocOutcome ConvertByRelocation(CVolumeDevice& device, std::uint32_t spc, std::uint64_t sectors, bool dryRun,
                                        bool readNtfsUse = false, CommitSafety* safety = nullptr)
{
    RelocOutcome outcome;
    CNTFSVolume volume(&device);
    FileTreeHolder tree(LoadRootDirectory(volume));
    ScanState scan(&volume);
    ScanDirectory(*tree.get()->record, scan, tree.get());
    AssignFatNames(tree.get(), true);

    BootRecord boot {};
    if (BuildBootRecord(spc, static_cast<std::uint32_t>(sectors), 63, 255, 512, 0, boot) != BootLayout::Accepted) {
        outcome.error = "layout not accepted";
        return outcome;
    }
    std::optional<NtfsClusterMap> ntfsUse;
    if (readNtfsUse) {
        ntfsUse = NtfsClusterMap::Read(volume);
        EXPECT_TRUE(ntfsUse) << "the NTFS allocation bitmap cannot be read";
    }
    NullSink sink;
    auto gate = [&](const ConversionPlan& plan) {
        outcome.plan = plan;
        return !dryRun;
    };
    if (safety)
        safety->ntfsUse = ntfsUse ? &*ntfsUse : nullptr;
    try {
        outcome.written = ConvertWithRelocation(boot, sectors, tree.get(), device, kRelocLabel, &sink,
                                                NtfsGeometry {volume.clusterSize, volume.sectorSize, volume.totalSectors},
                                                gate, ntfsUse ? &*ntfsUse : nullptr, safety);
        if (safety)
            safety->ntfsUse = nullptr;  // it pointed into this frame
    } catch (const SimpleException& e) {
        outcome.error = e.message;
    }
    return outcome;
}

// The image file's sectors in a device double.
template <class Device = RecordingDevice>
std::unique_ptr<Device> LoadImage(const std::string& path)
{
    auto device = std::make_unique<Device>(std::filesystem::file_size(path) / fat32::kSectorBytes);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(device->image.data()), static_cast<std::streamsize>(device->image.size()));
    EXPECT_TRUE(in.good()) << path;
    return device;
}

inline void SaveImage(const RecordingDevice& device, const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(device.image.data()), static_cast<std::streamsize>(device.image.size()));
}
