/*
 * Hosts windowless controls in one widget: Qt's mouse and paint events arrive in client
 * coordinates, are mapped by ClientToControls and go on to the controls concerned. The routing
 * methods share two plain pointers into the list, the hovered control and the captured one, and a
 * capture decides who hears moves and the release until the left button comes up. A control
 * therefore has to stay in the list while either pointer refers to it.
 */
#include "ui/list_ctrl/ctrl.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

CCtrlContainer::CCtrlContainer(QWidget* parent) : QWidget(parent)
{
    // Without tracking, Qt reports moves only while a button is held, and hover would not work.
    setMouseTracking(true);
}

CCtrlContainer::~CCtrlContainer() = default;

CCtrl* CCtrlContainer::AddControl(std::unique_ptr<CCtrl> control)
{
    controls.push_back(std::move(control));
    return controls.back().get();
}

// `to` is the final index, counted after the removal: in A B C D, moving 0 to 2 first leaves B C
// D, then gives B C A D. Only the owning pointers move, so `hovered` and `captured` stay valid.
void CCtrlContainer::MoveControl(std::size_t from, std::size_t to)
{
    if (from >= controls.size() || to >= controls.size() || from == to)
        return;
    auto moving = std::move(controls[from]);
    controls.erase(controls.begin() + static_cast<std::ptrdiff_t>(from));
    controls.insert(controls.begin() + static_cast<std::ptrdiff_t>(to), std::move(moving));
}

CCtrl* CCtrlContainer::ControlAt(const QPoint& p) const
{
    for (const auto& c : controls) {
        if (c->visible && c->HitTest(p))
            return c.get();
    }
    return nullptr;
}

void CCtrlContainer::PaintControls(QPainter& surface, const QRect& area)
{
    for (const auto& c : controls) {
        if (c->visible && c->rect.intersects(area))
            c->Paint(surface);
    }
}

void CCtrlContainer::PaintAllDC(QPainter& dc, const QRect& clip)
{
    if (clip.isEmpty())
        return;
    const QRect area = ClientToControls(clip);
    for (const auto& c : controls) {
        if (c->visible && c->rect.intersects(area))
            c->PaintDC(dc);
    }
}

// The old control hears its leave before the new one hears its enter. During a capture only the
// captured control can gain or lose hover, and it gets the moves even outside its rectangle.
void CCtrlContainer::RouteMove(Qt::MouseButtons flags, const QPoint& p)
{
    if (hovered && !hovered->HitTest(p) && (!captured || captured == hovered)) {
        hovered->OnMouseLeave();
        hovered = nullptr;
    }
    if (CCtrl* under = ControlAt(p)) {
        if (!captured)
            under->OnMouseMove(flags, p.x(), p.y());
        if (under != hovered && (!captured || captured == under)) {
            under->OnMouseEnter(0);
            hovered = under;
        }
    }
    if (captured)
        captured->OnMouseMove(flags, p.x(), p.y());
}

void CCtrlContainer::RouteButton(const QPoint& p, bool down)
{
    if (down) {
        pressed = true;
        captured = ControlAt(p);
        if (captured)
            captured->OnButton(p.x(), p.y(), true);
        return;
    }
    CCtrl* target = captured ? captured : ControlAt(p);
    if (target)
        target->OnButton(p.x(), p.y(), false);
    CCtrl* wasCaptured = captured;
    // Cleared before OnClick, so a handler that asks sees no capture; the copy still tells whether
    // the release hit the control that was pressed.
    captured = nullptr;
    pressed = false;
    // OnButton may have reordered the controls, but never deletes one: the pointer holds.
    if (wasCaptured && wasCaptured->HitTest(p))
        wasCaptured->OnClick();
}

void CCtrlContainer::RouteLeave()
{
    if (hovered && (!captured || captured == hovered))
        hovered->OnMouseLeave();
    hovered = nullptr;
}

namespace {

QPoint Pos(const QMouseEvent* e)
{
    return e->position().toPoint();
}

}  // namespace

void CCtrlContainer::mouseMoveEvent(QMouseEvent* event)
{
    const QRect r = ClientToControls(QRect(Pos(event), QSize(1, 1)));
    RouteMove(event->buttons(), r.topLeft());
}

void CCtrlContainer::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        RouteButton(ClientToControls(QRect(Pos(event), QSize(1, 1))).topLeft(), true);
}

void CCtrlContainer::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && pressed)
        RouteButton(ClientToControls(QRect(Pos(event), QSize(1, 1))).topLeft(), false);
}

void CCtrlContainer::leaveEvent(QEvent*)
{
    RouteLeave();
}

void CCtrlContainer::paintEvent(QPaintEvent* event)
{
    QPainter dc(this);
    PaintAllDC(dc, event->rect());
}
