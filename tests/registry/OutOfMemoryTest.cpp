// Exhausted memory: std::bad_alloc reaches the caller unchanged, and each
// operation leaves the state its contract states. This program replaces the
// global allocator so that the n-th allocation from a chosen point fails.
#include <gtest/gtest.h>
#include <protoreg/MultiUser.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

// 0: allocations never fail; n > 0: the n-th allocation from now fails, once.
long gFailCountdown = 0;

}  // namespace

void* operator new(std::size_t size) {
    if (gFailCountdown > 0 && --gFailCountdown == 0) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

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
        CMultiUser user;
        setup(user);
        bool failed = false;
        gFailCountdown = n;
        try {
            act(user);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        gFailCountdown = 0;
        if (!failed) {
            return static_cast<int>(n - 1);
        }
        SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
        check(user);
    }
}

bool IsPrefixOf(const CStringArray& part, const CStringArray& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(OutOfMemory, SetTypeKeepsWhatItAppendedToTheMultiList) {
    bool sawMultiOnly = false;
    const int failures = FailEachAllocationInTurn(
        [](CMultiUser&) {}, [](CMultiUser& u) { u.SetType(kLongA, 1); },
        [&](CMultiUser& u) {
            EXPECT_TRUE(u.activeTypes.empty());
            EXPECT_TRUE(u.multiTypes.empty() || u.multiTypes == CStringArray{kLongA});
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
    EXPECT_GT(failures, 0);
}

}  // namespace
