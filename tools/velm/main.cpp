// velm: inspect, convert and verify files of the format.
#include "commands.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

using namespace velm;
using namespace velm::tool;
using namespace velm::convert;
using namespace velm::raster;

#ifndef VELM_VERSION
// Runs the command-line tool from argument parsing to exit status. main() binds the options of
// each subcommand to local variables, lets checkCommandWord() turn away a bad first word, and then
// has CLI11 parse. After that it loads the filter module, copies the pixel limit into the settings
// and runs the branch of the subcommand that was parsed. Several subcommands write to the same
// locals, which works because a run parses a single one. Usage faults end in EXIT_USAGE, other
// exceptions from the work in EXIT_FAILED.
#define VELM_VERSION "0"
#endif

namespace {

// The parser's complaint as a usage error of `cmd`, said from what the
// parser knows rather than from its words: an argument it could not place
// that looks like an option is an unknown option (whatever else it then
// found wrong: a positional taken as the option's value, one left over);
// an option given with no value needs one; else the parser's own message.
std::string parseFailure(const CLI::App& app, const CLI::App* cmd, const CLI::ParseError& e, int argc, char** argv) {
    std::vector<std::string> unplaced = app.remaining(true);
    if (cmd) {
        const auto more = cmd->remaining();
        unplaced.insert(unplaced.end(), more.begin(), more.end());
    }
    for (const std::string& a : unplaced)
        if (a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1])))
            return "unknown option '" + a.substr(0, a.find('=')) + "'";
    if (cmd && dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        for (const CLI::Option* o : cmd->get_options()) {
            if (o->get_expected_min() == 0 || o->count() > 0) continue;
            for (int i = 1; i < argc; ++i)
                if (o->check_name(argv[i])) return o->get_name() + " needs a value";
        }
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e) && !unplaced.empty())
        return "unexpected argument '" + unplaced.front() + "'";
    std::string what = e.what();
    // The parser's sentences begin in capitals; after "velm COMMAND: " they
    // read on in lower case, but for a name (OUT) that is its own.
    if (what.size() > 1 && std::islower(static_cast<unsigned char>(what[1])))
        what[0] = char(std::tolower(static_cast<unsigned char>(what[0])));
    return what;
}

// Every option of a command that takes an integer and has no range of its
// own checks that it has one, in the words the ranged ones use.
void checkNumbers(CLI::App& app) {
    for (CLI::App* c : app.get_subcommands({}))
        for (CLI::Option* o : c->get_options()) {
            const std::string type = o->get_type_name();
            if (o->get_expected_min() == 0) continue;  // a flag
            if (type.rfind("UINT", 0) == 0) o->transform(within(0, INT64_MAX));
            else if (type.rfind("INT", 0) == 0) o->transform(within(INT64_MIN, INT64_MAX));
        }
}

// Help that fits a terminal: descriptions wrapped at a word, within 79
// columns, beside the option names.
class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_option_desc(const CLI::Option* opt) const override {
        return wrap(CLI::Formatter::make_option_desc(opt));
    }
    // The option's value (its type and bounds, its default), without
    // CLI11's "Needs:" and "Excludes:" tags, which would run into the
    // description: the description says in words what goes with what
    // ("with --ocr: ...").
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
        std::string out;
        if (opt->get_type_size() != 0) {
            if (!opt->get_type_name().empty()) out += " " + get_label(opt->get_type_name());
            if (!opt->get_default_str().empty()) out += "=" + opt->get_default_str();
            if (opt->get_required()) out += " " + get_label("REQUIRED");
        }
        return out;
    }
    std::string make_subcommand(const CLI::App* sub) const override {
        std::ostringstream out;
        CLI::detail::format_help(out, sub->get_display_name(true), wrap(sub->get_description()), get_column_width());
        return out.str();
    }

private:
    std::string wrap(const std::string& text) const {
        const size_t width = 79 - get_column_width();
        std::string out, line;
        std::istringstream words(text);
        for (std::string word; words >> word;) {
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        return out + line;
    }
};

