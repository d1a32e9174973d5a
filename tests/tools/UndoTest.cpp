// protoreg undo: a batch edit with --journal over files of every shape the
// tool edits, taken back byte for byte; files changed since, in their keys
// or elsewhere; an undo undone; a run stopped in the middle.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <protoreg/EditLock.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::Contains;
using protoreg::testing::DataPath;
using protoreg::testing::Exists;
using protoreg::testing::FileIdentity;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
#if !defined(_WIN32)
using protoreg::testing::StatOf;
#endif
using protoreg::testing::TempDir;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

const char* const kFixtures[] = {"crlf.ini",           "bom-utf8.ini",    "utf16le.ini",
                                 "utf16be.ini",        "bom-bare-cr.ini", "duplicate-sections.ini",
                                 "extra-keys-only.ini"};

// Files of every shape the tool edits, in a directory, and the list of them
// for --files-from.
class UndoTest : public ::testing::Test {
  protected:
    UndoTest() {
        for (const char* fixture : kFixtures) {
            Add(fixture, ReadFile(DataPath(fixture)));
        }
        Add("plain.ini",
            "; kept\n[General]\nAdditionalTypes = A, B\nActiveTypes=A\n\n[Other]\nKey=1\n");
        Add("no-general.ini", "NAME=\"Some OS\"\nID=some\n");
        missing = dir / "new.ini";
        files.push_back(missing);
    }

    void Add(const std::string& name, const std::string& bytes) {
        const std::string path = dir / name;
        WriteFile(path, bytes);
        before[path] = bytes;
        files.push_back(path);
    }

    std::string List() {
        std::string text;
        for (const std::string& file : files) {
            text += file + '\n';
        }
        WriteFile(dir / "list", text);
        return dir / "list";
    }

    // Every file as it was before the edit, and the new one gone.
    void ExpectAsBefore() {
        for (const auto& [path, bytes] : before) {
            EXPECT_EQ(ReadFile(path), bytes) << path;
        }
        EXPECT_FALSE(Exists(missing));
    }

    TempDir dir;
    const std::string journal = dir / "journal";
    std::map<std::string, std::string> before;
    std::vector<std::string> files;
    std::string missing;
};

std::size_t LinesOf(const std::string& path) {
    if (!Exists(path)) {
        return 0;
    }
    std::istringstream in(ReadFile(path));
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    return lines;
}

// One batch edit over every shape, then undo: every file byte for byte as
// before, the created one gone; a second undo changes nothing.
TEST_F(UndoTest, TakesABatchEditBackByteForByte) {
#if !defined(_WIN32)
    // A file with two names: both keep the one file, and its bytes.
    const std::string linked = dir / "linked.ini";
    ASSERT_EQ(::link(files.front().c_str(), linked.c_str()), 0);
    const std::uint64_t identity = FileIdentity(files.front());
#endif
    ToolResult r = RunTool({"edit", "--create", "--journal", journal, "--files-from", List(),
                            "enable", "Zed", "add", "recorded", "R"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LinesOf(journal), files.size());
    for (const std::string& file : files) {
        EXPECT_NE(before.count(file) ? before[file] : std::string(), ReadFile(file)) << file;
    }

    r = RunTool({"undo", "--dry-run", journal});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(
        Contains(r.err, "(" + std::to_string(files.size()) + " to change back, 0 unchanged)"))
        << r.err;
    EXPECT_TRUE(Exists(missing)) << "a dry run removed the new file";

    r = RunTool({"undo", journal});
    EXPECT_EQ(r.status, 0) << r.err;
    ExpectAsBefore();
#if !defined(_WIN32)
    EXPECT_EQ(ReadFile(linked), before[files.front()]);
    EXPECT_EQ(FileIdentity(linked), FileIdentity(files.front()));
    EXPECT_EQ(FileIdentity(files.front()), identity);
#endif

    r = RunTool({"undo", "--json", journal});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Contains(r.out, "\"changed\": true")) << r.out;
    EXPECT_TRUE(Contains(r.out, "\"undone\": [\"as-before\"]")) << r.out;
    ExpectAsBefore();
}

