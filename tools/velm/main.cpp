// velm: inspect, convert and verify files of the format.
#include "commands.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

using namespace velm;
using namespace velm::tool;
using namespace velm::convert;
using namespace velm::raster;

#ifndef VELM_VERSION
#define VELM_VERSION "0"
#endif

namespace {

// The parser's complaint as a usage error of the command being parsed
// ("" before one): named, with where its help is.
std::string usageMessage(const std::string& command, const CLI::Error& e) {
    std::string what = e.what();
    // "The following..." reads on after the prefix in lower case; a name
    // such as "OUT is required" keeps its own.
    if (what.size() > 1 && std::islower(static_cast<unsigned char>(what[1])))
        what[0] = char(std::tolower(static_cast<unsigned char>(what[0])));
    // "--threshold: 1 required INT:INT in [0 - 255] missing": a value is missing.
    const auto colon = what.find(": ");
    if (e.get_name() == "ArgumentMismatch" && colon != std::string::npos && what.find(" required ") != std::string::npos &&
        what.size() > 8 && what.compare(what.size() - 8, 8, " missing") == 0)
        what = what.substr(0, colon) + " needs a value";
    // "--xres: Value 0 not in range 1 to 65535": the value first, as above.
    if (const auto at = what.find(": Value "); at != std::string::npos) {
        const std::string rest = what.substr(at + 8);
        if (const auto r = rest.find(" not in range "); r != std::string::npos)
            what = what.substr(0, at) + ": " + rest.substr(0, r) + " is" + rest.substr(r);
    }
    std::ostringstream out;
    usageError(out, command, what);
    return out.str();
}

// A whole number in decimal digits, and not negative where the option's
// type is unsigned: said plainly before the option's range is looked at,
// so that "--threshold abc" is not "not in range".
CLI::Validator wholeNumber(bool isUnsigned) {
    return CLI::Validator(
        [isUnsigned](std::string& value) -> std::string {
            auto onlyDigits = [](const std::string& s) {
                return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
            };
            const bool sign = !value.empty() && (value[0] == '+' || value[0] == '-');
            const std::string magnitude = sign ? value.substr(1) : value;
            if (onlyDigits(magnitude)) {
                if (isUnsigned && value[0] == '-' && magnitude.find_first_not_of('0') != std::string::npos)
                    return value + " is negative; it must be 0 or more";
                return {};
            }
            // 1.5 and 1e3 are numbers, but not whole ones.
            const bool decimal = !magnitude.empty() && std::isdigit(static_cast<unsigned char>(magnitude[0])) &&
                                 std::isdigit(static_cast<unsigned char>(magnitude.back())) &&
                                 magnitude.find_first_not_of("0123456789.eE+-") == std::string::npos;
            return (value.empty() ? "''" : value) + (decimal ? " is not a whole number" : " is not a number");
        },
        "", "whole number");
}

// Every option of a command that takes an integer checks that it has one.
void checkNumbers(CLI::App& app) {
    for (CLI::App* c : app.get_subcommands({}))
        for (CLI::Option* o : c->get_options()) {
            const std::string type = o->get_type_name();
            if (o->get_expected_min() == 0) continue;  // a flag
            if (type.rfind("UINT", 0) == 0) o->transform(wholeNumber(true));
            else if (type.rfind("INT", 0) == 0) o->transform(wholeNumber(false));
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

}  // namespace

int main(int argc, char** argv) {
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
    app.failure_message([&command](const CLI::App*, const CLI::Error& e) { return usageMessage(command, e); });
    checkNumbers(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }
    try {
        Filter filter = Filter::load(modulePath);
        for (const Command& c : commands)
            if (*c.app) return endStandardOutput(c.run(filter));
    } catch (const UsageError& e) {
        reportUsage(e.what());
        return EXIT_USAGE;
    } catch (const Error& e) {
        reportError(errorText(e));
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        reportError(e.what());
        return EXIT_FAILED;
    }
    return EXIT_USAGE;
}
