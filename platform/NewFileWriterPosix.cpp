#include "platform/NewFileWriterPosix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/PosixCalls.h"
#include "platform/PosixFile.h"

namespace protoreg::platform::posix {

namespace {

// Writes a new file from its start, piece by piece. Ranges of the old file
// are copied through a buffer of up to a megabyte: on the common file
// systems that is faster than copy_file_range, which copies through the page
// cache a page at a time (and can share blocks only where the old and the new
// offsets agree within a block, which an edit seldom leaves). The kernel is
// asked to start writing out each megabyte as soon as it is in, so that the
// disk works while the rest is written; the flush at the end then waits for
// less. (Only a hint: the flush alone makes the file durable.)
class NewFileWriter {
  public:
    explicit NewFileWriter(int fd) : fd_(fd) {}

    bool Write(std::string_view bytes) {
        while (!bytes.empty()) {
            const std::string_view part = bytes.substr(0, kChunk);
            if (!WriteAllAt(fd_, part, at_)) {
                return false;
            }
            Advance(static_cast<off_t>(part.size()));
            bytes.remove_prefix(part.size());
        }
        return true;
    }

    // Copies `size` bytes of `from` from `offset`, or with Piece::kToEnd all
    // of them up to its end as it is now. Fails when `from` ends before
    // `offset` or before the bytes to copy (it shrank meanwhile), or a read
    // or write fails. The holes of a sparse file stay holes: they are
    // passed over, not written.
    bool Copy(int from, off_t offset, std::uint64_t size) {
        struct stat st {};
        if (::fstat(from, &st) != 0) {
            return false;
        }
        const std::uint64_t length = size == Piece::kToEnd && st.st_size >= offset
                                         ? static_cast<std::uint64_t>(st.st_size - offset)
                                         : size;
        if (st.st_size < offset || length > static_cast<std::uint64_t>(st.st_size - offset)) {
            errno = ESTALE;  // the old file shrank after it was read
            return false;
        }
        const off_t end = offset + static_cast<off_t>(length);
        // Looking for data moves the file's position, which a reader of the
        // same descriptor goes on from.
        const off_t position = ::lseek(from, 0, SEEK_CUR);
        bool copied = true;
        while (copied && offset < end) {
            const off_t data = std::min(NextData(from, offset, end), end);
            if (data > offset) {
                Advance(data - offset);
                offset = data;
                continue;
            }
            const off_t hole = ::lseek(from, offset, SEEK_HOLE);
            const off_t stop = hole > offset ? std::min(hole, end) : end;
            copied = CopyData(from, offset, stop);
            offset = stop;
        }
        if (position >= 0) {
            const int error = errno;
            static_cast<void>(::lseek(from, position, SEEK_SET));
            errno = error;
        }
        return copied;
    }

    // Gives the new file its length where it ends in a hole, which nothing
    // was written to.
    bool Finish() {
        struct stat st {};
        return ::fstat(fd_, &st) == 0 && (st.st_size >= at_ || TruncateTo(fd_, at_));
    }

  private:
    static constexpr std::size_t kChunk = 1024 * 1024;

    // Where the next data of `from` at or after `offset` starts: `end` where
    // only a hole follows, `offset` where the file system cannot tell.
    static off_t NextData(int from, off_t offset, off_t end) {
        const off_t data = ::lseek(from, offset, SEEK_DATA);
        if (data >= 0) {
            return data;
        }
        return errno == ENXIO ? end : offset;
    }

    // Copies [offset, end) of `from` through the buffer.
    bool CopyData(int from, off_t offset, off_t end) {
        if (!Buffer(static_cast<std::uint64_t>(end - offset))) {
            return false;
        }
        while (offset < end) {
            const auto want = static_cast<std::size_t>(
                std::min<std::uint64_t>(static_cast<std::uint64_t>(end - offset), bufferSize_));
            const ssize_t n = ActivePosixCalls().pread(from, buffer_.get(), want, offset);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n == 0) {
                errno = ESTALE;  // the old file shrank after it was read
            }
            if (n <= 0 || !Write(std::string_view(buffer_.get(), static_cast<std::size_t>(n)))) {
                return false;
            }
            offset += n;
        }
        return true;
    }

    // A copy buffer of kChunk bytes, or of `size` where that is less.
    bool Buffer(std::uint64_t size) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk));
        if (bufferSize_ < wanted) {
            buffer_.reset(new (std::nothrow) char[wanted]);
            bufferSize_ = buffer_ ? wanted : 0;
        }
        if (buffer_ == nullptr) {
            errno = ENOMEM;
        }
        return buffer_ != nullptr;
    }

    void Advance(off_t written) {
        at_ += written;
#ifdef SYNC_FILE_RANGE_WRITE
        // The last megabyte is left to the flush, which follows at once
        // when it is the file's last.
        const auto chunk = static_cast<off_t>(kChunk);
        if (at_ - started_ >= 2 * chunk) {
            static_cast<void>(
                ::sync_file_range(fd_, started_, at_ - chunk - started_, SYNC_FILE_RANGE_WRITE));
            started_ = at_ - chunk;
        }
#endif
    }

    int fd_;
    off_t at_ = 0;       // where the next byte goes
    off_t started_ = 0;  // the writeback of the bytes before it has begun
    std::unique_ptr<char[]> buffer_;
    std::size_t bufferSize_ = 0;
};

}  // namespace

bool WritePieces(int from, int to, const Pieces& pieces) {
    NewFileWriter writer(to);
    for (const Piece& piece : pieces) {
        const bool written = piece.fromOldFile
                                 ? writer.Copy(from, static_cast<off_t>(piece.offset), piece.size)
                                 : writer.Write(piece.bytes);
        if (!written) {
            return false;
        }
    }
    return writer.Finish();
}

bool WriteInMemory(int to, const Pieces& pieces) {
    if (CopiesOldFile(pieces)) {
        errno = EINVAL;
        return false;
    }
    return WritePieces(-1, to, pieces);
}

bool ReadWhole(int fd, std::string& into) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    into.clear();
    into.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ActivePosixCalls().pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0;
        }
        into.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

}  // namespace protoreg::platform::posix
