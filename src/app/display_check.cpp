/*
 * Finds out whether a display can be used by really connecting to it and hanging up again. The
 * candidates come from QT_QPA_PLATFORM, or from the session's own variables when that names none,
 * and are tried in order. Every helper returns an empty string for success, so the first candidate
 * without a problem settles the answer; otherwise the reasons are joined into one text for
 * NoDisplayMessage.
 */
#include "app/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/unique_fd.h"

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Platforms that draw without a display server, or that we cannot check from here.
bool NeedsNoServer(const std::string& name)
{
    for (const char* known : {"offscreen", "minimal", "minimalegl", "vnc", "linuxfb", "eglfs", "vkkhrdisplay"}) {
        if (name == known)
            return true;
    }
    return name != "xcb" && name.rfind("wayland", 0) != 0;
}

std::string XcbProblem()
{
    const std::string display = Env("DISPLAY");
    if (display.empty())
        return "DISPLAY is not set";
    // The connection Qt would make, authentication included.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect reports most failures through an error state on a non-null connection, so the
    // pointer alone proves nothing, and a failed connection must still be disconnected to free it.
    const bool failed = !connection || xcb_connection_has_error(connection) != 0;
    if (connection)
        xcb_disconnect(connection);
    return failed ? "cannot open the X display \"" + display + "\"" : std::string();
}

std::string WaylandProblem()
{
    std::string name = Env("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    std::string path = name;
    // An absolute name is already the socket's path. A relative one is looked up in the runtime
    // directory: "wayland-1" under /run/user/1000 becomes /run/user/1000/wayland-1.
    if (name.front() != '/') {
        const std::string runtime = Env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return "XDG_RUNTIME_DIR is not set for the Wayland display \"" + name + "\"";
        path = runtime + "/" + name;
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The comparison is >= because the copy below takes the terminating zero too: with Linux's
    // 108-byte sun_path the longest path that fits has 107 characters.
    if (path.size() >= sizeof address.sun_path)
        return "the Wayland display path \"" + path + "\" is too long";
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0 || ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return "cannot reach the Wayland display \"" + path + "\"";
    return {};
}

std::string PlatformProblem(const std::string& platform)
{
    // "name:option=value" names the platform before its options.
    const std::string name = platform.substr(0, platform.find(':'));
    if (name == "xcb")
        return XcbProblem();
    // A prefix match, so variants such as "wayland-egl" get the same check.
    if (name.rfind("wayland", 0) == 0)
        return WaylandProblem();
    return NeedsNoServer(name) ? std::string() : "unknown platform \"" + name + "\"";
}

}  // namespace

std::string DisplayProblem()
{
    std::vector<std::string> platforms;
    std::istringstream list(Env("QT_QPA_PLATFORM"));
    // Empty items are dropped, so a value of just ";" counts as unset.
    for (std::string item; std::getline(list, item, ';');) {
        if (!item.empty())
            platforms.push_back(item);
    }
    // Unset: Qt takes Wayland in a Wayland session and X otherwise; either will do.
    if (platforms.empty())
        platforms = Env("WAYLAND_DISPLAY").empty() ? std::vector<std::string> {"xcb"}
                                                    : std::vector<std::string> {"wayland", "xcb"};
    std::string problems;
    for (const std::string& platform : platforms) {
        const std::string problem = PlatformProblem(platform);
        if (problem.empty())
            return {};
        problems += (problems.empty() ? "" : "; ") + problem;
    }
    return problems;
}

std::string NoDisplayMessage(const std::string& problem)
{
    return "quorvex: no usable display (" + problem + "); start it from a desktop session.";
}
