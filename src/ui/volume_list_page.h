// CVolumeListPage: the second page. Lists the volumes that can be converted in the chosen
// direction; Next opens the execution page for the selected one.
#pragma once

#include <memory>

#include "ui/base_page.h"
#include "ui/wizard_buttons.h"

class CDlgHeader;
class CTVToolbar;
class CSimpleListCtrl;
class CVolumeListModel;

class CVolumeListPage : public CBasePage {
public:
    // flag 1: NTFS volumes to convert to FAT32; flag 0: FAT volumes to convert to NTFS.
    CVolumeListPage(CMainFrame* frame, int directionFlag);

    void OnCommand(int id) override;
    // Back from the execution page: the volumes as they are now, nothing selected.
    void OnReactivate() override;

    int DirectionFlag() const { return flag; }
    CDlgHeader* Header() const { return header; }
    CTVToolbar* Toolbar() const { return toolbar; }
    CSimpleListCtrl* List() const { return list; }
    const CWizardBtnGroup& Buttons() const { return buttons; }
    CVolumeListModel* Model() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<CVolumeListModel> Enumerate() const;
    void Refresh();
    void Next();

    int flag;
    CDlgHeader* header;
    CTVToolbar* toolbar;
    CWizardBtnGroup buttons;
    CSimpleListCtrl* list;  // owns the current model
};
