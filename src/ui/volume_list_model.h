// CVolumeListModel: the rows of the volume list page, one per volume, never changed once filled.
#pragma once

#include <QString>
#include <vector>

#include "ui/list_model.h"
#include "volumes/volume_info.h"

// The file-system column's second line for a FAT32 volume that can be turned back into NTFS.
inline constexpr const char* kCanUndoMark = "can be undone";

class CVolumeListModel : public IListModel {
public:
    // Keeps the volumes offered for one direction (flag 1: NTFS volumes; 0: FAT volumes).
    void Fill(const std::vector<VolumeInfo>& all, int directionFlag);

    int GetRowCount() override { return static_cast<int>(names.size()); }
    QString GetText(int row, int column) override;
    std::uint64_t GetSize(int row, int column) override;
    int GetImageIndex(int) override { return 0; }

    // What the page hands to the execution page.
    QString Path(int row) const { return paths.at(row); }
    QString Label(int row) const { return labels.at(row); }
    std::uint64_t TotalBytes(int row) const { return totals.at(row); }
    std::uint64_t FreeBytes(int row) const { return frees.at(row); }
    // The volume holds our undo file: it can still go back to the NTFS volume it was.
    bool CanUndo(int row) const { return canUndo.at(row); }
    QString MountPoint(int row) const { return mountPoints.at(row); }
    // "FAT16": the file system alone, without the mark's line.
    QString FileSystem(int row) const { return fileSystems.at(row).section('\n', 0, 0); }
    // The label, the device, for a mounted volume where it is mounted, and for one that can be
    // undone how: one line each.
    QString ToolTip(int row) const;

private:
    std::vector<QString> names;        // "label (path)"
    std::vector<QString> fileSystems;  // "NTFS", "FAT32", ...
    std::vector<std::uint64_t> totals;
    std::vector<std::uint64_t> frees;
    std::vector<QString> paths;        // the device node the volume is opened by
    std::vector<QString> labels;
    std::vector<QString> mountPoints;  // empty when not mounted
    std::vector<bool> canUndo;
};