// A file changed since the edit in other places gets its four key lines
// back and keeps the rest; one whose keys changed since is left alone and
// fails; one that is gone, or that another file replaced, too. The undo of
// the undo gives the files as the edit left them.
TEST_F(UndoTest, FilesChangedSinceTheEdit) {
    const std::string plain = dir / "plain.ini";
    const std::string crlf = dir / "crlf.ini";
    const std::string bom = dir / "bom-utf8.ini";
    const std::string utf16 = dir / "utf16le.ini";
    ToolResult r = RunTool({"enable", "--journal", journal, plain, "Zed"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& file : {crlf, bom, utf16}) {
        ASSERT_EQ(RunTool({"enable", "--journal", journal, file, "Zed"}).status, 0);
    }
    const std::string plainEdited = ReadFile(plain);
    // Elsewhere: a line at the end, in place; and in a new file under the
    // name, as an editor saves. In the keys: another edit. Gone: removed.
    WriteFile(plain, plainEdited + "[Late]\nX=1\n");
    ASSERT_EQ(RunTool({"disable", crlf, "Zed"}).status, 0);
    const std::string crlfChanged = ReadFile(crlf);
    std::filesystem::remove(bom);
    const std::string utf16Edited = ReadFile(utf16);
    std::filesystem::remove(utf16);
    WriteFile(utf16, utf16Edited + "x");

    const std::string undoJournal = dir / "undo-journal";
    r = RunTool({"undo", "--journal", undoJournal, journal});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(ReadFile(plain), before[plain] + "[Late]\nX=1\n");
    EXPECT_EQ(ReadFile(crlf), crlfChanged);
    EXPECT_EQ(ReadFile(utf16), ReadFile(DataPath("utf16le.ini")) + "x");
    EXPECT_TRUE(Contains(r.err, crlf + ": its four keys changed since the change (and another "
                                       "file holds the name: another inode): left alone"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, bom + ": gone since the change: left alone")) << r.err;
    EXPECT_TRUE(Contains(r.err, "4 files: 2 done (2 changed back, 0 unchanged), 2 failed"))
        << r.err;

    // The undo's own journal takes the undo back.
    r = RunTool({"undo", undoJournal});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(plain), plainEdited + "[Late]\nX=1\n");
    EXPECT_EQ(ReadFile(utf16), utf16Edited + "x");
    EXPECT_EQ(ReadFile(crlf), crlfChanged);
}

