#include "platform/ReplaceWindows.h"

#include <string>

#include "platform/InPlaceRewrite.h"

namespace protoreg::platform::windows {

namespace {

// The temporary file of one save: "." + the target's name + ".protoreg-tmp" beside
// it, opened without sharing, which keeps other savers off it while it is
// written. A file by that name that can be deleted is what a dead saver
// left (Windows closes a dead process's handles). The name is deleted on
// destruction unless the replace took it.
class TemporaryFile {
  public:
    enum class Outcome { Ready, Refused, Failed };

    explicit TemporaryFile(const std::wstring& target) : path_(TemporaryPath(target)) {}
    ~TemporaryFile() {
        file_.Close();
        if (!taken_) {
            ::DeleteFileW(path_.c_str());
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    Outcome Create() {
        for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
            file_.Reset(::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file_.valid()) {
                return Outcome::Ready;
            }
            const DWORD error = ::GetLastError();
            if (error == ERROR_ACCESS_DENIED || error == ERROR_FILENAME_EXCED_RANGE) {
                return Outcome::Refused;
            }
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
                return Outcome::Failed;
            }
            if (!::DeleteFileW(path_.c_str())) {
                if (::GetLastError() != ERROR_SHARING_VIOLATION) {
                    return Outcome::Refused;
                }
                ::Sleep(kLockPollMilliseconds);  // a live saver is writing it
            }
        }
        return Outcome::Failed;
    }

    HANDLE get() const { return file_.get(); }
    const std::wstring& path() const { return path_; }
    bool Close() { return file_.Close(); }
    // The replace took the name.
    void MarkTaken() { taken_ = true; }

  private:
    std::wstring path_;
    Handle file_;
    bool taken_ = false;
};

// The steps of an in-place rewrite on a file open for writing. Space is not
// claimed ahead: the bytes beyond the old end go in first instead.
class WindowsInPlaceFile final : public InPlaceFile {
  public:
    explicit WindowsInPlaceFile(HANDLE file) : file_(file) {}

    // No limit of a process's own stops a write here, and an overwrite
    // writes in place.
    int CheckRoom(std::uint64_t, std::uint64_t) override { return 0; }
    Reserved Reserve(std::uint64_t) override { return Reserved::Unsupported; }
    bool WriteAt(std::uint64_t offset, std::string_view bytes) override {
        return Kept(WriteAllAt(file_, bytes, offset));
    }
    bool Flush() override { return Kept(::FlushFileBuffers(file_) != 0); }
    bool TruncateTo(std::uint64_t size) override { return Kept(SetLength(file_, size)); }
    int LastError() const override { return static_cast<int>(error_); }

  private:
    bool Kept(bool done) {
        if (!done) {
            error_ = ::GetLastError();
        }
        return done;
    }

