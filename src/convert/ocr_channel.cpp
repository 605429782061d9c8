/*
 * Frames messages on a stream socket: send writes an eight-byte head (type, body length) and then
 * the body, and receive reads them back in that order. Both go through loops that carry on after
 * partial transfers and interrupted calls. Message::number and Message::text then take the body
 * apart from the front, sharing the cursor `at`, so values must be read in the order they were
 * put.
 */
#include "ocr_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace velm::convert::ocrchannel {

namespace {

// A body as large as the largest page the engine takes (32767 pixels a side,
// 128 MiB of rows) and its words; anything longer is not a message.
constexpr uint32_t MAX_BODY = (uint32_t(1) << 30);

bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads exactly `size` bytes; false at the end of the stream, on an error
// or once the deadline passes (then `late`).
bool receiveAll(int fd, char* data, size_t size, std::chrono::steady_clock::time_point deadline, bool timed,
                bool* late) {
    while (size > 0) {
        if (timed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            // With no whole millisecond left, poll is skipped and the read counts as late, even if
            // bytes are waiting; a timeout of 0 therefore reads nothing.
            const int ready = left.count() > 0 ? ::poll(&p, 1, int(std::min<int64_t>(left.count(), 1 << 30))) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                if (late) *late = true;
                return false;
            }
            if (ready < 0) return false;
        }
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

uint32_t Message::number() {
    uint32_t v;
    // `at` never passes the body's end here, so the subtraction cannot wrap: with 6 bytes and `at`
    // 4, 2 remain and this throws.
    if (body.size() - at < sizeof v) throw std::runtime_error("a message from the OCR helper cut short");
    std::memcpy(&v, body.data() + at, sizeof v);
    at += sizeof v;
    return v;
}

std::string Message::text() {
    const uint32_t size = number();
    if (body.size() - at < size) throw std::runtime_error("a message from the OCR helper cut short");
    std::string s = body.substr(at, size);
    at += size;
    return s;
}

bool send(int fd, const Message& m, const uint8_t* extra, size_t extraSize) {
    const uint64_t size = m.body.size() + extraSize;
    // Checked before the length is narrowed to 32 bits and before any byte goes out.
    if (size > MAX_BODY) return false;
    const uint32_t head[2] = {m.type, uint32_t(size)};
    // Up to three separate writes, so two threads sending on one descriptor could interleave their
    // messages.
    return sendAll(fd, reinterpret_cast<const char*>(head), sizeof head) &&
           sendAll(fd, m.body.data(), m.body.size()) &&
           (extraSize == 0 || sendAll(fd, reinterpret_cast<const char*>(extra), extraSize));
}

std::optional<Message> receive(int fd, int timeoutMs, bool* timedOut) {
    const bool timed = timeoutMs >= 0;
    // One deadline covers head and body together.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timed ? timeoutMs : 0);
    uint32_t head[2];
    if (!receiveAll(fd, reinterpret_cast<char*>(head), sizeof head, deadline, timed, timedOut)) return std::nullopt;
    // Refused before the resize, so a bad length allocates nothing; `timedOut` stays untouched.
    if (head[1] > MAX_BODY) return std::nullopt;
    Message m;
    m.type = head[0];
    m.body.resize(head[1]);
    if (!receiveAll(fd, m.body.data(), m.body.size(), deadline, timed, timedOut)) return std::nullopt;
    return m;
}

}  // namespace velm::convert::ocrchannel
