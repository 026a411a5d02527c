#pragma once
// The command line of quellbrand-cli: parses it, runs the command, returns the exit code.

namespace qbcli {

int run(int argc, char** argv);

} // namespace qbcli
