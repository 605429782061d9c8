#include "temp_files.h"
#include "velm/empty_reads.h"
#include "kernel_control.h"
#include "velm/kernel_outputs.h"
#include "velm/memory_files.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

using namespace velm::test;

namespace {

// Open handles are checked before the second reset, while the count still belongs to the test that
// just ran. Every handle a test opens must be closed by its end.
class Kernel : public ::testing::Test {
protected:
    void SetUp() override { velmKernelReset(); }
    void TearDown() override {
        EXPECT_EQ(velmKernelOpenHandles(), 0);
        velmKernelReset();
    }
};

constexpr int32_t CREATE = KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE;

TEST_F(Kernel, NamesArriveAsUtf16) {
    // The last four escaped bytes are U+1F4C4, which becomes the surrogate pair D83D DCC4 in
    // UTF-16. Reading the file back by its UTF-8 path shows that the pair was joined again
    // correctly.
    const std::string path = tempPath("n\xC3\xA4me-\xF0\x9F\x93\x84.velm");  // ä and a character beyond 16 bits
    const int32_t file = kernelOpen(utf16(path).c_str(), CREATE, KERNEL_MODE_WRITE);
    ASSERT_NE(file, -1);
    EXPECT_EQ(kernelWrite(file, "abc", 3), 3);
    kernelClose(file);
    EXPECT_EQ(readFile(path).size(), 3u);

    std::u16string broken = utf16(tempPath("x"));
    broken.push_back(0xD800);  // an unpaired high surrogate
    EXPECT_EQ(kernelOpen(broken.c_str(), CREATE, KERNEL_MODE_WRITE), -1);
    // A low surrogate with no high one before it. The array needs its own closing zero, as it is
    // not a string literal.
    const char16_t lone[] = {u'a', 0xDC00, 0};
    EXPECT_EQ(kernelOpen(lone, CREATE, KERNEL_MODE_WRITE), -1);
    EXPECT_EQ(kernelOpen(nullptr, 0, KERNEL_MODE_READ), -1);
    EXPECT_EQ(kernelOpen(u"", 0, KERNEL_MODE_READ), -1);
}

// The cause of a failed open stays with the thread whose open failed, as
// the system gave it: a host reads it after the module's open failed, with
// no second look at the file. A folder is refused for reading (EISDIR), a
// memory file that is not there is ENOENT; a later open that works keeps it.
TEST_F(Kernel, AFailedOpenKeepsTheSystemsCauseForItsThread) {
    const std::string dir = tempPath("open-cause");
    std::filesystem::create_directories(dir + "/folder");
    const struct {
        std::string name;
        int32_t flags;
        int cause;
    } cases[] = {{dir + "/missing", KERNEL_OPEN_READ_ONLY, ENOENT},
                 {dir + "/folder", KERNEL_OPEN_READ_ONLY, EISDIR},
                 {dir + "/folder", CREATE, EISDIR},
                 {dir + "/no/such/out", CREATE, ENOENT},
                 {dir + "/" + std::string(300, 'x'), KERNEL_OPEN_READ_ONLY, ENAMETOOLONG},
                 {VELM_MEMORY_FILE_PREFIX "not-registered", KERNEL_OPEN_READ_ONLY, ENOENT}};
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(kernelOpen(utf16(c.name).c_str(), c.flags, KERNEL_MODE_READ), -1) << c.name;
        EXPECT_EQ(velmKernelThreadOpenCause(), c.cause) << c.name;
    }
    EXPECT_EQ(velmKernelOpenOutput((dir + "/folder").c_str(), 0), -1);
    EXPECT_EQ(velmKernelThreadOpenCause(), EISDIR);
    const int32_t file = kernelOpen(utf16(dir + "/made").c_str(), CREATE, KERNEL_MODE_WRITE);
    ASSERT_NE(file, -1);
    kernelClose(file);
    EXPECT_EQ(velmKernelThreadOpenCause(), EISDIR);
    int other = -1;
    std::thread([&] { other = velmKernelThreadOpenCause(); }).join();
    EXPECT_EQ(other, 0);
}

