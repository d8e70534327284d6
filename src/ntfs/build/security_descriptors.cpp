/*
 * Builds the contents of $Secure in memory from constants, so the builders give the same bytes on
 * each call. DefaultSecurityDescriptor lays out the descriptor, SecurityStreamEntry puts a header
 * with its hash, id and length in front, and the two index functions copy that header out as the
 * data of their single entry. Both indexes start from a freshly built entry, so a change to the
 * descriptor reaches the stream, the hash and the indexes together.
 */
#include "ntfs/build/security_descriptors.h"

#include "ntfs/build/attribute_values.h"
#include "ntfs/build/index_encoding.h"
#include "ntfs/layout.h"
#include "platform/le.h"

namespace {

// Self-relative descriptor header.
constexpr std::size_t kSdRevision = 0x00;
constexpr std::size_t kSdControl = 0x02;          // u16
constexpr std::size_t kSdOwner = 0x04;            // u32 offset
constexpr std::size_t kSdGroup = 0x08;            // u32 offset
constexpr std::size_t kSdDacl = 0x10;             // u32 offset
constexpr std::size_t kSdHeaderBytes = 0x14;
constexpr std::uint16_t kSdSelfRelative = 0x8000;
constexpr std::uint16_t kSdDaclPresent = 0x0004;
// ACL header and one ACE.
constexpr std::size_t kAclHeaderBytes = 8;
constexpr std::uint8_t kAclRevision = 2;
constexpr std::uint8_t kAceAccessAllowed = 0;
// Object inherit (1) plus container inherit (2).
constexpr std::uint8_t kAceInheritToFilesAndFolders = 0x03;
constexpr std::uint32_t kFileAllAccess = 0x001F01FF;
constexpr std::size_t kAceHeaderBytes = 8;  // type, flags, size, mask
// $SDS entry header: hash, id, offset of the entry in the stream, entry length.
constexpr std::size_t kSdsHash = 0x00;
constexpr std::size_t kSdsId = 0x04;
constexpr std::size_t kSdsOffset = 0x08;
constexpr std::size_t kSdsLength = 0x10;
constexpr std::size_t kSdsHeaderBytes = 0x14;

// A SID: revision 1, the authority as six big-endian bytes, then 32-bit sub-authorities.
std::vector<std::uint8_t> Sid(std::uint8_t authority, std::initializer_list<std::uint32_t> subAuthorities)
{
    // Eight fixed bytes, then four for each sub-authority: 12 for Everyone, 16 for Administrators.
    std::vector<std::uint8_t> sid(8 + 4 * subAuthorities.size());
    ByteWriter w(sid.data(), sid.size());
    w.u8(0, 1);
    w.u8(1, static_cast<std::uint8_t>(subAuthorities.size()));
    // The authority fills bytes 2 to 7, highest first, so a value under 256 goes in the last one
    // and the others stay zero.
    w.u8(7, authority);
    std::size_t at = 8;
    for (std::uint32_t sub : subAuthorities) {
        w.u32(at, sub);
        at += 4;
    }
    return sid;
}

std::vector<std::uint8_t> EveryoneSid()
{
    return Sid(1, {0});
}

}  // namespace

std::vector<std::uint8_t> AdministratorsSid()
{
    return Sid(5, {32, 544});
}

std::vector<std::uint8_t> DefaultSecurityDescriptor()
{
    const std::vector<std::uint8_t> everyone = EveryoneSid();
    const std::vector<std::uint8_t> admins = AdministratorsSid();
    const std::size_t aceBytes = kAceHeaderBytes + everyone.size();
    const std::size_t aclBytes = kAclHeaderBytes + aceBytes;
    // The parts follow one another: header of 20 bytes, DACL at 20 (8 + 20 bytes), owner at 48,
    // group at 64, 80 bytes in all.
    const std::size_t dacl = kSdHeaderBytes;
    const std::size_t owner = dacl + aclBytes;
    const std::size_t group = owner + admins.size();
    std::vector<std::uint8_t> sd(group + admins.size());
    ByteWriter w(sd.data(), sd.size());
    w.u8(kSdRevision, 1);
    // The SACL offset at 0x0C is left zero and its flag clear, which means there is none.
    w.u16(kSdControl, kSdSelfRelative | kSdDaclPresent);
    w.u32(kSdOwner, static_cast<std::uint32_t>(owner));
    w.u32(kSdGroup, static_cast<std::uint32_t>(group));
    w.u32(kSdDacl, static_cast<std::uint32_t>(dacl));
    w.u8(dacl, kAclRevision);
    w.u16(dacl + 2, static_cast<std::uint16_t>(aclBytes));
    w.u16(dacl + 4, 1);
    const std::size_t ace = dacl + kAclHeaderBytes;
    w.u8(ace, kAceAccessAllowed);
    w.u8(ace + 1, kAceInheritToFilesAndFolders);
    w.u16(ace + 2, static_cast<std::uint16_t>(aceBytes));
    w.u32(ace + 4, kFileAllAccess);
    w.bytesAt(ace + kAceHeaderBytes, everyone.data(), everyone.size());
    w.bytesAt(owner, admins.data(), admins.size());
    w.bytesAt(group, admins.data(), admins.size());
    return sd;
}

