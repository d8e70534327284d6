/*
 * Carries an event as a one-byte datagram to an abstract Unix address. The constructor and
 * SignalEvent build that address with the same helper, so equal names meet. Receive ignores the
 * byte and reports who sent it, from the credentials the kernel attaches.
 */
#include "app/event_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// An abstract address: sun_path starts with a zero byte, then the name (no terminator).
socklen_t AbstractAddress(const std::string& name, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::size_t length = std::min(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), length);
    // The length must be exact, because every byte it covers belongs to an abstract name, trailing
    // zeros included. A 38-character GUID gives 2 + 1 + 38 = 41.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
}

}  // namespace

EventSocket::EventSocket(const std::string& name)
{
    fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    int on = 1;
    sockaddr_un addr;
    socklen_t length = AbstractAddress(name, addr);
    // Credentials are switched on before the bind, so they are already in force when the first
    // sender can reach the socket.
    if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
        ::close(fd);
        fd = -1;
    }
}

EventSocket::~EventSocket()
{
    if (fd >= 0)
        ::close(fd);
}

pid_t EventSocket::Receive()
{
    if (fd < 0)
        return -1;
    char byte;
    iovec iov {&byte, sizeof byte};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (::recvmsg(fd, &msg, MSG_DONTWAIT) < 0)
        return -1;
    // Without a credentials message the sender stays unknown, and the result is -1 although the
    // datagram has been consumed.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            return cred.pid;
        }
    }
    return -1;
}

bool SignalEvent(const std::string& name)
{
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr;
    socklen_t length = AbstractAddress(name, addr);
    char byte = 1;
    bool sent = ::sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&addr), length) == 1;
    ::close(fd);
    return sent;
}
