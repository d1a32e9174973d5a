// Reading a file and the durable replace, on every system (where the systems
// differ, the tests say how).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "support/FileContents.h"
#include "support/TestFiles.h"

namespace {

using protoreg::platform::FileSnapshot;
using protoreg::platform::ReadStatus;
using protoreg::testing::ListDirectory;
using protoreg::testing::ReadFile;
using protoreg::testing::ReadWholeFile;
using protoreg::testing::TempDir;
using protoreg::testing::WriteFile;

using Names = std::vector<std::string>;

bool ReplaceFileDurably(const std::string& path, std::string_view bytes) {
    return FileSnapshot::Open(path.c_str()).Replace(bytes);
}

class FileSystemTest : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string file = dir / "settings.ini";
};

TEST_F(FileSystemTest, ReadsAWholeFile) {
    std::string bytes(200'000, 'x');
    bytes[7] = '\0';
    bytes.back() = '\n';
    WriteFile(file, bytes);
    const auto contents = ReadWholeFile(file);
    EXPECT_EQ(contents.status, ReadStatus::Ok);
    EXPECT_EQ(contents.bytes, bytes);
}

TEST_F(FileSystemTest, TellsMissingFromUnreadable) {
    const std::pair<std::string, ReadStatus> cases[] = {
        {dir / "absent", ReadStatus::Missing},
        {dir / "absent/settings.ini", ReadStatus::Missing},
        {dir.path(), ReadStatus::Unreadable},
    };
    for (const auto& [path, status] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ReadWholeFile(path).status, status);
    }
}

TEST_F(FileSystemTest, ReplacesAFile) {
    WriteFile(file, "old contents, longer than the new");
    ASSERT_TRUE(ReplaceFileDurably(file, "new contents"));
    EXPECT_EQ(ReadFile(file), "new contents");
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

TEST_F(FileSystemTest, CreatesAMissingFile) {
    ASSERT_TRUE(ReplaceFileDurably(file, "fresh"));
    EXPECT_EQ(ReadFile(file), "fresh");
    EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
}

TEST_F(FileSystemTest, FailsWithoutTraceWhereItCannotWrite) {
    const std::string sub = dir / "sub";
    WriteFile(file, "x");
    ASSERT_TRUE(ReplaceFileDurably(dir / "sub.ini", "y"));
    std::filesystem::create_directory(sub);
    const std::string cases[] = {
        dir / "absent/settings.ini",
        sub,  // a directory
    };
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(ReplaceFileDurably(path, "x"));
    }
    EXPECT_EQ(ListDirectory(dir.path()), (Names{"settings.ini", "sub", "sub.ini"}));
    EXPECT_TRUE(ListDirectory(sub).empty());
}

// How far a snapshot reads when it is opened: on Windows the whole file (a
// save there writes the new file from memory), elsewhere a first window,
// the rest as the reader asks.
#if defined(_WIN32)
constexpr bool kWholeAtOpen = true;
#else
constexpr bool kWholeAtOpen = false;
#endif

// A file is read from its start as far as the caller asks; what was read
// stays where it is.
TEST_F(FileSystemTest, ReadsOnAsFarAsAsked) {
    std::string bytes;
    for (int i = 0; bytes.size() < 300'000; ++i) {
        bytes += "line " + std::to_string(i) + "\n";
    }
    WriteFile(file, bytes);
    for (const bool forReplace : {false, true}) {
        SCOPED_TRACE(forReplace ? "opened for a replace" : "opened for reading");
        FileSnapshot snapshot = forReplace ? FileSnapshot::Open(file.c_str())
                                           : FileSnapshot::OpenForReading(file.c_str());
        ASSERT_EQ(snapshot.status(), ReadStatus::Ok);
        const char* start = snapshot.bytes().data();
        std::size_t before = snapshot.bytes().size();
        ASSERT_GT(before, 0u);
        EXPECT_EQ(snapshot.Complete(), kWholeAtOpen);
        int readsOn = 0;
        while (!snapshot.Complete()) {
            ASSERT_TRUE(snapshot.ReadMore());
            EXPECT_GT(snapshot.bytes().size(), before);
            before = snapshot.bytes().size();
            ++readsOn;
        }
        EXPECT_EQ(readsOn > 0, !kWholeAtOpen);
        EXPECT_EQ(snapshot.bytes().data(), start) << "the bytes read must not move";
        EXPECT_EQ(snapshot.bytes(), bytes);
        EXPECT_TRUE(snapshot.ReadAll());
    }
}

