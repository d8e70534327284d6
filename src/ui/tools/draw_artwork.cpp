// Draws the wizard's pictures (application icon, logo, banner, direction buttons, page
// pictures, list and toolbar icons) into PNG files. Everything here is our own drawing; run it
// again after changing a picture and commit the PNGs it writes.
//   qvx_draw_artwork OUTPUT_DIR
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

const QColor kNavy(0x1F3F66);
const QColor kBlue(0x2E6DB4);
const QColor kSky(0x7FB2E5);
const QColor kOrange(0xE8892B);
const QColor kGreen(0x3C9A5F);  // never pure #00FF00: that colour is transparent in pictures

QFont Font(int pixels, bool bold)
{
    QFont f("DejaVu Sans");
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QImage Canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

void Save(const QImage& image, const QDir& dir, const char* name)
{
    if (!image.save(dir.filePath(name), "PNG"))
        std::fprintf(stderr, "cannot write %s\n", name);
}

// A disk drawn as a rounded slab with a light on its front.
void Disk(QPainter& p, const QRectF& r, const QColor& body)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, body.lighter(135));
    g.setColorAt(1, body.darker(115));
    p.setPen(QPen(body.darker(150), 1.2));
    p.setBrush(g);
    p.drawRoundedRect(r, r.height() * 0.18, r.height() * 0.18);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 90));
    p.drawRoundedRect(QRectF(r.x() + 3, r.y() + 2, r.width() - 6, r.height() * 0.35), 3, 3);
    const qreal d = std::max<qreal>(3, r.height() * 0.16);
    p.setBrush(QColor(0x9BE28C));
    p.drawEllipse(QRectF(r.right() - d * 2.2, r.bottom() - d * 1.9, d, d));
}

// A label box with a file-system name in it.
void FsTag(QPainter& p, const QRectF& r, const QString& text, const QColor& colour)
{
    Disk(p, r, colour);
    p.setPen(Qt::white);
    p.setFont(Font(static_cast<int>(r.height() * 0.42), true));
    p.drawText(r.adjusted(0, -2, 0, 0), Qt::AlignCenter, text);
}

// A thick arrow pointing down from `from` to `to`.
void ArrowDown(QPainter& p, QPointF from, QPointF to, const QColor& colour)
{
    const qreal w = 7, head = 9;
    QPainterPath path;
    path.moveTo(from.x() - w / 2, from.y());
    path.lineTo(from.x() + w / 2, from.y());
    path.lineTo(from.x() + w / 2, to.y() - head);
    path.lineTo(from.x() + head, to.y() - head);
    path.lineTo(to.x(), to.y());
    path.lineTo(from.x() - head, to.y() - head);
    path.lineTo(from.x() - w / 2, to.y() - head);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(path);
}

QImage AppIcon(int size)
{
    QImage image = Canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 128.0, size / 128.0);
    QLinearGradient bg(0, 0, 0, 128);
    bg.setColorAt(0, kBlue.lighter(120));
    bg.setColorAt(1, kNavy);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(6, 6, 116, 116), 24, 24);
    Disk(p, QRectF(22, 22, 84, 30), QColor(0x6E8FB5));
    Disk(p, QRectF(22, 78, 84, 30), kOrange);
    ArrowDown(p, QPointF(64, 52), QPointF(64, 77), Qt::white);
    return image;
}

QImage Logo()
{
    QImage image = Canvas(97, 27);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawImage(QRectF(1, 1, 25, 25), AppIcon(50));
    p.setPen(kNavy);
    p.setFont(Font(14, true));
    p.drawText(QRectF(29, 0, 68, 27), Qt::AlignLeft | Qt::AlignVCenter, "Quorvex");
    return image;
}

QImage Banner()
{
    QImage image = Canvas(326, 31);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(Font(21, true));
    p.setPen(QColor(255, 255, 255, 160));
    p.drawText(QRectF(1, 1, 326, 31), Qt::AlignCenter, "NTFS \u21C4 FAT32 Converter");
    p.setPen(kNavy);
    p.drawText(QRectF(0, 0, 326, 31), Qt::AlignCenter, "NTFS \u21C4 FAT32 Converter");
    return image;
}

// The panel the two direction buttons sit on (buttons at 63..155 and 189..281 across, from
// 60 down), with the question above them and a caption under each.
QImage Stage()
{
    QImage image = Canvas(363, 210);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, 210);
    g.setColorAt(0, QColor(255, 255, 255, 150));
    g.setColorAt(1, QColor(255, 255, 255, 60));
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(1, 1, 361, 208), 14, 14);
    p.setPen(kNavy);
    p.setFont(Font(14, true));
    p.drawText(QRectF(0, 16, 363, 24), Qt::AlignCenter, "What would you like to convert?");
    p.setFont(Font(12, true));
    p.setPen(QColor(0x33475E));
    p.drawText(QRectF(48, 180, 122, 20), Qt::AlignCenter, "NTFS \u2192 FAT32");
    p.drawText(QRectF(174, 180, 122, 20), Qt::AlignCenter, "FAT32 \u2192 NTFS");
    return image;
}

QImage Direction(const QString& from, const QColor& fromColour, const QString& to, const QColor& toColour)
{
    QImage image = Canvas(85, 105);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    FsTag(p, QRectF(8, 8, 69, 30), from, fromColour);
    ArrowDown(p, QPointF(42.5, 40), QPointF(42.5, 65), kGreen);
    FsTag(p, QRectF(8, 67, 69, 30), to, toColour);
    return image;
}

