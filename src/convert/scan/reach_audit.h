// After the folder walk: every file and folder the MFT holds in use must have been reached
// through its folders, once per name, by an entry that names the record as it is now (its
// sequence number) from the folder its name says. A damaged index, a damaged record or a
// wrong MFT mapping otherwise makes files vanish silently from the converted volume.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/scan/reach_log.h"

class CNTFSVolume;
class IProgressInfor;

struct ReachAudit {
    // False when the MFT's own record of which entries are in use could not be read: then
    // nothing is known and nothing else here is set.
    bool bitmapRead = false;
    // User records in use (base records from 24 on) that were looked at.
    std::uint64_t recordsInUse = 0;
    // Record numbers, ascending, of files and folders the walk did not account for: a name
    // not reached, reached from the wrong folder or by a stale entry, or a record in use that
    // cannot be read.
    std::vector<std::uint64_t> unaccounted;

    bool Sound() const { return bitmapRead && unaccounted.empty(); }
};

// Reads the $MFT's $BITMAP and every record it marks in use (through the $MFT's own $DATA, in
// large pieces) and matches them with what the walk logged.
ReachAudit AuditReachability(CNTFSVolume& volume, const ReachLog& log, IProgressInfor* progress = nullptr);

// The first few unaccounted record numbers, "67, 70, 71, 72, 73, ..." .
std::string FirstRecords(const ReachAudit& audit);

// The user's message for an audit that is not sound; empty for a sound one.
std::string UnaccountedMessage(const ReachAudit& audit);

// Throws SimpleException (kind 1) with that message unless the audit is sound.
void RefuseUnaccounted(const ReachAudit& audit);
