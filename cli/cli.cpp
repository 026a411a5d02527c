#include "cli/cli.h"

#include "archive/failure.h"
#include "cli/command.h"
#include "cli/output.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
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

constexpr const char* kTryHelp = "Run quellbrand-cli --help, or quellbrand-cli COMMAND --help.\n";

// A "--" before the command ends the program's own options, and the argument after it is the
// command. It is dropped: CLI11 would take it for the end of the command's options too.
std::vector<std::string> marked(int argc, char** argv) {
    std::vector<std::string> args;
    bool command = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (!command && arg == "--") {
            command = true;
            continue;
        }
        command = command || arg.empty() || arg.front() != '-';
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
    std::vector<std::string> extra = app.remaining(true);
    // Behind "--" nothing is an option, whatever it starts with.
    const bool ended = !extra.empty() && extra.front() == "--";
    if (ended)
        extra.erase(extra.begin());
    if (!extra.empty()) {
        const std::string first = unmarked(extra.front());
        if (!ended && first.size() > 1 && first.front() == '-')
            return "Unknown option " + first;
        if (app.get_subcommands().empty())
            return "Unknown command " + first;
        if (ended) {
            // CLI11's own words, without the "--" it counts among them.
            std::string text = extra.size() == 1 ? "The following argument was not expected:"
                                                 : "The following arguments were not expected:";
            for (const std::string& arg : extra)
                text += " " + unmarked(arg);
            return text;
        }
    }
    std::string text = error.what();
    text.erase(std::remove(text.begin(), text.end(), kMark), text.end());
    return text;
}

// Options as GNU programs show them: "-h, --help", and a long one alone under the long ones.
class GnuFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        if (positional)
            return upper(option->get_name());
        std::string names;
        for (const std::string& name : option->get_snames())
            names += (names.empty() ? "-" : ", -") + name;
        if (names.empty())
            names = "   ";
        else
            names += ",";
        for (const std::string& name : option->get_lnames())
            names += " --" + name;
        return names;
    }
    // ARCHIVE, ENTRY... as the manual writes them.
    std::string make_option_usage(const CLI::Option* option) const override {
        std::string usage = upper(option->get_name());
        if (option->get_expected_max() >= CLI::detail::expected_max_vector_size)
            usage += "...";
        return option->get_required() ? usage : "[" + usage + "]";
    }
    // An argument's line says what it is; which are needed the usage line shows.
    std::string make_option_opts(const CLI::Option* option) const override {
        return option->get_positional() ? std::string() : CLI::Formatter::make_option_opts(option);
    }
    GnuFormatter() {
        label("SUBCOMMAND", "COMMAND");
        label("Positionals", "Arguments");
    }

private:
    static std::string upper(std::string name) {
        for (char& c : name)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        return name;
    }
};

// help [COMMAND]: the same text as --help gives.
void setUpHelp(CLI::App& app, Chosen& chosen, char** argv) {
    auto command = std::make_shared<std::string>();
    CLI::App* help = app.add_subcommand("help", "The help of the program, or of COMMAND");
    help->add_option("command", *command, "A command");
    runs(*help, chosen, [&app, command, argv] {
        std::vector<std::string> args{argv[0]};
        if (!command->empty()) {
            const auto commands = app.get_subcommands({});
            if (*command == "help" ||
                std::none_of(commands.begin(), commands.end(),
                             [&](const CLI::App* c) { return c->get_name() == *command; }))
                throw qb::Failure("Unknown command " + *command);
            args.push_back(*command);
        }
        args.push_back("--help");
        std::vector<char*> pointers;
        for (std::string& arg : args)
            pointers.push_back(arg.data());
        return run(int(pointers.size()), pointers.data());
    });
}

} // namespace

int run(int argc, char** argv) {
    CLI::App app{"Lists, extracts, checks, compares and replaces the entries of CDF archives.",
                 "quellbrand-cli"};
    // "-x" and "--xx" only: on Windows CLI11 would also take "/x", and so a path from the root.
    app.allow_windows_style_options(false);
    app.formatter(std::make_shared<GnuFormatter>());
    app.set_version_flag("-V,--version", "quellbrand-cli " QUELLBRAND_VERSION);
    app.require_subcommand(1);
    app.footer("Exit codes: 0 success; 1 done with findings, differences or entries skipped; 2 bad "
               "usage, an archive that cannot be read or a change refused; 3 a change done whose "
               "result line could not be written.");

    Chosen chosen;
    for (const auto setUp :
         {setUpList, setUpExtract, setUpReplace, setUpVerify, setUpDiff, setUpAdd, setUpRemove,
          setUpRename, setUpCompact, setUpPack, setUpRestore, setUpApply, setUpUnpack})
        setUp(app, chosen);
    setUpHelp(app, chosen, argv);
    for (CLI::App* command : app.get_subcommands({}))
        command->group("Commands");
    takeMarksOff(app);

    // Started with nothing to do, it says what it can do.
    if (argc <= 1) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    }

    // What follows a "--" before the command is the command, even where it looks like an option.
    for (int i = 1; i + 1 < argc && argv[i][0] == '-'; ++i)
        if (std::string(argv[i]) == "--" && argv[i + 1][0] == '-') {
            message("", std::string("Unknown command ") + argv[i + 1]);
            std::fputs(kTryHelp, stderr);
            return 2;
        }

    try {
        std::vector<std::string> args = marked(argc, argv);
        app.parse(args);
    } catch (const CLI::ParseError& error) {
        // Help and version go to standard output; a usage error is a message like any other.
        if (error.get_exit_code() == 0)
            return app.exit(error);
        message("", usageText(app, error));
        std::fputs(kTryHelp, stderr);
        return 2;
    }

    // The one place where a command's end becomes a message and an exit code.
    try {
        return chosen();
    } catch (const qb::Failure& failure) {
        sayFailure(failure);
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
