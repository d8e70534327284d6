/*
 * Exercises a shared memory block that several writers append whole lines to and its creator
 * drains. A block is created first, writers then open it by name, and a drain returns all text so
 * far and leaves the block empty. Append reports by its result whether the line went in, and a
 * refused line leaves no part behind. The later tests use forked processes to show that the mutex
 * keeps lines whole and that the death of its holder is survived.
 */
#include "log/shared_log_block.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

namespace {

// A block with names of its own, so tests never meet a running supervisor's block.
struct TestBlock {
    // Members are initialised in this order, so both names are ready when the creator uses them.
    // Only the second name advances the counter, which gives the pair the same number and the next
    // block a new one.
    std::string name = "/qvx-test-block-" + std::to_string(::getpid()) + "-" + std::to_string(counter);
    std::string mutexName = "/qvx-test-mutex-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    SharedLogBlock creator {SharedLogBlock::Mode::Create, name, mutexName};
    ~TestBlock() { creator.Unlink(); }
    static inline int counter = 0;
};

TEST(SharedLogBlock, LinesGoInWholeAndADrainEmptiesTheBlock)
{
    TestBlock t;
    SharedLogBlock writer(SharedLogBlock::Mode::Open, t.name, t.mutexName);
    ASSERT_TRUE(writer.IsMapped());
    EXPECT_TRUE(writer.Append("one\r\n", 5));
    EXPECT_TRUE(writer.Append("two\r\n", 5));
    EXPECT_EQ(t.creator.Drain(), std::optional<std::string>("one\r\ntwo\r\n"));
    // An empty block gives an empty string, which is a different result from no value.
    EXPECT_EQ(t.creator.Drain(), std::optional<std::string>(""));
}

TEST(SharedLogBlock, ALineThatDoesNotFitIsDroppedWholeAndShorterOnesStillGoIn)
{
    TestBlock t;
    SharedLogBlock writer(SharedLogBlock::Mode::Open, t.name, t.mutexName);
    // Fill the block to 10 bytes short of its end, header included.
    std::string big(kLogBlockSize - kLogBlockHeader - 10, 'x');
    ASSERT_TRUE(writer.Append(big.data(), big.size()));
    EXPECT_FALSE(writer.Append("eleven byte", 11));
    EXPECT_TRUE(writer.Append("ten bytes.", 10));
    EXPECT_FALSE(writer.Append("x", 1));
    auto text = t.creator.Drain();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), kLogBlockSize - kLogBlockHeader);
    EXPECT_EQ(text->substr(big.size()), "ten bytes.");
}

TEST(SharedLogBlock, EmptyWritesAreRefusedAndChangeNothing)
{
    TestBlock t;
    // A zero length and a null pointer are each refused on their own, even if the other argument
    // is usable.
    EXPECT_FALSE(t.creator.Append("abc", 0));
    EXPECT_FALSE(t.creator.Append(nullptr, 3));
    EXPECT_EQ(t.creator.Drain(), std::optional<std::string>(""));
}

TEST(SharedLogBlock, ReattachingDiscardsUnreadText)
{
    TestBlock t;
    ASSERT_TRUE(t.creator.Append("lost\r\n", 6));
    // Opening an existing block empties it, so a writer has to attach before any text worth
    // keeping goes in.
    SharedLogBlock again(SharedLogBlock::Mode::Open, t.name, t.mutexName);
    EXPECT_EQ(t.creator.Drain(), std::optional<std::string>(""));
}

TEST(SharedLogBlock, WithoutABlockEveryLineIsDropped)
{
    SharedLogBlock orphan(SharedLogBlock::Mode::Open, "/qvx-test-none-" + std::to_string(::getpid()),
                          "/qvx-test-none-mutex-" + std::to_string(::getpid()));
    // Without a block the object can still be built and called; Append just returns false.
    EXPECT_FALSE(orphan.IsMapped());
    EXPECT_FALSE(orphan.Append("x\r\n", 3));
    ::shm_unlink(("/qvx-test-none-mutex-" + std::to_string(::getpid())).c_str());
}

TEST(SharedLogBlock, TwoProcessesWritingAtOnceLeaveNoTornLines)
{
    TestBlock t;
    // Nobody drains until both children have exited, so all 800 lines must fit in the block
    // together. They take 34580 bytes: 17290 for each writer, of which 9800 are dots. With more
    // lines than fit, the children would retry forever.
    constexpr int kLines = 400;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // The mapping and the mutex are inherited: two processes, one block.
            SharedLogBlock& writer = t.creator;
            for (int i = 0; i < kLines; ++i) {
                // The number of dots follows from the line number, so the reader can tell from a
                // line alone whether it is complete.
                std::string line = "writer " + std::to_string(c) + " line " + std::to_string(i) +
                                   std::string(static_cast<std::size_t>(i % 50), '.') + "\r\n";
                // Retries until the line is in, since the final count allows no lost line. The
                // child then leaves by _exit, which skips the destructor that would unlink the
                // block under the others.
                while (!writer.Append(line.data(), line.size())) {
                }
            }
            ::_exit(0);
        }
    }
    std::string all;
    for (int c = 0; c < 2; ++c) {
        int status = 0;
        ::waitpid(children[c], &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // No drained text counts as empty and then fails the count at the end.
    all += t.creator.Drain().value_or("");
    std::set<std::string> seen;
    std::istringstream in(all);
    std::string line;
    while (std::getline(in, line, '\n')) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r') << "torn line: " << line;
        line.pop_back();
        std::string dots = line.substr(line.find_last_not_of('.') + 1);
        std::string head = line.substr(0, line.size() - dots.size());
        int i = std::stoi(head.substr(head.rfind(' ') + 1));
        ASSERT_EQ(dots.size(), static_cast<std::size_t>(i % 50)) << line;
        seen.insert(head);
    }
    // The heads are distinct, so 800 of them means that both writers' lines all arrived.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(2 * kLines));
}

TEST(SharedLogBlock, AHolderThatDiesDoesNotBlockTheOthersForever)
{
    TestBlock t;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SharedLogBlock holder(SharedLogBlock::Mode::Open, t.name, t.mutexName);
        // The child leaves through _exit without unlocking or running destructors, so the mutex is
        // still held when the process ends.
        holder.LockForTesting();
        ::_exit(0);  // dies holding the mutex
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The first wait finds the mutex abandoned and counts as failed; the next one works.
    EXPECT_FALSE(t.creator.Append("a\r\n", 3));
    EXPECT_TRUE(t.creator.Append("b\r\n", 3));
    // Only the second line is there: the failed append stored nothing.
    EXPECT_EQ(t.creator.Drain(), std::optional<std::string>("b\r\n"));
}

}  // namespace
