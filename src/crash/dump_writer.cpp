/*
 * Writes a plain-text crash report to an open descriptor using static and stack buffers and direct
 * system calls, so that it can run inside a signal handler. PrepareCrashDumpWriter has to run
 * beforehand, outside any handler. WriteCrashDump first loads the memory map into mapsText, where
 * PutModule looks up the faulting instruction and each stack frame, then sends the header,
 * registers, stack and raw map through one SafeOut. That writer remembers a failed write, and its
 * state becomes the result.
 */
#include "crash/dump_writer.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace {

// A small buffered writer over a descriptor; remembers whether every write went through.
class SafeOut {
public:
    explicit SafeOut(int fd_) : fd(fd_) {}
    // Sends what is still buffered on any way out; the descriptor stays open, as it belongs to the
    // caller.
    ~SafeOut() { Flush(); }

    void Put(const char* text)
    {
        while (*text)
            PutChar(*text++);
    }
    void Put(const char* text, std::size_t length)
    {
        for (std::size_t i = 0; i < length; ++i)
            PutChar(text[i]);
    }
    void PutChar(char c)
    {
        // Flushing before the store keeps `used` within the buffer; Flush sets it to 0 even when
        // the write fails.
        if (used == sizeof buffer)
            Flush();
        buffer[used++] = c;
    }
    void PutHex(std::uint64_t value, int digits = 16)
    {
        Put("0x");
        // Goes from the highest digit down: 16 digits start at shift 60. Bits above `digits` would
        // be cut off.
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            PutChar("0123456789abcdef"[(value >> shift) & 0xF]);
    }
    // Without leading zeros: module offsets read better short.
    void PutHexShort(std::uint64_t value)
    {
        int digits = 1;
        // 0x1a3 needs 3 digits, and 0 still gets one. The limit of 16 also keeps the shift below
        // 64, where it would be undefined.
        while (digits < 16 && (value >> (digits * 4)) != 0)
            ++digits;
        PutHex(value, digits);
    }
    void PutDec(long long value)
    {
        char digits[24];
        int n = 0;
        // Negating as unsigned also works for the smallest long long, whose positive value does
        // not fit the signed type.
        unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
        // The digits come out lowest first and are printed backwards below; do-while gives 0 its
        // one digit.
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        if (value < 0)
            PutChar('-');
        while (n)
            PutChar(digits[--n]);
    }
    void Flush()
    {
        std::size_t done = 0;
        // write may take only part of the buffer, so the loop goes on from `done`. An interrupted
        // call is simply repeated.
        while (done < used) {
            ssize_t n = ::write(fd, buffer + done, used - done);
            if (n < 0 && errno == EINTR)
                continue;
            // Gives up on this buffer rather than looping on a dead descriptor. `ok` is never set
            // back, so one lost block marks the whole dump as failed even if later writes succeed.
            if (n <= 0) {
                ok = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        used = 0;
    }
    bool Ok() const { return ok; }

private:
    int fd;
    char buffer[1024];
    std::size_t used = 0;
    bool ok = true;
};

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// /proc/self/maps, read once per dump into static storage (a handler must not allocate).
// A map larger than this is still copied whole into the dump, only the lookup sees less.
char mapsText[1 << 18];
std::size_t mapsLength = 0;

void ReadMaps()
{
    // Reset first, so that a failed open leaves an empty map, in which PutModule finds nothing,
    // and not that of an earlier dump.
    mapsLength = 0;
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ssize_t n;
    // The kernel hands the map out in portions, so one read is not enough; the loop ends at the
    // end of the file, on an error or when the buffer is full.
    while (mapsLength < sizeof mapsText &&
           (n = ::read(fd, mapsText + mapsLength, sizeof mapsText - mapsLength)) > 0)
        mapsLength += static_cast<std::size_t>(n);
    ::close(fd);
}

// Moves `p` to the first character that is not a lowercase hex digit: "7f00-" gives 0x7f00 and
// leaves `p` on the dash.
std::uint64_t ParseHex(const char*& p, const char* end)
{
    std::uint64_t value = 0;
    for (; p < end; ++p) {
        char c = *p;
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0)
            break;
        value = value << 4 | static_cast<std::uint64_t>(digit);
    }
    return value;
}

// Passes the rest of the current field and all spaces after it, so the wide padding before a path
// counts as one gap. Never goes beyond `end`.
const char* SkipField(const char* p, const char* end)
{
    while (p < end && *p != ' ')
        ++p;
    while (p < end && *p == ' ')
        ++p;
    return p;
}

// "start-end perms offset dev inode   path": writes "path+0xOFFSET" for the mapping that
// holds `address`, or nothing when none does.
void PutModule(SafeOut& out, std::uint64_t address)
{
    const char* p = mapsText;
    const char* end = mapsText + mapsLength;
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        const char* q = p;
        std::uint64_t start = ParseHex(q, lineEnd);
        // Steps over the dash between the two addresses.
        ++q;
        std::uint64_t stop = ParseHex(q, lineEnd);
        // The end address is the first byte after the mapping, so it does not belong to it.
        if (address >= start && address < stop) {
            q = SkipField(q, lineEnd);  // to perms
            q = SkipField(q, lineEnd);  // to offset
            std::uint64_t offset = ParseHex(q, lineEnd);
            q = SkipField(q, lineEnd);  // to dev
            q = SkipField(q, lineEnd);  // to inode
            q = SkipField(q, lineEnd);  // to the path
            out.PutChar(' ');
            // A mapping without a path leaves `q` at the end of the line; 11 is the length of
            // "[anonymous]".
            out.Put(q < lineEnd ? q : "[anonymous]", q < lineEnd ? static_cast<std::size_t>(lineEnd - q) : 11);
            out.PutChar('+');
            // Gives the place in the mapped file, which does not depend on where it was loaded:
            // address 0x7f0000001234 in a mapping from 0x7f0000001000 with offset 0x1000 gives
            // 0x1234.
            out.PutHexShort(address - start + offset);
            return;
        }
        p = lineEnd + 1;
    }
}

