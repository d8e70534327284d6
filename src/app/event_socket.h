// The supervisor's two events (crash, restart) on Linux: a datagram socket bound in the
// abstract namespace under each event's GUID. Setting an event is one sendto, which is safe
// inside a signal handler; each datagram received is one wake-up (auto-reset).
#pragma once

#include <sys/types.h>

#include <string>

inline constexpr const char* kCrashEventName = "{3093a05f-b0ba-444e-99c9-245dd488e51f}";
inline constexpr const char* kRestartEventName = "{0d3606b1-80cb-4950-b6bb-6b407ac53cec}";

// The receiving end, held by the supervisor. The kernel stamps every datagram with the
// sender's process id (SO_PASSCRED), so the supervisor can tell its own workers from anyone
// else on the machine: the abstract namespace is open to every local user.
class EventSocket {
public:
    explicit EventSocket(const std::string& name);
    EventSocket(const EventSocket&) = delete;
    EventSocket& operator=(const EventSocket&) = delete;
    ~EventSocket();

    // -1 when the name could not be bound (another process holds it): the event is then
    // left out of the wait set.
    int Fd() const { return fd; }

    // Consumes one datagram; returns its sender's pid, or -1 when nothing was waiting or
    // the sender is unknown.
    pid_t Receive();

private:
    int fd = -1;
};

// Sets the named event from any process: one datagram to the supervisor. False when no
// supervisor listens.
bool SignalEvent(const std::string& name);
