// The 131072-byte block that the worker's log lines pass through on their way to the
// supervisor, and the process-shared mutex that guards it. Both sides use this one class.
//
// Layout: bytes 0..3 hold `used` (little-endian), then `used` bytes of text (whole lines,
// each ending "\r\n", no terminating zero), then free space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr std::size_t kLogBlockSize = 0x20000;
inline constexpr std::size_t kLogBlockHeader = 4;
inline constexpr const char* kLogBlockName = "/QVRX{61a658f1-6a6e-45d0-8597-de35119fc9b3}";
inline constexpr const char* kLogMutexName = "/QVRX_MUTEX{44efecfd-793b-4ce2-885d-3814137169cb}";

class SharedLogBlock {
public:
    enum class Mode { Create, Open };

    // Create (the supervisor) or open (the worker) the block and its mutex; either way the
    // whole block is mapped and `used` is set to 0. Check IsMapped() afterwards.
    SharedLogBlock(Mode mode, std::string blockName = kLogBlockName,
                   std::string mutexName = kLogMutexName);
    SharedLogBlock(const SharedLogBlock&) = delete;
    SharedLogBlock& operator=(const SharedLogBlock&) = delete;
    ~SharedLogBlock();

    bool IsMapped() const { return view != nullptr; }
    std::size_t Capacity() const { return capacity; }

    // Appends one whole line; false when the line does not fit, is empty, or the mutex was
    // not obtained within 1000 ms (an abandoned mutex counts as not obtained, once).
    bool Append(const void* bytes, std::size_t count);

    // Takes the text out and sets `used` back to 0; nullopt when the mutex was not obtained.
    std::optional<std::string> Drain();

    // The unlink side for the creator: removes the names so a later supervisor starts clean.
    void Unlink();

    // Test hook: the raw mutex, to simulate a holder that dies while holding it.
    bool LockForTesting();

private:
    struct MutexShared;

    bool Lock();
    void Unlock();
    std::uint32_t Used() const;
    void SetUsed(std::uint32_t used);

    std::string blockName;
    std::string mutexName;
    bool created = false;
    unsigned char* view = nullptr;
    std::size_t capacity = 0;
    MutexShared* mutex = nullptr;
};
