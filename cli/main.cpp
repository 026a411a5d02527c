/*
 * Prepares the standard streams, then passes the arguments to qbcli::run, whose result becomes the
 * exit code.
 */
#include "archive/program_host.h"
#include "cli/cli.h"

#include <vector>

int main(int argc, char** argv) {
    qb::prepareStandardStreams();
    std::vector<std::string> arguments = qb::commandLineArguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments)
        pointers.push_back(argument.data());
    // The count leaves this terminator out.
    pointers.push_back(nullptr);
    return qbcli::run(static_cast<int>(arguments.size()), pointers.data());
}
