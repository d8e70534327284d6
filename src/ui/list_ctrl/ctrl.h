// CCtrl and CCtrlContainer: windowless controls and the window that hosts them. The container
// owns its controls, keeps them in list order (which is also their painting order) and routes
// the mouse to them: hover, enter and leave, capture while a button is held, and clicks.
#pragma once

#include <QRect>
#include <QWidget>
#include <memory>
#include <vector>

class QPainter;
class CCtrlContainer;

class CCtrl {
public:
    explicit CCtrl(CCtrlContainer* container) : container(container) {}
    virtual ~CCtrl() = default;
    CCtrl(const CCtrl&) = delete;
    CCtrl& operator=(const CCtrl&) = delete;

    virtual bool HitTest(const QPoint& point) const { return rect.contains(point); }
    // The mouse moved over the control, or anywhere while the control has it captured.
    virtual void OnMouseMove(Qt::MouseButtons /*flags*/, int /*x*/, int /*y*/) {}
    virtual void Paint(QPainter& /*surface*/) {}
    virtual void PaintDC(QPainter& /*dc*/) {}
    virtual void OnMouseEnter(int /*reserved*/) {}
    virtual void OnMouseLeave() {}
    virtual void OnButton(int /*x*/, int /*y*/, bool /*down*/) {}
    virtual void OnClick() {}

    QRect rect;  // in the container's control coordinates
    CCtrlContainer* container;
    bool visible = true;
};

class CCtrlContainer : public QWidget {
public:
    explicit CCtrlContainer(QWidget* parent);
    ~CCtrlContainer() override;

    // Takes the control; it goes to the end of the list.
    CCtrl* AddControl(std::unique_ptr<CCtrl> control);
    const std::vector<std::unique_ptr<CCtrl>>& Controls() const { return controls; }

    // Paint every visible control whose rectangle meets `area`, in list order.
    virtual void PaintControls(QPainter& surface, const QRect& area);
    // PaintDC every visible control meeting `clip` (client coordinates) after the last hook.
    virtual void PaintAllDC(QPainter& dc, const QRect& clip);
    // Client to control coordinates and back; the header shifts by its horizontal scroll.
    virtual QRect ClientToControls(const QRect& r) const { return r; }
    virtual QRect ControlsToClient(const QRect& r) const { return r; }

    CCtrl* Hovered() const { return hovered; }
    CCtrl* Captured() const { return captured; }

protected:
    // Moves the control at `from` so that it sits at `to` in the list (indices in the list).
    void MoveControl(std::size_t from, std::size_t to);
    // The first visible control containing `p` (control coordinates), or null.
    CCtrl* ControlAt(const QPoint& p) const;

    // The routing itself, in control coordinates; the Qt handlers below call these.
    void RouteMove(Qt::MouseButtons flags, const QPoint& p);
    void RouteButton(const QPoint& p, bool down);
    void RouteLeave();

    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<std::unique_ptr<CCtrl>> controls;
    CCtrl* hovered = nullptr;
    CCtrl* captured = nullptr;
    bool pressed = false;
};
