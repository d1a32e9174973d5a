// The tool under the limits a process may meet: few descriptors, a file-size
// limit. Whatever fails, the exit status says whether the edit was saved,
// and the message gives the system's own cause.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::Contains;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
using protoreg::testing::RunToolWithLimit;
using protoreg::testing::TempDir;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

const std::string kOld = "[General]\nAdditionalTypes=A\nActiveTypes=A\n";

// The tool is built as this program is.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The file as `enable FILE X` leaves it.
std::string Enabled() {
    TempDir dir;
    const std::string file = dir / "settings.ini";
    WriteFile(file, kOld);
    const ToolResult r = RunTool({"enable", file, "X"});
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFile(file);
}

// With as few descriptors as the tool can start with and a few more: status
// 0 exactly when the edit was saved (and then the file is as meant), a
// failure leaves the file as it was, and a failure names "Too many open
// files", never a made-up cause.
TEST(ToolLimitsTest, EveryStatusTellsTheTruthWithFewDescriptors) {
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own (it probes memory "
                        "through a pipe), which these limits leave it without";
    }
    const std::string saved = Enabled();
    for (std::uint64_t limit = 4; limit <= 16; ++limit) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        TempDir dir;
        const std::string file = dir / "settings.ini";
        const std::string link = dir / "second-name.ini";
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(linked ? "in place" : "atomic");
            WriteFile(file, kOld);
            ::unlink(link.c_str());
            if (linked) {
                ASSERT_EQ(::link(file.c_str(), link.c_str()), 0);
            }
            const ToolResult r = RunToolWithLimit({"enable", file, "X"}, RLIMIT_NOFILE, limit);
            const std::string now = ReadFile(file);
            if (r.status == 0) {
                EXPECT_EQ(now, saved) << "reported done: " << r.err;
                continue;
            }
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_EQ(now, kOld) << "reported failed, but changed: " << r.err;
            EXPECT_TRUE(Contains(r.err, "Too many open files")) << r.err;
            EXPECT_FALSE(Contains(r.err, "Input/output error")) << r.err;
        }
        const ToolResult show = RunToolWithLimit({"show", file}, RLIMIT_NOFILE, limit);
        if (show.status != 0) {
            EXPECT_TRUE(Contains(show.err, "Too many open files")) << show.err;
        }
    }
}

// Over many files, the files worked on at once fit what the process may
// open: every file is done, and the run says that it worked on fewer at
// once than --jobs asked for.
TEST(ToolLimitsTest, ManyFilesFitTheirJobsToTheDescriptors) {
    TempDir dir;
    std::string list;
    for (int i = 0; i < 300; ++i) {
        const std::string file = dir / ("s" + std::to_string(i) + ".ini");
        WriteFile(file, kOld);
        list += file + "\n";
    }
    WriteFile(dir / "list", list);
    const ToolResult r = RunToolWithLimit(
        {"enable", "--jobs", "15", "--files-from", dir / "list", "X"}, RLIMIT_NOFILE, 24);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(r.err,
                         "--jobs 15 lowered to 2: this process may have only 24 files "
                         "open at once (ulimit -n)"))
        << r.err;
    EXPECT_TRUE(Contains(r.err, "300 files: 300 done (300 changed, 0 unchanged), 0 failed"))
        << r.err;
}

// A save that would pass the file-size limit (ulimit -f) is refused before
// anything is written, atomic or in place: the tool is not killed, the file
// is as it was, and the message says "File too large".
TEST(ToolLimitsTest, AFileSizeLimitIsToldAndNothingIsCut) {
    const std::string old = "[General]\nAdditionalTypes=A\n" + std::string(4000, ';') + "\n";
    const std::string longType(3000, 'L');
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "in place" : "atomic");
        TempDir dir;
        const std::string file = dir / "settings.ini";
        WriteFile(file, old);
        if (linked) {
            ASSERT_EQ(::link(file.c_str(), (dir / "second-name.ini").c_str()), 0);
        }
        // 5120 bytes: between the old size and the new.
        const ToolResult r = RunToolWithLimit({"enable", file, longType}, RLIMIT_FSIZE, 5120);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(Contains(r.err,
                             "the changes could not be saved: File too large; the file is "
                             "as it was"))
            << r.err;
        EXPECT_EQ(ReadFile(file), old);
    }
}

}  // namespace
