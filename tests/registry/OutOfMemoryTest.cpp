// Exhausted memory: std::bad_alloc reaches the caller unchanged, and each
// operation leaves the state its contract states. This program replaces the
// global allocator so that the n-th allocation from a chosen point fails.
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "support/TestFiles.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace {

// 0: allocations never fail; n > 0: the n-th allocation from now fails, once.
long gFailCountdown = 0;
// -1: not counted; otherwise the allocations made since it was set to 0.
long gAllocations = -1;

}  // namespace

void* operator new(std::size_t size) {
    if (gAllocations >= 0) {
        ++gAllocations;
    }
    if (gFailCountdown > 0 && --gFailCountdown == 0) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

// Every other form is routed through the one above, so that allocation and
// release always pair up (sanitizers check that they do).
void* operator new[](std::size_t size) {
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The function is noexcept, so an exception leaving it would end the program; the failure
    // becomes a null pointer instead. These requests count towards the countdown too.
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}

// The forms above all obtain their memory from malloc, so each delete form hands it to free and
// can ignore a size or tag argument.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
// Called by the language when a constructor throws inside a nothrow new expression.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

// Forty characters exceed the in-place buffer of the common std::string implementations, so each
// copy allocates and gives the countdown something to hit.
const std::string kLongA(40, 'a');
const std::string kLongB(40, 'b');
const std::string kLongC(40, 'c');

// Runs `act` with the n-th allocation failing, for n = 1, 2, ... until it
// completes without failing; `check` sees the object after every failed run.
// Returns how many runs failed.
int FailEachAllocationInTurn(const std::function<void(CMultiUser&)>& setup,
                             const std::function<void(CMultiUser&)>& act,
                             const std::function<void(CMultiUser&)>& check) {
    for (long n = 1;; ++n) {
        // Each run starts from a new object and a repeated `setup`, because a failed run may leave
        // its object half changed.
        CMultiUser user;
        setup(user);
        bool failed = false;
        // Armed after `setup` and disarmed before `check`, so that the failure can only strike
        // inside `act`.
        gFailCountdown = n;
        try {
            act(user);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        // Needed even after success: an `act` with fewer than n allocations leaves a remainder
        // that would strike later code.
        gFailCountdown = 0;
        if (!failed) {
            // If `act` makes three allocations, runs 1 to 3 fail and run 4 completes, so the
            // result is 3.
            return static_cast<int>(n - 1);
        }
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
        check(user);
    }
}

// Runs `act` once to count its allocations, then once for each of them with
// that one failing, whether or not the failure reaches the caller (a failure
// that the code absorbs, say a buffer it can do without, must not end the
// scan: the allocations after it matter too). `check` sees the result of
// every run. Returns the number of allocations.
long FailEveryAllocation(const std::function<void(CMultiUser&)>& setup,
                         const std::function<void(CMultiUser&)>& act,
                         const std::function<void(CMultiUser&)>& check) {
    long total = 0;
    {
        CMultiUser user;
        setup(user);
        gAllocations = 0;
        act(user);
        total = gAllocations;
        gAllocations = -1;
    }
    for (long n = 1; n <= total; ++n) {
        CMultiUser user;
        setup(user);
        gFailCountdown = n;
        try {
            act(user);
        } catch (const std::bad_alloc&) {
        }
        gFailCountdown = 0;
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) +
                     " failed");
        check(user);
    }
    return total;
}

// How many descriptors the process has open, or -1 where that cannot be
// counted.
int OpenDescriptors() {
#if defined(_WIN32)
    // Two results of -1 compare equal, so the descriptor checks have no effect on this platform.
    return -1;
#else
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) {
        return -1;
    }
    int count = 0;
    // The entries for the directory itself, its parent and the descriptor opened here are counted
    // as well. That surplus is the same on each call, so only the comparison of two counts is
    // meaningful.
    while (::readdir(fds) != nullptr) {
        ++count;
    }
    ::closedir(fds);
    return count;
#endif
}

