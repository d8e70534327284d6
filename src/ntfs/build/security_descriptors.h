// $Secure of a fresh volume: one security descriptor that lets everyone do everything (owned
// by the Administrators group), which every file refers to by kDefaultSecurityId, and the two
// indexes that find it by hash ($SDH) and by id ($SII).
#pragma once

#include <cstdint>
#include <vector>

// The descriptor itself, self-relative.
std::vector<std::uint8_t> DefaultSecurityDescriptor();
// The hash NTFS keys $SDH by: each 32-bit word added to the running value turned left by 3.
std::uint32_t SecurityDescriptorHash(const std::vector<std::uint8_t>& descriptor);

// The $SDS stream: the entry at 0 and its mirror copy 256 KiB further.
inline constexpr std::uint64_t kSdsMirrorOffset = 0x40000;
std::vector<std::uint8_t> SecurityStreamEntry();
std::uint64_t SecurityStreamBytes();  // data size of $SDS

// The index entries (end entries included) of the two indexes' roots.
std::vector<std::uint8_t> SecurityHashIndexEntries();
std::vector<std::uint8_t> SecurityIdIndexEntries();

// The owner SID of everything (S-1-5-32-544), which $Quota keys its owner id by too.
std::vector<std::uint8_t> AdministratorsSid();