// A reader that lets go of what it is done with holds the file's bytes
// from offset() on, and reads the file to its end all the same.
TEST_F(FileSystemTest, LetsGoOfWhatTheReaderIsDoneWith) {
    std::string bytes;
    for (int i = 0; bytes.size() < 300'000; ++i) {
        bytes += "line " + std::to_string(i) + "\n";
    }
    WriteFile(file, bytes);
    FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
    ASSERT_EQ(snapshot.status(), ReadStatus::Ok);
    EXPECT_EQ(snapshot.Complete(), kWholeAtOpen);
    if (kWholeAtOpen) {
        // Nothing to let go of: the snapshot holds the file whole, and
        // reading on with bytes let go of keeps it so.
        ASSERT_TRUE(snapshot.ReadMore(7));
        EXPECT_EQ(snapshot.offset(), 0u);
        EXPECT_EQ(snapshot.bytes(), bytes);
    }
    while (!snapshot.Complete()) {
        // Keeps the last few bytes, as a scan keeps a line it has not seen
        // the end of.
        const std::uint64_t end = snapshot.offset() + snapshot.bytes().size();
        ASSERT_TRUE(snapshot.ReadMore(end - 7));
        ASSERT_LE(snapshot.offset(), end - 7);
        ASSERT_EQ(snapshot.bytes(),
                  std::string_view(bytes).substr(static_cast<std::size_t>(snapshot.offset()),
                                                 snapshot.bytes().size()));
    }
    EXPECT_EQ(snapshot.offset() + snapshot.bytes().size(), bytes.size());
}

// A replace writes its pieces in memory as they are and copies its ranges
// of the old file; a range the old file does not hold fails it, leaving the
// file as it was.
TEST_F(FileSystemTest, ReplacesWithRangesOfTheOldFile) {
    using protoreg::platform::Piece;
    using protoreg::platform::Pieces;
    std::string old = "HEAD:";
    old += std::string(200'000, 't') + "end";
    const struct {
        const char* name;
        Pieces pieces;
        std::optional<std::string> after;
    } cases[] = {
        {"new head, old tail", {"new", "er:", Piece::OfOldFile(5)}, "newer:" + old.substr(5)},
        {"ranges around new bytes",
         {Piece::OfOldFile(0, 5), "mid", Piece::OfOldFile(100'000, 10), Piece::OfOldFile(200'003)},
         old.substr(0, 5) + "mid" + old.substr(100'000, 10) + old.substr(200'003)},
        {"a tail from the very end", {"all new", Piece::OfOldFile(old.size())}, "all new"},
        {"a range past the end", {"x", Piece::OfOldFile(old.size() - 2, 3)}, std::nullopt},
        {"a tail past the end", {"x", Piece::OfOldFile(old.size() + 1)}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, old);
        FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
        ASSERT_EQ(snapshot.status(), ReadStatus::Ok);
        EXPECT_EQ(snapshot.Replace(c.pieces), c.after.has_value());
        EXPECT_EQ(ReadFile(file), c.after.value_or(old));
        EXPECT_EQ(ListDirectory(dir.path()), Names{"settings.ini"});
    }
}

// A file that did not exist has no old bytes to copy: nothing is created.
TEST_F(FileSystemTest, CreatesNoFileFromRangesOfAFileThatWasMissing) {
    FileSnapshot snapshot = FileSnapshot::Open(file.c_str());
    ASSERT_EQ(snapshot.status(), ReadStatus::Missing);
    EXPECT_FALSE(snapshot.Replace({"new", protoreg::platform::Piece::OfOldFile(0)}));
    EXPECT_EQ(ListDirectory(dir.path()), Names{});
}

}  // namespace
