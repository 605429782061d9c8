// Memory files through the kernel's services: the same calls, accounting
// and fault plan as real files.
#include "kernel_control.h"
#include "velm/memory_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Widens each char to one UTF-16 unit, which is right for ASCII only. Names with other characters
// would need a real conversion from UTF-8.
std::u16string utf16(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// Memory files are counted as well as handles, so each test must remove every file it adds, and
// close it first, because removal is refused while a handle is open.
class MemoryFiles : public ::testing::Test {
protected:
    void SetUp() override { velmKernelReset(); }
    void TearDown() override {
        EXPECT_EQ(velmKernelOpenHandles(), 0);
        EXPECT_EQ(velmKernelMemoryFiles(), 0);
        velmKernelReset();
    }
};

TEST_F(MemoryFiles, ReadSeekAndCountLikeFiles) {
    const char bytes[] = "0123456789";
    char name[VELM_MEMORY_NAME_SIZE];
    ASSERT_EQ(velmKernelAddMemoryFile(bytes, 10, name), 1);
    EXPECT_EQ(std::string(name).rfind(VELM_MEMORY_FILE_PREFIX, 0), 0u);
    const int32_t file = kernelOpen(utf16(name).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    ASSERT_NE(file, -1);
    EXPECT_EQ(velmKernelOpenHandles(), 1);
    char got[16] = {};
    velmKernelCapReads(4);
    EXPECT_EQ(kernelRead(file, got, 8), 4);
    EXPECT_EQ(std::string(got, 4), "0123");
    // A cap of 0 does not mean empty reads: the read after the seek still returns the 4 bytes that
    // are left.
    velmKernelCapReads(0);
    EXPECT_EQ(kernelSeek(file, 2, 0, KERNEL_SEEK_CUR), 6);
    EXPECT_EQ(kernelRead(file, got, 16), 4);
    EXPECT_EQ(std::string(got, 4), "6789");
    EXPECT_EQ(kernelRead(file, got, 16), 0);
    // The offset comes as a low and a high 32-bit half, so -3 needs -1 as its high half. From the
    // end of 10 bytes that gives 7. The next call asks for position -1, before the start, and is
    // refused.
    EXPECT_EQ(kernelSeek(file, -3, -1, KERNEL_SEEK_END), 7);
    EXPECT_EQ(kernelSeek(file, -1, -1, KERNEL_SEEK_SET), -1);
    // Faults go by call number, so the count so far plus one means the very next read. Three reads
    // came before it, which makes this the fourth.
    velmKernelFaultRead(velmKernelCalls(VELM_KERNEL_READ) + 1, -1);
    EXPECT_EQ(kernelRead(file, got, 1), -1);
    // Read-only: no writes, no opening for writing, no removal while open.
    EXPECT_EQ(kernelWrite(file, "x", 1), -1);
    EXPECT_EQ(kernelOpen(utf16(name).c_str(), KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE), -1);
    EXPECT_EQ(velmKernelRemoveMemoryFile(name), -1);
    EXPECT_EQ(kernelClose(file), 1);
    EXPECT_EQ(kernelClose(file), -1);
    EXPECT_EQ(velmKernelMisuse(), 1);
    EXPECT_EQ(velmKernelRemoveMemoryFile(name), 1);
    EXPECT_EQ(kernelOpen(utf16(name).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ), -1);
}

// A streaming file: a read that has caught up waits for the next append or
// the end, saying first that it waits; a seek from the end waits for the
// end; nothing is appended after it.
TEST_F(MemoryFiles, AStreamingFileIsReadAsItsBytesCome) {
    std::atomic<int> waits{0};
    char name[VELM_MEMORY_NAME_SIZE];
    ASSERT_EQ(velmKernelAddStreamingMemoryFile(
                  [](void* user) { static_cast<std::atomic<int>*>(user)->fetch_add(1); }, &waits, name),
              1);
    const std::u16string n = utf16(name);
    EXPECT_EQ(kernelOpen(n.c_str(), KERNEL_OPEN_READ_WRITE, KERNEL_MODE_WRITE), -1) << "the module only reads it";
    ASSERT_EQ(velmKernelAppendMemoryFile(name, "abc", 3), 1);
    const int32_t file = kernelOpen(n.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    ASSERT_NE(file, -1);
    std::string got;
    int32_t end = -2, last = -2;
    std::thread reader([&] {
        char buffer[8];
        int32_t r;
        while ((r = kernelRead(file, buffer, sizeof buffer)) > 0) got.append(buffer, size_t(r));
        last = r;
        end = kernelSeek(file, 0, 0, KERNEL_SEEK_END);
    });
    const auto waitFor = [&](int n) {
        while (waits.load() < n) std::this_thread::yield();
    };
    waitFor(1);  // it has read "abc" and waits
    ASSERT_EQ(velmKernelAppendMemoryFile(name, "defghijklm", 10), 1);
    waitFor(2);
    EXPECT_EQ(got, "abcdefghijklm");
    ASSERT_EQ(velmKernelEndMemoryFile(name), 1);
    reader.join();
    EXPECT_EQ(last, 0);
    EXPECT_EQ(end, 13);
    EXPECT_EQ(velmKernelAppendMemoryFile(name, "n", 1), -1);
    EXPECT_EQ(kernelClose(file), 1);
    // A seek from the end of one still growing waits for its end.
    char other[VELM_MEMORY_NAME_SIZE];
    ASSERT_EQ(velmKernelAddStreamingMemoryFile(nullptr, nullptr, other), 1);
    const int32_t second = kernelOpen(utf16(other).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    std::atomic<int32_t> seekEnd{-2};
    std::thread seeker([&] { seekEnd = kernelSeek(second, 0, 0, KERNEL_SEEK_END); });
    ASSERT_EQ(velmKernelAppendMemoryFile(other, "xy", 2), 1);
    EXPECT_EQ(seekEnd.load(), -2);
    ASSERT_EQ(velmKernelEndMemoryFile(other), 1);
    seeker.join();
    EXPECT_EQ(seekEnd.load(), 2);
    EXPECT_EQ(kernelClose(second), 1);
    EXPECT_EQ(velmKernelRemoveMemoryFile(name), 1);
    EXPECT_EQ(velmKernelRemoveMemoryFile(other), 1);
}

// Removing a file whose bytes it holds forgets its name at once, open or
// not: a streaming one ends, so that a read waiting on it goes on to the end
// of what it has, on the bytes its handle keeps; the waiting callback is
// done with when the removal returns. Over the caller's bytes, an open file
// stays (the test above).
TEST_F(MemoryFiles, RemovingAnOpenFileOfItsOwnBytesEndsIt) {
    struct Waiter {
        std::atomic<int> waits{0};
        std::atomic<bool> removed{false};
        std::atomic<int> afterRemoval{0};
    } waiter;
    char name[VELM_MEMORY_NAME_SIZE];
    ASSERT_EQ(velmKernelAddStreamingMemoryFile(
                  [](void* user) {
                      auto& w = *static_cast<Waiter*>(user);
                      if (w.removed.load()) w.afterRemoval.fetch_add(1);
                      w.waits.fetch_add(1);
                  },
                  &waiter, name),
              1);
    ASSERT_EQ(velmKernelAppendMemoryFile(name, "abc", 3), 1);
    const int32_t file = kernelOpen(utf16(name).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ);
    ASSERT_NE(file, -1);
    std::string got;
    std::atomic<int32_t> last{-2};
    std::thread reader([&] {
        char buffer[8];
        int32_t r;
        while ((r = kernelRead(file, buffer, sizeof buffer)) > 0) got.append(buffer, size_t(r));
        last = r;
    });
    while (waiter.waits.load() == 0) std::this_thread::yield();
    ASSERT_EQ(velmKernelAppendMemoryFile(name, "de", 2), 1);
    EXPECT_EQ(velmKernelRemoveMemoryFile(name), 1);
    waiter.removed = true;
    reader.join();
    EXPECT_EQ(last.load(), 0);
    EXPECT_EQ(got, "abcde");
    EXPECT_EQ(waiter.afterRemoval.load(), 0);
    EXPECT_EQ(kernelSeek(file, -2, -1, KERNEL_SEEK_END), 3) << "the handle keeps the bytes";
    EXPECT_EQ(velmKernelAppendMemoryFile(name, "f", 1), -1);
    EXPECT_EQ(kernelOpen(utf16(name).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ), -1);
    EXPECT_EQ(velmKernelRemoveMemoryFile(name), -1);
    EXPECT_EQ(kernelClose(file), 1);
    // A file written into: its writer's handle keeps writing into the bytes
    // the name no longer reaches.
    ASSERT_EQ(velmKernelAddMemoryFile(nullptr, 0, name), 1);
    const int32_t writer = kernelOpen(utf16(name).c_str(), KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
    ASSERT_NE(writer, -1);
    EXPECT_EQ(velmKernelRemoveMemoryFile(name), 1);
    EXPECT_EQ(kernelWrite(writer, "xyz", 3), 3);
    EXPECT_EQ(velmKernelMemoryFileContents(name, nullptr, nullptr), -1);
    EXPECT_EQ(kernelClose(writer), 1);
}

TEST_F(MemoryFiles, WritesGrowTheFileAndCreateEmptiesIt) {
    char name[VELM_MEMORY_NAME_SIZE];
    // No bytes and size 0 register an empty file that can be opened for writing, unlike the one
    // added with contents in the test above.
    ASSERT_EQ(velmKernelAddMemoryFile(nullptr, 0, name), 1);
    const std::u16string n = utf16(name);
    for (int round = 0; round < 2; ++round) {
        const int32_t file = kernelOpen(n.c_str(), KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE);
        ASSERT_NE(file, -1);
        EXPECT_EQ(kernelWrite(file, "abcdef", 6), 6);
        EXPECT_EQ(kernelSeek(file, 2, 0, KERNEL_SEEK_SET), 2);
        // Overwrites in place: abcdef becomes abXYef and the position moves to 4, where the short
        // write below puts its single z. The size stays 6.
        EXPECT_EQ(kernelWrite(file, "XY", 2), 2);
        // The fault plan's short write: that many bytes really written.
        velmKernelFaultWrite(velmKernelCalls(VELM_KERNEL_WRITE) + 1, 1);
        EXPECT_EQ(kernelWrite(file, "zz", 2), 1);
        kernelClose(file);
        const uint8_t* data = nullptr;
        uint64_t size = 0;
        // The contents are looked up by name after the handle is closed, so they outlive it until
        // the file is removed.
        ASSERT_EQ(velmKernelMemoryFileContents(name, &data, &size), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "abXYzf");
    }
    EXPECT_EQ(velmKernelRemoveMemoryFile(name), 1);
    EXPECT_EQ(velmKernelMemoryFileContents(name, nullptr, nullptr), -1);
}

// A name holds a secret of the process besides its serial, so that a name
// from outside (a path a user gave) cannot reach another caller's bytes.
TEST_F(MemoryFiles, NamesCannotBeGuessedFromTheirSerial) {
    char first[VELM_MEMORY_NAME_SIZE], second[VELM_MEMORY_NAME_SIZE];
    ASSERT_EQ(velmKernelAddMemoryFile("a", 1, first), 1);
    ASSERT_EQ(velmKernelAddMemoryFile("b", 1, second), 1);
    const std::string a(first), b(second), prefix(VELM_MEMORY_FILE_PREFIX);
    EXPECT_NE(a, b);
    // After the prefix come 24 characters: 16 that both names share and 8 that tell them apart.
    ASSERT_EQ(a.size(), prefix.size() + 24);
    EXPECT_EQ(a.substr(0, prefix.size() + 16), b.substr(0, prefix.size() + 16));  // the secret
    EXPECT_NE(a.substr(prefix.size(), 16), std::string(16, '0'));
    // Tries serials 0 to 3 in two shapes: the bare number, and the full 24 characters with zeros
    // everywhere but the last digit.
    for (int n = 0; n < 4; ++n)
        for (const std::string& guess : {prefix + std::to_string(n), prefix + std::string(23, '0') + std::to_string(n)})
            EXPECT_EQ(kernelOpen(utf16(guess.c_str()).c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ), -1) << guess;
    EXPECT_EQ(velmKernelRemoveMemoryFile(first), 1);
    EXPECT_EQ(velmKernelRemoveMemoryFile(second), 1);
}

TEST_F(MemoryFiles, UnregisteredNamesInTheSpaceOpenNothing) {
    // The name has the reserved prefix but was never registered. The create flag must not bring
    // such a file into being either; only velmKernelAddMemoryFile does that.
    const std::u16string n = utf16(VELM_MEMORY_FILE_PREFIX "999999");
    EXPECT_EQ(kernelOpen(n.c_str(), KERNEL_OPEN_READ_ONLY, KERNEL_MODE_READ), -1);
    EXPECT_EQ(kernelOpen(n.c_str(), KERNEL_OPEN_READ_WRITE | KERNEL_OPEN_CREATE, KERNEL_MODE_WRITE), -1);
    // A null pointer is accepted only with size 0; with 5 bytes promised, the call fails and
    // registers nothing, which TearDown's count confirms.
    EXPECT_EQ(velmKernelAddMemoryFile(nullptr, 5, nullptr), -1);
}

}  // namespace
