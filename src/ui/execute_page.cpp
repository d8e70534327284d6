#include "ui/execute_page.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QTextBlockFormat>
#include <QTextOption>
#include <QTextCursor>
#include <cerrno>
#include <cstring>
#include <optional>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QTextEdit>

#include "convert/driver.h"
#include "convert/undo/undo.h"
#include "ui/app_info.h"
#include "ui/dlg_header.h"
#include "ui/drawing.h"
#include "log/log.h"
#include "sysconv/system_converter.h"
#include "ui/fat_to_ntfs_runner.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/result_event.h"
#include "volumes/size_text.h"

namespace {

constexpr int kImageWidth = 168;  // picture 134 is 168 x 278
constexpr QRgb kBackground = 0xE7EBEF;

constexpr int kNoteLineHeight = 19;
// Under the summary of a conversion to FAT32: the undo box and up to four lines about it.
constexpr int kUndoBoxHeight = 22;
constexpr int kUndoNoteHeight = 56;  // four lines of its font: an engine's refusal can take three
constexpr int kUndoAreaHeight = 4 + kUndoBoxHeight + kUndoNoteHeight;
constexpr const char* kConvertText = "&Convert >";
constexpr const char* kFinishText = "&Finish !";

struct DirectionTexts {
    const char* title;
    const char* subtitle;
    const char* nextTooltip;
    const char* notes[3];  // the lines under "Note:"; a null pointer ends them early
    int image;             // the page picture: this direction's conversion
};

const DirectionTexts kNtfsTexts {
    "Convert NTFS to FAT32",
    "The program will convert this volume to FAT32, please click 'Convert' button.",
    "Click to convert NTFS to FAT32.",
    {"    It is recommended to check this volume using \u2018chkdsk\u2019 command in Windows before converting;",
     "    on Linux it must come from a clean Windows shutdown (\u2018ntfsfix\u2019 only clears flags, it is no check).",
     "    The volume cannot be accessed when it is being converted."},
    134,
};

// Our converter keeps the file data where it is, so the NTFS cluster can be no larger than the
// FAT cluster; its output names the size it chose, and why, before the label is asked.
const DirectionTexts kFatTexts {
    "Convert FAT to NTFS",
    "The program will convert this volume to NTFS, please click 'Convert' button.",
    "Click to convert FAT/FAT32 to NTFS.",
    {"    Convert FAT/FAT32 to NTFS in place; the files stay where they are.",
     "    Cluster size will be at most 4096 byte after converting to NTFS, never more than the FAT cluster.",
     nullptr},
    136,
};

constexpr const char* kUndoLostText =
    "Warning: this volume can be undone to the NTFS volume it was (it holds NTFSUNDO.BIN); converting it to NTFS "
    "loses that way back, and NTFSUNDO.BIN stays as an ordinary file.";

// A kind-4 failure names the system call that failed to start the converter; nothing ran.
bool ConverterDidNotStart(const SimpleException& e)
{
    return e.kind == FailureKind::kSystemCall && (e.message == "CreateProcess" || e.message == "CreatePipe" || e.message == "CreateThread");
}

QString NotStartedText(const SimpleException& e)
{
    if (e.message == "CreateProcess" && (e.code == ENOENT || e.code == EACCES))
        return QString("The converter \u2018%1\u2019 is not installed beside this program or on the search path, so "
                       "this volume cannot be converted to NTFS.\n\n"
                       "Install Quorvex again (the converter is part of it), then click 'Convert' again.")
            .arg(kConverterProgram);
    return QString("The system converter \u2018%1\u2019 could not be started (%2: %3).\n\nNothing was changed; "
                   "click 'Convert' to try again.")
        .arg(kConverterProgram, QString::fromStdString(e.message), QString::fromLocal8Bit(std::strerror(e.code)));
}

// The undo box, with the room the file takes once it is known.
QString UndoBoxText(std::optional<std::uint64_t> bytes)
{
    QString text = QString("&Keep a way back to NTFS (%1").arg(kUndoFileName);
    if (bytes)
        text += ", " + QString::fromStdString(FormatSize(*bytes));
    return text + ")";
}

constexpr const char* kUndoTip =
    "Leaves NTFSUNDO.BIN, a hidden file in the FAT32 root, with which \u2018quorvex-cli undo\u2019 turns the volume\n"
    "back into this NTFS volume. Any change on FAT32 (a file written, deleted or renamed) ends that way\n"
    "back; \u2018quorvex-cli drop-undo\u2019 gives the room back.";
constexpr const char* kUndoPlanningNote = "Working out the room it takes on FAT32...";
constexpr const char* kUndoKnownNote =
    "A hidden file in the FAT32 root: \u2018quorvex-cli undo\u2019 turns the volume back into this NTFS volume "
    "as long as nothing on it has changed.";
constexpr const char* kUndoUnknownNote =
    "Its room on FAT32 is known once the volume is scanned; it is shown before anything is written.";
constexpr const char* kUndoInterruptedRefusal =
    "This run finishes a conversion that was interrupted, which keeps no way back.";

// The plan's progress goes nowhere; it stops the plan once the page no longer wants it.
class PlanStopper : public IProgressInfor {
public:
    explicit PlanStopper(const std::atomic<bool>& stop) : stop(stop) {}
    void SetFraction(float) override { Check(); }
    void SetText(const std::string&) override { Check(); }

private:
    void Check()
    {
        if (stop)
            ThrowFailure(kCancelledMessage);
    }
    const std::atomic<bool>& stop;
};

}  // namespace

