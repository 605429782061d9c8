/*
 * Gives conversion its two ends, inputs and outputs, and words its messages. InputFile copies
 * standard input to a temporary file, so that it too can be read by path, and removes the copy in
 * its destructor. PendingOutput runs the beforeOutput hook and then opens its file. In errors,
 * both put the name the user gave in place of an internal path, and checkNotInput refuses an
 * output that is the input.
 */
#include "conversion.h"
#include "velm/plain_text.hpp"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <iostream>
#include <unistd.h>

namespace velm::convert {

using namespace velm::raster;

namespace fs = std::filesystem;

void Hooks::note(const std::string& message) const {
    if (warn) warn(message);
    else std::cerr << "velm: " << quoteControls(message) << "\n";
}

void Hooks::warning(const std::string& message) const { note("warning: " + message); }

ReaderOptions Hooks::reading(const ReaderOptions& read) const {
    ReaderOptions r = read;
    if (warn) r.note = warn;
    return r;
}

std::string causeText(const Error& e) {
    std::string cause = e.cause();
    if (e.row()) cause += " at row " + std::to_string(*e.row());
    return cause;
}

namespace {

OutputFile placeOutput(const std::string& target, OutputFile::Access access) {
    return target == "-" ? OutputFile::standardOutput(access) : OutputFile(target, access);
}

const std::string& announced(const std::string& target, const Hooks& hooks) {
    if (hooks.beforeOutput) hooks.beforeOutput();
    return target;
}

}  // namespace

PendingOutput::PendingOutput(const std::string& target, OutputFile::Access access, const Hooks& hooks)
    : target_(target == "-" ? "standard output" : target), file_(placeOutput(announced(target, hooks), access)) {}

// The bare throw passes on the exception being handled, so this may be called only while a catch
// block is handling one.
void PendingOutput::rethrowNamed(const Error& e) const {
    if (e.file() == file_.path()) throw Error(e.code(), target_, e.cause(), e.row());
    throw;
}

InputFile::InputFile(const std::string& name) : name_(name), path_(name) {
    if (name != "-") {
        // A file that cannot be opened fails as the host's own reads fail on
        // one, so every front end tells it from a damaged file alike.
        std::error_code ec;
        if (!fs::exists(name, ec) || fs::is_directory(name, ec) || !std::ifstream(name, std::ios::binary))
            throw Error(VELM_ERR_OPEN_FAILED, name, openFailureCause(name, false));
        return;
    }
    name_ = "standard input";
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    path_ = temporaries::create(ec ? "/tmp" : dir.string(), "stdin", name_);
    temporary_ = true;
    try {
        keepStandardInput();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the copy has to
        // be removed here.
        temporaries::remove(path_);
        throw;
    }
}

void InputFile::keepStandardInput() {
    std::ofstream out(path_, std::ios::binary);
    char buf[65536];
    std::streamsize total = 0;
    // The last read can fail with bytes in hand, so gcount is tested too: of 70000 bytes, the
    // first read brings 65536 and the second fails but brings 4464.
    while (std::cin.read(buf, sizeof buf) || std::cin.gcount() > 0) {
        out.write(buf, std::cin.gcount());
        total += std::cin.gcount();
    }
    out.close();
    if (!out) throw FileError(name_, "cannot keep a copy of it: " + std::string(std::strerror(errno)));
    if (total == 0) throw FileError(name_, "is empty");
}

void InputFile::rethrowNamed(const Error& e) const {
    if (e.file() == path_ && name_ != path_) throw Error(e.code(), name_, e.cause(), e.row());
    throw;
}

InputFile::~InputFile() {
    if (temporary_) temporaries::remove(path_);
}

void checkNotInput(const std::string& output, const std::string& input) {
    if (output == "-" || input == "-") return;
    std::error_code ec;
    // equivalent compares the files themselves, not their names, so a link to the input is caught
    // as well. An output that does not exist yet cannot be the input.
    if (fs::exists(output, ec) && fs::equivalent(output, input, ec))
        throw UsageError(output + ": is the input; refusing to write over it");
}

}  // namespace velm::convert
