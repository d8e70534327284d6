// The report archive is written by the program, which runs as root through pkexec or sudo;
// the mail client runs for the person at the desktop, who can read neither root's files nor
// /var/log/quorvex. So the archive is handed to that person: a copy of it in their own state
// folder (~/.local/state/quorvex), written as them, mode 0600.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct DesktopUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
};

// The user who started us through pkexec (PKEXEC_UID) or sudo (SUDO_UID), when we run as root
// for someone else; nothing otherwise.
std::optional<DesktopUser> InvokingUser();

// Copies `archive` to <home>/.local/state/quorvex/<its name>, made and written as `user`
// (folders 0700, the file 0600; an existing link there is never followed). Returns the copy's
// path, or empty with `*error` set.
std::string HandArchiveTo(const std::string& archive, const DesktopUser& user, std::string* error);
