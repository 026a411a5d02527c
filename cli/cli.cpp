#include "cli/cli.h"

#include "archive/failure.h"
#include "cli/command.h"
#include "cli/output.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace qbcli {

namespace {

// CLI11 reads an argument wholly inside [...] as a list of values ("[x,a]" as x and a) when it
// goes to an option of many values, such as the ENTRY list. Such an argument is given a mark in
// front before parsing, which each option takes off again, so every value arrives as typed. An
// argument that starts with the mark gets one more, so any argument comes back exact.
constexpr char kMark = '\x01';

std::vector<std::string> marked(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg.size() >= 2 && arg.front() == '[' && arg.back() == ']') ||
            (!arg.empty() && arg.front() == kMark))
            arg.insert(arg.begin(), kMark);
        args.push_back(std::move(arg));
    }
    std::reverse(args.begin(), args.end()); // CLI11 takes them from the back
    return args;
}

std::string unmarked(const std::string& value) {
    return !value.empty() && value[0] == kMark ? value.substr(1) : value;
}

void takeMarksOff(CLI::App& app) {
    for (CLI::Option* option : app.get_options({}))
        // The transform added last runs first, before any check of the value.
        option->transform([](const std::string& value) { return unmarked(value); });
    for (CLI::App* command : app.get_subcommands({}))
        takeMarksOff(*command);
}

// A usage error in words a person can act on: an argument the parser did not take is an unknown
// option or command.
std::string usageText(const CLI::App& app, const CLI::ParseError& error) {
    const std::vector<std::string> extra = app.remaining(true);
    if (!extra.empty()) {
        const std::string first = unmarked(extra.front());
        if (first.size() > 1 && first.front() == '-')
            return "Unknown option " + first;
        if (app.get_subcommands().empty())
            return "Unknown command " + first;
    }
    std::string text = error.what();
    text.erase(std::remove(text.begin(), text.end(), kMark), text.end());
    return text;
}

} // namespace

int run(int argc, char** argv) {
    CLI::App app{"Lists, extracts, checks, compares and replaces the entries of CDF archives.",
                 "quellbrand-cli"};
    // "-x" and "--xx" only: on Windows CLI11 would also take "/x", and so a path from the root.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "quellbrand-cli " QUELLBRAND_VERSION);
    app.require_subcommand(1);
    app.footer("Exit codes: 0 success; 1 done with findings, differences or entries skipped; 2 bad "
               "usage or an archive that cannot be read.");

    Chosen chosen;
    for (const auto setUp :
         {setUpList, setUpExtract, setUpReplace, setUpVerify, setUpDiff, setUpAdd, setUpRemove,
          setUpRename, setUpCompact, setUpPack, setUpRestore, setUpApply, setUpUnpack})
        setUp(app, chosen);
    takeMarksOff(app);

    try {
        std::vector<std::string> args = marked(argc, argv);
        app.parse(args);
    } catch (const CLI::ParseError& error) {
        // Help and version go to standard output; a usage error is a message like any other.
        if (error.get_exit_code() == 0)
            return app.exit(error);
        message("", usageText(app, error));
        std::fputs("Run quellbrand-cli --help, or quellbrand-cli COMMAND --help.\n", stderr);
        return 2;
    }

    // The one place where a command's end becomes a message and an exit code.
    try {
        return chosen();
    } catch (const Stop& stop) {
        message(stop.subject, stop.text);
        return stop.code;
    } catch (const qb::Failure& failure) {
        message("", failureText(failure));
        return 2;
    } catch (const std::bad_alloc&) {
        message("", "Out of memory");
        return 2;
    } catch (const std::exception& failure) {
        message("", failure.what());
        return 2;
    }
}

} // namespace qbcli
