#include "sysconv/output_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "core/failure.h"
#include "log/log.h"
#include "sysconv/output_text.h"

namespace {

// Writes the label line. The input pipe is non-blocking and the line is shorter than
// PIPE_BUF, so it goes in whole or not at all, and a converter that floods its output
// without reading its input can never hold this thread here.
void TypeLabel(int input, const std::string& label)
{
    const std::string line = LabelLine(label);
    ssize_t n;
    do {
        n = ::write(input, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(line.size()))
        return;
    const int error = n < 0 ? errno : EAGAIN;
    if (error == EPIPE) {
        // The converter closed its input: take the SIGPIPE this thread keeps blocked, so it
        // is never delivered to the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec now {};
        sigtimedwait(&pipe, nullptr, &now);
    }
    throw SimpleException::SystemCall("pipe write", error);
}

// Blocks until the output has something (or its end) or the converter has ended.
// Returns false when only the end of the converter is signalled.
bool WaitForOutput(const ReaderArgs& args)
{
    pollfd fds[2] = {{args.output, POLLIN, 0}, {args.ended, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) >= 0)
            break;
        if (errno != EINTR)
            return false;
    }
    return fds[0].revents != 0;
}

class OutputCopier {
public:
    explicit OutputCopier(const ReaderArgs& args_) : args(args_) {}

    // Takes one read's bytes. A character split between two reads waits for its end.
    void Take(std::string_view bytes)
    {
        std::string text = std::move(carry);
        carry.clear();
        text.append(bytes);
        const std::size_t tail = UnfinishedUtf8Tail(text);
        carry.assign(text, text.size() - tail, tail);
        text.resize(text.size() - tail);
        const std::size_t keep = Utf8PrefixBytes(text, args.maxCharsPerRead);
        if (keep < text.size()) {
            // The rest of this read is dropped, with whatever it left unfinished.
            text.resize(keep);
            carry.clear();
        }
        if (!text.empty())
            args.sink->AppendOutput(text);
    }

    void Finish()
    {
        if (!carry.empty())
            args.sink->AppendOutput(carry);
        carry.clear();
    }

private:
    const ReaderArgs& args;
    std::string carry;
};

// Passes on one read (empty: the end). A sink that fails is not given more, but the pipe is
// still read to its end so that the converter never blocks on it.
bool Copy(OutputCopier& copier, std::string_view bytes)
{
    try {
        if (bytes.empty())
            copier.Finish();
        else
            copier.Take(bytes);
        return true;
    } catch (const std::exception& e) {
        LogError("The converter's output cannot be shown: %s", e.what());
        return false;
    }
}

}  // namespace

void ReadConverterOutput(const ReaderArgs& args)
{
    // A write to an input the converter has closed must fail here, not kill the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    OutputCopier copier(args);
    bool copying = true;
    bool labelTyped = false;
    bool draining = false;
    for (;;) {
        if (!draining && !WaitForOutput(args)) {
            // The converter has ended: read what it left, without waiting for a descendant
            // that may still hold the pipe open.
            draining = true;
            ::fcntl(args.output, F_SETFL, ::fcntl(args.output, F_GETFL) | O_NONBLOCK);
        }
        const ssize_t n = ::read(args.output, args.buffer, kReadBufferBytes - 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (!labelTyped) {
            labelTyped = true;
            try {
                TypeLabel(args.input, args.label);
            } catch (const SimpleException& e) {
                // The converter decides by its exit code whether it could do without the
                // label; its output keeps coming to the user, who needs its explanation.
                LogError("%s last error: %d", e.message.c_str(), e.code);
            }
        }
        if (copying)
            copying = Copy(copier, std::string_view(args.buffer, static_cast<std::size_t>(n)));
    }
    if (copying)
        Copy(copier, {});
}
