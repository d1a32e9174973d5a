#include "platform/AccessCopyPosix.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

namespace protoreg::platform::posix {

namespace {

// Whether `attribute` is one that libattr's copy leaves out, as the system's
// xattr.conf says ("skip"): a new file could not carry it.
bool CopyLeavesOut(const char* attribute) {
    return ::attr_copy_action(attribute, nullptr) == ATTR_ACTION_SKIP;
}

// The names of the extended attributes of `fd`, NUL-separated; nothing when
// they cannot be listed. An empty string where the file system has none.
std::optional<std::string> AttributeNames(int fd) {
    for (;;) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (errno == ENOTSUP || errno == ENOSYS) {
                return std::string();
            }
            return std::nullopt;
        }
        std::string names(static_cast<std::size_t>(size), '\0');
        const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, names.data(), names.size());
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno != ERANGE) {  // ERANGE: the list grew meanwhile
            return std::nullopt;
        }
    }
}

}  // namespace

int CopyAccess(int from, int to) {
    const std::optional<std::string> fromNames = AttributeNames(from);
    const std::optional<std::string> toNames = AttributeNames(to);
    if (!fromNames || !toNames) {
        return -1;
    }
    // A file without extended attributes has no ACL either: where the new
    // file has none too (no default ACL of the directory reached it), the
    // permission bits are all there is to copy.
    if (fromNames->empty() && toNames->empty()) {
        struct stat st {};
        return ::fstat(from, &st) == 0 ? ::fchmod(to, st.st_mode & 07777) : -1;
    }
    for (std::size_t at = 0; at < fromNames->size(); at = fromNames->find('\0', at) + 1) {
        if (CopyLeavesOut(fromNames->c_str() + at)) {
            errno = ENOTSUP;
            return -1;
        }
    }
    // Extended attributes first: with the default check, attr_copy_fd leaves
    // the ACL attributes to perm_copy_fd, which sets the ACL and the mode
    // bits together so that the ACL mask and the group bits stay consistent.
    // perm_copy_fd also gives a file without an ACL the bare ACL of its mode
    // bits, which takes away the entries a default ACL gave the new file.
    if (::attr_copy_fd(nullptr, from, nullptr, to, nullptr, nullptr) != 0) {
        return -1;
    }
    return ::perm_copy_fd(nullptr, from, nullptr, to, nullptr);
}

bool CopyOwner(int to, const struct stat& old) {
    struct stat st {};
    if (::fstat(to, &st) != 0) {
        return false;
    }
    if (st.st_uid == old.st_uid && st.st_gid == old.st_gid) {
        return true;
    }
    return ::fchown(to, old.st_uid, old.st_gid) == 0;
}

}  // namespace protoreg::platform::posix