    HANDLE file_;
    DWORD error_ = ERROR_SUCCESS;
};

// After a swap: opens the file that `target` names now, if it is the one the
// save wrote (`written`), and takes on it the locks the snapshot holds on
// the old file (`locked`), without waiting; then lets the old file go.
// Another opener can take them first only in the moment between the swap
// and this; then the old file's locks are kept, and that opener reads the
// new file.
void MoveLocks(const std::wstring& target, const FileIdentity& written, bool edit, Handle& locked) {
    Handle next(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FileIdentity now;
    if (next.valid() && Identify(next.get(), now) && SameFile(now, written) &&
        LockAs(next.get(), edit, Clock::now())) {
        const HANDLE handle = next.get();
        next.Release();
        locked.Reset(handle);
    }
}

// Rewrites the file open as `writer`, whose whole contents are `old`, in
// place (see RewriteInPlace).
ReplaceOutcome InPlace(const Handle& writer, std::string_view old, const Pieces& pieces) {
    WindowsInPlaceFile file(writer.get());
    int error = 0;
    switch (RewriteInPlace(file, old, pieces, error)) {
        case Rewrite::Done:
            return ReplaceOutcome::Done();
        case Rewrite::Failed:
            break;
        case Rewrite::Damaged: {
            ReplaceOutcome damaged = ReplaceOutcome::Failure(error);
            damaged.damaged = true;
            return damaged;
        }
    }
    return ReplaceOutcome::Failure(error);
}

// Gives the temporary file the attributes a file may be given (not those
// that describe its storage), in case the replace does not carry them over.
void CopyAttributes(const TemporaryFile& temporary, const FileIdentity& read) {
    constexpr DWORD kSettable = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_SYSTEM;
    ::SetFileAttributesW(temporary.path().c_str(), (read.attributes & kSettable) != 0
                                                       ? read.attributes & kSettable
                                                       : FILE_ATTRIBUTE_NORMAL);
}

// Puts the written temporary in place of `target` with ReplaceFileW, which
// gives the new file the old one's security descriptor, attributes and
// streams, and keeps its identity for the shell. Failed where the replace
// is refused in a way that an in-place write is not.
enum class Swap { Done, Refused, Failed };
Swap SwapIn(TemporaryFile& temporary, const std::wstring& target) {
    if (::ReplaceFileW(target.c_str(), temporary.path().c_str(), nullptr, 0, nullptr, nullptr)) {
        temporary.MarkTaken();
        Handle replaced(::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        // The new contents were flushed before the replace; this flushes
        // the file's own record.
        if (replaced.valid()) {
            ::FlushFileBuffers(replaced.get());
        }
        return Swap::Done;
    }
    switch (::GetLastError()) {
        case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
            // The old file is gone and the new one still has its temporary
            // name: finish the move.
            if (::MoveFileExW(temporary.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
                temporary.MarkTaken();
                return Swap::Done;
            }
            return Swap::Failed;
        case ERROR_UNABLE_TO_REMOVE_REPLACED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_ACCESS_DENIED:
        case ERROR_LOCK_VIOLATION:
            // Opened by another program since the test, or a directory that
            // refuses the rename.
            return Swap::Refused;
        default:
            return Swap::Failed;
    }
}

// The steps of a replace on Windows (see Replace.h for their order).
//
// The locks are byte ranges of an open file, and a swap puts another file
// in place of the locked one. ReplaceFileW refuses to swap in a file that
// is held open, so the new file cannot be locked before the swap; the old
// file's locks are held through it, and the new file is locked right after
// it, before the old one is let go (MoveLocks). So the locks stay on
// whatever file the path names until the snapshot ends. An edit waiting for
// the old file's lock finds, once it has it, that the path names another
// file, and waits for that one's. Where the swap is refused (a program
// holds the file open without sharing its deletion, as hosts and editors
// often do), the locked file itself is rewritten in place.
class WindowsReplaceSteps final : public ReplaceSteps {
  public:
    WindowsReplaceSteps(const std::wstring& target, const FileIdentity& read, bool edit,
                        Handle& locked, std::string_view old)
        : target_(target),
          read_(read),
          edit_(edit),
          locked_(locked),
          old_(old),
          temporary_(target) {}

    bool StillAsRead() override { return windows::StillAsRead(target_, locked_.get(), read_); }
    // Windows sets a process no limit on the size of its files.
    int CheckNewSize(const Pieces&) override { return 0; }
    bool HasOtherNames() override { return read_.links > 1; }

    Step WriteTemporary(const Pieces& pieces) override {
        switch (temporary_.Create()) {
            case TemporaryFile::Outcome::Ready:
                break;
            case TemporaryFile::Outcome::Refused:
                return Step::InPlace;
            case TemporaryFile::Outcome::Failed:
                return Failed();
        }
        if (!WritePieces(temporary_.get(), pieces) || !::FlushFileBuffers(temporary_.get()) ||
            !Identify(temporary_.get(), written_) || !temporary_.Close()) {
            return Failed();
        }
        CopyAttributes(temporary_, read_);
        return Step::Done;
    }

    Step TakeName(bool&) override {
        if (!MayBeDeleted(target_)) {
            return Step::InPlace;
        }
        switch (SwapIn(temporary_, target_)) {
            case Swap::Done:
                MoveLocks(target_, written_, edit_, locked_);
                return Step::Done;
            case Swap::Refused:
                return Step::InPlace;
            case Swap::Failed:
                break;
        }
        return Failed();
    }

    ReplaceOutcome RewriteInPlace(const Pieces& pieces) override {
        return InPlace(locked_, old_, pieces);
    }
    int LastError() const override { return static_cast<int>(error_); }

  private:
    Step Failed() {
        error_ = ::GetLastError();
        return Step::Failed;
    }

    const std::wstring& target_;
    const FileIdentity& read_;
    bool edit_;
    Handle& locked_;
    std::string_view old_;
    TemporaryFile temporary_;
    FileIdentity written_;
    DWORD error_ = ERROR_SUCCESS;
};

}  // namespace

// Creates `target` from `pieces`, never over a file that appeared meanwhile.
ReplaceOutcome CreateNew(const std::wstring& target, const Pieces& pieces) {
    TemporaryFile temporary(target);
    if (temporary.Create() != TemporaryFile::Outcome::Ready ||
        !WritePieces(temporary.get(), pieces) || !::FlushFileBuffers(temporary.get()) ||
        !temporary.Close()) {
        return ReplaceOutcome::Failure(static_cast<int>(::GetLastError()));
    }
    // Without MOVEFILE_REPLACE_EXISTING: a file that appeared meanwhile is
    // never overwritten.
    if (!::MoveFileExW(temporary.path().c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS
                   ? ReplaceOutcome::Outdated()
                   : ReplaceOutcome::Failure(static_cast<int>(error));
    }
    temporary.MarkTaken();
    return ReplaceOutcome::Done();
}

ReplaceOutcome ReplaceOld(const std::wstring& target, const FileIdentity& read, bool edit,
                          Handle& locked, std::string_view old, const Pieces& pieces) {
    WindowsReplaceSteps steps(target, read, edit, locked, old);
    return ReplaceExisting(steps, pieces);
}

}  // namespace protoreg::platform::windows