void PutRegisters(SafeOut& out, const void* context)
{
    out.Put("[registers]\n");
    if (!context)
        return;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    // The order must be that of the C library's gregs indices, since entry i names gregs[i].
    static const char* const names[] = {"r8",  "r9",  "r10", "r11", "r12", "r13", "r14",    "r15",
                                        "rdi", "rsi", "rbp", "rbx", "rdx", "rax", "rcx",    "rsp",
                                        "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    for (int i = 0; i < NGREG && i < static_cast<int>(sizeof names / sizeof *names); ++i) {
        out.Put(names[i]);
        out.PutChar(' ');
        out.PutHex(static_cast<std::uint64_t>(uc->uc_mcontext.gregs[i]));
        out.PutChar('\n');
    }
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i) {
        out.PutChar('x');
        out.PutDec(i);
        out.PutChar(' ');
        out.PutHex(uc->uc_mcontext.regs[i]);
        out.PutChar('\n');
    }
    out.Put("sp ");
    out.PutHex(uc->uc_mcontext.sp);
    out.Put("\npc ");
    out.PutHex(uc->uc_mcontext.pc);
    out.Put("\npstate ");
    out.PutHex(uc->uc_mcontext.pstate);
    out.PutChar('\n');
#else
    (void)uc;
#endif
}

std::uint64_t FaultingPc(const void* context)
{
    // There is no context when the crash came through std::terminate; the caller takes 0 as
    // unknown and leaves the line out.
    if (!context)
        return 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.pc;
#else
    (void)uc;
    return 0;
#endif
}

void CopyMaps(SafeOut& out)
{
    // Streams the file again instead of using mapsText, which holds at most 256 KiB of it.
    out.Put("[maps]\n");
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char chunk[1024];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0)
        out.Put(chunk, static_cast<std::size_t>(n));
    ::close(fd);
}

}  // namespace

void PrepareCrashDumpWriter()
{
    // The first backtrace call may load the unwinder library and allocate memory, which a handler
    // must not do. Calling it once here gets that over with; the frames themselves are not used.
    void* frames[2];
    ::backtrace(frames, 2);
}

bool WriteCrashDump(int fd, int signal, const siginfo_t* info, const void* ucontext, const char* why)
{
    // Must come before the first PutModule, which searches what this loads.
    ReadMaps();
    SafeOut out(fd);
    out.Put("Quorvex crash dump\npid ");
    out.PutDec(::getpid());
    out.Put("\nthread ");
    out.PutDec(static_cast<long long>(::syscall(SYS_gettid)));
    out.Put("\nsignal ");
    out.PutDec(signal);
    out.PutChar(' ');
    // Signal 0 stands for a crash without a signal, so `why` takes the name's place, or "none"
    // when it is null.
    out.Put(signal ? SignalName(signal) : why ? why : "none");
    if (info) {
        out.Put("\ncode ");
        out.PutDec(info->si_code);
        out.Put("\nfault address ");
        out.PutHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    std::uint64_t pc = FaultingPc(ucontext);
    if (pc) {
        out.Put("\nfaulting instruction ");
        out.PutHex(pc);
        PutModule(out, pc);
    }
    out.PutChar('\n');
    PutRegisters(out, ucontext);

    // The walk starts in this handler; the frames after the signal trampoline are the
    // crashing thread's own.
    out.Put("[stack]\n");
    void* frames[128];
    // A deeper stack is cut to its innermost 128 frames, the ones nearest the crash.
    int count = ::backtrace(frames, 128);
    for (int i = 0; i < count; ++i) {
        out.PutChar('#');
        out.PutDec(i);
        out.PutChar(' ');
        auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        out.PutHex(address);
        PutModule(out, address);
        out.PutChar('\n');
    }
    CopyMaps(out);
    // Flushed here and not left to the destructor, which would run after Ok() was read and hide a
    // failure of the last block.
    out.Flush();
    return out.Ok();
}
