// Drive-letter paths of the host: full paths, trailing backslashes, quoting for the command
// processor, drive tests, directory creation and the program's own directory and name.
//
// Paths are host names ("C:\DIR\FILE"); a name beginning with "/" is a Linux path outside the
// machine's drives (the program's own directory when it runs from the build) and is taken as
// full already. Unless said otherwise a function shows no message.
#pragma once
#include <cstdint>
#include <string>

#include "install/codes.h"

namespace inst {

// Makes `path` full: drive, root and the drive's current directory; ".." stays in the text.
// 0, or the mapped host error after message 9.
// Threads: the main thread (all functions here).
Irc MakeFullPath(const std::string& path, std::string& full);

void StripTrailingBackslash(std::string& path);  // not from a drive root
void DropTrailingBackslash(std::string& path);
void AddTrailingBackslash(std::string& path);
// "\"path\"", a final backslash of the path placed behind the closing quote.
std::string QuotePath(const std::string& path);
// Quotes a path holding a blank, ';', ',', '=' or '&' (result 1), unless it begins with '"';
// else copies it (result 0).
int QuoteIfNeeded(const std::string& path, std::string& out);

// `dir` and `name` joined by a backslash (a slash for a Linux path), without a doubled one.
std::string JoinPath(const std::string& dir, const std::string& name);
// Upper case, as the host compares names (double-byte aware); a Linux path stays as it is.
std::string UpperPath(std::string path);

bool HasDriveLetter(const std::string& text);
bool IsDriveRoot(const std::string& text);
bool IsAbsolutePath(const std::string& text);
bool IsLetter(char c);

// The path's drive letter when it holds ':', else the current drive.
Irc DriveLetterOf(const std::string& path, char& letter);
// The current drive; message 9 and the host error text on failure.
Irc QueryCurrentDrive(char& letter);

// Makes `directory` current (and its drive). Saves the current drive's "X:\dir" in `saved` and,
// when the directory names another drive, that drive's in `saved_other` (either may be null).
// Returns the host error of the first failing step with its call's name in `failing_call`.
hrx::APIRET EnterDirectory(const std::string& directory, std::string* saved,
                           std::string* saved_other, std::string* failing_call);

bool IsRemovableDrive(char letter);
bool IsCdDrive(char letter);
// 0 when the host knows the path's drive (also when not ready or its medium changed), else the
// host error (15 for no drive).
hrx::APIRET ProbeDrive(const std::string& path);

hrx::APIRET FileExists(const std::string& path);
// A required file: message 13 and 0x0800 when missing (Algorithms of the README).
Irc CheckSourceFile(const std::string& name, const std::string& directory);
Irc CreateDirectoryTree(const std::string& path);
hrx::APIRET CreateOneDirectory(const std::string& path);
// mode 2: the path itself, else the directory holding its last component. 0 or -1.
int DirectoryExists(const std::string& path, int mode);

// Fills the run's own directory and program name.
void FindOwnModule();

}  // namespace inst
