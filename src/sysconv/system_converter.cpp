#include "sysconv/system_converter.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <thread>

#include "log/log.h"
#include "sysconv/output_reader.h"
#include "platform/unique_fd.h"
#include "platform/volume.h"

extern char** environ;

namespace {

// A larger output pipe lets one read take a whole burst; the kernel may refuse or cap it.
constexpr int kSuggestedPipeBytes = 16 << 20;

// Nothing ran: the converter was not started. The call keeps its name and error number for
// the log; the cause tells the front end what to say.
[[noreturn]] void ThrowNotStarted(const char* call, int error)
{
    throw SimpleException(call, FailureCause::kConverterNotStarted, error);
}

// Keeps our descriptors clear of 0, 1 and 2, which the child's file actions overwrite.
UniqueFd AboveStdio(UniqueFd fd)
{
    if (fd.Get() > STDERR_FILENO)
        return fd;
    const int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0)
        ThrowNotStarted("CreatePipe", errno);
    return UniqueFd(moved);
}

struct Pipe {
    UniqueFd read, write;
};

// Both ends close on exec: the child gets only the copies its file actions make.
Pipe MakePipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        ThrowNotStarted("CreatePipe", errno);
    UniqueFd read(fds[0]), write(fds[1]);
    return {AboveStdio(std::move(read)), AboveStdio(std::move(write))};
}

// Everything the runner opens before the converter starts.
struct Channels {
    Pipe output;  // converter's stdout and stderr -> reader
    Pipe input;   // reader -> converter's stdin
    UniqueFd ended;

    Channels() : output(MakePipe()), input(MakePipe())
    {
        ::fcntl(output.write.Get(), F_SETPIPE_SZ, kSuggestedPipeBytes);
        // The label must never block the reader (see TypeLabel).
        ::fcntl(input.write.Get(), F_SETFL, O_NONBLOCK);
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd < 0)
            ThrowNotStarted("CreatePipe", errno);
        ended = AboveStdio(UniqueFd(fd));
    }
};

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t actions;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t attributes;
};

// Starts the converter with the pipes as its standard handles and nothing else open, no
// signal blocked and SIGPIPE at its default, in our environment and current directory. The
// program is the one beside us, else looked up on the search path; no shell is involved.
pid_t StartConverter(const std::string& device, const Channels& channels)
{
    SpawnActions file;
    posix_spawn_file_actions_adddup2(&file.actions, channels.input.read.Get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&file.actions, channels.output.write.Get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&file.actions, channels.output.write.Get(), STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&file.actions, STDERR_FILENO + 1);

    SpawnAttributes attr;
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attr.attributes, &none);
    posix_spawnattr_setsigdefault(&attr.attributes, &pipe);
    posix_spawnattr_setflags(&attr.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> args = ConverterArguments(device);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const std::string program = ConverterPath();
    const int error = program.find('/') == std::string::npos
                          ? posix_spawnp(&pid, program.c_str(), &file.actions, &attr.attributes, argv.data(), environ)
                          : posix_spawn(&pid, program.c_str(), &file.actions, &attr.attributes, argv.data(), environ);
    // A program that is not there, or not ours to run, is missing rather than failing to start.
    if (error == ENOENT || error == EACCES)
        throw SimpleException("CreateProcess", FailureCause::kConverterMissing, error);
    if (error != 0)
        ThrowNotStarted("CreateProcess", error);
    return pid;
}

int WaitForExit(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            LogError("Waiting for the system converter failed: %d", errno);
            return -1;
        }
    }
    return status;
}

bool Succeeded(int status)
{
    if (status != -1 && WIFEXITED(status)) {
        LogInfo("The system converter ended with exit code %d", WEXITSTATUS(status));
        return WEXITSTATUS(status) == 0;
    }
    if (status != -1 && WIFSIGNALED(status))
        LogError("The system converter was ended by signal %d", WTERMSIG(status));
    return false;
}

}  // namespace

std::vector<std::string> ConverterArguments(const std::string& device)
{
    return {kConverterProgram, "--force-unmount", "--", device};
}

std::string ConverterPath()
{
    // Only our own folder, never the current directory or anything the user's input names:
    // the converter runs with the wizard's rights.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = self.parent_path() / kConverterProgram;
        if (::access(beside.c_str(), X_OK) == 0)
            return beside.string();
    }
    return kConverterProgram;
}

std::unique_ptr<SimpleException> RunSystemConverter(const ConverterJob& job, IConverterOutput& output)
{
    // Allocated before anything starts, so that running short of memory starts nothing.
    std::unique_ptr<char[]> buffer(new char[kReadBufferBytes]);
    try {
        // The converter takes the volume's converter lock itself for its whole run, so it is
        // only tried here: another run that holds it is named before anything starts.
        UniqueFd probe(TakeConverterLock(job.device, VolumeAccess::kReadWrite));
        if (!probe.IsOpen() && errno == EWOULDBLOCK)
            ThrowFailure(kVolumeInUseText);
        probe.Reset();
        Channels channels;
        const pid_t pid = StartConverter(job.device, channels);
        // Only the child holds these now: the output ends when the converter (and whatever it
        // started) lets go of it, and writing the label fails once it has closed its input.
        channels.output.write.Reset();
        channels.input.read.Reset();

        ReaderArgs args;
        args.output = channels.output.read.Get();
        args.input = channels.input.write.Get();
        args.ended = channels.ended.Get();
        args.label = job.label;
        args.maxCharsPerRead = job.maxCharsPerRead;
        args.sink = &output;
        args.buffer = buffer.get();
        std::thread reader;
        try {
            reader = std::thread(ReadConverterOutput, std::cref(args));
        } catch (const std::system_error& e) {
            // Nobody will read: let the converter's writes fail rather than block it forever.
            LogError("The output reader cannot start: %s", e.what());
            channels.output.read.Reset();
        }

        const int status = WaitForExit(pid);
        if (reader.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = ::write(channels.ended.Get(), &one, sizeof one);
            // The reader is done with `output` before the caller hears the result.
            reader.join();
        }
        if (!Succeeded(status))
            ThrowFailure(kConvertingFailedText);
        return nullptr;
    } catch (const SimpleException& e) {
        return std::make_unique<SimpleException>(e);
    }
}
