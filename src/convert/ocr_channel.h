// The messages between the conversion and its OCR helper (the program that
// runs the engine, so that an engine that aborts on crafted data or runs out
// of memory takes only itself down): over a stream socket, each a type, the
// length of its body and the body, the body a run of numbers and strings.
// Built into both sides from this tree, so both agree on every byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velm::convert::ocrchannel {

// The helper's descriptor for its end of the socket.
inline constexpr int HELPER_FD = 3;

enum Type : uint32_t {
    // To the helper.
    OPEN = 1,  // the data folder (empty: the engine's own), then each language
    PAGE,      // width, height, stride, dpi, then the page's packed rows
    TEXTS,     // the forms of the next page's whole text wanted (VELM_OCR_PLAIN | ...), its number from 0
    ORIENT,    // as PAGE: how far the page must be turned to read upright
    // From it.
    OPENED = 16,  // the data folder in use
    LOADING,      // the data folder, then each data file about to be loaded
    MISSING,      // the language, the folder, then each language installed there
    NOT_A_FILE,   // the data file, what it is
    DAMAGED,      // the data file (or files), why
    UNAVAILABLE,  // why the engine cannot be had at all
    WORDS,        // for each word: left, top, right, bottom, lineTop, lineBottom, lineStart, confidence x 100, text,
                  // whether its line has a baseline, the baseline's x1, y1, x2, y2 (signed), the way its
                  // line runs (0, 90, 180, 270 counter-clockwise)
    REFUSED,      // why the engine would not recognise the page
    TEXT,         // a form of the page's whole text (VELM_OCR_PLAIN, ...), the text; each before the page's WORDS
    ORIENTATION,  // the clockwise turn that sets the page upright (0, 90, 180, 270), the confidence x 100
};

struct Message {
    uint32_t type = 0;
    std::string body;
    size_t at = 0;  // where reading the body has got to

    void put(uint32_t v) { body.append(reinterpret_cast<const char*>(&v), sizeof v); }
    void put(const std::string& s) {
        put(uint32_t(s.size()));
        body += s;
    }
    // Throws std::runtime_error past the body's end.
    uint32_t number();
    std::string text();
    bool more() const { return at < body.size(); }
};

// Sends the whole message, never raising SIGPIPE; `extra` follows the body
// as part of it (a page's rows, without a copy). False when the other side
// has gone.
bool send(int fd, const Message& m, const uint8_t* extra = nullptr, size_t extraSize = 0);

// The next message; nothing when the other side has gone (end of stream)
// or, given a deadline in milliseconds (from now), when it passes first, in
// which case `timedOut` is set.
std::optional<Message> receive(int fd, int timeoutMs = -1, bool* timedOut = nullptr);

}  // namespace velm::convert::ocrchannel
