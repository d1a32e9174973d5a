// The temporary file of a save, beside the file it is to replace. Internal
// to the file layer.
#ifndef PROTOREG_PLATFORM_TEMPORARYFILEPOSIX_H
#define PROTOREG_PLATFORM_TEMPORARYFILEPOSIX_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/PosixFile.h"

namespace protoreg::platform::posix {

// The temporary file of one save. Its name is "." + the target's name +
// ".protoreg-tmp" beside it, held with an exclusive flock for as long as
// this object lives, so that a save that dies leaves at most that one name
// behind, which the next save removes. Where that name is held by a live
// saver, by another user, or by something that is not a saver's file, the
// save takes an unnamed temporary (O_TMPFILE) instead, named only for the
// rename; where the file system has none, a file under an unpredictable
// name. A name is removed on destruction only while it is still this file,
// unless the rename took it.
class TemporaryFile {
  public:
    enum class Outcome {
        Ready,    // the temporary file is ours, empty, and locked
        Refused,  // the directory allows no temporary file here
        Failed,
    };

    TemporaryFile(int dir, const std::string& target)
        : dir_(dir), target_(target), fixedName_("." + target + ".protoreg-tmp") {}
    // A name that cannot be removed (a directory that keeps every name made
    // in it) is left holding nothing.
    ~TemporaryFile() {
        if (fd_.valid() && !renamed_ && !name_.empty() &&
            NameIsFile(dir_, name_.c_str(), fd_.get())) {
            const int error = errno;
            if (::unlinkat(dir_, name_.c_str(), 0) != 0) {
                static_cast<void>(::ftruncate(fd_.get(), 0));
            }
            errno = error;
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    Outcome Create(mode_t mode);
    int fd() const { return fd_.get(); }
    // Once renamed: the file, which its caller keeps open (and locked).
    FileDescriptor TakeRenamed() { return renamed_ ? std::move(fd_) : FileDescriptor(); }
    // Renames the temporary file to `target` (renameat2 `flags`), once it
    // is sure that the temporary's name still names this file. Returns 0,
    // or -1 with errno set.
    int RenameTo(const char* target, unsigned flags);
    // Puts the temporary file in place of `target`, which must be the file
    // that a read found as `read`, in one exchange of the two names; then
    // removes the old file.
    enum class Swap {
        Done,
        Changed,      // the old file changed at the last moment: nothing written
        Lost,         // as Changed, but the exchange could not be undone
        Unsupported,  // the file system has no exchange of names
        Refused,      // errno tells why
    };
    Swap SwapWith(const char* target, const struct stat& read);

  private:
    enum class Holder { Nobody, DeadSaver, Other };

    // Who holds the fixed name, which exists; a dead saver's file stays
    // locked by `held` so that it can be removed safely.
    Holder FindHolder(FileDescriptor& held);
    Outcome CreateUnnamed(mode_t mode);
    // Gives an unnamed temporary a name of its own.
    bool Name();

    int dir_;
    std::string target_;
    std::string fixedName_;
    std::string name_;  // the name in use; empty while the file has none
    FileDescriptor fd_;
    bool renamed_ = false;
};

}  // namespace protoreg::platform::posix

#endif  // PROTOREG_PLATFORM_TEMPORARYFILEPOSIX_H