TEST_F(Kernel, OpenFlagsReadWriteSeek) {
    const std::string path = tempPath("flags.bin");
    EXPECT_EQ(kernelOpen(utf16(path).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ), -1);  // no such file
    int32_t file = kernelOpen(utf16(path).c_str(), CREATE, KERNEL_MODE_WRITE);
    ASSERT_NE(file, -1);
    EXPECT_EQ(kernelWrite(file, "0123456789", 10), 10);
    EXPECT_EQ(kernelSeek(file, 2, 0, KERNEL_SEEK_SET), 2);
    // Seek returns the new absolute position: 2 and 3 more make 5. Five of the ten bytes are then
    // left, so a read of 16 returns 5 and the next one 0.
    EXPECT_EQ(kernelSeek(file, 3, 0, KERNEL_SEEK_CUR), 5);
    char buf[16] = {};
    EXPECT_EQ(kernelRead(file, buf, 16), 5);
    EXPECT_STREQ(buf, "56789");
    EXPECT_EQ(kernelRead(file, buf, 16), 0);
    kernelClose(file);

    // Read-only handles do not write; create empties what was there.
    file = kernelOpen(utf16(path).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    EXPECT_EQ(kernelWrite(file, "x", 1), -1);
    kernelClose(file);
    file = kernelOpen(utf16(path).c_str(), CREATE, KERNEL_MODE_WRITE);
    kernelClose(file);
    EXPECT_EQ(readFile(path).size(), 0u);
    // The refused open and the refused write above are ordinary failures and do not count as
    // misuse; closing a closed handle does.
    EXPECT_EQ(velmKernelMisuse(), 0);
    EXPECT_EQ(kernelClose(file), -1);  // closed twice
    EXPECT_EQ(velmKernelMisuse(), 1);
}

// Reads of a few bytes come from a read-ahead, and the file's position is
// where they leave it for every other use: a seek, a large read, a write,
// another handle's reads in turn; the thread's count is of bytes delivered.
TEST_F(Kernel, SmallReadsLeaveThePositionWhereTheyStopped) {
    const std::string path = tempPath("ahead.bin");
    std::string bytes;
    for (int i = 0; i < 10000; ++i) bytes += char('a' + i % 26);
    int32_t file = kernelOpen(utf16(path).c_str(), CREATE, KERNEL_MODE_WRITE);
    ASSERT_NE(file, -1);
    ASSERT_EQ(kernelWrite(file, bytes.data(), uint32_t(bytes.size())), int32_t(bytes.size()));
    ASSERT_EQ(kernelSeek(file, 0, 0, KERNEL_SEEK_SET), 0);
    const int64_t before = velmKernelThreadBytesRead();
    char b[200] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(kernelRead(file, b + i, 1), 1);
    EXPECT_EQ(std::string(b, 3), "abc");
    EXPECT_EQ(velmKernelThreadBytesRead() - before, 3);
    EXPECT_EQ(kernelSeek(file, 0, 0, KERNEL_SEEK_CUR), 3);
    ASSERT_EQ(kernelRead(file, b, 2), 2);
    ASSERT_EQ(kernelRead(file, b, 100), 100);  // a large read goes on from 5
    EXPECT_EQ(std::string(b, 100), bytes.substr(5, 100));
    ASSERT_EQ(kernelRead(file, b, 1), 1);
    EXPECT_EQ(kernelWrite(file, "!", 1), 1);  // written at 106
    const int32_t other = kernelOpen(utf16(path).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    ASSERT_NE(other, -1);
    std::string a, c;
    for (int i = 0; i < 4; ++i) {
        char x = 0, y = 0;
        ASSERT_EQ(kernelRead(file, &x, 1), 1);
        ASSERT_EQ(kernelRead(other, &y, 1), 1);
        a += x, c += y;
    }
    EXPECT_EQ(a, bytes.substr(107, 4));
    EXPECT_EQ(c, "abcd");
    EXPECT_EQ(kernelSeek(file, 0, 0, KERNEL_SEEK_CUR), 111);
    ASSERT_EQ(kernelSeek(other, 106, 0, KERNEL_SEEK_SET), 106);
    ASSERT_EQ(kernelRead(other, b, 1), 1);
    EXPECT_EQ(b[0], '!');
    // To the end: the last bytes, then nothing.
    ASSERT_EQ(kernelSeek(other, -2, -1, KERNEL_SEEK_END), 9998);
    EXPECT_EQ(kernelRead(other, b, 8), 2);
    EXPECT_EQ(kernelRead(other, b, 8), 0);
    kernelClose(other);
    kernelClose(file);

    // From a pipe, which cannot be given bytes back, small reads take only
    // what they ask for: a large read after them gets the rest.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "0123456789", 10), 10);
    ::close(fds[1]);
    char p[16] = {};
    const int64_t misuse = velmKernelMisuse();
    ASSERT_EQ(kernelRead(fds[0], p, 2), 2);
    ASSERT_EQ(kernelRead(fds[0], p + 2, 100), 8);
    EXPECT_EQ(std::string(p, 10), "0123456789");
    EXPECT_EQ(velmKernelMisuse(), misuse);
    ::close(fds[0]);
}

// A save's open asks for read-write with create; on a pipe that would be a
// reading end of the process's own output, which never lets the writer see
// its reader go.
TEST_F(Kernel, AnOutputThatIsNotARegularFileIsOpenedWriteOnly) {
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
    const std::string fifo = tempPath("out.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int fifoReader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_NE(fifoReader, -1);
    for (const bool named : {true, false}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const std::string name = named ? fifo : "/dev/fd/" + std::to_string(ends[1]);
        const int32_t file = kernelOpen(utf16(name).c_str(), CREATE, KERNEL_MODE_WRITE);
        ASSERT_NE(file, -1) << name;
        EXPECT_EQ(::fcntl(file, F_GETFL) & O_ACCMODE, O_WRONLY) << name;
        EXPECT_EQ(kernelWrite(file, "abc", 3), 3) << name;
        // The reader goes: the next write fails rather than filling a pipe
        // that no one will read.
        ::close(named ? fifoReader : ends[0]);
        ::close(ends[1]);
        if (named) ::close(ends[0]);
        errno = 0;
        EXPECT_EQ(kernelWrite(file, "abc", 3), -1) << name;
        EXPECT_EQ(errno, EPIPE) << name;
        kernelClose(file);
    }
    // So do the host's own writers; a regular file is made as before.
    const std::string path = tempPath("plain.bin");
    writeFile(path, std::vector<uint8_t>(10, 1));
    const int fd = velmKernelOpenOutput(path.c_str(), 1);
    ASSERT_NE(fd, -1);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
    EXPECT_EQ(velmKernelCloseOutput(fd), 0);
    EXPECT_EQ(readFile(path).size(), 0u);
    ::sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(Kernel, AFailedCloseOfAnOutputIsKeptForTheHost) {
    const std::string path = tempPath("close.bin");
    const int64_t before = velmKernelThreadFailedCloses();
    int32_t file = kernelOpen(utf16(path).c_str(), CREATE, KERNEL_MODE_WRITE);
    kernelClose(file);
    EXPECT_EQ(velmKernelThreadFailedCloses(), before);
    // The third close of an output since the reset fails, whoever closes
    // it; a read-only handle is no output and is not counted.
    velmKernelFaultOutputClose(3, EDQUOT);
    file = kernelOpen(utf16(path).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    EXPECT_EQ(kernelClose(file), 1);
    int fd = velmKernelOpenOutput(path.c_str(), 0);
    EXPECT_EQ(velmKernelCloseOutput(fd), 0);
    EXPECT_EQ(velmKernelThreadFailedCloses(), before);
    file = kernelOpen(utf16(path).c_str(), CREATE, KERNEL_MODE_WRITE);
    EXPECT_EQ(kernelClose(file), -1);
    EXPECT_EQ(velmKernelThreadFailedCloses(), before + 1);
    EXPECT_EQ(velmKernelThreadCloseCause(), EDQUOT);
    // Counted per thread: another thread's failure is its own.
    std::thread([&] {
        const int64_t mine = velmKernelThreadFailedCloses();
        velmKernelFaultOutputClose(4, EIO);
        const int other = velmKernelOpenOutput(path.c_str(), 0);
        errno = 0;
        EXPECT_EQ(velmKernelCloseOutput(other), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(velmKernelThreadFailedCloses(), mine + 1);
    }).join();
    EXPECT_EQ(velmKernelThreadFailedCloses(), before + 1);
    EXPECT_EQ(velmKernelThreadCloseCause(), EDQUOT);
}

TEST_F(Kernel, FaultPlanShapesReadsWritesAndAllocations) {
    const std::string path = tempPath("plan.bin");
    int32_t file = kernelOpen(utf16(path).c_str(), CREATE, KERNEL_MODE_WRITE);
    // The second write since the reset is cut to 4 bytes. The third, planned below, fails and adds
    // nothing, so the file ends at 8 + 4 = 12 bytes.
    velmKernelFaultWrite(2, 4);
    EXPECT_EQ(kernelWrite(file, "aaaaaaaa", 8), 8);
    EXPECT_EQ(kernelWrite(file, "bbbbbbbb", 8), 4);  // short: four bytes really written
    velmKernelFaultWrite(3, -1);
    EXPECT_EQ(kernelWrite(file, "cccccccc", 8), -1);
    kernelClose(file);
    EXPECT_EQ(readFile(path).size(), 12u);

    file = kernelOpen(utf16(path).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    char buf[16];
    velmKernelCapReads(5);
    EXPECT_EQ(kernelRead(file, buf, 16), 5);
    // The third read reports 0 bytes without moving the position. Reads one and two took 5 bytes
    // each under the cap, so the fourth still finds the last 2 of the 12.
    velmKernelFaultRead(3, 0);
    EXPECT_EQ(kernelRead(file, buf, 16), 5);
    EXPECT_EQ(kernelRead(file, buf, 16), 0);
    EXPECT_EQ(kernelRead(file, buf, 16), 2);
    kernelClose(file);

    // The second allocation fails and must not enter the live count, which stays at 1.
    velmKernelFailAlloc(2);
    void* a = kernelAlloc(4, 4, __LINE__, u"" __FILE__);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(kernelAlloc(4, 4, __LINE__, u"" __FILE__), nullptr);
    EXPECT_EQ(velmKernelLiveBlocks(), 1);
    kernelFree(a, __LINE__, u"" __FILE__);
    EXPECT_EQ(velmKernelLiveBlocks(), 0);
}

TEST_F(Kernel, MisuseIsCounted) {
    void* untagged = kernelAlloc(1, 1, 0, nullptr);
    EXPECT_EQ(velmKernelMisuse(), 1);
    kernelFree(untagged, 10, u"here");
    kernelFree(untagged, 11, u"here");  // twice
    kernelFree(nullptr, 12, u"here");
    EXPECT_EQ(velmKernelMisuse(), 3);
    EXPECT_EQ(velmKernelLiveBlocks(), 0);
}

TEST_F(Kernel, BlocksGivenBackServeLaterRequestsWithoutOverlap) {
    // Freed blocks are handed out again: every block of a second round
    // (sizes across the small classes and larger ones) must still be whole and
    // apart from every other, and a block freed twice after its reuse is
    // still caught.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::pair<unsigned char*, uint32_t>> blocks;
        for (uint32_t i = 0; i < 600; ++i) {
            // Every 25th a larger block, of the sizes of I/O buffers and row lists.
            const uint32_t bytes = i % 25 == 0 ? 600 + (i * 7919 + round * 4099) % 70000 : (i * 37 + round * 11) % 700;
            auto* b = static_cast<unsigned char*>(kernelAlloc(bytes, 1, __LINE__, u"" __FILE__));
            ASSERT_NE(b, nullptr);
            std::memset(b, static_cast<int>(i & 0xFF), bytes);
            blocks.emplace_back(b, bytes);
        }
        // Checked only once all 600 blocks are filled, so that a later block lying over an earlier
        // one has already spoiled its bytes. The pattern repeats every 256 blocks.
        for (uint32_t i = 0; i < blocks.size(); ++i)
            for (uint32_t k = 0; k < blocks[i].second; ++k) ASSERT_EQ(blocks[i].first[k], i & 0xFF) << "block " << i;
        EXPECT_EQ(velmKernelLiveBlocks(), 600);
        for (auto& [b, bytes] : blocks) kernelFree(b, __LINE__, u"" __FILE__);
        EXPECT_EQ(velmKernelLiveBlocks(), 0);
    }
    void* again = kernelAlloc(40, 1, __LINE__, u"" __FILE__);
    kernelFree(again, __LINE__, u"" __FILE__);
    kernelFree(again, __LINE__, u"" __FILE__);
    EXPECT_EQ(velmKernelMisuse(), 1);
}

TEST_F(Kernel, AccountingHoldsUnderThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            // Each thread holds all its 2000 blocks before freeing the first, so allocations and
            // frees of different threads can interleave.
            std::vector<void*> blocks;
            for (int i = 0; i < 2000; ++i) blocks.push_back(kernelAlloc(8, 1, __LINE__, u"" __FILE__));
            for (void* b : blocks) kernelFree(b, __LINE__, u"" __FILE__);
        });
    for (auto& t : threads) t.join();
    // 8 threads times 2000 allocations; an update lost between threads would leave the total
    // short.
    EXPECT_EQ(velmKernelCalls(VELM_KERNEL_ALLOC), 16000);
    EXPECT_EQ(velmKernelLiveBlocks(), 0);
    EXPECT_EQ(velmKernelMisuse(), 0);
}

}  // namespace
