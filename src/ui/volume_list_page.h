// CVolumeListPage: the second page. Lists the volumes that can be converted in the chosen
// direction; Next opens the execution page for the selected one.
#pragma once

#include <memory>

#include "ui/base_page.h"
#include "ui/wizard_buttons.h"

class CDlgHeader;
class CTVToolbar;
class CFSListCtrl;
class CVolumeListModel;
enum class ListEvent;

class CVolumeListPage : public CBasePage {
public:
    // flag 1: NTFS volumes to convert to FAT32; flag 0: FAT volumes to convert to NTFS.
    CVolumeListPage(CMainFrame* frame, int directionFlag);
    ~CVolumeListPage() override;

    void OnCommand(int id) override;
    // Back from the execution page: the volumes as they are now, nothing selected.
    void OnReactivate() override;
    void FocusMainControl() override;

    int DirectionFlag() const { return flag; }
    CDlgHeader* Header() const { return header; }
    CTVToolbar* Toolbar() const { return toolbar; }
    CFSListCtrl* List() const { return list; }
    const CWizardBtnGroup& Buttons() const { return buttons; }
    CVolumeListModel* Model() const { return model.get(); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<CVolumeListModel> Enumerate() const;
    void Refresh(bool keepChoice);
    void Next();
    void OnListEvent(ListEvent event);
    void OnEscape() override;

    int flag;
    CDlgHeader* header;
    CTVToolbar* toolbar;
    CWizardBtnGroup buttons;
    std::unique_ptr<CVolumeListModel> model;  // the one the list shows; the list does not own it
    CFSListCtrl* list;
};
