/*
 * Answers through LookReadOnly; a SimpleException raised while the journal is being read counts as
 * no mark.
 */
#include "volumes/commit_mark.h"

#include "convert/write/journal.h"
#include "core/failure.h"
#include "volumes/read_only_look.h"

bool VolumeAwaitsFinish(const std::string& path)
{
    return LookReadOnly(path, [](CVolumeDevice& device) {
        try {
            return ReadJournalMark(device).has_value();
        } catch (const SimpleException&) {
            return false;
        }
    });
}
