// Root working on users' files through links that users control: every
// command, the reading ones too, follows a link only to what the link's
// controller owns, and says which link it did not follow and why. Users'
// own links to their own files work for root.
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "RunTool.h"
#include "support/TestFiles.h"

namespace {

using protoreg::testing::Contains;
using protoreg::testing::ReadFile;
using protoreg::testing::RunTool;
using protoreg::testing::TempDir;
using protoreg::testing::TemporaryUser;
using protoreg::testing::ToolResult;
using protoreg::testing::WriteFile;

const std::string kSecret =
    "[General]\nAdditionalTypes=RootOnly\nActiveTypes=RootOnly\nGenerateTypes=RootOnly\n";

class ToolLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!eve.made()) {
            GTEST_SKIP() << "needs root and useradd to make a user of its own";
        }
        ASSERT_EQ(::chown(home.path().c_str(), eve.uid(), eve.gid()), 0);
        ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(rootsOwn.path().c_str(), 0700), 0);
        WriteFile(secret, kSecret);
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    }

    // `text` with "@" standing for eve's name.
    std::string Named(const std::string& text) const {
        std::string named;
        for (const char c : text) {
            named += c == '@' ? eve.name() : std::string(1, c);
        }
        return named;
    }

    TemporaryUser eve{"eve"};
    TempDir home;
    TempDir rootsOwn;
    const std::string secret = rootsOwn / "secret.ini";
    const std::string settings = home / "settings.ini";
};

