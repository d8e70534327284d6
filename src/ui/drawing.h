// Drawing routines the pages share: the font, gradients, the shadow frame and page pictures.
#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>

class QPainter;

// Registers the Tahoma-compatible font of the fonts-wine package with Qt when it is
// installed (it lies outside fontconfig's path). Idempotent; call once a QGuiApplication exists.
void RegisterTahoma();

// Tahoma of `pixelHeight` pixels and `weight` (400 normal, 600 semi-bold); the nearest
// installed sans-serif font stands in when Tahoma is missing.
QFont TahomaFont(int pixelHeight, int weight);

// A vertical gradient filling `rect`, `top` at its first row and `bottom` at its last.
void FillVerticalGradient(QPainter& painter, const QRect& rect, const QColor& top, const QColor& bottom);

// Five one-pixel outlines around `child` (in the parent's coordinates), inner to outer.
void DrawShadowFrame(QPainter& painter, const QRect& child);

// A page picture compiled in as ":/images/<id>.png"; pure green (#00FF00) is transparent.
QPixmap PageImage(int id);

// The bottom edge as the pages measure it: one past the last row (top + height).
inline int BottomOf(const QRect& r) { return r.y() + r.height(); }
inline int RightOf(const QRect& r) { return r.x() + r.width(); }