// The undo of an undo gives the files as the edit left them, the created
// one included.
TEST_F(UndoTest, AnUndoIsUndoneByItsOwnJournal) {
    ToolResult r =
        RunTool({"enable", "--create", "--journal", journal, "--files-from", List(), "Zed"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> edited;
    for (const std::string& file : files) {
        edited[file] = ReadFile(file);
    }
    const std::string undoJournal = dir / "undo-journal";
    r = RunTool({"undo", "--journal", undoJournal, journal});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectAsBefore();
    r = RunTool({"undo", undoJournal});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string& file : files) {
        EXPECT_EQ(ReadFile(file), edited[file]) << file;
    }
}

// A run stopped in the middle leaves a journal of what it did, which undo
// takes back: the files it changed as they were, the others untouched.
TEST_F(UndoTest, ARunStoppedInTheMiddleIsTakenBack) {
    // The third file's edit lock is held: the run waits there.
    std::vector<std::string> three(files.begin(), files.begin() + 3);
    files = three;
    protoreg::EditLock held(files[2]);
    ASSERT_TRUE(held.held()) << held.error().message();
    const protoreg::testing::ToolProcess tool =
        protoreg::testing::StartTool({"enable", "--jobs", "1", "--wait", "600", "--journal",
                                      journal, "--files-from", List(), "Zed"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (LinesOf(journal) < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(LinesOf(journal), 2u);
#if defined(_WIN32)
    ::TerminateProcess(tool, 9);
#else
    ::kill(tool, SIGKILL);
#endif
    protoreg::testing::WaitForTool(tool);
    EXPECT_NE(ReadFile(files[0]), before[files[0]]);
    EXPECT_EQ(ReadFile(files[2]), before[files[2]]);

    const ToolResult r = RunTool({"undo", journal});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& file : files) {
        EXPECT_EQ(ReadFile(file), before[file]) << file;
    }
}

// A journal that holds anything but journal lines is refused before any
// file is touched.
TEST_F(UndoTest, ABadJournalTouchesNothing) {
    ASSERT_EQ(RunTool({"enable", "--journal", journal, files.front(), "Zed"}).status, 0);
    const std::string edited = ReadFile(files.front());
    const std::string good = ReadFile(journal);
    for (const std::string& bad :
         {std::string("not json\n"), std::string("{\"version\": 1, \"file\": \"x\"}\n"),
          good.substr(0, good.size() / 2) + "\n"}) {
        SCOPED_TRACE(bad);
        WriteFile(journal, good + bad);
        const ToolResult r = RunTool({"undo", journal});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(Contains(r.err, journal + " line 2: ")) << r.err;
        EXPECT_EQ(ReadFile(files.front()), edited);
    }
    EXPECT_EQ(RunTool({"enable", "--journal", journal, "--dry-run", files.front(), "Q"}).status, 2);
}

#if !defined(_WIN32)
// A journal tells an undo what to write, and holds what the files held: one
// that another user owns, or that others may write, is neither read nor
// appended to.
TEST_F(UndoTest, AStrangersJournalIsNeitherReadNorWritten) {
    ASSERT_EQ(RunTool({"enable", "--journal", journal, files.front(), "Zed"}).status, 0);
    EXPECT_EQ(StatOf(journal).st_mode & 0777, 0600u);
    const std::string edited = ReadFile(files.front());
    const struct {
        const char* name;
        unsigned mode;
        bool stranger;
        const char* why;
    } cases[] = {
        {"writable by others", 0666, false, "others may write it"},
        {"writable by the group", 0620, false, "others may write it"},
        {"another user's", 0600, true, "it belongs to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(journal.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(journal.c_str(), c.stranger ? protoreg::testing::UnprivilegedUid() : 0,
                          static_cast<gid_t>(-1)),
                  0);
        const std::string lines = ReadFile(journal);
        ToolResult r = RunTool({"undo", journal});
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(Contains(r.err, "cannot read the journal " + journal + ": " + c.why)) << r.err;
        EXPECT_EQ(ReadFile(files.front()), edited);
        r = RunTool({"enable", "--journal", journal, files[1], "Zed"});
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(Contains(r.err, "cannot open the journal " + journal + ": " + c.why)) << r.err;
        EXPECT_EQ(ReadFile(files[1]), before[files[1]]) << "edited without a journal";
        EXPECT_EQ(ReadFile(journal), lines);
    }
}
#endif

// A journal's last line cut short (a run stopped while writing it) is
// passed over with a warning: the lines before it are taken back.
TEST_F(UndoTest, ALastLineCutShortIsPassedOver) {
    ASSERT_EQ(RunTool({"enable", "--journal", journal, files[0], "Zed"}).status, 0);
    const std::string good = ReadFile(journal);
    ASSERT_EQ(RunTool({"enable", "--journal", journal, files[1], "Zed"}).status, 0);
    const std::string both = ReadFile(journal);
    WriteFile(journal, both.substr(0, good.size() + (both.size() - good.size()) / 2));
    const ToolResult r = RunTool({"undo", journal});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err, journal + " line 2 is cut short")) << r.err;
    EXPECT_EQ(ReadFile(files[0]), before[files[0]]);
    EXPECT_NE(ReadFile(files[1]), before[files[1]]);
}

#if !defined(_WIN32)
// A journal line that cannot be written whole is cut off again: the journal
// keeps whole lines only, the file whose line it was fails (its change took),
// and the files after it are not worked on.
TEST_F(UndoTest, AJournalLineThatCannotBeWrittenIsCutOff) {
    ASSERT_EQ(RunTool({"enable", "--journal", journal, files[0], "Zed"}).status, 0);
    const std::string lines = ReadFile(journal);
    const std::vector<std::string> rest = {dir / "plain.ini", dir / "no-general.ini"};
    WriteFile(dir / "rest", rest[0] + "\n" + rest[1] + "\n");
    const ToolResult r =
        protoreg::testing::RunToolWithLimit({"enable", "--create", "--jobs", "1", "--journal",
                                             journal, "--files-from", dir / "rest", "Zed"},
                                            RLIMIT_FSIZE, lines.size() + 200);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(ReadFile(journal), lines) << "a line written in part stayed";
    EXPECT_TRUE(Contains(r.err, rest[0] + ": the change took, but cannot write the journal"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, rest[1] + ": not worked on: cannot write the journal")) << r.err;
    EXPECT_EQ(ReadFile(rest[1]), before[rest[1]]);
    EXPECT_EQ(RunTool({"undo", journal}).status, 0);
    EXPECT_EQ(ReadFile(files[0]), before[files[0]]);
}
#endif

}  // namespace