// The first word must be a command (options of velm itself may come first).
// Returns the exit status when it is not, else -1.
int checkCommandWord(CLI::App& app, int argc, char** argv, std::string& command) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--module") { ++i; continue; }
        if (a.rfind("--module=", 0) == 0) continue;
        if (a == "-h" || a == "--help" || a == "--version") return -1;
        if (!a.empty() && a[0] == '-') {
            reportError("unknown option '" + a + "' (velm --help lists the commands and options)");
            return EXIT_USAGE;
        }
        if (a == "help") {
            if (i + 1 >= argc) { std::cout << app.help(); return EXIT_OK; }
            for (CLI::App* c : app.get_subcommands({}))
                if (c->get_name() == argv[i + 1]) { std::cout << c->help("velm"); return EXIT_OK; }
            reportError("unknown command '" + std::string(argv[i + 1]) + "' (velm --help lists them)");
            return EXIT_USAGE;
        }
        for (CLI::App* c : app.get_subcommands({}))
            if (c->get_name() == a) {
                command = a;
                return -1;
            }
        reportError("unknown command '" + a + "' (velm --help lists them)");
        return EXIT_USAGE;
    }
    std::cerr << "velm: a command is required\n" << app.help();
    return EXIT_USAGE;
}

// What a command printed reaches its file, or the command fails saying why
// (a full disk, an I/O error), as coreutils' tools do. A closed descriptor
// that nothing was printed to is no failure.
int endStandardOutput(int status) {
    std::cout.flush();
    errno = 0;
    const bool written = std::fflush(stdout) == 0 && !std::ferror(stdout);
    int cause = errno;
    const bool closed = std::fclose(stdout) == 0 || (written && errno == EBADF);
    if (!cause) cause = errno;
    if (written && closed) return status;
    reportError("standard output: " + std::string(cause ? std::strerror(cause) : "write failed"));
    return status == EXIT_OK ? EXIT_FAILED : status;
}

// A standard input that was closed when the tool started stays closed to
// reads: the descriptor is taken, write-only, so that no file this process
// opens becomes its standard input by chance, and reading '-' says that it
// is not open.
void holdClosedStandardInput() {
    if (::fcntl(0, F_GETFD) != -1 || errno != EBADF) return;
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd > 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    holdClosedStandardInput();
    // A write past the file size limit fails with EFBIG, as every other
    // failed write does (the output's temporary removed, the file named),
    // rather than ending the process where it stands.
    std::signal(SIGXFSZ, SIG_IGN);
    // Whatever ends the process, no temporary of it stays behind.
    temporaries::removeOnSignals();
    CLI::App app{"velm: inspect, convert and verify bilevel images in the VELM format\n"
                 "(PBM, PGM, PPM, PAM, PNG, TIFF and scanned-page PDF in;\n"
                 "PBM, PNG, TIFF and PDF out; see velm(1))", "velm"};
    app.formatter(std::make_shared<WrappingFormatter>());
    app.set_version_flag("--version", std::string("velm ") + VELM_VERSION);
    app.require_subcommand(1);
    std::string modulePath;
    app.add_option("--module", modulePath, "filter module to load (default: the one installed with the host library)");

    const std::vector<Command> commands{addInfo(app),    addEncode(app), addDecode(app), addCheck(app),
                                        addConvert(app), addJoin(app),   addSample(app)};
    std::string helpTopic;  // read by checkCommandWord; listed here for --help
    auto* help = app.add_subcommand("help", "describe velm or one of its commands");
    help->add_option("COMMAND", helpTopic, "the command to describe");

    // Said plainly before the parser's own words: an unknown command or
    // option, and no command at all.
    std::string command;
    if (const int status = checkCommandWord(app, argc, argv, command); status >= 0) return status;
    setCommandName(command);
    checkNumbers(app);
    const CLI::App* parsed = nullptr;
    for (const Command& c : commands)
        if (c.app->get_name() == command) parsed = c.app;
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // help or the version, printed
    } catch (const CLI::ParseError& e) {
        reportUsage(parseFailure(app, parsed, e, argc, argv));
        return EXIT_USAGE;
    }
    try {
        Filter filter = Filter::load(modulePath);
        for (const Command& c : commands)
            if (*c.app) return endStandardOutput(c.run(filter));
    } catch (const std::exception& e) {
        return reportFailure(e);
    }
    return EXIT_USAGE;
}
