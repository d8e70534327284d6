/*
 * Finds a file's non-resident data, works out how much of it is valid, and brings its run list
 * into the form the conversion routines chain and copy. PrepareRuns checks the runs, rescales them
 * to the smaller target clusters and trims them to the data size, all in place, so it must run
 * once per attribute and before anything reads the runs. Damaged or sparse data ends in
 * ThrowFailure.
 */
#include "convert/scan/file_data.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "convert/model/progress.h"
#include "log/log.h"

CAttrNonResident* NonResidentData(FILE_ITEM* node)
{
    if (node->IsDirectory())
        return nullptr;
    CAttrBase* data = node->record->FindUnnamedData();
    return data && data->IsNonResident() ? static_cast<CAttrNonResident*>(data) : nullptr;
}

std::uint64_t DataClusters(const CAttrBase& data, std::uint32_t clusterBytes)
{
    return (data.GetDataSize() + clusterBytes - 1) / clusterBytes;
}

std::uint64_t ValidDataBytes(const CAttrBase& data)
{
    const std::uint64_t size = data.GetDataSize();
    if (!data.IsNonResident())
        return size;
    // Clamped so that an initialized size beyond the data size cannot yield a length past the
    // data.
    return std::min(size, static_cast<const CAttrNonResident&>(data).GetInitializedSize());
}

StaleRange StaleBytes(const CAttrBase& data, std::uint32_t clusterBytes)
{
    const std::uint64_t size = data.GetDataSize();
    const std::uint64_t valid = ValidDataBytes(data);
    if (valid >= size || clusterBytes == 0)
        return {};
    // The end is rounded up to a whole cluster: size 5000, valid 3000 and clusters of 4096 give
    // 3000 to 8192.
    return {valid, (size + clusterBytes - 1) / clusterBytes * clusterBytes};
}

void ZeroPastValid(std::uint8_t* buffer, std::uint64_t offset, std::uint64_t length, std::uint64_t validBytes)
{
    // `offset` is the buffer's position in the file: offset 4096, length 4096 and 5000 valid bytes
    // keep 904.
    const std::uint64_t keep = validBytes > offset ? std::min(length, validBytes - offset) : 0;
    std::memset(buffer + keep, 0, static_cast<std::size_t>(length - keep));
}

void RefuseDamagedFile(const FILE_ITEM* node)
{
    char text[2048];
    std::snprintf(text, sizeof text,
                  "The file '%s' is damaged: its data does not lie where the volume says.\n"
                  "Please check the volume with chkdsk and try again.",
                  node ? node->path.c_str() : "?");
    LogError("%s", text);
    ThrowFailure(text);
}

void PrepareRuns(FILE_ITEM* node, CAttrNonResident& data, std::uint64_t volumeClusters, std::uint32_t scale)
{
    if (!data.IsDataRunOK() || data.clusterSize == 0 || scale == 0 || data.clusterSize % scale != 0)
        RefuseDamagedFile(node);
    std::uint64_t vcn = 0;
    for (DataRun_Entry* run : data.runs) {
        if (run->lcn == kSparseLcn) {
            char text[2048];
            std::snprintf(text, sizeof text, "The file '%s' is a sparse file, FAT32 is not supported.", node->path.c_str());
            LogError("%s", text);
            ThrowFailure(text);
        }
        // Runs must follow each other without a VCN gap; subtracting the LCN avoids the overflow
        // that adding the cluster count could cause.
        if (run->lcn < 0 || run->clusters == 0 || run->startVcn != vcn ||
            static_cast<std::uint64_t>(run->lcn) >= volumeClusters ||
            run->clusters > volumeClusters - static_cast<std::uint64_t>(run->lcn))
            RefuseDamagedFile(node);
        // Advanced before scaling, because the next run's startVcn is still in NTFS clusters.
        vcn += run->clusters;
        run->lcn *= scale;
        run->clusters *= scale;
        run->startVcn *= scale;
        run->lastVcn = run->startVcn + run->clusters - 1;
    }
    // Counted in scaled clusters: 5000 bytes with clusterSize 4096 and scale 4 need 5, so a run of
    // 2 NTFS clusters, now 8, is cut to 5.
    std::uint64_t left = DataClusters(data, data.clusterSize / scale);
    std::vector<DataRun_Entry*> surplus;
    for (DataRun_Entry* run : data.runs) {
        if (left == 0) {
            surplus.push_back(run);
            continue;
        }
        if (run->clusters > left) {
            run->clusters = left;
            run->lastVcn = run->startVcn + left - 1;
        }
        left -= run->clusters;
    }
    if (left != 0)
        RefuseDamagedFile(node);  // the runs end before the data does
    // Removed only now, so the list does not change while the loop above walks it.
    for (DataRun_Entry* run : surplus)
        data.runs.RemoveEntry(run);
}
