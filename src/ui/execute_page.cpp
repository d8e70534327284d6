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

#include "convert/face/operations.h"
#include "ui/app_info.h"
#include "ui/dlg_header.h"
#include "ui/drawing.h"
#include "core/remaining_time.h"
#include "log/log.h"
#include "platform/codepage437.h"
#include "platform/text.h"
#include "sysconv/system_converter.h"
#include "ui/fat_to_ntfs_runner.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/result_event.h"
#include "volumes/size_text.h"

namespace {

constexpr int kImageWidth = 168;  // picture 134 is 168 x 278
constexpr int kImageTop = 52;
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

// The picture of the conversion to NTFS names the volume's FAT.
int FatImageFor(const QString& fileSystem)
{
    if (fileSystem == "FAT16")
        return 137;
    if (fileSystem == "FAT12")
        return 138;
    return kFatTexts.image;
}

constexpr const char* kUndoLostText =
    "Warning: this volume can be undone to the NTFS volume it was (it holds NTFSUNDO.BIN); converting it to NTFS "
    "loses that way back, and NTFSUNDO.BIN stays as an ordinary file.";

// Whether the converter never ran: nothing was written, and the user may try again.
bool ConverterDidNotStart(const SimpleException& e)
{
    return e.cause == FailureCause::kConverterNotStarted || e.cause == FailureCause::kConverterMissing;
}

QString NotStartedText(const SimpleException& e)
{
    if (e.cause == FailureCause::kConverterMissing)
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
constexpr const char* kWayBackNote =
    "This volume carries NTFSUNDO.BIN: it can be turned back into the NTFS volume it was, as long as nothing on it "
    "has changed. Dropping the file gives its room back to FAT32 and ends that way back.";
constexpr const char* kUndoneText = "NTFS again, every file as it was";
constexpr int kWayBackButtonWidth = 120;

constexpr const char* kUndoInterruptedRefusal =
    "This run finishes a conversion that was interrupted, which keeps no way back.";

// The names of the summary's lines; the values line up after the longest.
constexpr const char* kSummaryNames[] = {" Device:",       " Volume Label:", " Total Size:",     " Free Space:",
                                         " Cluster Size:", " FAT32 Label:",  " Undo File:",      " Interruption:"};
// FAT32 keeps this many characters of a label.
constexpr std::size_t kFatLabelChars = 11;

// The label as the FAT32 volume will show it: its first characters, in code page 437.
QString FatLabelOf(const std::string& utf8)
{
    std::u16string wide = Utf8ToUtf16(utf8);
    if (wide.size() > kFatLabelChars)
        wide.resize(kFatLabelChars);
    return QString::fromStdU16String(Cp437Decode(Cp437Encode(wide)));
}

// "01:02:03"; a day or more keeps counting hours.
QString ClockText(std::int64_t seconds)
{
    return QString::asprintf("%02lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                             static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

// `text` word-wrapped into `box`; when it needs more lines than fit, the last one shown ends
// with an ellipsis (the whole text is in the summary box).
QString FitWrapped(const QFontMetrics& metrics, const QString& text, const QRect& box)
{
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    if (metrics.boundingRect(box, flags, text).height() <= box.height())
        return text;
    QStringList words = text.split(' ');
    while (words.size() > 1) {
        words.removeLast();
        const QString shown = words.join(' ') + QString::fromUtf8("\u2026");
        if (metrics.boundingRect(box, flags, shown).height() <= box.height())
            return shown;
    }
    return metrics.elidedText(text, Qt::ElideRight, box.width());
}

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
                                           std::uint64_t free, bool canUndo_, const QString& fileSystem)
    : CBasePage(frame),
      path(std::move(path_)),
      label(std::move(label_)),
      totalBytes(total),
      freeBytes(free),
      ntfsToFat32(frame->GetDirection() == NtfsToFat32),
      canUndo(canUndo_),
      font(TahomaFont(12, 400)),
      header(nullptr),
      buttons(this),
      textBox(new QTextEdit(this)),
      progress(new QProgressBar(this)),
      undoBox(new QCheckBox(this)),
      undoNote(new QLabel(this)),
      undoButton(new QPushButton("Back to &NTFS", this)),
      dropButton(new QPushButton("&Drop Undo File", this)),
      imageId(ntfsToFat32 ? kNtfsTexts.image : FatImageFor(fileSystem)),
      image(PageImage(imageId))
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
    for (QPushButton* button : {undoButton, dropButton}) {
        button->setFont(TahomaFont(11, 400));
        button->setAutoDefault(true);
        button->setVisible(!ntfsToFat32 && canUndo);
    }
    undoButton->setToolTip("Turn this volume back into the NTFS volume it was converted from.");
    dropButton->setToolTip("Delete NTFSUNDO.BIN: its room becomes free on FAT32, and the way back ends.");
    connect(undoButton, &QPushButton::clicked, this, [this] { StartUndo(); }, Qt::QueuedConnection);
    connect(dropButton, &QPushButton::clicked, this, [this] { DropUndoFile(); }, Qt::QueuedConnection);
    if (ntfsToFat32) {
        undoNote->setText(kUndoPlanningNote);
        undoButton->hide();
        dropButton->hide();
    } else {
        // The converter to NTFS keeps no way back.
        undoBox->hide();
        undoNote->setVisible(canUndo);
        undoNote->setText(kWayBackNote);
    }
    // Tab: the text box, the undo box (or the way back), then the row of wizard buttons.
    QWidget* chain[] = {textBox,      undoBox,      undoButton,       dropButton,  buttons.next,
                        buttons.back, buttons.homepage, buttons.help};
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
    const PlanOutcome outcome = CVolumeOperations(*engine).Plan(path.toStdString(), &sink);
    const std::optional<ConversionSummary> plan = outcome.plan;
    const std::string failure = outcome.failure ? outcome.failure->message : std::string();
    const bool refused = outcome.refused;
    if (stopPlan)
        return;  // nobody waits for it any more
    QMetaObject::invokeMethod(
        this, [this, plan, failure, refused] { OnPlanned(plan ? &*plan : nullptr, failure, refused); },
        Qt::QueuedConnection);
}

void CExecuteProgressPage::OnPlanned(const ConversionSummary* plan, const std::string& failure, bool refused)
{
    // A conversion that started meanwhile learns the room from its own plan.
    if (started)
        return;
    if (refused) {
        LogInfo("the plan of %s refuses it: %s", path.toUtf8().constData(), failure.c_str());
        ShowPlanRefusal(QString::fromStdString(failure));
        return;
    }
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
    planLines = PlanLines(*plan);
    SetSummary();
}

QString CExecuteProgressPage::PlanLines(const ConversionSummary& plan) const
{
    if (plan.finishesInterrupted)
        return "\t This run finishes a conversion to FAT32 that was interrupted.\n";
    QString lines = QString("\t Cluster Size:\t%1 bytes now, %2 bytes on FAT32\n")
                        .arg(plan.ntfsClusterBytes)
                        .arg(plan.fatClusterBytes);
    const QString fatLabel = FatLabelOf(plan.label);
    if (!plan.label.empty() && fatLabel != label)
        lines += QString("\t FAT32 Label:\t%1 (%2)\n")
                     .arg(fatLabel, static_cast<std::size_t>(label.size()) > kFatLabelChars
                                        ? QString("shortened to %1 characters").arg(kFatLabelChars)
                                        : QString("_ for what FAT32 cannot show"));
    lines += plan.undoRefusal.empty()
                 ? QString("\t Undo File:\t%1 on FAT32 when kept\n").arg(QString::fromStdString(FormatSize(plan.undoBytes)))
                 : QString("\t Undo File:\tcannot be kept (see below)\n");
    // Before the last step the volume is still the NTFS it was, unless it is too full for that.
    lines += plan.interruptible ? "\t Interruption:\tsafe until the last step, which a new run finishes\n"
                                : "\t Interruption:\tnot safe: the volume is nearly full\n";
    return lines;
}

void CExecuteProgressPage::ShowPlanRefusal(const QString& reason)
{
    planRefusal = reason;
    SetSummary();
    buttons.next->setEnabled(false);
    // Nothing will be converted, so there is nothing to keep a way back from.
    undoBox->setChecked(false);
    undoBox->hide();
    undoNote->hide();
    Relayout();
    if (frame->TopPage() == this)
        FocusMainControl();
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
    QString text =
        QString("\n%1 \n\t Device:\t%2 \n\t Volume Label:\t%3 \n\t Total Size:\t%4 \n\t Free Space:\t%5\n\n")
            .arg(QString::fromUtf8(texts.title), path, label, QString::fromStdString(FormatSize(totalBytes)),
                 QString::fromStdString(FormatSize(freeBytes)));
    if (!planRefusal.isEmpty())
        return text + "This volume cannot be converted to FAT32 as it is:\n\n" + planRefusal +
               "\n\nNothing was written. Click 'Back' to choose another volume.\n";
    if (!ntfsToFat32 && canUndo)
        text += QString::fromUtf8(kUndoLostText) + "\n\n";
    return text + planLines;
}

void CExecuteProgressPage::SetFraction(float fraction)
{
    int percent = static_cast<int>(static_cast<double>(fraction) * 100);
    percent = std::clamp(percent, 0, 100);
    QMetaObject::invokeMethod(
        this,
        [this, percent, fraction] {
            progress->setValue(percent);
            fractionDone = std::clamp(static_cast<double>(fraction), 0.0, 1.0);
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
    int names = 0;
    for (const char* name : kSummaryNames)
        names = std::max(names, metrics.horizontalAdvance(QString::fromUtf8(name)));
    lines.setTabPositions({QTextOption::Tab(indent, QTextOption::LeftTab),
                           QTextOption::Tab(indent + names + 12, QTextOption::LeftTab)});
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

void CExecuteProgressPage::FocusMainControl()
{
    // Convert before the run, Finish after it; Back when the plan refused the volume.
    if (buttons.next->isEnabled())
        buttons.next->setFocus(Qt::OtherFocusReason);
    else if (buttons.back->isEnabled())
        buttons.back->setFocus(Qt::OtherFocusReason);
}

bool CExecuteProgressPage::ConfirmFatToNtfs()
{
    QString text = QString("Convert %1 to NTFS now? File data stays where it is and NTFS's own records are written "
                           "into the free space; do not unplug the device or switch off until it ends.")
                       .arg(path);
    if (canUndo)
        text += QString("\n\nThis volume can still be turned back into the NTFS volume it was (%1). Converting it "
                        "to NTFS now makes a new NTFS volume, and that way back is lost.")
                    .arg(kUndoFileName);
    return frame->Message(this, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Question) == QMessageBox::Yes;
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
    if (!ntfsToFat32 && !ConfirmFatToNtfs())
        return;
    writing = false;
    declined = false;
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
    undoButton->setEnabled(false);
    dropButton->setEnabled(false);
    if (ShowsBar()) {
        progress->setEnabled(true);
        progress->show();
        update(NotesArea());
    }
}

void CExecuteProgressPage::AppendToTextBox(const QString& text)
{
    QTextCursor end(textBox->document());
    end.movePosition(QTextCursor::End);
    end.insertText("\n" + text + "\n");
    textBox->setTextCursor(end);
    textBox->ensureCursorVisible();
}

void CExecuteProgressPage::Relayout()
{
    QResizeEvent same(size(), size());
    resizeEvent(&same);
    update();
}

void CExecuteProgressPage::ShowStopped(Ending how)
{
    // A bar left at its last fraction beside "Finish !" looks like a run that hangs.
    ending = how;
    // A room still being worked out never will be.
    if (ntfsToFat32 && !undoRoomKnown)
        undoNote->clear();
    progress->setValue(0);
    progress->setEnabled(false);
    update(ProgressLineStrip());
}

void CExecuteProgressPage::StartClock()
{
    fractionDone = 0;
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
    if (!ntfsToFat32 && job == Job::Convert && result && ConverterDidNotStart(*result)) {
        // The log keeps the failed call; the user learns what is missing, and may try again.
        LogError("%s last error: %d", result->message.c_str(), result->code);
        const QString text = NotStartedText(*result);
        AppendToTextBox(text);
        frame->Message(this, text, QMessageBox::Ok, QMessageBox::Warning);
        converting = false;
        started = false;
        buttons.back->setEnabled(true);
        buttons.next->setEnabled(true);
        FocusMainControl();
        return;
    }
    const QString undoKept = undoKeptText.empty() ? QString() : "\n\n" + QString::fromStdString(undoKeptText);
    if (!result && !warning.empty()) {
        ending = Ending::Done;
        update(ProgressLineStrip());
        frame->Message(this, QString::fromStdString(warning) + undoKept, QMessageBox::Ok, QMessageBox::Warning);
    } else if (!result) {
        ending = Ending::Done;
        update(ProgressLineStrip());
        const QString done = job == Job::Undo ? QString(kUndoneText) : "Converting is successful!" + undoKept;
        frame->Message(this, done, QMessageBox::Ok, QMessageBox::Information);
    } else {
        // Stopped before the first write (a refusal, or the user said no) or after it (a failure,
        // whose message says what became of the volume). The text stays whole in the box.
        // The converter to NTFS tells neither; its failure is taken as one that may have written.
        const bool refused = ShowsBar() && !writing;
        const QString text = QString::fromStdString(result->message);
        // The converter to NTFS writes its own output into the box, which says it already.
        if (ShowsBar()) {
            AppendToTextBox(text);
            ShowStopped(declined ? Ending::Cancelled : refused ? Ending::Refused : Ending::Failed);
        }
        frame->Message(this, text, QMessageBox::Ok,
                       declined  ? QMessageBox::Information
                       : refused ? QMessageBox::Warning
                                 : QMessageBox::Critical);
    }
    converting = false;
    buttons.back->setEnabled(true);
    buttons.next->setEnabled(true);
    buttons.next->setText(kFinishText);
    buttons.next->setToolTip("The converting is end, clicking return to start page.");
    // Enter now finishes; it must never reach the Homepage button the focus fell to meanwhile.
    FocusMainControl();
}

QString CExecuteProgressPage::ProgressLine() const
{
    if (!ShowsBar() || !started)
        return QString();
    const std::int64_t span = std::max<std::int64_t>(0, currentTime - startTime);
    QString remaining;
    if (ending == Ending::None)
        if (const auto seconds = RemainingSeconds(0, fractionDone, static_cast<double>(span)))
            remaining = "        Time Remaining: " + ClockText(*seconds);
    return "Elapsed Time: " + ClockText(span) + remaining +
           (ending == Ending::Refused    ? QString("        Refused: nothing was written.")
            : ending == Ending::Cancelled ? QString("        Cancelled: nothing was written.")
            : ending == Ending::Failed ? QString("        Stopped before the end.")
                                       : QString::asprintf("        Total Progress: %d%%", progress->value()));
}

QRect CExecuteProgressPage::ProgressLineStrip() const
{
    const int bottom = BottomOf(progress->geometry());
    return QRect(progress->x(), bottom + 6, progress->width(), 16);
}

QRect CExecuteProgressPage::StatusStrip() const
{
    const int bottom = BottomOf(progress->geometry());
    // Two lines, ending above the row of buttons.
    return QRect(progress->x(), bottom + 22, progress->width(), 32);
}

int CExecuteProgressPage::NotesTop() const
{
    return BottomOf(textBox->geometry()) + (HasUndoArea() ? kUndoAreaHeight : 0) + 16;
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
    const int undoArea = HasUndoArea() ? kUndoAreaHeight : 0;
    textBox->setGeometry(kImageWidth + 8, top, cx - kImageWidth - 14, cy - top - 126 - undoArea);
    if (ntfsToFat32) {
        const QRect box = textBox->geometry();
        undoBox->setGeometry(box.x(), BottomOf(box) + 4, box.width(), kUndoBoxHeight);
        // The note lines up with the box's text, not with its square.
        const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, undoBox) +
                           style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, undoBox);
        undoNote->setGeometry(box.x() + indent, BottomOf(undoBox->geometry()), box.width() - indent, kUndoNoteHeight);
    } else if (canUndo) {
        const QRect box = textBox->geometry();
        undoButton->setGeometry(box.x(), BottomOf(box) + 4, kWayBackButtonWidth, kUndoBoxHeight + 2);
        dropButton->setGeometry(RightOf(undoButton->geometry()) + 8, BottomOf(box) + 4, kWayBackButtonWidth,
                                kUndoBoxHeight + 2);
        undoNote->setGeometry(box.x(), BottomOf(undoButton->geometry()) + 2, box.width(), kUndoNoteHeight - 2);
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
    // A refusal can be several sentences: wrapped, and cut with an ellipsis only when it does not
    // fit (the summary box holds it whole).
    p.drawText(status, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               FitWrapped(QFontMetrics(font), StatusText(), status));
    const QRect line = ProgressLineStrip();
    p.fillRect(line, QColor(kBackground));
    DrawShadowFrame(p, textBox->geometry());
    if (ShowsBar() && started) {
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
    // On a short page (a small screen, a large scale factor) the picture shrinks to end above
    // the notes.
    const int room = NotesTop() - 4 - kImageTop;
    if (image.height() > room && room > 0) {
        const QPixmap small = image.scaledToHeight(room, Qt::SmoothTransformation);
        p.drawPixmap(2 + (image.width() - small.width()) / 2, kImageTop, small);
    } else {
        p.drawPixmap(2, kImageTop, image);
    }
}
