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
// the progress line's control sequences. A standard stream the program was started without
// stays unusable, and no file the program opens takes its place.
void prepareStandardStreams();

// From here on, a reader of standard output that has gone away makes the write fail (and the
// program say so) instead of ending the program without a word: for a command whose change is
// done and must still tell whether its result line reached anyone.
void keepRunningOnBrokenPipe();

// Whether the standard stream (1 output, 2 error) is a terminal someone watches.
bool isTerminal(int stream);

// Whether the file system holding folder (UTF-8) takes names that differ only in letter case for
// the same name: always on Windows; on Linux a FAT or exFAT volume, or a folder marked case
// insensitive (ext4's and f2fs's casefold). An answer it cannot get cheaply is no.
bool foldsCase(const std::string& folder);

// The I/O code (see failure.h) of the write to standard output that has just failed, as the
// host system reported it; a short write it gave no reason for counts as a full disk, as it
// does for a file, and one to a standard output that was never opened or was closed is
// io::NotOpen.
int standardOutputError();

} // namespace qb
