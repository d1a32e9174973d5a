#include "platform/PathResolvePosix.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/PosixCalls.h"

namespace protoreg::platform::posix {

namespace {

// Follow no more links than the kernel would.
constexpr int kMaxLinkHops = 40;
// How often a name that other savers give to a new file now and then is
// looked at again before the resolution gives up.
constexpr int kLooksAtAName = 100;

// A sticky directory that anyone may write: shared by users who do not
// trust one another.
bool IsSharedDirectory(const struct stat& dir) {
    return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

bool ReadLinkAt(int dir, const char* name, std::size_t sizeHint, std::string& target) {
    target.assign(sizeHint + 1, '\0');
    for (;;) {
        const ssize_t length = ::readlinkat(dir, name, target.data(), target.size());
        if (length < 0) {
            return false;
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return true;
        }
        target.assign(target.size() * 2, '\0');  // the link grew meanwhile
    }
}

// Pushes the components of `path` onto `pending` so that the first comes
// off its back first; "" and "." are left out.
void PushComponents(std::string_view path, std::vector<std::string>& pending) {
    std::vector<std::string> components;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view component = path.substr(at, slash - at);
        if (!component.empty() && component != ".") {
            components.emplace_back(component);
        }
        at = slash + 1;
    }
    pending.insert(pending.end(), components.rbegin(), components.rend());
}

// `name` in the directory shown as `dir` ("" for the working directory).
std::string Joined(const std::string& dir, const std::string& name) {
    if (dir.empty()) {
        return name;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// One walk of a path: the links followed so far, and for a caller who
// bypasses permission checks, those whose targets are still being walked,
// each to be checked against what it leads to.
struct Walk {
    struct Link {
        std::size_t depth;  // the target is reached when `pending` is back to this size
        // Who controls the link: the directory's owner, who may always
        // rename and replace what it holds, and in a directory that others
        // may write too (group or other write bits, which an ACL granting
        // write also sets), the link's owner, who put it there. The same
        // user twice where there is only one.
        uid_t controller;
        uid_t alsoController;
        std::string path;
    };

    int hops = 0;
    const bool bypasses = BypassesPermissions();
    const uid_t caller = ::geteuid();
    std::vector<Link> open;
    std::vector<Link> final;  // the links of the last component
    FileProblem problem;

    bool Refuse(const Link& link, const FileProblem::LinkRule rule, uid_t targetOwner) {
        problem.kind = FileProblem::Kind::LinkRefused;
        problem.error = EACCES;
        problem.rule = rule;
        problem.link = link.path;
        problem.linkOwner = link.controller;
        problem.targetOwner = targetOwner;
        return false;
    }
    // `where`: the name on the path at which it failed, unless the file.
    bool Failed(int error, std::string where = std::string()) {
        problem.kind = FileProblem::Kind::System;
        problem.error = error;
        problem.missing = error == ENOENT;
        // Where the path itself is broken: a missing directory, or a name on
        // the way that is no directory.
        if (error == ENOENT || error == ENOTDIR) {
            problem.at = std::move(where);
        }
        return false;
    }
    // Checks the links whose targets end here, at `reached`: each must lead
    // to what its controller owns.
    bool Reached(std::size_t depth, int reached, std::vector<Link>& links) {
        while (!links.empty() && links.back().depth >= depth) {
            struct stat st {};
            if (::fstat(reached, &st) != 0) {
                return Failed(errno);
            }
            // Each controller must own what the link leads to; root could
            // have reached anything.
            for (const uid_t controller : {links.back().controller, links.back().alsoController}) {
                if (controller != 0 && st.st_uid != controller) {
                    problem.toDirectory = S_ISDIR(st.st_mode);
                    Link refused = links.back();
                    refused.controller = controller;
                    return Refuse(refused, FileProblem::LinkRule::OwnerMismatch, st.st_uid);
                }
            }
            links.pop_back();
        }
        return true;
    }
};

// Reads the link `name` in `dir` (shown as `at`), where its rule lets it be
// followed and no more than kMaxLinkHops links have been. For a caller who
// bypasses permission checks, the link is added to `links`, to be checked
// against what it leads to once its target is reached, at `depth`.
std::optional<std::string> LinkToFollow(int dir, const std::string& at, const std::string& name,
                                        Walk& walk, std::vector<Walk::Link>& links,
                                        std::size_t depth) {
    struct stat link {};
    struct stat holder {};
    std::string target;
    if (::fstatat(dir, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        ::fstat(dir, &holder) != 0) {
        walk.Failed(errno, Joined(at, name));
        return std::nullopt;
    }
    if (!S_ISLNK(link.st_mode)) {
        walk.Failed(ENOTDIR, Joined(at, name));
        return std::nullopt;
    }
    if (++walk.hops > kMaxLinkHops) {
        walk.Failed(ELOOP);
        return std::nullopt;
    }
    const bool shared = IsSharedDirectory(holder);
    if (walk.bypasses) {
        const bool writableByOthers = (holder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        links.push_back({depth, holder.st_uid, writableByOthers ? link.st_uid : holder.st_uid,
                         Joined(at, name)});
    } else if (shared && link.st_uid != walk.caller && link.st_uid != holder.st_uid) {
        walk.Refuse({depth, link.st_uid, link.st_uid, Joined(at, name)},
                    FileProblem::LinkRule::SharedDirectory, holder.st_uid);
        return std::nullopt;
    }
    if (!ReadLinkAt(dir, name.c_str(), static_cast<std::size_t>(link.st_size), target)) {
        walk.Failed(errno);
        return std::nullopt;
    }
    return target;
}

// Opens the directory `path` names, relative to `start` (an absolute path
// starts at the root), one component at a time; `at` shows where the walk
// is, for messages. The links on the way are followed by hand, as the last
// component's are, by the rules of Walk. Returns an invalid descriptor, with
// walk.problem set, where the path leads nowhere (ENOENT, ENOTDIR) or a link
// may not be followed.
FileDescriptor OpenDirectoryAlong(int start, std::string_view path, std::string& at, Walk& walk) {
    std::vector<std::string> pending;
    PushComponents(path, pending);
    const bool absolute = !path.empty() && path.front() == '/';
    if (absolute) {
        at = "/";
    }
    FileDescriptor dir(OpenDirectory(absolute ? AT_FDCWD : start, absolute ? "/" : "."));
    if (!dir.valid()) {
        walk.Failed(errno);
        return dir;
    }
    const std::size_t outer = walk.open.size();
    while (!pending.empty()) {
        const std::string name = std::move(pending.back());
        pending.pop_back();
        FileDescriptor next(OpenDirectory(dir.get(), name.c_str(), O_NOFOLLOW));
        if (next.valid()) {
            dir = std::move(next);
            at = Joined(at, name);
        } else {
            if (errno != ENOTDIR && errno != ELOOP) {
                walk.Failed(errno, Joined(at, name));
                return FileDescriptor();
            }
            const std::optional<std::string> target =
                LinkToFollow(dir.get(), at, name, walk, walk.open, pending.size());
            if (!target) {
                return FileDescriptor();
            }
            if (!target->empty() && target->front() == '/') {
                dir.Reset(OpenDirectory(AT_FDCWD, "/"));
                at = "/";
                if (!dir.valid()) {
                    walk.Failed(errno);
                    return dir;
                }
            }
            PushComponents(*target, pending);
        }
        if (walk.open.size() > outer && !walk.Reached(pending.size(), dir.get(), walk.open)) {
            return FileDescriptor();
        }
    }
    return dir;
}

}  // namespace

bool BypassesPermissions() {
    if (::geteuid() == 0) {
        return true;
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    constexpr unsigned kOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    return (data[0].effective & kOverride) != 0;
}

ReadStatus StatusOfOpenError(int error) {
    return error == ENOENT || error == ENOTDIR ? ReadStatus::Missing : ReadStatus::Unreadable;
}

ReadStatus Resolve(const char* path, ResolvedFile& resolved) {
    auto [directory, name] = SplitPath(path);
    Walk walk;
    std::string at;
    const auto failed = [&resolved, &walk](ReadStatus status) {
        resolved.problem = walk.problem;
        return status;
    };
    resolved.dir = OpenDirectoryAlong(AT_FDCWD, directory.empty() ? "." : directory, at, walk);
    if (!resolved.dir.valid()) {
        return failed(walk.problem.kind == FileProblem::Kind::System
                          ? StatusOfOpenError(walk.problem.error)
                          : ReadStatus::Unreadable);
    }
    // A name that other savers give to a new file now and then is looked at
    // again, as many times as it takes, up to a bound.
    for (int look = 0; !name.empty() && look < kLooksAtAName; ++look) {
        const int dir = resolved.dir.get();
        FileDescriptor found(
            ActivePosixCalls().openat(dir, name.c_str(), kPathFlags | O_NOFOLLOW, 0));
        struct stat st {};
        if (!found.valid() || ::fstat(found.get(), &st) != 0) {
            if (errno != ENOENT) {
                walk.Failed(errno);
                return failed(ReadStatus::Unreadable);
            }
            // A file to create: where links led here, in a directory of
            // their controllers'.
            if (!walk.Reached(0, dir, walk.final)) {
                resolved.dir.Reset();
                return failed(ReadStatus::Unreadable);
            }
            resolved.name = std::move(name);
            resolved.problem.kind = FileProblem::Kind::System;
            resolved.problem.error = ENOENT;
            resolved.problem.missing = true;
            return ReadStatus::Missing;
        }
        if (S_ISLNK(st.st_mode)) {
            const std::optional<std::string> target =
                LinkToFollow(dir, at, name, walk, walk.final, 0);
            auto [targetDirectory, targetName] = SplitPath(target.value_or(""));
            FileDescriptor next;
            if (target && targetDirectory.empty()) {
                next.Reset(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
                if (!next.valid()) {
                    walk.Failed(errno);
                }
            } else if (target) {
                // From the link's directory, where `at` stands.
                next = OpenDirectoryAlong(dir, targetDirectory, at, walk);
            }
            if (!next.valid()) {
                const ReadStatus status = walk.problem.kind == FileProblem::Kind::System
                                              ? StatusOfOpenError(walk.problem.error)
                                              : ReadStatus::Unreadable;
                resolved.dir.Reset();  // nowhere to create a file either
                return failed(status);
            }
            resolved.dir = std::move(next);
            name = std::move(targetName);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            resolved.problem = NotRegular(st);
            return ReadStatus::Unreadable;
        }
        if (!walk.Reached(0, found.get(), walk.final)) {
            return failed(ReadStatus::Unreadable);
        }
        resolved.file.Reset(ActivePosixCalls().openat(
            dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
        struct stat opened {};
        if (!resolved.file.valid()) {
            if (errno == ENOENT) {
                continue;  // gone between the two looks
            }
            walk.Failed(errno);
            return failed(ReadStatus::Unreadable);
        }
        if (::fstat(resolved.file.get(), &opened) != 0 || !SameFile(opened, st)) {
            resolved.file.Reset();
            continue;  // the name was given to another file between the two looks
        }
        resolved.name = std::move(name);
        return ReadStatus::Ok;
    }
    // A path that ends in '/', or a name that never settles.
    walk.Failed(name.empty() ? EISDIR : EAGAIN);
    return failed(ReadStatus::Unreadable);
}

}  // namespace protoreg::platform::posix
