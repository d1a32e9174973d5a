// What a new file is given of the file it replaces, so that it grants and
// denies exactly what the old one did: the owner and group, and the
// extended attributes, the ACL and the permission bits, copied with libattr
// and libacl (attr_copy_fd, perm_copy_fd) so that the ACL mask and the group
// bits stay consistent. Internal to the file layer.
#ifndef PROTOREG_PLATFORM_ACCESSCOPYPOSIX_H
#define PROTOREG_PLATFORM_ACCESSCOPYPOSIX_H

#include <sys/stat.h>

namespace protoreg::platform::posix {

// Gives `to` the extended attributes, ACL and permission bits of `from`,
// and no ACL entry that a default ACL of the directory gave it; 0 on
// success, -1 with errno set (ENOTSUP for an attribute that the system's
// xattr.conf says not to copy: a new file could not carry it).
int CopyAccess(int from, int to);

// Gives `to` the owner and group of the old file (`old`, as a read found
// it). False when the process may not: the new file would then belong to
// someone else than the old one.
bool CopyOwner(int to, const struct stat& old);

}  // namespace protoreg::platform::posix

#endif  // PROTOREG_PLATFORM_ACCESSCOPYPOSIX_H