CExecuteProgressPage::CExecuteProgressPage(CMainFrame* frame, QString path_, QString label_, std::uint64_t total,
                                           std::uint64_t free, bool canUndo_)
    : CBasePage(frame),
      path(std::move(path_)),
      label(std::move(label_)),
      totalBytes(total),
      freeBytes(free),
      canUndo(canUndo_),
      ntfsToFat32(frame->GetDirection() == NtfsToFat32),
      font(TahomaFont(12, 400)),
      header(nullptr),
      buttons(this),
      textBox(new QTextEdit(this)),
      progress(new QProgressBar(this)),
      undoBox(new QCheckBox(this)),
      undoNote(new QLabel(this)),
      image(PageImage((ntfsToFat32 ? kNtfsTexts : kFatTexts).image))
{
    const DirectionTexts& texts = ntfsToFat32 ? kNtfsTexts : kFatTexts;
    setFont(font);
    header = new CDlgHeader(QString::fromUtf8(texts.title), QString::fromUtf8(texts.subtitle), this);
    buttons.next->setToolTip(QString::fromUtf8(texts.nextTooltip));
    buttons.next->setText(kConvertText);

    textBox->setGeometry(10, 10, 90, 90);
    textBox->setReadOnly(true);
    textBox->setFont(font);
    textBox->setTabStopDistance(48);
    textBox->setFrameShape(QFrame::NoFrame);
    textBox->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    textBox->setProperty("controlId", kTextBoxId);
    QPalette palette = textBox->palette();
    palette.setColor(QPalette::Base, Qt::white);
    textBox->setPalette(palette);
    SetSummary();
    textBox->show();
    undoBox->setFont(font);
    undoBox->setText(UndoBoxText(std::nullopt));
    undoBox->setToolTip(QString::fromUtf8(kUndoTip));
    undoNote->setFont(TahomaFont(11, 400));
    undoNote->setWordWrap(true);
    undoNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette grey = undoNote->palette();
    grey.setColor(QPalette::WindowText, QColor(0x505050));
    undoNote->setPalette(grey);
    if (ntfsToFat32) {
        undoNote->setText(kUndoPlanningNote);
    } else {
        // The converter to NTFS keeps no way back.
        undoBox->hide();
        undoNote->hide();
    }
    // Tab: the text box, the undo box, then the row of wizard buttons.
    QWidget* chain[] = {textBox, undoBox, buttons.next, buttons.back, buttons.homepage, buttons.help};
    for (std::size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(chain[i - 1], chain[i]);

    progress->setGeometry(10, 10, 90, 90);
    progress->setRange(0, 100);
    progress->setValue(0);
    progress->setTextVisible(false);
    progress->hide();

    timer.setInterval(1000);
    connect(&timer, &QTimer::timeout, this, [this] { Tick(); });
    // Last: the page is whole before the plan can report.
    if (ntfsToFat32)
        planner = std::thread(&CExecuteProgressPage::PlanThread, this);
}

CExecuteProgressPage::~CExecuteProgressPage()
{
    // The page is never left while its thread works; this only reaps a thread that ended.
    if (worker.joinable())
        worker.join();
    StopPlanning();
}

void CExecuteProgressPage::StopPlanning()
{
    stopPlan = true;
    if (planner.joinable())
        planner.join();
}

void CExecuteProgressPage::PlanThread()
{
    const std::shared_ptr<IConversionEngine> engine = frame->Services().engine;
    PlanStopper sink(stopPlan);
    std::optional<ConversionSummary> plan;
    std::string failure;
    try {
        plan = engine->Plan(path.toStdString(), &sink);
    } catch (const SimpleException& e) {
        failure = e.message;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "the plan stopped on an unexpected error";
    }
    if (stopPlan)
        return;  // nobody waits for it any more
    QMetaObject::invokeMethod(
        this, [this, plan, failure] { OnPlanned(plan ? &*plan : nullptr, failure); }, Qt::QueuedConnection);
}

void CExecuteProgressPage::OnPlanned(const ConversionSummary* plan, const std::string& failure)
{
    // A conversion that started meanwhile learns the room from its own plan.
    if (started)
        return;
    if (!plan) {
        LogInfo("no room of the undo file for %s before converting: %s", path.toUtf8().constData(), failure.c_str());
        undoNote->setText(kUndoUnknownNote);
        undoNote->setToolTip(QString::fromStdString(failure));
        return;
    }
    std::string refusal = plan->undoRefusal;
    if (refusal.empty() && plan->finishesInterrupted)
        refusal = kUndoInterruptedRefusal;
    ShowUndoRoom(plan->undoBytes, refusal);
}

void CExecuteProgressPage::ShowUndoRoom(std::uint64_t bytes, const std::string& refusal)
{
    undoRoomKnown = true;
    undoNote->setToolTip(QString());
    if (refusal.empty()) {
        undoBox->setText(UndoBoxText(bytes));
        undoNote->setText(kUndoKnownNote);
        return;
    }
    undoBox->setText(UndoBoxText(std::nullopt));
    // The engine's refusal is a sentence of its own, saying why and what to do instead.
    undoNote->setText(QString::fromStdString(refusal));
    // Once converting, the box keeps what was asked for; the engine refuses it itself.
    if (!started) {
        undoBox->setChecked(false);
        undoBox->setEnabled(false);
    }
}

QString CExecuteProgressPage::SummaryText() const
{
    const DirectionTexts& texts = ntfsToFat32 ? kNtfsTexts : kFatTexts;
    QString text = QString("\n%1 \n\t Device:\t%2 \n\t Volume Label:\t%3 \n\t Total Size:\t%4 \n\t Free Space:\t%5\n\n")
                       .arg(QString::fromUtf8(texts.title), path, label, QString::fromStdString(FormatSize(totalBytes)),
                            QString::fromStdString(FormatSize(freeBytes)));
    if (!ntfsToFat32 && canUndo)
        text += QString::fromUtf8(kUndoLostText) + "\n\n";
    return text;
}

void CExecuteProgressPage::SetFraction(float fraction)
{
    int percent = static_cast<int>(static_cast<double>(fraction) * 100);
    percent = std::clamp(percent, 0, 100);
    QMetaObject::invokeMethod(
        this,
        [this, percent] {
            progress->setValue(percent);
            update(ProgressLineStrip());
        },
        Qt::QueuedConnection);
}

void CExecuteProgressPage::SetText(const std::string& text)
{
    {
        std::lock_guard<std::mutex> hold(statusLock);
        status = text;
    }
    QMetaObject::invokeMethod(this, [this] { update(StatusStrip()); }, Qt::QueuedConnection);
}

QString CExecuteProgressPage::StatusText() const
{
    std::lock_guard<std::mutex> hold(statusLock);
    return QString::fromStdString(status);
}

void CExecuteProgressPage::SetSummary()
{
    textBox->setPlainText(SummaryText());
    // Each line's box must hold what the font draws: accented capitals reach above the ascent
    // some fonts declare (Tahoma at 12 pixels: 13 pixels against 10), and a line whose box
    // does not hold them loses its dots when only its neighbour is repainted. The room above
    // goes into the line's own box as a top margin; the line keeps the font's full height.
    const QFontMetrics metrics(font);
    const int accents = -metrics.tightBoundingRect(QString::fromUtf8("\u00C4\u00D6\u00DC\u00C9\u00C5")).top();
    QTextBlockFormat lines;
    lines.setTopMargin(std::max(0, accents - metrics.ascent()));
    lines.setLineHeight(std::max(metrics.lineSpacing(), metrics.ascent() + metrics.descent()),
                        QTextBlockFormat::FixedHeight);
    // The values line up after the longest name, whatever the names are.
    const qreal indent = 48;
    lines.setTabPositions({QTextOption::Tab(indent, QTextOption::LeftTab),
                           QTextOption::Tab(indent + metrics.horizontalAdvance(" Volume Label:") + 12,
                                            QTextOption::LeftTab)});
    QTextCursor all(textBox->document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(lines);
}

bool CExecuteProgressPage::CanClose()
{
    if (!converting)
        return true;
    // Not modal: the conversion's end must be able to take the box away (see OnResult).
    if (closeBox) {
        closeBox->raise();
        closeBox->activateWindow();
        return false;
    }
    closeBox = MakeMessageBox(this, QMessageBox::Information, "Convering is executing, please don't close.");
    closeBox->setAttribute(Qt::WA_DeleteOnClose);
    closeBox->open();
    return false;
}

void CExecuteProgressPage::OnEscape()
{
    if (buttons.back->isEnabled())
        OnCommand(cmd::kBack);
}

CExecuteProgressPage::State CExecuteProgressPage::GetState() const
{
    if (converting)
        return State::Converting;
    return started ? State::Finished : State::Ready;
}

void CExecuteProgressPage::OnCommand(int id)
{
    if (id != cmd::kNext) {
        CBasePage::OnCommand(id);
        return;
    }
    if (started) {
        // "Finish !": back to the home page; this page is destroyed.
        frame->PopToFirstPage();
        return;
    }
    if (ntfsToFat32) {
        keepUndo = undoBox->isEnabled() && undoBox->isChecked();
        undoRoomShown = undoRoomKnown;
        // The conversion thread waits for the plan to stop before it takes the volume.
        stopPlan = true;
    }
    EnterConverting();
    if (ntfsToFat32)
        worker = std::thread(&CExecuteProgressPage::ConversionThread, this);
    else
        worker = StartFatToNtfsRunner(this, textBox, path.toStdString(), label.toStdString());
    started = true;
}

void CExecuteProgressPage::EnterConverting()
{
    converting = true;
    buttons.back->setEnabled(false);
    buttons.next->setEnabled(false);
    undoBox->setEnabled(false);
    if (ntfsToFat32) {
        progress->show();
        update(NotesArea());
    }
}

void CExecuteProgressPage::StartClock()
{
    startTime = currentTime = std::time(nullptr);
    timer.start();
    update(ProgressLineStrip());
}

void CExecuteProgressPage::Tick()
{
    currentTime = std::time(nullptr);
    update(ProgressLineStrip());
}

bool CExecuteProgressPage::event(QEvent* event)
{
    if (event->type() == CResultEvent::kType) {
        auto* result = static_cast<CResultEvent*>(event);
        OnResult(result->Take(), result->warning);
        return true;
    }
    return CBasePage::event(event);
}

void CExecuteProgressPage::OnResult(SimpleException* raw, const std::string& warning)
{
    std::unique_ptr<SimpleException> result(raw);
    timer.stop();
    // Posting the result is the thread's last act; it has ended or is about to.
    if (worker.joinable())
        worker.join();
    // The question of a close attempt is answered by the end itself.
    if (closeBox)
        closeBox->close();
    if (!ntfsToFat32 && result && ConverterDidNotStart(*result)) {
        // The log keeps the failed call; the user learns what is missing, and may try again.
        LogError("%s last error: %d", result->message.c_str(), result->code);
        const QString text = NotStartedText(*result);
        QTextCursor end(textBox->document());
        end.movePosition(QTextCursor::End);
        end.insertText("\n" + text + "\n");
        frame->Message(this, text, QMessageBox::Ok, QMessageBox::Warning);
        converting = false;
        started = false;
        buttons.back->setEnabled(true);
        buttons.next->setEnabled(true);
        return;
    }
    const QString undoKept = undoKeptText.empty() ? QString() : "\n\n" + QString::fromStdString(undoKeptText);
    if (!result && !warning.empty()) {
        update(ProgressLineStrip());
        frame->Message(this, QString::fromStdString(warning) + undoKept, QMessageBox::Ok, QMessageBox::Warning);
    } else if (!result) {
        update(ProgressLineStrip());
        frame->Message(this, "Converting is successful!" + undoKept, QMessageBox::Ok);
    } else {
        frame->Message(this, QString::fromStdString(result->message), QMessageBox::Ok);
    }
    converting = false;
    buttons.back->setEnabled(true);
    buttons.next->setEnabled(true);
    buttons.next->setText(kFinishText);
    buttons.next->setToolTip("The converting is end, clicking return to start page.");
}

QString CExecuteProgressPage::ProgressLine() const
{
    if (!ntfsToFat32 || !started)
        return QString();
    const std::int64_t span = std::max<std::int64_t>(0, currentTime - startTime);
    return QString::asprintf("Elapsed Time: %02d:%02d:%02d", static_cast<int>(span / 3600 % 24),
                             static_cast<int>(span / 60 % 60), static_cast<int>(span % 60)) +
           QString::asprintf("        Total Progress: %d%%", progress->value());
}

QRect CExecuteProgressPage::ProgressLineStrip() const
{
    const int bottom = BottomOf(progress->geometry());
    return QRect(progress->x(), bottom + 6, progress->width(), 16);
}

QRect CExecuteProgressPage::StatusStrip() const
{
    const int bottom = BottomOf(progress->geometry());
    return QRect(progress->x(), bottom + 22, progress->width(), 41);
}

int CExecuteProgressPage::NotesTop() const
{
    return BottomOf(textBox->geometry()) + (ntfsToFat32 ? kUndoAreaHeight : 0) + 16;
}

QRect CExecuteProgressPage::NotesArea() const
{
    return QRect(6, NotesTop(), RightOf(textBox->geometry()) - 6, 4 * kNoteLineHeight);
}

void CExecuteProgressPage::resizeEvent(QResizeEvent* event)
{
    const int cx = event->size().width(), cy = event->size().height();
    buttons.Layout(cx, cy);
    header->setGeometry(0, 0, cx, header->height());
    const int top = BottomOf(header->geometry()) + 6;
    const int undoArea = ntfsToFat32 ? kUndoAreaHeight : 0;
    textBox->setGeometry(kImageWidth + 8, top, cx - kImageWidth - 14, cy - top - 126 - undoArea);
    if (ntfsToFat32) {
        const QRect box = textBox->geometry();
        undoBox->setGeometry(box.x(), BottomOf(box) + 4, box.width(), kUndoBoxHeight);
        // The note lines up with the box's text, not with its square.
        const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, undoBox) +
                           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, undoBox);
        undoNote->setGeometry(box.x() + indent, BottomOf(undoBox->geometry()), box.width() - indent, kUndoNoteHeight);
    }
    progress->setGeometry(6, cy - 120, cx - 12, 29);
}

void CExecuteProgressPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(kBackground));
    p.setFont(font);
    p.setPen(Qt::black);
    const QRect status = StatusStrip();
    p.fillRect(status, QColor(kBackground));
    p.drawText(status, Qt::AlignLeft | Qt::AlignTop, StatusText());
    const QRect line = ProgressLineStrip();
    p.fillRect(line, QColor(kBackground));
    DrawShadowFrame(p, textBox->geometry());
    if (ntfsToFat32 && started) {
        p.drawText(line, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, ProgressLine());
    } else {
        const DirectionTexts& texts = ntfsToFat32 ? kNtfsTexts : kFatTexts;
        const char* lines[] = {"Note:", texts.notes[0], texts.notes[1], texts.notes[2]};
        int y = NotesTop();
        for (const char* text : lines) {
            if (!text)
                break;
            p.drawText(QRect(6, y, width() - 12, kNoteLineHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                       QString::fromUtf8(text));
            y += kNoteLineHeight;
        }
    }
    p.drawPixmap(2, 52, image);
}
