#include "report/report_dialog.h"

#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <vector>

#include "report/details_dialog.h"
#include "report/dialog_units.h"
#include "report/report_send.h"

namespace {

QLabel* Static(QWidget* parent, const char* text, const DialogUnits& du, int l, int t, int w, int h)
{
    auto* label = new QLabel(QString::fromLatin1(text), parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    du.Place(label, l, t, w, h);
    return label;
}

void EtchedLine(QWidget* parent, const DialogUnits& du, int l, int t, int w)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    QRect r = du.Rect(l, t, w, 1);
    line->setGeometry(r.x(), r.y(), r.width(), 2);
}

QFont Bold(QFont font)
{
    font.setBold(true);
    return font;
}

// A wrapped text needs more lines than its rectangle holds in a large font: `holder` (the
// label, or the band that holds it) grows by `extra`, and every control of the dialog below
// it moves down as far.
void GrowAndPush(QWidget* dialog, QWidget* holder, int extra)
{
    if (extra <= 0)
        return;
    const int oldBottom = holder->y() + holder->height();
    holder->resize(holder->width(), holder->height() + extra);
    for (QWidget* w : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w != holder && w->y() >= oldBottom)
            w->move(w->x(), w->y() + extra);
    }
}

int Overflow(const QLabel* label)
{
    // The whole height the label needs at its width, its margins included.
    return label->heightForWidth(label->width()) - label->height();
}

}  // namespace

CDlg::CDlg(ReportServices services_, QWidget* parent) : QDialog(parent), services(std::move(services_))
{
    setWindowTitle(QStringLiteral("Lumbrast Report"));
    DialogUnits du(font());
    setFixedSize(du.X(294), du.Y(264));
    if (!services.icon.isNull())
        setWindowIcon(services.icon);

    QString name = services.applicationName;
    setWindowTitle(name);

    // The header band: white, the text in bold, our icon at the right.
    auto* band = new QWidget(this);
    band->setAutoFillBackground(true);
    band->setStyleSheet(QStringLiteral("background: white;"));
    du.Place(band, 0, 0, 294, 35);
    header = new QLabel(
        QStringLiteral("%1 has encountered a problem and needs to close.  We are sorry for the inconvenience.").arg(name),
        band);
    header->setWordWrap(true);
    header->setFont(Bold(font()));
    header->setContentsMargins(du.X(7), 0, 0, 0);
    du.Place(header, 0, 0, 240, 35);
    auto* icon = new QLabel(band);
    icon->setAlignment(Qt::AlignCenter);
    if (!services.icon.isNull())
        icon->setPixmap(services.icon.pixmap(du.Y(28)));
    du.Place(icon, 240, 0, 50, 35);
    EtchedLine(this, du, 0, 35, 295);

    std::vector<QLabel*> paragraphs;
    paragraphs.push_back(Static(
        this, "If you were in the middle of something, the information you were working on might be lost.", du, 15,
        43, 260, 16));
    paragraphs.push_back(Static(this, "Please tell us about this problem.", du, 15, 65, 260, 12));
    paragraphs.back()->setFont(Bold(font()));
    paragraphs.push_back(Static(this,
                                "We have created an error report that you can send to us.  We will treat this report "
                                "as confidential and anonymous.",
                                du, 15, 77, 260, 16));
    paragraphs.push_back(Static(this,
                                "To help us diagnose the cause of this error and improve this software, please "
                                "describe what you were doing when this error occurred, and send this report to us.",
                                du, 15, 99, 261, 16));
    paragraphs.push_back(
        Static(this, "Describe what you were doing when the error occurred  (optional):", du, 15, 121, 260, 8));

    description = new QPlainTextEdit(this);
    du.Place(description, 15, 130, 260, 86);
    // Tab moves on to the buttons, as everywhere else in the window; Ctrl+Tab types a tab.
    description->setTabChangesFocus(true);
    description->installEventFilter(this);
    connect(description, &QPlainTextEdit::textChanged, this, [this] {
        // The box holds at most kDescriptionLimit characters.
        QString text = description->toPlainText();
        if (text.size() > kDescriptionLimit) {
            QSignalBlocker block(description);
            description->setPlainText(text.left(kDescriptionLimit));
            description->moveCursor(QTextCursor::End);
        }
    });

    Static(this, "To see what this report contains,", du, 15, 222, 135, 12);
    auto* link = new QLabel(QStringLiteral("<a href=\"#\">Click Here.</a>"), this);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    link->setCursor(Qt::PointingHandCursor);
    du.Place(link, 151, 222, 51, 10);
    connect(link, &QLabel::linkActivated, this, [this] { ShowDetails(); });
    EtchedLine(this, du, 0, 236, 294);

    sendButton = new QPushButton(QStringLiteral("Send Error Report"), this);
    du.Place(sendButton, 149, 243, 70, 14);
    connect(sendButton, &QPushButton::clicked, this, &CDlg::Send);
    dontSendButton = new QPushButton(QStringLiteral("Don't Send"), this);
    dontSendButton->setDefault(true);
    du.Place(dontSendButton, 237, 243, 50, 14);
    connect(dontSendButton, &QPushButton::clicked, this, &QDialog::reject);

    // The two controls the window keeps hidden: a file list and its hint, for a layout that
    // shows the files in the window itself.
    auto* hiddenList = new QTreeWidget(this);
    hiddenList->setObjectName(QStringLiteral("hiddenFileList"));
    du.Place(hiddenList, 7, 241, 102, 16);
    hiddenList->hide();
    QLabel* hiddenHint = Static(this, "Please uncheck any file you do not wish to send.", du, 17, 234, 140, 13);
    hiddenHint->setObjectName(QStringLiteral("hiddenHint"));
    hiddenHint->hide();

    // Every text wraps inside the window whatever the font's size: what a rectangle cannot
    // hold makes the window taller, never cut.
    const int startHeight = height();
    int grown = 0;
    const int headerExtra = Overflow(header);
    if (headerExtra > 0) {
        header->resize(header->width(), header->height() + headerExtra);
        icon->resize(icon->width(), icon->height() + headerExtra);
        GrowAndPush(this, band, headerExtra);
        grown += headerExtra;
    }
    for (QLabel* paragraph : paragraphs) {
        const int extra = Overflow(paragraph);
        GrowAndPush(this, paragraph, extra);
        grown += std::max(0, extra);
    }
    if (grown > 0)
        setFixedSize(width(), startHeight + grown);

    files = BuildReportFiles(services.directory, services.groupSeparator);
}

