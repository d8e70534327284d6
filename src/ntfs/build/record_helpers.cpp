/*
 * Turns run lists, times and names into attributes of a record under construction, passing the
 * record builder's refusal on as false. Cluster counts come from ClustersOf, which sizes the
 * attributes and also serves the writer's progress total.
 */
#include "ntfs/build/record_helpers.h"

#include "ntfs/build/run_list_encoder.h"
#include "ntfs/layout.h"

std::uint64_t ClustersOf(std::span<const NtfsRun> runs)
{
    std::uint64_t total = 0;
    for (const NtfsRun& run : runs)
        total += run.clusters;
    return total;
}

bool AddRunsAttribute(MftRecordBuilder& record, std::uint32_t type, std::u16string_view name,
                      std::span<const NtfsRun> runs, std::uint32_t clusterBytes, std::uint64_t dataBytes)
{
    // `list` must live until AddNonResident returns, since `value` is handed its bytes here.
    const std::vector<std::uint8_t> list = EncodeRunList(runs);
    const std::uint64_t clusters = ClustersOf(runs);
    NonResidentValue value;
    value.firstVcn = 0;
    value.lastVcn = clusters - 1;  // wraps to all ones for no clusters, as the format has it
    value.allocatedBytes = clusters * clusterBytes;
    value.dataBytes = dataBytes;
    value.initializedBytes = dataBytes;
    value.runList = list;
    return record.AddNonResident(type, name, value);
}

bool AddInfoAndNames(MftRecordBuilder& record, const NtfsTimes& times, std::uint32_t fileAttributes,
                     std::span<const std::vector<std::uint8_t>> fileNames)
{
    const auto info = StandardInformationValue(times, fileAttributes);
    // Stops at the first attribute that is refused. Those added before it stay in the record, so
    // after false the record is incomplete.
    if (!record.AddResident(ntfs::kTypeStdInfo, {}, info))
        return false;
    for (const auto& name : fileNames) {
        if (!record.AddResident(ntfs::kTypeFileName, {}, name, true))
            return false;
    }
    return true;
}
