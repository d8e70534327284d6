#include "ui/volume_list_model.h"

void CVolumeListModel::Fill(const std::vector<VolumeInfo>& all, int directionFlag)
{
    for (const auto& v : SelectVolumes(all, directionFlag == 1)) {
        const QString label = QString::fromStdString(v.label);
        const QString path = QString::fromStdString(v.path);
        names.push_back(label + QString(" (%1)").arg(path));
        fileSystems.push_back(QString::fromStdString(v.fileSystem));
        totals.push_back(v.totalBytes);
        frees.push_back(v.spaceKnown ? v.freeBytes : 0);
        paths.push_back(path);
        labels.push_back(label);
    }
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
    return column == 2 ? totals[row] : frees[row];
}