void CDlg::ShowDetails()
{
    if (files.empty())
        return;
    CDetails details(files, this);
    details.exec();
}

void CDlg::Send()
{
    QString subject = QStringLiteral("Error report for %1").arg(services.applicationName).left(kSubjectLimit);
    QString note = description->toPlainText().left(kNoteLimit);
    int added = ZipReportFiles(files, services.archivePath);
    if (added == 0 && note.isEmpty()) {
        services.messageBox(this,
                            QStringLiteral("Please select a file to send, or enter  \r\na message describing the problem."),
                            QString(), QMessageBox::Information);
        return;
    }
    QString attachment = added > 0 ? services.archivePath : QString();
    // Run through pkexec or sudo, the archive is root's: the desktop's user gets a copy.
    if (!attachment.isEmpty() && services.handOver)
        attachment = services.handOver(attachment);
    bool sent = false;
    QString why;
    try {
        sent = SendReportMail(subject, note, this, attachment, services, &why);
    } catch (...) {
        sent = false;
    }
    if (!sent) {
        // What the user typed would be lost with the mail that did not open: it goes into the
        // archive the user is asked to send.
        const bool noteKept = !note.isEmpty() && ZipWithNote(note);
        if (noteKept)
            attachment = services.handOver ? services.handOver(services.archivePath) : services.archivePath;
        QString text = QStringLiteral("The error report was not sent.  Please send the file\r\n    '%1'\r\nto %2.")
                           .arg(attachment, services.supportAddress);
        if (!why.isEmpty())
            text += QStringLiteral("\r\n\r\nThe mail client did not open: %1.").arg(why);
        if (noteKept)
            text += QStringLiteral("\r\n\r\nThe description you typed is in the file too, as %1.").arg(kNoteFileName);
        services.messageBox(this, text, QString(), QMessageBox::Information);
    }
    accept();
}

bool CDlg::ZipWithNote(const QString& note)
{
    // Made anew under its name, never through a link planted there.
    const QString notePath = services.directory + kNoteFileName;
    QFile::remove(notePath);
    QFile file(notePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(note.toUtf8()) < 0)
        return false;
    file.close();
    std::vector<ReportFile> withNote = files;
    ReportFile noteFile;
    noteFile.path = notePath;
    withNote.push_back(noteFile);
    const bool zipped = ZipReportFiles(withNote, services.archivePath) > 0;
    QFile::remove(notePath);
    return zipped;
}

bool CDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == description && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::ControlModifier) {
            description->insertPlainText(QStringLiteral("\t"));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
