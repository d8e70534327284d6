// CMainFrame: the wizard's one top-level window. Its client area shows the top page of a
// stack: the home page at the bottom, the volume list and the execution page above it.
#pragma once

#include <QWidget>
#include <vector>

#include "ui/wizard_services.h"

class CBasePage;

// The conversion direction chosen on the home page.
enum ConversionDirection : int {
    NtfsToFat32 = 0,
    FatToNtfs = 1,
};

// Holds the page stack, bottom first; destroys the pages from the top down.
class ModelController {
public:
    virtual ~ModelController();

protected:
    std::vector<CBasePage*> pages;
};

class CMainFrame : public QWidget, public ModelController {
public:
    // The client area every page needs.
    static constexpr int kClientWidth = 602;
    static constexpr int kClientHeight = 453;
    // The least the pages can be laid out in, on a small screen (or a large scale factor).
    static constexpr QSize kNarrowestClient {560, 340};
    // What a window manager typically adds around the client area, and the title bar.
    static constexpr int kWindowFrame = 8;
    static constexpr int kTitleBar = 32;

    explicit CMainFrame(WizardServices services);
    ~CMainFrame() override;

    // Hides the current top page and shows `page` (already a child of the frame) over the
    // whole client area. The stack owns it from now on.
    void PushPage(CBasePage* page);
    // Back: the page below becomes the top page (sized, reactivated, shown), then the old top
    // page is destroyed.
    void PopPage();
    // Finish: the bottom page becomes the top page, then every page above it is destroyed,
    // from the top down.
    void PopToFirstPage();

    int GetDirection() const { return direction; }
    void SetDirection(int value) { direction = value; }

    CBasePage* TopPage() const { return pages.empty() ? nullptr : pages.back(); }
    const std::vector<CBasePage*>& Pages() const { return pages; }

    WizardServices& Services() { return services; }
    // The message box of the page `parent`, through the services.
    QMessageBox::StandardButton Message(QWidget* parent, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::Icon icon = QMessageBox::Information);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Reactivate(CBasePage* page);
    // The client area: the pages' own size, or what the screen has room for.
    QSize FittingClientSize() const;
    // Destroys left pages once control is back in the event loop, so a page is never
    // deleted inside one of its own handlers.
    void DestroyLater(std::vector<CBasePage*> leaving);
    void DestroyLeftPages();

    WizardServices services;
    int direction = NtfsToFat32;
    std::vector<CBasePage*> leftPages;  // top first
};
