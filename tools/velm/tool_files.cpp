/*
 * Handles what stands around a command's work: messages on stderr, inputs and outputs as the user
 * named them, and colours as text. Standard input is copied to a temporary file so that it can be
 * read by path like any other input, and the copy lives as long as its InputFile. Errors from the
 * library are turned into FileError under the name the user knows.
 */
#include "tool.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace velm::tool {

namespace fs = std::filesystem;

void reportError(const std::string& message) { std::cerr << "velm: " << message << "\n"; }

void reportWarning(const std::string& message) { std::cerr << "velm: warning: " << message << "\n"; }

std::string causeText(const Error& e) {
    std::string cause = e.cause();
    // The row and the limit hint become part of the text. A FileError made from it carries neither
    // the row nor the pixel limit code, so a second pass adds nothing twice.
    if (e.row()) cause += " at row " + std::to_string(*e.row());
    if (e.code() == ERROR_PIXEL_LIMIT) cause += " (--max-pixels N lifts it, 0 for none)";
    return cause;
}

namespace {

OutputFile placeOutput(const std::string& target, OutputFile::Access access) {
    try {
        return target == "-" ? OutputFile::standardOutput(access) : OutputFile(target, access);
    } catch (const Error& e) {
        throw FileError(e.file(), e.cause());
    }
}

}  // namespace

// Gives a reference to the thread's pointer, so callers set the hook by assigning to it. What it
// points to must stay alive while it is set.
const std::function<void()>*& threadBeforeOutput() {
    thread_local const std::function<void()>* hook = nullptr;
    return hook;
}

namespace {

// Hands the target back so that the hook can run inside a constructor's initializer list, before
// the output is placed.
const std::string& announced(const std::string& target) {
    if (const auto* hook = threadBeforeOutput()) (*hook)();
    return target;
}

}  // namespace

// Messages get the readable name, while placeOutput needs the raw "-" to recognise standard
// output.
PendingOutput::PendingOutput(const std::string& target, OutputFile::Access access)
    : target_(target == "-" ? "standard output" : target), file_(placeOutput(announced(target), access)) {}

// Call it only from within a catch block: the bare throw passes on the exception being handled,
// and with none it ends the program.
void PendingOutput::rethrowNamed(const Error& e) const {
    if (e.file() == file_.path()) throw FileError(target_, causeText(e));
    throw;
}

InputFile::InputFile(const std::string& name) : name_(name), path_(name) {
    if (name != "-") {
        std::error_code ec;
        if (!fs::exists(name, ec)) throw FileError(name, "no such file");
        if (fs::is_directory(name, ec)) throw FileError(name, "is a directory");
        return;
    }
    name_ = "standard input";
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    try {
        path_ = temporaries::create(ec ? "/tmp" : dir.string(), "stdin", name_);
    } catch (const Error& e) {
        throw FileError(e.file(), e.cause());
    }
    temporary_ = true;
    try {
        keepStandardInput();
    } catch (...) {
        temporaries::remove(path_);
        throw;
    }
}

void InputFile::keepStandardInput() {
    std::ofstream out(path_, std::ios::binary);
    char buf[65536];
    std::streamsize total = 0;
    // The last read usually comes up short and fails, yet its bytes count. 70000 bytes arrive as
    // 65536, then 4464 by way of gcount(), and then 0 ends the loop.
    while (std::cin.read(buf, sizeof buf) || std::cin.gcount() > 0) {
        out.write(buf, std::cin.gcount());
        total += std::cin.gcount();
    }
    // Closing writes out what is still buffered, so a full disk may show only now; the check has
    // to follow it.
    out.close();
    if (!out) throw FileError(name_, "cannot keep a copy of it: " + std::string(std::strerror(errno)));
    if (total == 0) throw FileError(name_, "is empty");
}

InputFile::~InputFile() {
    if (temporary_) temporaries::remove(path_);
}

void checkNotInput(const std::string& output, const std::string& input) {
    if (output == "-" || input == "-") return;
    std::error_code ec;
    // equivalent() compares the files themselves, so links and other spellings of the same path
    // are caught too.
    if (fs::exists(output, ec) && fs::equivalent(output, input, ec))
        throw UsageError(output + ": is the input; refusing to write over it");
}

std::optional<Colour> parseColour(const std::string& text) {
    std::string t = text;
    if (t == "white") return WHITE;
    if (t == "black") return BLACK;
    if (!t.empty() && t[0] == '#') t = t.substr(1);
    // With six hex digits assured here, stoul cannot throw. "#1e90ff" gives 30, 144, 255; the
    // leading # may be left out.
    if (t.size() != 6 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
    const unsigned long v = std::stoul(t, nullptr, 16);
    return Colour{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

std::string colourText(const Colour& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
    return buf;
}

}  // namespace velm::tool
