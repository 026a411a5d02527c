#include "cli/cli.h"

#include "archive/failure.h"
#include "cli/commands.h"
#include "cli/edit_commands.h"
#include "cli/output.h"
#include "version.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace qbcli {

namespace {

const std::map<std::string, Format> kAllFormats{
    {"text", Format::Text}, {"csv", Format::Csv}, {"json", Format::Json}};
const std::map<std::string, Format> kReportFormats{{"text", Format::Text}, {"json", Format::Json}};

void addFormat(CLI::App& command, Format& format, const std::map<std::string, Format>& formats) {
    std::vector<std::string> names;
    for (const auto& entry : formats)
        names.push_back(entry.first);
    // Only the names: a checked transformer would also take the formats' inner numbers and
    // list them in its message. The check added last runs first.
    command.add_option("--format", format, "Output format")
        ->transform(CLI::Transformer(formats, CLI::ignore_case).description(""))
        ->transform(CLI::IsMember(names, CLI::ignore_case))
        ->default_str("text");
}

void addQuiet(CLI::App& command, bool& quiet) {
    command.add_flag("-q,--quiet", quiet, "No progress line on standard error");
}

void addChoice(CLI::App& command, Choice& choice) {
    command.add_option("entry", choice.entries,
                       "Entries by name (every entry of that name) or by #N, the N-th in the "
                       "table from 1");
    command
        .add_option("-m,--match", choice.globs,
                    "Entries whose name matches the shell wildcard pattern (repeatable)")
        ->expected(1)
        ->allow_extra_args(false) // a value in [...] is a pattern, not a list
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_flag("-a,--all", choice.all, "Every entry");
}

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

    std::function<int()> chosen;

    ListOptions list;
    CLI::App* listApp = app.add_subcommand("list", "One line per entry: index, name, size, offset");
    listApp->add_option("archive", list.archive, "The CDF archive")->required();
    addFormat(*listApp, list.format, kAllFormats);
    listApp
        ->add_option("-m,--match", list.globs,
                     "Only entries whose name matches the shell wildcard pattern (repeatable)")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    addQuiet(*listApp, list.quiet);
    listApp->callback([&] { chosen = [&] { return listCommand(list); }; });

    ExtractOptions extract;
    CLI::App* extractApp = app.add_subcommand(
        "extract", "Write the chosen entries to files named after them, in a folder");
    extractApp->add_option("archive", extract.archive, "The CDF archive")->required();
    addChoice(*extractApp, extract.choice);
    extractApp
        ->add_option("-o,--output", extract.folder, "The folder to write into (it must exist)")
        ->default_str(".");
    extractApp->add_flag("--overwrite", extract.overwrite, "Replace files that already exist");
    extractApp->add_flag("--stdout", extract.toStdout,
                         "Write the one chosen entry's bytes to standard output");
    addQuiet(*extractApp, extract.quiet);
    extractApp->callback([&] { chosen = [&] { return extractCommand(extract); }; });

    ReplaceOptions replace;
    CLI::App* replaceApp =
        app.add_subcommand("replace", "Write a file's bytes over one entry's data, all or nothing");
    replaceApp->add_option("archive", replace.archive, "The CDF archive")->required();
    replaceApp->add_option("entry", replace.entry, "The entry, by name or #N; exactly one")
        ->required();
    replaceApp->add_option("file", replace.file, "The file whose bytes replace the entry's")
        ->required();
    addQuiet(*replaceApp, replace.quiet);

    VerifyOptions verify;
    CLI::App* verifyApp =
        app.add_subcommand("verify", "Check what the format leaves unchecked; exit 1 on findings");
    verifyApp->add_option("archive", verify.archive, "The CDF archive")->required();
    addFormat(*verifyApp, verify.format, kReportFormats);
    addQuiet(*verifyApp, verify.quiet);
    verifyApp->callback([&] { chosen = [&] { return verifyCommand(verify); }; });

    DiffOptions diff;
    CLI::App* diffApp = app.add_subcommand(
        "diff", "Entries added, removed and changed between two archives; exit 1 when any");
    diffApp->add_option("old", diff.older, "The older archive")->required();
    diffApp->add_option("new", diff.newer, "The newer archive")->required();
    addFormat(*diffApp, diff.format, kReportFormats);
    diffApp->add_option("--extract-changed", diff.extractChanged,
                        "Write the new version of each added or changed entry into this folder");
    diffApp->add_flag("--overwrite", diff.overwrite,
                      "With --extract-changed or --patch: replace files that already exist");
    addQuiet(*diffApp, diff.quiet);
    diffApp->callback([&] { chosen = [&] { return diffCommand(diff); }; });

    addEditCommands(app, chosen);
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

    try {
        return chosen();
    } catch (const Stop& stop) {
        message(stop.subject, stop.text);
        return stop.code;
    } catch (const std::bad_alloc&) {
        message("", "Out of memory");
        return 2;
    } catch (const std::exception& failure) {
        message("", failure.what());
        return 2;
    }
}

} // namespace qbcli
