/*
 * Grants administrator rights on the effective user id alone when it is 0, and reads the
 * capability mask from /proc only for other users.
 */
#include "app/admin_check.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr int kCapSysAdmin = 21;

// "CapEff:\t000001ffffffffff" from /proc/self/status.
bool HasSysAdminCapability()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0)
            continue;
        // Stays 0 if the hex digits cannot be read, which means no capability.
        std::uint64_t caps = 0;
        std::istringstream(line.substr(7)) >> std::hex >> caps;
        return (caps >> kCapSysAdmin) & 1;
    }
    return false;
}

}  // namespace

bool IsAdministrator()
{
    return ::geteuid() == 0 || HasSysAdminCapability();
}
