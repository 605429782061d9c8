#include "tool.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace velm::tool {

namespace fs = std::filesystem;

void reportError(const std::string& message) { std::cerr << "velm: " << message << "\n"; }

void reportWarning(const std::string& message) { std::cerr << "velm: warning: " << message << "\n"; }

std::string causeText(const Error& e) {
    std::string cause = e.cause();
    if (e.row()) cause += " at row " + std::to_string(*e.row());
    if (e.code() == ERROR_PIXEL_LIMIT) cause += " (--max-pixels N lifts it, 0 for none)";
    return cause;
}

namespace {

std::string uniqueName(const fs::path& dir, const std::string& base) {
    static std::atomic<unsigned> serial{0};
    return (dir / ("." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++))).string();
}

}  // namespace

PendingOutput::PendingOutput(const std::string& target) : target_(target) {
    if (target == "-") {
        temp_ = uniqueName(fs::temp_directory_path(), "velm-stdout");
    } else {
        const fs::path p(target);
        const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) throw FileError(target, "no such directory");
        if (fs::is_directory(p, ec)) throw FileError(target, "is a directory");
        temp_ = uniqueName(dir, p.filename().string());
    }
}

PendingOutput::~PendingOutput() {
    if (!done_) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
}

void PendingOutput::commit() {
    std::error_code ec;
    if (target_ == "-") {
        std::ifstream in(temp_, std::ios::binary);
        std::cout << in.rdbuf();
        std::cout.flush();
        fs::remove(temp_, ec);
        done_ = true;
        if (!std::cout) throw FileError("-", "cannot write to standard output");
        return;
    }
    fs::rename(temp_, target_, ec);
    if (ec) throw FileError(target_, "cannot put the file in place: " + ec.message());
    done_ = true;
}

InputFile::InputFile(const std::string& name) : name_(name), path_(name) {
    if (name != "-") {
        std::error_code ec;
        if (!fs::exists(name, ec)) throw FileError(name, "no such file");
        if (fs::is_directory(name, ec)) throw FileError(name, "is a directory");
        return;
    }
    path_ = uniqueName(fs::temp_directory_path(), "velm-stdin");
    temporary_ = true;
    std::ofstream out(path_, std::ios::binary);
    out << std::cin.rdbuf();
    if (!out) throw FileError("-", "cannot keep standard input");
}

InputFile::~InputFile() {
    if (temporary_) {
        std::error_code ec;
        fs::remove(path_, ec);
    }
}

void checkNotInput(const std::string& output, const std::string& input) {
    if (output == "-" || input == "-") return;
    std::error_code ec;
    if (fs::exists(output, ec) && fs::equivalent(output, input, ec))
        throw FileError(output, "is the input; refusing to write over it");
}

std::optional<Colour> parseColour(const std::string& text) {
    std::string t = text;
    if (t == "white") return WHITE;
    if (t == "black") return BLACK;
    if (!t.empty() && t[0] == '#') t = t.substr(1);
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