// The execution page's picture for one direction: what the volume is, what it becomes, and
// a caption that says how.
QImage PagePicture(const QString& from, const QColor& fromColour, const QString& to, const QColor& toColour,
                   const QString& caption)
{
    QImage image = Canvas(168, 278);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient bg(0, 0, 0, 278);
    bg.setColorAt(0, QColor(0xD6E4F2));
    bg.setColorAt(1, QColor(0xEEF3F8));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(QRectF(4, 4, 160, 270), 12, 12);
    QRadialGradient glow(84, 140, 90);
    glow.setColorAt(0, QColor(255, 255, 255, 170));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    p.setBrush(glow);
    p.drawEllipse(QPointF(84, 140), 90, 90);
    FsTag(p, QRectF(24, 40, 120, 46), from, fromColour);
    ArrowDown(p, QPointF(84, 96), QPointF(84, 176), kGreen);
    FsTag(p, QRectF(24, 186, 120, 46), to, toColour);
    p.setPen(QColor(0x33475E));
    p.setFont(Font(11, false));
    p.drawText(QRectF(0, 244, 168, 20), Qt::AlignCenter, caption);
    return image;
}

QImage RefreshIcon()
{
    QImage image = Canvas(24, 24);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kBlue, 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
    QPainterPath head;
    head.moveTo(13, 1);
    head.lineTo(20, 5);
    head.lineTo(13, 10);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawPath(head);
    return image;
}

// The list's row pictures: four 48 x 48 squares side by side. 0 a fixed disk, 1 a USB
// stick, 2 a memory card, 3 a disk image.
QImage DiskTypeIcons()
{
    QImage image = Canvas(192, 48);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A fixed disk: a slab seen from the front, a second one behind it.
    Disk(p, QRectF(5, 12, 38, 14), QColor(0x9AA6B4));
    Disk(p, QRectF(4, 22, 40, 16), QColor(0x6E8FB5));
    // A USB stick: a body with its metal plug on the left.
    p.translate(48, 0);
    p.setPen(QPen(QColor(0x8A9099), 1));
    p.setBrush(QColor(0xD8DCE1));
    p.drawRect(QRectF(5, 19, 11, 10));
    p.setBrush(QColor(0x8A9099));
    p.drawRect(QRectF(8, 21, 2.5, 2.5));
    p.drawRect(QRectF(8, 24.5, 2.5, 2.5));
    Disk(p, QRectF(15, 15, 28, 18), kOrange);
    // A memory card: a plate with a cut corner and gold contacts.
    p.translate(48, 0);
    QPainterPath card;
    card.moveTo(12, 6);
    card.lineTo(36, 6);
    card.lineTo(40, 10);
    card.lineTo(40, 42);
    card.lineTo(8, 42);
    card.lineTo(8, 10);
    card.closeSubpath();
    QLinearGradient g(0, 6, 0, 42);
    g.setColorAt(0, kBlue.lighter(130));
    g.setColorAt(1, kNavy);
    p.setPen(QPen(kNavy.darker(130), 1.2));
    p.setBrush(g);
    p.drawPath(card);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE2B646));
    for (int i = 0; i < 5; ++i)
        p.drawRect(QRectF(12 + i * 5.4, 9, 3.2, 8));
    // A disk image: a sheet with a folded corner and a small disk on it.
    p.translate(48, 0);
    QPainterPath sheet;
    sheet.moveTo(10, 4);
    sheet.lineTo(30, 4);
    sheet.lineTo(38, 12);
    sheet.lineTo(38, 44);
    sheet.lineTo(10, 44);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(0x8A9099), 1.2));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    p.setBrush(QColor(0xD8DCE1));
    QPainterPath fold;
    fold.moveTo(30, 4);
    fold.lineTo(30, 12);
    fold.lineTo(38, 12);
    fold.closeSubpath();
    p.drawPath(fold);
    Disk(p, QRectF(14, 26, 20, 10), QColor(0x7E8C9C));
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: qvx_draw_artwork OUTPUT_DIR\n", stderr);
        return 2;
    }
    QDir dir(argv[1]);
    Save(AppIcon(128), dir, "128.png");
    Save(Logo(), dir, "129.png");
    Save(Banner(), dir, "130.png");
    Save(Stage(), dir, "131.png");
    Save(Direction("NTFS", QColor(0x6E8FB5), "FAT32", kOrange), dir, "132.png");
    Save(Direction("FAT32", kOrange, "NTFS", QColor(0x6E8FB5)), dir, "133.png");
    Save(PagePicture("NTFS", QColor(0x6E8FB5), "FAT32", kOrange, "in place, every file kept"), dir, "134.png");
    // Our converter leaves the file data where it is and writes only NTFS's own records.
    Save(PagePicture("FAT32", kOrange, "NTFS", QColor(0x6E8FB5), "in place, every file kept"), dir, "136.png");
    Save(PagePicture("FAT16", kOrange, "NTFS", QColor(0x6E8FB5), "in place, every file kept"), dir, "137.png");
    Save(PagePicture("FAT12", kOrange, "NTFS", QColor(0x6E8FB5), "in place, every file kept"), dir, "138.png");
    Save(RefreshIcon(), dir, "158.png");
    Save(DiskTypeIcons(), dir, "DiskTypeIcon.png");
    return 0;
}
