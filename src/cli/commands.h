// The sub-commands of quorvex-cli. Each returns the process exit code, one of these.
#pragma once

inline constexpr int kExitOk = 0;        // success
inline constexpr int kExitFailed = 1;    // refused or failed
inline constexpr int kExitUsage = 2;     // usage error
inline constexpr int kExitNoVolume = 3;  // TARGET missing, no volume, read-only, in use, or not taken
inline constexpr int kExitDamaged = 4;   // converted, but some files are damaged (unreadable sectors are zeros)

// quorvex-cli ls [--partition N] [--] TARGET: every path of the NTFS volume, one per line.
int RunLs(int argc, char** argv);

// quorvex-cli convert [--yes] [--dry-run] [--keep-undo] [--drop-stale-record] [--partition N] [--] TARGET: NTFS to
// FAT32 in place.
int RunConvert(int argc, char** argv);

// quorvex-cli undo [--yes] [--dry-run] [--partition N] [--] TARGET: a FAT32 volume that keeps
// NTFSUNDO.BIN back to the NTFS volume it was.
int RunUndo(int argc, char** argv);

// quorvex-cli drop-undo [--yes] [--partition N] [--] TARGET: gives the undo file's room to FAT32.
int RunDropUndo(int argc, char** argv);

// quorvex-cli to-ntfs [--yes] [--dry-run] [--partition N] [--] TARGET: FAT to NTFS in place.
int RunToNtfs(int argc, char** argv);

// quorvex-cli list: the volumes the wizard offers for each direction, as a table on stdout.
int RunList(int argc, char** argv);