std::uint32_t SecurityDescriptorHash(const std::vector<std::uint8_t>& descriptor)
{
    ByteView view(descriptor.data(), descriptor.size());
    std::uint32_t hash = 0;
    // Words 1 and 2 give 1, then 8 + 2 = 10. Up to three bytes past the last whole word are left
    // out; the descriptor built here has 80 bytes, so it loses none.
    for (std::size_t at = 0; at + 4 <= descriptor.size(); at += 4)
        hash = ((hash << 3) | (hash >> 29)) + view.u32(at);
    return hash;
}

std::vector<std::uint8_t> SecurityStreamEntry()
{
    const std::vector<std::uint8_t> sd = DefaultSecurityDescriptor();
    std::vector<std::uint8_t> entry(kSdsHeaderBytes + sd.size());
    ByteWriter w(entry.data(), entry.size());
    w.u32(kSdsHash, SecurityDescriptorHash(sd));
    w.u32(kSdsId, kDefaultSecurityId);
    w.u64(kSdsOffset, 0);
    // The length counts the header too: 20 + 80 = 100.
    w.u32(kSdsLength, static_cast<std::uint32_t>(entry.size()));
    w.bytesAt(kSdsHeaderBytes, sd.data(), sd.size());
    return entry;
}

std::uint64_t SecurityStreamBytes()
{
    // The stream ends with the mirror copy, and the gap between the copies counts as data: 262,144
    // + 100 bytes.
    return kSdsMirrorOffset + SecurityStreamEntry().size();
}

std::vector<std::uint8_t> SecurityHashIndexEntries()
{
    const std::vector<std::uint8_t> entry = SecurityStreamEntry();
    std::uint8_t key[8];
    ByteWriter k(key, sizeof key);
    // The hash goes first; the id after it tells apart descriptors that share a hash.
    k.u32(0, ByteView(entry.data(), entry.size()).u32(kSdsHash));
    k.u32(4, kDefaultSecurityId);
    std::vector<std::uint8_t> bytes = ViewEntry(key, std::span(entry.data(), kSdsHeaderBytes), 4);
    // The padding after the data reads "II", as the format's own tools leave it.
    const std::size_t pad = ntfs::kIeHeaderSize + sizeof key + kSdsHeaderBytes;
    bytes[pad] = 'I';
    bytes[pad + 2] = 'I';
    std::vector<std::uint8_t> end(ntfs::kIeEndEntrySize);
    ByteWriter e(end.data(), end.size());
    e.u16(ntfs::kIeLength, static_cast<std::uint16_t>(end.size()));
    e.u8(ntfs::kIeFlags, ntfs::kIeFlagLast);
    bytes.insert(bytes.end(), end.begin(), end.end());
    return bytes;
}

std::vector<std::uint8_t> SecurityIdIndexEntries()
{
    const std::vector<std::uint8_t> entry = SecurityStreamEntry();
    std::uint8_t key[4];
    ByteWriter(key, sizeof key).u32(0, kDefaultSecurityId);
    // Same data as in the hash index, but keyed by the id alone.
    std::vector<std::uint8_t> bytes = ViewEntry(key, std::span(entry.data(), kSdsHeaderBytes));
    std::vector<std::uint8_t> end(ntfs::kIeEndEntrySize);
    ByteWriter e(end.data(), end.size());
    e.u16(ntfs::kIeLength, static_cast<std::uint16_t>(end.size()));
    e.u8(ntfs::kIeFlags, ntfs::kIeFlagLast);
    bytes.insert(bytes.end(), end.begin(), end.end());
    return bytes;
}
