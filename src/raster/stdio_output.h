// An output for a writer that goes through stdio (PBM, PNG): the file opened
// as every output is (velm::openOutputDescriptor), a stream on a copy of its
// descriptor, and a close that reports what the stream's buffer, the
// stream's close and the file's own close find.
#pragma once

#include <cstdio>
#include <string>

namespace velm::raster {

class StdioOutput {
public:
    // Throws writeError naming `name` (`path` when it is empty) with the
    // system's cause, as every later failure does.
    explicit StdioOutput(const std::string& path, const std::string& name = {});
    // An output left unfinished is closed without a word: it is discarded.
    ~StdioOutput();
    StdioOutput(const StdioOutput&) = delete;
    StdioOutput& operator=(const StdioOutput&) = delete;

    std::FILE* stream() const { return f_; }
    // Writes what is buffered and closes. Throws writeError naming the
    // output with the system's cause.
    void close();

private:
    std::string path_;
    int fd_ = -1;
    std::FILE* f_ = nullptr;
};

}  // namespace velm::raster
