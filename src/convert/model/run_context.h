// What one conversion run carries from step to step, handed on explicitly: its bar, the
// progress of its passes over the tree, the switches it was started with, and whether it has
// begun to write. Nothing of a run lives anywhere else, so runs in one process never meet.
#pragma once

#include <optional>

#include "convert/model/phase_bar.h"
#include "convert/model/file_tree.h"

struct RunContext {
    explicit RunContext(IProgressInfor* sink) : bar(sink) {}
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    PhaseBar bar;
    // The passes over the tree between the scan and the first write.
    TreeWalkProgress treeWalk;
    // Files and folders the scan found: work the bar counts for each.
    std::uint64_t nodes = 0;
    // The part of the planning's stretch the passes over the tree fill; the FAT of the new
    // layout, built after them, takes the rest.
    std::optional<ProgressStage> walkStage;
    // The commit keeps a journal (off only for measuring what it costs).
    bool journal = true;
    // Everything written before the commit is read back first (off only for measuring).
    bool readBackFirst = true;

    // The point of no return: from here on the volume is written. Called once, where the run
    // crosses it.
    void StartWriting()
    {
        treeWalk = {};  // the writes report by the sectors they write
        writing = true;
    }
    bool Writing() const { return writing; }

private:
    bool writing = false;
};