bool IsPrefixOf(const CStringArray& part, const CStringArray& whole) {
    // The size test must come first, because std::equal reads as many elements from `whole` as
    // `part` has. An empty `part` is a prefix of any list.
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(OutOfMemory, SetTypeKeepsWhatItAppendedToTheMultiList) {
    bool sawMultiOnly = false;
    const int failures = FailEachAllocationInTurn(
        [](CMultiUser&) {}, [](CMultiUser& u) { u.SetType(kLongA, 1); },
        [&](CMultiUser& u) {
            // SetType extends the multi list before the active one, so a failure can leave the
            // name known but not active, and not the reverse.
            EXPECT_TRUE(u.activeTypes.empty());
            EXPECT_TRUE(u.multiTypes.empty() || u.multiTypes == CStringArray{kLongA});
            // Without this flag the test would also pass if all failures struck before the multi
            // list grew.
            sawMultiOnly = sawMultiOnly || !u.multiTypes.empty();
        });
    EXPECT_GT(failures, 0);
    EXPECT_TRUE(sawMultiOnly) << "no failure struck the active list after the multi list grew";
}

TEST(OutOfMemory, TextSetterLeavesThePrefixParsedSoFar) {
    const CStringArray whole{kLongA, kLongB, kLongC};
    const std::string text = kLongA + "," + kLongB + "," + kLongC;
    const int failures = FailEachAllocationInTurn(
        [](CMultiUser& u) { u.multiTypes = {"old"}; },
        [&](CMultiUser& u) { u.SetMultiTypes(text); },
        [&](CMultiUser& u) {
            // The text is passed by value, so copying it can fail while the old list still stands.
            // Later failures leave what was parsed, for example kLongA alone when the second name
            // fails; an empty list also counts as a prefix.
            EXPECT_TRUE(u.multiTypes == CStringArray{"old"} || IsPrefixOf(u.multiTypes, whole))
                << testing::PrintToString(u.multiTypes);
        });
    EXPECT_GT(failures, 2);
}

TEST(OutOfMemory, ArrayGetterLeavesAPrefixOfTheList) {
    CStringArray names;
    const CStringArray whole{kLongA, kLongB, kLongC};
    const int failures = FailEachAllocationInTurn(
        [&](CMultiUser& u) {
            u.activeTypes = whole;
            // Refilled for each run, since the array outlives the object. None of these entries
            // occurs in `whole`, so the check passes only if the getter has dropped them before an
            // allocation fails.
            names = {"p", "q", "r", "s"};
        },
        [&](CMultiUser& u) { u.GetActiveTypes(names); },
        [&](CMultiUser& u) {
            EXPECT_TRUE(IsPrefixOf(names, whole)) << testing::PrintToString(names);
            EXPECT_EQ(u.activeTypes, whole);
        });
    EXPECT_GT(failures, 0);
}

TEST(OutOfMemory, TextGetterLeavesTheObjectUnchanged) {
    const CStringArray whole{kLongA, kLongB};
    const int failures =
        FailEachAllocationInTurn([&](CMultiUser& u) { u.generateTypes = whole; },
                                 [](CMultiUser& u) { static_cast<void>(u.GetGenerateTypes()); },
                                 [&](CMultiUser& u) { EXPECT_EQ(u.generateTypes, whole); });
    // A count of zero would mean that the check above was not run at all.
    EXPECT_GT(failures, 0);
}

TEST(OutOfMemory, SaveLeavesTheOldFileOrTheNewOneWhole) {
    protoreg::testing::TempDir dir;
    const std::string path = dir / "settings.ini";
    const std::string before = "; kept\n[General]\nAdditionalTypes=" + kLongA + "\n";
    std::string after;
    {
        // A save with the countdown at 0 records what the finished file looks like; the failing
        // runs are measured against it.
        CMultiUser user;
        user.SetType(kLongB, 1);
        protoreg::testing::WriteFile(path, before);
        user.SaveTypes(path.c_str());
        after = protoreg::testing::ReadFile(path);
    }
    // If both contents were equal, the check below could not tell a kept file from a replaced one.
    ASSERT_NE(after, before);
    const int descriptors = OpenDescriptors();
    const int failures = FailEachAllocationInTurn(
        [&](CMultiUser& u) {
            // An earlier run may already have put the new content in place, so the old file is
            // restored each time.
            protoreg::testing::WriteFile(path, before);
            u.SetType(kLongB, 1);
        },
        [&](CMultiUser& u) { u.SaveTypes(path.c_str()); },
        [&](CMultiUser& u) {
            const std::string now = protoreg::testing::ReadFile(path);
            EXPECT_TRUE(now == before || now == after) << now;
            // Only the settings file may remain, so a second file left behind by an interrupted
            // save fails here.
            EXPECT_EQ(protoreg::testing::ListDirectory(dir.path()),
                      std::vector<std::string>{"settings.ini"});
            EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
            EXPECT_EQ(u.multiTypes, CStringArray{kLongB});
        });
    EXPECT_GT(failures, 5);
}

// However the temporary file of a save comes to be (the usual name, in
// place of a dead saver's, or an unnamed one where a directory holds that
// name) and on whatever thread the save runs, no allocation that fails
// leaves a temporary file behind.
TEST(OutOfMemory, NoTemporaryFileSurvivesAFailedAllocation) {
    const std::string before = "; kept\n[General]\nAdditionalTypes=" + kLongA + "\n";
    const struct {
        const char* name;
        const char* planted;  // what stands at the temporary's usual name
        bool directory;
        bool onThread;
    } cases[] = {
        {"the usual temporary", nullptr, false, false},
        {"the usual temporary, on a thread", nullptr, false, true},
        {"in place of a dead saver's temporary", ".settings.ini.protoreg-tmp", false, false},
        {"an unnamed temporary, the name being a directory", ".settings.ini.protoreg-tmp", true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protoreg::testing::TempDir dir;
        const std::string path = dir / "settings.ini";
        std::vector<std::string> expected{"settings.ini"};
        const auto plant = [&] {
            if (c.planted == nullptr) {
                return;
            }
            const std::string planted = dir / c.planted;
#if !defined(_WIN32)
            if (c.directory) {
                ::mkdir(planted.c_str(), 0755);
                return;
            }
#endif
            protoreg::testing::WriteFile(planted, "left by a saver that died\n");
        };
        if (c.planted != nullptr && c.directory) {
            expected.insert(expected.begin(), c.planted);
        }
#if defined(_WIN32)
        if (c.directory) {
            continue;
        }
#endif
        const long allocations = FailEveryAllocation(
            [&](CMultiUser& u) {
                protoreg::testing::WriteFile(path, before);
                plant();
                u.SetType(kLongB, 1);
            },
            [&](CMultiUser& u) {
                if (!c.onThread) {
                    u.SaveTypes(path.c_str());
                    return;
                }
                std::exception_ptr thrown;
                std::thread saver([&] {
                    try {
                        u.SaveTypes(path.c_str());
                    } catch (...) {
                        thrown = std::current_exception();
                    }
                });
                saver.join();
                if (thrown) {
                    std::rethrow_exception(thrown);
                }
            },
            [&](CMultiUser&) {
                std::vector<std::string> listed = protoreg::testing::ListDirectory(dir.path());
                if (c.planted != nullptr && !c.directory) {
                    // A dead saver's file may still stand, or be gone: never ours.
                    listed.erase(std::remove(listed.begin(), listed.end(), c.planted),
                                 listed.end());
                }
                EXPECT_EQ(listed, expected);
            });
        EXPECT_GT(allocations, 3);
    }
}

TEST(OutOfMemory, LoadLeavesTheHiddenListAlone) {
    protoreg::testing::TempDir dir;
    const std::string path = dir / "settings.ini";
    // The long name forces a heap allocation even though the other names are short.
    protoreg::testing::WriteFile(path, "[General]\nType=Multi\nAdditionalTypes=KXWeb,SapGui," +
                                           kLongA + "\nActiveTypes=KXWeb\n");
    const int descriptors = OpenDescriptors();
    const int failures = FailEachAllocationInTurn(
        [](CMultiUser& u) { u.hiddenTypes = {kLongC}; },
        [&](CMultiUser& u) { u.LoadTypes(path.c_str()); },
        [&](CMultiUser& u) {
            // The other lists are not checked after a failure, so this test promises nothing about
            // them.
            EXPECT_EQ(u.hiddenTypes, CStringArray{kLongC});
            EXPECT_EQ(OpenDescriptors(), descriptors) << "a descriptor was left open";
        });
    // A low count would mean that the load stopped before doing much work, for instance because
    // the file was not found.
    EXPECT_GT(failures, 5);
}

}  // namespace
