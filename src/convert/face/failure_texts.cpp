/*
 * Builds the failures that arise around a run and picks the words its reader sees. Each maker
 * pairs a message with a cause, operations.cpp throws or returns the result, and FailureText later
 * chooses the text by cause and reader. Only the three causes NotTaken accepts are worded anew
 * there; any other failure shows its stored message unchanged.
 */
#include "convert/face/failure_texts.h"

#include <cstring>

namespace {

// Texts of other libraries' exceptions are cut at this many characters.
constexpr std::size_t kMaxErrorText = 260;

std::string BusyText(const std::string& path)
{
    return "Opening the volume '" + path + "' is failed, \nplease try to close the programs that is running on this volume.";
}

}  // namespace

SimpleException RunningExecutableFailure(const std::string& path, bool converts)
{
    // Converting is refused with the program's long-standing words; the way back says it plainly.
    return SimpleException(converts ? "The program self is running on the volume '" + path +
                                          "' which will be converted,\nplease put Quorvex installs to other volume and "
                                          "try again."
                                    : "The program self is running on the volume '" + path + "'; it cannot be changed.",
                           FailureCause::kRunningExecutable);
}

SimpleException SystemVolumeFailure(const std::string& path)
{
    return SimpleException("The volume '" + path + "' holds the running system; it is never converted.",
                           FailureCause::kSystemVolume);
}

SimpleException OutOfMemoryFailure()
{
    return SimpleException(kOutOfMemoryText, FailureCause::kOutOfMemory);
}

SimpleException UnexpectedFailure(const char* what)
{
    // A null `what` comes from a caught object that is no std::exception; a std::string must not
    // be built from null. A 300-character text keeps its first 260, a shorter one stays whole.
    if (what)
        return SimpleException(std::string(what).substr(0, kMaxErrorText), FailureCause::kUnexpected);
    return SimpleException("The conversion stopped on an unexpected error.", FailureCause::kUnexpected);
}

// The message is the busy text whatever the cause, so FailureText depends on `cause` and `error`
// to tell the cases apart.
SimpleException NotTakenFailure(const std::string& path, FailureCause cause, int error)
{
    return SimpleException(BusyText(path), cause, error);
}

// Matches the causes CauseOf in operations.cpp can return; a new one there has to be added here
// too.
bool NotTaken(const SimpleException& failure)
{
    return failure.cause == FailureCause::kVolumeBusy || failure.cause == FailureCause::kVolumeInUse ||
           failure.cause == FailureCause::kVolumeOpenFailed;
}

std::string FailureText(const SimpleException& failure, const std::string& path, Wording wording)
{
    // The wizard offers only volumes it could open, and asks before forcing one free: one text.
    if (wording == Wording::kWizard && NotTaken(failure))
        return BusyText(path);
    const std::string program = wording == Wording::kCommandLine ? "quorvex-cli: " : "";
    // The wizard has already returned for the three causes below, so those cases choose only
    // between command line and converter.
    switch (failure.cause) {
    case FailureCause::kVolumeInUse:
        return wording == Wording::kCommandLine
                   ? program + "the volume '" + path + "' is in use by another conversion; try again when it has finished."
                   : "The volume '" + path + "' is in use by another conversion; try again when it has finished.";
    case FailureCause::kVolumeOpenFailed:
        return (wording == Wording::kCommandLine ? program + "cannot open '" : "Cannot open '") + path +
               "': " + std::strerror(failure.code);
    case FailureCause::kVolumeBusy:
        return BusyText(path) + (wording == Wording::kConverter ? "\n(--force-unmount unmounts it first.)" : "");
    // A declined run, its cause changed to kCancelled, also lands here and keeps its message.
    default:
        return failure.message;
    }
}

std::string UndoDroppedText(const std::string& size)
{
    return "NTFSUNDO.BIN was deleted: " + size + " are free on FAT32 again.";
}
