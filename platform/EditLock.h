// The lock that edits of one settings file take, so that edits by several
// processes take turns and none is lost. The library's load and save take no
// such lock; a program that loads, changes and saves (the tool, or a host)
// takes it around all three.
//
// The rule (POSIX), which a host can follow by hand to take the same lock:
//  - Open the file for writing (O_WRONLY), as the kernel resolves the path.
//  - Take an exclusive open-file-description lock on the whole file:
//    fcntl(F_OFD_SETLK or F_OFD_SETLKW) with F_WRLCK, SEEK_SET, start
//    kEditLockByte (2^62, see LockBytes.h), length 1: a byte far beyond the
//    file's end, which locks no data, and which is not the byte that the
//    library's save locks, so that the edit can save while it holds this.
//    Only who may write the file can take a write lock; a stranger who can
//    merely read the file can hold a read lock in the way, and so delay an
//    edit, but only as long as the edit is willing to wait. (A classic
//    F_SETLK lock conflicts with it too, but is dropped when the process
//    closes any descriptor of the file, as the library does.)
//  - Check that the path still names the locked file (stat of the path
//    against fstat of the descriptor). A save replaces the file by a new one,
//    so a lock taken while another edit was saving is on a file that has
//    gone: close it and start over.
//  - Hold it, by keeping the descriptor open, until the save is done.
// Hard links of one file in several directories share the lock, since it
// belongs to the file, not to a name.
//
// An edit that replaces the file by a new one takes the lock on the new file
// before the new file takes the name, and holds both until it is done: an
// edit that starts meanwhile finds the new file locked, and the edit can read
// back what it wrote before any other edit changes it.
//
// A missing file is created empty (as a save would create it: mode 0666 less
// the umask, the directory's default ACL), so that there is a file to lock;
// a save then writes it whole.
#ifndef PROTOREG_PLATFORM_EDITLOCK_H
#define PROTOREG_PLATFORM_EDITLOCK_H

#include <chrono>

namespace protoreg::platform {

class EditLock {
  public:
    enum class Outcome {
        Locked,      // held, on the file the path names
        Missing,     // no file at the path, and none was to be created
        Busy,        // another process held it for the whole wait
        NotRegular,  // the path names something other than a regular file
        Failed,      // the file could not be opened or locked: see error()
    };

    // Takes the lock for the file at `path`, waiting for it at most `wait`;
    // with `create`, creates a missing file first.
    static EditLock Acquire(const char* path, std::chrono::milliseconds wait, bool create);

    EditLock(EditLock&& other) noexcept;
    EditLock& operator=(EditLock&& other) noexcept;
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;
    // Releases the lock.
    ~EditLock();

    Outcome outcome() const { return outcome_; }
    // The system's error number, for Failed.
    int error() const { return error_; }
    // Whether Acquire created the file (it is then empty). Where the path is
    // a dangling symbolic link, whose target it creates, it cannot tell, and
    // says no.
    bool Created() const { return created_; }

#if !defined(_WIN32)
    // Takes the lock on `newFile` too (a descriptor open for writing of the
    // file that is to replace the locked one; see FileSnapshot::ReplaceUnder)
    // and holds it as long as this lock: the new file is put in place already
    // locked, so that no other edit reaches it before this one is done with
    // it. False when it cannot be taken at once.
    bool Cover(int newFile);
    // Whether the lock is on the file open as `fd`.
    bool Covers(int fd) const;
#endif

  private:
    EditLock() = default;
    static void Close(int& fd) noexcept;

    Outcome outcome_ = Outcome::Failed;
    int error_ = 0;
    bool created_ = false;
    int fd_ = -1;
    int covered_ = -1;  // the new file, see Cover
};

}  // namespace protoreg::platform

#endif  // PROTOREG_PLATFORM_EDITLOCK_H
