// Streaming memory files through the C interface, with the feeding side
// acting on its own thread while the read, reader or check waits on
// another: what each ends with, and that the feeding side's waiting
// callback is done with once the stream is ended or freed.
#include "kernel_control.h"
#include "velm/velm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t W = 300, H = 200, ROW = (W + 7) / 8;

// A page whose every row differs from the one before, as the bytes of a
// file of the format.
std::vector<uint8_t> pageBytes() {
    std::vector<uint8_t> pixels(size_t(ROW) * H);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            if ((x * 7 + y * 13) % 29 < 1 + y % 7) pixels[size_t(y) * ROW + x / 8] |= uint8_t(0x80u >> (x % 8));
    VelmFilter* filter = velmFilterLoad(nullptr);
    VelmMemory* out = velmMemoryCreate("page");
    EXPECT_EQ(velmWrite(filter, velmMemoryName(out), W, H, pixels.data(), ROW, pixels.size(), nullptr, 0), VELM_OK);
    const uint8_t* data = nullptr;
    size_t size = 0;
    velmMemoryContents(out, &data, &size);
    std::vector<uint8_t> bytes(data, data + size);
    velmMemoryFree(out);
    velmFilterFree(filter);
    return bytes;
}

// The waiting side's record: how often it was told the stream waits, and
// whether it is still there to be told (the feeding side clears that once
// the stream is ended or freed, as a caller frees what `user` points to).
struct Feeder {
    std::atomic<int> waits{0};
    std::atomic<bool> gone{false};
    std::atomic<int> toldWhenGone{0};
};

void waiting(void* user) {
    auto& f = *static_cast<Feeder*>(user);
    if (f.gone.load()) f.toldWhenGone.fetch_add(1);
    f.waits.fetch_add(1);
}

enum class Operation { Read, Reader, Check };
enum class Then { End, Free };

struct Outcome {
    int32_t code = 0;
    std::string cause, path;
    uint64_t trailingBytes = 0, fileSize = 0;
};

Outcome run(const VelmFilter* filter, Operation op, const std::string& name) {
    Outcome o;
    VelmInfo info{};
    std::vector<uint8_t> pixels(size_t(ROW) * H);
    switch (op) {
    case Operation::Read: o.code = velmRead(filter, name.c_str(), pixels.data(), ROW, pixels.size(), &info, sizeof info); break;
    case Operation::Check: o.code = velmCheck(filter, name.c_str(), nullptr, 0, &info, sizeof info); break;
    case Operation::Reader: {
        VelmReader* reader = velmReaderOpen(filter, name.c_str(), &info, sizeof info);
        o.code = reader ? VELM_OK : velmLastErrorCode();
        while (reader && (o.code = velmReaderNext(reader, pixels.data(), ROW)) == VELM_OK) {}
        if (o.code == VELM_DONE) o.code = VELM_OK;
        o.cause = velmLastErrorCause();
        o.path = velmLastErrorPath();
        velmReaderClose(reader);
        break;
    }
    }
    if (op != Operation::Reader) {
        o.cause = velmLastErrorCause();
        o.path = velmLastErrorPath();
    }
    o.trailingBytes = info.trailingBytes;
    o.fileSize = info.fileSize;
    return o;
}

// Each row: the operation started on the header and part of the stream;
// once it waits, the feeding side appends the rest (or not) and some bytes
// more, then ends the stream or frees it.
TEST(Threads, AStreamEndedOrFreedWhileReadGivesTheBytesItHas) {
    const std::vector<uint8_t> file = pageBytes();
    const size_t half = 28 + (file.size() - 28) / 2;
    const std::vector<uint8_t> extra(1000, 0xA5);
    struct Case {
        const char* name;
        Operation op;
        bool rest;         // the rest of the stream comes
        size_t extraBytes; // and then this many bytes more
        Then then;
        int32_t code;
        const char* cause;
        uint64_t trailing;
    };
    const Case cases[] = {
        // A check counts what comes after its start to the stream's end.
        {"check, the rest and 1000 bytes more", Operation::Check, true, 1000, Then::End, VELM_ERR_TRAILING_BYTES,
         "bytes follow the end of the stream after row 199 (1000 bytes)", 1000},
        {"check, the rest", Operation::Check, true, 0, Then::End, VELM_OK, "", 0},
        {"read, the rest and 1000 bytes more", Operation::Read, true, 1000, Then::End, VELM_OK, "", 0},
        // Freed with no end said: the stream ends where its bytes do.
        {"read, freed at half", Operation::Read, false, 0, Then::Free, VELM_ERR_READ_FAILED,
         "coded data damaged or cut short", 0},
        {"reader, freed at half", Operation::Reader, false, 0, Then::Free, VELM_ERR_READ_FAILED,
         "coded data damaged or cut short", 0},
        {"check, freed at half", Operation::Check, false, 0, Then::Free, VELM_ERR_READ_FAILED,
         "coded data damaged or cut short", 0},
        // Freed once all has come: the stream is whole.
        {"check, the rest and 1000 bytes, freed", Operation::Check, true, 1000, Then::Free, VELM_ERR_TRAILING_BYTES,
         "bytes follow the end of the stream after row 199 (1000 bytes)", 1000},
        {"read, the rest, freed", Operation::Read, true, 0, Then::Free, VELM_OK, "", 0},
    };
    VelmFilter* filter = velmFilterLoad(nullptr);
    ASSERT_NE(filter, nullptr) << velmLastErrorMessage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feeder feeder;
        VelmMemory* stream = velmMemoryCreateStream("streamed page", waiting, &feeder);
        ASSERT_NE(stream, nullptr);
        const std::string name = velmMemoryName(stream);
        ASSERT_EQ(velmMemoryAppend(stream, file.data(), half), VELM_OK);
        std::future<Outcome> result = std::async(std::launch::async, [&] { return run(filter, c.op, name); });
        while (feeder.waits.load() == 0) std::this_thread::yield();
        if (c.rest) {
            ASSERT_EQ(velmMemoryAppend(stream, file.data() + half, file.size() - half), VELM_OK);
        }
        if (c.extraBytes) {
            ASSERT_EQ(velmMemoryAppend(stream, extra.data(), c.extraBytes), VELM_OK);
        }
        if (c.then == Then::End)
            EXPECT_EQ(velmMemoryEnd(stream), VELM_OK);
        else
            velmMemoryFree(stream);
        feeder.gone = true;
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "still waiting";
        const Outcome o = result.get();
        EXPECT_EQ(o.code, c.code) << o.cause;
        EXPECT_EQ(o.cause, c.cause);
        // Named as the caller named it, freed or not.
        if (o.code != VELM_OK) {
            EXPECT_EQ(o.path, "streamed page");
        }
        if (c.op == Operation::Check && o.code == VELM_ERR_TRAILING_BYTES) {
            EXPECT_EQ(o.trailingBytes, c.trailing);
            EXPECT_EQ(o.fileSize, file.size() + c.extraBytes);
        }
        EXPECT_EQ(feeder.toldWhenGone.load(), 0) << "the waiting callback ran after the stream was done with";
        if (c.then == Then::End) velmMemoryFree(stream);
    }
    velmFilterFree(filter);
    EXPECT_EQ(velmKernelOpenHandles(), 0);
}

}  // namespace
