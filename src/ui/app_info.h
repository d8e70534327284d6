// Who we are: the version record, the command numbers the pages share, and our web pages.
#pragma once

#include <QString>

namespace app_info {

inline constexpr const char* kMakerName = "Tarnavel";
inline constexpr const char* kProductName = "Quorvex";
inline constexpr int kMajorVersion = 2;
inline constexpr int kMinorVersion = 2;

// "2.2"
inline QString VersionText() { return QString::asprintf("%d.%d", kMajorVersion, kMinorVersion); }
// "Tarnavel Quorvex 2.2": the main frame's title.
inline QString FrameTitle()
{
    return QString("%1 %2 %3").arg(kMakerName, kProductName, VersionText());
}

inline constexpr const char* kHomeUrl = "https://quorvex.tarnavel.com/";

// What a start without administrator rights says, and how to start with them.
inline constexpr const char* kNotAdministratorText =
    "You must have administrator rights to run this program.\n\n"
    "Start it from the desktop's menu (Quorvex asks for an administrator's password there, through pkexec), "
    "or from a terminal with: pkexec quorvex (or: sudo quorvex).";

}  // namespace app_info

// Command numbers the pages' buttons send.
namespace cmd {
inline constexpr int kHomepage = 7001;
inline constexpr int kBack = 7002;
inline constexpr int kNext = 7003;
inline constexpr int kHelp = 7004;
inline constexpr int kNtfsToFat32 = 132;
inline constexpr int kFatToNtfs = 133;
inline constexpr int kRefresh = 158;
inline constexpr int kHomeLink = 65535;
inline constexpr int kHelpLink = 49156;
}  // namespace cmd
