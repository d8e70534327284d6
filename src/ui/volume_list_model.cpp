/*
 * Turns the volumes chosen for one direction into display text and sizes, kept in parallel vectors
 * that share one row number. Fill appends to every vector on each pass, so they stay equally long,
 * and it clears nothing: a new set of volumes needs a new model, as the page's refresh makes. The
 * readers then look rows up without going back to the volumes.
 */
#include "ui/volume_list_model.h"

void CVolumeListModel::Fill(const std::vector<VolumeInfo>& all, int directionFlag)
{
    for (const auto& v : SelectVolumes(all, directionFlag == 1)) {
        const QString label = QString::fromStdString(v.label);
        const QString path = QString::fromStdString(v.path);
        const QString mountPoint = QString::fromStdString(v.mountPoint);
        // A mounted volume is marked at the end of its name, which the list never cuts off.
        names.push_back(label + QString(" (%1)").arg(path) + (mountPoint.isEmpty() ? QString() : " - mounted"));
        // The mark takes a line of its own under the name of the file system.
        const QString mark = v.canUndo ? QString("\n") + kCanUndoMark : QString();
        // FileSystem() cuts at the first line break, so "FAT32\ncan be undone" still yields
        // "FAT32".
        fileSystems.push_back(QString::fromStdString(v.fileSystem) + mark);
        canUndo.push_back(v.canUndo);
        totals.push_back(v.totalBytes);
        // Unknown free space is stored as 0, the same value a full volume has.
        frees.push_back(v.spaceKnown ? v.freeBytes : 0);
        paths.push_back(path);
        labels.push_back(label);
        mountPoints.push_back(mountPoint);
    }
}

QString CVolumeListModel::ToolTip(int row) const
{
    if (row < 0 || row >= static_cast<int>(names.size()))
        return QString();
    QString tip = QString("Label: %1\nDevice: %2").arg(labels[row].isEmpty() ? "(none)" : labels[row], paths[row]);
    if (!mountPoints[row].isEmpty())
        tip += QString("\nMounted at: %1").arg(mountPoints[row]);
    if (canUndo[row])
        tip += QString("\nIt %1: it carries the undo file of its conversion (NTFSUNDO.BIN), and\n"
                       "\u2018quorvex-cli undo %2\u2019 turns it back into the NTFS volume it was.")
                   .arg(kCanUndoMark, paths[row]);
    return tip;
}

QString CVolumeListModel::GetText(int row, int column)
{
    if (row < 0 || row >= GetRowCount())
        return QString();
    return column == 0 ? names[row] : fileSystems[row];
}

std::uint64_t CVolumeListModel::GetSize(int row, int column)
{
    if (row < 0 || row >= GetRowCount())
        return 0;
    // Column 2 is the total; any other column, such as the page's column 3, gives the free space.
    return column == 2 ? totals[row] : frees[row];
}
