// One supervisor and one worker at a time: each holds an flock'ed lock file named by its
// GUID. The kernel drops the lock when the process dies, so a crash never leaves it stale.
#pragma once

#include <string>

inline constexpr const char* kSupervisorLockName = "{b892e56d-6297-45dd-8b5a-7189818a4989}";
inline constexpr const char* kWorkerLockName = "{f04734b3-d96c-478a-b3e9-cf06aa596723}";

class SingleInstanceLock {
public:
    enum class State {
        Held,           // we hold it until this object goes (or the process ends)
        AlreadyHeld,    // another process holds it
        Unavailable,    // no lock file could be made; start-up goes on without one
    };

    // `directory` empty: LockDirectory().
    explicit SingleInstanceLock(const std::string& name, const std::string& directory = {});
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

    State GetState() const { return state; }
    // Lets the lock go early (the lock file itself stays, so nobody races on unlinking it).
    void Release();

private:
    int fd = -1;
    State state = State::Unavailable;
};

// Where the lock files live: /run/quorvex for root (made 0700 and checked to be root's own
// directory, not a link), else $XDG_RUNTIME_DIR when it is the user's own. Empty when
// neither is usable.
std::string LockDirectory();
