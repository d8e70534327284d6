// The sub-commands of quorvex-cli. Each returns the process exit code:
// 0 success, 1 refused or failed, 2 usage error, 3 volume cannot be opened or locked,
// 4 converted, but some files are damaged (sectors the device could not read are zeros).
#pragma once

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoVolume = 3;
inline constexpr int kExitDamaged = 4;

// quorvex-cli ls [--partition N] TARGET: every path of the NTFS volume, one per line.
int RunLs(int argc, char** argv);

// quorvex-cli convert [--yes] [--dry-run] [--partition N] TARGET: NTFS to FAT32 in place.
int RunConvert(int argc, char** argv);

// quorvex-cli to-ntfs [--yes] TARGET: FAT to NTFS through the system converter.
int RunToNtfs(int argc, char** argv);

// quorvex-cli list: the volumes the wizard offers for each direction, as a table on stdout.
int RunList(int argc, char** argv);
