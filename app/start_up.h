#pragma once
// What the program is to the desktop and to its user before its window exists: its names, its
// title, its icon, where a failure that leaves a command is shown, and what its command line
// asks for.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

class TMainForm;

void setUpApplication();

// The command line's answer: either the program runs its window, opening archive when one is
// given, or it has already answered (--help, --version) or refused, and ends with exitCode.
struct StartRequest {
    std::optional<int> exitCode;
    std::optional<std::string> archive;
};

// Reads the arguments (the program's name first) as a desktop or a user hands them over: at
// most one archive path, or --help or --version, whose answer goes to out; anything else is
// refused on err with exit code 2. Before any window exists, so that no display is needed.
StartRequest readCommandLine(const std::vector<std::string>& arguments, std::ostream& out,
                             std::ostream& err);

// Opens archive in form, as if chosen in its Open dialog, once the event loop runs.
void openOnStart(TMainForm& form, const std::string& archive);