// Eve's link to a root-only file: root's reads show nothing of it, and say
// why, in the run over many files too.
TEST_F(ToolLinkTest, NoCommandReadsARootOnlyFileThroughAUsersLink) {
    ASSERT_EQ(eve.Run([&] {
        if (::symlink(secret.c_str(), settings.c_str()) != 0) {
            ::_exit(1);
        }
    }),
              0);
    const std::string refusal = "protoreg: " + settings + ": the link " + settings +
                                Named(
                                    ", which @ controls, leads to a file of root's: not "
                                    "followed\n");
    WriteFile(rootsOwn / "list", settings + "\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"show", {"show", settings}},
        {"get", {"get", settings, "multi"}},
        {"check", {"check", settings, "RootOnly"}},
        {"lint", {"lint", settings}},
        {"enable", {"enable", settings, "X"}},
        {"show --files-from", {"show", "--files-from", rootsOwn / "list"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult r = RunTool(c.args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Contains(r.err, refusal)) << r.err;
        EXPECT_FALSE(Contains(r.out + r.err, "RootOnly")) << "leaked what the file holds";
    }
    const ToolResult json = RunTool({"show", "--json", settings});
    EXPECT_TRUE(Contains(json.out, "\"cause\": \"link-refused\"")) << json.out;
    EXPECT_EQ(ReadFile(secret), kSecret);
}

// A link that root made (a provisioning link in eve's home), renamed by eve
// to the settings file's name, leads root's edit nowhere: who controls the
// directory controls the link, whoever made it.
TEST_F(ToolLinkTest, RootsOwnLinkInAUsersDirectoryLeadsNowhere) {
    const std::string provisioned = rootsOwn / "provisioned.ini";
    WriteFile(provisioned, kSecret);
    const std::string planted = home / "provisioning";
    ASSERT_EQ(::symlink(provisioned.c_str(), planted.c_str()), 0);
    ASSERT_EQ(eve.Run([&] {
        if (::rename(planted.c_str(), settings.c_str()) != 0) {
            ::_exit(1);
        }
    }),
              0);
    const ToolResult r = RunTool({"enable", "--create", settings, "X"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "protoreg: " + settings + ": the link " + settings +
                         Named(", which @ controls, leads to a file of root's: not followed\n"));
    EXPECT_EQ(ReadFile(provisioned), kSecret);
}

// Eve's own link to her own file, as dotfile managers make them, works for
// root's reads and edits alike; the file stays hers.
TEST_F(ToolLinkTest, AUsersLinkToTheirOwnFileWorksForRoot) {
    const std::string dotfiles = home / "dotfiles";
    const std::string real = dotfiles + "/settings.ini";
    ASSERT_EQ(eve.Run([&] {
        if (::mkdir(dotfiles.c_str(), 0755) != 0 ||
            ::symlink("dotfiles/settings.ini", settings.c_str()) != 0) {
            ::_exit(1);
        }
        WriteFile(real, "[General]\nAdditionalTypes=A\nActiveTypes=A\n");
    }),
              0);
    ToolResult r = RunTool({"get", settings, "multi"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "A\n");
    r = RunTool({"enable", settings, "B"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Contains(ReadFile(real), "ActiveTypes=A,B\n"));
    EXPECT_EQ(protoreg::testing::StatOf(real).st_uid, eve.uid());
}

// The files root reads to know what to do, a list of names and a steps
// file, are read by the same rules as settings files: a user's link to a
// root-only file is not followed (nothing of it is shown), a FIFO planted
// there is refused at once, and a device is never read.
TEST_F(ToolLinkTest, ListsAndStepsAreReadByTheSameRules) {
    const std::string list = home / "list";
    const std::string steps = home / "steps";
    const std::string fifo = home / "fifo";
    ASSERT_EQ(eve.Run([&] {
        if (::symlink(secret.c_str(), list.c_str()) != 0 ||
            ::symlink(secret.c_str(), steps.c_str()) != 0 || ::mkfifo(fifo.c_str(), 0644) != 0) {
            ::_exit(1);
        }
    }),
              0);
    const std::string target = rootsOwn / "target.ini";
    WriteFile(target, "[General]\nAdditionalTypes=A\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"a list through a user's link",
         {"show", "--files-from", list},
         "protoreg: cannot read the list of files " + list + ": the link " + list},
        {"steps through a user's link",
         {"edit", "--steps", steps, target},
         "protoreg: cannot read the steps from " + steps + ": the link " + steps},
        {"a list that is a FIFO",
         {"show", "--files-from", fifo},
         "protoreg: cannot read the list of files " + fifo + ": not a regular file"},
        {"steps that are a FIFO",
         {"edit", "--steps", fifo, target},
         "protoreg: cannot read the steps from " + fifo + ": not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult r = RunTool(c.args);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_FALSE(Contains(r.err, "RootOnly")) << "leaked what the file holds: " << r.err;
    }
    EXPECT_EQ(ReadFile(target), "[General]\nAdditionalTypes=A\n");
    EXPECT_EQ(ReadFile(secret), kSecret);
}

// A file that root creates in a user's directory belongs to that user and
// the directory's group, so that the user's own programs can save it; in
// root's own directory it stays root's.
TEST_F(ToolLinkTest, AFileRootCreatesInAUsersDirectoryIsTheUsers) {
    const std::string created = home / "new.ini";
    ToolResult r = RunTool({"enable", "--create", created, "Citrix"});
    ASSERT_EQ(r.status, 0) << r.err;
    const struct stat st = protoreg::testing::StatOf(created);
    EXPECT_EQ(st.st_uid, eve.uid());
    EXPECT_EQ(st.st_gid, protoreg::testing::StatOf(home.path()).st_gid);
    EXPECT_EQ(eve.Run([&] {
        CMultiUser user;
        user.LoadTypes(created.c_str());
        user.SetType("Own", 1);
        user.SaveTypes(created.c_str());
        ::_exit(errno == 0 && user.IsActiveType("Citrix") == 1 ? 0 : 1);
    }),
              0);
    EXPECT_TRUE(Contains(ReadFile(created), "Citrix,Own")) << ReadFile(created);
    const std::string roots = rootsOwn / "new.ini";
    r = RunTool({"enable", "--create", roots, "Citrix"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(protoreg::testing::StatOf(roots).st_uid, 0u);
}

}  // namespace
