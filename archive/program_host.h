#pragma once
// The program's command line and standard streams, as the host system hands them over.

#include <string>
#include <vector>

namespace qb {

// The command line's arguments as UTF-8, the program's name first. POSIX systems pass argv as
// it is; Windows gives argv in the ANSI code page, where names beyond it are lost, so there the
// arguments come from the system's UTF-16 command line.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Standard output and error pass bytes as written: an extracted entry or a listing reaches a
// pipe or file unchanged (no "\r\n" for "\n" on Windows), and a terminal shows UTF-8 text and
// the progress line's control sequences.
void prepareStandardStreams();

// Whether the standard stream (1 output, 2 error) is a terminal someone watches.
bool isTerminal(int stream);

} // namespace qb
