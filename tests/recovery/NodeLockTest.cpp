/*
 * Tests CNodeLock by name: while one holder keeps a name, a second Acquire of the same name in
 * another thread blocks until Release, and names with a folder part or no name at all are refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/NodeLock.h"

namespace quarra {
namespace {

TEST(NodeLock, SecondHolderWaitsForTheFirst) {
    CNodeLock first;
    ASSERT_TRUE(first.Acquire("quarra-file-test.lock"));
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        CNodeLock second;
        acquired = second.Acquire("quarra-file-test.lock");
    });
    // Fifty milliseconds lets the other thread reach Acquire and block; it must not have returned
    // yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired.load());
    first.Release();
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(NodeLock, NamesWithAFolderAreRefused) {
    CNodeLock lock;
    EXPECT_FALSE(lock.Acquire("../escape.lock"));
    EXPECT_FALSE(lock.Acquire(""));
}

}  // namespace
}  // namespace quarra
